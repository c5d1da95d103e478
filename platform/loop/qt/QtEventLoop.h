#pragma once
// The program's event loop: Qt's, with our own timer queue on one precise Qt timer and our own
// queue of posted calls, so that ordering and long intervals behave exactly as on the other loops.
// Timers and posted calls keep running inside nested loops (a modal dialog or message box opened
// from any handler). Needs a QCoreApplication.

#include "platform/loop/EventLoop.h"
#include "platform/loop/TimerQueue.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>
#include <mutex>

class QSocketNotifier;
class QEventLoop;

class QtEventLoop final : public EventLoop {
public:
    QtEventLoop();
    ~QtEventLoop() override;

    std::int64_t NowMs() const override;
    TimerId StartTimer(std::uint32_t intervalMs, std::function<void()> onTimer) override;
    void StopTimer(TimerId id) override;
    WatchId WatchFd(int fd, IoInterest interest, std::function<void()> onReady) override;
    void UnwatchFd(WatchId id) override;
    void Post(std::function<void()> call) override;
    void Run() override;
    void Quit() override;
    void RunFor(std::uint32_t ms) override;

private:
    void Rearm();
    void OnQtTimer();
    // Runs the calls posted so far (not those they post: a call that posts itself must not keep
    // Qt's own events out).
    void RunPosted();

    std::unique_ptr<QObject> context_;  // receiver of posted calls; lives on the loop's thread
    QTimer timer_;
    TimerQueue timers_;
    std::map<WatchId, std::unique_ptr<QSocketNotifier>> watches_;
    WatchId nextWatch_ = 1;
    QEventLoop* running_ = nullptr;
    std::mutex postedMutex_;
    std::deque<std::function<void()>> posted_;
};
