#pragma once
// An event loop on a virtual clock for unit tests: nothing happens until the test advances time,
// so minutes of timer behaviour run in microseconds and every run is the same.

#include "platform/loop/EventLoop.h"
#include "platform/loop/TimerQueue.h"

#include <deque>
#include <mutex>

class VirtualEventLoop final : public EventLoop {
public:
    VirtualEventLoop() = default;

    std::int64_t NowMs() const override { return now_; }
    TimerId StartTimer(std::uint32_t intervalMs, std::function<void()> onTimer) override;
    void StopTimer(TimerId id) override;
    WatchId WatchFd(int fd, IoInterest interest, std::function<void()> onReady) override;
    void UnwatchFd(WatchId id) override;
    void Post(std::function<void()> call) override;
    void Run() override;
    void Quit() override { quit_ = true; }
    void RunFor(std::uint32_t ms) override { Advance(ms); }

    // Moves the clock forward by `ms`, running posted calls and every timer that falls due on the
    // way, each at its own due moment. Posted calls run before timers due later.
    void Advance(std::int64_t ms);
    // Runs posted calls (and the calls they post) without moving the clock.
    void RunPosted();
    bool HasPosted() const;

private:
    bool RunOnePosted();

    std::int64_t now_ = 0;
    TimerQueue timers_;
    mutable std::mutex postedMutex_;
    std::deque<std::function<void()>> posted_;
    bool quit_ = false;
};
