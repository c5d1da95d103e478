// Turning "passwords in the keyring" on and off: the account table in use, "account.dat" and the
// stored setting move together, and nothing is lost when the keyring or the disk fails half way.

#include "app/KeyringSetting.h"
#include "testdoubles/VirtualEventLoop.h"
#include "tests/support/fakes/FakeKeyring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::FakeKeyring;
using Lines = std::vector<std::string>;

class KeyringSettingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::fill(std::begin(Accounts), std::end(Accounts), TAccountRecord{});
        AccountCount = 0;
        Add("a.example", "u", "pa");
        Add("b.example", "u", "pb");
        Add("a.example", "u", "pa");  // shares the first one's entry
    }
    void TearDown() override
    {
        std::fill(std::begin(Accounts), std::end(Accounts), TAccountRecord{});
        AccountCount = 0;
    }
    static void Add(const std::string& server, const std::string& user, const std::string& password)
    {
        TAccountRecord& record = Accounts[AccountCount++];
        record.POPServer.Assign(server);
        record.UserName.Assign(user);
        record.Password.Assign(password);
    }
    static Lines Fields()
    {
        Lines fields;
        for (int i = 0; i < AccountCount; ++i) fields.push_back(Accounts[i].Password.Text());
        return fields;
    }
    TKeyringSetting::Hooks Hooks()
    {
        return {[this] { return fromFile; }, [this] { return available; },
                [this]() -> Status {
                    savedFiles.push_back(Fields());
                    if (saveFails) return Error{28, "disk full"};
                    return {};
                },
                [this](bool on) -> Status {
                    stored.push_back(on);
                    return {};
                }};
    }
    Status Change(bool on)
    {
        outcome.reset();
        return setting.Change(on, [this](const Status& done) { outcome = done; });
    }

    VirtualEventLoop loop;
    FakeKeyring keyring;
    TKeyringAccounts accounts{keyring, loop};
    bool fromFile = true;
    bool available = true;
    bool saveFails = false;
    std::vector<Lines> savedFiles;
    std::vector<bool> stored;
    std::optional<Status> outcome;
    TKeyringSetting setting{accounts, Hooks()};
};

TEST_F(KeyringSettingTest, TurningOnEmptiesTheFileOnlyAfterEveryPasswordWentIn)
{
    setting.Start(false);
    ASSERT_TRUE(Change(true));
    EXPECT_TRUE(savedFiles.empty());
    EXPECT_EQ(Fields(), (Lines{"pa", "pb", "pa"}));  // nothing changes while the keyring works
    keyring.Settle();
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_TRUE(setting.On());
    EXPECT_EQ(stored, (std::vector<bool>{true}));
    EXPECT_EQ(savedFiles, (std::vector<Lines>{{"", "", ""}}));
    EXPECT_EQ(keyring.entries.size(), 2u);
}

