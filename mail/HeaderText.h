#pragma once
// A header value as it came from the server, before its encoded words are decoded: bytes in
// whatever charset the sending program used, since raw 8-bit and raw ISO-2022-JP headers are
// common in Japanese mail.

#include <string>
#include <string_view>

namespace mail {

// The charsets tried, in order, for a header value that is neither ASCII nor valid UTF-8.
// A charset is taken when the whole value converts without error and without C1 control
// characters; ISO-8859-1 always converts. EUC-JP comes before CP932 because EUC-JP text of
// kana alone also reads as CP932 half-width katakana without error, while Shift_JIS text nearly
// never passes EUC-JP: its hiragana, katakana and most kanji start with bytes 0x81..0x9F, which
// EUC-JP reads only as C1 controls.
inline constexpr const char* kRawHeaderCharsets[] = {"EUC-JP", "CP932", "ISO-8859-1"};

// Returns an unfolded raw header value as UTF-8, leaving its RFC 2047 encoded words (ASCII) for
// the decoder:
// - a value with the ISO-2022-JP escape sequences ESC $ B, ESC $ @ or ESC ( J is converted
//   from ISO-2022-JP;
// - valid UTF-8 (ASCII included) is returned as it is;
// - anything else is converted from the first charset of kRawHeaderCharsets that fits.
// What a conversion cannot read becomes U+FFFD, and it carries on after it. Linear in the
// length of `raw`.
std::string RawHeaderToUtf8(std::string_view raw);

}  // namespace mail
