#pragma once
// A transport without a kernel, for tests and benchmarks on any event loop (the virtual-time loop
// above all). Every connection attempt is handed to an acceptor as an InMemoryPeer, the server's
// end; what the peer writes arrives at the client in pieces that never cross one write's bounds,
// so a test decides exactly where a server answer is split.
//
// TLS is played, not spoken: an implicit TLS connect or a StartTls succeeds or fails as the
// transport's TlsBehaviour says, and the bytes then flow as before. StartTls discards what the
// server wrote and the client has not yet received, as the real transport does.

#include "platform/loop/EventLoop.h"
#include "platform/network/Transport.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

namespace inmemory {

struct Pipe;

// The server's end of one in-memory connection. All calls on the loop's thread.
class InMemoryPeer {
public:
    explicit InMemoryPeer(std::shared_ptr<Pipe> pipe);
    ~InMemoryPeer();
    InMemoryPeer(const InMemoryPeer&) = delete;
    InMemoryPeer& operator=(const InMemoryPeer&) = delete;

    // Queues bytes for the client; one client receive never takes bytes of two writes.
    void Write(std::string bytes);
    // End of stream after what was written: the client then receives zero bytes.
    void Close();
    // Connection reset: the client's receives and sends fail (ECONNRESET, EPIPE); unread bytes are lost.
    void Reset();
    bool ClientClosed() const;
    // Bytes written that the client has not received yet.
    std::size_t Unread() const;
    // Every byte the client has sent on this connection.
    const std::string& Received() const;

    // Called (from the loop) with each piece the client sent, and when the client closed.
    std::function<void(std::string_view bytes)> OnData;
    std::function<void()> OnClientClosed;

private:
    std::shared_ptr<Pipe> pipe_;
};

class InMemoryTransport final : public transport::Transport {
public:
    // What the next connection attempts do.
    enum class ConnectBehaviour : std::uint8_t {
        Accept,            // connect and hand the peer to the acceptor
        FailLookup,        // the name does not resolve
        FailLookupTemporary,
        FailSocket,        // no socket to be had (EMFILE)
        Refuse,            // connect refused (ECONNREFUSED)
        Hang,              // never answers; only the connect time-out ends it
    };
    // How the next TLS handshakes (implicit or StartTls) end.
    enum class TlsBehaviour : std::uint8_t {
        Accept,
        FailHandshake,
        FailCertificate,
        FailCertificateChanged,  // not verified, and another key is trusted for the server
        Hang,  // never ends; only a time-out ends it
    };
    using Acceptor = std::function<void(std::shared_ptr<InMemoryPeer> peer)>;

    explicit InMemoryTransport(EventLoop& loop) : loop_(loop) {}

    void SetAcceptor(Acceptor acceptor) { acceptor_ = std::move(acceptor); }
    void SetConnectBehaviour(ConnectBehaviour behaviour) { behaviour_ = behaviour; }
    void SetTlsBehaviour(TlsBehaviour behaviour) { tlsBehaviour_ = behaviour; }
    // What closing the next connections reports (shutdown and close failures); none by default.
    void SetCloseErrors(transport::CloseErrors errors) { closeErrors_ = errors; }
    // Attempts made so far, and what the last one asked for.
    int Attempts() const noexcept { return attempts_; }
    const transport::ConnectTarget& LastTarget() const noexcept { return lastTarget_; }
    // For connection i (default: the last one): how many bytes the client had sent when its TLS
    // handshake began (0 for implicit TLS); nothing when it never began one.
    std::optional<std::size_t> TlsStartedAt(int connection = -1) const;

    std::unique_ptr<transport::Stream> Connect(const transport::ConnectTarget& target,
                                               transport::ConnectHandlers handlers) override;

private:
    EventLoop& loop_;
    Acceptor acceptor_;
    ConnectBehaviour behaviour_ = ConnectBehaviour::Accept;
    TlsBehaviour tlsBehaviour_ = TlsBehaviour::Accept;
    transport::CloseErrors closeErrors_;
    std::vector<std::shared_ptr<Pipe>> pipes_;  // every connection made, for TlsStartedAt
    int attempts_ = 0;
    std::int32_t nextHandle_ = 1000;
    transport::ConnectTarget lastTarget_;
};

}  // namespace inmemory
