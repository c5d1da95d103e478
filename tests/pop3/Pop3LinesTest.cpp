// The session's framing on its own: every case fed whole, one byte at a time, and cut in two at
// every position, so that a line end or terminator split across receives is met everywhere.

#include "pop3/Pop3Lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using pop3::EndOfStream;

namespace {

using Pieces = std::vector<std::string_view>;

// The ways one input may arrive: whole, bytewise, and in two pieces split at each position.
std::vector<Pieces> Arrivals(std::string_view input)
{
    // Gives n + 1 arrivals for an input of n bytes. For example, "+OK\r\n" (5 bytes) arrives
    // whole, as 5 single bytes, and in 4 two-piece splits, making 6.
    std::vector<Pieces> arrivals{{input}};
    Pieces bytewise;
    for (std::size_t i = 0; i < input.size(); ++i) bytewise.push_back(input.substr(i, 1));
    arrivals.push_back(bytewise);
    for (std::size_t cut = 1; cut < input.size(); ++cut) arrivals.push_back({input.substr(0, cut), input.substr(cut)});
    return arrivals;
}

// Brackets every piece, so a trace shows exactly where the input was cut.
std::string Describe(const Pieces& pieces)
{
    std::string text;
    for (const auto piece : pieces) text += "[" + std::string(piece) + "]";
    return text;
}

// Starts `collector` and feeds it the pieces until it is no longer incomplete.
template <typename Collector>
typename Collector::Result FeedUntilDone(Collector& collector, const Pieces& pieces)
{
    // Stops at the first result other than Incomplete, so later pieces, holding bytes after the
    // terminator, never reach the collector.
    collector.Start();
    auto result = Collector::Result::Incomplete;
    for (const auto piece : pieces) {
        result = collector.Feed(piece);
        if (result != Collector::Result::Incomplete) break;
    }
    return result;
}

TEST(Pop3Lines, StatusLinesAreWholeLinesWithinTheirLimit)
{
    // The limit counts the line end. "+OK 0123456789\r\n" is 4 + 10 + 2 = 16 bytes, exactly at it,
    // and one more digit makes 17.
    constexpr std::size_t limit = 16;
    const struct {
        const char* name;
        std::string input;
        std::vector<std::string> lines;
        bool tooLong;
        std::string pending;
    } cases[] = {
        {"one line", "+OK hi\r\n", {"+OK hi\r\n"}, false, ""},
        {"two lines", "+OK\r\n-ERR x\r\n", {"+OK\r\n", "-ERR x\r\n"}, false, ""},
        {"a bare line feed ends a line", "+OK\n-ERR\n", {"+OK\n", "-ERR\n"}, false, ""},
        {"an unfinished line is held", "+OK\r\n-ERR no", {"+OK\r\n"}, false, "-ERR no"},
        {"at the limit", "+OK 0123456789\r\n", {"+OK 0123456789\r\n"}, false, ""},
        {"one byte past it", "+OK 01234567890\r\n", {}, true, ""},
        {"the limit is per line", "+OK 0123456789\r\n+OK 0123456789\r\n", {"+OK 0123456789\r\n", "+OK 0123456789\r\n"}, false, ""},
    };
    for (const auto& c : cases) {
        for (const auto& pieces : Arrivals(c.input)) {
            SCOPED_TRACE(std::string(c.name) + " " + Describe(pieces));
            pop3::StatusLineReader reader(limit);
            std::vector<std::string> lines;
            bool tooLong = false;
            std::string line;
            for (auto piece : pieces) {
                // Take consumes from piece, so the loop runs until this receive is used up or a
                // line has proved too long.
                while (!piece.empty() && !tooLong) {
                    const auto result = reader.Take(piece, line);
                    if (result == pop3::StatusLineReader::Result::Line) lines.push_back(line);
                    // After TooLong nothing more is fed, which is why that case expects no pending
                    // bytes.
                    tooLong = result == pop3::StatusLineReader::Result::TooLong;
                }
            }
            EXPECT_EQ(lines, c.lines);
            EXPECT_EQ(tooLong, c.tooLong);
            // Bytes of a line without its end stay pending, for example "-ERR no".
            EXPECT_EQ(reader.Pending(), c.pending);
        }
    }
}

TEST(Pop3Lines, ListingsAreCompleteAtTheirDotLineAndCountMessageLines)
{
    using Result = pop3::ListingCollector::Result;
    // The limit covers the whole answer, status line and terminator included. For example, 5 + 30
    // + 2 + 3 = 40 bytes is still accepted, and 41 is TooLarge.
    constexpr std::size_t limit = 40;
    const struct {
        const char* name;
        std::string input;
        EndOfStream end;  // Yes: the server closes after the input
        Result result;
        std::size_t messageLines;
    } cases[] = {
        {"CR LF lines", "+OK 2\r\n1 100\r\n2 200\r\n.\r\n", EndOfStream::No, Result::Complete, 2},
        {"lone LF and lone CR", "+OK\n1 100\r2 200\n.\n", EndOfStream::No, Result::Complete, 2},
        {"empty, blank, + and - lines are no messages", "+OK\r\n\r\n \t\r\n-x\r\n+y\r\n1 a\r\n .\t\r\n", EndOfStream::No,
         Result::Complete, 1},
        {"an empty listing", "+OK\r\n.\r\n", EndOfStream::No, Result::Complete, 0},
        {"no dot line yet", "+OK\r\n1 100\r\n", EndOfStream::No, Result::Incomplete, 0},
        {"a CR at the end may begin CR LF", "+OK\r\n1 100\r\n.\r", EndOfStream::No, Result::Incomplete, 0},
        {"closed before the dot line", "+OK\r\n1 100\r\n", EndOfStream::Yes, Result::Cut, 0},
        {"closed after a dot without its line end", "+OK\r\n1 100\r\n.", EndOfStream::Yes, Result::Complete, 1},
        {"at the limit", "+OK\r\n" + std::string(30, '9') + "\r\n.\r\n", EndOfStream::No, Result::Complete, 1},
        {"one byte past it", "+OK\r\n" + std::string(31, '9') + "\r\n.\r\n", EndOfStream::No, Result::TooLarge, 0},
    };
    for (const auto& c : cases) {
        for (const auto& pieces : Arrivals(c.input)) {
            SCOPED_TRACE(std::string(c.name) + " " + Describe(pieces));
            pop3::ListingCollector listing(limit);
            listing.Start();
            // As the session does: every receive is fed until the answer is decided; the close
            // comes as an empty receive.
            auto result = Result::Incomplete;
            for (const auto piece : pieces) {
                result = listing.Feed(piece, EndOfStream::No);
                if (result != Result::Incomplete) break;
            }
            // The close is fed only while the listing is still undecided. It completes a final "."
            // line without its line end, but cuts a listing that has no "." line at all.
            if (result == Result::Incomplete && c.end == EndOfStream::Yes) result = listing.Feed({}, EndOfStream::Yes);
            ASSERT_EQ(result, c.result);
            if (result != Result::Complete) continue;
            EXPECT_EQ(listing.MessageLines(), c.messageLines);
            // Text is the whole input, status line and dot line included.
            EXPECT_EQ(listing.Text(), c.input);
        }
    }
}

// The listing rules read byte by byte, as plainly as they are stated: the message lines before
// the "." line, or nothing when there is no "." line.
std::optional<std::size_t> ReferenceMessageLines(std::string_view text)
{
    // Blanks are control bytes, space and DEL. The cast keeps a byte such as 0x85 from comparing
    // as negative, so it counts as content.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; };
    std::size_t count = 0;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        // CR LF is one line end, while a lone CR or a lone LF each ends a line.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        std::string_view trimmed = line;
        while (!trimmed.empty() && blank(trimmed.front())) trimmed.remove_prefix(1);
        while (!trimmed.empty() && blank(trimmed.back())) trimmed.remove_suffix(1);
        // The first line that is "." once trimmed ends the listing, and the count so far is the
        // answer.
        if (trimmed == ".") return count;
        // Blank lines and lines starting with '+' or '-' are not messages. The status line is one
        // of these.
        if (!trimmed.empty() && trimmed.front() != '+' && trimmed.front() != '-') ++count;
        line.clear();
    }
    // With no "." line the listing is never complete.
    return std::nullopt;
}

