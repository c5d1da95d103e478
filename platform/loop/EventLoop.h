#pragma once
// The event loop that every component runs on: timers, file-descriptor readiness, deferred calls
// and a monotonic clock. Three implementations share one contract (see TimerQueue.h for the
// timer rules): QtEventLoop for the program, PollEventLoop for tools and integration tests,
// VirtualEventLoop (virtual clock) for unit tests.
//
// Threads: post() may be called from any thread; everything else only from the loop's thread.
// Exceptions: an exception that escapes a handler run by the loop is caught at dispatch, given
// to the exception reporter, and the loop goes on; nothing unwinds into the loop's caller or Qt.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class EventLoop {
public:
    using TimerId = std::uint64_t;
    using WatchId = std::uint64_t;
    enum class IoInterest { Read, Write };
    using ExceptionReporter = std::function<void(std::string_view what)>;

    virtual ~EventLoop() = default;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Monotonic milliseconds; only differences mean anything.
    virtual std::int64_t NowMs() const = 0;

    // A repeating timer firing every `intervalMs` (> 0) from now, until StopTimer. Timers due at
    // the same moment fire in the order they were started. Ids are never reused.
    virtual TimerId StartTimer(std::uint32_t intervalMs, std::function<void()> onTimer) = 0;
    // Safe for unknown or already stopped ids, and from inside any handler.
    virtual void StopTimer(TimerId id) = 0;

    // Level-triggered readiness watch, active until UnwatchFd. Not supported by VirtualEventLoop,
    // which has no kernel objects (it throws std::logic_error).
    virtual WatchId WatchFd(int fd, IoInterest interest, std::function<void()> onReady) = 0;
    virtual void UnwatchFd(WatchId id) = 0;

    // Runs `call` later on the loop's thread, in posting order. Thread-safe. A call posted by a
    // timer handler runs before the next timer, even one due at the same moment.
    virtual void Post(std::function<void()> call) = 0;

    // Runs until Quit(). Quit may be called from a handler.
    virtual void Run() = 0;
    virtual void Quit() = 0;
    // Runs events for `ms` milliseconds of the loop's clock, or until Quit(), whichever comes first.
    // Both may be called from inside a handler (a nested loop, as a modal dialog runs one): timers,
    // posted calls and watches keep running in it; on QtEventLoop so they do in any nested
    // QEventLoop.
    virtual void RunFor(std::uint32_t ms) = 0;

    // Where exceptions caught at dispatch go. The default writes them to standard error.
    void SetExceptionReporter(ExceptionReporter reporter);

    // Runs one handler inside the exception boundary. Loops call this for every handler.
    void Dispatch(const std::function<void()>& handler) noexcept;

protected:
    EventLoop();

private:
    ExceptionReporter reporter_;
};
