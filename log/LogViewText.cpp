/*
 * Builds the event log's display text in code page 932. Each date is written as zero-padded
 * digits, each followed by its unit character. The whole log becomes one line per record, newest
 * first, with the category and message bytes copied from the records unchanged.
 */
#include "log/LogViewText.h"

#include "log/LocalTime.h"
#include "platform/Cp932.h"

#include <array>

namespace {

// The six date and time unit characters in code page 932, each two bytes.
struct DateUnits {
    std::array<std::string, 6> units;
    DateUnits()
        : units{cp932::Text("年"), cp932::Text("月"), cp932::Text("日"),
                cp932::Text("時"), cp932::Text("分"), cp932::Text("秒")}
    {
    }
};

const DateUnits& Units()
{
    // The unit texts are converted once, on first use, and shared by every later call.
    static const DateUnits units;
    return units;
}

void AppendDigits(std::string& out, int value, int width)
{
    char digits[8];
    int count = 0;
    // The do-while writes at least one digit and pads with leading zeros up to `width`: 7 with
    // width 2 gives "07".
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 || count < width);
    while (count > 0) out += digits[--count];
}

void AppendDateTime(std::string& out, double dateTime)
{
    const TDateTimeParts parts = DecodeDateTime(dateTime);
    const auto& units = Units().units;
    AppendDigits(out, parts.Year, 4);
    out += units[0];
    AppendDigits(out, parts.Month, 2);
    out += units[1];
    AppendDigits(out, parts.Day, 2);
    out += units[2];
    out += ' ';
    AppendDigits(out, parts.Hour, 2);
    out += units[3];
    AppendDigits(out, parts.Minute, 2);
    out += units[4];
    AppendDigits(out, parts.Second, 2);
    out += units[5];
}

}  // namespace

std::string FormatEventDateTime(double dateTime)
{
    std::string text;
    // A date takes 27 bytes: 14 digits, six two-byte units and one blank.
    text.reserve(28);
    AppendDateTime(text, dateTime);
    return text;
}

std::string EventLogText(const TEventArray& events)
{
    std::size_t size = 0;
    // The 40 bytes per record cover the 27-byte date, the two 5-byte separators and "\r\n".
    for (const TEventRecord& record : events) size += 40 + record.Category.Length() + record.Message.Length();
    std::string text;
    text.reserve(size);
    // Records are walked from the back, so the newest entry is written first.
    for (auto record = events.rbegin(); record != events.rend(); ++record) {
        AppendDateTime(text, record->DateTime);
        text += " --- ";
        // The text starts at the byte after bytes[0] and is Length() bytes long.
        text.append(reinterpret_cast<const char*>(record->Category.bytes + 1), record->Category.Length());
        text += " --- ";
        text.append(reinterpret_cast<const char*>(record->Message.bytes + 1), record->Message.Length());
        text += "\r\n";
    }
    return text;
}
