/*
 * Runs the loop on poll(2) with the shared TimerQueue, a map of fd watches and a mutex-guarded
 * queue of posted calls, woken from other threads through a non-blocking self-pipe. Run and RunFor
 * repeat RunOnce, which drains posted calls, waits until the deadline or the next timer (not at
 * all while calls are queued), dispatches ready watches, then fires due timers one at a time with
 * posted calls run between them.
 */
#include "platform/loop/PollEventLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <stdexcept>
#include <system_error>
#include <vector>

PollEventLoop::PollEventLoop()
{
    int fds[2];
    // Non-blocking on both ends: Post must never block on a full pipe, and the drain must stop
    // once the pipe is empty instead of waiting.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
}

PollEventLoop::~PollEventLoop()
{
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

std::int64_t PollEventLoop::NowMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

EventLoop::TimerId PollEventLoop::StartTimer(std::uint32_t intervalMs, std::function<void()> onTimer)
{
    return timers_.Start(NowMs(), intervalMs, std::move(onTimer));
}

void PollEventLoop::StopTimer(TimerId id)
{
    timers_.Stop(id);
}

EventLoop::WatchId PollEventLoop::WatchFd(int fd, IoInterest interest, std::function<void()> onReady)
{
    const WatchId id = nextWatch_++;
    watches_.emplace(id, Watch{fd, interest, std::move(onReady)});
    return id;
}

void PollEventLoop::UnwatchFd(WatchId id)
{
    watches_.erase(id);
}

void PollEventLoop::Post(std::function<void()> call)
{
    {
        std::lock_guard lock(postedMutex_);
        posted_.push_back(std::move(call));
    }
    const char byte = 1;
    // A full pipe already guarantees a wake-up, so a failed write needs no handling.
    [[maybe_unused]] auto written = ::write(wakeWrite_, &byte, 1);
}

void PollEventLoop::RunPosted()
{
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard lock(postedMutex_);
            if (posted_.empty()) return;
            call = std::move(posted_.front());
            posted_.pop_front();
        }
        // Dispatched outside the lock so the call may itself post; calls posted meanwhile also run
        // before this returns.
        Dispatch(call);
        if (quit_) return;
    }
}

void PollEventLoop::RunOnce(std::int64_t deadline)
{
    RunPosted();
    if (quit_) return;

    std::int64_t now = NowMs();
    std::int64_t wakeAt = deadline;
    if (auto due = timers_.NextDue(); due && *due < wakeAt) wakeAt = *due;
    {
        std::lock_guard lock(postedMutex_);
        // A call posted from another thread since the drain means this round must not sleep.
        if (!posted_.empty()) wakeAt = now;
    }
    // A past or present moment gives 0, a poll that does not block; the wait is capped to fit
    // poll's int timeout.
    const std::int64_t waitMs = wakeAt <= now ? 0 : std::min<std::int64_t>(wakeAt - now, INT_MAX);

    std::vector<pollfd> fds;
    std::vector<WatchId> ids;
    // Slot 0 is the wake pipe, so watch ids[i] sits at fds[i + 1].
    fds.push_back({wakeRead_, POLLIN, 0});
    for (const auto& [id, watch] : watches_) {
        fds.push_back({watch.fd, static_cast<short>(watch.interest == IoInterest::Read ? POLLIN : POLLOUT), 0});
        ids.push_back(id);
    }
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(waitMs));
    // An interrupted poll falls through to the timers like a round with nothing ready.
    if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");

    if (ready > 0 && (fds[0].revents & POLLIN)) {
        char drain[64];
        while (::read(wakeRead_, drain, sizeof drain) > 0) {
        }
    }
    if (ready > 0) {
        for (std::size_t i = 0; i < ids.size() && !quit_; ++i) {
            if (fds[i + 1].revents == 0) continue;
            // The watch may have been removed by an earlier handler of this round.
            auto it = watches_.find(ids[i]);
            if (it == watches_.end()) continue;
            // Copied because the handler may unwatch itself, which destroys the map entry holding
            // the function.
            const std::function<void()> handler = it->second.onReady;
            Dispatch(handler);
        }
    }
    auto dispatch = [this](const std::function<void()>& handler) { Dispatch(handler); };
    now = NowMs();
    // Only the timers due now; those a handler starts now are due later, so this ends. Calls a
    // handler posts run before the next timer, even one due at the same moment.
    while (!quit_ && timers_.FireOneDue(now, dispatch)) RunPosted();
    RunPosted();
}

void PollEventLoop::Run()
{
    // Clears a Quit left by an earlier run; the one-day deadline only bounds a single wait, after
    // which the loop goes round again.
    quit_ = false;
    while (!quit_) RunOnce(NowMs() + 24 * 3600 * 1000LL);
}

void PollEventLoop::RunFor(std::uint32_t ms)
{
    quit_ = false;
    // Example: RunFor(100) at 5000 ms runs rounds until the clock reaches 5100, none waiting past
    // it.
    const std::int64_t deadline = NowMs() + ms;
    while (!quit_ && NowMs() < deadline) RunOnce(deadline);
}
