/*
 * Checks the day-count date-time helpers in both directions: each table row is encoded from its
 * parts, decoded back to parts and formatted as a stamp, so all three must agree on one value.
 * Further tests pin down what damaged or negative values format as, and that LocalNow follows the
 * system's local clock.
 */
#include "log/LocalTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

namespace {

TEST(LocalTime, DaysSinceDayZeroBothWays)
{
    // Each value counts days from 1899-12-30, with the time of day as the fraction: 45000.5 is
    // noon, and 27015/86400 is 7 h 30 min 15 s.
    const struct {
        double value;
        int year, month, day, hour, minute, second, millisecond;
        const char* stamp;
    } cases[] = {
        {0.0, 1899, 12, 30, 0, 0, 0, 0, "1899-12-30-000000"},
        {36526.0, 2000, 1, 1, 0, 0, 0, 0, "2000-01-01-000000"},
        {45000.5, 2023, 3, 15, 12, 0, 0, 0, "2023-03-15-120000"},
        {46370.0 + 27015.0 / 86400, 2026, 12, 14, 7, 30, 15, 0, "2026-12-14-073015"},
        {46022.0 + 86399.999 / 86400, 2025, 12, 31, 23, 59, 59, 999, "2025-12-31-235959"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp);
        EXPECT_NEAR(EncodeDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond), c.value, 1e-9);
        const TDateTimeParts parts = DecodeDateTime(c.value);
        EXPECT_EQ(parts.Year, c.year);
        EXPECT_EQ(parts.Month, c.month);
        EXPECT_EQ(parts.Day, c.day);
        EXPECT_EQ(parts.Hour, c.hour);
        EXPECT_EQ(parts.Minute, c.minute);
        EXPECT_EQ(parts.Second, c.second);
        EXPECT_EQ(parts.Millisecond, c.millisecond);
        // The stamp drops milliseconds, so 23:59:59.999 formats as 235959 and does not roll over
        // to the next day.
        EXPECT_EQ(FormatStamp(c.value), c.stamp);
    }
}

TEST(LocalTime, DamagedValuesDecodeWithoutFault)
{
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 1e300})
        EXPECT_EQ(FormatStamp(bad), "1899-12-30-000000");
    // For a negative value the whole part picks the day and the fraction still runs forward from
    // midnight, so -1.25 is the day before day zero at 06:00, not 18:00 two days before.
    EXPECT_EQ(FormatStamp(-1.25), "1899-12-29-060000");
}

TEST(LocalTime, NowIsTheLocalClock)
{
    const std::time_t t = std::time(nullptr);
    const std::tm local = *std::localtime(&t);
    const double expected = EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                           local.tm_min, local.tm_sec);
    // The tolerance is five seconds as a fraction of a day, which leaves room for the clock to
    // tick between the two readings.
    EXPECT_NEAR(LocalNow(), expected, 5.0 / 86400);
}

}  // namespace
