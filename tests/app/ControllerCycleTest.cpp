// The check cycle in virtual time: what the windows are told, the log, the timers, the notify
// modes, quiet and tray, and the first show.

#include "tests/app/ControllerFixture.h"

namespace cycletest {
namespace {

using namespace scripted;

TEST_F(ControllerTest, OneCycleTellsEveryAccountThenTheSummaryAndWaitsForOk)
{
    Account("仕事", "work.example");
    Account("個人", "home.example");
    routes->Serve("work.example", {Check(Uidl({"a1", "a2", "a3", "a4", "a5"}))});
    routes->Serve("home.example", {Check(Uidl({"h1"}))});

    controller->FirstShow();
    Run(0);
    EXPECT_EQ(screen->Take(), (Lines{"State NS_CHECKING", "Place", "Set ", "Show", "Menu restart=0 start=1", "Set サーバーに接続しました",
                                    "Set メール一覧を確認します", "Repaint", "State NS_NEWMAIL", "Talk 仕事 に5通の新着メールがあります！"}));
    EXPECT_EQ(controller->CurrentAccount(), 0);
    // The mail is not seen before the user acknowledged it: the listing waits beside the list.
    EXPECT_EQ(LastListings[0], "");
    ASSERT_NE(controller->PendingListing(0), nullptr);
    EXPECT_EQ(*controller->PendingListing(0), Uidl({"a1", "a2", "a3", "a4", "a5"}));
    EXPECT_TRUE(routes->Server("work.example").ClientClosed());
    EXPECT_EQ(routes->Server("work.example").ClientSent(), "USER u\r\nPASS p\r\nUIDL\r\n");  // no QUIT

    Run(1999);
    EXPECT_EQ(routes->Attempts("home.example"), 0);
    Run(1);
    EXPECT_EQ(routes->Attempts("home.example"), 1);
    EXPECT_EQ(screen->Take(), (Lines{"State NS_CHECKING", "Place", "Set ", "Show", "Set サーバーに接続しました", "Set メール一覧を確認します",
                                    "Repaint", "State NS_NEWMAIL", "Talk 個人 に1通の新着メールがあります！"}));

    Run(2000);
    EXPECT_EQ(screen->Take(), (Lines{"State NS_NEWMAIL", "OkButton on", "StartSound", "Talk 仕事に5通、個人に1通のメールが来ています"}));
    EXPECT_EQ(log, (Lines{"1000 動作情報 メール一覧を確認 / 仕事", "1001 メール情報 新着メールを確認 / 5 :仕事",
                          "1000 動作情報 メール一覧を確認 / 個人", "1001 メール情報 新着メールを確認 / 1 :個人"}));
    EXPECT_TRUE(controller->Announcing());
    EXPECT_EQ(controller->CurrentAccount(), 1);
    EXPECT_FALSE(controller->Timer_Wait().Enabled());
    EXPECT_FALSE(controller->Timer_CloseMessage().Enabled());

    // Nothing more happens until the OK button, however long the user waits.
    Run(3'600'000);
    EXPECT_TRUE(screen->Take().empty());

    controller->StopSound();
    EXPECT_EQ(screen->Take(), (Lines{"StopSound", "Menu restart=0 start=0"}));
    EXPECT_EQ(controller->CurrentAccount(), -1);
    EXPECT_EQ((Lines{LastListings[0], LastListings[1]}), (Lines{Uidl({"a1", "a2", "a3", "a4", "a5"}), Uidl({"h1"})}));
    EXPECT_EQ((Lines{SeenFile(0), SeenFile(1)}), (Lines{LastListings[0], LastListings[1]}));
    EXPECT_EQ(controller->PendingListing(0), nullptr);
    EXPECT_TRUE(controller->Timer_Wait().Enabled());
    Run(60'000);
    EXPECT_EQ(routes->Attempts("work.example"), 2);
}

// The stored events carry their category and message; the level decides what LogMode keeps.
TEST_F(ControllerTest, LogModeOneKeepsOnlyTheErrorEntries)
{
    Config.LogMode = 1;
    Account("仕事", "work.example");
    Account("壊", "gone.example");  // does not resolve
    routes->Serve("work.example", {Check(Uidl({"a1"}))});
    controller->FirstShow();
    Run(4000);

    TEventArray events;
    ASSERT_TRUE(controller->EventLog().ReadEvents(events).ok());
    Lines stored;
    for (const auto& event : events)
        stored.push_back(cp932::ToUtf8(event.Category.Text()) + " " + cp932::ToUtf8(event.Message.Text()));
    EXPECT_EQ(stored, (Lines{"エラー サーバー接続に失敗 / 壊", "エラー Lookup失敗 / 壊"}));
    EXPECT_EQ(log.size(), 4u);  // all four went through AddLog
}

// Two cycles per mode: mode 0 reports what is on the server every time, modes 1 and 2 only what
// the previous listing of the account did not have.
TEST_F(ControllerTest, NotifyModesAcrossTwoCycles)
{
    const std::string list1 = "+OK 2 messages\r\n1 120\r\n2 340\r\n.\r\n";
    const std::string list2 = "+OK 3 messages\r\n1 120\r\n2 340\r\n3 999\r\n.\r\n";
    const std::vector<std::string> ten = {"u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8", "u9", "u10"};
    std::vector<std::string> tenPlusThree = ten;
    tenPlusThree.insert(tenPlusThree.end(), {"u11", "u12", "u13"});
    const struct {
        const char* name;
        std::uint8_t mode;
        std::string first, second;
        Lines secondCycle;  // typed in the second cycle
        std::string secondLog;
    } cases[] = {
        {"mode 0 reports the same mail again", 0, list1, list1,
         {"仕事 に2通の新着メールがあります！", "仕事に2通のメールが来ています"}, "1002 メール情報 メールを確認 / 2 :仕事"},
        {"mode 0, empty mailbox", 0, "+OK\r\n.\r\n", "+OK\r\n.\r\n", {"仕事 の新着メールはありませんでした", "メールはありませんでした"}, ""},
        {"mode 1, unchanged", 1, Uidl(ten), Uidl(ten), {"仕事 の新着メールはありませんでした", "メールはありませんでした"}, ""},
        {"mode 1, 3 new of 13: the log names the server's count", 1, Uidl(ten), Uidl(tenPlusThree),
         {"仕事 に3通の新着メールがあります！", "仕事に3通のメールが来ています"}, "1001 メール情報 新着メールを確認 / 13 :仕事"},
        {"mode 2 compares sizes", 2, list1, list2, {"仕事 に1通の新着メールがあります！", "仕事に1通のメールが来ています"},
         "1001 メール情報 新着メールを確認 / 3 :仕事"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Config.NotifyMode = c.mode;
        const std::string command = c.mode == 1 ? "UIDL" : "LIST";
        Account("仕事", "work.example");
        routes->Serve("work.example", {Check(c.first, command), Check(c.second, command)});

        controller->CheckNow();
        Run(2000);
        if (controller->Announcing()) controller->StopSound();
        screen->Take();
        log.clear();
        Run(controller->Timer_Wait().Interval() + 2000);
        if (controller->Announcing()) controller->StopSound();
        const Lines typed = Typed();
        ASSERT_EQ(typed.size(), 4u);
        EXPECT_EQ(Lines(typed.end() - 2, typed.end()), c.secondCycle);
        Lines mailLog;
        for (const auto& line : log)
            if (!line.starts_with("1000 ")) mailLog.push_back(line);
        EXPECT_EQ(mailLog, c.secondLog.empty() ? Lines{} : Lines{c.secondLog});
        EXPECT_EQ(LastListings[0], c.second);
    }
}

TEST_F(ControllerTest, WithoutMailTheBubbleClosesAfterFiveSecondsAndTheNextCheckFollowsTheInterval)
{
    Account("仕事", "work.example");
    routes->Serve("work.example", {Check(Uidl({}))});
    controller->CheckNow();
    Run(2000);
    EXPECT_EQ(Typed().back(), "メールはありませんでした");
    EXPECT_EQ(screen->state, NS_NOMAIL);
    EXPECT_EQ(controller->CurrentAccount(), -1);
    const auto summaryAt = loop->NowMs();
    screen->Take();
    Run(5000);
    EXPECT_EQ(screen->Take(), (Lines{"Close", "State NS_NORMAL"}));
    EXPECT_FALSE(controller->Timer_CloseMessage().Enabled());
    Run(60'000 - 5000);
    ASSERT_EQ(screen->checkStarts.size(), 2u);
    EXPECT_EQ(screen->checkStarts[1], summaryAt + 60'000);
}

TEST_F(ControllerTest, NoAccounts)
{
    controller->FirstShow();
    EXPECT_FALSE(controller->Timer_Wait().Enabled());  // no timer runs until the settings close or CheckNow
    controller->CheckNow();
    EXPECT_TRUE(controller->Timer_Wait().Enabled());
    Run(60'000);
    EXPECT_TRUE(controller->Timer_Wait().Enabled());  // keeps polling for accounts
    EXPECT_TRUE(Typed().empty());

    // A check-account tick with no accounts tells that there is no mail.
    controller->LockChecking();
    controller->RestartChecking();
    Run(2000);
    EXPECT_EQ(Typed(), (Lines{"メールはありませんでした"}));
}

TEST_F(ControllerTest, FirstShowChecksOnlyOnce)
{
    Account("仕事", "work.example");
    routes->Serve("work.example", {Check(Uidl({}))});
    controller->FirstShow();
    controller->FirstShow();
    Run(100'000);
    EXPECT_EQ(routes->Attempts("work.example"), 2);  // the first show's, then one after the interval
    EXPECT_EQ(screen->checkStarts.front(), 0);
}

// Quiet mode, the tray, ForceActive and the mail program.
TEST_F(ControllerTest, WhereTheBubbleAppears)
{
    const struct {
        const char* name;
        bool silent, tray, forceActive, autoMailer, mail;
        Lines calls;  // everything but texts and states
    } cases[] = {
        {"silent without mail: never shown", true, false, false, false, false, {}},
        {"silent with mail: shown for the summary", true, false, false, false, true, {"Show", "OkButton on", "StartSound"}},
        {"tray without mail: never shown", false, true, false, false, false, {}},
        {"tray with mail: the character comes back", false, true, false, false, true, {"Restore", "OkButton on", "StartSound", "Show"}},
        {"ForceActive at each account; the mail program", false, false, true, true, true,
         {"Foreground", "Place", "Show", "OkButton on", "StartSound", "StartMailer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Config.Silent = c.silent;
        Config.ForceActive = c.forceActive;
        Config.AutoMailerExec = c.autoMailer;
        screen->hiddenInTray = c.tray;
        Account("仕事", "work.example");
        routes->Serve("work.example", {Check(c.mail ? Uidl({"x"}) : Uidl({}))});
        controller->CheckNow();
        Run(2000);
        Lines calls;
        for (const auto& call : screen->calls)
            if (!call.starts_with("Talk") && !call.starts_with("Set") && !call.starts_with("State") && !call.starts_with("Menu") &&
                call != "Repaint")
                calls.push_back(call);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(Typed().size(), 2u);
    }
}

TEST_F(ControllerTest, DigestModeOfEachAccountNeverCarriesOver)
{
    Account("a", "a.example", 0);
    Account("b", "b.example", 7);
    Account("c", "c.example", 1);
    routes->Serve("a.example", {Check(Uidl({}))});
    routes->Serve("b.example", {Check(Uidl({}))});
    routes->Serve("c.example", {Check(Uidl({}))});
    std::vector<TAPOPDigestMode> modes;
    controller->CheckNow();
    modes.push_back(controller->KorvanePOP31().APOPDigestMode());
    Run(2000);
    modes.push_back(controller->KorvanePOP31().APOPDigestMode());
    Run(2000);
    modes.push_back(controller->KorvanePOP31().APOPDigestMode());
    EXPECT_EQ(modes, (std::vector<TAPOPDigestMode>{ADM_HEX_STR, ADM_BINARY_STR, ADM_BINARY_STR}));
    EXPECT_EQ(routes->Attempts("c.example"), 1);
}

// The other program's list knows POP3 only: a server text there that names IMAP is never
// spoken to over IMAP (the POP3 component refuses it without connecting), while the same text in
// the own account file is an IMAP account.
TEST_F(ControllerTest, TheOtherProgramsListStaysPop3)
{
    Account("他", "imaps://other.example");
    for (const std::uint8_t mode : {std::uint8_t{1}, std::uint8_t{0}}) {
        SCOPED_TRACE(static_cast<int>(mode));
        Config.AccountMode = mode;
        log.clear();
        controller->CheckNow();
        Run(0);
        EXPECT_EQ(routes->Attempts("other.example"), mode == 1 ? 0 : 1);
        EXPECT_EQ(controller->KorvaneIMAP1().Socket().Active(), false);
        Run(10'000);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front(), "10 エラー サーバー接続に失敗 / 他");
        controller->BeginSettingsDialog();
        controller->EndSettingsDialog();
    }
}

// Check-now during the pause that follows a resume: the check it starts runs to its own end; the
// pause's timer does not move the cycle on under it and throw its late listing away.
TEST_F(ControllerTest, CheckNowDuringThePauseAfterAResumeIsNotCutShort)
{
    using namespace scripted;
    Account("仕事", "work.example");
    routes->Serve("work.example", {{Send("+OK ready\r\n"), Expect("USER u\r\n"), Send("+OK\r\n"), Expect("PASS p\r\n"),
                                    Send("+OK\r\n"), Expect("UIDL\r\n"), Pause(3000), Send(Uidl({"a1"}))}});
    controller->LockChecking();
    controller->BeginSettingsDialog();
    controller->EndSettingsDialog();  // resumes the halt: the 2 s pause before the next account begins
    controller->CheckNow();
    Run(5000);
    EXPECT_TRUE(controller->Announcing());
    EXPECT_EQ(controller->MailCounts()[0], 1);
    EXPECT_EQ(routes->Attempts("work.example"), 1);
}

}  // namespace
}  // namespace cycletest
