/*
 * Orders addresses by alternating families, then races non-blocking TCP connects across them.
 * ConnectRace keeps attempts in pending_ by their index in order_ and staggers starts with one
 * delay timer; every attempt reports to AttemptDone, which hands over the winner's socket and
 * cancels the rest, starts the next address, or reports the final failure once nothing remains.
 */
#include "platform/network/ConnectRace.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

namespace transport {

std::vector<SocketAddress> InterleaveFamilies(const std::vector<SocketAddress>& addresses)
{
    if (addresses.empty()) return {};
    const auto firstFamily = addresses.front().storage.ss_family;
    std::deque<SocketAddress> first;
    std::deque<SocketAddress> other;
    // Addresses are split only by whether they match the first address's family; all other
    // families share one queue.
    for (const auto& address : addresses) (address.storage.ss_family == firstFamily ? first : other).push_back(address);
    std::vector<SocketAddress> order;
    order.reserve(addresses.size());
    // Example: with A6, B6, C4 the order is A6, C4, B6.
    while (!first.empty() || !other.empty()) {
        for (auto* queue : {&first, &other}) {
            if (queue->empty()) continue;
            order.push_back(queue->front());
            queue->pop_front();
        }
    }
    return order;
}

namespace {

class TcpAttempt final : public AddressAttempt {
public:
    TcpAttempt(EventLoop& loop, AddressConnector::Done done) : loop_(loop), done_(std::move(done)) {}
    // alive_ is shared with posted failure calls, which check it so a call outliving the attempt
    // does nothing.
    ~TcpAttempt() override
    {
        *alive_ = false;
        if (watch_ != 0) loop_.UnwatchFd(watch_);
        if (fd_ >= 0) ::close(fd_);
    }

    void Begin(const SocketAddress& address)
    {
        fd_ = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd_ < 0) {
            // Posted rather than reported here, since done must never run inside Start.
            FailLater(ConnectFailure::Socket, errno);
            return;
        }
        // A connect that completes at once (possible on loopback) makes the socket writable just
        // the same, so both outcomes are read from the loop.
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 &&
            errno != EINPROGRESS) {
            // errno is saved before close, which may change it.
            const int error = errno;
            ::close(fd_);
            fd_ = -1;
            FailLater(ConnectFailure::Connect, error);
            return;
        }
        watch_ = loop_.WatchFd(fd_, EventLoop::IoInterest::Write, [this] { Ready(); });
    }

private:
    void FailLater(ConnectFailure failure, int error)
    {
        loop_.Post([this, alive = alive_, failure, error] {
            if (!*alive) return;
            const auto done = done_;  // the attempt may be destroyed by the callee
            done(-1, failure, error);
        });
    }

    void Ready()
    {
        // Unwatched first: a level-triggered write watch would keep firing while the socket stays
        // writable.
        loop_.UnwatchFd(watch_);
        watch_ = 0;
        int error = 0;
        socklen_t length = sizeof error;
        // SO_ERROR holds the outcome of the non-blocking connect; 0 means connected.
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        // Copied because done may destroy this attempt.
        const auto done = done_;
        if (error != 0) {
            ::close(fd_);
            fd_ = -1;
            done(-1, ConnectFailure::Connect, error);
            return;
        }
        const int fd = fd_;
        fd_ = -1;  // handed over
        done(fd, ConnectFailure::Connect, 0);
    }

    EventLoop& loop_;
    AddressConnector::Done done_;
    int fd_ = -1;
    EventLoop::WatchId watch_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<AddressAttempt> TcpConnector::Start(const SocketAddress& address, Done done)
{
    auto attempt = std::make_unique<TcpAttempt>(loop_, std::move(done));
    attempt->Begin(address);
    return attempt;
}

ConnectRace::~ConnectRace()
{
    StopDelay();
    CancelPending();
}

void ConnectRace::CancelPending()
{
    // In the order they started, so that what happens is the same on every run.
    for (auto& [index, attempt] : pending_) attempt.reset();
    pending_.clear();
}

void ConnectRace::Start(const std::vector<SocketAddress>& addresses, Connected onConnected, Failed onFailed)
{
    onConnected_ = std::move(onConnected);
    onFailed_ = std::move(onFailed);
    order_ = InterleaveFamilies(addresses);
    if (order_.empty()) {
        // Answered from the loop like every other outcome. The race owns the timer, so a
        // destroyed race never reports.
        delay_ = loop_.StartTimer(1, [this] {
            StopDelay();
            const auto onFailed = onFailed_;
            onFailed(ConnectFailure::Connect, EHOSTUNREACH);
        });
        return;
    }
    StartNext();
}

void ConnectRace::StartNext()
{
    StopDelay();
    // The key is the position in order_, so pending_ iterates, and CancelPending closes, in start
    // order.
    const std::size_t index = next_++;
    // Attempts never report inside Start, so AttemptDone cannot run before pending_[index] is set.
    pending_[index] = connector_.Start(order_[index], [this, index](int fd, ConnectFailure failure, int error) {
        AttemptDone(index, fd, failure, error);
    });
    if (next_ < order_.size()) {
        // If this attempt neither connects nor fails within the delay, the next address starts
        // while this one keeps going.
        delay_ = loop_.StartTimer(static_cast<std::uint32_t>(kAttemptDelay.count()), [this] { StartNext(); });
    }
}

void ConnectRace::AttemptDone(std::size_t index, int fd, ConnectFailure failure, int error)
{
    // The attempt that calls may be destroyed here: it touches nothing of its own afterwards.
    const auto finished = pending_.find(index);
    // An index no longer pending belongs to an attempt already cancelled.
    if (finished == pending_.end()) return;
    // Held in a local so it is destroyed only when this returns, even if a handler destroys the
    // race.
    const std::unique_ptr<AddressAttempt> attempt = std::move(finished->second);
    pending_.erase(finished);
    if (fd >= 0) {
        StopDelay();
        CancelPending();  // the losers, their sockets closed
        const auto onConnected = onConnected_;
        onConnected(fd);  // the race may be gone afterwards
        return;
    }
    lastFailure_ = failure;
    lastError_ = error;
    // A failure while addresses remain starts the next one at once, without waiting for the delay.
    if (next_ < order_.size()) {
        StartNext();
        return;
    }
    // Once every address has started, only the last pending attempt to fail reports, with its own
    // failure and errno.
    if (!pending_.empty()) return;
    const auto onFailed = onFailed_;
    onFailed(lastFailure_, lastError_);
}

void ConnectRace::StopDelay()
{
    if (delay_ != 0) loop_.StopTimer(delay_);
    delay_ = 0;
}

}  // namespace transport
