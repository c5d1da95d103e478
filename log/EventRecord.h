#pragma once
// TEventRecord: one entry of the event log, 520 bytes, the same layout in memory and in
// "event.kvlg" (little-endian, no header, oldest record first).

#include "store/ShortString.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

struct TEventRecord {
    double DateTime;        // local date-time: days since 1899-12-30 00:00 (log/LocalTime.h)
    ShortString Category;   // one of the four category texts
    ShortString Message;
};

static_assert(std::is_standard_layout_v<TEventRecord> && std::is_trivially_copyable_v<TEventRecord>);
static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559);
static_assert(sizeof(TEventRecord) == 520);
static_assert(offsetof(TEventRecord, DateTime) == 0);
static_assert(offsetof(TEventRecord, Category) == 8);
static_assert(offsetof(TEventRecord, Message) == 264);

// Leaves the records a vector grows by as they are (default-initialised) instead of zeroing
// them: the log store reads the file straight into them, and zeroing 52 MB first would cost
// nearly as much as the read. Anyone else who grows an array sets its records.
template <typename T>
struct TDefaultInitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = TDefaultInitAllocator<U>;
    };
    using std::allocator<T>::allocator;

    template <typename U>
    void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Args>
    void construct(U* place, Args&&... args)
    {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

// The whole log in memory, for the viewer.
using TEventArray = std::vector<TEventRecord, TDefaultInitAllocator<TEventRecord>>;
