/*
 * Turns text into upper-case hexadecimal after adding a key byte to each text byte, and turns it
 * back. EncodeText and DecodeText both count positions from 1 and pick the key character for each
 * position through KeyFor, so decoding an encoded text gives back the same bytes.
 */
#include "store/KorvaneCrypt.h"

namespace {
// Gives the value of one hexadecimal digit in either case, and -1 for anything else; DecodeText
// treats -1 as a text it cannot decode.
int HexDigitValue(char digit) noexcept
{
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
}

// Text byte i (from 1) pairs with key character (i mod 16) + 1.
std::uint8_t KeyFor(const TScrambleKey& key, std::size_t position) noexcept
{
    // Positions 1 to 15 take key characters 2 to 16, and position 16 takes character 1 (16 % 16 +
    // 1). Position 17 gives 17 % 16 + 1 = 2 again.
    return key.Character(position % TScrambleKey::kUsedLength + 1);
}
}  // namespace

std::string TKorvane_Crypt::EncodeText(const TScrambleKey& key, std::string_view text)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string scrambled;
    scrambled.reserve(text.size() * 2);
    for (std::size_t i = 1; i <= text.size(); ++i) {
        // The cast wraps the sum modulo 256: a text byte 0xF0 plus a key byte 0x20 is 0x110,
        // stored as 0x10 and written as "10".
        const auto byte = static_cast<std::uint8_t>(static_cast<std::uint8_t>(text[i - 1]) + KeyFor(key, i));
        scrambled += kDigits[byte >> 4];
        scrambled += kDigits[byte & 0x0F];
    }
    return scrambled;
}

std::optional<std::string> TKorvane_Crypt::DecodeText(const TScrambleKey& key, std::string_view scrambled)
{
    std::string text;
    text.reserve((scrambled.size() + 1) / 2);
    // j counts the pieces from 1, so each piece meets the same key position that EncodeText used
    // for its byte.
    for (std::size_t start = 0, j = 1; start < scrambled.size(); start += 2, ++j) {
        int piece = 0;
        // The bound on the string's size lets a trailing single digit stand as a piece of its own:
        // "7" gives the piece 7.
        for (std::size_t k = start; k < start + 2 && k < scrambled.size(); ++k) {
            const int digit = HexDigitValue(scrambled[k]);
            if (digit < 0) return std::nullopt;
            piece = piece * 16 + digit;
        }
        // Subtracting modulo 256 undoes the wrap: 0x10 less 0x20 is -16, and the cast turns that
        // back into 0xF0.
        text += static_cast<char>(static_cast<std::uint8_t>(piece - KeyFor(key, j)));
    }
    return text;
}
