#pragma once
// Text from a mail, made safe to show as plain text in one line.

#include <string>
#include <string_view>

namespace mail {

// Returns `text` (UTF-8, possibly invalid) as valid UTF-8 fit for one line of plain text:
// - every invalid sequence becomes U+FFFD (one per maximal invalid subpart, as Unicode advises);
// - tabs and line breaks (CR, LF, VT, FF, NEL, U+2028, U+2029) count as spaces; every run of
//   spaces becomes one space, and none is left at either end;
// - the other control characters (C0, DEL, C1) and the bidirectional controls (U+061C,
//   U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) are removed, so a subject cannot turn the
//   rest of a line around or break it.
// Markup is left as it is: escaping belongs to whatever shows the text.
// Linear in the length of `text`.
std::string PlainText(std::string_view text);

// Whether `text` is well-formed UTF-8 (NUL bytes and other controls included).
bool IsValidUtf8(std::string_view text);

}  // namespace mail
