// One contract, three loops: every case below runs on the virtual-time loop, the poll loop and
// the Qt loop. Real-time cases assert order, not durations, so a loaded machine cannot fail them.

#include "platform/loop/PollEventLoop.h"
#include "platform/loop/TTimer.h"
#include "platform/loop/qt/QtEventLoop.h"
#include "testdoubles/VirtualEventLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class LoopKind { Virtual, Poll, Qt };

QCoreApplication& Application()
{
    static int argc = 1;
    static char name[] = "platform_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

class EventLoopContract : public ::testing::TestWithParam<LoopKind> {
protected:
    void SetUp() override
    {
        switch (GetParam()) {
        case LoopKind::Virtual: loop_ = std::make_unique<VirtualEventLoop>(); break;
        case LoopKind::Poll: loop_ = std::make_unique<PollEventLoop>(); break;
        case LoopKind::Qt:
            Application();
            loop_ = std::make_unique<QtEventLoop>();
            break;
        }
    }

    EventLoop& loop() { return *loop_; }
    bool IsVirtual() const { return GetParam() == LoopKind::Virtual; }

    // Runs the loop until `done` holds, for at most `limitMs` of the loop's clock.
    template <typename Predicate>
    bool RunUntil(Predicate done, std::uint32_t limitMs = 5000)
    {
        const std::int64_t deadline = loop_->NowMs() + limitMs;
        while (!done()) {
            if (loop_->NowMs() >= deadline) return false;
            loop_->RunFor(5);
        }
        return true;
    }

    std::unique_ptr<EventLoop> loop_;
};

std::string Name(const ::testing::TestParamInfo<LoopKind>& info)
{
    switch (info.param) {
    case LoopKind::Virtual: return "Virtual";
    case LoopKind::Poll: return "Poll";
    case LoopKind::Qt: return "Qt";
    }
    return "Unknown";
}

TEST_P(EventLoopContract, IntervalZeroNeverFiresAndStopsARunningTimer)
{
    int fired = 0;
    TTimer timer(loop());
    timer.OnTimer = [&](TTimer*) { ++fired; };
    timer.SetInterval(0);
    EXPECT_FALSE(timer.Running());
    loop().RunFor(60);
    EXPECT_EQ(fired, 0);

    timer.SetInterval(10);
    ASSERT_TRUE(RunUntil([&] { return fired > 0; }));
    timer.SetInterval(0);
    const int before = fired;
    loop().RunFor(60);
    EXPECT_EQ(fired, before);
    EXPECT_TRUE(timer.Enabled());
}

// Each schedule case starts a reference timer B with the same interval right before touching A:
// if A kept its schedule it fires before B, if it restarted it fires after B (same due moment,
// started later, or a later due moment).
struct ScheduleCase {
    const char* name;
    void (*touch)(TTimer&);
    bool keepsSchedule;
};

TEST_P(EventLoopContract, WritingPropertiesKeepsOrRestartsTheSchedule)
{
    const ScheduleCase cases[] = {
        {"same interval", [](TTimer& t) { t.SetInterval(t.Interval()); }, true},
        {"enable while running", [](TTimer& t) { t.SetEnabled(true); }, true},
        {"new interval", [](TTimer& t) { t.SetInterval(t.Interval() + 50); }, false},
        {"disable then enable", [](TTimer& t) {
             t.SetEnabled(false);
             t.SetEnabled(true);
         }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> order;
        TTimer a(loop());
        a.SetInterval(200);
        a.OnTimer = [&](TTimer* sender) {
            order.push_back('A');
            sender->SetEnabled(false);
        };
        loop().RunFor(50);
        TTimer b(loop());
        b.SetInterval(200);
        b.OnTimer = [&](TTimer* sender) {
            order.push_back('B');
            sender->SetEnabled(false);
        };
        c.touch(a);
        ASSERT_TRUE(RunUntil([&] { return order.size() == 2; }));
        EXPECT_EQ(order, (c.keepsSchedule ? std::vector<char>{'A', 'B'} : std::vector<char>{'B', 'A'}));
    }
}

TEST_P(EventLoopContract, TimersDueTogetherFireInStartOrder)
{
    std::vector<int> order;
    std::vector<std::unique_ptr<TTimer>> timers;
    // Started in this order; the second and fourth have half the interval, so every 60 ms all
    // four are due together.
    const std::uint32_t intervals[] = {60, 30, 60, 30};
    for (int i = 0; i < 4; ++i) {
        auto timer = std::make_unique<TTimer>(loop());
        timer->SetInterval(intervals[i]);
        timer->OnTimer = [&order, i](TTimer*) { order.push_back(i); };
        timers.push_back(std::move(timer));
    }
    ASSERT_TRUE(RunUntil([&] {
        return std::count(order.begin(), order.end(), 0) >= 1;
    }));
    for (auto& timer : timers) timer->SetEnabled(false);
    // Whatever fired last: the round in which timer 0 fired lists the timers in start order.
    const auto first0 = std::find(order.begin(), order.end(), 0);
    std::vector<int> round(first0, order.end());
    EXPECT_EQ(round, (std::vector<int>{0, 1, 2, 3}));
}

TEST_P(EventLoopContract, LongIntervalsAreNotOverflowed)
{
    int fired = 0;
    TTimer timer(loop());
    const std::uint32_t thirtyDays = 30u * 24 * 3600 * 1000;
    timer.SetInterval(thirtyDays);
    timer.OnTimer = [&](TTimer*) { ++fired; };
    TTimer longest(loop());
    longest.SetInterval(0xFFFFFFFFu);
    longest.OnTimer = [&](TTimer*) { ++fired; };
    loop().RunFor(60);
    EXPECT_EQ(fired, 0);
    if (IsVirtual()) {
        auto& virtualLoop = static_cast<VirtualEventLoop&>(loop());
        virtualLoop.Advance(thirtyDays - 61);
        EXPECT_EQ(fired, 0);
        virtualLoop.Advance(1);
        EXPECT_EQ(fired, 1);
        virtualLoop.Advance(0xFFFFFFFFLL - thirtyDays - 1);
        EXPECT_EQ(fired, 1);
        virtualLoop.Advance(1);
        EXPECT_EQ(fired, 2);
    }
}

TEST_P(EventLoopContract, PostsFromAnotherThreadArriveInOrder)
{
    std::vector<int> received;
    std::thread poster([&] {
        for (int i = 0; i < 200; ++i) loop().Post([&received, i] { received.push_back(i); });
    });
    if (IsVirtual()) {
        poster.join();
        static_cast<VirtualEventLoop&>(loop()).RunPosted();
    } else {
        const bool all = RunUntil([&] { return received.size() == 200; });
        poster.join();
        ASSERT_TRUE(all);
    }
    ASSERT_EQ(received.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(received[i], i);
}

TEST_P(EventLoopContract, AnExceptionFromAHandlerIsReportedAndTheLoopGoesOn)
{
    std::vector<std::string> reported;
    loop().SetExceptionReporter([&](std::string_view what) { reported.emplace_back(what); });
    int ticks = 0;
    TTimer thrower(loop());
    thrower.SetInterval(10);
    thrower.OnTimer = [&](TTimer* sender) {
        sender->SetEnabled(false);
        throw std::runtime_error("timer handler failed");
    };
    loop().Post([] { throw 42; });
    TTimer counter(loop());
    counter.SetInterval(10);
    counter.OnTimer = [&](TTimer*) { ++ticks; };
    ASSERT_TRUE(RunUntil([&] { return ticks >= 3 && reported.size() == 2; }));
    EXPECT_EQ(reported[0], "unknown exception");
    EXPECT_EQ(reported[1], "timer handler failed");
}

TEST_P(EventLoopContract, AHandlerMayDestroyItsOwnTimer)
{
    auto timer = std::make_unique<TTimer>(loop());
    timer->SetInterval(10);
    bool fired = false;
    timer->OnTimer = [&](TTimer*) {
        fired = true;
        timer.reset();
    };
    ASSERT_TRUE(RunUntil([&] { return fired; }));
    EXPECT_EQ(timer, nullptr);
    loop().RunFor(30);
}

// A handler that opens a modal dialog or a message box runs a nested loop until the user answers;
// every other timer keeps running meanwhile (time-outs, animation, the splash).
TEST_P(EventLoopContract, TimersKeepRunningInANestedLoopEnteredFromATimer)
{
    int ticks = 0;
    int ticksInside = 0;
    bool inside = false;
    std::vector<std::int64_t> at;
    TTimer ticker(loop());
    ticker.SetInterval(10);
    ticker.OnTimer = [&](TTimer*) {
        ++ticks;
        if (inside) ++ticksInside;
        at.push_back(loop().NowMs());
    };
    bool opened = false;
    std::int64_t leftAt = 0;
    TTimer opener(loop());
    opener.SetInterval(20);
    opener.OnTimer = [&](TTimer* sender) {
        sender->SetEnabled(false);
        inside = true;
        if (GetParam() == LoopKind::Qt) {
            // What QDialog::exec and QMessageBox::exec do.
            QEventLoop nested;
            QTimer::singleShot(300, &nested, &QEventLoop::quit);
            nested.exec();
        } else {
            loop().RunFor(300);
        }
        inside = false;
        opened = true;
        leftAt = loop().NowMs();
    };
    ASSERT_TRUE(RunUntil([&] { return opened; }));
    ticker.SetEnabled(false);
    if (IsVirtual()) {
        EXPECT_EQ(ticksInside, 30);
    } else {
        EXPECT_GT(ticksInside, 0);
    }
    // The clock never runs back once the nested loop returns.
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    EXPECT_GE(loop().NowMs(), leftAt);
}

// Two timers due at the same moment, the first posting a call: the call runs between them.
TEST_P(EventLoopContract, ACallPostedByATimerRunsBeforeTheNextTimerDueWithIt)
{
    std::vector<char> order;
    TTimer first(loop());
    TTimer second(loop());
    for (TTimer* timer : {&first, &second}) timer->SetInterval(10);
    first.OnTimer = [&](TTimer* sender) {
        sender->SetEnabled(false);
        order.push_back('A');
        loop().Post([&] { order.push_back('P'); });
    };
    second.OnTimer = [&](TTimer* sender) {
        sender->SetEnabled(false);
        order.push_back('B');
    };
    // Both overdue by the time the loop looks, so they are due together on every loop.
    if (!IsVirtual()) {
        const auto busyUntil = loop().NowMs() + 30;
        while (loop().NowMs() < busyUntil) std::this_thread::yield();
    }
    ASSERT_TRUE(RunUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<char>{'A', 'P', 'B'}));
}

// The same inside a nested loop: a call the first handler posts before it opens a dialog runs
// before the second timer, which fires in the dialog's loop.
TEST_P(EventLoopContract, ACallPostedBeforeANestedLoopRunsBeforeTheNextTimerInIt)
{
    std::vector<char> order;
    TTimer first(loop());
    TTimer second(loop());
    for (TTimer* timer : {&first, &second}) timer->SetInterval(10);
    bool returned = false;
    first.OnTimer = [&](TTimer* sender) {
        sender->SetEnabled(false);
        order.push_back('A');
        loop().Post([&] { order.push_back('P'); });
        if (GetParam() == LoopKind::Qt) {
            QEventLoop nested;
            QTimer::singleShot(100, &nested, &QEventLoop::quit);
            nested.exec();
        } else {
            loop().RunFor(100);
        }
        returned = true;
    };
    second.OnTimer = [&](TTimer* sender) {
        sender->SetEnabled(false);
        order.push_back('B');
    };
    if (!IsVirtual()) {
        const auto busyUntil = loop().NowMs() + 30;
        while (loop().NowMs() < busyUntil) std::this_thread::yield();
    }
    ASSERT_TRUE(RunUntil([&] { return returned; }));
    EXPECT_EQ(order, (std::vector<char>{'A', 'P', 'B'}));
}

INSTANTIATE_TEST_SUITE_P(AllLoops, EventLoopContract,
                         ::testing::Values(LoopKind::Virtual, LoopKind::Poll, LoopKind::Qt), Name);

TEST(VirtualEventLoop, TimersFireAtTheirOwnDueMomentsDuringOneAdvance)
{
    VirtualEventLoop loop;
    std::vector<std::int64_t> at;
    TTimer timer(loop);
    timer.SetInterval(150);
    timer.OnTimer = [&](TTimer*) { at.push_back(loop.NowMs()); };
    loop.Advance(1000);
    EXPECT_EQ(at, (std::vector<std::int64_t>{150, 300, 450, 600, 750, 900}));
    EXPECT_EQ(loop.NowMs(), 1000);
}

TEST(VirtualEventLoop, FdWatchesAreRefused)
{
    VirtualEventLoop loop;
    EXPECT_THROW(loop.WatchFd(0, EventLoop::IoInterest::Read, [] {}), std::logic_error);
}

}  // namespace
