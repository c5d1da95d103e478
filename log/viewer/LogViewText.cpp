#include "log/viewer/LogViewText.h"

#include "log/LocalTime.h"
#include "platform/text/Cp932.h"

#include <array>
#include <cstring>
#include <string_view>

namespace {

// "yyyy年mm月dd日 hh時nn分ss秒": four digits, five two-digit numbers, six double-byte unit
// characters and a space. The date, with its space, is the first kDateLength bytes.
constexpr std::size_t kDateTimeLength = 4 + 5 * 2 + 6 * 2 + 1;
constexpr std::size_t kDateLength = 4 + 2 * 2 + 3 * 2 + 1;

constexpr std::string_view kSeparator = " --- ";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kLongestLine = kDateTimeLength + 2 * kSeparator.size() + 2 * 255 + kLineEnd.size();
// Room a line may be written into beyond its end (see Put for stored texts).
constexpr std::size_t kSlack = 32;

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

// "00" to "99".
constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Two digits of `value` (0 to 99).
char* PutTwoDigits(char* out, long long value)
{
    std::memcpy(out, &kDigitPairs[static_cast<std::size_t>(value) * 2], 2);
    return out + 2;
}

char* PutUnit(char* out, std::size_t index)
{
    out[0] = Units()[2 * index];
    out[1] = Units()[2 * index + 1];
    return out + 2;
}

char* Put(char* out, std::string_view text)
{
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// Copies a stored text in blocks of 32 bytes, which is quicker than copying its exact length;
// `out` must have 32 bytes of room beyond the text. The blocks never read past the text's 255
// bytes of storage.
char* Put(char* out, const ShortString& text)
{
    constexpr std::size_t kBlock = 32;
    const unsigned char* from = text.bytes + 1;
    const std::size_t length = text.Length();
    std::size_t done = 0;
    for (; done + kBlock <= length; done += kBlock) std::memcpy(out + done, from + done, kBlock);
    if (done < length) {
        // The last block ends with the text where it can; a short text is copied as one block
        // from its start, within its storage.
        const std::size_t last = length >= kBlock ? length - kBlock : 0;
        std::memcpy(out + last, from + last, kBlock);
    }
    return out + length;
}

// Writes date columns in place. A log holds many entries a day, in order, so the date of the
// entry before is kept and only a new day is decoded again.
class DateTimeWriter {
public:
    char* Put(char* out, double dateTime)
    {
        const TDayAndTime split = SplitDateTime(dateTime);
        if (!known_ || split.Day != day_) {
            const TDateTimeParts parts = DecodeDay(split.Day);
            char* at = PutUnit(PutTwoDigits(PutTwoDigits(date_.data(), parts.Year / 100), parts.Year % 100), 0);
            at = PutUnit(PutTwoDigits(at, parts.Month), 1);
            at = PutUnit(PutTwoDigits(at, parts.Day), 2);
            *at = ' ';
            day_ = split.Day;
            known_ = true;
        }
        std::memcpy(out, date_.data(), kDateLength);
        out += kDateLength;
        const long long time = split.Millisecond;
        out = PutUnit(PutTwoDigits(out, time / 3'600'000), 3);
        out = PutUnit(PutTwoDigits(out, time / 60'000 % 60), 4);
        return PutUnit(PutTwoDigits(out, time / 1000 % 60), 5);
    }

private:
    std::array<char, kDateLength> date_{};
    long long day_ = 0;
    bool known_ = false;
};

std::size_t LineLength(const TEventRecord& record)
{
    return kDateTimeLength + 2 * kSeparator.size() + record.Category.Length() + record.Message.Length() + kLineEnd.size();
}

// The records are far apart (520 bytes, mostly unused), so the processor does not see on its own
// which memory comes next: it is asked for the lines of an entry a few entries ahead, so that
// the export runs at the speed of memory rather than waiting for every record in turn.
constexpr std::size_t kPrefetchDistance = 48;

void Prefetch(const TEventArray& events, std::size_t index)
{
    if (index < kPrefetchDistance) return;
    const char* bytes = reinterpret_cast<const char*>(&events[index - kPrefetchDistance]);
    __builtin_prefetch(bytes);
    __builtin_prefetch(bytes + offsetof(TEventRecord, Message));
    __builtin_prefetch(bytes + offsetof(TEventRecord, Message) + 64);
}

// Writes one entry's line of the export (at most kLongestLine bytes); returns its end.
char* PutLine(char* out, const TEventRecord& record, DateTimeWriter& dates)
{
    out = dates.Put(out, record.DateTime);
    out = Put(out, kSeparator);
    out = Put(out, record.Category);
    out = Put(out, kSeparator);
    out = Put(out, record.Message);
    return Put(out, kLineEnd);
}

}  // namespace

std::string FormatEventDateTime(double dateTime)
{
    std::string text(kDateTimeLength, '\0');
    DateTimeWriter().Put(text.data(), dateTime);
    return text;
}

std::string EventLogText(const TEventArray& events)
{
    std::size_t size = 0;
    for (const TEventRecord& record : events) size += LineLength(record);
    std::string text(size + kSlack, '\0');
    char* out = text.data();
    DateTimeWriter dates;
    for (std::size_t index = events.size(); index-- > 0;) {
        Prefetch(events, index);
        out = PutLine(out, events[index], dates);
    }
    text.resize(size);
    return text;
}

struct TEventLogTextPieces::State {
    DateTimeWriter dates;
};

TEventLogTextPieces::TEventLogTextPieces(const TEventArray& events, std::size_t size)
    : events_(events), size_(size), buffer_(size + kLongestLine + kSlack), state_(std::make_unique<State>())
{
}

TEventLogTextPieces::~TEventLogTextPieces() = default;

bool TEventLogTextPieces::Next(std::string_view& piece)
{
    if (done_ == events_.size()) return false;
    char* const begin = buffer_.data();
    char* out = begin;
    while (done_ < events_.size() && static_cast<std::size_t>(out - begin) < size_) {
        const std::size_t index = events_.size() - 1 - done_++;
        Prefetch(events_, index);
        out = PutLine(out, events_[index], state_->dates);
    }
    piece = std::string_view(begin, static_cast<std::size_t>(out - begin));
    return true;
}
