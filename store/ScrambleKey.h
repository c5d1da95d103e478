#pragma once
// ScrambleKey: the installation's key for the texts of "account.dat". It lives in the key file
// "scramble.key" beside the program (the build copies it there); every installation that shares
// account files needs the same file. Only the first 16 characters take part in the scrambling.

#include "platform/Result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr const char* kScrambleKeyFileName = "scramble.key";

class TScrambleKey {
public:
    static constexpr std::size_t kUsedLength = 16;

    // A key from its text (code page 932 bytes): at least 16 characters, else an error.
    static Result<TScrambleKey> FromText(std::string_view text);

    // Character `position` of the key, counted from 1 (1 to 16).
    std::uint8_t Character(std::size_t position) const noexcept { return characters_[(position - 1) % kUsedLength]; }

private:
    std::array<std::uint8_t, kUsedLength> characters_{};
};

// Reads programFolder + "scramble.key" (`programFolder` native, with its trailing "/"). The key
// is the file's first line; a line ending after it is not part of it. A missing or unreadable
// file, or a key shorter than 16 characters, is an error with the code ENOKEY whose message
// (UTF-8, for the event log) says what is wrong and where the file is expected. LoadAccounts and
// SaveAccounts pass this error on, code included.
Result<TScrambleKey> LoadScrambleKey(const std::string& programFolder);

// For a message box when an error has the code ENOKEY: why the accounts are neither loaded nor
// saved (code page 932).
const std::string& ScrambleKeyProblemText();
