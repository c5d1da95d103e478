/*
 * Converts between calendar fields and the stored day-count double, with kDayZero (1899-12-30) as
 * day 0. LocalNow breaks the system clock into local fields and passes them to EncodeDateTime.
 * SplitDateTime rounds a stored value to whole milliseconds and splits off the day; DecodeDay
 * turns that day into a date, and DecodeDateTime joins the two. FormatStamp prints the decoded
 * fields for backup file names.
 */
#include "log/LocalTime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

using namespace std::chrono;

constexpr long long kMillisecondsPerDay = 86'400'000;

constexpr sys_days kDayZero = sys_days{year{1899} / December / 30};

}  // namespace

double LocalNow()
{
    const auto now = system_clock::now();
    const auto seconds = floor<std::chrono::seconds>(now);
    const int millisecond = static_cast<int>(duration_cast<milliseconds>(now - seconds).count());
    const std::time_t t = system_clock::to_time_t(seconds);
    // Only the GUI thread asks for the time, so the shared result of localtime is safe here.
    const std::tm* local = std::localtime(&t);
    // When localtime gives no result, the UTC breakdown of the same instant is used instead of
    // local fields.
    if (local == nullptr) local = std::gmtime(&t);
    // tm_sec can be 60 in a leap second; clamping to 59 keeps the encoded time inside its minute.
    return EncodeDateTime(local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour, local->tm_min,
                          std::min(local->tm_sec, 59), millisecond);
}

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    const sys_days date{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                        std::chrono::day{static_cast<unsigned>(day)}};
    // Noon gives 43,200,000 ms, which is 0.5 of the 86,400,000 ms in a day.
    const long long time = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
    // 2000-01-01 is 36526 days after kDayZero, so noon that day encodes as 36526.5.
    return static_cast<double>((date - kDayZero).count()) + static_cast<double>(time) / kMillisecondsPerDay;
}

TDayAndTime SplitDateTime(double dateTime)
{
    // Days from 0001-01-01 to 9999-12-31 relative to day zero.
    constexpr double kFirst = -693593.0;
    constexpr double kLast = 2958466.0;
    // A value outside the range decodes as day 0, that is 1899-12-30 00:00.
    if (!std::isfinite(dateTime) || dateTime < kFirst || dateTime >= kLast) dateTime = 0;
    // The whole value is rounded at once, so a carry rolls into the next day: 0.999999999 gives
    // 86,400,000 ms, that is day 1 at 00:00:00.000.
    const long long total = std::llround(dateTime * kMillisecondsPerDay);
    // Before day zero the fraction still counts forward from midnight: -1.25 is 1899-12-29 06:00.
    return TDayAndTime{total / kMillisecondsPerDay, std::llabs(total % kMillisecondsPerDay)};
}

TDateTimeParts DecodeDay(long long day)
{
    const year_month_day date{kDayZero + std::chrono::days{day}};
    return TDateTimeParts{
        static_cast<int>(date.year()),
        static_cast<int>(static_cast<unsigned>(date.month())),
        static_cast<int>(static_cast<unsigned>(date.day())),
        0,
        0,
        0,
        0,
    };
}

TDateTimeParts DecodeDateTime(double dateTime)
{
    const TDayAndTime split = SplitDateTime(dateTime);
    TDateTimeParts parts = DecodeDay(split.Day);
    const long long time = split.Millisecond;
    // 45,296,789 ms splits into 12 h, 34 min, 56 s and 789 ms.
    parts.Hour = static_cast<int>(time / 3'600'000);
    parts.Minute = static_cast<int>(time / 60'000 % 60);
    parts.Second = static_cast<int>(time / 1000 % 60);
    parts.Millisecond = static_cast<int>(time % 1000);
    return parts;
}

std::string FormatStamp(double dateTime)
{
    const TDateTimeParts parts = DecodeDateTime(dateTime);
    char text[32];
    // Seconds are printed without the milliseconds, for example "2000-01-01-123456".
    std::snprintf(text, sizeof text, "%04d-%02d-%02d-%02d%02d%02d", parts.Year, parts.Month, parts.Day, parts.Hour,
                  parts.Minute, parts.Second);
    return text;
}
