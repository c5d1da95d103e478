#pragma once
// The APOP login (RFC 1939): the timestamp of the server's greeting, the MD5 digest of timestamp
// and password, and the two forms in which the digest can be sent. All texts are bytes (code
// page 932); nothing here looks at characters.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The form of the digest in the APOP command (the property APOPDigestMode). The account file has
// its own numbering of the same choice, mapped by the check cycle.
enum TAPOPDigestMode : std::uint8_t {
    ADM_BINARY_STR = 0,  // the 16 digest bytes themselves
    ADM_HEX_STR = 1,     // 32 lower-case hexadecimal digits: the form RFC 1939 defines
};
static_assert(sizeof(TAPOPDigestMode) == 1);

using MD5Bytes = std::array<unsigned char, 16>;

// The MD5 digest (RFC 1321) of `bytes`; any length, empty included. Nothing when this
// OpenSSL cannot compute MD5 (one restricted to FIPS algorithms).
std::optional<MD5Bytes> TryMD5Digest(std::string_view bytes);
// The same, throwing std::runtime_error when MD5 cannot be computed.
MD5Bytes MD5Digest(std::string_view bytes);

// 32 characters: for each byte in order, the digit of its high four bits, then of its low four
// bits, from "0123456789abcdef".
std::string DigestToHex(const unsigned char digest[16]);

// The timestamp of a greeting: the text from its first "<" through its first ">", both included.
// `greeting` is the whole first receive of the connection, examined as it is; whether the
// timestamp may be digested is IsApopTimestamp's to say.
// Returns nothing when there is no "<", no ">", or the first ">" comes before the first "<".
std::optional<std::string> ApopTimestamp(std::string_view greeting);

// The longest timestamp that IsApopTimestamp accepts, brackets included.
inline constexpr std::size_t kApopTimestampLimit = 256;

// Whether `timestamp` has the form of a message id, as RFC 1939 asks of the APOP timestamp: "<",
// then printable characters (0x21 to 0x7E, no "<" or ">") holding an "@" with at least one
// character on either side, then ">"; at most kApopTimestampLimit bytes in all. Only such a
// timestamp is digested: the known chosen-challenge attack on the MD5 digest needs challenges
// the server may choose freely.
bool IsApopTimestamp(std::string_view timestamp);

// The digest text of the APOP command: MD5 of `timestamp` immediately followed by `password`, as
// 32 hex digits (ADM_HEX_STR) or as the 16 bytes (ADM_BINARY_STR; they may hold NUL, CR or LF).
// For a mode value outside the enumeration it returns an empty string: use UpdateApopDigest
// where such a value must leave the previous digest in place. Throws std::runtime_error when MD5
// cannot be computed.
std::string ApopDigest(std::string_view timestamp, std::string_view password, TAPOPDigestMode mode);

// `digest` := ApopDigest(timestamp, password, mode) for the two known modes; any other mode
// value leaves `digest` as it was. False, with `digest` as it was, when MD5 cannot be computed.
bool UpdateApopDigest(std::string& digest, std::string_view timestamp, std::string_view password,
                      TAPOPDigestMode mode);
