// Raw header values in the charsets Japanese mail uses without saying so.

#include "mail/HeaderText.h"

#include "tests/mail/Encode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using mail_test::Encode;
using namespace std::string_literals;

TEST(RawHeaderToUtf8, ReadsEachCharsetInItsTurn) {
    struct Case {
        const char* what;
        std::string raw;
        std::string expected;
    };
    const Case cases[] = {
        {"ASCII, encoded words left to the decoder", "Re: =?UTF-8?B?5pel5pys?= x", "Re: =?UTF-8?B?5pel5pys?= x"},
        {"valid UTF-8", "会議の件 ✓", "会議の件 ✓"},
        {"valid UTF-8 with a NUL byte", "日本\0語"s, "日本\0語"s},
        {"EUC-JP", Encode("日本語のテスト", "EUC-JP"), "日本語のテスト"},
        // As CP932 these bytes read without error as half-width katakana.
        {"EUC-JP of katakana alone", Encode("テスト", "EUC-JP"), "テスト"},
        {"Shift_JIS", Encode("ご確認ください", "CP932"), "ご確認ください"},
        // iconv's EUC-JP reads these bytes without error: 0x83 as a C1 control, the rest as ASCII.
        {"Shift_JIS of katakana alone", Encode("テスト", "CP932"), "テスト"},
        {"CP932 beyond Shift_JIS (NEC row 13)", Encode("①件目", "CP932"), "①件目"},
        {"neither Japanese charset: ISO-8859-1", "Caf\xE9 cr\xE8me", "Café crème"},
        {"ISO-2022-JP", "Re: " + Encode("見積もりのお願い", "ISO-2022-JP") + " =?UTF-8?Q?x?=",
         "Re: 見積もりのお願い =?UTF-8?Q?x?="},
        {"ISO-2022-JP's older designation ESC $ @", "\x1b$@F|K\\\x1b(B", "日本"},
        // Read as the mailers that write it read it: 0x5C is a backslash, as in code page 932.
        {"JIS X 0201 Roman alone (ESC ( J)", "\x1b(Jprice\\100\x1b(B", "price\\100"},
        // A character iconv refuses inside a two-byte run: the conversion resumes at the next
        // character, not one byte on (which would read every following pair shifted by one).
        {"ISO-2022-JP with an unknown character", "\x1b$B)!F|K\\\x1b(B ok", "\xEF\xBF\xBD日本 ok"},
        {"ISO-2022-JP with a stray 8-bit byte", "\x1b$BF|\x1b(B \xFF!", "日 \xEF\xBF\xBD!"},
        {"ISO-2022-JP cut off inside an escape", "\x1b$BF|\x1b(", "日\xEF\xBF\xBD"},
        {"JIS X 0208 designated as ESC $ ( B", "\x1b$(BF|K\\\x1b(B", "日本"},
        {"a two-byte set not read here (JIS X 0212)", "a\x1b$(D+!+\"\x1b(Bb", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
    };
    for (const Case& c : cases) EXPECT_EQ(mail::RawHeaderToUtf8(c.raw), c.expected) << c.what;
}

}  // namespace