// Long random listings (lines of every length, odd first characters, all three line ends) fed in
// random receives agree with the rules read byte by byte, wherever a line or a block of the
// collector's search falls.
TEST(Pop3Lines, RandomListingsAgreeWithTheRules)
{
    // A fixed seed makes every run feed the same texts in the same pieces.
    std::mt19937 random(20261215);
    // Besides digits, the alphabet holds the bytes that the blank and first-character rules treat
    // specially.
    const std::string alphabet = "0123456789 ABCDEF\t+-.\x7f\x85";
    // CR LF is listed three times, so three of every five line ends are CR LF.
    const std::string_view ends[] = {"\r\n", "\r\n", "\r\n", "\n", "\r"};
    for (int round = 0; round < 200; ++round) {
        std::string text = "+OK\r\n";
        // Up to 299 lines of up to 99 bytes each, so a random line may itself trim to "." and end
        // the listing early; the reference then agrees.
        const int lines = static_cast<int>(random() % 300);
        for (int i = 0; i < lines; ++i) {
            const std::size_t length = random() % 100;
            for (std::size_t j = 0; j < length; ++j) {
                // Mostly message lines, as a server sends them.
                text += random() % 4 == 0 ? alphabet[random() % alphabet.size()] : static_cast<char>('0' + random() % 10);
            }
            text += ends[random() % std::size(ends)];
        }
        // The following "+OK" may share the dot line's receive and must not be counted.
        text += ".\r\n+OK\r\n";
        const auto expected = ReferenceMessageLines(text);
        ASSERT_TRUE(expected.has_value());

        // The limit lies far above the longest text these rounds can build, so TooLarge cannot
        // occur.
        pop3::ListingCollector listing(1 << 20);
        listing.Start();
        auto result = pop3::ListingCollector::Result::Incomplete;
        for (std::size_t at = 0; at < text.size() && result == pop3::ListingCollector::Result::Incomplete;) {
            // Receives of 1 to 200 bytes, shortened to what is left of the text.
            const std::size_t piece = std::min<std::size_t>(1 + random() % 200, text.size() - at);
            result = listing.Feed(std::string_view(text).substr(at, piece), EndOfStream::No);
            at += piece;
        }
        SCOPED_TRACE(round);
        ASSERT_EQ(result, pop3::ListingCollector::Result::Complete);
        EXPECT_EQ(listing.MessageLines(), *expected);
    }
}

