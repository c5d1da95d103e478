#include "pop3/Apop.h"

#include <openssl/evp.h>

#include <stdexcept>

MD5Bytes MD5Digest(std::string_view bytes) {
    MD5Bytes digest{};
    unsigned int length = 0;
    // The default provider always has MD5; failing here means a broken OpenSSL installation.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 ||
        length != digest.size()) {
        throw std::runtime_error("OpenSSL cannot compute MD5");
    }
    return digest;
}

std::string DigestToHex(const unsigned char digest[16]) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(32);
    for (int i = 0; i < 16; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0f];
    }
    return hex;
}

std::optional<std::string> ApopTimestamp(std::string_view greeting) {
    const auto open = greeting.find('<');
    const auto close = greeting.find('>');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    return std::string(greeting.substr(open, close - open + 1));
}

std::string ApopDigest(std::string_view timestamp, std::string_view password, TAPOPDigestMode mode) {
    std::string digest;
    UpdateApopDigest(digest, timestamp, password, mode);
    return digest;
}

void UpdateApopDigest(std::string& digest, std::string_view timestamp, std::string_view password,
                      TAPOPDigestMode mode) {
    if (mode != ADM_HEX_STR && mode != ADM_BINARY_STR) return;
    std::string input;
    input.reserve(timestamp.size() + password.size());
    input.append(timestamp).append(password);
    const MD5Bytes bytes = MD5Digest(input);
    if (mode == ADM_HEX_STR) {
        digest = DigestToHex(bytes.data());
    } else {
        digest.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
}
