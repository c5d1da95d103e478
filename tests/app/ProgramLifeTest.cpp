// The program's files at start and exit: what is read by the account mode, and an exit sequence
// that saves every file it can and never writes another program's accounts over the user's own.
#include "app/MainController.h"
#include "app/ProgramLife.h"
#include "app/SeenLists.h"
#include "platform/text/Cp932.h"
#include "store/AccountFile.h"
#include "store/AccountRecord.h"
#include "store/ConfigFile.h"
#include "store/ConfigRecord.h"
#include "store/ScrambleKey.h"
#include "testdoubles/InMemoryTransport.h"
#include "testdoubles/VirtualEventLoop.h"
#include "tests/support/fakes/RecordingPresentation.h"
#include "tests/support/files/TestFiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

using testsupport::ReadBytes;
using testsupport::WriteBytes;

class ProgramLifeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteBytes(program / "scramble.key", "0123456789abcdefXYZ\n");
        AccountCount = 0;
        ClearSeenLists();
        controller = std::make_unique<TMainController>(loop, presentation, data.path(), transport);
        controller->OnAddLog = [this](TMainController*, std::int32_t level, const std::string& category,
                                      const std::string& message) {
            log.push_back(std::to_string(level) + " " + cp932::ToUtf8(category) + " " + cp932::ToUtf8(message));
        };
        life = std::make_unique<TProgramLife>(*controller, program.path() + "/", data.path(), config.path(),
                                              "/opt/lumiquill/lumiquill");
    }
    void TearDown() override
    {
        life.reset();
        controller.reset();
        AccountCount = 0;
        ClearSeenLists();
    }

    // "account.dat" holding one account named `name`, written with the installation's key.
    void WriteOwnAccounts(const std::string& name)
    {
        TAccountRecord accounts[1]{};
        accounts[0].AccountName.Assign(name);
        accounts[0].POPServer.Assign("pop.example.com");
        ASSERT_TRUE(SaveAccounts(accounts, 1, data.path(), LoadScrambleKey(program.path() + "/")));
    }
    // A settings file with the account source `mode` (and the other program's list `list`).
    void WriteSettings(std::uint8_t mode, const std::string& list = {})
    {
        TConfigRecord record{};
        SetDefaultConfig(record, program.path() + "/", DefaultMainWindowFont());
        record.AccountMode = mode;
        record.AccountListFile.Assign(list);
        ASSERT_TRUE(SaveConfig(record, data.path()));
    }
    bool Logged(const std::string& entry) const
    {
        for (const auto& line : log) {
            if (line.find(entry) != std::string::npos) return true;
        }
        return false;
    }

    testsupport::TempFolder program{"lumiquill-program"};
    testsupport::TempFolder data{"lumiquill-data"};
    testsupport::TempFolder config{"lumiquill-config"};
    VirtualEventLoop loop;
    inmemory::InMemoryTransport transport{loop};
    testsupport::RecordingPresentation presentation;
    std::unique_ptr<TMainController> controller;
    std::unique_ptr<TProgramLife> life;
    std::vector<std::string> log;
};

TEST_F(ProgramLifeTest, FirstStartKeepsDefaultsAndExitWritesEveryFile)
{
    const std::string fresh = data / "fresh";
    TProgramLife first(*controller, program.path() + "/", fresh, config / "fresh", "/opt/lumiquill/lumiquill");
    EXPECT_TRUE(first.LoadState().empty());
    EXPECT_EQ(AccountCount, 0);
    EXPECT_EQ(Config.CheckInterval, 0.5);
    EXPECT_EQ(controller->Timer_Wait().Interval(), 30000u);

    Accounts[0].AccountName.Assign("a");
    AccountCount = 1;
    LastListings[0] = "+OK\r\n1 abc\r\n.\r\n";
    int trayRemovals = 0;
    EXPECT_TRUE(first.RunExitSequence(TWindowPlace{12, 34}, [&] { ++trayRemovals; }).empty());
    EXPECT_EQ(trayRemovals, 1);
    EXPECT_EQ(ReadBytes(fresh + "/config.cfg").size(), sizeof(TConfigRecord));
    EXPECT_FALSE(ReadBytes(fresh + "/account.dat").empty());
    EXPECT_EQ(ReadBytes(data / "list_0.kvml"), LastListings[0]);  // the controller's folder
    const std::string place = ReadBytes(config / "fresh/registry.ini");
    EXPECT_NE(place.find("Left=12"), std::string::npos);
    EXPECT_NE(place.find("Top=34"), std::string::npos);
    EXPECT_NE(place.find("Path=/opt/lumiquill/lumiquill"), std::string::npos);
    EXPECT_TRUE(Logged("0 システム情報 アプリケーション終了"));

    // Ended again before the character was placed: the stored position stays.
    TProgramLife unplaced(*controller, program.path() + "/", fresh, config / "fresh", "/opt/lumiquill/lumiquill");
    EXPECT_TRUE(unplaced.RunExitSequence(std::nullopt, {}).empty());
    EXPECT_NE(ReadBytes(config / "fresh/registry.ini").find("Left=12"), std::string::npos);

    // However often the exit is asked for (menu, signal, session end), it runs once.
    log.clear();
    EXPECT_TRUE(first.RunExitSequence(TWindowPlace{}, [&] { ++trayRemovals; }).empty());
    EXPECT_EQ(trayRemovals, 1);
    EXPECT_TRUE(log.empty());
}

