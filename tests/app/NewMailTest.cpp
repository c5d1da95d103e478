/*
 * Tests the parsing that turns a POP3 UIDL or LIST reply into keys and compares it with the
 * listing saved before. SplitLines cuts a reply into trimmed, non-empty lines, and ParseListing
 * keeps the text after each line's first space as its key. CountNewEntries counts the new
 * listing's keys that are missing from the previous listing. NewestNewMessageNumbers returns the
 * message numbers of those new entries. Most tests are tables run under SCOPED_TRACE.
 */
#include "app/NewMail.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using Views = std::vector<std::string_view>;

// Only CR LF or LF ends a line, so a lone CR stays inside one. The control-byte case gives its
// length, 9, explicitly so the embedded NUL stays part of the text.
TEST(SplitLines, TrimsEveryLineAndDropsEmptyOnes)
{
    const struct {
        const char* name;
        std::string text;
        Views lines;
    } cases[] = {
        {"CR LF", "+OK\r\n1 a\r\n.\r\n", {"+OK", "1 a", "."}},
        {"LF", "+OK\n1 a\n.\n", {"+OK", "1 a", "."}},
        {"no final line end", "1 a\r\n2 b", {"1 a", "2 b"}},
        {"blank lines", "\r\n \t\r\n1 a\n\n", {"1 a"}},
        {"lone CR stays inside", "1 a\r2 b\r\n", {"1 a\r2 b"}},
        {"control bytes and spaces at both ends", std::string("\x01 \t1 a\0\x1f ", 9), {"1 a"}},
        {"bytes above 127 are kept", "1 \x82\xa0\r\n\x81\x40", {"1 \x82\xa0", "\x81\x40"}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SplitLines(c.text), c.lines);
    }
}

