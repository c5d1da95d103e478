#include "log/viewer/LogViewText.h"

#include "log/LocalTime.h"
#include "platform/text/Cp932.h"

#include <array>

namespace {

// "yyyy年mm月dd日 hh時nn分ss秒": four digits, five two-digit numbers, six double-byte unit
// characters and a space.
constexpr std::size_t kDateTimeLength = 4 + 5 * 2 + 6 * 2 + 1;

// The six unit characters in code page 932, two bytes each, in the order they appear.
const std::array<char, 12>& Units()
{
    static const std::array<char, 12> units = [] {
        std::array<char, 12> bytes{};
        const char* characters[] = {"年", "月", "日", "時", "分", "秒"};
        for (std::size_t i = 0; i < 6; ++i) {
            const std::string unit = cp932::Text(characters[i]);
            bytes[2 * i] = unit.at(0);
            bytes[2 * i + 1] = unit.at(1);
        }
        return bytes;
    }();
    return units;
}

char* PutDigits(char* out, int value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

char* PutUnit(char* out, std::size_t index)
{
    out[0] = Units()[2 * index];
    out[1] = Units()[2 * index + 1];
    return out + 2;
}

// Writes the date column's kDateTimeLength bytes; the list and the export each call this once
// per row, so it builds the text in place rather than piece by piece.
void PutDateTime(char* out, double dateTime)
{
    const TDateTimeParts parts = DecodeDateTime(dateTime);
    out = PutUnit(PutDigits(out, parts.Year, 4), 0);
    out = PutUnit(PutDigits(out, parts.Month, 2), 1);
    out = PutUnit(PutDigits(out, parts.Day, 2), 2);
    *out++ = ' ';
    out = PutUnit(PutDigits(out, parts.Hour, 2), 3);
    out = PutUnit(PutDigits(out, parts.Minute, 2), 4);
    PutUnit(PutDigits(out, parts.Second, 2), 5);
}

void Append(std::string& out, const ShortString& text)
{
    out.append(reinterpret_cast<const char*>(text.bytes + 1), text.Length());
}

}  // namespace

std::string FormatEventDateTime(double dateTime)
{
    std::string text(kDateTimeLength, '\0');
    PutDateTime(text.data(), dateTime);
    return text;
}

std::string EventLogText(const TEventArray& events)
{
    static constexpr std::string_view kSeparator = " --- ";
    std::size_t size = 0;
    for (const TEventRecord& record : events)
        size += kDateTimeLength + 2 * kSeparator.size() + record.Category.Length() + record.Message.Length() + 2;
    std::string text;
    text.reserve(size);
    for (auto record = events.rbegin(); record != events.rend(); ++record) {
        char date[kDateTimeLength];
        PutDateTime(date, record->DateTime);
        text.append(date, kDateTimeLength);
        text += kSeparator;
        Append(text, record->Category);
        text += kSeparator;
        Append(text, record->Message);
        text += "\r\n";
    }
    return text;
}
