// Any two responses: SplitLines, ParseListing and CountNewEntries agree with a literal,
// quadratic reading of the comparison rules, and a listing is never new against itself.
#include "app/NewMail.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// abort makes the fuzzer record the failing input as a crash.
void Check(bool condition)
{
    if (!condition) std::abort();
}

// Strips leading and trailing bytes whose value is 0 to 32. The cast keeps bytes of 128 and above
// from reading as negative and being stripped. For example, "\t ab \r" becomes "ab".
std::string Trim(const std::string& text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
    return text.substr(begin, end - begin);
}

// Splits at each '\n', trims every piece and drops the empty ones, and keeps non-empty text after
// the last feed. For example, "a\r\n\n b" gives {"a", "b"}.
std::vector<std::string> ReferenceLines(std::string text)
{
    std::vector<std::string> lines;
    for (std::size_t feed; (feed = text.find('\n')) != std::string::npos; text.erase(0, feed + 1)) {
        const std::string line = Trim(text.substr(0, feed));
        if (!line.empty()) lines.push_back(line);
    }
    if (const std::string rest = Trim(text); !rest.empty()) lines.push_back(rest);
    return lines;
}

std::vector<std::string> ReferenceKeys(const std::string& text)
{
    std::vector<std::string> keys;
    for (const std::string& line : ReferenceLines(text)) {
        // Lines containing "+OK" anywhere, or starting with '.', are skipped. line[0] is never out
        // of range because ReferenceLines yields no empty lines. The key is the text after the
        // first space, or the whole line when there is no space: "1 abc" and "abc" both give
        // "abc".
        if (line.find("+OK") != std::string::npos || line[0] == '.') continue;
        const std::size_t space = line.find(' ');
        keys.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return keys;
}

// Counts each key of now that has no equal key in previous; duplicates count separately, so "1
// x\n2 x" against "" gives 2.
std::int32_t ReferenceCount(const std::string& now, const std::string& previous)
{
    const auto oldKeys = ReferenceKeys(previous);
    std::int32_t count = 0;
    for (const std::string& key : ReferenceKeys(now)) {
        bool seen = false;
        for (const std::string& old : oldKeys) seen = seen || old == key;
        if (!seen) ++count;
    }
    return count;
}

template <typename A, typename B>
bool SameTexts(const A& a, const B& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::string_view(a[i]) != std::string_view(b[i])) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    // The previous listing is capped at 8192 bytes; everything left over becomes the current one.
    const std::string previous = input.ConsumeRandomLengthString(8192);
    const std::string now = input.ConsumeRemainingBytesAsString();

    Check(SameTexts(SplitLines(now), ReferenceLines(now)));
    Check(SameTexts(ParseListing(now), ReferenceKeys(now)));

    // Preset to -1, which the reference never yields, so a call that leaves count unwritten fails
    // the check.
    std::int32_t count = -1;
    const int result = CountNewEntries(now, previous, count);
    Check(count == ReferenceCount(now, previous));
    Check(result == (count > 0 ? 1 : 0));

    // A listing compared with itself must report no new entries.
    Check(CountNewEntries(now, now, count) == 0 && count == 0);
    return 0;
}
