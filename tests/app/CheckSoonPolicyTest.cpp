/*
 * Tests TCheckSoonPolicy against a simulated check cycle on a virtual event loop, where time moves
 * only through Advance, so tick times can be asserted exactly. The policy and the cycle share
 * Timer_Wait, and the policy learns whether the cycle is idle through the Idle lambda. CheckSoon
 * shortens the pending wait to the short interval, and the tests check when that interval goes
 * back to normal: after one wait, when the timer is disabled, or when the policy is destroyed.
 * They also check that an interval set meanwhile is kept. The last test covers when a failure
 * shows the bubble while the network is down.
 */
#include "app/CheckSoonPolicy.h"
#include "platform/loop/TTimer.h"
#include "testdoubles/VirtualEventLoop.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Normal wait of five minutes in milliseconds (300000); every expected time below counts from loop
// time 0.
constexpr std::uint32_t kInterval = 5 * 60 * 1000;

// The parts of the check cycle that the policy meets: Timer_Wait with the cycle's tick handler
// (disable; with accounts and no cycle running, a cycle starts; with no accounts, wait again),
// CurrentAccount and CheckHalted.
struct Cycle {
    VirtualEventLoop loop;
    TTimer Timer_Wait{loop};
    int CurrentAccount = -1;
    bool CheckHalted = false;
    int AccountCount = 2;
    // Every OnTimer call time, whether or not it started a cycle; cycles holds only the ticks that
    // did.
    std::vector<std::int64_t> ticks;
    std::vector<std::int64_t> cycles;

    Cycle()
    {
        // Interval and handler are set while disabled, so enabling at the end starts the first
        // normal wait at loop time 0.
        Timer_Wait.SetEnabled(false);
        Timer_Wait.SetInterval(kInterval);
        Timer_Wait.OnTimer = [this](TTimer*) {
            ticks.push_back(loop.NowMs());
            // The tick disables first; only with no accounts is the wait enabled again, so waiting
            // resumes instead of stopping.
            Timer_Wait.SetEnabled(false);
            if (AccountCount > 0 && CurrentAccount == -1) {
                CurrentAccount = 0;
                cycles.push_back(loop.NowMs());
            } else if (AccountCount == 0 && CurrentAccount == -1) {
                Timer_Wait.SetEnabled(true);
            }
        };
        Timer_Wait.SetEnabled(true);
    }
    // The summary of a cycle without mail: idle again, waiting the normal interval.
    void EndCycleWithoutMail()
    {
        CurrentAccount = -1;
        Timer_Wait.SetEnabled(true);
    }
    // Only idleness is reported here; the cases below show the policy also needs the wait timer
    // enabled.
    bool Idle() const { return CurrentAccount == -1 && !CheckHalted; }
};

struct CheckSoonTest : ::testing::Test {
    Cycle cycle;
    // Declared after cycle, so the policy is destroyed first and never outlives the timer it
    // changed.
    TCheckSoonPolicy policy{cycle.loop, cycle.Timer_Wait, [this] { return cycle.Idle(); }};
};

TEST_F(CheckSoonTest, WhileIdleTheNextCheckComesTenSecondsLaterThenTheNormalIntervalAgain)
{
    // Trace: the signal at 60000 replaces the 240000 ms left of the normal wait; the cycle then
    // starts at 60000 + 10000 = 70000.
    cycle.loop.Advance(60000);
    ASSERT_TRUE(policy.CheckSoon());
    cycle.loop.Advance(9999);
    EXPECT_TRUE(cycle.cycles.empty());
    cycle.loop.Advance(1);
    EXPECT_EQ(cycle.cycles, (std::vector<std::int64_t>{70000}));
    // By the time the short wait's tick has run, the interval is already the normal one again.
    EXPECT_EQ(cycle.Timer_Wait.Interval(), kInterval);
    EXPECT_FALSE(policy.SoonPending());

    cycle.loop.Advance(3000);
    cycle.EndCycleWithoutMail();
    // The next cycle comes at 73000 + kInterval, so the following wait is a full normal one.
    cycle.loop.Advance(kInterval);
    EXPECT_EQ(cycle.cycles, (std::vector<std::int64_t>{70000, 73000 + kInterval}));
}

TEST_F(CheckSoonTest, ARepeatedSignalDoesNotPushTheCheckBack)
{
    ASSERT_TRUE(policy.CheckSoon());
    cycle.loop.Advance(6000);
    // The second signal at 6000 returns false; the cycle still starts at 10000, not at 16000.
    EXPECT_FALSE(policy.CheckSoon());
    cycle.loop.Advance(4000);
    EXPECT_EQ(cycle.cycles, (std::vector<std::int64_t>{10000}));
    // Once the short wait is over, a new signal counts again.
    cycle.EndCycleWithoutMail();
    EXPECT_TRUE(policy.CheckSoon());
}

