#include "pop3/Apop.h"

#include <openssl/evp.h>

#include <string>

std::string DigestToHex(const unsigned char digest[16])
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < 16; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0F];
    }
    return hex;
}

std::optional<std::string> ApopTimestamp(std::string_view greeting)
{
    const auto open = greeting.find('<');
    const auto close = greeting.find('>');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    return std::string(greeting.substr(open, close - open + 1));
}

std::string ApopDigest(std::string_view timestamp, std::string_view password, TAPOPDigestMode mode)
{
    std::string input(timestamp);
    input += password;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr);
    if (mode == ADM_HEX_STR) return DigestToHex(digest);
    return std::string(reinterpret_cast<const char*>(digest), 16);
}
