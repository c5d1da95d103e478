#pragma once
// TEventRecord: one entry of the event log, 520 bytes, the same layout in memory and in
// "event.kvlg" (little-endian, no header, oldest record first).

#include "store/ShortString.h"

#include <cstddef>
#include <limits>
#include <type_traits>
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

// The whole log in memory, for the viewer.
using TEventArray = std::vector<TEventRecord>;