TEST_F(CheckSoonTest, NothingChangesUnlessTheCycleWaitsIdle)
{
    const struct {
        const char* name;
        int currentAccount;
        bool halted;
        bool waitEnabled;
    } cases[] = {
        {"checking (restarted after a halt: the wait timer runs beside the cycle)", 1, false, true},
        {"announcing mail", 1, false, false},
        {"halted", 0, true, false},
        {"halted while the wait timer runs", -1, true, true},
        {"settings dialog open", -1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh cycle and policy per case, shadowing the fixture's, so no state carries between
        // cases.
        Cycle cycle;
        TCheckSoonPolicy policy(cycle.loop, cycle.Timer_Wait, [&] { return cycle.Idle(); });
        cycle.CurrentAccount = c.currentAccount;
        cycle.CheckHalted = c.halted;
        cycle.Timer_Wait.SetEnabled(c.waitEnabled);
        cycle.loop.Advance(1000);
        EXPECT_FALSE(policy.CheckSoon());
        EXPECT_EQ(cycle.Timer_Wait.Interval(), kInterval);
        // Total time is now exactly kInterval, so an enabled timer ticks at kInterval, showing the
        // refused signal did not restart its wait.
        cycle.loop.Advance(kInterval - 1);
        EXPECT_EQ(cycle.ticks.size(), c.waitEnabled ? 1u : 0u);
        if (c.waitEnabled) {
            EXPECT_EQ(cycle.ticks[0], kInterval);
        }
    }
}

TEST_F(CheckSoonTest, IntervalsNoLongerThanTheShortWaitAreLeftAlone)
{
    // 6000, the short interval itself and 0 are all no longer than the short wait, so each is
    // refused.
    for (std::uint32_t interval : {6000u, TCheckSoonPolicy::kSoonIntervalMs, 0u}) {
        SCOPED_TRACE(interval);
        cycle.Timer_Wait.SetInterval(interval);
        EXPECT_FALSE(policy.CheckSoon());
        EXPECT_EQ(cycle.Timer_Wait.Interval(), interval);
    }
    cycle.loop.Advance(20000);
    EXPECT_TRUE(cycle.ticks.empty()) << "an interval of 0 never fires";
}

TEST_F(CheckSoonTest, TheShortIntervalNeverOutlivesItsOneWait)
{
    // With no accounts the tick enables the wait again at once: that wait is a normal one.
    cycle.AccountCount = 0;
    // With no accounts the tick enables the wait again; that wait must already use the normal
    // interval.
    ASSERT_TRUE(policy.CheckSoon());
    cycle.loop.Advance(10000);
    EXPECT_EQ(cycle.ticks, (std::vector<std::int64_t>{10000}));
    EXPECT_EQ(cycle.Timer_Wait.Interval(), kInterval);
    cycle.loop.Advance(kInterval);
    EXPECT_EQ(cycle.ticks, (std::vector<std::int64_t>{10000, 10000 + kInterval}));
}

TEST_F(CheckSoonTest, TheSettingsDialogOpenedDuringTheShortWaitCancelsIt)
{
    ASSERT_TRUE(policy.CheckSoon());
    cycle.loop.Advance(4000);
    // Disabling during the short wait cancels it and puts the normal interval back, as the tick
    // never comes.
    cycle.Timer_Wait.SetEnabled(false);  // the dialog opens
    cycle.loop.Advance(20000);
    EXPECT_TRUE(cycle.ticks.empty());
    EXPECT_EQ(cycle.Timer_Wait.Interval(), kInterval);
    cycle.Timer_Wait.SetEnabled(true);  // and closes
    cycle.loop.Advance(kInterval);
    // Enabled again at 24000, so the first tick is 24000 + kInterval.
    EXPECT_EQ(cycle.ticks, (std::vector<std::int64_t>{24000 + kInterval}));
}

TEST_F(CheckSoonTest, TheSettingsDialogsNewIntervalIsKept)
{
    ASSERT_TRUE(policy.CheckSoon());
    cycle.loop.Advance(2000);
    cycle.Timer_Wait.SetEnabled(false);
    // A new interval set during the short wait is not overwritten: the tick lands at 2000 + 60000
    // = 62000.
    cycle.Timer_Wait.SetInterval(60000);
    cycle.Timer_Wait.SetEnabled(true);
    cycle.loop.Advance(60000);
    EXPECT_EQ(cycle.ticks, (std::vector<std::int64_t>{62000}));
    EXPECT_EQ(cycle.Timer_Wait.Interval(), 60000u);
}

TEST(CheckSoonPolicy, DestroyedDuringTheShortWaitItPutsTheIntervalBack)
{
    Cycle cycle;
    {
        // The scope ends while the short wait is still pending.
        TCheckSoonPolicy policy(cycle.loop, cycle.Timer_Wait, [&] { return cycle.Idle(); });
        ASSERT_TRUE(policy.CheckSoon());
    }
    EXPECT_EQ(cycle.Timer_Wait.Interval(), kInterval);
}

TEST_F(CheckSoonTest, WithoutNetworkOnlyTheFirstTemporaryFailureShowsTheBubble)
{
    struct Step {
        const char* what;
        int networkDown;  // -1: no change
        int code;
        bool shows;
    };
    const Step steps[] = {
        {"network up: every temporary failure shows", -1, 4, true},
        {"network up, again", -1, 4, true},
        {"network goes down: the first shows", 1, 4, true},
        {"the second does not", -1, 4, false},
        {"nor the third", -1, 4, false},
        {"other failures always show", -1, 2, true},
        {"lookup failures always show", -1, 3, true},
        {"down reported again changes nothing", 1, 4, false},
        {"network back: they show again", 0, 4, true},
        {"and again", -1, 4, true},
        {"down once more: the first shows once more", 1, 4, true},
        {"then not", -1, 4, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // networkDown of -1 leaves the network state as it was for this step.
        if (step.networkDown >= 0) policy.SetNetworkDown(step.networkDown == 1);
        EXPECT_EQ(policy.FailureShowsBubble(step.code), step.shows);
    }
}

}  // namespace