TEST_F(ProgramLifeTest, OneFailedSaveDoesNotStopTheOthers)
{
    WriteSettings(0);
    WriteOwnAccounts("own");
    ASSERT_TRUE(life->LoadState().empty());
    ASSERT_EQ(AccountCount, 1);
    const std::string oldSettings = ReadBytes(data / "config.cfg");
    Config.CheckInterval = 7;
    Accounts[0].AccountName.Assign("renamed");
    LastListings[0] = "+OK\r\n1 abc\r\n.\r\n";

    // The disk is full when the settings are written: the first write of the sequence fails.
    testsupport::FailingCalls fullDisk(testsupport::FailingCalls::Step::Write, 1, ENOSPC);
    life->SetFileSystemCalls(fullDisk);
    const auto failures = life->RunExitSequence(TWindowPlace{}, {});

    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(cp932::ToUtf8(failures[0]).find("設定ファイルを保存できません"), std::string::npos);
    EXPECT_EQ(ReadBytes(data / "config.cfg"), oldSettings);
    TAccountRecord reread[kMaxAccounts]{};
    std::int32_t count = 0;
    ASSERT_TRUE(LoadAccounts(reread, count, data.path(), LoadScrambleKey(program.path() + "/")));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(reread[0].AccountName.Text(), "renamed");
    EXPECT_EQ(ReadBytes(data / "list_0.kvml"), LastListings[0]);
    EXPECT_TRUE(Logged("10 エラー 設定ファイルを保存できません"));
    EXPECT_TRUE(Logged("アプリケーション終了"));
}

// The other program's list is never written over the user's own accounts: not at exit in its own
// mode, and not when the settings say "own accounts" again while the other list is still in memory
// (the settings dialog cancelled after switching the source, for one).
TEST_F(ProgramLifeTest, OwnAccountFileIsWrittenOnlyFromItsOwnTable)
{
    WriteOwnAccounts("own");
    const std::string own = ReadBytes(data / "account.dat");
    TAccountRecord other{};
    other.AccountName.Assign("other");
    WriteBytes(data / "other.kvmadat", std::string(2576, '\0'));
    WriteSettings(1, data / "other.kvmadat");

    ASSERT_TRUE(life->LoadState().empty());
    EXPECT_FALSE(life->TableFromAccountFile());
    Accounts[0] = other;
    AccountCount = 1;
    Config.AccountMode = 0;
    EXPECT_TRUE(life->RunExitSequence(TWindowPlace{}, {}).empty());
    EXPECT_EQ(ReadBytes(data / "account.dat"), own);

    // Once the settings dialog put the own list in place, it is the user's own again.
    TProgramLife later(*controller, program.path() + "/", data.path(), config.path(), "p");
    later.AccountTableReplaced();
    EXPECT_TRUE(later.TableFromAccountFile());
    Config.AccountMode = 1;
    later.AccountTableReplaced();
    EXPECT_FALSE(later.TableFromAccountFile());
}

TEST_F(ProgramLifeTest, WithoutTheKeyTheAccountFileIsNeitherReadNorReplaced)
{
    WriteSettings(0);
    WriteOwnAccounts("own");
    const std::string own = ReadBytes(data / "account.dat");
    ASSERT_EQ(::unlink((program / "scramble.key").c_str()), 0);

    const auto problems = life->LoadState();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], ScrambleKeyProblemText());
    EXPECT_EQ(AccountCount, 0);
    EXPECT_TRUE(life->RunExitSequence(TWindowPlace{}, {}).empty());
    EXPECT_EQ(ReadBytes(data / "account.dat"), own);
}

