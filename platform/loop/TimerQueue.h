#pragma once
// The timer bookkeeping shared by all event loops, so that every loop orders and repeats timers
// in exactly the same way:
// - a timer started at t with interval i is due at t+i, t+2i, ...;
// - timers due at the same moment fire in the order they were started (start sequence);
// - a repeating timer whose next due moment has already passed (the loop was busy) is moved to
//   now + interval instead of firing in a burst, as window-system timers coalesce.
// Every loop fires one due timer at a time and runs the calls posted so far before the next one,
// even when both were due at the same moment; each handler runs with the loop able to enter a
// nested loop in which the other timers keep firing.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

class TimerQueue {
public:
    using TimerId = std::uint64_t;

    TimerId Start(std::int64_t nowMs, std::uint32_t intervalMs, std::function<void()> onTimer);
    void Stop(TimerId id);
    bool Empty() const { return order_.empty(); }

    // The earliest due moment, if any timer runs.
    std::optional<std::int64_t> NextDue() const;

    // Fires the single earliest timer if it is due at `nowMs` or before, through `dispatch`;
    // returns false when none is due. The handler may start and stop timers, itself included.
    bool FireOneDue(std::int64_t nowMs, const std::function<void(const std::function<void()>&)>& dispatch);

private:
    struct Entry {
        std::int64_t due;
        std::uint32_t interval;
        std::uint64_t sequence;
        std::function<void()> onTimer;
    };
    using Key = std::pair<std::int64_t, std::uint64_t>;  // (due, start sequence)

    std::unordered_map<TimerId, Entry> timers_;
    std::map<Key, TimerId> order_;
    TimerId nextId_ = 1;
};
