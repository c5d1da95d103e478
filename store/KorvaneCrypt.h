#pragma once
// The keyed byte addition that keeps the texts of "account.dat" from standing there as plain
// text. It hides, it does not protect: anyone with the key file reads the passwords, which is why
// the account file and the data folder are for the user alone.

#include "store/ScrambleKey.h"

#include <optional>
#include <string>
#include <string_view>

class TKorvane_Crypt {
public:
    // Each byte i (from 1) of `text` plus key character (i mod 16) + 1, modulo 256, as two
    // upper-case hexadecimal digits: 2n characters for n bytes; empty for an empty text.
    static std::string EncodeText(const TScrambleKey& key, std::string_view text);

    // The reverse: pieces of two hexadecimal digits (either case) from the start, the last piece
    // one digit when the length is odd, each less its key character. Nothing when a character is
    // not a hexadecimal digit.
    static std::optional<std::string> DecodeText(const TScrambleKey& key, std::string_view scrambled);
};
