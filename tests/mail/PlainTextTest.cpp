// Mail texts shown as one line of plain text.

#include "mail/PlainText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// Each case is checked twice: the input must become the expected text, and the expected text must
// come back unchanged, so every expected value here is itself a fixed point of PlainText.
// Whitespace of any kind, NEL and U+2028/U+2029 included, collapses into one space and is trimmed
// at both ends, while U+3000 stays as a character; controls and bidirectional controls vanish
// without leaving a space.
TEST(PlainText, KeepsTextAndMakesItOneSafeLine) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // Invalid UTF-8 becomes U+FFFD (EF BF BD): a lead byte whose sequence is cut short, such as E6
    // 97, yields one, while bytes that can start no valid sequence yield one each, so C0 AF gives
    // two and the surrogate ED A0 80 gives three.
    const Case cases[] = {
        {"plain text", "Re: 会議の件 ✓ 🎉", "Re: 会議の件 ✓ 🎉"},
        {"markup is left to the presentation", "<img src=x onerror=alert(1)> &amp;", "<img src=x onerror=alert(1)> &amp;"},
        {"tabs and line breaks", "a\tb\r\nc\nd\re\vf\fg", "a b c d e f g"},
        {"NEL and the Unicode separators", "a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d", "a b c d"},
        {"runs of spaces, none at the ends", "  a  \t\r\n  b   ", "a b"},
        {"only spaces", " \t\r\n ", ""},
        {"ideographic space is a character", "a\xE3\x80\x80" "b", "a\xE3\x80\x80" "b"},
        {"C0 controls, NUL and DEL", "a\x01\x1b[31mb\0c\x7f" "d"s, "a[31mbcd"},
        {"C1 controls", "a\xC2\x80" "b\xC2\x9F" "c", "abc"},
        {"a control between spaces leaves one space", "a \x07 b", "a b"},
        {"bidirectional overrides and embeddings",
         "\xE2\x80\xAA" "a\xE2\x80\xAB" "b\xE2\x80\xAC" "c\xE2\x80\xAD" "d\xE2\x80\xAE" "gnp.exe", "abcdgnp.exe"},
        {"bidirectional isolates", "\xE2\x81\xA6" "a\xE2\x81\xA7" "b\xE2\x81\xA8" "c\xE2\x81\xA9", "abc"},
        {"directional marks", "\xE2\x80\x8E" "a\xE2\x80\x8F" "b\xD8\x9C" "c", "abc"},
        {"joiners are not bidirectional controls", "a\xE2\x80\x8D" "b", "a\xE2\x80\x8D" "b"},
        {"a stray byte", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"a Latin-1 byte", "Caf\xE9", "Caf\xEF\xBF\xBD"},
        {"a sequence cut off at the end", "a\xE6\x97", "a\xEF\xBF\xBD"},
        {"a sequence cut off by ASCII", "\xE6\x97" "a", "\xEF\xBF\xBD" "a"},
        {"an overlong form", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an overlong three-byte form", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"the highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"a lone continuation byte", "\x80", "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mail::PlainText(c.text), c.expected) << c.what;
        // Safe text stays as it is.
        EXPECT_EQ(mail::PlainText(c.expected), c.expected) << c.what;
    }
}

}  // namespace
