// The own accounts' passwords in the keyring: where a check's password comes from in each mode,
// the moves between the account file and the keyring, and the account editor's changes.

#include "app/KeyringAccounts.h"
#include "testdoubles/VirtualEventLoop.h"
#include "tests/support/fakes/FakeKeyring.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::FakeKeyring;
using Lines = std::vector<std::string>;
using TMode = TKeyringAccounts::TMode;

// Only server, user and password are set; the keyring key is taken from the server and the user.
TAccountRecord Record(const std::string& server, const std::string& user, const std::string& password)
{
    TAccountRecord record{};
    record.POPServer.Assign(server);
    record.UserName.Assign(user);
    record.Password.Assign(password);
    return record;
}

// InUse reports whether any record in `table` still maps to a key, which is what keeps an entry
// from being deleted. OnProblem collects the reported messages.
class KeyringAccountsTest : public ::testing::Test {
protected:
    KeyringAccountsTest()
    {
        accounts.InUse = [this](const TKeyringKey& key) {
            for (const TAccountRecord& record : table)
                if (KeyringKeyOf(record) == key) return true;
            return false;
        };
        accounts.OnProblem = [this](const std::string& message) { problems.push_back(message); };
    }
    // Returns the requests logged so far and clears them, so each check sees only the requests
    // made since the previous call.
    Lines Requests() { return std::exchange(keyring.requests, {}); }

    VirtualEventLoop loop;
    FakeKeyring keyring;
    TKeyringAccounts accounts{keyring, loop};
    std::vector<TAccountRecord> table;
    Lines problems;
};

TEST_F(KeyringAccountsTest, WhereTheCheckGetsItsPasswordInEachMode)
{
    struct Case {
        const char* name;
        TMode mode;
        std::string field;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"off: the field", TMode::Off, "p", "p"},
        {"off: an empty field is sent empty, as ever", TMode::Off, "", ""},
        {"unknown: a field that holds one", TMode::Unknown, "p", "p"},
        {"unknown: an empty field is no password", TMode::Unknown, "", std::nullopt},
    };
    // Off always returns the field, even when it is empty. Unknown treats an empty field as no
    // password. Neither mode touches the keyring.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        accounts.SetMode(c.mode);
        EXPECT_EQ(accounts.Password(Record("pop.example", "u", c.field)), c.expected);
    }
    EXPECT_TRUE(Requests().empty());
}

// The first ask returns nothing and starts a read. A second ask for the same key while that read
// is pending starts no other. Once the keyring has answered, the password is cached and comes back
// without a new request.
TEST_F(KeyringAccountsTest, OnTheFirstAskStartsOneReadAndAnswersOnceItCame)
{
    accounts.SetMode(TMode::On);
    keyring.entries[{"pop.example", "u"}] = "secret";
    const TAccountRecord account = Record("pop.example", "u", "");
    // The same key asked twice (by two accounts that share it) before the keyring answered: one
    // request.
    EXPECT_EQ(accounts.Password(account), std::nullopt);
    EXPECT_EQ(accounts.Password(Record("pop.example", "u", "")), std::nullopt);
    EXPECT_EQ(Requests(), (Lines{"read pop.example u"}));
    keyring.Settle();
    EXPECT_EQ(accounts.Password(account), "secret");
    EXPECT_TRUE(Requests().empty());
}

// Prefetch meets the locked keyring with one read, and the refusal then blocks reads for every key
// until kRetryAfterRefusalMs has passed. One millisecond short of it, no ask sends a request.
// After the last millisecond, both keys are read.
TEST_F(KeyringAccountsTest, ARefusalIsNotAskedAgainForAWhileNorByTheOtherAccounts)
{
    accounts.SetMode(TMode::On);
    keyring.entries[{"a.example", "u"}] = "pa";
    keyring.entries[{"b.example", "u"}] = "pb";
    keyring.locked = true;
    const std::vector<TAccountRecord> both{Record("a.example", "u", ""), Record("b.example", "u", "")};
    accounts.Prefetch(both);
    keyring.Settle();
    // The first read was declined; the second never raised a prompt of its own.
    EXPECT_EQ(Requests(), (Lines{"read a.example u"}));
    EXPECT_EQ(accounts.Password(both[1]), std::nullopt);
    loop.Advance(TKeyringAccounts::kRetryAfterRefusalMs - 1);
    EXPECT_EQ(accounts.Password(both[0]), std::nullopt);
    EXPECT_TRUE(Requests().empty());

    keyring.locked = false;
    loop.Advance(1);
    EXPECT_EQ(accounts.Password(both[0]), std::nullopt);
    EXPECT_EQ(accounts.Password(both[1]), std::nullopt);
    keyring.Settle();
    EXPECT_EQ(Requests(), (Lines{"read a.example u", "read b.example u"}));
    EXPECT_EQ(accounts.Password(both[0]), "pa");
    EXPECT_EQ(accounts.Password(both[1]), "pb");
}

