/*
 * Keeps timers in two maps: entries by id, and an ordered index keyed by (due, sequence) that
 * yields the next due timer and breaks ties by start order. Each change to an entry's due moment
 * removes and reinserts its index key.
 */
#include "platform/loop/TimerQueue.h"

TimerQueue::TimerId TimerQueue::Start(std::int64_t nowMs, std::uint32_t intervalMs, std::function<void()> onTimer)
{
    const TimerId id = nextId_++;
    // The sequence is the id itself, so start order equals id order.
    Entry entry{nowMs + static_cast<std::int64_t>(intervalMs), intervalMs, id, std::move(onTimer)};
    order_.emplace(Key{entry.due, entry.sequence}, id);
    timers_.emplace(id, std::move(entry));
    return id;
}

void TimerQueue::Stop(TimerId id)
{
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    order_.erase(Key{it->second.due, it->second.sequence});
    timers_.erase(it);
}

std::optional<std::int64_t> TimerQueue::NextDue() const
{
    if (order_.empty()) return std::nullopt;
    return order_.begin()->first.first;
}

bool TimerQueue::FireOneDue(std::int64_t nowMs, const std::function<void(const std::function<void()>&)>& dispatch)
{
    if (order_.empty() || order_.begin()->first.first > nowMs) return false;
    const TimerId id = order_.begin()->second;
    order_.erase(order_.begin());
    Entry& entry = timers_.at(id);
    // Example: interval 100, due 1000, fired at 1350: 1100 has passed, so the next due moment is
    // 1450 rather than three catch-up firings.
    std::int64_t next = entry.due + entry.interval;
    if (next <= nowMs) next = nowMs + entry.interval;
    entry.due = next;
    order_.emplace(Key{entry.due, entry.sequence}, id);
    // A copy: the handler may stop this timer, which destroys the entry.
    const std::function<void()> handler = entry.onTimer;
    dispatch(handler);
    return true;
}
