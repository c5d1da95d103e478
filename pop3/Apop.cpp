/*
 * Computes the APOP digest with OpenSSL's MD5. ApopTimestamp cuts the timestamp out of a greeting,
 * and IsApopTimestamp decides whether it may be digested. UpdateApopDigest hashes timestamp and
 * password and renders the result as hex or as raw bytes. ApopDigest and MD5Digest wrap
 * UpdateApopDigest and TryMD5Digest, throwing where those report failure.
 */
#include "pop3/Apop.h"

#include <openssl/evp.h>

#include <stdexcept>

std::optional<MD5Bytes> TryMD5Digest(std::string_view bytes) {
    MD5Bytes digest{};
    unsigned int length = 0;
    // A FIPS-restricted OpenSSL has no MD5 to fetch; the call then fails instead of digesting.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 ||
        length != digest.size()) {
        // A reported length other than 16 also counts as failure, so a returned digest is fully
        // filled.
        return std::nullopt;
    }
    return digest;
}

MD5Bytes MD5Digest(std::string_view bytes) {
    const auto digest = TryMD5Digest(bytes);
    if (!digest) throw std::runtime_error("OpenSSL cannot compute MD5");
    return *digest;
}

std::string DigestToHex(const unsigned char digest[16]) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(32);
    for (int i = 0; i < 16; ++i) {
        // High four bits first: the byte 0xA7 gives "a7".
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0f];
    }
    return hex;
}

std::optional<std::string> ApopTimestamp(std::string_view greeting) {
    const auto open = greeting.find('<');
    const auto close = greeting.find('>');
    // Only the first "<" and the first ">" count. In "+OK >x <a@b>" the ">" comes before the "<",
    // so there is no timestamp even though one follows.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    return std::string(greeting.substr(open, close - open + 1));
}

bool IsApopTimestamp(std::string_view timestamp) {
    // Five bytes is the shortest accepted form, "<a@b>".
    if (timestamp.size() < 5 || timestamp.size() > kApopTimestampLimit) return false;
    if (timestamp.front() != '<' || timestamp.back() != '>') return false;
    const std::string_view inside = timestamp.substr(1, timestamp.size() - 2);
    for (const char c : inside) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte > 0x7E || c == '<' || c == '>') return false;
    }
    // find returns the first "@": "<@b>" and "<a@>" fail, while "<a@b@c>" passes.
    const auto at = inside.find('@');
    return at != std::string_view::npos && at > 0 && at + 1 < inside.size();
}

std::string ApopDigest(std::string_view timestamp, std::string_view password, TAPOPDigestMode mode) {
    std::string digest;
    if (!UpdateApopDigest(digest, timestamp, password, mode)) throw std::runtime_error("OpenSSL cannot compute MD5");
    return digest;
}

bool UpdateApopDigest(std::string& digest, std::string_view timestamp, std::string_view password,
                      TAPOPDigestMode mode) {
    // An unknown mode reports success without touching digest.
    if (mode != ADM_HEX_STR && mode != ADM_BINARY_STR) return true;
    std::string input;
    input.reserve(timestamp.size() + password.size());
    // There is no separator: timestamp "<1@h>" and password "pw" are hashed as "<1@h>pw".
    input.append(timestamp).append(password);
    const auto bytes = TryMD5Digest(input);
    if (!bytes) return false;
    if (mode == ADM_HEX_STR) {
        digest = DigestToHex(bytes->data());
    } else {
        digest.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    }
    return true;
}