// Two records with the same server and user give one write. A second MoveIn while one runs returns
// false and its callback never runs. The result arrives only when the keyring answers. The mode
// turns On only at MovedIn, and the written passwords are cached.
TEST_F(KeyringAccountsTest, MovingInSucceedsOnlyWhenEveryWriteWentIn)
{
    const std::vector<TAccountRecord> three{Record("a.example", "u", "pa"), Record("a.example", "u", "pa"),
                                            Record("b.example", "v", "pb")};
    std::optional<TKeyringStatus> result;
    ASSERT_TRUE(accounts.MoveIn(three, [&](TKeyringStatus status) { result = status; }));
    EXPECT_FALSE(accounts.MoveIn(three, [](TKeyringStatus) { FAIL() << "a second move ran"; }));
    EXPECT_EQ(result, std::nullopt);
    keyring.Settle();
    ASSERT_EQ(result, TKeyringStatus::Ok);
    // Two accounts on one server with one user name share their entry.
    EXPECT_EQ(Requests(), (Lines{"write a.example u pa", "write b.example v pb"}));
    EXPECT_EQ(accounts.Mode(), TMode::Off);  // until the file holds no password
    accounts.MovedIn();
    EXPECT_EQ(accounts.Mode(), TMode::On);
    EXPECT_FALSE(accounts.Moving());
    // What was written is known: no read for the next check.
    EXPECT_EQ(accounts.Password(Record("b.example", "v", "")), "pb");
    EXPECT_TRUE(Requests().empty());
}

