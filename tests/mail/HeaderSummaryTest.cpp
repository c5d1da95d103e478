// Sender and subject of a mail from its raw header block, as POP3 `TOP n 0` returns it.

#include "mail/HeaderSummary.h"

#include "mail/PlainText.h"
#include "tests/mail/Encode.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A GLib critical warning means GMime was handed something it refuses: it fails the test
// instead of scrolling by.
[[maybe_unused]] const GLogLevelFlags kPreviousFatalLevels =
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FATAL_MASK));

using mail::HeaderSummary;
using mail::SummariseHeaders;
using mail_test::Encode;

struct Case {
    const char* what;
    std::string block;
    HeaderSummary expected;
};

void ExpectSummaries(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) {
        const HeaderSummary summary = SummariseHeaders(c->block);
        EXPECT_EQ(summary.sender, c->expected.sender) << c->what;
        EXPECT_EQ(summary.subject, c->expected.subject) << c->what;
        // Whatever came in, what goes out is already fit to show.
        EXPECT_EQ(mail::PlainText(summary.sender), summary.sender) << c->what;
        EXPECT_EQ(mail::PlainText(summary.subject), summary.subject) << c->what;
    }
}

std::string Repeat(std::string_view text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

TEST(SummariseHeaders, DecodesEveryCharsetMailArrivesIn) {
    const Case cases[] = {
        {"ISO-2022-JP encoded words",
         "From: =?iso-2022-jp?B?GyRCOzNFREJATzobKEI=?= <yamada@example.jp>\r\n"
         "Subject: =?ISO-2022-JP?B?GyRCMnE1RCRON28bKEI=?=\r\n\r\n",
         {"山田太郎", "会議の件"}},
        {"raw ISO-2022-JP",
         "From: " + Encode("佐藤 花子", "ISO-2022-JP") + " <sato@example.jp>\r\n" +
             "Subject: " + Encode("見積もりのお願い", "ISO-2022-JP") + "\r\n\r\n",
         {"佐藤 花子", "見積もりのお願い"}},
        {"raw EUC-JP",
         "From: " + Encode("鈴木", "EUC-JP") + " <suzuki@example.jp>\r\n" +
             "Subject: " + Encode("テスト送信です", "EUC-JP") + "\r\n\r\n",
         {"鈴木", "テスト送信です"}},
        // "ソ" and "表" end in 0x5C, a backslash inside a quoted name unless read as Shift_JIS.
        {"raw Shift_JIS",
         "From: \"" + Encode("ソフト開発部 表", "CP932") + "\" <dev@example.jp>\r\n" +
             "Subject: " + Encode("ご確認ください①", "CP932") + "\r\n\r\n",
         {"ソフト開発部 表", "ご確認ください①"}},
        {"raw UTF-8", "From: 田中 <tanaka@example.jp>\r\nSubject: 日本語 ✓\r\n\r\n", {"田中", "日本語 ✓"}},
        {"raw ISO-8859-1", "From: Jos\xE9 <jose@example.com>\r\nSubject: Caf\xE9\r\n\r\n", {"José", "Café"}},
        {"UTF-8 B and Q",
         "From: =?UTF-8?Q?Jos=C3=A9_Garc=C3=ADa?= <jose@example.com>\r\n"
         "Subject: =?utf-8?B?R3LDvMOfZSBhdXMgTcO8bmNoZW4g8J+OiQ==?=\r\n\r\n",
         {"José García", "Grüße aus München 🎉"}},
        {"encoded words in four charsets and raw UTF-8 in one subject",
         "Subject: Re: =?iso-2022-jp?B?GyRCRnxLXDhsGyhC?= =?UTF-8?Q?caf=C3=A9?= and "
         "=?shift_jis?B?im2URg==?= / =?euc-jp?B?yb28qA==?= ✓\r\n\r\n",
         {"", "Re: 日本語café and 確認 / 表示 ✓"}},
        {"raw Shift_JIS beside an encoded word",
         "Subject: " + Encode("件名:", "CP932") + " =?UTF-8?B?5pel5pys?=\r\n\r\n", {"", "件名: 日本"}},
        {"an encoded word in a quoted name", "From: \"=?UTF-8?B?5pel5pys?=\" <a@example.jp>\r\n\r\n",
         {"日本", ""}},
    };
    ExpectSummaries(std::begin(cases), std::end(cases));
}

// `bytes` as one encoded word with the label `charset`, in base64 ('B') or as "=XX" ('Q').
std::string Word(std::string_view charset, char encoding, std::string_view bytes) {
    std::string payload;
    if (encoding == 'B') {
        std::unique_ptr<gchar, decltype(&g_free)> base64(
            g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), &g_free);
        payload = base64.get();
    } else {
        constexpr std::string_view kHex = "0123456789ABCDEF";
        for (const char c : bytes) payload += {'=', kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
    }
    return "=?" + std::string(charset) + "?" + encoding + "?" + payload + "?=";
}

TEST(SummariseHeaders, ReadsWhatJapaneseAndBrokenMailersWrite) {
    // Code page 932's own characters (NEC row 13), and 0x5C and 0x7E, which strict JIS tables
    // read as a yen sign and an overline: whichever Japanese label a mail carries, its mailer
    // meant them as code page 932 has them.
    const std::string text = "①㈱Ⅱ a\\b~c";
    const std::string jis = "\x1b$B-!-j-6\x1b(B a\\b~c";
    const std::string sjis = Encode(text, "CP932");
    const std::string euc = Encode(text, "EUC-JP-MS");
    const std::string halfWidth = Encode("ｱｲｳｴ", "CP932");
    const Case cases[] = {
        {"ISO-2022-JP word", "Subject: " + Word("ISO-2022-JP", 'B', jis) + "\r\n", {"", text}},
        {"Shift_JIS word", "Subject: " + Word("Shift_JIS", 'B', sjis) + "\r\n", {"", text}},
        {"SJIS word", "Subject: " + Word("SJIS", 'Q', sjis) + "\r\n", {"", text}},
        {"x-sjis word", "Subject: " + Word("x-sjis", 'B', sjis) + "\r\n", {"", text}},
        {"Windows-31J word", "Subject: " + Word("Windows-31J", 'B', sjis) + "\r\n", {"", text}},
        {"EUC-JP word", "Subject: " + Word("EUC-JP", 'B', euc) + "\r\n", {"", text}},
        {"raw ISO-2022-JP", "Subject: " + jis + "\r\n", {"", text}},
        {"raw Shift_JIS", "Subject: " + sjis + "\r\n", {"", text}},
        {"raw EUC-JP", "Subject: " + euc + "\r\n", {"", text}},
        {"a Shift_JIS name", "From: " + Word("Shift_JIS", 'B', Encode("㈱ソフト開発", "CP932")) + " <dev@example.jp>\r\n",
         {"㈱ソフト開発", ""}},

        // Mailers that split a subject into words at any byte: each run of words is read whole.
        {"あ / ① / い as three ISO-2022-JP words",
         "Subject: =?ISO-2022-JP?B?GyRCJCIbKEI=?= =?ISO-2022-JP?B?GyRCLSEbKEI=?=\r\n =?ISO-2022-JP?B?GyRCJCQbKEI=?=\r\n",
         {"", "あ①い"}},
        {"an ISO-2022-JP word that goes on in the next without a new escape",
         "Subject: " + Word("ISO-2022-JP", 'B', "\x1b$B$\"") + " " + Word("ISO-2022-JP", 'B', "$$\x1b(B") + " x\r\n",
         {"", "あい x"}},
        {"a UTF-8 character split across two words", "Subject: =?UTF-8?B?44GC4w==?= =?UTF-8?B?gYTjgYY=?=\r\n",
         {"", "あいう"}},
        {"a Shift_JIS character split across two words, in B and in Q",
         "Subject: " + Word("Shift_JIS", 'B', "\x82") + "\t" + Word("SJIS", 'Q', "\xA0\x82\xA2") + "\r\n", {"", "あい"}},

        // Half-width katakana: its Shift_JIS bytes also read as EUC-JP kanji ("渦慨").
        {"raw Shift_JIS half-width katakana", "Subject: " + halfWidth + "\r\n", {"", "ｱｲｳｴ"}},
        {"raw ISO-2022-JP half-width katakana", "Subject: \x1b(I1234\x1b(B!\r\n", {"", "ｱｲｳｴ!"}},
        {"ISO-2022-JP half-width katakana word", "Subject: " + Word("ISO-2022-JP", 'B', "\x1b(I1234\x1b(B") + "\r\n",
         {"", "ｱｲｳｴ"}},

        // A first line that is not a header hides none of those after it.
        {"a stray first line", "X\r\nFrom: Taro <taro@example.jp>\r\nSubject: hi\r\n\r\n", {"Taro", "hi"}},
        {"nothing but lines that are not headers", "junk\r\nmore junk", {"", ""}},
        {"an mbox From line and its continuation",
         "From taro@example.jp Mon Dec 14 12:00:00 2026\n more\nSubject: hi\nFrom: taro@example.jp\n\n",
         {"taro@example.jp", "hi"}},

        // What only looks like the start of an encoded word stays as written, beside real words.
        {"stray starts beside a word", "Subject: =?x =?UTF-8?B?5pel?= a=?b =?UTF-8?Q?c\r\n",
         {"", "=?x 日 a=?b =?UTF-8?Q?c"}},

        // A From that names no address still says who wrote.
        {"a From without address", "From: Taro Yamada\r\n", {"Taro Yamada", ""}},
        {"an encoded From without address", "From: =?UTF-8?B?5bGx55Sw?=\r\n", {"山田", ""}},
    };
    ExpectSummaries(std::begin(cases), std::end(cases));
}

TEST(SummariseHeaders, ReadsTheHeadersWhateverTheirShape) {
    const Case cases[] = {
        {"folded lines",
         "From: \"Long\r\n Name\" <a@example.jp>\r\n"
         "Subject: =?UTF-8?B?5pel5pys?=\r\n =?UTF-8?B?6Kqe?=\r\n\tand more\r\n  text\r\n\r\n",
         {"Long Name", "日本語 and more text"}},
        {"no Subject", "From: a@example.jp\r\n\r\n", {"a@example.jp", ""}},
        {"no From", "Subject: hello\r\n\r\n", {"", "hello"}},
        {"an empty From and Subject", "From: \r\nSubject:\r\n\r\n", {"", ""}},
        {"an address alone", "From: yamada@example.jp\r\n\r\n", {"yamada@example.jp", ""}},
        {"an address in brackets", "From: <yamada@example.jp>\r\n\r\n", {"yamada@example.jp", ""}},
        {"an empty quoted name", "From: \"\" <yamada@example.jp>\r\n\r\n", {"yamada@example.jp", ""}},
        {"a name of nothing but a bidirectional override", "From: =?utf-8?B?4oCu?= <x@example.jp>\r\n\r\n",
         {"x@example.jp", ""}},
        {"the first of several", "From: First <first@example.jp>, Second <second@example.jp>\r\n\r\n",
         {"First", ""}},
        {"the first member of a group",
         "From: Team: =?UTF-8?Q?Jos=C3=A9?= <jose@example.jp>, b@example.jp;\r\n\r\n", {"José", ""}},
        {"past an empty group", "From: undisclosed-recipients:;, c@example.jp\r\n\r\n", {"c@example.jp", ""}},
        {"no mailbox at all", "From: undisclosed-recipients:;\r\n\r\n", {"", ""}},
        // Only the first few addresses are read: commas in a quoted name, a comment or angle
        // brackets are no ends of an address.
        {"commas inside a quoted name", "From: \"Y\\\",,,,,,,,,,T\" <y@example.jp>, x@example.jp\r\n\r\n", {"Y\",,,,,,,,,,T", ""}},
        {"commas inside a comment", "From: (a,,,,,,,,,(,,,)) Taro <t@example.jp>\r\n\r\n", {"Taro", ""}},
        {"commas inside angle brackets (an old source route)",
         "From: Routed <@a.jp,@b.jp,@c.jp,@d.jp,@e.jp,@f.jp,@g.jp,@h.jp,@i.jp:r@example.jp>\r\n\r\n", {"Routed", ""}},
        {"a thousand addresses", "From: " + Repeat("a, ", 1000) + "Last <last@example.jp>\r\n\r\n", {"a", ""}},
        {"names in any case, LF line ends, no blank line; the first of a repeated header",
         "subject: first\nSUBJECT: second\nfrom: x@example.jp", {"x@example.jp", "first"}},
        {"nothing after the blank line is a header", "X-A: b\r\nSubject: a\r\n\r\nSubject: body\r\n", {"", "a"}},
        {"an empty block", "", {"", ""}},
        {"a blank line first", "\r\nSubject: body\r\n", {"", ""}},
        {"no header at all", "not a header\r\n\r\n", {"", ""}},
    };
    ExpectSummaries(std::begin(cases), std::end(cases));
}

TEST(SummariseHeaders, ShowsHostileTextAsPlainText) {
    const Case cases[] = {
        {"tags stay as those characters",
         "From: \"<b>Boss</b>\" <boss@example.jp>\r\n"
         "Subject: <img src=x onerror=alert(1)> =?UTF-8?Q?=3Cscript=3E?=\r\n\r\n",
         {"<b>Boss</b>", "<img src=x onerror=alert(1)> <script>"}},
        {"bidirectional controls, controls and line breaks inside encoded words",
         "From: =?utf-8?B?4oCu4oGmQm9zc+KBqQ==?= <boss@example.jp>\r\n"
         "Subject: =?utf-8?B?aW52b2ljZeKArmducC5leGUHDQpsaW5l?=\r\n\r\n",
         {"Boss", "invoicegnp.exe line"}},
        {"raw controls", "Subject: a\x1b[31mred\x07\r\n\r\n", {"", "a[31mred"}},
        {"broken encoded words are shown as written",
         "Subject: =?UTF-8?X?abc?= =??B?5pel?= =?UTF-8?B?5pel5pys\r\n\r\n",
         {"", "=?UTF-8?X?abc?= =??B?5pel?= =?UTF-8?B?5pel5pys"}},
        // A character cut off at the end shows as U+FFFD, as in a raw value.
        {"an ISO-2022-JP word that never shifts back", "Subject: =?ISO-2022-JP?B?GyRCRnxL?= end\r\n\r\n",
         {"", "日\xEF\xBF\xBD end"}},
        {"an encoded word in a charset nobody knows", "Subject: =?x-unknown?Q?abc?=\r\n\r\n", {"", "abc"}},
        {"invalid UTF-8 inside a raw ISO-2022-JP value",
         "Subject: \x1b$BF|\x1b(B \xFF\r\n\r\n", {"", "日 \xEF\xBF\xBD"}},
    };
    ExpectSummaries(std::begin(cases), std::end(cases));
}

// Whether `text` is `unit` over and over, at least `times` times (without printing all of it).
testing::AssertionResult RepeatsAtLeast(const std::string& text, std::string_view unit, std::size_t times) {
    const std::size_t count = text.size() / unit.size();
    if (count < times) return testing::AssertionFailure() << "only " << count << " times: " << text.substr(0, 80);
    if (text != Repeat(unit, count)) return testing::AssertionFailure() << "not only repeats: " << text.substr(0, 80);
    return testing::AssertionSuccess();
}

TEST(SummariseHeaders, ReadsLargeHeadersUpToTheLimits) {
    // 10,000 characters in 1,000 folded encoded words: far more than a line shows is decoded,
    // and the value is cut between two words, never inside one.
    const std::string encoded = Repeat("=?UTF-8?B?" + Repeat("44GC", 10) + "?=\r\n ", 1000);
    const HeaderSummary longEncoded = SummariseHeaders("Subject: " + encoded + "\r\n\r\n");
    EXPECT_TRUE(RepeatsAtLeast(longEncoded.subject, "あ", 1000));
    EXPECT_EQ(longEncoded.subject.size() % 30, 0u) << "a cut inside an encoded word";

    // With no space to cut at, the cut falls between two characters.
    const HeaderSummary longRaw = SummariseHeaders("Subject: " + Repeat("あ", 10000) + "\r\n\r\n");
    EXPECT_TRUE(RepeatsAtLeast(longRaw.subject, "あ", 1000));

    const std::string plain = Repeat("abcdefghi ", 1000);
    EXPECT_EQ(SummariseHeaders("Subject: " + plain + "\r\n\r\n").subject, plain.substr(0, plain.size() - 1));

    std::string manyAddresses = "From: =?UTF-8?B?5pel5pys?= <first@example.jp>";
    for (int i = 1; i < 1000; ++i) {
        manyAddresses += ",\r\n Person " + std::to_string(i) + " <p" + std::to_string(i) + "@example.jp>";
    }
    EXPECT_EQ(SummariseHeaders(manyAddresses + "\r\n\r\n").sender, "日本");

    // Every character unreadable (row 9 is empty in code page 932), each costing a restart of
    // the conversion.
    const HeaderSummary unreadable = SummariseHeaders("Subject: \x1b$B" + Repeat(")!", 20000) + "\x1b(B\r\n\r\n");
    EXPECT_TRUE(RepeatsAtLeast(unreadable.subject, "\xEF\xBF\xBD", 1000));

    const std::string filler = "X-Filler: " + std::string(mail::kHeaderBlockLimit - 100, 'a') + "\r\n";
    EXPECT_EQ(SummariseHeaders(filler + "Subject: early\r\n\r\n").subject, "early");
    EXPECT_EQ(SummariseHeaders(filler + "X-More: " + std::string(200, 'b') + "\r\nSubject: late\r\n\r\n").subject, "");
}

// Values that make GMime's decoders work in time growing with the square of their length are
// read only as far as the limits allow (bench/mail measures the time).
TEST(SummariseHeaders, ReadsHostileValuesOnlyUpToTheLimits) {
    EXPECT_EQ(SummariseHeaders("From: " + Repeat("a,", 30000) + "\r\n\r\n").sender, "a");
    const HeaderSummary unfinished = SummariseHeaders("Subject: " + Repeat("=?UTF-8?B?a ", 5000) + "\r\n\r\n");
    EXPECT_TRUE(RepeatsAtLeast(unfinished.subject + " ", "=?UTF-8?B?a ", 1000));
}

}  // namespace
