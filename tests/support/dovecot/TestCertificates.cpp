/*
 * Makes a fresh test CA and one server certificate of the requested kind with OpenSSL, and writes
 * them and the server's private key as PEM files into a folder. It also fingerprints the public
 * key of a certificate file. WriteTestCertificates makes P-256 keys and builds the CA through
 * MakeCertificate. It then picks the issuer, names and validity window by kind and writes ca.pem,
 * server.pem and server.key. Failures come back as text drawn from the OpenSSL error queue, and an
 * empty string means success. KeyFingerprintOf hashes a certificate's public key with SHA-256 into
 * lowercase hex.
 */
#include "tests/support/dovecot/TestCertificates.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace testsupport {
namespace {

// Deleters let unique_ptr free keys, certificates and files on every early return below.
struct KeyFree { void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); } };
struct CertFree { void operator()(X509* cert) const { X509_free(cert); } };
struct FileClose { void operator()(FILE* file) const { std::fclose(file); } };
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Validity offsets are seconds from now, so -kDay means one day ago.
constexpr long kDay = 24L * 60 * 60;

// Reports only the oldest queued error, then clears the queue so a later failure does not show a
// stale reason.
std::string OpenSslError(const char* what) {
    std::string text = what;
    unsigned long code = ERR_get_error();
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    ERR_clear_error();
    return text;
}

// The value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE". The issuer in the
// context is where "keyid" for the authority key identifier is read from. False when the value
// cannot be parsed or the extension cannot be added.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) return false;
    bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for `key` named `commonName`, valid from `notBefore` to `notAfter` seconds from
// now, signed by `issuerKey` (self-signed when `issuer` is null).
Cert MakeCertificate(EVP_PKEY* key, const char* commonName, long serial, long notBefore, long notAfter,
                     X509* issuer, EVP_PKEY* issuerKey, bool isCa, const char* subjectAltName) {
    Cert cert(X509_new());
    if (!cert) return nullptr;
    // Version value 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // For example notBefore -kDay and notAfter 365 * kDay give a certificate valid from yesterday
    // for a year; -30 * kDay and -kDay give one whose validity ended yesterday.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Lumiquill tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // Without an issuer the certificate names itself as issuer, which makes it self-signed.
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), key);
    // A self-signed certificate is its own signer, so the extension context sees it as the issuer.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    bool ok = true;
    // The CA gets a subject key identifier, and a leaf's authority key identifier is taken from
    // its signer.
    if (isCa) {
        ok = AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
             AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
             AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        ok = AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
             AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
             AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
             AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid") &&
             AddExtension(cert.get(), signer, NID_subject_alt_name, subjectAltName);
    }
    // X509_sign returns the signature length, so 0 means signing failed.
    if (!ok || X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) return nullptr;
    return cert;
}

bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "w"));
    if (!file) return false;
    // Writes the certificate when one is given, otherwise the key, with no cipher, so the file is
    // unencrypted.
    if (cert != nullptr) return PEM_write_X509(file.get(), cert) == 1;
    return PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

}  // namespace

std::string WriteTestCertificates(const std::string& folder, ServerCertificate kind, CertificateFiles& files) {
    // EC keys: made in microseconds, where RSA keys would slow every TLS test down.
    Key caKey(EVP_EC_gen("P-256"));
    Key otherCaKey(EVP_EC_gen("P-256"));
    Key serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !otherCaKey || !serverKey) return OpenSslError("making a key");

    // CA: serial 1, signed with its own key, valid from a day ago for ten years.
    Cert ca = MakeCertificate(caKey.get(), "Lumiquill Test CA", 1, -kDay, 3650 * kDay, nullptr, caKey.get(), true, nullptr);
    if (!ca) return OpenSslError("making the CA certificate");

    const char* validNames = "IP:127.0.0.1,IP:::1,DNS:localhost";
    Cert server;
    // UnknownCa signs the server with a second CA that is never written, so ca.pem cannot vouch
    // for it.
    if (kind == ServerCertificate::UnknownCa) {
        Cert otherCa = MakeCertificate(otherCaKey.get(), "Lumiquill Unknown CA", 1, -kDay, 3650 * kDay, nullptr,
                                       otherCaKey.get(), true, nullptr);
        if (!otherCa) return OpenSslError("making the second CA certificate");
        server = MakeCertificate(serverKey.get(), "localhost", 2, -kDay, 365 * kDay, otherCa.get(), otherCaKey.get(),
                                 false, validNames);
    } else if (kind == ServerCertificate::SelfSigned || kind == ServerCertificate::SelfSignedOtherHost ||
               kind == ServerCertificate::SelfSignedExpired) {
        const bool other = kind == ServerCertificate::SelfSignedOtherHost;
        const bool expired = kind == ServerCertificate::SelfSignedExpired;
        // Self-signed kinds pass no issuer and sign with the server's own key.
        server = MakeCertificate(serverKey.get(), other ? "other-host.invalid" : "localhost", 2, expired ? -30 * kDay : -kDay,
                                 expired ? -kDay : 365 * kDay, nullptr, serverKey.get(), false,
                                 other ? "DNS:other-host.invalid" : validNames);
    } else if (kind == ServerCertificate::OtherHost) {
        server = MakeCertificate(serverKey.get(), "other-host.invalid", 2, -kDay, 365 * kDay, ca.get(), caKey.get(),
                                 false, "DNS:other-host.invalid");
    } else if (kind == ServerCertificate::Expired) {
        server = MakeCertificate(serverKey.get(), "localhost", 2, -30 * kDay, -kDay, ca.get(), caKey.get(), false,
                                 validNames);
    } else {
        // Valid: signed by the written CA, for the loopback names, valid for a year.
        server = MakeCertificate(serverKey.get(), "localhost", 2, -kDay, 365 * kDay, ca.get(), caKey.get(), false,
                                 validNames);
    }
    if (!server) return OpenSslError("making the server certificate");

    // The file names are fixed, so a second call on the same folder overwrites the earlier files.
    files.caFile = folder + "/ca.pem";
    files.certFile = folder + "/server.pem";
    files.keyFile = folder + "/server.key";
    if (!WritePem(files.caFile, ca.get(), nullptr) || !WritePem(files.certFile, server.get(), nullptr) ||
        !WritePem(files.keyFile, nullptr, serverKey.get())) {
        return OpenSslError("writing the certificate files");
    }
    // An empty string signals success to the caller.
    return {};
}

std::string KeyFingerprintOf(const std::string& certFile) {
    std::unique_ptr<FILE, FileClose> file(std::fopen(certFile.c_str(), "r"));
    if (!file) return {};
    Cert cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
    if (!cert) return {};
    // The key as its certificate carries it: algorithm and key bits, DER.
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    unsigned char* der = nullptr;
    // With der null, i2d_PUBKEY allocates the buffer itself, which OPENSSL_free releases below.
    const int length = key != nullptr ? i2d_PUBKEY(key, &der) : -1;
    if (length <= 0) return {};
    unsigned char digest[32];
    unsigned int size = 0;
    const bool hashed = EVP_Digest(der, static_cast<size_t>(length), digest, &size, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    if (!hashed) return {};
    std::string text;
    char pair[3];
    // The 32 SHA-256 bytes become 64 hex characters, two per byte.
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

}  // namespace testsupport
