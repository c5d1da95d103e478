#pragma once
// The transport over the real network: non-blocking TCP sockets on the event loop, IPv4 and IPv6.
// A numeric address is used as is; a host name goes through the Resolver off the loop's thread,
// and the addresses it returns race (ConnectRace: families interleaved, the next attempt 250 ms
// after the previous one while that one is pending, the first to connect wins, the others are
// closed). The one connect time-out bounds lookup, the whole race and an implicit TLS handshake
// together; Close or destroying the stream ends every attempt of the race. Sends use MSG_NOSIGNAL, so a closed peer
// is an error, not a signal.
//
// TLS (TlsClient: TLS 1.2 or later, certificate and host name always verified) lives inside the
// stream, from the first byte (ConnectTarget::tls) or after StartTls; the stream hands its owner
// plain text only. A TLS failure after the handshake completes the transfer with EPROTO. Every
// TLS session consults the transport's file of servers trusted on purpose (TrustedServers) once
// its normal verification has failed, whichever protocol and whichever owner opened it.

#include "platform/loop/EventLoop.h"
#include "platform/network/Resolver.h"
#include "platform/network/Transport.h"

#include <string>

namespace transport {

class TcpTransport final : public Transport {
public:
    // The loop and the resolver must outlive every stream. `trustFile`: the servers the user
    // trusts on purpose (TrustedServersFile of the data folder); empty: none.
    TcpTransport(EventLoop& loop, Resolver& resolver, std::string trustFile = {})
        : loop_(loop), resolver_(resolver), trustFile_(std::move(trustFile))
    {
    }

    std::unique_ptr<Stream> Connect(const ConnectTarget& target, ConnectHandlers handlers) override;

private:
    EventLoop& loop_;
    Resolver& resolver_;
    std::string trustFile_;
};

}  // namespace transport
