#include "platform/loop/qt/QtEventLoop.h"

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
    const auto due = timers_.NextDue();
    if (!due) {
        timer_.stop();
        return;
    }
    const std::int64_t wait = std::clamp<std::int64_t>(*due - NowMs(), 0, kLongestQtWait);
    timer_.start(static_cast<int>(wait));
}

void QtEventLoop::OnQtTimer()
{
    const std::int64_t now = NowMs();
    // One due timer at a time, each dispatched with the Qt timer already armed for what comes
    // next: a handler that enters a nested loop (a message box, a dialog) leaves every other timer
    // running in it. Calls a handler posts run before the next timer, as on the other loops.
    auto dispatch = [this](const std::function<void()>& handler) {
        Rearm();
        Dispatch(handler);
    };
    while (timers_.FireOneDue(now, dispatch)) RunPosted();
    Rearm();
}

EventLoop::WatchId QtEventLoop::WatchFd(int fd, IoInterest interest, std::function<void()> onReady)
{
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
    it->second.release()->deleteLater();
    watches_.erase(it);
}

void QtEventLoop::Post(std::function<void()> call)
{
    {
        std::lock_guard lock(postedMutex_);
        posted_.push_back(std::move(call));
    }
    // One wake-up per call; one that finds the queue already emptied does nothing.
    QMetaObject::invokeMethod(context_.get(), [this] { RunPosted(); }, Qt::QueuedConnection);
}

void QtEventLoop::RunPosted()
{
    std::size_t count = 0;
    {
        std::lock_guard lock(postedMutex_);
        count = posted_.size();
    }
    for (; count > 0; --count) {
        std::function<void()> call;
        {
            std::lock_guard lock(postedMutex_);
            if (posted_.empty()) return;
            call = std::move(posted_.front());
            posted_.pop_front();
        }
        Dispatch(call);
    }
}

void QtEventLoop::Run()
{
    QEventLoop loop;
    QEventLoop* outer = running_;
    running_ = &loop;
    loop.exec();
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
    QTimer::singleShot(std::chrono::milliseconds(ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    running_ = outer;
}
