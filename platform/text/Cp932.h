#pragma once
// The one codec between the system's code page 932 texts and Unicode (glibc iconv "CP932": 0x5C
// stays a backslash and the NEC and IBM extension rows are present). Texts are held as bytes in
// std::string; conversion happens only where text is shown or edited, or read from UTF-8 source.

#include <optional>
#include <string>
#include <string_view>

namespace cp932 {

// True for a byte that starts a double-byte character (0x81-0x9F, 0xE0-0xFC).
constexpr bool IsLeadByte(unsigned char byte) noexcept
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Length in bytes (1 or 2) of the character that starts at `pos`; a lead byte at the end counts 1.
std::size_t CharLength(std::string_view text, std::size_t pos) noexcept;

// Code page 932 to UTF-8. A byte sequence that is not a character (a lone lead byte, an invalid
// trail byte) becomes U+FFFD for its first byte and decoding goes on with the next byte.
std::string ToUtf8(std::string_view text);

// UTF-8 to code page 932; nothing when some character has no code page 932 form or the input is
// not UTF-8.
std::optional<std::string> FromUtf8(std::string_view utf8);

// As FromUtf8, with every character that has no code page 932 form replaced by "?".
std::string FromUtf8Lossy(std::string_view utf8);

// For the program's own fixed texts, written in UTF-8 source; call sites keep the result in a
// static so that each text is converted once. Every such text is representable; one that is not
// is a programming error (it aborts).
std::string Text(std::string_view utf8);

}  // namespace cp932
