#pragma once
// An event loop on poll(2) for command-line tools and integration tests: no Qt, real time.

#include "platform/loop/EventLoop.h"
#include "platform/loop/TimerQueue.h"

#include <deque>
#include <map>
#include <mutex>

class PollEventLoop final : public EventLoop {
public:
    PollEventLoop();
    ~PollEventLoop() override;

    std::int64_t NowMs() const override;
    TimerId StartTimer(std::uint32_t intervalMs, std::function<void()> onTimer) override;
    void StopTimer(TimerId id) override;
    WatchId WatchFd(int fd, IoInterest interest, std::function<void()> onReady) override;
    void UnwatchFd(WatchId id) override;
    void Post(std::function<void()> call) override;
    void Run() override;
    void Quit() override { quit_ = true; }
    void RunFor(std::uint32_t ms) override;

private:
    // One round: waits at most until `deadline` (or the next timer), then handles what is ready.
    void RunOnce(std::int64_t deadline);
    void RunPosted();

    struct Watch {
        int fd;
        IoInterest interest;
        std::function<void()> onReady;
    };

    TimerQueue timers_;
    std::map<WatchId, Watch> watches_;
    WatchId nextWatch_ = 1;
    std::mutex postedMutex_;
    std::deque<std::function<void()>> posted_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    bool quit_ = false;
};
