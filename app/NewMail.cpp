#include "app/NewMail.h"

#include <limits>
#include <unordered_set>

namespace {

// Bytes are compared unsigned: the lead and trail bytes of double-byte characters are above 127
// and must never be trimmed.
bool IsBlank(char byte) noexcept
{
    return static_cast<unsigned char>(byte) <= 32;
}

std::string_view Trim(std::string_view line) noexcept
{
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && IsBlank(line[begin])) ++begin;
    while (end > begin && IsBlank(line[end - 1])) --end;
    return line.substr(begin, end - begin);
}

// Calls `take` with every non-empty trimmed line, in order, in one pass over the text.
template <typename Take>
void ForEachLine(std::string_view text, Take&& take)
{
    for (;;) {
        const std::size_t feed = text.find('\n');
        const std::string_view line = Trim(text.substr(0, feed));
        if (!line.empty()) take(line);
        if (feed == std::string_view::npos) return;
        text.remove_prefix(feed + 1);
    }
}

template <typename Take>
void ForEachKey(std::string_view text, Take&& take)
{
    ForEachLine(text, [&](std::string_view line) {
        if (line.front() == '.' || line.find("+OK") != std::string_view::npos) return;
        const std::size_t space = line.find(' ');
        take(space == std::string_view::npos ? line : line.substr(space + 1));
    });
}

}  // namespace

std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    ForEachLine(text, [&](std::string_view line) { lines.push_back(line); });
    return lines;
}

std::vector<std::string_view> ParseListing(std::string_view text)
{
    std::vector<std::string_view> keys;
    ForEachKey(text, [&](std::string_view key) { keys.push_back(key); });
    return keys;
}

int CountNewEntries(std::string_view newResponse, std::string_view previousResponse, std::int32_t& count)
{
    // One hash set of the previous keys, probed once per new key: two 100,000-entry listings
    // compare in linear time, where comparing every pair would take seconds. A listing has about
    // one entry per 20 bytes, which sizes the set without rehashing on the way.
    std::unordered_set<std::string_view> oldKeys;
    oldKeys.reserve(previousResponse.size() / 16 + 1);
    ForEachKey(previousResponse, [&](std::string_view key) { oldKeys.insert(key); });

    std::int64_t found = 0;
    ForEachKey(newResponse, [&](std::string_view key) {
        if (!oldKeys.contains(key)) ++found;
    });
    count = static_cast<std::int32_t>(std::min<std::int64_t>(found, std::numeric_limits<std::int32_t>::max()));
    return count > 0 ? 1 : 0;
}
