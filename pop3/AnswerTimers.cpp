#include "pop3/AnswerTimers.h"

#include <algorithm>
#include <cstdint>

namespace pop3 {

namespace {

std::uint32_t TimerMs(std::chrono::milliseconds duration)
{
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(duration.count(), 1, UINT32_MAX));
}

}  // namespace

void AnswerTimers::Arm(EventLoop::TimerId& timer, std::chrono::milliseconds after)
{
    if (timer != 0) loop_.StopTimer(timer);
    timer = 0;
    if (after.count() <= 0) return;
    timer = loop_.StartTimer(TimerMs(after), [this] {
        // Called through a copy: the handler may destroy these timers with their owner.
        const auto expired = expired_;
        Stop();
        expired();
    });
}

void AnswerTimers::Stop()
{
    if (silence_ != 0) loop_.StopTimer(silence_);
    silence_ = 0;
    if (deadline_ != 0) loop_.StopTimer(deadline_);
    deadline_ = 0;
}

}  // namespace pop3
