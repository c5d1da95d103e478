#pragma once
// A server's certificate as a person judges it, recorded by the TLS layer when the certificate
// did not verify, so that the account editor can show it and offer to trust it.

#include <cstdint>
#include <string>

namespace transport {

// Why the normal verification refused a certificate, as far as a person needs to know.
enum class CertificateProblem : std::uint8_t {
    SelfSigned,     // signed by its own key: no certification authority vouches for it
    UnknownIssuer,  // issued by an authority the trust store does not hold
    Expired,
    NotYetValid,
    NameMismatch,   // made for other names than the server's
    Other,          // see verifyErrorText
};

struct ServerCertificate {
    std::string host;       // the name or address the certificate had to prove (the server text's host)
    std::uint16_t port = 0; // the port connected to
    std::string subject;    // whom it was issued to (UTF-8, one line, RFC 2253 order)
    std::string issuer;     // who issued it (the same as subject for a self-signed one)
    std::int64_t notBefore = 0;  // validity, seconds since the epoch (UTC)
    std::int64_t notAfter = 0;
    std::string keySha256;  // SHA-256 of its SubjectPublicKeyInfo, 64 lowercase hex digits
    bool madeForHost = false;  // its names include `host`
    CertificateProblem problem = CertificateProblem::Other;
    int verifyError = 0;       // OpenSSL's X509_V_ERR_* code of the failed verification
    std::string verifyErrorText;  // the same for people (English, from OpenSSL)
};

}  // namespace transport
