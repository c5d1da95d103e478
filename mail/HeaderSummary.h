#pragma once
// Who wrote a mail and about what, from its raw header block (the answer to POP3 `TOP n 0`).

#include <cstddef>
#include <string>
#include <string_view>

namespace mail {

// The most of a header block that is read; bytes beyond it are ignored.
inline constexpr std::size_t kHeaderBlockLimit = 64 * 1024;

// The most of a From and of a Subject value (unfolded, in UTF-8) that is decoded, cut after the
// last space or tab within the limit. A line shows far less, and GMime's decoders take time
// that grows with the square of some hostile values' length: a From of many comma-separated
// words without an address, a Subject of many unfinished encoded words ("=?UTF-8?B?a ...").
// The first mailbox of a From lies within its first kilobytes.
inline constexpr std::size_t kFromLimit = 2 * 1024;
inline constexpr std::size_t kSubjectLimit = 16 * 1024;

struct HeaderSummary {
    // First mailbox of From: its display name, else its address; the decoded From text when it
    // holds no address at all ("From: Taro Yamada"); empty when there is no From or it names
    // only an empty group.
    std::string sender;
    std::string subject;  // empty when there is no Subject
    bool operator==(const HeaderSummary&) const = default;
};

// Parses `rawHeaderBlock` (header lines as sent, CRLF or LF, folded or not, with or without the
// blank line that ends them; lines before the first "name:" line, such as an mbox "From " line,
// are skipped) with GMime and decodes From and Subject into UTF-8: RFC 2047 encoded words in any
// charset iconv knows (see PrepareEncodedWords for words split across words and for Japanese
// labels), raw ISO-2022-JP and raw 8-bit values (see RawHeaderToUtf8 for the charsets tried),
// both texts passed through PlainText. Never fails:
// what cannot be read is left out or shown as U+FFFD. Only the first kHeaderBlockLimit bytes
// are read, and of From and Subject only as much as kFromLimit and kSubjectLimit allow.
//
// Initialises GMime the first time it is called. GMime's converter cache is shared, so call
// it from one thread (the program calls it on its event loop's thread).
HeaderSummary SummariseHeaders(std::string_view rawHeaderBlock);

}  // namespace mail
