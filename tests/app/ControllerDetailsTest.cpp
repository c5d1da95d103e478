// Who wrote and about what: after a listing that found new mail the cycle asks, in the same
// session, for the header lines of the newest new mails, and the announcement shows them below the
// summary. Whatever the server does with that request, the check stays a success.

#include "tests/app/ControllerFixture.h"

namespace cycletest {
namespace {

using namespace scripted;

const std::string kHeader3 = "From: =?UTF-8?B?QWxpY2U=?= <alice@example>\r\nSubject: Hi\r\n\r\n";
const std::string kHeader2 = "From: bob@example\r\nSubject: <b>Re: x</b>\r\n\r\n";

TEST_F(ControllerTest, NewMailsSendersAndSubjectsFollowTheSummaryWhateverTheServerDoesWithTop)
{
    const struct {
        const char* name;
        bool details;
        Script afterListing;
        std::string sent;  // after USER, PASS and UIDL
        Lines shown;       // the detail lines of the announcement
        std::chrono::milliseconds silence = kPop3ResponseTimeout;
    } cases[] = {
        {"both answered", true,
         {Expect("TOP 3 0\r\n"), Send("+OK\r\n" + kHeader3 + ".\r\n"), Expect("TOP 2 0\r\n"), Send("+OK\r\n" + kHeader2 + ".\r\n")},
         "TOP 3 0\r\nTOP 2 0\r\n", {"Alice — Hi", "bob@example — <b>Re: x</b>"}},
        {"the setting off", false, {}, "", {}},
        {"TOP refused", true, {Expect("TOP 3 0\r\n"), Send("-ERR unknown command\r\n")}, "TOP 3 0\r\n", {}},
        {"the second never answered", true,
         {Expect("TOP 3 0\r\n"), Send("+OK\r\n" + kHeader3 + ".\r\n"), Expect("TOP 2 0\r\n"), Send("+OK\r\nFrom: b")},
         "TOP 3 0\r\nTOP 2 0\r\n", {"Alice — Hi", "ほか 1 通"}},
        {"closed in the middle of an answer", true, {Expect("TOP 3 0\r\n"), Send("+OK\r\nFrom: a"), Close()}, "TOP 3 0\r\n", {}},
        {"the session timed out in silence", true, {Expect("TOP 3 0\r\n")}, "TOP 3 0\r\n", {}, std::chrono::milliseconds(1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Account("仕事", "work.example");
        LastListings[0] = Uidl({"a1"});
        Script script = Check(Uidl({"a1", "a2", "a3"}));
        script.insert(script.end(), c.afterListing.begin(), c.afterListing.end());
        routes->Serve("work.example", {script});
        controller->SetMailDetails(c.details);
        controller->KorvanePOP31().SetResponseTimeout(c.silence);

        controller->FirstShow();
        Run(kMailDetailsDeadlineMs + 2000);
        EXPECT_EQ(routes->Server("work.example").ClientSent(), "USER u\r\nPASS p\r\nUIDL\r\n" + c.sent);
        EXPECT_TRUE(routes->Server("work.example").ClientClosed());
        // The check succeeded: the mail is announced and waits for the OK, and no error is logged.
        EXPECT_TRUE(controller->Announcing());
        EXPECT_EQ(Typed().back(), "仕事に2通のメールが来ています");
        ASSERT_NE(controller->PendingListing(0), nullptr);
        EXPECT_EQ(log, (Lines{"1000 動作情報 メール一覧を確認 / 仕事", "1001 メール情報 新着メールを確認 / 3 :仕事"}));
        EXPECT_EQ(screen->mailDetails, c.shown);
        EXPECT_EQ(controller->AnnouncedDetails(), c.shown);
        const Lines calls = screen->Take();
        const auto talk = std::find(calls.begin(), calls.end(), "Talk 仕事に2通のメールが来ています");
        ASSERT_NE(talk, calls.end());
        // The lines come right after the summary they belong to, or not at all.
        if (!c.shown.empty()) {
            ASSERT_NE(talk + 1, calls.end());
            EXPECT_EQ(talk[1].rfind("Details ", 0), 0u) << talk[1];
        }
        EXPECT_TRUE(std::none_of(calls.begin(), talk, [](const std::string& call) { return call.rfind("Details", 0) == 0; }));

        // The OK takes the lines along with the announcement.
        controller->StopSound();
        EXPECT_TRUE(screen->mailDetails.empty());
        EXPECT_EQ(LastListings[0], Uidl({"a1", "a2", "a3"}));
    }
}

// Whatever ends the cycle while header lines are still being read (the settings dialog, say)
// takes their connection along: left open, it would end later in a failure that shows as one,
// though the check itself succeeded.
TEST_F(ControllerTest, ACycleGivenUpWhileHeadersAreReadShowsNoFailureLater)
{
    Account("仕事", "work.example");
    LastListings[0] = Uidl({"a1"});
    Script script = Check(Uidl({"a1", "a2"}));
    script.push_back(Expect("TOP 2 0\r\n"));  // never answered
    routes->Serve("work.example", {script});
    controller->SetMailDetails(true);
    controller->KorvanePOP31().SetResponseTimeout(std::chrono::milliseconds(1000));

    controller->FirstShow();
    Run(500);
    ASSERT_EQ(routes->Server("work.example").ClientSent(), "USER u\r\nPASS p\r\nUIDL\r\nTOP 2 0\r\n");
    const std::size_t before = screen->calls.size();
    controller->BeginSettingsDialog();
    Run(kMailDetailsDeadlineMs + 2000);
    EXPECT_TRUE(routes->Server("work.example").ClientClosed());
    EXPECT_NE(screen->state, NS_ERROR);
    const Lines after(screen->calls.begin() + static_cast<std::ptrdiff_t>(before), screen->calls.end());
    EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const std::string& call) { return call.starts_with("Set "); }))
        << ::testing::PrintToString(after);
    EXPECT_EQ(log, (Lines{"1000 動作情報 メール一覧を確認 / 仕事", "1001 メール情報 新着メールを確認 / 2 :仕事"}));
}

// An account removed while a cycle goes on moves the later accounts up, and what their checks
// read moves with them: every line stays under the account whose mail it names.
TEST_F(ControllerTest, HeadersReadStayWithTheirAccountWhenAnEarlierOneIsRemovedDuringTheCycle)
{
    Account("A", "a.example");
    Account("B", "b.example");
    Account("C", "c.example");
    LastListings[0] = Uidl({"a1"});
    LastListings[1] = Uidl({"b1"});
    LastListings[2] = Uidl({"c1", "c2"});
    routes->Serve("a.example", {Check(Uidl({"a1"}))});
    Script b = Check(Uidl({"b1", "b2"}));
    b.insert(b.end(), {Expect("TOP 2 0\r\n"), Send("+OK\r\nSubject: for B\r\n\r\n.\r\n")});
    routes->Serve("b.example", {b});
    Script c = Check(Uidl({"c1", "c2", "c3"}));
    c.insert(c.end(), {Expect("TOP 3 0\r\n"), Send("+OK\r\nSubject: for C\r\n\r\n.\r\n")});
    routes->Serve("c.example", {c});
    controller->SetMailDetails(true);

    controller->FirstShow();
    for (int step = 0; step < 100 && routes->Attempts("c.example") == 0; ++step) Run(100);
    ASSERT_EQ(routes->Attempts("c.example"), 1);
    ASSERT_TRUE(controller->RemoveAccount(0));
    Run(10000);
    ASSERT_TRUE(controller->Announcing());
    EXPECT_EQ(screen->mailDetails, (Lines{"for B", "for C"}));
}

// The first check of a large mailbox in the counting mode asks for the newest few only.
TEST_F(ControllerTest, ABigFirstCheckAsksForTheNewestTenOnly)
{
    Config.NotifyMode = 0;
    Account("仕事", "work.example");
    std::vector<std::string> ids;
    for (int i = 1; i <= 1000; ++i) ids.push_back("id" + std::to_string(i));
    std::string list = "+OK\r\n";
    for (int i = 1; i <= 1000; ++i) list += std::to_string(i) + " 100\r\n";
    Script script = Check(list + ".\r\n", "LIST");
    std::string expected;
    for (int n = 1000; n > 990; --n) {
        script.push_back(Expect("TOP " + std::to_string(n) + " 0\r\n"));
        script.push_back(Send("+OK\r\nSubject: " + std::to_string(n) + "\r\n\r\n.\r\n"));
        expected += "TOP " + std::to_string(n) + " 0\r\n";
    }
    routes->Serve("work.example", {script});
    controller->SetMailDetails(true);

    controller->FirstShow();
    Run(kMailDetailsDeadlineMs + 2000);
    EXPECT_EQ(routes->Server("work.example").ClientSent(), "USER u\r\nPASS p\r\nLIST\r\n" + expected);
    ASSERT_EQ(screen->mailDetails.size(), 11u);
    EXPECT_EQ(screen->mailDetails.front(), "1000");
    EXPECT_EQ(screen->mailDetails.back(), "ほか 990 通");
}

}  // namespace
}  // namespace cycletest
