// Failures on the way: which ones skip an account and which halt, what halting holds back, a
// check in which no account answered, and events of sessions the cycle has given up.

#include "tests/app/ControllerFixture.h"

#include <algorithm>
#include <cerrno>

namespace cycletest {
namespace {

using namespace scripted;
using Connect = inmemory::InMemoryTransport::ConnectBehaviour;
using Tls = inmemory::InMemoryTransport::TlsBehaviour;

// A disk on which no file can be replaced while `full` holds (ENOSPC).
class FullDisk : public FileSystemCalls {
public:
    int Rename(const char* from, const char* to) override
    {
        if (!full) return FileSystemCalls::Rename(from, to);
        errno = ENOSPC;
        return -1;
    }
    bool full = true;
};

class ControllerFailure : public ControllerTest {
protected:
    // 甲 and 丙 have one new message each; 乙 is set up by the test.
    void ThreeAccounts(const std::string& middleServer)
    {
        Account("甲", "a.example");
        Account("乙", middleServer);
        Account("丙", "c.example");
        routes->Serve("a.example", {Check(Uidl({"a1"}))});
        routes->Serve("c.example", {Check(Uidl({"c1"}))});
    }
    Lines LogOf(const std::string& name) const
    {
        Lines lines;
        for (const auto& line : log)
            if (line.ends_with(" " + name) || line.ends_with(":" + name)) lines.push_back(line);
        return lines;
    }
    std::int64_t LogTime(const std::string& line) const
    {
        const auto at = std::find(log.begin(), log.end(), line);
        return at == log.end() ? -1 : logTimes[static_cast<std::size_t>(at - log.begin())];
    }
};

const std::string kConnectFailed = "10 エラー サーバー接続に失敗 / 乙";
const std::string kListing = "1000 動作情報 メール一覧を確認 / 乙";

// Every way the middle account can fail to connect or to list: it is reported and skipped, and
// the third account follows 2 s after the failure, once.
TEST_F(ControllerFailure, TheMiddleAccountIsSkippedWhateverWayItFails)
{
    Script trickle = LoginOnly() + Script{Expect("UIDL\r\n"), Send("+OK\r\n")};
    for (int i = 0; i < 7; ++i) trickle = trickle + Script{Pause(50'000), Send(std::to_string(i + 1) + " x" + std::to_string(i) + "\r\n")};
    const struct {
        const char* name;
        std::string server;
        Connect connect;
        Tls tls;
        std::vector<Script> scripts;
        Lines log;
    } cases[] = {
        {"refused", "b.example", Connect::Refuse, Tls::Accept, {}, {kConnectFailed}},
        {"lookup fails only for now", "b.example", Connect::FailLookupTemporary, Tls::Accept, {}, {kConnectFailed}},
        {"no socket", "b.example", Connect::FailSocket, Tls::Accept, {}, {kConnectFailed}},
        {"connect hangs", "b.example", Connect::Hang, Tls::Accept, {}, {kConnectFailed}},
        {"silent after the greeting", "b.example", Connect::Accept, Tls::Accept, {{Send("+OK ready\r\n"), Expect("USER u\r\n")}},
         {kConnectFailed}},
        {"TLS handshake fails", "pop3s://b.example", Connect::Accept, Tls::FailHandshake, {{Send("+OK\r\n")}}, {kConnectFailed}},
        {"certificate fails", "pop3s://b.example", Connect::Accept, Tls::FailCertificate, {{Send("+OK\r\n")}}, {kConnectFailed}},
        {"STLS refused", "pop3+starttls://b.example", Connect::Accept, Tls::Accept,
         {{Send("+OK ready\r\n"), Expect("STLS\r\n"), Send("-ERR no\r\n")}}, {kConnectFailed}},
        {"not a server text", "b.example:0", Connect::Accept, Tls::Accept, {}, {kConnectFailed}},
        {"no server", "", Connect::Accept, Tls::Accept, {}, {kConnectFailed}},
        {"-ERR to UIDL", "b.example", Connect::Accept, Tls::Accept, {LoginOnly() + Script{Expect("UIDL\r\n"), Send("-ERR no\r\n")}},
         {kListing, kConnectFailed}},
        {"a listing trickling for more than five minutes", "b.example", Connect::Accept, Tls::Accept, {trickle},
         {kListing, kConnectFailed}},
        {"closed by the server", "b.example", Connect::Accept, Tls::Accept, {{Send("+OK ready\r\n"), Expect("USER u\r\n"), Close()}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ThreeAccounts(c.server);
        if (!c.scripts.empty()) routes->Serve("b.example", c.scripts);
        routes->Behave("b.example", c.connect, c.tls);

        controller->CheckNow();
        Run(400'000);
        EXPECT_EQ(LogOf("乙"), c.log);
        EXPECT_EQ(routes->Attempts("c.example"), 1);
        ASSERT_EQ(screen->checkStarts.size(), 3u);
        if (!c.log.empty()) {
            EXPECT_EQ(screen->checkStarts[2], LogTime(kConnectFailed) + 2000);
            EXPECT_EQ(screen->Matching("Set サーバーへの接続に失敗しました").size(), 1u);
        }
        EXPECT_EQ(Typed().back(), "甲に1通、丙に1通のメールが来ています");
        EXPECT_EQ(controller->MailCounts()[1], 0);
        EXPECT_FALSE(controller->CheckHalted());
    }
}

TEST_F(ControllerFailure, AnUnknownNameHaltsAfterTheNextAccount)
{
    ThreeAccounts("b.example");  // b.example does not resolve
    controller->CheckNow();
    Run(2000);
    EXPECT_EQ(LogOf("乙"), (Lines{kConnectFailed, "10 エラー Lookup失敗 / 乙"}));
    EXPECT_EQ(screen->bubbleText, "サーバーのルックアップに失敗しました、ホスト名が正しいか確認してください");
    EXPECT_EQ(screen->state, NS_ERROR);
    EXPECT_TRUE(controller->CheckHalted());
    EXPECT_FALSE(controller->Halted());
    Run(2000);
    EXPECT_EQ(routes->Attempts("c.example"), 1);
    EXPECT_EQ(screen->checkStarts[2], LogTime(kConnectFailed) + 2000);
    EXPECT_TRUE(controller->Halted());
    Run(3'600'000);
    EXPECT_EQ(Typed().back(), "丙 に1通の新着メールがあります！");  // no summary
    EXPECT_EQ(screen->Matching("Menu").back(), "Menu restart=1 start=1");

    controller->RestartChecking();
    EXPECT_FALSE(controller->CheckHalted());
    Run(2000);
    EXPECT_EQ(Typed().back(), "甲に1通、丙に1通のメールが来ています");
}

TEST_F(ControllerFailure, AnUnknownNameOfTheLastAccountHaltsInTheNextCycle)
{
    Account("甲", "a.example");
    Account("乙", "b.example");
    routes->Serve("a.example", {Check(Uidl({"a1"})), Check(Uidl({"a1"}))});
    controller->CheckNow();
    Run(4000);
    EXPECT_EQ(Typed().back(), "甲に1通のメールが来ています");
    controller->StopSound();
    Run(60'000);
    EXPECT_EQ(routes->Attempts("a.example"), 2);
    EXPECT_TRUE(controller->Halted());
    Run(3'600'000);
    EXPECT_EQ(routes->Attempts("b.example"), 1);
}

TEST_F(ControllerFailure, ARefusedLoginHaltsAtOnceUntilRestart)
{
    ThreeAccounts("b.example");
    routes->Serve("b.example", {{Send("+OK ready\r\n"), Expect("USER u\r\n"), Send("+OK\r\n"), Expect("PASS p\r\n"), Send("-ERR no\r\n")}});
    routes->Behave("b.example", Connect::Accept);
    controller->CheckNow();
    Run(2000);
    EXPECT_EQ(LogOf("乙"), (Lines{"10 エラー サーバーの認証に失敗 / 乙"}));
    EXPECT_EQ(Typed().back(), "サーバーの認証に失敗しました、ユーザーID、パスワードが正しいか確認してください");
    EXPECT_EQ(screen->state, NS_ERROR);
    EXPECT_TRUE(controller->Halted());

    // Nothing but RestartChecking (or the settings dialog) resumes.
    controller->CheckNow();
    controller->StopSound();
    Run(3'600'000);
    EXPECT_EQ(routes->Attempts("c.example"), 0);

    controller->RestartChecking();
    Run(2000);
    EXPECT_EQ(routes->Attempts("c.example"), 1);
    Run(2000);
    EXPECT_EQ(Typed().back(), "甲に1通、丙に1通のメールが来ています");
    // The restart enabled the close timer; the announcement must outlive it.
    screen->Take();
    Run(10'000);
    EXPECT_TRUE(screen->Matching("Close").empty());
    EXPECT_TRUE(controller->Announcing());
}

TEST_F(ControllerFailure, LockedCheckingStaysLocked)
{
    ThreeAccounts("b.example");
    routes->Behave("b.example", Connect::Hang);
    controller->CheckNow();
    Run(2000);  // 乙 is connecting
    controller->LockChecking();
    EXPECT_EQ(screen->Matching("Menu").back(), "Menu restart=1 start=1");
    Run(40'000);  // 乙's connect times out
    EXPECT_EQ(LogOf("乙"), (Lines{kConnectFailed}));
    controller->CheckNow();
    controller->MenuStart();  // the hidden start item
    controller->StopSound();
    Run(3'600'000);
    EXPECT_EQ(routes->Attempts("c.example"), 0);
    EXPECT_EQ(routes->Attempts("a.example"), 1);

    // The hidden start item left no account in progress: the resumed cycle starts over.
    controller->RestartChecking();
    Run(2000);
    EXPECT_EQ(routes->Attempts("a.example"), 2);
}

TEST_F(ControllerFailure, RestartWhileMailIsAnnouncedOnlyClearsTheHalt)
{
    Account("甲", "a.example");
    routes->Serve("a.example", {Check(Uidl({"a1"})), Check(Uidl({"a1"}))});
    Config.AutoMailerExec = 1;
    controller->CheckNow();
    Run(2000);
    ASSERT_TRUE(controller->Announcing());
    controller->LockChecking();
    controller->RestartChecking();
    Run(10'000);
    EXPECT_EQ(screen->Matching("StartSound").size(), 1u);
    EXPECT_EQ(screen->Matching("StartMailer").size(), 1u);
    EXPECT_EQ(Typed().size(), 2u);
    EXPECT_TRUE(controller->Announcing());
    controller->StopSound();
    Run(60'000);
    EXPECT_EQ(routes->Attempts("a.example"), 2);
}

// The OK button acts only while found mail is announced: pressed during a check, it must not
// make the cycle start over beside the running one.
TEST_F(ControllerFailure, OkDuringACheckChangesNothing)
{
    Account("甲", "a.example");
    Account("乙", "b.example");
    routes->Serve("a.example", {Check(Uidl({}))});
    routes->Serve("b.example", {Check(Uidl({}))});
    routes->Behave("b.example", Connect::Accept);
    controller->CheckNow();
    Run(100);
    controller->StopSound();
    EXPECT_EQ(controller->CurrentAccount(), 0);
    EXPECT_FALSE(controller->Timer_Wait().Enabled());
    Run(4000);
    EXPECT_EQ(Typed().back(), "メールはありませんでした");
    EXPECT_EQ(screen->checkStarts.size(), 2u);
}

// "No mail" after a check in which no account answered would report a failure as success.
TEST_F(ControllerFailure, ACheckWithoutAnyListingEndsInTheLastFailure)
{
    const struct {
        const char* name;
        std::function<void(ControllerFailure&)> setUp;
        std::string ending;
        TNavigatorState state;
    } cases[] = {
        {"both refused",
         [](ControllerFailure& t) {
             t.Account("甲", "a.example");
             t.Account("乙", "b.example");
             t.routes->Behave("a.example", Connect::Refuse);
             t.routes->Behave("b.example", Connect::Refuse);
         },
         "サーバーへの接続に失敗しました", NS_ERROR},
        {"an unknown name last",
         [](ControllerFailure& t) {
             t.Account("甲", "a.example");
             t.routes->Behave("a.example", Connect::Refuse);
             t.Account("乙", "b.example");
         },
         "サーバーのルックアップに失敗しました、ホスト名が正しいか確認してください", NS_ERROR},
        {"closed without a failure event",
         [](ControllerFailure& t) {
             t.Account("甲", "a.example");
             t.routes->Serve("a.example", {{Send("+OK\r\n"), Close()}});
             t.routes->Behave("a.example", Connect::Accept);
         },
         "サーバーへの接続に失敗しました", NS_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.setUp(*this);
        controller->CheckNow();
        Run(10'000);
        EXPECT_EQ(Typed().back(), c.ending);
        EXPECT_EQ(screen->state, c.state);
        EXPECT_EQ(controller->CurrentAccount(), -1);
        EXPECT_TRUE(controller->Timer_Wait().Enabled());
        EXPECT_TRUE(screen->bubbleVisible);  // the failure stays on screen
    }
}

// A check that ended in a failure leaves nothing behind for a later summary: once the account is
// gone, resuming the halt finds no accounts, and that is "no mail", not the old failure.
TEST_F(ControllerFailure, WithNoAccountsLeftTheResumedSummarySaysNoMail)
{
    Account("甲", "a.example");
    routes->Serve("a.example", {{Send("+OK ready\r\n"), Expect("USER u\r\n"), Send("+OK\r\n"), Expect("PASS p\r\n"), Send("-ERR no\r\n")}});
    routes->Behave("a.example", Connect::Accept);
    controller->CheckNow();
    Run(1000);
    ASSERT_TRUE(controller->Halted());

    controller->BeginSettingsDialog();
    ASSERT_TRUE(controller->RemoveAccount(0));
    controller->EndSettingsDialog();
    Run(2000);
    EXPECT_EQ(Typed().back(), "メールはありませんでした");
    EXPECT_EQ(screen->state, NS_NOMAIL);
}

// Only the accounts listed in a cycle report mail in its summary: once the mail was acknowledged,
// a server that cannot be reached announces nothing, however often it fails; the failure shows.
TEST_F(ControllerFailure, AFailedAccountAddsNothingToTheSummary)
{
    Account("甲", "a.example");
    Account("乙", "b.example");
    routes->Serve("a.example", {Check(Uidl({"a1", "a2"}))});
    routes->Serve("b.example", {Check(Uidl({})), Check(Uidl({})), Check(Uidl({"b1"}))});
    controller->CheckNow();
    Run(4000);
    ASSERT_EQ(Typed().back(), "甲に2通のメールが来ています");
    controller->StopSound();
    routes->Behave("a.example", Connect::Refuse);
    Run(64'000);
    EXPECT_EQ(Typed().back(), "メールはありませんでした");
    EXPECT_EQ(controller->MailCounts()[0], 0);
    Run(64'000);
    EXPECT_EQ(Typed().back(), "乙に1通のメールが来ています");  // 甲 is not named with it
    EXPECT_EQ(screen->Matching("StartSound").size(), 2u);
    EXPECT_EQ(std::count(log.begin(), log.end(), "10 エラー サーバー接続に失敗 / 甲"), 2);
}

// Mail found but not acknowledged is found again: the settings dialog ended its announcement, and
// a cycle cut short before its summary (here, also by the dialog) leaves the list as it was.
TEST_F(ControllerFailure, MailNotAcknowledgedIsAnnouncedAgain)
{
    Account("甲", "a.example");
    Account("乙", "b.example");
    routes->Serve("a.example", {Check(Uidl({"a1"})), Check(Uidl({"a1", "a2"})), Check(Uidl({"a1", "a2"})), Check(Uidl({"a1", "a2"}))});
    routes->Serve("b.example", {Check(Uidl({})), LoginOnly() + Script{Expect("UIDL\r\n"), Pause(600'000)}, Check(Uidl({}))});
    controller->CheckNow();
    Run(4000);
    ASSERT_EQ(Typed().back(), "甲に1通のメールが来ています");
    controller->BeginSettingsDialog();  // not an acknowledgement
    controller->EndSettingsDialog();
    EXPECT_EQ(SeenFile(0), "");
    Run(62'500);  // 甲 found a1 and a2; 乙 hangs
    controller->BeginSettingsDialog();
    controller->EndSettingsDialog();
    Run(64'000);
    EXPECT_EQ(Typed().back(), "甲に2通のメールが来ています");
    controller->StopSound();
    EXPECT_EQ(SeenFile(0), Uidl({"a1", "a2"}));
    Run(64'000);
    EXPECT_EQ(Typed().back(), "メールはありませんでした");
}

// The settings dialog opened while a listing is on its way: the late listing touches no table and
// moves nothing; its connection is still ended.
TEST_F(ControllerFailure, LateEventsOfAnAbandonedSessionChangeNothing)
{
    Account("甲", "a.example");
    Account("乙", "b.example");
    routes->Serve("a.example", {LoginOnly() + Script{Expect("UIDL\r\n"), Pause(10'000), Send(Uidl({"a1"}))}, Check(Uidl({"a1"}))});
    routes->Behave("b.example", Connect::Hang);
    controller->CheckNow();
    Run(1000);
    controller->BeginSettingsDialog();
    EXPECT_EQ(controller->CurrentAccount(), -1);
    Run(3'600'000);
    EXPECT_TRUE(routes->Server("a.example").ClientClosed());
    EXPECT_EQ(LastListings[0], "");
    EXPECT_EQ(controller->MailCounts()[0], 0);
    EXPECT_EQ(routes->Attempts("b.example"), 0);
    EXPECT_EQ(log, (Lines{"1000 動作情報 メール一覧を確認 / 甲"}));

    controller->EndSettingsDialog();
    Run(60'000);
    EXPECT_EQ(routes->Attempts("a.example"), 2);
    ASSERT_NE(controller->PendingListing(0), nullptr);
    EXPECT_EQ(*controller->PendingListing(0), Uidl({"a1"}));
    Run(2000);
    EXPECT_EQ(routes->Attempts("b.example"), 1);

    // A failure that comes in while the dialog is open is shown but neither logged nor followed.
    controller->BeginSettingsDialog();
    log.clear();
    Run(60'000);
    EXPECT_EQ(screen->state, NS_ERROR);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(controller->Timer_CheckAccount().Enabled());
}

TEST_F(ControllerFailure, TheSettingsDialogEndsAnAnnouncementAndResumesAHalt)
{
    Account("甲", "a.example");
    routes->Serve("a.example", {Check(Uidl({"a1"})), Check(Uidl({"a1", "a2"}))});
    controller->CheckNow();
    Run(2000);
    controller->LockChecking();
    controller->BeginSettingsDialog();
    // The announcement is over, not acknowledged: its OK button goes with it.
    const Lines calls = screen->Take();
    EXPECT_EQ(Lines(calls.end() - 2, calls.end()), (Lines{"StopSoundTimer", "OkButton off"}));
    EXPECT_FALSE(controller->Announcing());
    controller->StopSound();  // a late OK: nothing to end any more
    EXPECT_FALSE(controller->Timer_Wait().Enabled());
    controller->EndSettingsDialog();
    EXPECT_FALSE(controller->CheckHalted());
    Run(4000);
    EXPECT_EQ(routes->Attempts("a.example"), 2);
    EXPECT_TRUE(controller->Announcing());

    // After the dialog's failure exit checking stays stopped.
    controller->OnRunSettingsDialog = [](TMainController*) { return false; };
    controller->StopSound();
    controller->EditSettings();
    Run(3'600'000);
    EXPECT_EQ(routes->Attempts("a.example"), 2);
    controller->OnRunSettingsDialog = [](TMainController*) { return true; };
    controller->EditSettings();
    Run(60'000);
    EXPECT_EQ(routes->Attempts("a.example"), 3);
}

// While the system reports no network, a repeated temporary failure stays quiet; the summary of
// mail another account found still comes on screen (the character was in the tray).
TEST_F(ControllerFailure, AQuietFailureNeverHidesFoundMail)
{
    screen->hiddenInTray = true;
    Account("甲", "a.example");
    Account("乙", "b.example");
    routes->Behave("a.example", Connect::FailLookupTemporary);
    routes->Serve("b.example", {Check(Uidl({})), Check(Uidl({"b1"}))});
    controller->SetNetworkDown(true);
    controller->CheckNow();
    Run(4000);
    ASSERT_EQ(Typed().back(), "メールはありませんでした");
    Run(10'000);
    ASSERT_FALSE(screen->bubbleVisible);
    Run(54'000);  // 甲 fails again, without a word; 乙 found mail
    EXPECT_EQ(Typed().back(), "乙に1通のメールが来ています");
    EXPECT_TRUE(screen->bubbleVisible);
}

// A login refused with a response code that says "later" skips the account without halting, and
// says why; other refusals still halt and ask for the password.
TEST_F(ControllerFailure, ALoginRefusedForNowSkipsTheAccount)
{
    const struct {
        const char* answer;
        const char* text;  // empty: an authentication failure, which halts
    } cases[] = {
        {"-ERR [IN-USE] Mailbox locked by another session", "メールボックスが他のプログラムで使用中です"},
        {"-ERR [in-use] locked", "メールボックスが他のプログラムで使用中です"},
        {"-ERR [LOGIN-DELAY] Wait 5 minutes between logins", "ログインの間隔が短すぎるためサーバーに断られました"},
        {"-ERR [SYS/TEMP] Storage unavailable", "サーバーの一時的な障害のためログインできません"},
        {"-ERR [AUTH] Invalid credentials", ""},
        {"-ERR [SYS/PERM] Account disabled", ""},
        {"-ERR Invalid login", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        TearDown();
        SetUp();
        ThreeAccounts("b.example");
        routes->Serve("b.example", {{Send("+OK ready\r\n"), Expect("USER u\r\n"), Send("+OK\r\n"), Expect("PASS p\r\n"),
                                     Send(std::string(c.answer) + "\r\n")}});
        controller->CheckNow();
        Run(6000);
        if (*c.text == '\0') {
            EXPECT_TRUE(controller->Halted());
            EXPECT_EQ(LogOf("乙"), (Lines{"10 エラー サーバーの認証に失敗 / 乙"}));
            continue;
        }
        EXPECT_FALSE(controller->CheckHalted());
        EXPECT_EQ(LogOf("乙"), (Lines{"10 エラー " + std::string(c.text) + " / 乙"}));
        EXPECT_EQ(screen->Matching("Set " + std::string(c.text)).size(), 1u);
        EXPECT_EQ(Typed().back(), "甲に1通、丙に1通のメールが来ています");
    }
}

// A server whose certificate no longer carries the key the user trusted for it: the account is
// skipped in the component's own words, on every TLS path, and checking goes on.
TEST_F(ControllerFailure, ATrustedServerWhoseKeyChangedIsSkippedInItsOwnWords)
{
    const struct {
        const char* server;
        std::vector<Script> scripts;
    } cases[] = {
        {"pop3s://b.example", {{Send("+OK\r\n")}}},
        {"pop3+starttls://b.example", {{Send("+OK ready\r\n"), Expect("STLS\r\n"), Send("+OK go\r\n")}}},
        {"imaps://b.example", {{Send("* OK\r\n")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        TearDown();
        SetUp();
        ThreeAccounts(c.server);
        routes->Serve("b.example", c.scripts);
        routes->Behave("b.example", Connect::Accept, Tls::FailCertificateChanged);
        controller->CheckNow();
        Run(10'000);
        EXPECT_FALSE(controller->CheckHalted());
        EXPECT_EQ(LogOf("乙"), (Lines{"10 エラー サーバーの証明書が変わりました / 乙"}));
        EXPECT_EQ(screen->Matching("Set サーバーの証明書が変わりました").size(), 1u);
        EXPECT_EQ(Typed().back(), "甲に1通、丙に1通のメールが来ています");
    }
}

// Lists that cannot be saved: the first failure is logged and shown once, every later save tries
// again, and once a save works the acknowledged list is on disk.
TEST_F(ControllerFailure, ASeenListThatCannotBeSavedIsReportedOnceAndRetried)
{
    FullDisk disk;
    controller->SetFileSystemCalls(disk);
    Account("甲", "a.example");
    routes->Serve("a.example", {Check(Uidl({"a1"})), Check(Uidl({"a1", "a2"})), Check(Uidl({"a1", "a2", "a3"}))});
    const auto reports = [&] {
        return std::count_if(log.begin(), log.end(), [](const std::string& line) {
            return line.starts_with("10 エラー 受信済みメールの一覧を保存できません / cannot replace ") && line.find("list_0.kvml") != std::string::npos;
        });
    };
    controller->CheckNow();
    Run(2000);
    controller->StopSound();
    EXPECT_EQ(reports(), 1);
    EXPECT_TRUE(Typed().back().starts_with("受信済みメールの一覧を保存できません / "));
    EXPECT_TRUE(screen->bubbleVisible);
    EXPECT_EQ(screen->state, NS_ERROR);

    Run(62'000);
    EXPECT_EQ(Typed().back(), "甲に1通のメールが来ています");
    controller->StopSound();
    EXPECT_EQ(reports(), 1);  // once
    EXPECT_EQ(Typed().back(), "甲に1通のメールが来ています");

    disk.full = false;
    Run(62'000);
    controller->StopSound();
    EXPECT_EQ(SeenFile(0), Uidl({"a1", "a2", "a3"}));
    EXPECT_EQ(reports(), 1);
}

// The count mode announces mail and the user switches to comparing by size before pressing OK:
// the mail was never acknowledged, so the comparing mode still announces it.
TEST_F(ControllerFailure, MailTheCountModeAnnouncedStaysNewUntilAcknowledged)
{
    Config.NotifyMode = 0;
    Account("甲", "a.example");
    const std::string list = "+OK\r\n1 120\r\n.\r\n";
    routes->Serve("a.example", {Check(list, "LIST"), Check(list, "LIST")});
    controller->CheckNow();
    Run(2000);
    ASSERT_EQ(Typed().back(), "甲に1通のメールが来ています");
    controller->BeginSettingsDialog();  // not an acknowledgement
    Config.NotifyMode = 2;
    controller->EndSettingsDialog();
    Run(62'000);
    EXPECT_EQ(Typed().back(), "甲に1通のメールが来ています");
}

// A save that fails during a check and works later in the same check leaves nothing to report:
// the summary is not replaced by an out-of-date notice.
TEST_F(ControllerFailure, ASaveNoticeIsDroppedOnceTheListsAreSaved)
{
    FullDisk disk;
    controller->SetFileSystemCalls(disk);
    Account("甲", "a.example");
    Account("乙", "b.example");
    routes->Serve("a.example", {Check(Uidl({}))});
    routes->Serve("b.example", {LoginOnly() + Script{Expect("UIDL\r\n"), Pause(1000), Send(Uidl({}))}});
    LastListings[0] = Uidl({"gone"});  // so that 甲's empty listing changes its list
    controller->CheckNow();
    Run(100);
    disk.full = false;
    Run(6000);
    EXPECT_EQ(SeenFile(0), Uidl({}));
    EXPECT_EQ(Typed().back(), "メールはありませんでした");
}

// A notice waiting when the settings dialog resumes a halt is not shown over the check that the
// resume begins two seconds later: it follows that check's summary.
TEST_F(ControllerFailure, ASaveNoticeWaitsForTheCheckAResumedHaltBegins)
{
    FullDisk disk;
    controller->SetFileSystemCalls(disk);
    Account("甲", "a.example");
    Account("乙", "b.example");
    LastListings[0] = Uidl({"gone"});
    routes->Serve("a.example", {Check(Uidl({})), Check(Uidl({}))});
    routes->Serve("b.example", {{Send("+OK ready\r\n"), Expect("USER u\r\n"), Send("+OK\r\n"), Expect("PASS p\r\n"),
                                 Send("-ERR Invalid login\r\n")},
                                Check(Uidl({}))});
    controller->CheckNow();
    Run(4000);
    ASSERT_TRUE(controller->CheckHalted());
    controller->BeginSettingsDialog();
    controller->EndSettingsDialog();
    EXPECT_FALSE(Typed().back().starts_with("受信済みメールの一覧を保存できません"));
    Run(6000);
    EXPECT_TRUE(Typed().back().starts_with("受信済みメールの一覧を保存できません / ")) << Typed().back();
}

}  // namespace
}  // namespace cycletest
