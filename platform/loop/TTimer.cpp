/*
 * Keeps at most one loop timer live, restarting it from scratch whenever Interval or Enabled
 * actually changes; the destructor stops it so the captured this is never called after
 * destruction.
 */
#include "platform/loop/TTimer.h"

TTimer::TTimer(EventLoop& loop) : loop_(loop)
{
    Restart();
}

TTimer::~TTimer()
{
    Stop();
}

void TTimer::SetInterval(std::uint32_t ms)
{
    if (ms == interval_) return;
    interval_ = ms;
    Restart();
}

void TTimer::SetEnabled(bool enabled)
{
    if (enabled == enabled_) return;
    enabled_ = enabled;
    Restart();
}

void TTimer::Stop()
{
    if (running_ != 0) loop_.StopTimer(running_);
    running_ = 0;
}

void TTimer::Restart()
{
    Stop();
    if (enabled_ && interval_ > 0) running_ = loop_.StartTimer(interval_, [this] { Fire(); });
}

void TTimer::Fire()
{
    // Copied so that a handler may reassign OnTimer while it runs.
    if (auto handler = OnTimer) handler(this);
}
