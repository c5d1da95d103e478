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
//
// A server's push of new mail takes the same path with a shorter wait (kPushIntervalMs), and is
// not dropped when the cycle is busy: it is kept, and the cycle's owner calls ActOnKeptPush after
// every change of the cycle's state, so the wait is cut as soon as the cycle is idle again. A
// cycle that begins answers every push made before it; one made during it is kept for the next.

#include "platform/loop/EventLoop.h"
#include "platform/loop/TTimer.h"

#include <cstdint>
#include <functional>
#include <memory>

class TCheckSoonPolicy {
public:
    // How long the wait is after a wake or a network return.
    static constexpr std::uint32_t kSoonIntervalMs = 10000;
    // How long the wait is after a push of new mail.
    static constexpr std::uint32_t kPushIntervalMs = 500;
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

    // A server pushed new mail: cuts the wait to kPushIntervalMs now when idle (a short wait of
    // CheckSoon pending included), and keeps the push either way until a cycle begins.
    void Pushed();
    // After any change of the cycle's state: a kept push cuts the wait once the cycle is idle.
    void ActOnKeptPush();
    // A cycle began (its first account): it answers every push kept until now.
    void CycleBegan() noexcept { pushKept_ = false; }
    bool PushKept() const noexcept { return pushKept_; }

    // What the system reports about the network: true when it says there is none.
    void SetNetworkDown(bool down);
    bool NetworkDown() const noexcept { return networkDown_; }

    // Asked by the handler of a connection failure: whether this failure shows the bubble. The
    // failure is logged either way. False only for code 4 while the network is down and a code 4
    // failure has already shown the bubble since it went down.
    bool FailureShowsBubble(int errorCode);

private:
    // Restarts the wait with `ms` while idle, unless it is already that short.
    bool Shorten(std::uint32_t ms);
    void RestoreInterval();

    TTimer& wait_;
    EventLoop& loop_;
    std::function<bool()> isIdle_;
    std::unique_ptr<TTimer> restore_;
    std::uint32_t normalInterval_ = 0;
    bool networkDown_ = false;
    bool shownWhileDown_ = false;
    bool pushKept_ = false;
};
