/*
 * Both public functions walk the text one code point at a time with DecodeAt, which never reads
 * past the end and always moves forward by at least one byte. PlainText re-encodes each code point
 * it keeps with AppendUtf8 and tracks whether a space is owed before the next visible character.
 * IsValidUtf8 stops at the first sequence DecodeAt marks as invalid.
 */
#include "mail/PlainText.h"

namespace mail {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

struct CodePoint {
    char32_t value = kReplacementCharacter;
    std::size_t length = 1;  // bytes read; at least one, so decoding always moves on
    bool valid = false;
};

// Reads one code point at `at`. An invalid sequence reads as U+FFFD over its maximal subpart:
// the longest start of a well-formed sequence, or one byte.
CodePoint DecodeAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {lead, 1, true};

    // Continuation bytes that follow and the range the first of them must lie in (which keeps
    // out overlong forms, surrogates and values above U+10FFFF).
    std::size_t following = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        following = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        following = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        following = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Continuation bytes 0x80..0xBF, the overlong leads 0xC0 and 0xC1, and 0xF5..0xFF can
        // start nothing, so the default CodePoint reads them as one U+FFFD over one byte.
        return {};
    }

    // Keeps the lead's payload bits: 0x1F for two-byte leads, 0x0F for three-byte leads and 0x07
    // for four-byte leads. For example, 0xE3 gives 0xE3 & 0x0F = 3.
    char32_t value = lead & (0x3F >> following);
    for (std::size_t i = 1; i <= following; ++i) {
        // The length is `i`, the bytes read so far without the bad one, so the bad byte is read
        // again as the start of the next sequence. For example, "\xE3\x81A" gives one U+FFFD for
        // two bytes, then "A".
        if (at + i >= text.size()) return {kReplacementCharacter, i, false};
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (byte < low || byte > high) return {kReplacementCharacter, i, false};
        value = (value << 6) | (byte & 0x3F);
        // Only the first continuation byte has a narrowed range; the later ones take any value in
        // 0x80..0xBF.
        low = 0x80;
        high = 0xBF;
    }
    return {value, following + 1, true};
}

void AppendUtf8(std::string& out, char32_t value) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

bool IsSpaceOrLineBreak(char32_t c) {
    return c == U' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool IsBidirectionalControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string PlainText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool spaceDue = false;
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint c = DecodeAt(text, at);
        at += c.length;
        if (IsSpaceOrLineBreak(c.value)) {
            // A space is owed only once something has been written, which drops leading spaces. It
            // is written only before a later visible character, which drops trailing spaces.
            spaceDue = !out.empty();
            continue;
        }
        // Removed controls leave spaceDue as it is, so "a \x01 b" becomes "a b" with a single
        // space.
        if (IsControl(c.value) || IsBidirectionalControl(c.value)) continue;
        if (spaceDue) {
            out += ' ';
            spaceDue = false;
        }
        // The U+FFFD that DecodeAt gives for invalid input is neither a space nor a control, so it
        // ends up here and is kept.
        AppendUtf8(out, c.value);
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint c = DecodeAt(text, at);
        if (!c.valid) return false;
        at += c.length;
    }
    return true;
}

}  // namespace mail
