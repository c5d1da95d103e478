#pragma once
// Connecting to a server that has several addresses: the addresses race, as RFC 8305 describes,
// so that one that routes but never answers (an IPv6 address behind a broken tunnel, a firewall
// that drops packets) costs a quarter of a second instead of the whole connect time-out.
//
// - The order: the system's order within each family, the families taking turns, beginning with
//   the family of the system's first address (InterleaveFamilies).
// - The first attempt starts at once. While attempts are pending, the next one starts
//   kAttemptDelay after the latest start; when an attempt fails, the next one starts at once.
//   Attempts already started go on: they all race.
// - The first attempt to connect wins: its socket goes to the owner, every other attempt is
//   cancelled and its socket closed.
// - When every address has failed, the failure of the last one to fail is reported.
// There is no time-out here: the owner's connect time-out bounds the whole race, and destroying
// the race ends it.

#include "platform/loop/EventLoop.h"
#include "platform/network/Resolver.h"
#include "platform/network/Transport.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace transport {

// The order in which the race tries `addresses` (see above).
std::vector<SocketAddress> InterleaveFamilies(const std::vector<SocketAddress>& addresses);

// One connection attempt to one address. Destroying it cancels the attempt and closes its
// socket; its callback never runs afterwards.
class AddressAttempt {
public:
    virtual ~AddressAttempt() = default;
};

// Starts connection attempts to single addresses: the seam between the race and the sockets.
class AddressConnector {
public:
    // fd >= 0: connected, and the socket now belongs to the callee. fd < 0: the attempt failed
    // (Socket: no socket could be made; Connect: the connect failed), `error` is the errno.
    using Done = std::function<void(int fd, ConnectFailure failure, int error)>;
    virtual ~AddressConnector() = default;
    // `done` runs once, later, from the loop (never inside this call), unless the attempt is
    // destroyed first. The attempt may be destroyed from inside `done`.
    virtual std::unique_ptr<AddressAttempt> Start(const SocketAddress& address, Done done) = 0;
};

// Non-blocking TCP connects on the event loop. The loop must outlive every attempt.
class TcpConnector final : public AddressConnector {
public:
    explicit TcpConnector(EventLoop& loop) : loop_(loop) {}
    std::unique_ptr<AddressAttempt> Start(const SocketAddress& address, Done done) override;

private:
    EventLoop& loop_;
};

class ConnectRace {
public:
    // RFC 8305's recommended Connection Attempt Delay.
    static constexpr std::chrono::milliseconds kAttemptDelay{250};

    using Connected = std::function<void(int fd)>;
    using Failed = std::function<void(ConnectFailure failure, int error)>;

    // The loop and the connector must outlive the race.
    ConnectRace(EventLoop& loop, AddressConnector& connector) : loop_(loop), connector_(connector) {}
    // Cancels whatever is under way: every pending attempt is closed, no handler runs afterwards.
    ~ConnectRace();
    ConnectRace(const ConnectRace&) = delete;
    ConnectRace& operator=(const ConnectRace&) = delete;

    // Starts the race once. Exactly one handler runs later, from the loop, unless the race is
    // destroyed first: `onConnected` with the winner's socket (the callee owns it), or `onFailed`
    // (Connect with EHOSTUNREACH when `addresses` is empty). The race may be destroyed from
    // inside either handler.
    void Start(const std::vector<SocketAddress>& addresses, Connected onConnected, Failed onFailed);

private:
    void StartNext();
    void AttemptDone(std::size_t index, int fd, ConnectFailure failure, int error);
    void StopDelay();
    void CancelPending();

    EventLoop& loop_;
    AddressConnector& connector_;
    std::vector<SocketAddress> order_;
    std::size_t next_ = 0;
    std::map<std::size_t, std::unique_ptr<AddressAttempt>> pending_;
    EventLoop::TimerId delay_ = 0;
    ConnectFailure lastFailure_ = ConnectFailure::Connect;
    int lastError_ = 0;
    Connected onConnected_;
    Failed onFailed_;
};

}  // namespace transport
