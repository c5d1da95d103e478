#include "platform/text/Cp932.h"
#include "platform/text/qt/QtText.h"

#include <gtest/gtest.h>

namespace {

struct Golden {
    const char* name;
    std::string utf8;
    std::string cp932;
};

// Byte values from the code page 932 table, not from the codec under test.
const Golden kGolden[] = {
    {"font name", "ＭＳ Ｐゴシック", "\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E"},
    {"circled one (NEC row 13)", "①", "\x87\x40"},
    {"fullwidth tilde", "～", "\x81\x60"},
    {"fullwidth hyphen-minus", "－", "\x81\x7C"},
    {"NEC special: parenthesised kabushiki", "㈱", "\x87\x8A"},
    {"NEC special: roman numeral one", "Ⅰ", "\x87\x54"},
    {"IBM extension with a 0x5C trail byte", "纊", "\xFA\x5C"},
    {"IBM extension: small roman numeral one", "ⅰ", "\xFA\x40"},
    {"half-width katakana", "ｱ", "\xB1"},
    {"backslash stays a backslash", "C:\\mail", "C:\\mail"},
    {"tilde stays a tilde", "~", "~"},
    {"new mail", "新着メール", "\x90\x56\x92\x85\x83\x81\x81\x5B\x83\x8B"},
};

TEST(Cp932, GoldenVectorsBothWays)
{
    for (const auto& g : kGolden) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(cp932::ToUtf8(g.cp932), g.utf8);
        auto encoded = cp932::FromUtf8(g.utf8);
        ASSERT_TRUE(encoded.has_value());
        EXPECT_EQ(*encoded, g.cp932);
        EXPECT_EQ(cp932::FromQString(cp932::ToQString(g.cp932)), g.cp932);
    }
}

TEST(Cp932, BrokenInputDecodesWithReplacementAndGoesOn)
{
    // A lone lead byte at the end, and a lead byte followed by a byte that makes no character.
    EXPECT_EQ(cp932::ToUtf8("ab\x82"), "ab\xEF\xBF\xBD");
    EXPECT_EQ(cp932::ToUtf8("\x82\x20x"), "\xEF\xBF\xBD x");
    EXPECT_EQ(cp932::ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Cp932, UnmappableCharactersAreRefusedOrReplaced)
{
    EXPECT_FALSE(cp932::FromUtf8("price €5").has_value());
    EXPECT_EQ(cp932::FromUtf8Lossy("price €5 😀!"), "price ?5 ?!");
    EXPECT_FALSE(cp932::FromUtf8("\xC3").has_value());  // not UTF-8
}

TEST(Cp932, CharacterLengthsCountBytes)
{
    const std::string text = "a\x82\xA0\xB1\x82";
    EXPECT_EQ(cp932::CharLength(text, 0), 1u);
    EXPECT_EQ(cp932::CharLength(text, 1), 2u);
    EXPECT_EQ(cp932::CharLength(text, 3), 1u);  // half-width kana is one byte
    EXPECT_EQ(cp932::CharLength(text, 4), 1u);  // a lead byte at the very end
}

}  // namespace
