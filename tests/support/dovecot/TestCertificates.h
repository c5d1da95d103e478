#pragma once
// Test certificates made with OpenSSL's C API: a CA, and server certificates it (or another CA)
// issues. OpenSSL 3.0's command line cannot back-date a certificate; the C API can.

#include <string>

namespace testsupport {

enum class ServerCertificate {
    Valid,      // for 127.0.0.1, ::1 and localhost, issued by the CA written to caFile
    OtherHost,  // for "other-host.invalid" only
    Expired,    // valid names, but its validity ended yesterday
    UnknownCa,  // valid names, issued by a second CA that caFile does not hold
    // Self-signed, as a home server's own certificate is (no CA issued it); each made with a
    // new key.
    SelfSigned,           // for 127.0.0.1, ::1 and localhost
    SelfSignedOtherHost,  // for "other-host.invalid" only
    SelfSignedExpired,    // valid names, but its validity ended yesterday
};

struct CertificateFiles {
    std::string caFile;    // PEM: the test CA certificate
    std::string certFile;  // PEM: the server certificate
    std::string keyFile;   // PEM: the server's private key
};

// Writes ca.pem, server.pem and server.key into `folder`. Returns an empty string on success,
// otherwise what failed.
std::string WriteTestCertificates(const std::string& folder, ServerCertificate kind, CertificateFiles& files);

// The SHA-256 of the SubjectPublicKeyInfo of the certificate in the PEM file `certFile`, in
// lowercase hex, computed apart from the code under test; empty when it cannot be read.
std::string KeyFingerprintOf(const std::string& certFile);

}  // namespace testsupport
