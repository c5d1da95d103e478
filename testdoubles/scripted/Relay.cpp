/*
 * Relays loopback TCP connections. The constructor listens on a port the system picks and watches
 * it, and Accept pairs each accepted client with a new connection to the target port and watches
 * both sockets. Forward copies each read from one side to the other, records client bytes and lets
 * OnServerBytes change server bytes. Release unwatches and closes both ends of a link. Links stay
 * in links_ until destruction, including those whose connect failed, so a connection index follows
 * accept order.
 */
#include "testdoubles/scripted/Relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace scripted {

struct Relay::Link {
    int client = -1;
    int server = -1;
    EventLoop::WatchId clientWatch = 0;
    EventLoop::WatchId serverWatch = 0;
    std::string clientSent;
};

namespace {

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With port 0 the system chooses a free port; the constructor reads it back with getsockname.
    address.sin_port = htons(port);
    return address;
}

// Test traffic is small: wait briefly for room rather than queueing. False when the peer is gone.
bool SendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // The loop resends after partial writes. MSG_NOSIGNAL turns a vanished peer into an error
        // return rather than SIGPIPE.
        const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            // This waits at most 1000 ms for room; a timeout or a poll error counts as the peer
            // being gone.
            if (::poll(&p, 1, 1000) <= 0) return false;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

Relay::Relay(EventLoop& loop, std::uint16_t targetPort) : loop_(loop), targetPort_(targetPort)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // errno is saved first because close may overwrite it.
        const int error = errno;
        ::close(listenFd_);
        throw std::runtime_error(std::string("relay bind/listen: ") + std::strerror(error));
    }
    port_ = ntohs(address.sin_port);
    watch_ = loop_.WatchFd(listenFd_, EventLoop::IoInterest::Read, [this] { Accept(); });
}

Relay::~Relay()
{
    for (auto& link : links_) Release(*link);
    if (watch_ != 0) loop_.UnwatchFd(watch_);
    if (listenFd_ >= 0) ::close(listenFd_);
}

std::string Relay::ClientSent(int connection) const
{
    if (links_.empty()) return {};
    // A negative index means the latest connection; an index past the end gives an empty string.
    if (connection < 0) return links_.back()->clientSent;
    if (connection >= static_cast<int>(links_.size())) return {};
    return links_[static_cast<std::size_t>(connection)]->clientSent;
}

void Relay::Accept()
{
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // A failed accept is ignored; if more connections are pending, the read watch fires again.
    if (client < 0) return;
    auto link = std::make_unique<Link>();
    link->client = client;
    // Each write goes out at once, so that what a test sends as two writes is in the client's
    // socket together (Nagle would hold the second back until the first is acknowledged).
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A blocking connect to loopback is immediate; the socket is non-blocking afterwards.
    link->server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in target = Loopback(targetPort_);
    if (link->server < 0 || ::connect(link->server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        // A client whose server connect failed still gets a link, released at once. The client
        // sees the close, and Connections counts the attempt.
        Release(*link);
        links_.push_back(std::move(link));
        return;
    }
    ::fcntl(link->server, F_SETFL, O_NONBLOCK);
    // The reference is taken before the move; the Link is on the heap, so the watch callbacks can
    // keep using it.
    Link& l = *link;
    links_.push_back(std::move(link));
    l.clientWatch = loop_.WatchFd(l.client, EventLoop::IoInterest::Read, [this, &l] { Forward(l, true); });
    l.serverWatch = loop_.WatchFd(l.server, EventLoop::IoInterest::Read, [this, &l] { Forward(l, false); });
}

void Relay::Forward(Link& link, bool fromClient)
{
    const int from = fromClient ? link.client : link.server;
    const int to = fromClient ? link.server : link.client;
    char buffer[4096];
    const auto n = ::recv(from, buffer, sizeof buffer, 0);
    // Spurious wakeups end here; only 0 (end of stream) or a real error tears the link down.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
        // One side has gone: so has the link, as a client sees a server that closes.
        Release(link);
        return;
    }
    std::string piece(buffer, static_cast<std::size_t>(n));
    std::string then;
    if (fromClient) {
        link.clientSent += piece;
    } else if (OnServerBytes) {
        OnServerBytes(piece, then, link.clientSent);
    }
    // If the piece or the extra bytes cannot be delivered, the link is released.
    if (!SendAll(to, piece) || (!then.empty() && !SendAll(to, then))) Release(link);
}

void Relay::Release(Link& link)
{
    if (link.clientWatch != 0) loop_.UnwatchFd(link.clientWatch);
    if (link.serverWatch != 0) loop_.UnwatchFd(link.serverWatch);
    // Zeroed ids and fds of -1 make a second Release, such as the one in the destructor, do
    // nothing.
    link.clientWatch = link.serverWatch = 0;
    if (link.client >= 0) ::close(link.client);
    if (link.server >= 0) ::close(link.server);
    link.client = link.server = -1;
}

}  // namespace scripted