TEST(Pop3Lines, AListingStartedAgainCountsOnlyItsOwnLines)
{
    pop3::ListingCollector listing(1024);
    listing.Start();
    ASSERT_EQ(listing.Feed("+OK\r\n1 a\r\n2 b\r\n", EndOfStream::No), pop3::ListingCollector::Result::Incomplete);
    // Start discards the unfinished first answer: its two entries must not be added to the new
    // count or text.
    listing.Start();
    ASSERT_EQ(listing.Feed("+OK\r\n7 z\r\n.\r\n", EndOfStream::No), pop3::ListingCollector::Result::Complete);
    EXPECT_EQ(listing.MessageLines(), 1u);
    EXPECT_EQ(listing.Text(), "+OK\r\n7 z\r\n.\r\n");
}

TEST(Pop3Lines, MessagesEndAtTheirTerminatorWithoutStatusLineOrDot)
{
    using Result = pop3::MessageCollector::Result;
    // For example, "+OK\r\n", 22 bytes, "\r\n" and ".\r\n" make 5 + 22 + 2 + 3 = 32, exactly at
    // the limit.
    constexpr std::size_t limit = 32;
    const struct {
        const char* name;
        std::string input;
        Result result;
        std::string message;
    } cases[] = {
        {"header and body", "+OK\r\nS: a\r\n\r\nbody\r\n.\r\n", Result::Complete, "S: a\r\n\r\nbody\r\n"},
        {"an empty message", "+OK 0\r\n.\r\n", Result::Complete, ""},
        {"bytes after the terminator are dropped", "+OK\r\nA\r\n.\r\n+OK\r\n", Result::Complete, "A\r\n"},
        {"a dot not alone on its line", "+OK\r\nA\r\n.B\r\n.\r\n", Result::Complete, "A\r\n.B\r\n"},
        {"no terminator yet", "+OK\r\nA\r\n.\r", Result::Incomplete, ""},
        {"at the limit", "+OK\r\n" + std::string(22, 'x') + "\r\n.\r\n", Result::Complete, std::string(22, 'x') + "\r\n"},
        {"one byte past it", "+OK\r\n" + std::string(23, 'x') + "\r\n.\r\n", Result::TooLarge, ""},
    };
    for (const auto& c : cases) {
        for (const auto& pieces : Arrivals(c.input)) {
            SCOPED_TRACE(std::string(c.name) + " " + Describe(pieces));
            pop3::MessageCollector collector(limit);
            // The message excludes the status line and the terminator. A trailing CR alone stays
            // Incomplete, since it may begin CR LF.
            const Result result = FeedUntilDone(collector, pieces);
            ASSERT_EQ(result, c.result);
            if (result != Result::Complete) continue;
            EXPECT_EQ(collector.Message(), c.message);
        }
    }
}

