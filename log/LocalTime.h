#pragma once
// Local date and time as the stored records hold it: a double counting days since 1899-12-30
// 00:00, the fraction being the time of day (0.5 is noon, 36526.0 is 2000-01-01).

#include <functional>
#include <string>

// Where the current local date-time comes from; tests substitute a fixed or stepping one.
using TLocalClock = std::function<double()>;

// The system's local date and time now, to the millisecond.
double LocalNow();

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond = 0);

struct TDateTimeParts {
    int Year, Month, Day, Hour, Minute, Second, Millisecond;
};

// Rounded to the nearest millisecond. Values that are not finite or lie outside the years 1 to
// 9999 (possible in a damaged file) decode as 1899-12-30 00:00.
TDateTimeParts DecodeDateTime(double dateTime);

// DecodeDateTime in two steps, for callers that decode many values of few days: the day (days
// from 1899-12-30, negative before it) and the milliseconds into it, rounded and checked as
// DecodeDateTime does; then the date of such a day (Year, Month and Day; the rest 0).
struct TDayAndTime {
    long long Day;
    long long Millisecond;
};
TDayAndTime SplitDateTime(double dateTime);
TDateTimeParts DecodeDay(long long day);

// "yyyy-mm-dd-hhnnss": four-digit year, then month, day, 24-hour hour, minute and second, two
// digits each.
std::string FormatStamp(double dateTime);
