// The cycle and pushed news of new mail: a push while the cycle waits starts a check within a
// second; a push while the cycle is busy is kept and acted on within a second of the cycle being
// idle again, never beside a cycle under way, and one cycle answers every push made before it.
// The pushes here come straight from the watch's handler; the watch's connections have tests of
// their own.

#include "tests/app/ControllerFixture.h"

namespace cycletest {
namespace {

using namespace scripted;

class ControllerPush : public ControllerTest {
public:  // table-driven cases set the fixture up through lambdas
    void Push()
    {
        TPushWatch& watch = controller->PushWatch();
        ASSERT_TRUE(watch.OnNews);
        watch.OnNews(&watch, 0);
    }
    // One account whose first check (at 0) has ended; the cycle waits for the next at 62 s.
    void IdleAfterFirstCheck(std::vector<Script> more = {})
    {
        Account("甲", "a.example");
        std::vector<Script> scripts{Check(Uidl({}))};
        for (Script& script : more) scripts.push_back(std::move(script));
        for (int i = 0; i < 4; ++i) scripts.push_back(Check(Uidl({})));
        routes->Serve("a.example", std::move(scripts));
        controller->FirstShow();
        Run(2000);
        ASSERT_EQ(controller->CurrentAccount(), -1);
        ASSERT_TRUE(controller->Timer_Wait().Enabled());
    }
    const std::vector<std::int64_t>& Checks() { return routes->Times("a.example"); }
};

TEST_F(ControllerPush, APushWhileWaitingChecksWithinASecondAndTheIntervalStays)
{
    IdleAfterFirstCheck();
    Run(5000);  // at 7 s
    Push();
    Push();  // more news of the same delivery changes nothing
    Run(1000);
    ASSERT_EQ(Checks(), (std::vector<std::int64_t>{0, 7'500}));
    EXPECT_FALSE(controller->PushKept());
    // The interval after it is the whole interval again, from that check's end (9.5 s).
    Run(60'999);
    EXPECT_EQ(Checks().size(), 2u);
    Run(1000);
    EXPECT_EQ(Checks(), (std::vector<std::int64_t>{0, 7'500, 69'500}));
}

// A wake's short wait is under way when a push comes: the push cuts it further.
TEST_F(ControllerPush, APushCutsAWakesShortWait)
{
    IdleAfterFirstCheck();
    ASSERT_TRUE(controller->CheckSoon());  // a check at 12 s
    Run(1000);
    Push();
    Run(1000);
    EXPECT_EQ(Checks(), (std::vector<std::int64_t>{0, 3'500}));
}

// Whatever holds the cycle, a push waits for it and then starts one check within a second of the
// moment the cycle is idle, with no check beside the one under way.
TEST_F(ControllerPush, APushWhileTheCycleIsBusyIsKeptAndActedOnWithinASecondOfIdle)
{
    const struct {
        const char* name;
        std::function<void(ControllerPush&)> arrange;
        std::function<void(ControllerPush&)> release;
    } cases[] = {
        {"a check under way",
         [](ControllerPush& t) {
             t.IdleAfterFirstCheck({LoginOnly() + Script{Expect("UIDL\r\n"), Pause(40'000), Send(Uidl({}))}});
             t.controller->CheckNow();
             t.Run(1000);
             ASSERT_EQ(t.controller->CurrentAccount(), 0);
         },
         // The check's answer comes at 43 s, its account is over 2 s later.
         [](ControllerPush& t) {
             for (int i = 0; i < 300 && t.controller->CurrentAccount() != -1; ++i) t.Run(100);
         }},
        {"mail announced",
         [](ControllerPush& t) {
             t.Account("甲", "a.example");
             t.routes->Serve("a.example", {Check(Uidl({"m1"})), Check(Uidl({"m1"})), Check(Uidl({"m1"}))});
             t.controller->FirstShow();
             t.Run(2000);
             ASSERT_TRUE(t.controller->Announcing());
         },
         [](ControllerPush& t) { t.controller->StopSound(); }},
        {"checking halted",
         [](ControllerPush& t) {
             t.IdleAfterFirstCheck();
             t.controller->LockChecking();
         },
         [](ControllerPush& t) { t.controller->RestartChecking(); }},
        {"checking stopped from the menu",
         [](ControllerPush& t) {
             t.IdleAfterFirstCheck();
             t.controller->MenuStop();
         },
         [](ControllerPush& t) { t.controller->MenuStart(); }},
        {"settings dialog open",
         [](ControllerPush& t) {
             t.IdleAfterFirstCheck();
             t.controller->BeginSettingsDialog();
         },
         [](ControllerPush& t) { t.controller->EndSettingsDialog(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.arrange(*this);
        const std::size_t before = Checks().size();
        Push();
        Run(30'000);  // longer than any hold above needs, shorter than the interval
        // Nothing began beside what held the cycle.
        EXPECT_EQ(Checks().size(), before);
        EXPECT_TRUE(controller->PushKept());
        c.release(*this);
        const std::int64_t idleAt = loop->NowMs();
        ASSERT_EQ(controller->CurrentAccount(), -1);
        Run(1000);
        ASSERT_EQ(Checks().size(), before + 1);
        EXPECT_LE(Checks().back() - idleAt, 1000);
        EXPECT_FALSE(controller->PushKept());
        // One push, one check: nothing more until the interval.
        Run(30'000);
        EXPECT_EQ(Checks().size(), before + 1);
    }
}

// A check that begins answers the pushes before it; one made while it runs waits for its end.
TEST_F(ControllerPush, ACheckAnswersEarlierPushesAndAPushDuringItGetsTheNextCheck)
{
    IdleAfterFirstCheck({LoginOnly() + Script{Expect("UIDL\r\n"), Pause(5'000), Send(Uidl({}))}});
    controller->MenuStop();
    Push();
    controller->CheckNow();  // at 2 s: answers the push
    EXPECT_FALSE(controller->PushKept());
    Run(1000);
    Push();  // during the check
    Run(30'000);
    // The check (2 s) ended at 9 s; the push's check began within a second of that.
    ASSERT_EQ(Checks().size(), 3u);
    EXPECT_EQ(Checks()[1], 2'000);
    EXPECT_LE(Checks()[2], 9'000 + 1'000);
    EXPECT_GE(Checks()[2], 9'000);
}

// The settings dialog changes the table in use as the user edits it; its failure exit (the other
// program's list unreadable at OK) skips EndSettingsDialog. The idling connections must follow the
// table all the same, or they keep pushing for accounts that moved or are gone until some later
// change of the settings.
TEST_F(ControllerPush, TheSettingsDialogsFailureExitStillFollowsTheChangedTable)
{
    Account("甲", "imap://a.example");
    Account("乙", "imap://b.example");
    controller->WatchPush();
    Run(100);
    ASSERT_EQ(controller->PushWatch().PushedPositions(), (std::vector<std::int32_t>{0, 1}));
    controller->OnRunSettingsDialog = [](TMainController* c) {
        c->RemoveAccount(0);
        return false;  // the failure exit: checking stays stopped
    };
    controller->EditSettings();
    Run(100);
    EXPECT_EQ(controller->PushWatch().PushedPositions(), (std::vector<std::int32_t>{0}));
}

// Only the own IMAP accounts idle: the other program's list is checked over POP3 whatever its
// server texts say, so it gets no idling connection.
TEST_F(ControllerPush, TheOtherProgramsListIsNeverPushed)
{
    Account("甲", "imap://a.example");
    Config.AccountMode = 1;
    controller->WatchPush();
    Run(100);
    EXPECT_TRUE(controller->PushWatch().PushedPositions().empty());
    EXPECT_EQ(controller->PushWatch().StateOf(0), TPushWatch::State::Waiting);
    Config.AccountMode = 0;
    controller->WatchPush();
    Run(100);
    EXPECT_EQ(controller->PushWatch().PushedPositions(), (std::vector<std::int32_t>{0}));
}

// A password source that learns passwords after the start (a keyring unlocked late).
class LatePasswords final : public TPasswordSource {
public:
    std::optional<std::string> Password(const TAccountRecord& account) override
    {
        if (account.POPServer.Text().find("late") != std::string::npos && !known) return std::nullopt;
        return account.Password.Text();
    }
    bool known = false;
};

// Accounts left out of push for want of a password are taken in once it comes; after the exit
// began, nothing opens again.
TEST_F(ControllerPush, PasswordsThatArriveLateOpenTheirAccountsConnectionsButNotAfterTheExit)
{
    LatePasswords passwords;
    controller->SetPasswordSource(passwords);
    Account("早", "imap://early.example");
    Account("遅", "imap://late.example");
    controller->WatchPush();
    EXPECT_EQ(controller->PushWatch().PushedPositions(), (std::vector<std::int32_t>{0}));
    controller->PasswordsArrived();  // nothing new yet: the connections stay as they are
    Run(10);
    EXPECT_EQ(routes->Times("early.example").size(), 1u);
    passwords.known = true;
    controller->PasswordsArrived();
    controller->PasswordsArrived();  // several together reopen once
    Run(10);
    EXPECT_EQ(controller->PushWatch().PushedPositions(), (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(routes->Times("early.example").size(), 2u);

    controller->ClosePush();
    controller->WatchPush();
    controller->PasswordsArrived();
    Run(10);
    EXPECT_TRUE(controller->PushWatch().PushedPositions().empty());
    EXPECT_EQ(routes->Times("early.example").size(), 2u);
}

}  // namespace
}  // namespace cycletest
