#pragma once
// A byte stream to a server, as the socket component needs it: an asynchronous connect (name
// lookup included), then one receive or one send at a time, each completing later from the event
// loop (a receive under way may be dropped to send). Two implementations: TcpTransport (the real network) and InMemoryTransport (tests and
// benchmarks on the virtual clock, no kernel involved).
//
// Rules every implementation keeps:
// - no callback ever runs inside the call that started the work; all of them come from the loop;
// - destroying a stream cancels whatever it has under way: none of its callbacks runs afterwards;
// - a receive or send that fails is completed with its error number and zero bytes; it is never
//   thrown and never left without a completion.

#include "platform/network/ServerCertificate.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace transport {

// Why a connection attempt failed. LookupTemporary is a name lookup that may succeed later (no
// network, no answer from the name server); Timeout is the connect time-out, lookup and TLS
// handshake included. TlsHandshake: no TLS session came about; TlsCertificate: the server's
// certificate or its host name did not verify; TlsCertificateChanged: it did not verify, and the
// user trusts another key for this host and port.
enum class ConnectFailure : std::uint8_t {
    Lookup,
    LookupTemporary,
    Socket,
    Connect,
    Timeout,
    TlsHandshake,
    TlsCertificate,
    TlsCertificateChanged,
};

// How a TLS upgrade (StartTls) ended.
enum class TlsOutcome : std::uint8_t { Established, HandshakeFailed, CertificateFailed, CertificateChanged };

// What a TLS session verifies. There is no way to turn verification off.
struct TlsSettings {
    std::string verifyName;  // the host name or numeric address the certificate must match
    std::string caFile;      // PEM file of trusted CAs; empty: the system's trust store
};

struct ConnectTarget {
    std::string address;   // a numeric address used as is, without lookup; empty: use hostName
    std::string hostName;  // resolved when address is empty
    std::uint16_t port = 0;
    std::uint32_t connectTimeoutMs = 0;  // 0: no time-out of the transport's own
    // Implicit TLS: the handshake (with verification) is part of connecting, so onConnected
    // means a verified TLS session and the stream carries plain text only.
    bool tls = false;
    TlsSettings tlsSettings;
};

struct ConnectHandlers {
    std::function<void()> onConnected;
    // error: an errno value, or the lookup's own code for the lookup failures.
    std::function<void(ConnectFailure failure, int error)> onFailed;
};

// Errors of closing a stream, each 0 when that step succeeded.
struct CloseErrors {
    int shutdownError = 0;
    int closeError = 0;
};

class Stream {
public:
    // error: 0 or an errno value; bytes: what was transferred (0 with an error or at end of stream).
    using IoDone = std::function<void(int error, std::size_t bytes)>;

    virtual ~Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // A number that identifies the connection (the file descriptor for TCP); 0 before connecting.
    virtual std::int32_t Handle() const = 0;
    // Reads at most `length` bytes into `buffer` once data, end of stream or an error is there.
    // `buffer` must stay valid until `done` runs or the stream is destroyed.
    virtual void Receive(char* buffer, std::size_t length, IoDone done) = 0;
    // Sends all of `bytes` (several writes if needed), then completes once with the total.
    virtual void Send(std::string bytes, IoDone done) = 0;
    // Drops the receive under way, if any: its `done` never runs, and bytes it had not yet
    // handed out stay for the next receive. For a client that must speak first while the
    // server is quiet (ending an IMAP IDLE). Call only with no send under way.
    virtual void CancelReceive() = 0;
    // STARTTLS: upgrades the connection to TLS. Call only while connected, with no receive or
    // send under way. Bytes the server sent before the call and not yet received are discarded,
    // never handed out. `done` runs once, later, from the loop; after Established the stream
    // carries plain text through TLS; after a failure nothing more can be transferred and the
    // stream must be closed. error: an errno value or 0.
    using TlsDone = std::function<void(TlsOutcome outcome, int error)>;
    virtual void StartTls(const TlsSettings& settings, TlsDone done) = 0;
    // The server's certificate as the last TLS handshake of this stream refused it (kept after
    // the failure, for the user to judge), or nothing.
    virtual std::optional<ServerCertificate> RefusedCertificate() const { return std::nullopt; }
    // Ends the connection in both directions and releases it. Nothing completes afterwards.
    // A stream may be closed and destroyed from inside any of its own callbacks.
    virtual CloseErrors Close() = 0;

protected:
    Stream() = default;
};

class Transport {
public:
    virtual ~Transport() = default;
    // Starts one connection attempt. Exactly one handler runs later unless the stream is
    // destroyed first.
    virtual std::unique_ptr<Stream> Connect(const ConnectTarget& target, ConnectHandlers handlers) = 0;
};

}  // namespace transport