// Without the key at start the file's accounts are not in the table: whatever the table holds
// later (accounts added before or after the key came back) must never replace the file.
TEST_F(ProgramLifeTest, AnAccountFileNotReadAtStartIsNeverReplacedInTheRun)
{
    for (const bool keyBackBeforeTheAdd : {true, false}) {
        SCOPED_TRACE(keyBackBeforeTheAdd ? "key restored, then an account added" : "an account added, then the key restored");
        WriteSettings(0);
        WriteOwnAccounts("own");
        const std::string own = ReadBytes(data / "account.dat");
        const std::string key = ReadBytes(program / "scramble.key");
        ASSERT_EQ(::unlink((program / "scramble.key").c_str()), 0);
        AccountCount = 0;
        ASSERT_EQ(life->LoadState().size(), 1u);
        ASSERT_EQ(AccountCount, 0);

        // What the settings dialog's add does: the account joins the table, which is saved.
        TAccountRecord added{};
        added.AccountName.Assign("added");
        added.POPServer.Assign("pop.added.example");
        const auto addAndSave = [&] {
            ASSERT_TRUE(controller->AddAccount(added));
            EXPECT_FALSE(SaveAccounts(std::span<const TAccountRecord>(Accounts), AccountCount, data.path(),
                                      LoadScrambleKey(program.path() + "/")));
        };
        if (keyBackBeforeTheAdd) {
            WriteBytes(program / "scramble.key", key);
            addAndSave();
        } else {
            addAndSave();
            WriteBytes(program / "scramble.key", key);
            addAndSave();
        }
        EXPECT_EQ(ReadBytes(data / "account.dat"), own);
        EXPECT_TRUE(life->RunExitSequence(TWindowPlace{}, {}).empty());
        EXPECT_EQ(ReadBytes(data / "account.dat"), own);

        // The next start reads the file, with the key back, and may save it again.
        life = std::make_unique<TProgramLife>(*controller, program.path() + "/", data.path(), config.path(), "p");
        EXPECT_TRUE(life->LoadState().empty());
        ASSERT_EQ(AccountCount, 1);
        EXPECT_EQ(Accounts[0].AccountName.Text(), "own");
        EXPECT_TRUE(SaveAccounts(std::span<const TAccountRecord>(Accounts), AccountCount, data.path(),
                                 LoadScrambleKey(program.path() + "/")));
    }
}

// The other program's list unreadable at start: the user is told, the seen-mail lists of the last
// run are loaded all the same, and the list's accounts keep them when a later read brings them in.
TEST_F(ProgramLifeTest, TheOtherListUnreadableAtStartKeepsItsSeenMailLists)
{
    const std::string listFile = data / "other.kvmadat";
    WriteSettings(1, listFile);
    const std::string seen[3] = {"+OK\r\n1 A\r\n.\r\n", "+OK\r\n1 B\r\n2 C\r\n.\r\n", "+OK\r\n1 D\r\n.\r\n"};
    for (int position = 0; position < 3; ++position) WriteBytes(SeenListFileName(data.path(), position), seen[position]);

    const auto problems = life->LoadState();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(cp932::ToUtf8(problems[0]).find("Korvane Ferrowinのアカウントリストを読み込めません"), std::string::npos);
    EXPECT_NE(problems[0].find("other.kvmadat"), std::string::npos);
    EXPECT_EQ(AccountCount, 0);
    for (int position = 0; position < 3; ++position) EXPECT_EQ(LastListings[position], seen[position]);

    // The settings dialog's OK reads the list (two accounts now) and puts it in place.
    TAccountRecord read[2]{};
    read[0].AccountName.Assign("a");
    read[1].AccountName.Assign("b");
    controller->BeginSettingsDialog();
    life->ReplaceAccounts(read, 2);
    controller->EndSettingsDialog();
    ASSERT_EQ(AccountCount, 2);
    for (int position = 0; position < 2; ++position) {
        EXPECT_EQ(LastListings[position], seen[position]);
        EXPECT_EQ(ReadBytes(SeenListFileName(data.path(), position)), seen[position]);
    }
    EXPECT_EQ(ReadBytes(SeenListFileName(data.path(), 2)), seen[2]);

    // Later tables follow the controller's rule: a position that joins starts empty.
    TAccountRecord grown[3]{read[0], read[1], {}};
    grown[2].AccountName.Assign("c");
    controller->BeginSettingsDialog();
    life->ReplaceAccounts(grown, 3);
    controller->EndSettingsDialog();
    EXPECT_EQ(LastListings[0], seen[0]);
    EXPECT_EQ(LastListings[2], "");
    EXPECT_EQ(ReadBytes(SeenListFileName(data.path(), 2)), "");
}

// An account added in the editor takes a position whose old list belongs to no account of it.
TEST_F(ProgramLifeTest, AnAddedAccountStartsWithAnEmptyListWhateverWasLoaded)
{
    WriteSettings(0);
    WriteOwnAccounts("own");
    WriteBytes(SeenListFileName(data.path(), 1), "+OK\r\n1 OLD\r\n.\r\n");
    ASSERT_TRUE(life->LoadState().empty());
    ASSERT_EQ(AccountCount, 1);
    TAccountRecord added{};
    added.AccountName.Assign("added");
    ASSERT_TRUE(controller->AddAccount(added));
    EXPECT_EQ(LastListings[1], "");
    EXPECT_TRUE(life->RunExitSequence(TWindowPlace{}, {}).empty());
    EXPECT_EQ(ReadBytes(SeenListFileName(data.path(), 1)), "");
}

}  // namespace
