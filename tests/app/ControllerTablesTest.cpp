// The account table operations with their per-position lists and counts, and the seen-mail list
// files written after each check.

#include "tests/app/ControllerFixture.h"

#include <cerrno>

namespace cycletest {
namespace {

using namespace scripted;

// Counts the files the writer replaced (by their final name).
class CountingCalls : public FileSystemCalls {
public:
    int Rename(const char* from, const char* to) override
    {
        replaced.emplace_back(std::string(to).substr(std::string(to).rfind('/') + 1));
        return FileSystemCalls::Rename(from, to);
    }
    Lines replaced;
};

class ControllerTables : public ControllerTest {
protected:
    // 甲, 乙, 丙 with 1, 2 and 3 messages; one cycle run and acknowledged.
    void ThreeCheckedAccounts()
    {
        Account("甲", "a.example");
        Account("乙", "b.example");
        Account("丙", "c.example");
        routes->Serve("a.example", {Check(kA)});
        routes->Serve("b.example", {Check(kB)});
        routes->Serve("c.example", {Check(kC)});
        controller->CheckNow();
        Run(6000);
        ASSERT_EQ(Typed().back(), "甲に1通、乙に2通、丙に3通のメールが来ています");
        controller->StopSound();
    }
    TAccountRecord Named(const std::string& name, const std::string& server) const
    {
        TAccountRecord record{};
        record.AccountName.Assign(cp932::Text(name));
        record.POPServer.Assign(server);
        record.UserName.Assign("u");
        record.Password.Assign("p");
        return record;
    }

