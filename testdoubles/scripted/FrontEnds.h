#pragma once
// The two ways connections reach a ScriptedServer: the in-memory transport, or loopback TCP.

#include "platform/loop/EventLoop.h"
#include "testdoubles/InMemoryTransport.h"
#include "testdoubles/scripted/ScriptedServer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace scripted {

// Every connection attempt on `transport` is served by `server`.
class InMemoryFrontEnd {
public:
    InMemoryFrontEnd(inmemory::InMemoryTransport& transport, ScriptedServer& server);
    // Hands each connection to `serve` instead (a maildrop's Serve, ...), with the target of the
    // transport's last attempt (its `tls` says whether the connection began in TLS; attempts that
    // overlap must therefore ask for the same target).
    InMemoryFrontEnd(inmemory::InMemoryTransport& transport,
                     std::function<void(std::unique_ptr<Connection>, const transport::ConnectTarget&)> serve);
    ~InMemoryFrontEnd();

private:
    inmemory::InMemoryTransport& transport_;
};

// Listens on a loopback address and serves every accepted connection with `server`. Needs a loop
// with file descriptors (PollEventLoop). Splits of Send steps need a ScriptedServer with a split
// pause, or the kernel may join the pieces again.
class TcpFrontEnd {
public:
    using Serve = std::function<void(std::unique_ptr<Connection>)>;
    // address: "127.0.0.1" or "::1"; port 0 picks a free port.
    TcpFrontEnd(EventLoop& loop, ScriptedServer& server, const std::string& address = "127.0.0.1", std::uint16_t port = 0);
    // Hands each accepted connection to `serve` instead (a Maildrop's Serve, ...).
    TcpFrontEnd(EventLoop& loop, Serve serve, const std::string& address = "127.0.0.1", std::uint16_t port = 0);
    ~TcpFrontEnd();
    TcpFrontEnd(const TcpFrontEnd&) = delete;
    TcpFrontEnd& operator=(const TcpFrontEnd&) = delete;

    std::uint16_t Port() const noexcept { return port_; }

private:
    void Accept();

    EventLoop& loop_;
    Serve serve_;
    int listenFd_ = -1;
    EventLoop::WatchId watch_ = 0;
    std::uint16_t port_ = 0;
};

}  // namespace scripted
