#pragma once
// The transport over the real network: non-blocking TCP sockets on the event loop, IPv4 and IPv6.
// A numeric address is used as is; a host name goes through the Resolver off the loop's thread,
// and every address it returns is tried in turn until one connects. The connect time-out bounds
// lookup and connect together. Sends use MSG_NOSIGNAL, so a closed peer is an error, not a signal.
//
// Later a TLS session can live inside the stream: the stream hands its owner plain text only.

#include "platform/EventLoop.h"
#include "platform/Resolver.h"
#include "platform/Transport.h"

namespace transport {

class TcpTransport final : public Transport {
public:
    // The loop and the resolver must outlive every stream.
    TcpTransport(EventLoop& loop, Resolver& resolver) : loop_(loop), resolver_(resolver) {}

    std::unique_ptr<Stream> Connect(const ConnectTarget& target, ConnectHandlers handlers) override;

private:
    EventLoop& loop_;
    Resolver& resolver_;
};

}  // namespace transport
