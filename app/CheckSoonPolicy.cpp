#include "app/CheckSoonPolicy.h"

TCheckSoonPolicy::TCheckSoonPolicy(EventLoop& loop, TTimer& waitTimer, std::function<bool()> isIdle)
    : wait_(waitTimer), loop_(loop), isIdle_(std::move(isIdle))
{
}

TCheckSoonPolicy::~TCheckSoonPolicy()
{
    // Never leave the cycle waiting with the short interval for good.
    if (restore_) RestoreInterval();
}

bool TCheckSoonPolicy::CheckSoon()
{
    // Called again while a short wait is pending, it must not push that wait back.
    if (restore_) return false;
    return Shorten(kSoonIntervalMs);
}

void TCheckSoonPolicy::Pushed()
{
    pushKept_ = true;
    ActOnKeptPush();
}

void TCheckSoonPolicy::ActOnKeptPush()
{
    if (pushKept_) (void)Shorten(kPushIntervalMs);
}

bool TCheckSoonPolicy::Shorten(std::uint32_t ms)
{
    if (!wait_.Enabled() || !isIdle_ || !isIdle_()) return false;
    const std::uint32_t current = wait_.Interval();
    // An interval of 0 never fires and must stay so; a short one comes soon enough by itself.
    if (current <= ms) return false;
    if (!restore_) normalInterval_ = current;
    // A changed interval restarts the running timer from now.
    wait_.SetInterval(ms);
    // Started after the wait timer's restart with the same interval, so both fall due at the same
    // moment and the wait timer's tick comes first: the interval goes back right after that tick,
    // whether the cycle then disabled the timer (a check began) or enabled it again.
    restore_ = std::make_unique<TTimer>(loop_);
    restore_->SetEnabled(false);
    restore_->SetInterval(ms);
    restore_->OnTimer = [this](TTimer*) { RestoreInterval(); };
    restore_->SetEnabled(true);
    return true;
}

void TCheckSoonPolicy::RestoreInterval()
{
    // Destroying the timer from inside its own handler is allowed.
    const auto done = std::move(restore_);
    // Someone who set another interval meanwhile (the settings dialog) has the last word.
    if (wait_.Interval() == kSoonIntervalMs || wait_.Interval() == kPushIntervalMs) wait_.SetInterval(normalInterval_);
}

void TCheckSoonPolicy::SetNetworkDown(bool down)
{
    if (down && !networkDown_) shownWhileDown_ = false;
    networkDown_ = down;
}

bool TCheckSoonPolicy::FailureShowsBubble(int errorCode)
{
    if (errorCode != kTemporaryFailureCode || !networkDown_) return true;
    if (shownWhileDown_) return false;
    shownWhileDown_ = true;
    return true;
}
