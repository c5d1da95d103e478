#pragma once
// A header value as it came from the server, before its encoded words are decoded: bytes in
// whatever charset the sending program used, since raw 8-bit and raw ISO-2022-JP headers are
// common in Japanese mail.
//
// Japanese mail is read as the mailers that wrote most of it read it: with code page 932's
// characters beyond JIS X 0208 (circled numbers "①", "㈱", Roman numerals "Ⅱ", the NEC and IBM
// rows) and with 0x5C and 0x7E as backslash and tilde, whichever Japanese charset the mail
// names. iconv's strict JIS tables would lose those characters and turn 0x5C into a yen sign.

#include <optional>
#include <string>
#include <string_view>

namespace mail {

// The charsets tried, in order, for a header value that is neither ASCII nor valid UTF-8.
// A charset is taken when the whole value converts without error and without C1 control
// characters; ISO-8859-1 always converts. EUC-JP comes before CP932 because EUC-JP text of
// kana alone also reads as CP932 half-width katakana without error, while Shift_JIS text nearly
// never passes EUC-JP: its hiragana, katakana and most kanji start with bytes 0x81..0x9F, which
// EUC-JP reads only as C1 controls. The one exception is Shift_JIS half-width katakana, whose
// bytes 0xA1..0xDF pair up as EUC-JP kanji: a value whose 8-bit bytes all lie there, that CP932
// reads cleanly and whose EUC-JP reading has no kana or symbol at all, is read as CP932.
inline constexpr const char* kRawHeaderCharsets[] = {"EUC-JP-MS", "CP932", "ISO-8859-1"};

// Returns an unfolded raw header value as UTF-8, leaving its RFC 2047 encoded words (ASCII) for
// the decoder:
// - a value with an ISO-2022-JP designation (ESC $ B, ESC $ @, ESC $ ( F, ESC ( J, ESC ( I)
//   is read as ISO-2022-JP (Iso2022JpToUtf8);
// - valid UTF-8 (ASCII included) is returned as it is;
// - anything else is converted from the first charset of kRawHeaderCharsets that fits.
// What a conversion cannot read becomes U+FFFD, one per character, and it carries on after it.
// Linear in the length of `raw`.
std::string RawHeaderToUtf8(std::string_view raw);

// ISO-2022-JP as UTF-8, read through code page 932: JIS X 0208 (ESC $ B, ESC $ @, ESC $ ( B)
// including the rows code page 932 adds, JIS X 0201 katakana (ESC ( I), and ASCII for ESC ( B
// and ESC ( J alike. Characters of other sets, bytes outside the designated set and a
// character or escape cut off at the end each become one U+FFFD. Linear in the length.
std::string Iso2022JpToUtf8(std::string_view text);

// The charset that a charset label of a mail stands for when read here: "CP932" for the
// Shift_JIS names, "EUC-JP-MS" for the EUC-JP names, "ISO-2022-JP" for the ISO-2022-JP names
// (read by Iso2022JpToUtf8); any other label as it is. Case does not matter.
std::string ReadingCharset(std::string_view label);

// `bytes` in the charset `label` names (read as ReadingCharset says) as UTF-8; what the charset
// cannot read becomes U+FFFD. Nothing when iconv does not know the charset.
std::optional<std::string> CharsetToUtf8(std::string_view bytes, std::string_view label);

}  // namespace mail
