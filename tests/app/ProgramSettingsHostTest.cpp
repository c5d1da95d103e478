// What the settings dialog reaches in the real program: the host over the program's own windows
// and controller, offscreen, with the per-user folders in a temporary home.

#include "app/program/ProgramSettingsHost.h"
#include "platform/desktop/Autostart.h"
#include "platform/files/Paths.h"
#include "platform/text/Cp932.h"
#include "store/AccountFile.h"
#include "store/ConfigRecord.h"
#include "testdoubles/InMemoryTransport.h"
#include "testdoubles/VirtualEventLoop.h"
#include "tests/support/files/TestFiles.h"
#include "tests/ui/FakeSoundPlayer.h"
#include "ui/sound/KorvaneSound.h"
#include "ui/tray/UnitNotifyWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::TempFolder;

// XDG_CONFIG_HOME and XDG_DATA_HOME point into a fresh folder for one test, and back afterwards.
class TemporaryHome {
public:
    TemporaryHome()
    {
        Keep("XDG_CONFIG_HOME", config_);
        Keep("XDG_DATA_HOME", data_);
        ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    }
    ~TemporaryHome()
    {
        Restore("XDG_CONFIG_HOME", config_);
        Restore("XDG_DATA_HOME", data_);
    }
    const TempFolder& Folder() const { return home_; }

private:
    static void Keep(const char* name, std::optional<std::string>& slot)
    {
        if (const char* value = std::getenv(name)) slot = value;
    }
    static void Restore(const char* name, const std::optional<std::string>& slot)
    {
        if (slot) ::setenv(name, slot->c_str(), 1);
        else ::unsetenv(name);
    }
    TempFolder home_{"lumiquill-host"};
    std::optional<std::string> config_, data_;
};

class ProgramSettingsHostTest : public ::testing::Test {
protected:
    ProgramSettingsHostTest()
    {
        std::filesystem::create_directories(paths::ConfigFolder());
        std::filesystem::create_directories(paths::DataFolder());
        host_.SetProgramPath("/opt/lumiquill/lumiquill");
    }

    TemporaryHome home_;
    VirtualEventLoop loop_;
    inmemory::InMemoryTransport transport_{loop_};
    TCharacterWindow character_{loop_};
    TForm_Msg bubble_{loop_, nullptr};
    TNotifyWindow tray_{character_, character_.PopupMenu(), &bubble_};
    TKorvaneSound sound_{loop_, std::make_unique<FakeSoundPlayer>(loop_)};
    TKorvaneMailControl mailer_;
    TDesktopPresentation presentation_{{character_, bubble_, tray_, sound_, mailer_, [] {}, paths::ProgramFolder(), loop_}};
    TMainController controller_{loop_, presentation_, paths::DataFolder(), transport_};
    TProgramLife life_{controller_, paths::ProgramFolder(), paths::DataFolder(), paths::ConfigFolder(),
                       "/opt/lumiquill/lumiquill"};
    TProgramSettingsHost host_{loop_,    controller_,   life_, character_, bubble_, presentation_, paths::ProgramFolder(),
                               paths::DataFolder()};
};