    const std::string kA = Uidl({"a1"});
    const std::string kB = Uidl({"b1", "b2"});
    const std::string kC = Uidl({"c1", "c2", "c3"});
};

TEST_F(ControllerTables, RemovedAccountsTakeNothingOfAnother)
{
    ThreeCheckedAccounts();
    controller->BeginSettingsDialog();
    ASSERT_TRUE(controller->RemoveAccount(0));
    EXPECT_FALSE(controller->RemoveAccount(2));
    EXPECT_EQ(AccountCount, 2);
    EXPECT_EQ(cp932::ToUtf8(Accounts[0].AccountName.Text()), "乙");
    EXPECT_EQ((Lines{LastListings[0], LastListings[1], LastListings[2]}), (Lines{kB, kC, ""}));
    EXPECT_EQ((std::vector<std::int32_t>{controller->MailCounts()[0], controller->MailCounts()[1], controller->MailCounts()[2]}),
              (std::vector<std::int32_t>{2, 3, 0}));
    EXPECT_EQ(Accounts[2].AccountName.Length(), 0u);
    controller->EndSettingsDialog();

    // Unchanged mailboxes: nothing new for either account, since each kept its own list.
    Run(64'000);
    EXPECT_EQ(Typed().back(), "メールはありませんでした");
    EXPECT_EQ((Lines{SeenFile(0), SeenFile(1), SeenFile(2)}), (Lines{kB, kC, ""}));
    EXPECT_TRUE(SeenFileExists(2));  // the vacated position's file is emptied, not left behind
}

TEST_F(ControllerTables, AnAddedAccountStartsWithAnEmptyList)
{
    ThreeCheckedAccounts();
    testsupport::WriteBytes(SeenListFileName(folder->path(), 3), Uidl({"old"}));  // from a longer table long ago
    LastListings[3] = Uidl({"old"});
    controller->BeginSettingsDialog();
    ASSERT_TRUE(controller->AddAccount(Named("丁", "d.example")));
    EXPECT_EQ(AccountCount, 4);
    EXPECT_EQ(LastListings[3], "");
    ASSERT_TRUE(controller->ReplaceAccount(1, Named("乙二", "b.example")));
    EXPECT_EQ(LastListings[1], kB);  // an edit keeps the account's list
    EXPECT_EQ(controller->MailCounts()[1], 2);
    EXPECT_FALSE(controller->ReplaceAccount(4, Named("x", "x")));
    ASSERT_TRUE(controller->SaveChangedSeenLists().ok());
    EXPECT_EQ(SeenFile(3), "");

    for (int i = AccountCount; i < kMaxAccounts; ++i) ASSERT_TRUE(controller->AddAccount(Named("n", "n.example")));
    EXPECT_FALSE(controller->AddAccount(Named("n", "n.example")));
}

TEST_F(ControllerTables, ANewSourceAndClearedListsReportEverythingOnce)
{
    ThreeCheckedAccounts();
    controller->BeginSettingsDialog();
    const TAccountRecord other[] = {Named("甲", "a.example")};
    controller->ReplaceAccounts(other, 1);
    EXPECT_EQ(AccountCount, 1);
    EXPECT_EQ(controller->MailCounts()[1], 0);
    EXPECT_EQ(controller->MailCounts()[2], 0);
    EXPECT_EQ(LastListings[0], kA);  // a position still in use keeps its list until cleared
    controller->ClearComparisonLists();
    EXPECT_EQ(LastListings[0], "");
    EXPECT_EQ(controller->MailCounts()[0], 0);
    controller->EndSettingsDialog();
    routes->Serve("a.example", {Check(kA)});
    Run(62'000);
    EXPECT_EQ(Typed().back(), "甲に1通のメールが来ています");
    EXPECT_EQ((Lines{SeenFile(0), SeenFile(1)}), (Lines{"", ""}));  // cleared on disk when the dialog closed
    controller->StopSound();
    EXPECT_EQ(SeenFile(0), kA);
}

// Positions the new table no longer uses are emptied, in memory and on disk, so the accounts that
// take them later (a list that grew again, or the next start) compare with nothing of the old ones.
TEST_F(ControllerTables, PositionsLeftByANewTableKeepNoList)
{
    ThreeCheckedAccounts();
    controller->BeginSettingsDialog();
    const TAccountRecord shorter[] = {Named("甲", "a.example")};
    controller->ReplaceAccounts(shorter, 1);
    EXPECT_EQ((Lines{LastListings[1], LastListings[2]}), (Lines{"", ""}));
    ASSERT_TRUE(controller->SaveChangedSeenLists().ok());
    EXPECT_EQ((Lines{SeenFile(1), SeenFile(2)}), (Lines{"", ""}));

    const TAccountRecord longer[] = {Named("甲", "a.example"), Named("戊", "b.example"), Named("己", "c.example")};
    controller->ReplaceAccounts(longer, 3);
    controller->EndSettingsDialog();
    routes->Serve("a.example", {Check(kA)});
    routes->Serve("b.example", {Check(kB)});
    routes->Serve("c.example", {Check(kC)});
    Run(66'000);
    EXPECT_EQ(Typed().back(), "戊に2通、己に3通のメールが来ています");
}

// Removing the account being checked: its connection no longer counts and the account that took
// its position is checked next.
TEST_F(ControllerTables, RemovingTheAccountUnderCheckMovesOn)
{
    Account("甲", "a.example");
    Account("乙", "b.example");
    Account("丙", "c.example");
    routes->Serve("a.example", {Check(kA)});
    routes->Serve("b.example", {LoginOnly() + Script{Expect("UIDL\r\n"), Pause(10'000), Send(kB)}});
    routes->Serve("c.example", {Check(kC)});
    controller->CheckNow();
    Run(2500);  // 乙 waits for its listing
    ASSERT_TRUE(controller->RemoveAccount(1));
    Run(2000);
    EXPECT_TRUE(routes->Server("b.example").ClientClosed());
    EXPECT_EQ(routes->Attempts("c.example"), 1);
    Run(2000);
    EXPECT_EQ(Typed().back(), "甲に1通、丙に3通のメールが来ています");
    ASSERT_NE(controller->PendingListing(1), nullptr);
    EXPECT_EQ(*controller->PendingListing(1), kC);
}

// Removing an account before the one being checked: the check goes on for the account it follows.
TEST_F(ControllerTables, RemovingAnEarlierAccountKeepsFollowingTheCheck)
{
    Account("甲", "a.example");
    Account("乙", "b.example");
    Account("丙", "c.example");
    routes->Serve("a.example", {Check(kA)});
    routes->Serve("b.example", {LoginOnly() + Script{Expect("UIDL\r\n"), Pause(10'000), Send(kB)}});
    routes->Serve("c.example", {Check(kC)});
    controller->CheckNow();
    Run(2500);
    ASSERT_TRUE(controller->RemoveAccount(0));
    EXPECT_EQ(controller->CurrentAccount(), 0);
    Run(10'000);
    ASSERT_NE(controller->PendingListing(0), nullptr);
    EXPECT_EQ(*controller->PendingListing(0), kB);
    EXPECT_EQ(controller->MailCounts()[0], 2);
    Run(4000);
    EXPECT_EQ(Typed().back(), "乙に2通、丙に3通のメールが来ています");
}

// A list file is written when its list changes: at the OK for announced mail, at once for a check
// that found nothing new, and never for an unchanged list.
TEST_F(ControllerTables, ListFilesAreWrittenWhenTheirListChanges)
{
    CountingCalls calls;
    controller->SetFileSystemCalls(calls);
    Account("甲", "a.example");
    Account("乙", "b.example");
    routes->Serve("a.example", {Check(kA), Check(kA), Check(Uidl({"a1", "a9"})), Check(Uidl({"a9"}))});
    routes->Serve("b.example", {Check(kB), Check(kB), Check(kB), Check(kB)});
    controller->CheckNow();
    Run(4000);
    EXPECT_TRUE(calls.replaced.empty());  // nothing is seen before the OK
    controller->StopSound();
    EXPECT_EQ(calls.replaced, (Lines{"list_0.kvml", "list_1.kvml"}));
    EXPECT_EQ((Lines{SeenFile(0), SeenFile(1)}), (Lines{kA, kB}));

    calls.replaced.clear();
    Run(64'000);
    EXPECT_EQ(Typed().back(), "メールはありませんでした");
    EXPECT_TRUE(calls.replaced.empty());

    // A write that fails is tried again at the next save; the old file stays whole meanwhile.
    testsupport::FailingCalls failing(testsupport::FailingCalls::Step::Rename, 1, ENOSPC);
    controller->SetFileSystemCalls(failing);
    Run(64'000);
    EXPECT_EQ(Typed().back(), "甲に1通のメールが来ています");
    controller->StopSound();
    EXPECT_EQ(SeenFile(0), kA);
    controller->SetFileSystemCalls(calls);
    ASSERT_TRUE(controller->SaveChangedSeenLists().ok());
    EXPECT_EQ(SeenFile(0), Uidl({"a1", "a9"}));

    // A listing that only lost mail has nothing to announce: it is the list at once.
    Run(64'000);
    EXPECT_EQ(Typed().back(), "メールはありませんでした");
    EXPECT_EQ(SeenFile(0), Uidl({"a9"}));

    // At exit every position in use is written.
    calls.replaced.clear();
    ASSERT_TRUE(controller->SaveSeenListsNow().ok());
    EXPECT_EQ(calls.replaced, (Lines{"list_0.kvml", "list_1.kvml"}));
}

}  // namespace
}  // namespace cycletest