TEST_F(KeyringSettingTest, AFailureOnTheWayInLeavesEverythingAsItWas)
{
    struct Case {
        const char* name;
        bool locked;
        int failWrite;
        bool saveFails;
        std::vector<bool> stored;
    };
    const Case cases[] = {
        {"declined prompt", true, 0, false, {}},
        {"the second write fails", false, 2, false, {}},
        {"the file cannot be written", false, 0, true, {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeyring fresh;
        TKeyringAccounts freshAccounts(fresh, loop);
        TKeyringSetting freshSetting(freshAccounts, Hooks());
        fresh.locked = c.locked;
        fresh.failWrite = c.failWrite;
        saveFails = c.saveFails;
        stored.clear();
        savedFiles.clear();
        freshSetting.Start(false);
        std::optional<Status> result;
        ASSERT_TRUE(freshSetting.Change(true, [&](const Status& done) { result = done; }));
        fresh.Settle();
        ASSERT_TRUE(result);
        EXPECT_FALSE(*result);
        EXPECT_FALSE(freshSetting.On());
        EXPECT_FALSE(freshSetting.Changing());
        EXPECT_EQ(Fields(), (Lines{"pa", "pb", "pa"}));
        EXPECT_EQ(stored, c.stored);
        // Only the file step itself may have been tried; no file without passwords was kept.
        for (const Lines& file : savedFiles) EXPECT_TRUE(c.saveFails) << file[0];
    }
}

TEST_F(KeyringSettingTest, RefusedWithoutTheOwnFileOrAKeyring)
{
    struct Case {
        const char* name;
        bool fromFile;
        bool available;
        bool on;
    };
    const Case cases[] = {
        {"the other program's list in use", false, true, true},
        {"the file could not be read at start", false, true, false},
        {"no keyring on the bus", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fromFile = c.fromFile;
        available = c.available;
        accounts.SetMode(c.on ? TKeyringAccounts::TMode::Off : TKeyringAccounts::TMode::On);
        EXPECT_FALSE(Change(c.on));
        EXPECT_TRUE(keyring.requests.empty());
        EXPECT_FALSE(outcome);
    }
}

TEST_F(KeyringSettingTest, TurningOffFillsTheFileThenDeletesTheEntries)
{
    keyring.entries = {{{"a.example", "u"}, "pa"}, {{"b.example", "u"}, "pb"}};
    for (int i = 0; i < AccountCount; ++i) Accounts[i].Password.Assign(std::string());
    setting.Start(true);
    keyring.Settle();  // the background reads of the start
    keyring.requests.clear();
    ASSERT_TRUE(Change(false));
    keyring.Settle();
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_FALSE(setting.On());
    EXPECT_EQ(savedFiles, (std::vector<Lines>{{"pa", "pb", "pa"}}));
    EXPECT_EQ(stored, (std::vector<bool>{false}));
    EXPECT_TRUE(keyring.entries.empty());
    EXPECT_EQ(keyring.requests, (Lines{"delete a.example u", "delete b.example u"}));
}

TEST_F(KeyringSettingTest, ALockedKeyringKeepsTheSettingOn)
{
    keyring.entries = {{{"a.example", "u"}, "pa"}, {{"b.example", "u"}, "pb"}};
    for (int i = 0; i < AccountCount; ++i) Accounts[i].Password.Assign(std::string());
    keyring.locked = true;
    setting.Start(true);
    ASSERT_TRUE(Change(false));
    keyring.Settle();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
    EXPECT_TRUE(setting.On());
    EXPECT_TRUE(savedFiles.empty());
    EXPECT_TRUE(stored.empty());
    EXPECT_EQ(keyring.entries.size(), 2u);
}

TEST_F(KeyringSettingTest, StartingOnMovesAPasswordLeftInTheFileOnceTheKeyringHasIt)
{
    Accounts[1].Password.Assign(std::string());
    Accounts[2].Password.Assign(std::string());
    keyring.entries[{"b.example", "u"}] = "pb";
    setting.Start(true);
    // Until the keyring has it, the record and the file keep it, and checks use it.
    EXPECT_EQ(Fields(), (Lines{"pa", "", ""}));
    EXPECT_TRUE(savedFiles.empty());
    EXPECT_EQ(accounts.Password(Accounts[0]), "pa");
    keyring.Settle();
    EXPECT_EQ(keyring.entries[(TKeyringKey{"a.example", "u"})], "pa");
    EXPECT_EQ(Fields(), (Lines{"", "", ""}));
    EXPECT_EQ(savedFiles, (std::vector<Lines>{{"", "", ""}}));
    EXPECT_EQ(accounts.Password(Accounts[2]), "pa");
    EXPECT_EQ(accounts.Password(Accounts[1]), "pb");
}

TEST_F(KeyringSettingTest, AWriteTheKeyringRefusesLeavesThePasswordInTheRecordAndFile)
{
    keyring.entries = {{{"a.example", "u"}, "pa"}, {{"b.example", "u"}, "pb"}};
    for (int i = 0; i < AccountCount; ++i) Accounts[i].Password.Assign(std::string());
    setting.Start(true);
    keyring.Settle();
    keyring.locked = true;
    // The editor gives the second account a new password (the host does this for the dialog).
    TAccountRecord edited = Accounts[1];
    edited.Password.Assign("new");
    accounts.AccountEdited(Accounts[1], edited);
    Accounts[1] = edited;
    keyring.Settle();
    EXPECT_EQ(Fields(), (Lines{"", "new", ""}));
    EXPECT_TRUE(savedFiles.empty());
    EXPECT_EQ(accounts.Password(Accounts[1]), "new");
}

TEST_F(KeyringSettingTest, AnUnreadableStoreMakesAnEmptyFieldNoPassword)
{
    Accounts[1].Password.Assign(std::string());
    setting.Start(std::nullopt);
    EXPECT_EQ(accounts.Password(Accounts[0]), "pa");
    EXPECT_EQ(accounts.Password(Accounts[1]), std::nullopt);
    EXPECT_TRUE(keyring.requests.empty());
}

// A password typed while the move out waits for the keyring is the newer one, and stays.
TEST_F(KeyringSettingTest, APasswordTypedWhileMovingOutIsKept)
{
    keyring.entries = {{{"a.example", "u"}, "pa"}, {{"b.example", "u"}, "pb"}};
    for (int i = 0; i < AccountCount; ++i) Accounts[i].Password.Assign(std::string());
    keyring.locked = true;
    setting.Start(true);  // the background reads are refused: no password is known
    keyring.Settle();
    keyring.locked = false;
    ASSERT_TRUE(Change(false));
    // The read of the first entry is under way; the editor now gives that account a new password.
    TAccountRecord edited = Accounts[0];
    edited.Password.Assign("new");
    accounts.AccountEdited(Accounts[0], edited);
    Accounts[0] = edited;
    keyring.Settle();
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(Accounts[0].Password.Text(), "new");
    EXPECT_EQ(savedFiles.front()[0], "new");
}

// The own list edited while another list is in use: a password the keyring refused stays in the
// copy written to the file.
TEST_F(KeyringSettingTest, ACopyForTheFileKeepsAPasswordTheKeyringRefused)
{
    keyring.entries = {{{"a.example", "u"}, "pa"}, {{"b.example", "u"}, "pb"}};
    for (int i = 0; i < AccountCount; ++i) Accounts[i].Password.Assign(std::string());
    setting.Start(true);
    keyring.Settle();
    TAccountRecord copy = Accounts[1];  // the own list edited while another list is in use
    copy.Password.Assign("typed");
    keyring.locked = true;
    accounts.EmptyIntoKeyring(copy);
    keyring.Settle();
    // What is written to the file, or the keyring, must still hold it after this run.
    EXPECT_TRUE(copy.Password.Text() == "typed" || keyring.entries[(TKeyringKey{"b.example", "u"})] == "typed");
}

// Two accounts of one server and user name share an entry: with different passwords the move is
// refused before anything is written, rather than one password lost.
TEST_F(KeyringSettingTest, AccountsSharingAnEntryWithDifferentPasswordsAreNotMoved)
{
    Accounts[2].Password.Assign("other");  // shares the first one's entry with another password
    setting.Start(false);
    EXPECT_FALSE(Change(true));
    keyring.Settle();
    EXPECT_TRUE(keyring.requests.empty());
    EXPECT_TRUE(savedFiles.empty());
    EXPECT_EQ(Accounts[2].Password.Text(), "other");
}

TEST_F(KeyringSettingTest, NoMoveWhileTheStoredSettingIsUnknown)
{
    setting.Start(std::nullopt);
    EXPECT_FALSE(Change(true));
    EXPECT_TRUE(keyring.requests.empty());
}

}  // namespace