// After trimming, a line is dropped if it contains "+OK" exactly, so "+ok" survives, or if it
// starts with a dot, so "  .y" goes but "1 .z" keeps ".z". A line without a space is its own key.
TEST(ParseListing, KeysFollowTheFirstSpace)
{
    const struct {
        const char* name;
        std::string text;
        Views keys;
    } cases[] = {
        {"UIDL", "+OK 2 messages\r\n1 AB12\r\n2 cd34\r\n.\r\n", {"AB12", "cd34"}},
        {"LIST", "+OK\r\n3 2048\r\n4 512\r\n.\r\n", {"2048", "512"}},
        {"+OK anywhere drops the line", "1 a+OKb\r\nx +OK\r\n2 +ok\r\n", {"+ok"}},
        {"a leading dot drops the line", ".\r\n..x\r\n  .y\r\n1 .z\r\n", {".z"}},
        {"no space: the whole line", "A1\r\n1\tB2\r\n", {"A1", "1\tB2"}},
        {"only the first space splits", "1 a b\r\n2  c\r\n", {"a b", " c"}},
        {"other replies become keys too", "-ERR no such message\r\n", {"no such message"}},
        {"duplicates stay", "1 x\r\n2 x\r\n", {"x", "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseListing(c.text), c.keys);
    }
}

// Builds a UIDL-shaped reply: a status line, lines numbered from 1, and a final dot. Passing "\n"
// as lineEnd builds the LF variants.
std::string Uidl(const std::vector<std::string>& ids, const char* lineEnd = "\r\n")
{
    std::string text = "+OK " + std::to_string(ids.size()) + " messages" + lineEnd;
    for (std::size_t i = 0; i < ids.size(); ++i) text += std::to_string(i + 1) + " " + ids[i] + lineEnd;
    return text + "." + lineEnd;
}

// Only keys matter, not message numbers or status text. B,C,D,E against A,B,C gives 2, and A
// leaving subtracts nothing. Sizes 2048 and 512 compared with ids A and B gives 2.
TEST(CountNewEntries, ComparesKeysOfTheNewListingWithThePreviousOne)
{
    const struct {
        const char* name;
        std::string previous;
        std::string now;
        std::int32_t count;
    } cases[] = {
        {"first check", "", Uidl({"A", "B", "C", "D", "E"}), 5},
        {"same listing", Uidl({"A", "B", "C"}), Uidl({"A", "B", "C"}), 0},
        {"two arrived, one left", Uidl({"A", "B", "C"}), Uidl({"B", "C", "D", "E"}), 2},
        {"listing shrank", Uidl({"A", "B", "C"}), Uidl({"A"}), 0},
        {"empty new listing", Uidl({"A"}), Uidl({}), 0},
        {"duplicate new keys count twice", Uidl({"A"}), Uidl({"A", "N", "N"}), 2},
        {"duplicate old keys", Uidl({"A", "A"}), Uidl({"A", "B"}), 1},
        {"last character differs", Uidl({"UID0000000001"}), Uidl({"UID0000000002"}), 1},
        {"case differs", Uidl({"abc"}), Uidl({"ABC"}), 1},
        {"LF against CR LF", Uidl({"A", "B"}), Uidl({"A", "B"}, "\n"), 0},
        {"CR LF against LF", Uidl({"A", "B"}, "\n"), Uidl({"A", "B", "C"}), 1},
        // "1 A\r2 B" is one line whose key is "A\r2 B".
        {"lone CR joins lines", Uidl({"A", "B"}), "+OK\r\n1 A\r2 B\r\n.\r\n", 1},
        {"lone CR on both sides", "+OK\r\n1 A\r2 B\r\n.\r\n", "+OK\n7 A\r2 B\n.\n", 0},
        {"message numbers play no part", "+OK\r\n1 A\r\n2 B\r\n.\r\n", "+OK\r\n5 B\r\n9 A\r\n.\r\n", 0},
        {"status line text plays no part", "+OK 1 message\r\n1 A\r\n.\r\n", "+OK 9 octets\r\n1 A\r\n.\r\n", 0},
        {"double-byte keys", Uidl({"A\x82\xa0"}), Uidl({"A\x82\xa1"}), 1},
        {"LIST sizes", "+OK\r\n1 2048\r\n2 100\r\n.\r\n", "+OK\r\n1 2048\r\n2 2048\r\n3 300\r\n.\r\n", 1},
        {"ids against sizes after a mode change", Uidl({"A", "B"}), "+OK\r\n1 2048\r\n2 512\r\n.\r\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at -1 shows the call always writes count, even when it is 0.
        std::int32_t count = -1;
        const int result = CountNewEntries(c.now, c.previous, count);
        EXPECT_EQ(count, c.count);
        // The return value is 1 exactly when at least one new entry was counted.
        EXPECT_EQ(result, c.count > 0 ? 1 : 0);
    }
}

// A server can compute any unkeyed hash offline and choose ids that all fall into one slot of
// the table; then every lookup walks all of them. Ids that collide in the low bits under the
// standard library's fixed hash must spread under the comparison's keyed hash, and still compare
// correctly.
TEST(CountNewEntries, IdsChosenToCollideDoNotCollideInTheComparison)
{
    // The mask keeps the low 12 bits, which gives 4096 slots. The loop tries "X0", "X1" and so on
    // until 64 ids share the slot of the first one.
    constexpr std::size_t kMask = (1u << 12) - 1;
    std::vector<std::string> colliding;
    std::size_t target = 0;
    for (int i = 0; colliding.size() < 64; ++i) {
        std::string id = "X" + std::to_string(i);
        const std::size_t slot = std::hash<std::string_view>{}(id) & kMask;
        if (colliding.empty()) target = slot;
        if (slot == target) colliding.push_back(std::move(id));
    }
    std::set<std::uint64_t> slots;
    for (const auto& id : colliding) slots.insert(ListingKeyHash(id) & kMask);
    // Under ListingKeyHash those 64 ids must land in more than 48 distinct slots.
    EXPECT_GT(slots.size(), 48u);

    std::string previous = "+OK\r\n";
    std::string now = "+OK\r\n";
    // The previous listing holds the 32 even-indexed ids and the new one holds all 64, so exactly
    // the 32 odd-indexed ids are new.
    for (std::size_t i = 0; i < colliding.size(); ++i) {
        if (i % 2 == 0) previous += std::to_string(i + 1) + " " + colliding[i] + "\r\n";
        now += std::to_string(i + 1) + " " + colliding[i] + "\r\n";
    }
    std::int32_t count = -1;
    EXPECT_EQ(CountNewEntries(now + ".\r\n", previous + ".\r\n", count), 1);
    EXPECT_EQ(count, 32);
}

}  // namespace

// The mails whose headers are fetched: the new entries' message numbers, newest first, bounded;
// whatever the server put in a line that does not start with a usable number is left out.
TEST(NewestNewMessageNumbers, NewEntriesHighestFirstUpToTheLimit)
{
    using Numbers = std::vector<std::int32_t>;
    // Every case compares against previous ids a and b. In the "no usable number" case, "new" has
    // no number, -1 and 0 are not positive, "x" is not a number, and 2147483648 exceeds the int32
    // range, so only 5 is returned.
    const std::string previous = "+OK\r\n1 a\r\n2 b\r\n.\r\n";
    struct Case {
        const char* name;
        std::string listing;
        std::size_t limit;
        Numbers expected;
    } cases[] = {
        {"new ids, highest first", "+OK\r\n1 a\r\n2 b\r\n3 c\r\n4 d\r\n.\r\n", 10, {4, 3}},
        {"bounded", "+OK\r\n1 x\r\n2 y\r\n3 z\r\n.\r\n", 2, {3, 2}},
        {"old ids under new numbers are not new", "+OK\r\n7 a\r\n8 b\r\n9 e\r\n.\r\n", 10, {9}},
        {"no usable number", "+OK\r\nnew\r\n-1 f\r\n0 g\r\nx h\r\n2147483648 i\r\n5 j\r\n.\r\n", 10, {5}},
        {"nothing new", "+OK\r\n1 a\r\n.\r\n", 10, {}},
        {"a number listed twice is asked for once", "+OK\r\n1 a\r\n3 c\r\n3 d\r\n2 e\r\n.\r\n", 2, {3, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NewestNewMessageNumbers(c.listing, previous, c.limit), c.expected) << c.name;
        std::int32_t count = 0;
        CountNewEntries(c.listing, previous, count);
        // The returned numbers are deduplicated and capped by the limit, so there are never more
        // of them than new entries counted.
        EXPECT_GE(static_cast<std::size_t>(count), c.expected.size()) << c.name;
    }
}
