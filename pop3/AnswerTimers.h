#pragma once
// The two bounds on a server's answer that the POP3 session keeps: silence (restarted by every
// received byte) and the time one answer may take in all (restarted by every command). Either,
// when it passes, stops both and calls the expiry handler once; the handler may destroy the
// owner of the timers.

#include "platform/loop/EventLoop.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

namespace pop3 {

class AnswerTimers {
public:
    // The loop must outlive the timers.
    AnswerTimers(EventLoop& loop, std::function<void()> expired) : loop_(loop), expired_(std::move(expired)) {}
    ~AnswerTimers() { Stop(); }
    AnswerTimers(const AnswerTimers&) = delete;
    AnswerTimers& operator=(const AnswerTimers&) = delete;

    // (Re)starts the silence bound; none when `after` is not positive. Called for every receive:
    // a bound already running only has its end moved, and the timer, when it fires before that
    // end, waits for the rest (restarting a timer per receive costs more than the receive).
    void ArmSilence(std::chrono::milliseconds after);
    // (Re)starts the bound on the whole answer; none when `after` is not positive.
    void ArmDeadline(std::chrono::milliseconds after) { Arm(deadline_, after); }
    // Whether the silence bound runs, i.e. an answer is awaited.
    bool SilenceArmed() const noexcept { return silence_ != 0; }
    // Stops both; safe to call at any time, twice included.
    void Stop();

private:
    void Arm(EventLoop::TimerId& timer, std::chrono::milliseconds after);
    void StartSilenceTimer(std::int64_t ms);
    void Expire();

    EventLoop& loop_;
    std::function<void()> expired_;
    EventLoop::TimerId silence_ = 0;
    EventLoop::TimerId deadline_ = 0;
    std::int64_t silenceEnd_ = 0;       // when silence passes, unless a byte comes before
    std::int64_t silenceTimerDue_ = 0;  // when the silence timer fires next
};

}  // namespace pop3
