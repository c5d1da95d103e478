#include "pop3/Pop3Lines.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pop3 {

namespace {

// Leading and trailing spaces and control characters removed.
std::string_view Trim(std::string_view text)
{
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Bit i is set when data[i] is a CR or an LF, for the first `length` (at most 64) bytes. A
// listing is mostly short lines: taking the line ends of 64 bytes at once leaves one branch per
// line, where a search per line would call out (or mispredict) for every one of them.
std::uint64_t LineEndMask(const char* data, std::size_t length)
{
#if defined(__SSE2__)
    if (length == 64) {
        const __m128i carriageReturn = _mm_set1_epi8('\r');
        const __m128i lineFeed = _mm_set1_epi8('\n');
        auto ends = [&](std::size_t at) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            const __m128i found = _mm_or_si128(_mm_cmpeq_epi8(block, carriageReturn), _mm_cmpeq_epi8(block, lineFeed));
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(found)));
        };
        return ends(0) | ends(16) << 16 | ends(32) << 32 | ends(48) << 48;
    }
#endif
    std::uint64_t mask = 0;
    for (std::size_t at = 0; at < length; ++at) {
        if (data[at] == '\r' || data[at] == '\n') mask |= std::uint64_t{1} << at;
    }
    return mask;
}

enum class ListingLine { Message, Other, End };

// What one line of a listing is: a message line (not empty, beginning with neither "+" nor "-"),
// the closing ".", or another line; spaces and control characters around it do not count.
inline ListingLine ClassifyListingLine(std::string_view raw)
{
    // Nearly every line begins with its message number; such a line needs no trimming.
    if (!raw.empty()) {
        const auto first = static_cast<unsigned char>(raw.front());
        if (first > 0x20 && first != 0x7F && first != '.' && first != '+' && first != '-') return ListingLine::Message;
    }
    const auto line = Trim(raw);
    if (line == ".") return ListingLine::End;
    if (!line.empty() && line.front() != '+' && line.front() != '-') return ListingLine::Message;
    return ListingLine::Other;
}

constexpr std::string_view kMessageEnd = "\r\n.\r\n";

}  // namespace

StatusLineReader::Result StatusLineReader::Take(std::string_view& input, std::string& line)
{
    const auto lineFeed = input.find('\n');
    const auto taken = lineFeed == std::string_view::npos ? input.size() : lineFeed + 1;
    if (pending_.size() + taken > limit_) {
        // No status line is this long; a server that sends one will not stop.
        pending_.clear();
        return Result::TooLong;
    }
    pending_.append(input.substr(0, taken));
    input.remove_prefix(taken);
    if (lineFeed == std::string_view::npos) return Result::NeedMore;
    line = TakePending();
    return Result::Line;
}

std::string StatusLineReader::TakePending()
{
    std::string line = std::move(pending_);
    pending_.clear();
    return line;
}

void ListingCollector::Start()
{
    text_.clear();
    lineStart_ = 0;
    examined_ = 0;
    counted_ = 0;
}

ListingCollector::Result ListingCollector::Feed(std::string_view bytes, EndOfStream end)
{
    if (text_.size() + bytes.size() > limit_) return Result::TooLarge;
    text_.append(bytes);

    // Only bytes not yet examined are looked at. A CR at the very end waits for the next byte
    // (it may be the first half of CR LF), unless the server has closed.
    const bool closed = end == EndOfStream::Yes;
    const char* data = text_.data();
    const std::size_t size = text_.size();
    std::size_t lineStart = lineStart_;
    std::size_t at = examined_;
    std::size_t counted = counted_;
    bool complete = false;
    while (at < size && !complete) {
        const std::size_t length = std::min<std::size_t>(64, size - at);
        for (std::uint64_t ends = LineEndMask(data + at, length); ends != 0; ends &= ends - 1) {
            const std::size_t lineEnd = at + static_cast<std::size_t>(std::countr_zero(ends));
            if (lineEnd < lineStart) continue;  // the LF of a CR LF taken with its CR
            if (data[lineEnd] == '\r' && lineEnd + 1 == size && !closed) {
                lineStart_ = lineStart;
                examined_ = lineEnd;
                counted_ = counted;
                return Result::Incomplete;
            }
            const bool crLf = data[lineEnd] == '\r' && lineEnd + 1 < size && data[lineEnd + 1] == '\n';
            const ListingLine line = ClassifyListingLine(std::string_view(data + lineStart, lineEnd - lineStart));
            counted += line == ListingLine::Message;
            lineStart = crLf ? lineEnd + 2 : lineEnd + 1;
            if (line == ListingLine::End) {
                complete = true;
                break;
            }
        }
        at += length;
    }
    // A last line without its end counts only when no more can come.
    if (!complete && closed && lineStart < size) {
        const ListingLine line = ClassifyListingLine(std::string_view(data + lineStart, size - lineStart));
        counted += line == ListingLine::Message;
        complete = line == ListingLine::End;
        lineStart = size;
    }
    if (!complete) {
        lineStart_ = lineStart;
        examined_ = size;
        counted_ = counted;
        return closed ? Result::Cut : Result::Incomplete;
    }

    messageLines_ = counted;
    counted_ = 0;
    lineStart_ = 0;
    examined_ = 0;
    return Result::Complete;
}

