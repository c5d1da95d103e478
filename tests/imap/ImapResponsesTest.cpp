// The IMAP framing and the reading of responses. Every framing case runs whole, a byte at a time
// and cut at every position, since receives may split a response anywhere.

#include "imap/ImapAnswers.h"
#include "imap/ImapResponses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace imap;

namespace {

// Holds what one feeding of pieces produced. For example, the "empty line" case stops as Malformed
// once the reader has taken the leading CRLF, so the 6 bytes of "* OK\r\n" are left.
struct Framed {
    ResponseReader::Result result = ResponseReader::Result::NeedMore;
    std::vector<Response> responses;
    std::size_t left = 0;  // input bytes not taken when the reader stopped
};

// Feeds `pieces` in turn and collects the responses until the reader reports anything but them.
Framed Frame(const std::vector<std::string>& pieces, ResponseLimits limits = {}, bool longSearch = false)
{
    // A fresh reader for each call, so no partial response carries over from one split to the
    // next.
    ResponseReader reader(limits);
    reader.AllowLongSearch(longSearch);
    Framed framed;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string_view input = pieces[i];
        // The loop relies on Take shortening input by what it consumed. Otherwise a NeedMore on a
        // non-empty piece would spin here.
        while (!input.empty()) {
            Response response;
            framed.result = reader.Take(input, response);
            // A finished response may be followed by more in the same piece, so reading goes on
            // from what is left of the input.
            if (framed.result == ResponseReader::Result::Complete) {
                framed.responses.push_back(response);
                continue;
            }
            // Any result other than NeedMore or Complete ends framing. Left counts the rest of
            // this piece plus all later pieces, so a stop reports the same count however the input
            // was cut.
            if (framed.result != ResponseReader::Result::NeedMore) {
                framed.left = input.size();
                for (std::size_t j = i + 1; j < pieces.size(); ++j) framed.left += pieces[j].size();
                return framed;
            }
        }
    }
    // Once every piece is fed, the run counts as Complete only if the reader holds no partial
    // response; trailing bytes of an unfinished line give NeedMore.
    framed.result = reader.Pending() ? ResponseReader::Result::NeedMore : ResponseReader::Result::Complete;
    return framed;
}

// The ways a whole input is split into receives.
std::vector<std::vector<std::string>> Splits(const std::string& input)
{
    // The whole input, one byte per piece, and every cut into two, so an input of n bytes yields n
    // + 1 splits. Index 1 is always the bytewise split, which the bounds test uses.
    std::vector<std::vector<std::string>> splits{{input}};
    std::vector<std::string> bytewise;
    for (const char c : input) bytewise.emplace_back(1, c);
    splits.push_back(bytewise);
    for (std::size_t at = 1; at < input.size(); ++at) splits.push_back({input.substr(0, at), input.substr(at)});
    return splits;
}

// Renders a response as a string for comparison. Tagged responses start "T:" and the tag, untagged
// ones "*", and continuations "+". Then come "|" and the text, then "|size:kept" for each literal;
// the announced size and the stored prefix can differ.
std::string Describe(const Response& r)
{
    std::string text = (r.kind == ResponseKind::Tagged ? "T:" + r.tag : r.kind == ResponseKind::Untagged ? std::string("*") : "+") +
                       "|" + r.text;
    for (const auto& literal : r.literals) text += "|" + std::to_string(literal.size) + ":" + literal.kept;
    return text;
}

