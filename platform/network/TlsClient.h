#pragma once
// TLS client engine (OpenSSL 3) over an already connected, non-blocking socket that it does not
// own: the caller keeps the descriptor, waits for readiness with its event loop, and closes it.
// Every call returns at once and says what it waits for (TlsStep).
//
// Security: TLS 1.2 or later; the server certificate is always verified against the CA file
// given, or else OpenSSL's default verify paths (the system trust store, or SSL_CERT_FILE /
// SSL_CERT_DIR where set), and against the host: a name is checked as a DNS name and sent as
// SNI, an IPv4 or IPv6 literal is checked as an IP address (no SNI). There is no way to turn
// verification off.
//
// Servers trusted on purpose (TrustedServers): only when that verification fails is the trust
// file consulted. A server whose end certificate carries exactly the public key trusted for this
// host and port is then accepted without its chain and dates; its host name is still checked
// unless the user trusted a certificate made for another name. A server with a trusted key for
// this host and port that presents another key fails as CertificateChanged. Either way the end
// certificate of a failed verification is kept (RefusedCertificate) for the user to judge.
//
// The context (settings and trusted certificates) is built once per trust store and shared by
// every session: loading the whole CA bundle for each connection costs more than the handshake.
// It is built again only when the store changes, which is told by the CA file's path, inode,
// size, modification time and status-change time (which no copy that keeps a source's times can
// set back), and the certificate folders' inode and times (for the
// default store: OpenSSL's default file and folders, or SSL_CERT_FILE and SSL_CERT_DIR where
// set). A store that fails to load is tried again at the next Create.
//
// SIGPIPE: the descriptor is driven through our own BIO that sends with MSG_NOSIGNAL, so a peer
// that has gone away gives an error, never a signal; the process need not ignore SIGPIPE.

#include "platform/Result.h"
#include "platform/network/ServerCertificate.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct TlsOptions {
    std::string hostName;  // the name or address the certificate must match; required
    std::string caFile;    // PEM file of trusted CAs; empty: OpenSSL's default verify paths
    std::uint16_t port = 0;     // the port connected to: with hostName, what a trusted server is known by
    std::string trustFile;      // servers trusted on purpose (TrustedServers); empty: none
};

enum class TlsStep {
    Done,       // the call completed
    WantRead,   // call again when the socket is readable
    WantWrite,  // call again when the socket is writable
    Failed,     // the session is over; Failure() and FailureText() say why
};

enum class TlsFailure {
    None,
    Handshake,    // no TLS session came about: the peer does not speak TLS, no common version, ...
    Certificate,  // verification failed: unknown CA, expired, wrong host name, ...
    CertificateChanged,  // verification failed, and the key is not the one trusted for this server
    Connection,   // the session broke after the handshake (socket error, bad record)
};

struct TlsIo {
    long bytes;    // > 0: bytes moved; 0 with Done: Read saw the peer close the session (Write: an
                   // empty write); -1 otherwise
    TlsStep step;  // Done, or what to wait for before calling again, or Failed
};

class TlsClient {
    struct PrivateTag {
        explicit PrivateTag() = default;
    };

public:
    // Use Create(); public only so that std::make_unique can reach it.
    explicit TlsClient(PrivateTag);
    // Prepares a client session on `fd`. Fails (nothing is sent) when the host name is empty or
    // the CA file cannot be loaded.
    static Result<std::unique_ptr<TlsClient>> Create(int fd, const TlsOptions& options);
    ~TlsClient();
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // How many times this process has built a context, loading a trust store (tests, diagnostics).
    static std::uint64_t TrustStoreLoads();

    // Drives the handshake; call until Done or Failed. Certificate and host checks are part of it.
    TlsStep Handshake();

    // Reads decrypted bytes. Either call may need the other direction (WantRead from Write and
    // WantWrite from Read are possible); after WantWrite from Write, call Write again with the
    // same bytes. A Write moves at least one byte when it returns Done.
    TlsIo Read(char* buffer, std::size_t size);
    TlsIo Write(const char* data, std::size_t size);

    // Decrypted bytes already held: a Read returns them without waiting for the socket.
    bool Pending() const;

    TlsFailure Failure() const { return failure_; }
    // The end certificate of a verification that failed (whether or not the trust then accepted
    // it); nothing while none failed.
    const std::optional<transport::ServerCertificate>& RefusedCertificate() const;
    // Whether the session stands only because the user trusted this server's key.
    bool TrustedOnPurpose() const;
    // For people (English, from OpenSSL), empty while nothing failed.
    const std::string& FailureText() const { return failureText_; }

    // Sends close_notify once, best effort, without waiting for the peer's.
    void Shutdown();

private:
    struct Handles;
    TlsStep Fail(TlsFailure failure, int sslResult);

    std::unique_ptr<Handles> handles_;
    TlsFailure failure_ = TlsFailure::None;
    std::string failureText_;
    bool established_ = false;
    bool shutDown_ = false;
};
