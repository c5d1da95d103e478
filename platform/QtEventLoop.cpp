/*
 * Puts the program's event loop on Qt. Timers live in timers_ and are driven by one single-shot Qt
 * timer set for the earliest due one. Each watched file descriptor gets its own QSocketNotifier,
 * and posted calls become queued invocations. Every handler runs through Dispatch, and every
 * connection uses context_ as its receiver, so they all end when it is destroyed. Run and RunFor
 * nest: each saves the loop that was running and restores it afterwards, so Quit ends only the
 * innermost.
 */
#include "platform/QtEventLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>

#include <algorithm>

namespace {
// A Qt timer holds a signed 32-bit count of milliseconds (about 24.8 days); longer waits are
// chained through re-arming, never overflowed.
constexpr std::int64_t kLongestQtWait = 24LL * 24 * 3600 * 1000;
}

QtEventLoop::QtEventLoop() : context_(std::make_unique<QObject>())
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, context_.get(), [this] { OnQtTimer(); });
}

QtEventLoop::~QtEventLoop() = default;

std::int64_t QtEventLoop::NowMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

EventLoop::TimerId QtEventLoop::StartTimer(std::uint32_t intervalMs, std::function<void()> onTimer)
{
    const TimerId id = timers_.Start(NowMs(), intervalMs, std::move(onTimer));
    Rearm();
    return id;
}

void QtEventLoop::StopTimer(TimerId id)
{
    timers_.Stop(id);
    Rearm();
}

void QtEventLoop::Rearm()
{
    if (firing_) return;  // OnQtTimer re-arms once it has fired everything due
    const auto due = timers_.NextDue();
    if (!due) {
        timer_.stop();
        return;
    }
    // An overdue timer gives a negative wait, clamped to 0 so Qt fires at once. A 30-day wait is
    // cut to 24 days; when that fires, nothing is due and Rearm sets the remaining 6 days.
    const std::int64_t wait = std::clamp<std::int64_t>(*due - NowMs(), 0, kLongestQtWait);
    timer_.start(static_cast<int>(wait));
}

void QtEventLoop::OnQtTimer()
{
    firing_ = true;
    // One `now` serves the whole pass; FireOneDue runs one due timer per call until none is left.
    const std::int64_t now = NowMs();
    auto dispatch = [this](const std::function<void()>& handler) { Dispatch(handler); };
    while (timers_.FireOneDue(now, dispatch)) {
    }
    firing_ = false;
    Rearm();
}

EventLoop::WatchId QtEventLoop::WatchFd(int fd, IoInterest interest, std::function<void()> onReady)
{
    // Watch ids come from a counter, so each WatchFd call gets an id of its own.
    const WatchId id = nextWatch_++;
    auto notifier = std::make_unique<QSocketNotifier>(
        fd, interest == IoInterest::Read ? QSocketNotifier::Read : QSocketNotifier::Write);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, context_.get(),
                     [this, handler = std::move(onReady)] { Dispatch(handler); });
    watches_.emplace(id, std::move(notifier));
    return id;
}

void QtEventLoop::UnwatchFd(WatchId id)
{
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    // The notifier may be the one whose signal is being handled right now.
    it->second->setEnabled(false);
    // release hands the notifier to Qt's deferred deletion, so erasing the map entry does not
    // destroy it while its signal may still be running.
    it->second.release()->deleteLater();
    watches_.erase(it);
}

void QtEventLoop::Post(std::function<void()> call)
{
    // Queued, so the call runs on a later pass of the event loop, never inside Post.
    QMetaObject::invokeMethod(
        context_.get(), [this, call = std::move(call)] { Dispatch(call); }, Qt::QueuedConnection);
}

void QtEventLoop::Run()
{
    QEventLoop loop;
    QEventLoop* outer = running_;
    running_ = &loop;
    loop.exec();
    // Restoring the outer loop lets Quit reach it again once this one has ended.
    running_ = outer;
}

void QtEventLoop::Quit()
{
    if (running_) running_->quit();
}

void QtEventLoop::RunFor(std::uint32_t ms)
{
    QEventLoop loop;
    QEventLoop* outer = running_;
    running_ = &loop;
    // The timer's context is `loop`, so a Quit that ends the loop early leaves no stray quit
    // behind.
    QTimer::singleShot(std::chrono::milliseconds(ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    running_ = outer;
}