// A literal's data leaves the text and only its announced "{n}" stays in the line. For example,
// "{3+}" reads as "{3}" and the 3 bytes "xyz" go to the literal.
TEST(ImapResponses, FramesResponsesHoweverTheyAreSplit)
{
    const struct {
        const char* name;
        std::string input;
        std::vector<std::string> responses;
    } cases[] = {
        {"untagged and tagged", "* OK [CAPABILITY IMAP4rev1] Ready\r\na1 OK done\r\n",
         {"*|OK [CAPABILITY IMAP4rev1] Ready", "T:a1|OK done"}},
        {"continuations", "+ Ready for literal\r\n+\r\n", {"+|Ready for literal", "+|"}},
        {"line feed alone", "* 3 EXISTS\na2 NO x\n", {"*|3 EXISTS", "T:a2|NO x"}},
        {"a literal inside a line", "* 1 FETCH (BODY[] {5}\r\nab\r\nc UID 7)\r\n", {"*|1 FETCH (BODY[] {5} UID 7)|5:ab\r\nc"}},
        {"literal+, empty literal, two literals", "* 2 FETCH (A {3+}\r\nxyz B {0}\r\n C {2}\r\n}\r)\r\n",
         {"*|2 FETCH (A {3} B {0} C {2})|3:xyz|0:|2:}\r"}},
        {"a literal right before the line end", "* 1 X {3}\r\n{1}\r\n", {"*|1 X {3}|3:{1}"}},
        {"braces that announce nothing", "* OK \"{5}\" {x}\r\n* OK }\r\n", {"*|OK \"{5}\" {x}", "*|OK }"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& pieces : Splits(c.input)) {
            // Two-piece splits are labelled by where they cut, the others by their piece count.
            SCOPED_TRACE(pieces.size() == 2 ? "cut at " + std::to_string(pieces[0].size()) : std::to_string(pieces.size()) + " pieces");
            const auto framed = Frame(pieces);
            // Complete here also means no partial response was left pending after the last piece.
            ASSERT_EQ(framed.result, ResponseReader::Result::Complete);
            std::vector<std::string> described;
            for (const auto& r : framed.responses) described.push_back(Describe(r));
            EXPECT_EQ(described, c.responses);
        }
    }
}

TEST(ImapResponses, BoundsAndBrokenResponses)
{
    using R = ResponseReader::Result;
    // Tight limits, so each bound is reached within a few bytes. Literals may total 100 bytes,
    // only the first 4 bytes of each are kept, and at most 2 literals are allowed per response.
    ResponseLimits small;
    small.text = 24;
    small.searchText = 64;
    small.literalBytes = 100;
    small.literalKept = 4;
    small.literals = 2;
    const struct {
        const char* name;
        std::string input;
        bool longSearch;
        R result;
        std::size_t left;  // not read when the reader stopped
        // For example, "one literal too many" stops at the third literal and leaves "c\r\n", 3
        // bytes. "literals beyond their limit together" stops before the second literal's 41
        // bytes, since 60 + 41 exceeds 100.
        std::vector<std::string> responses;
    } cases[] = {
        {"text at its limit", "* 1234567890abcdefghij\r\n", false, R::Complete, 0, {"*|1234567890abcdefghij"}},
        {"text one beyond, without a line end", "* 1234567890abcdefghijklm", false, R::TooLong, 0, {}},
        {"text after literals counts", "* A {1}\r\nx 1234567890abcdef\r\n", false, R::TooLong, 0, {}},
        {"SEARCH allowed its own limit", "* SEARCH 1 2 3 4 5 6 7 8 9 10 11\r\n", true, R::Complete, 0, {"*|SEARCH 1 2 3 4 5 6 7 8 9 10 11"}},
        {"SEARCH not allowed it", "* SEARCH 1 2 3 4 5 6 7 8 9 10 11\r\n", false, R::TooLong, 0, {}},
        {"SEARCH beyond its own limit", "* SEARCH " + std::string(60, '1') + "\r\n", true, R::TooLong, 0, {}},
        {"other answers keep the limit", "* SEARCHES 1 2 3 4 5 6 7 8 9\r\n", true, R::TooLong, 0, {}},
        {"literal kept in part", "* A {10}\r\n0123456789)\r\n", false, R::Complete, 0, {"*|A {10})|10:0123"}},
        {"literal beyond its limit is never read", "* A {101}\r\n" + std::string(101, 'x'), false, R::LiteralTooLarge, 101, {}},
        {"literals beyond their limit together", "* A {60}\r\n" + std::string(60, 'x') + "{41}\r\n" + std::string(41, 'y'), false,
         R::LiteralTooLarge, 41, {}},
        {"2 GB announced", "* A {2147483648}\r\nxxxx", false, R::LiteralTooLarge, 4, {}},
        {"a size of many digits", "* A {000000000000001}\r\nx)\r\n", false, R::LiteralTooLarge, 4, {}},
        {"one literal too many", "* {1}\r\na{1}\r\nb{1}\r\nc\r\n", false, R::TooLong, 3, {}},
        {"empty line", "\r\n* OK\r\n", false, R::Malformed, 6, {}},
        {"no space after *", "*OK\r\n", false, R::Malformed, 0, {}},
        {"tag alone", "a1\r\n", false, R::Malformed, 0, {}},
        {"tag with a bad byte", "a\"1 OK\r\n", false, R::Malformed, 0, {}},
        {"a response before the broken one is kept", "* OK\r\n a1 OK\r\n", false, R::Malformed, 0, {"*|OK"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs whole and bytewise; taking Splits(...)[1] means the bytewise split.
        for (const auto& pieces : {std::vector<std::string>{c.input}, Splits(c.input)[1]}) {
            const auto framed = Frame(pieces, small, c.longSearch);
            EXPECT_EQ(framed.result, c.result);
            std::vector<std::string> described;
            for (const auto& r : framed.responses) described.push_back(Describe(r));
            EXPECT_EQ(described, c.responses);
            // What follows a refused literal or a broken line is never read.
            if (pieces.size() == 1 && (c.result == R::LiteralTooLarge || c.result == R::Malformed)) {
                // Only the unsplit run compares left. In the "a size of many digits" case, the 4
                // bytes "x)\r\n" after the announcement stay unread.
                EXPECT_EQ(framed.left, c.left);
            }
        }
    }
}

TEST(ImapAnswers, StatusCodesAndCapabilities)
{
    // Status words match without regard to case but must stand as whole words, which is why "OKAY"
    // and "3 EXISTS" give None.
    EXPECT_EQ(StatusOf("OK [READ-ONLY] done"), Status::Ok);
    EXPECT_EQ(StatusOf("no"), Status::No);
    EXPECT_EQ(StatusOf("Bad syntax"), Status::Bad);
    EXPECT_EQ(StatusOf("PREAUTH hi"), Status::PreAuth);
    EXPECT_EQ(StatusOf("BYE"), Status::Bye);
    EXPECT_EQ(StatusOf("OKAY"), Status::None);
    EXPECT_EQ(StatusOf("3 EXISTS"), Status::None);
    // A response code is taken only from a bracket right after the status word. A later bracket,
    // or one never closed, gives an empty string.
    EXPECT_EQ(ResponseCode("OK [UIDVALIDITY 3857529045] UIDs valid"), "UIDVALIDITY 3857529045");
    EXPECT_EQ(ResponseCode("NO [unavailable]"), "unavailable");
    EXPECT_EQ(ResponseCodeName("unavailable"), "UNAVAILABLE");
    EXPECT_EQ(ResponseCode("OK no code [X]"), "");
    EXPECT_EQ(ResponseCode("OK [UNTERMINATED"), "");
    // The leading message number is skipped to reach the answer's name; AfterName returns what
    // follows the name.
    EXPECT_EQ(AnswerName("12 FETCH (UID 1)"), "FETCH");
    EXPECT_EQ(AfterName("search 1 2"), "1 2");

    Capabilities capabilities;
    // Names are compared without regard to case, and repeated spaces between them are ignored.
    capabilities.Take("IMAP4rev1  starttls AUTH=PLAIN");
    EXPECT_TRUE(capabilities.Has("STARTTLS"));
    EXPECT_TRUE(capabilities.Has("auth=plain"));
    EXPECT_FALSE(capabilities.Has("LOGINDISABLED"));
    // A second Take replaces the earlier set instead of adding to it.
    capabilities.Take("IMAP4rev1");
    EXPECT_FALSE(capabilities.Has("STARTTLS"));
}

TEST(ImapAnswers, SearchNumbers)
{
    // ParseSearch keeps the numbers read before a bad token, as "1 x" gives {1} and false. 0 and
    // anything above 4294967295 fail, and only a trailing MODSEQ list is accepted.
    const struct {
        std::string text;
        bool ok;
        std::vector<std::uint32_t> numbers;
    } cases[] = {
        {"", true, {}},
        {"4 1  4294967295", true, {4, 1, 4294967295u}},
        {"2 (MODSEQ 917162500)", true, {2}},
        {"0", false, {}},
        {"4294967296", false, {}},
        {"1 x", false, {1}},
        {"-1", false, {}},
        {"1 (FOO 2)", false, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::uint32_t> numbers;
        EXPECT_EQ(ParseSearch(c.text, numbers), c.ok);
        EXPECT_EQ(numbers, c.numbers);
    }
}

TEST(ImapAnswers, FetchAnswers)
{
    // Builds a response as the reader hands it over: the literal stands as "{n}" in the text and
    // its data is in literals.
    const auto fetch = [](std::string text, std::vector<Literal> literals = {}) {
        Response response;
        response.text = std::move(text);
        response.literals = std::move(literals);
        return ParseFetch(response);
    };
    const struct {
        const char* name;
        std::optional<FetchedHeader> parsed;
        bool ok;
        std::uint32_t uid;
        bool hasBody;
        std::string body;
        // The cut flag is set when fewer bytes were kept than announced. For example, "abc" kept
        // of an announced 9.
        bool cut;
    } cases[] = {
        {"literal", fetch("1 FETCH (UID 7 BODY[HEADER.FIELDS (FROM SUBJECT)] {5})", {{5, "ab\r\nc"}}), true, 7, true, "ab\r\nc", false},
        {"literal kept in part", fetch("1 FETCH (BODY[HEADER.FIELDS (FROM)] {9} UID 8)", {{9, "abc"}}), true, 8, true, "abc", true},
        {"quoted, escaped, partial", fetch("1 FETCH (BODY[HEADER.FIELDS (\"FROM\" \"SUB]JECT\")]<0> \"a\\\"b\" UID 9)"), true, 9, true,
         "a\"b", false},
        {"NIL, flags and more before", fetch("1 fetch (FLAGS (\\Seen $x) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" uid 3 body[] nil)"),
         true, 3, true, "", false},
        {"flags only", fetch("1 FETCH (FLAGS (\\Seen))"), true, 0, false, "", false},
        {"nested lists and a body structure", fetch("1 FETCH (BODYSTRUCTURE (\"TEXT\" (\"A\" {1}) NIL) UID 2)", {{1, "x"}}), true, 2,
         false, "", false},
        {"not FETCH", fetch("1 EXPUNGE"), false, 0, false, "", false},
        {"no list", fetch("1 FETCH UID 2"), false, 0, false, "", false},
        {"unterminated", fetch("1 FETCH (UID 2"), false, 0, false, "", false},
        {"literal without its data", fetch("1 FETCH (BODY[] {5})"), false, 0, false, "", false},
        {"UID not a number", fetch("1 FETCH (UID x)"), false, 0, false, "", false},
        {"unterminated section", fetch("1 FETCH (BODY[HEADER \"x\")"), false, 0, false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whether a header was parsed must match ok; the fields are checked only when there is
        // one.
        ASSERT_EQ(c.parsed.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(c.parsed->uid, c.uid);
        EXPECT_EQ(c.parsed->hasBody, c.hasBody);
        EXPECT_EQ(c.parsed->body, c.body);
        EXPECT_EQ(c.parsed->bodyCut, c.cut);
    }
}

TEST(ImapAnswers, CommandArguments)
{
    // Printable ASCII, quotes and backslashes included, can go quoted. Bytes above 0x7F need a
    // literal, and CR, LF or NUL can go in no form at all.
    EXPECT_EQ(FormOf("alice"), ArgumentForm::Quoted);
    EXPECT_EQ(FormOf("a \"b\" \\c"), ArgumentForm::Quoted);
    EXPECT_EQ(FormOf("\x83\x70"), ArgumentForm::Literal);
    for (const std::string bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)}) EXPECT_EQ(FormOf(bad), std::nullopt);
    // Quoted escapes each quote and backslash with a backslash and wraps the result in quotes; an
    // empty argument becomes "".
    EXPECT_EQ(Quoted("a \"b\" \\c"), "\"a \\\"b\\\" \\\\c\"");
    EXPECT_EQ(Quoted(""), "\"\"");

    // RFC 4648's test vectors, and a SASL PLAIN message.
    const std::pair<std::string, std::string> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}, {std::string("\0a\0\xff", 4), "AGEA/w=="}};
    for (const auto& [bytes, encoded] : vectors) EXPECT_EQ(Base64(bytes), encoded);

    // UidSet sorts, drops duplicates and 0, and joins runs. Here 1,2,3,7,9,10 becomes
    // "1:3,7,9:10", and a set holding nothing but 0 gives an empty string.
    EXPECT_EQ(UidSet({7, 1, 2, 3, 3, 0, 9, 10}), "1:3,7,9:10");
    EXPECT_EQ(UidSet({4294967295u, 4294967294u}), "4294967294:4294967295");
    EXPECT_EQ(UidSet({0}), "");
    EXPECT_EQ(UidSet({}), "");
}

}  // namespace
