#pragma once
// APOP digest (stand-in with the agreed interface until the digest's own unit lands).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum TAPOPDigestMode : std::uint8_t { ADM_HEX_STR = 0, ADM_BINARY_STR = 1 };

std::string DigestToHex(const unsigned char digest[16]);
std::optional<std::string> ApopTimestamp(std::string_view greeting);
std::string ApopDigest(std::string_view timestamp, std::string_view password, TAPOPDigestMode mode);