// A header answer keeps at most its limit (cut after a whole line) and still ends only at its
// terminator, however long the rest; the dots a server adds before a line's "." go.
TEST(Pop3Lines, HeadersEndAtTheirTerminatorAndKeepOnlyTheirLimit)
{
    using Result = pop3::HeaderCollector::Result;
    // "A: 12345\r\n" is 10 bytes. Adding the 10 of "B: 12345\r\n" would reach 20, past 16, so the
    // header is cut after A.
    constexpr std::size_t limit = 16;
    const struct {
        const char* name;
        std::string input;
        Result result;
        std::string header;
    } cases[] = {
        {"header lines", "+OK\r\nFrom: a\r\nTo: b\r\n.\r\n", Result::Complete, "From: a\r\nTo: b\r\n"},
        {"no header at all", "+OK\r\n.\r\n", Result::Complete, ""},
        {"dot-stuffed lines", "+OK\r\n..a\r\n...\r\n.\r\n", Result::Complete, ".a\r\n..\r\n"},
        {"bytes after the terminator are dropped", "+OK\r\nA: 1\r\n.\r\n+OK\r\n", Result::Complete, "A: 1\r\n"},
        {"cut after the last whole line within the limit", "+OK\r\nA: 12345\r\nB: 12345\r\nC: 1\r\n.\r\n", Result::Complete,
         "A: 12345\r\n"},
        {"a first line longer than the limit", "+OK\r\n" + std::string(40, 'x') + "\r\n.\r\n", Result::Complete, ""},
        {"no terminator yet", "+OK\r\n" + std::string(40, 'x') + "\r\n.\r", Result::Incomplete, ""},
    };
    for (const auto& c : cases) {
        for (const auto& pieces : Arrivals(c.input)) {
            SCOPED_TRACE(std::string(c.name) + " " + Describe(pieces));
            pop3::HeaderCollector collector(limit);
            const Result result = FeedUntilDone(collector, pieces);
            ASSERT_EQ(result, c.result);
            // The header is only checked when complete. Dot-stuffed "..a" and "..." come out as
            // ".a" and "..".
            if (result == Result::Complete) EXPECT_EQ(collector.Header(), c.header);
        }
    }
}

}  // namespace
