#pragma once
// The 256-byte stored text field of the settings, account and event log records: one length
// byte, then up to 255 bytes of code page 932 text. The bytes behind the length are kept as they
// are (an earlier, longer value's tail survives a shorter one), because they are part of the
// files that the program writes back. The account file is the exception: its scrambled texts are
// written with zeros behind them, so that no earlier password outlives a change.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

struct ShortString {
    std::uint8_t bytes[256];

    std::size_t Length() const noexcept { return bytes[0]; }
    std::string Text() const { return std::string(reinterpret_cast<const char*>(bytes + 1), bytes[0]); }
    // Stores the first 255 bytes of `text`; bytes behind it keep their values.
    void Assign(std::string_view text) noexcept
    {
        const std::size_t length = std::min<std::size_t>(text.size(), 255);
        bytes[0] = static_cast<std::uint8_t>(length);
        std::memcpy(bytes + 1, text.data(), length);
    }
};
static_assert(sizeof(ShortString) == 256 && alignof(ShortString) == 1);