// The special page's choices reach the login entry and the per-user store, and read back as set;
// what could not be put in effect is not stored, and a store that could not be read changes
// nothing at all.
TEST_F(ProgramSettingsHostTest, DesktopOptionsAreStoredOnlyAsFarAsTheyTookEffect)
{
    auto shown = host_.DesktopOptions();
    ASSERT_TRUE(shown.has_value());
    EXPECT_TRUE(shown->MailDetails) << "on until the user turns it off";
    ASSERT_TRUE(host_.ApplyDesktopOptions({.StartAtLogin = true, .DesktopNotification = true, .MailDetails = false}));
    EXPECT_TRUE(AutostartEntryExists());
    shown = host_.DesktopOptions();
    EXPECT_TRUE(shown->StartAtLogin);
    EXPECT_TRUE(shown->DesktopNotification);
    EXPECT_FALSE(shown->MailDetails);

    // The login entry cannot be removed (its folder is replaced by a file): the notification
    // choice is stored, the login entry's stays as it is in effect, and the failure is returned.
    std::filesystem::remove_all(AutostartFolder());
    testsupport::WriteBytes(AutostartFolder(), "not a folder");
    const Status partly = host_.ApplyDesktopOptions({.StartAtLogin = false, .DesktopNotification = false, .MailDetails = true});
    EXPECT_FALSE(partly);
    shown = host_.DesktopOptions();
    EXPECT_TRUE(shown->StartAtLogin);
    EXPECT_FALSE(shown->DesktopNotification);
    EXPECT_TRUE(shown->MailDetails);

    // An unreadable store (a folder where its file belongs): refused before anything is applied.
    std::filesystem::remove(AutostartFolder());
    const std::string store = paths::ConfigFolder() + "/registry.ini";
    std::filesystem::remove(store);
    std::filesystem::create_directory(store);
    EXPECT_FALSE(host_.ApplyDesktopOptions({.StartAtLogin = true, .DesktopNotification = true}));
    EXPECT_FALSE(AutostartEntryExists());
}

// Accounts the editor saves come back through the program's own key and data folder; a whole new
// table is reported once, so the program re-reads it exactly once.
TEST_F(ProgramSettingsHostTest, AccountsRoundTripAndAReplacedTableIsReportedOnce)
{
    TAccountRecord account{};
    account.AccountName.Assign(cp932::Text("仕事"));
    account.UserName.Assign("someone");
    account.POPServer.Assign("127.0.0.1");
    const TAccountRecord saved[] = {account};
    ASSERT_TRUE(host_.SaveAccounts(saved, 1));

    TAccountRecord loaded[kMaxAccounts]{};
    std::int32_t count = 0;
    ASSERT_TRUE(host_.LoadOwnAccounts(loaded, count));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(loaded[0].AccountName.Text(), cp932::Text("仕事"));
    EXPECT_EQ(loaded[0].POPServer.Text(), "127.0.0.1");

    EXPECT_FALSE(host_.TakeTableReplaced());
    host_.ReplaceAccountTable(saved, 1);
    EXPECT_TRUE(host_.TakeTableReplaced());
    EXPECT_FALSE(host_.TakeTableReplaced());
}

// The special page's word on push: the IMAP accounts with an idling connection (or one on its
// way) by name, the other IMAP accounts as left to the interval, POP3 accounts not at all.
TEST_F(ProgramSettingsHostTest, PushStatusNamesTheImapAccountsByWhetherTheyArePushed)
{
    const auto record = [](const char* name, const char* server) {
        TAccountRecord account{};
        account.AccountName.Assign(cp932::Text(name));
        account.POPServer.Assign(server);
        account.UserName.Assign("u");
        account.Password.Assign("p");
        return account;
    };
    Config = TConfigRecord{};
    AccountCount = 0;
    Accounts[AccountCount++] = record("郵便", "pop.example");
    Accounts[AccountCount++] = record("仕事", "imap://work.example");
    Accounts[AccountCount++] = record("家", "imaps://home.example");
    transport_.SetConnectBehaviour(inmemory::InMemoryTransport::ConnectBehaviour::Hang);

    controller_.WatchPush();
    std::optional<TPushStatus> status = host_.PushStatus();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->pushed, (std::vector<std::string>{cp932::Text("仕事"), cp932::Text("家")}));
    EXPECT_TRUE(status->intervalOnly.empty());
    EXPECT_FALSE(status->paused);

    controller_.SetNetworkDown(true);
    status = host_.PushStatus();
    EXPECT_TRUE(status->pushed.empty());
    EXPECT_EQ(status->intervalOnly, (std::vector<std::string>{cp932::Text("仕事"), cp932::Text("家")}));
    EXPECT_TRUE(status->paused);

    // The other program's list is POP3 only.
    Config.AccountMode = 1;
    status = host_.PushStatus();
    EXPECT_TRUE(status->pushed.empty() && status->intervalOnly.empty());
    Config = TConfigRecord{};
    AccountCount = 0;
}

}  // namespace
