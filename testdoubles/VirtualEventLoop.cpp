/*
 * Runs timers and posted calls on a clock that only Advance, RunFor and Run move. Timers wait in a
 * TimerQueue ordered by virtual time. Posted calls wait in a deque guarded by a mutex, so Post may
 * be called from another thread, while the calls themselves run on whichever thread drives the
 * loop.
 */
#include "testdoubles/VirtualEventLoop.h"

#include <algorithm>
#include <stdexcept>

EventLoop::TimerId VirtualEventLoop::StartTimer(std::uint32_t intervalMs, std::function<void()> onTimer)
{
    return timers_.Start(now_, intervalMs, std::move(onTimer));
}

void VirtualEventLoop::StopTimer(TimerId id)
{
    timers_.Stop(id);
}

EventLoop::WatchId VirtualEventLoop::WatchFd(int, IoInterest, std::function<void()>)
{
    // Every file-descriptor watch throws, so code that needs real descriptors fails at once.
    throw std::logic_error("VirtualEventLoop has no file descriptors; use the in-memory transport");
}

void VirtualEventLoop::UnwatchFd(WatchId) {}

void VirtualEventLoop::Post(std::function<void()> call)
{
    std::lock_guard lock(postedMutex_);
    posted_.push_back(std::move(call));
}

bool VirtualEventLoop::HasPosted() const
{
    std::lock_guard lock(postedMutex_);
    return !posted_.empty();
}

bool VirtualEventLoop::RunOnePosted()
{
    std::function<void()> call;
    {
        std::lock_guard lock(postedMutex_);
        if (posted_.empty()) return false;
        // The call is taken out under the lock and run after the lock is released, so it may Post
        // without deadlocking.
        call = std::move(posted_.front());
        posted_.pop_front();
    }
    Dispatch(call);
    return true;
}

void VirtualEventLoop::RunPosted()
{
    while (RunOnePosted()) {
    }
}

void VirtualEventLoop::Advance(std::int64_t ms)
{
    // A negative step counts as 0.
    const std::int64_t target = now_ + (ms < 0 ? 0 : ms);
    auto dispatch = [this](const std::function<void()>& handler) { Dispatch(handler); };
    for (;;) {
        // Posted calls, including those the last timer posted, run before the next timer is looked
        // at.
        RunPosted();
        const auto due = timers_.NextDue();
        if (!due || *due > target) break;
        // Each timer fires with the clock at its own due moment, and an overdue one leaves the
        // clock where it is. From 0, with timers due at 100 and 250, Advance(200) fires the first
        // at 100, stops before 250 and ends at 200.
        if (*due > now_) now_ = *due;
        timers_.FireOneDue(now_, dispatch);
    }
    // A handler may have advanced the clock further in a nested loop; time never runs back.
    now_ = std::max(now_, target);
    RunPosted();
}

void VirtualEventLoop::Run()
{
    // Runs until Quit or until nothing is left to happen; virtual time jumps to each next timer.
    quit_ = false;
    auto dispatch = [this](const std::function<void()>& handler) { Dispatch(handler); };
    while (!quit_) {
        // Only one timer fires per pass, so the calls it posts run before the next timer.
        if (RunOnePosted()) continue;
        const auto due = timers_.NextDue();
        if (!due) break;
        if (*due > now_) now_ = *due;
        timers_.FireOneDue(now_, dispatch);
    }
}
