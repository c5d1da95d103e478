#pragma once
// RFC 2047 encoded words made ready for GMime's decoder, which reads each word on its own and
// hands its charset label to iconv as it is written.

#include <string>
#include <string_view>

namespace mail {

// Returns `value` (UTF-8, unfolded) with its encoded words rewritten, the rest as it is:
// - a run of encoded words in the same charset with only spaces or tabs between them is
//   decoded as one text, so that a character split across two words (as some mailers split
//   them) is read whole; the run becomes one UTF-8 encoded word;
// - so does every ISO-2022-JP word, read by Iso2022JpToUtf8;
// - a word on its own in another charset is left to GMime to decode, its label replaced by
//   ReadingCharset's (Shift_JIS names become CP932, EUC-JP names EUC-JP-MS).
// A run in a charset iconv does not know is left as it is. Payloads are decoded with GMime's
// base64 and quoted-printable decoders. Linear in the length of `value`; the result is at most
// about twice as long.
//
// With StrayStarts::Mark, an "=?" that begins no encoded word gets a control character (U+001F)
// between its two bytes, which PlainText drops again: GMime's decoder would otherwise look for
// the end of each such word through the rest of the value, which makes a long value of them cost
// time growing with the square of its length. For text only: an address parser reads the mark.
enum class StrayStarts { Keep, Mark };
std::string PrepareEncodedWords(std::string_view value, StrayStarts stray = StrayStarts::Keep);

}  // namespace mail
