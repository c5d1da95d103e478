#pragma once
// What the check cycle does when the desktop says the world may have changed: the machine woke
// from sleep or the network came back. Instead of waiting out the rest of the interval, the wait
// timer is restarted once with a short interval, so the next check comes soon after the network
// has had a moment to settle. And while the system reports no network, the failures that only
// mean "not now" (connection failure code 4) are logged as always, but only the first of them
// shows the bubble, so a laptop without network does not pop the bubble up at every check.
//
// The policy never starts a check itself: it only shortens a wait that is already running, and
// only while the cycle is idle. While mail is being announced, while checking is halted, while a
// cycle runs or while the settings dialog has the wait timer stopped, nothing changes.

#include "platform/loop/EventLoop.h"
#include "platform/loop/TTimer.h"

#include <cstdint>
#include <functional>
#include <memory>

class TCheckSoonPolicy {
public:
    // How long the wait is after a wake or a network return.
    static constexpr std::uint32_t kSoonIntervalMs = 10000;
    // The connection failure code of a temporary failure (no network, no name server, time-out).
    static constexpr int kTemporaryFailureCode = 4;

    // `waitTimer` is the cycle's Timer_Wait; `isIdle` tells whether no cycle is running and
    // checking is not halted (CurrentAccount = -1 and CheckHalted = 0). The wait is shortened
    // only when, in addition, the wait timer is enabled. Both must outlive the policy.
    TCheckSoonPolicy(EventLoop& loop, TTimer& waitTimer, std::function<bool()> isIdle);
    ~TCheckSoonPolicy();
    TCheckSoonPolicy(const TCheckSoonPolicy&) = delete;
    TCheckSoonPolicy& operator=(const TCheckSoonPolicy&) = delete;

    // The machine woke or the network came back. While idle, restarts the wait timer with
    // kSoonIntervalMs; its interval goes back to the normal one right after that tick (or at that
    // moment, when the tick did not come because the timer was stopped or restarted meanwhile).
    // Called again while a short wait is pending, it changes nothing: the wait is not pushed back.
    // A normal interval no longer than the short one is left alone. Returns whether it shortened.
    bool CheckSoon();
    // True from CheckSoon's restart until the normal interval is back.
    bool SoonPending() const noexcept { return restore_ != nullptr; }

    // What the system reports about the network: true when it says there is none.
    void SetNetworkDown(bool down);
    bool NetworkDown() const noexcept { return networkDown_; }

    // Asked by the handler of a connection failure: whether this failure shows the bubble. The
    // failure is logged either way. False only for code 4 while the network is down and a code 4
    // failure has already shown the bubble since it went down.
    bool FailureShowsBubble(int errorCode);

private:
    void RestoreInterval();

    TTimer& wait_;
    EventLoop& loop_;
    std::function<bool()> isIdle_;
    std::unique_ptr<TTimer> restore_;
    std::uint32_t normalInterval_ = 0;
    bool networkDown_ = false;
    bool shownWhileDown_ = false;
};
