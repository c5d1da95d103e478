#pragma once
// A timer with the component library's semantics, on an EventLoop:
// - it runs while Enabled is true and Interval is above 0 (an Interval of 0 never fires);
// - writing Interval restarts a running timer only when the value changes;
// - SetEnabled(true) on a running timer keeps its schedule; disabling and enabling starts a
//   fresh interval;
// - OnTimer is called with the timer as sender; it may change or destroy nothing but the timer's
//   own properties (destroying the timer from its own handler is allowed too).
// Like the component library's timer it starts Enabled with an Interval of 1000 ms.

#include "platform/loop/EventLoop.h"

#include <cstdint>
#include <functional>

class TTimer {
public:
    explicit TTimer(EventLoop& loop);
    ~TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    std::uint32_t Interval() const noexcept { return interval_; }
    void SetInterval(std::uint32_t ms);
    bool Enabled() const noexcept { return enabled_; }
    void SetEnabled(bool enabled);
    // True while the timer is scheduled on the loop.
    bool Running() const noexcept { return running_ != 0; }

    std::function<void(TTimer* Sender)> OnTimer;

private:
    void Restart();
    void Stop();
    void Fire();

    EventLoop& loop_;
    std::uint32_t interval_ = 1000;
    bool enabled_ = true;
    EventLoop::TimerId running_ = 0;
};
