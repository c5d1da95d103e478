#include "pop3/AnswerTimers.h"

#include <algorithm>
#include <cstdint>

namespace pop3 {

namespace {

std::uint32_t TimerMs(std::int64_t ms)
{
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 1, UINT32_MAX));
}

}  // namespace

void AnswerTimers::Arm(EventLoop::TimerId& timer, std::chrono::milliseconds after)
{
    if (timer != 0) loop_.StopTimer(timer);
    timer = 0;
    if (after.count() <= 0) return;
    timer = loop_.StartTimer(TimerMs(after.count()), [this] { Expire(); });
}

void AnswerTimers::ArmSilence(std::chrono::milliseconds after)
{
    if (after.count() <= 0) {
        if (silence_ != 0) loop_.StopTimer(silence_);
        silence_ = 0;
        return;
    }
    const std::int64_t now = loop_.NowMs();
    silenceEnd_ = now + TimerMs(after.count());
    // A timer that fires no later than the new end finds the end moved and waits on.
    if (silence_ != 0 && silenceTimerDue_ <= silenceEnd_) return;
    StartSilenceTimer(silenceEnd_ - now);
}

void AnswerTimers::StartSilenceTimer(std::int64_t ms)
{
    if (silence_ != 0) loop_.StopTimer(silence_);
    silenceTimerDue_ = loop_.NowMs() + TimerMs(ms);
    silence_ = loop_.StartTimer(TimerMs(ms), [this] {
        const std::int64_t now = loop_.NowMs();
        if (now < silenceEnd_) {
            StartSilenceTimer(silenceEnd_ - now);
            return;
        }
        Expire();
    });
}

void AnswerTimers::Expire()
{
    // Called through a copy: the handler may destroy these timers with their owner.
    const auto expired = expired_;
    Stop();
    expired();
}

void AnswerTimers::Stop()
{
    if (silence_ != 0) loop_.StopTimer(silence_);
    silence_ = 0;
    if (deadline_ != 0) loop_.StopTimer(deadline_);
    deadline_ = 0;
}

}  // namespace pop3
