/*
 * Adapts two sources of connections to the Connection interface that the scripted servers read and
 * write: peers of the in-memory test transport, and sockets accepted on a loopback listener. Each
 * front end installs its acceptor in its constructor, either a transport callback or a loop watch
 * on the listening socket. It then wraps each new connection and hands it to a ScriptedServer's
 * Serve or to a given function. The wrappers pass incoming bytes and the client's close to onData
 * and onClientClosed. They route Write, Close, Reset and Unread to the peer or socket, and TCP
 * writes wait on poll for room instead of queueing.
 */
#include "testdoubles/scripted/FrontEnds.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace scripted {

namespace {

class InMemoryConnection final : public Connection {
public:
    // The peer's callbacks capture this, so the destructor must clear them before the wrapper goes
    // away, while the peer itself is shared and may live on.
    explicit InMemoryConnection(std::shared_ptr<inmemory::InMemoryPeer> peer) : peer_(std::move(peer))
    {
        peer_->OnData = [this](std::string_view bytes) {
            if (onData) onData(bytes);
        };
        peer_->OnClientClosed = [this] {
            if (onClientClosed) onClientClosed();
        };
    }
    ~InMemoryConnection() override
    {
        peer_->OnData = nullptr;
        peer_->OnClientClosed = nullptr;
    }
    void Write(std::string bytes) override { peer_->Write(std::move(bytes)); }
    void Close() override { peer_->Close(); }
    void Reset() override { peer_->Reset(); }
    std::size_t Unread() const override { return peer_->Unread(); }

private:
    std::shared_ptr<inmemory::InMemoryPeer> peer_;
};

class TcpConnection final : public Connection {
public:
    TcpConnection(EventLoop& loop, int fd) : loop_(loop), fd_(fd)
    {
        // The descriptor comes from accept4 already non-blocking, so Readable's recv never stalls
        // the loop.
        watch_ = loop_.WatchFd(fd_, EventLoop::IoInterest::Read, [this] { Readable(); });
    }
    ~TcpConnection() override { Release(); }

    void Write(std::string bytes) override
    {
        // Test answers are small; wait briefly for room rather than queueing.
        std::size_t sent = 0;
        // Ends when every byte is sent or the socket was released; MSG_NOSIGNAL turns a write to a
        // closed peer into an EPIPE error, which takes the return branch and drops the rest,
        // instead of raising SIGPIPE.
        while (fd_ >= 0 && sent < bytes.size()) {
            const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // Waits at most a second for send-buffer room; the poll result is ignored, because
                // the next send attempt decides.
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 1000);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return;
            }
        }
    }
    void Close() override { Release(); }
    // What the kernel has not handed on yet; on loopback that grows once the client's receive
    // buffer is full.
    std::size_t Unread() const override
    {
        int queued = 0;
        // SIOCOUTQ reports the bytes still in the socket's send queue; a released socket or a
        // failed ioctl counts as nothing unread.
        if (fd_ < 0 || ::ioctl(fd_, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
        return static_cast<std::size_t>(queued);
    }
    void Reset() override
    {
        if (fd_ < 0) return;
        // Linger on with a zero timeout makes the close in Release send a reset instead of an
        // orderly FIN.
        linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        Release();
    }

private:
    void Readable()
    {
        char buffer[4096];
        // A return of 0 is the client's orderly close; it falls through to the close handling
        // below, like a hard error.
        const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            if (onData) onData(std::string_view(buffer, static_cast<std::size_t>(n)));
            return;
        }
        // Transient errors keep the watch, so the socket is tried again on the next readiness.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        // The client closed (or reset): stop watching, keep the socket until Close.
        loop_.UnwatchFd(watch_);
        // Cleared so that Release does not unwatch the same id a second time.
        watch_ = 0;
        if (onClientClosed) onClientClosed();
    }
    // Idempotent: Close, Reset and the destructor may each reach it, and later calls find watch_ 0
    // and fd_ -1.
    void Release()
    {
        if (watch_ != 0) loop_.UnwatchFd(watch_);
        watch_ = 0;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    EventLoop& loop_;
    int fd_;
    EventLoop::WatchId watch_ = 0;
};

}  // namespace

InMemoryFrontEnd::InMemoryFrontEnd(inmemory::InMemoryTransport& transport, ScriptedServer& server) : transport_(transport)
{
    // The server is captured by reference and must outlive this front end; the destructor removes
    // the acceptor.
    transport_.SetAcceptor([&server](std::shared_ptr<inmemory::InMemoryPeer> peer) {
        server.Serve(std::make_unique<InMemoryConnection>(std::move(peer)));
    });
}

InMemoryFrontEnd::InMemoryFrontEnd(inmemory::InMemoryTransport& transport,
                                   std::function<void(std::unique_ptr<Connection>, const transport::ConnectTarget&)> serve)
    : transport_(transport)
{
    // LastTarget is read at accept time, so it describes the most recent connection attempt on the
    // transport.
    transport_.SetAcceptor([this, serve = std::move(serve)](std::shared_ptr<inmemory::InMemoryPeer> peer) {
        serve(std::make_unique<InMemoryConnection>(std::move(peer)), transport_.LastTarget());
    });
}

InMemoryFrontEnd::~InMemoryFrontEnd()
{
    // The acceptors capture this or the server, so the transport must not call them after this
    // point.
    transport_.SetAcceptor(nullptr);
}

TcpFrontEnd::TcpFrontEnd(EventLoop& loop, ScriptedServer& server, const std::string& address, std::uint16_t port)
    : TcpFrontEnd(loop, [&server](std::unique_ptr<Connection> connection) { server.Serve(std::move(connection)); },
                  address, port)
{
}

TcpFrontEnd::TcpFrontEnd(EventLoop& loop, Serve serve, const std::string& address, std::uint16_t port)
    : loop_(loop), serve_(std::move(serve))
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    // Any colon selects IPv6; text that inet_pton cannot read, such as a host name, throws
    // invalid_argument.
    const bool v6 = address.find(':') != std::string::npos;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        if (::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1) throw std::invalid_argument(address);
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        if (::inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1) throw std::invalid_argument(address);
        length = sizeof *a;
    }
    listenFd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(listenFd_, 16) != 0) {
        // errno is saved first because close may overwrite it.
        const int error = errno;
        ::close(listenFd_);
        throw std::runtime_error(std::string("bind/listen ") + address + ": " + std::strerror(error));
    }
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&storage), &length);
    // Read back from getsockname so that a request for port 0 yields the port the kernel picked.
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    watch_ = loop_.WatchFd(listenFd_, EventLoop::IoInterest::Read, [this] { Accept(); });
}

TcpFrontEnd::~TcpFrontEnd()
{
    if (watch_ != 0) loop_.UnwatchFd(watch_);
    if (listenFd_ >= 0) ::close(listenFd_);
}

void TcpFrontEnd::Accept()
{
    // A failed accept, for example EAGAIN when another readiness already took the connection, is
    // ignored.
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    serve_(std::make_unique<TcpConnection>(loop_, fd));
}

}  // namespace scripted