// Writes go one at a time and stop at the first failure, so the third account is never written. A
// declined prompt gives Unavailable after the first write, and a failed second write gives Failed.
// The mode stays Off either way, and no move is left running.
TEST_F(KeyringAccountsTest, AMoveInStopsAtTheFirstFailedWrite)
{
    struct Case {
        const char* name;
        bool locked;
        int failWrite;
        TKeyringStatus expected;
        Lines requests;
    };
    const Case cases[] = {
        {"declined prompt", true, 0, TKeyringStatus::Unavailable, {"write a.example u pa"}},
        {"the second write fails", false, 2, TKeyringStatus::Failed, {"write a.example u pa", "write b.example u pb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeyring fresh;
        TKeyringAccounts moving(fresh, loop);
        fresh.locked = c.locked;
        fresh.failWrite = c.failWrite;
        const std::vector<TAccountRecord> three{Record("a.example", "u", "pa"), Record("b.example", "u", "pb"),
                                                Record("c.example", "u", "pc")};
        std::optional<TKeyringStatus> result;
        ASSERT_TRUE(moving.MoveIn(three, [&](TKeyringStatus status) { result = status; }));
        fresh.Settle();
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(fresh.requests, c.requests);
        EXPECT_EQ(moving.Mode(), TMode::Off);
        EXPECT_FALSE(moving.Moving());
    }
}

// Every key is read, and the passwords come back in account order, with "" for a missing entry.
// Nothing is deleted until MovedOut, which then sends one delete per key, the missing one
// included, without reporting a problem.
TEST_F(KeyringAccountsTest, MovingOutReadsEveryPasswordBackThenDeletesTheEntries)
{
    keyring.entries[{"a.example", "u"}] = "pa";
    keyring.entries[{"b.example", "u"}] = "pb";
    accounts.SetMode(TMode::On);
    const std::vector<TAccountRecord> three{Record("a.example", "u", ""), Record("b.example", "u", ""),
                                            Record("gone.example", "u", "")};
    std::optional<TKeyringStatus> result;
    std::vector<std::string> passwords;
    ASSERT_TRUE(accounts.MoveOut(three, [&](TKeyringStatus status, const std::vector<std::string>& read) {
        result = status;
        passwords = read;
    }));
    keyring.Settle();
    ASSERT_EQ(result, TKeyringStatus::Ok);
    // An entry someone removed comes back empty: there is nothing of it to keep.
    EXPECT_EQ(passwords, (std::vector<std::string>{"pa", "pb", ""}));
    EXPECT_TRUE(keyring.entries.size() == 2);  // nothing deleted before the file holds them
    Requests();
    accounts.MovedOut();
    keyring.Settle();
    EXPECT_EQ(accounts.Mode(), TMode::Off);
    EXPECT_TRUE(keyring.entries.empty());
    EXPECT_EQ(Requests(), (Lines{"delete a.example u", "delete b.example u", "delete gone.example u"}));
    EXPECT_TRUE(problems.empty());
}

// A locked keyring refuses the read, so the move ends Unavailable. The mode stays On and the entry
// is kept, so no password is lost.
TEST_F(KeyringAccountsTest, ALockedKeyringKeepsTheSettingOnAndTheEntries)
{
    keyring.entries[{"a.example", "u"}] = "pa";
    keyring.locked = true;
    accounts.SetMode(TMode::On);
    const std::vector<TAccountRecord> one{Record("a.example", "u", "")};
    std::optional<TKeyringStatus> result;
    ASSERT_TRUE(accounts.MoveOut(one, [&](TKeyringStatus status, const std::vector<std::string>&) { result = status; }));
    keyring.Settle();
    EXPECT_EQ(result, TKeyringStatus::Unavailable);
    EXPECT_EQ(accounts.Mode(), TMode::On);
    EXPECT_FALSE(accounts.Moving());
    EXPECT_EQ(keyring.entries.size(), 1u);
    EXPECT_EQ(Requests(), (Lines{"read a.example u"}));
}

// Each case starts from an "old" entry for a.example/u, with the account's field left empty. When
// the key changes and no password is typed, the old entry is read and written under the new key.
// The old entry is deleted unless another account in `table` still uses it. A typed password is
// written without a read.
TEST_F(KeyringAccountsTest, EditsKeepTheEntriesRight)
{
    struct Case {
        const char* name;
        TAccountRecord before;
        TAccountRecord after;
        std::vector<TAccountRecord> othersInUse;
        Lines requests;
        std::map<TKeyringKey, std::string> entries;
    };
    const Case cases[] = {
        {"a new password, same server and user",
         Record("a.example", "u", ""), Record("a.example", "u", "new"), {},
         {"write a.example u new"}, {{{"a.example", "u"}, "new"}}},
        {"the server changed, the password left empty: it follows the account",
         Record("a.example", "u", ""), Record("b.example", "u", ""), {},
         {"read a.example u", "write b.example u old", "delete a.example u"}, {{{"b.example", "u"}, "old"}}},
        {"the user changed and a new password typed",
         Record("a.example", "u", ""), Record("a.example", "w", "new"), {},
         {"write a.example w new", "delete a.example u"}, {{{"a.example", "w"}, "new"}}},
        {"another account still uses the old entry",
         Record("a.example", "u", ""), Record("b.example", "u", ""), {Record("a.example", "u", "")},
         {"read a.example u", "write b.example u old"}, {{{"a.example", "u"}, "old"}, {{"b.example", "u"}, "old"}}},
        {"nothing of the entry changed", Record("a.example", "u", ""), Record("a.example", "u", ""), {}, {},
         {{{"a.example", "u"}, "old"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeyring fresh;
        fresh.entries[{"a.example", "u"}] = "old";
        TKeyringAccounts edits(fresh, loop);
        edits.SetMode(TMode::On);
        table = c.othersInUse;
        TAccountRecord after = c.after;
        table.push_back(after);
        // Uses the fixture's InUse, which looks through `table` as set just above.
        edits.InUse = accounts.InUse;
        std::vector<std::string> stored;
        edits.OnStored = [&](const TKeyringKey& key, const std::string& password) {
            stored.push_back(key.Server + " " + key.User + " " + password);
        };
        edits.AccountEdited(c.before, after);
        // OnStored is called only for writes the keyring has completed, never before it answers.
        EXPECT_TRUE(stored.empty()) << "told before the keyring answered";
        fresh.Settle();
        EXPECT_EQ(fresh.requests, c.requests);
        EXPECT_EQ(fresh.entries, c.entries);
        // Every write that went in is told, so that the table's field can be emptied.
        Lines written;
        for (const std::string& request : fresh.requests)
            if (request.starts_with("write ")) written.push_back(request.substr(6));
        EXPECT_EQ(stored, written);
        // The next check sends the entry's password (read first when this run never knew it).
        edits.Password(after);
        fresh.Settle();
        EXPECT_EQ(edits.Password(after), fresh.entries[KeyringKeyOf(after)]);
    }
}

// The write under the new key fails, so the old entry stays and is not deleted, and exactly one
// problem is reported.
TEST_F(KeyringAccountsTest, AFailedWriteKeepsTheOldEntryAndIsReported)
{
    keyring.entries[{"a.example", "u"}] = "old";
    keyring.failWrite = 1;
    accounts.SetMode(TMode::On);
    TAccountRecord after = Record("b.example", "u", "new");
    table = {after};
    accounts.AccountEdited(Record("a.example", "u", ""), after);
    keyring.Settle();
    EXPECT_EQ(keyring.entries, (std::map<TKeyringKey, std::string>{{{"a.example", "u"}, "old"}}));
    EXPECT_EQ(problems.size(), 1u);
    // The record keeps what was typed: this run checks with it, and nothing is lost.
    EXPECT_EQ(after.Password.Text(), "new");
    EXPECT_EQ(accounts.Password(after), "new");
}

TEST_F(KeyringAccountsTest, RemovingAnAccountDeletesItsEntryUnlessAnotherUsesIt)
{
    accounts.SetMode(TMode::On);
    keyring.entries[{"a.example", "u"}] = "pa";
    keyring.entries[{"b.example", "u"}] = "pb";
    table = {Record("b.example", "u", "")};  // one of two accounts of b.example left
    // No account in `table` uses a.example/u, so its entry is deleted. b.example/u is still in
    // `table`, so its entry stays.
    accounts.AccountRemoved(Record("a.example", "u", ""));
    accounts.AccountRemoved(Record("b.example", "u", ""));
    keyring.Settle();
    EXPECT_EQ(Requests(), (Lines{"delete a.example u"}));
    EXPECT_EQ(keyring.entries.size(), 1u);
}

TEST_F(KeyringAccountsTest, AnAddedAccountsPasswordGoesToTheKeyringOnlyWhenOn)
{
    std::vector<std::string> stored;
    accounts.OnStored = [&](const TKeyringKey& key, const std::string& password) { stored.push_back(key.Server + " " + password); };
    TAccountRecord off = Record("a.example", "u", "p");
    // With the mode not On, adding an account sends nothing to the keyring.
    accounts.AccountAdded(off);
    keyring.Settle();
    EXPECT_TRUE(Requests().empty());
    accounts.SetMode(TMode::On);
    accounts.AccountAdded(Record("a.example", "u", "p"));
    keyring.Settle();
    EXPECT_EQ(Requests(), (Lines{"write a.example u p"}));
    EXPECT_EQ(stored, (Lines{"a.example p"}));
    // A copy of a list not in use keeps it (were the keyring to refuse it, it would be nowhere)
    // while it goes to the keyring.
    TAccountRecord copy = Record("b.example", "u", "q");
    // The field keeps its value while the write runs.
    accounts.EmptyIntoKeyring(copy);
    EXPECT_EQ(copy.Password.Text(), "q");
    keyring.Settle();
    EXPECT_EQ(keyring.entries[(TKeyringKey{"b.example", "u"})], "q");
}

// The object is destroyed while its read is still pending. The keyring's later answer must not
// reach it, though the request was already logged.
TEST_F(KeyringAccountsTest, AnAnswerAfterTheEndReachesNothing)
{
    auto gone = std::make_unique<TKeyringAccounts>(keyring, loop);
    gone->SetMode(TMode::On);
    EXPECT_EQ(gone->Password(Record("a.example", "u", "")), std::nullopt);
    gone.reset();
    keyring.Settle();  // under the sanitizer, a use after free here fails the test
    EXPECT_EQ(Requests(), (Lines{"read a.example u"}));
}

}  // namespace
