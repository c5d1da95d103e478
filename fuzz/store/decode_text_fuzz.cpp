// DecodeText on any key and any scrambled text: the first 16 bytes are the key, the rest the
// text. A text that decodes and has an even length encodes back to itself in upper case; any
// text survives encoding and decoding.
#include "store/KorvaneCrypt.h"

#include <cctype>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < TScrambleKey::kUsedLength) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const TScrambleKey key = TScrambleKey::FromText(input.substr(0, TScrambleKey::kUsedLength)).value();
    const std::string_view text = input.substr(TScrambleKey::kUsedLength);

    if (const auto decoded = TKorvane_Crypt::DecodeText(key, text)) {
        if (decoded->size() != (text.size() + 1) / 2) __builtin_trap();
        if (text.size() % 2 == 0) {
            std::string upper(text);
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (TKorvane_Crypt::EncodeText(key, *decoded) != upper) __builtin_trap();
        }
    }
    const auto back = TKorvane_Crypt::DecodeText(key, TKorvane_Crypt::EncodeText(key, text));
    if (!back || *back != text) __builtin_trap();
    return 0;
}
