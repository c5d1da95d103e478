#pragma once
// A loopback TCP relay for tests: listens on 127.0.0.1, forwards every connection to a target port
// on 127.0.0.1, records what each client sent (the bytes on the wire, TLS records included), and
// lets a test change what the server sends before the client sees it. Runs on a loop with file
// descriptors (PollEventLoop).

#include "platform/loop/EventLoop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scripted {

class Relay {
public:
    Relay(EventLoop& loop, std::uint16_t targetPort);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    std::uint16_t Port() const noexcept { return port_; }
    int Connections() const noexcept { return static_cast<int>(links_.size()); }
    // Every byte client i (default: the last) sent towards the server.
    std::string ClientSent(int connection = -1) const;

    // Called with each piece the server sent and everything its client sent so far; the piece
    // may be changed before it is passed on, and `then` (empty on entry) is sent after it in a
    // write of its own.
    std::function<void(std::string& piece, std::string& then, const std::string& clientSent)> OnServerBytes;

private:
    struct Link;
    void Accept();
    void Forward(Link& link, bool fromClient);
    void Release(Link& link);

    EventLoop& loop_;
    std::uint16_t targetPort_;
    int listenFd_ = -1;
    EventLoop::WatchId watch_ = 0;
    std::uint16_t port_ = 0;
    std::vector<std::unique_ptr<Link>> links_;
};

}  // namespace scripted
