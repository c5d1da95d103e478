// The cycle and the desktop: a wake or a network return shortens an idle wait only, temporary
// failures while there is no network pop the bubble up once, and the hooks a desktop
// notification follows.

#include "tests/app/ControllerFixture.h"

namespace cycletest {
namespace {

using namespace scripted;
using Connect = inmemory::InMemoryTransport::ConnectBehaviour;

class ControllerDesktop : public ControllerTest {
public:  // table-driven cases set the fixture up through lambdas
    // One account without mail, checked at 0 and then every 60 s; the first check is over and
    // the cycle waits (Timer_Wait runs from 2 s on).
    void IdleAfterFirstCheck()
    {
        Account("甲", "a.example");
        routes->Serve("a.example", {Check(Uidl({})), Check(Uidl({})), Check(Uidl({})), Check(Uidl({}))});
        controller->FirstShow();
        Run(2000);
        ASSERT_EQ(controller->CurrentAccount(), -1);
        ASSERT_TRUE(controller->Timer_Wait().Enabled());
    }
    int Shows() const { return static_cast<int>(screen->Matching("Show").size()); }
    // Runs until the next check of "a.example" (or the one under way) has ended with its summary.
    void RunOneCheck()
    {
        const int before = routes->Attempts("a.example");
        const auto until = [this](const std::function<bool()>& done) {
            for (int step = 0; step < 1200 && !done(); ++step) Run(500);
            ASSERT_TRUE(done());
        };
        if (controller->CurrentAccount() == -1) until([&] { return routes->Attempts("a.example") > before; });
        until([this] { return controller->CurrentAccount() == -1; });
    }
};

TEST_F(ControllerDesktop, AWakeWhileIdleChecksTenSecondsLaterThenTheIntervalIsBack)
{
    IdleAfterFirstCheck();
    Run(5000);  // at 7 s; the next check would come at 62 s
    EXPECT_TRUE(controller->CheckSoon());
    EXPECT_FALSE(controller->CheckSoon());  // a second sign does not push the check back
    Run(10'000);
    EXPECT_EQ(routes->Times("a.example"), (std::vector<std::int64_t>{0, 17'000}));
    // The check after that waits the whole interval again, from the end of this one (19 s).
    Run(61'999);
    EXPECT_EQ(routes->Times("a.example").size(), 2u);
    Run(1);
    EXPECT_EQ(routes->Times("a.example"), (std::vector<std::int64_t>{0, 17'000, 79'000}));
}

// Whenever the cycle is not just waiting, a wake changes nothing.
TEST_F(ControllerDesktop, AWakeOutsideTheIdleWaitChangesNothing)
{
    const struct {
        const char* name;
        std::function<void(ControllerDesktop&)> arrange;
    } cases[] = {
        {"a check under way",
         [](ControllerDesktop& t) {
             t.Account("甲", "a.example");
             t.routes->Serve("a.example", {LoginOnly() + Script{Expect("UIDL\r\n"), Pause(30'000), Send(Uidl({}))}});
             t.controller->FirstShow();
             t.Run(1000);
         }},
        {"mail announced",
         [](ControllerDesktop& t) {
             t.Account("甲", "a.example");
             t.routes->Serve("a.example", {Check(Uidl({"m1"}))});
             t.controller->FirstShow();
             t.Run(2000);
             ASSERT_TRUE(t.controller->Announcing());
         }},
        {"checking halted, Start chosen",
         [](ControllerDesktop& t) {
             t.IdleAfterFirstCheck();
             t.controller->LockChecking();
             t.controller->MenuStart();  // the wait timer runs, but a halt still holds
             ASSERT_TRUE(t.controller->Timer_Wait().Enabled());
         }},
        {"settings dialog open",
         [](ControllerDesktop& t) {
             t.IdleAfterFirstCheck();
             t.controller->BeginSettingsDialog();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.arrange(*this);
        const std::size_t attempts = routes->Times("a.example").size();
        const std::uint32_t interval = controller->Timer_Wait().Interval();
        EXPECT_FALSE(controller->CheckSoon());
        Run(15'000);
        EXPECT_EQ(controller->Timer_Wait().Interval(), interval);
        EXPECT_EQ(routes->Times("a.example").size(), attempts);
    }
}

// While the system reports no network the failure is logged at every check; only a temporary
// one is kept from popping the bubble up again, and a new outage shows it once more.
TEST_F(ControllerDesktop, FailuresWhileTheNetworkIsDownShowTheBubbleOnceAndAreAllLogged)
{
    const struct {
        const char* name;
        Connect connect;
        int shows;  // of three checks
    } cases[] = {
        {"temporary lookup failure", Connect::FailLookupTemporary, 1},
        {"connect time-out", Connect::Hang, 1},
        {"refused: not a matter of the network", Connect::Refuse, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Config.Silent = 1;  // the bubble shows for failures only
        Account("甲", "a.example");
        routes->Behave("a.example", c.connect);
        controller->SetNetworkDown(true);
        controller->FirstShow();
        for (int check = 0; check < 3; ++check) {
            RunOneCheck();
            screen->CloseMessageWindow();
        }
        EXPECT_EQ(routes->Attempts("a.example"), 3);
        EXPECT_EQ(log, Lines(3, "10 エラー サーバー接続に失敗 / 甲"));
        EXPECT_EQ(Shows(), c.shows);
        EXPECT_EQ(screen->state, NS_ERROR);  // the character never stays in its checking pose
    }
}

TEST_F(ControllerDesktop, TheBubbleShowsAgainOnceTheNetworkIsBackOrGoesDownAnew)
{
    Config.Silent = 1;
    Account("甲", "a.example");
    routes->Behave("a.example", Connect::FailLookupTemporary);
    controller->SetNetworkDown(true);
    controller->FirstShow();
    const auto checkAndCountShows = [this] {
        const int before = Shows();
        RunOneCheck();
        screen->CloseMessageWindow();
        return Shows() - before;
    };
    EXPECT_GT(checkAndCountShows(), 0);
    EXPECT_EQ(checkAndCountShows(), 0);
    controller->SetNetworkDown(false);  // back, but the server still fails: that is news
    EXPECT_GT(checkAndCountShows(), 0);
    EXPECT_GT(checkAndCountShows(), 0);
    controller->SetNetworkDown(true);
    EXPECT_GT(checkAndCountShows(), 0);
    EXPECT_EQ(checkAndCountShows(), 0);
    EXPECT_EQ(log.size(), 6u);
}

TEST_F(ControllerDesktop, TheAnnouncementIsRaisedWithItsTextAndWhereTheCharacterWasAndItsEndOnce)
{
    struct Announced {
        std::string text;
        bool hidden;
    };
    std::vector<Announced> announced;
    int ended = 0;
    const auto hook = [&] {
        controller->OnMailAnnounced = [&](TMainController*, const std::string& text, bool hidden) {
            announced.push_back({cp932::ToUtf8(text), hidden});
            EXPECT_TRUE(controller->Announcing());
        };
        controller->OnAnnouncementEnded = [&](TMainController*) { ++ended; };
    };
    const struct {
        const char* name;
        bool hidden;
        std::function<void(TMainController&)> end;
        bool acknowledged;
    } cases[] = {
        {"hidden in the tray, OK", true, [](TMainController& c) { c.StopSound(); }, true},
        {"on screen, OK", false, [](TMainController& c) { c.StopSound(); }, true},
        {"settings dialog", true, [](TMainController& c) { c.BeginSettingsDialog(); }, false},
        {"Start from the menu", false, [](TMainController& c) { c.MenuStart(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        announced.clear();
        ended = 0;
        hook();
        screen->hiddenInTray = c.hidden;
        Account("甲", "a.example");
        routes->Serve("a.example", {Check(Uidl({"m1"})), Check(Uidl({"m1"}))});
        controller->FirstShow();
        Run(2000);
        ASSERT_EQ(announced.size(), 1u);
        EXPECT_EQ(announced[0].text, "甲に1通のメールが来ています");
        EXPECT_EQ(announced[0].hidden, c.hidden);
        EXPECT_FALSE(screen->hiddenInTray);  // the summary brought the character back
        EXPECT_EQ(ended, 0);

        c.end(*controller);
        EXPECT_EQ(ended, 1);
        controller->StopSound();  // nothing left to end
        controller->EndSettingsDialog();
        Run(62'000);  // the next check announces the mail again unless OK acknowledged it
        EXPECT_EQ(routes->Attempts("a.example"), 2);
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(announced.size(), c.acknowledged ? 1u : 2u);
    }
}

}  // namespace
}  // namespace cycletest