void MessageCollector::Start()
{
    text_.clear();
    scanned_ = 0;
}

MessageCollector::Result MessageCollector::Feed(std::string_view bytes)
{
    if (text_.size() + bytes.size() > limit_) return Result::TooLarge;
    text_.append(bytes);
    // Look again at the last four bytes already seen, where a terminator may have begun, never
    // further back.
    const std::size_t from = scanned_ >= kMessageEnd.size() - 1 ? scanned_ - (kMessageEnd.size() - 1) : 0;
    const auto at = text_.find(kMessageEnd, from);
    if (at == std::string::npos) {
        scanned_ = text_.size();
        return Result::Incomplete;
    }
    text_.resize(at + kMessageEnd.size());
    scanned_ = 0;
    return Result::Complete;
}

std::string MessageCollector::Message() const
{
    std::string message = text_;
    const auto statusEnd = message.find("\r\n");
    message.erase(0, statusEnd == std::string::npos ? message.size() : statusEnd + 2);
    // The closing ".\r\n"; the CR LF before it ends the message's last line.
    message.resize(message.size() >= 3 ? message.size() - 3 : 0);
    return message;
}

void HeaderCollector::Start()
{
    kept_.clear();
    tail_.clear();
    received_ = 0;
    messageEnd_ = 0;
}

HeaderCollector::Result HeaderCollector::Feed(std::string_view bytes)
{
    // The status line is whole in the first input (it has been read as a line), so the answer's
    // kept part is its status line and then at most `limit_` bytes and the terminator.
    auto statusEnd = kept_.find('\n');
    if (statusEnd == std::string::npos) statusEnd = kept_.size() + std::min(bytes.find('\n'), bytes.size());
    const std::size_t cap = statusEnd + 1 + limit_ + kMessageEnd.size();
    if (kept_.size() < cap) kept_.append(bytes.substr(0, cap - kept_.size()));

    // A terminator may have begun in the last four bytes seen before these.
    const std::string window = tail_ + std::string(bytes);
    const auto at = window.find(kMessageEnd);
    if (at != std::string::npos) {
        messageEnd_ = received_ - tail_.size() + at + 2;
        return Result::Complete;
    }
    received_ += bytes.size();
    tail_ = window.substr(window.size() > kMessageEnd.size() - 1 ? window.size() - (kMessageEnd.size() - 1) : 0);
    return Result::Incomplete;
}

std::string HeaderCollector::Header() const
{
    const auto statusEnd = kept_.find('\n');
    if (statusEnd == std::string::npos) return {};
    const std::size_t begin = statusEnd + 1;
    std::size_t end = std::min(messageEnd_, kept_.size());
    if (end < begin) return {};
    if (end - begin > limit_) {
        // Cut after the last whole line within the limit.
        const auto lastLine = kept_.rfind('\n', begin + limit_ - 1);
        end = lastLine == std::string::npos || lastLine < begin ? begin : lastLine + 1;
    }
    std::string header;
    header.reserve(end - begin);
    bool lineStart = true;
    for (std::size_t i = begin; i < end; ++i) {
        // A line the server began with "." carries one more "." than the message.
        if (lineStart && kept_[i] == '.' && i + 1 < end && kept_[i + 1] == '.') ++i;
        header.push_back(kept_[i]);
        lineStart = kept_[i] == '\n';
    }
    return header;
}

}  // namespace pop3
