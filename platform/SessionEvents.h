#pragma once
// The desktop session's signs that a check is worth doing soon: the machine woke from sleep, or
// the network came back after being down. Both raise one event, OnCheckSoon; what the cycle then
// does is its own business (app/CheckSoonPolicy.h).
//
// Sleep: the login manager's PrepareForSleep(false) on the system bus, taken only from the
// connection that owns the name org.freedesktop.login1, so no other program on the bus can make
// us check. Without a system bus this part does nothing at all.
// Network: Qt's network information (reachability). Down means the system reports no network;
// unknown is not down. Coming back means down, then anything but down or unknown.
//
// Runs on the Qt event loop of the thread that made it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

class SessionEvents {
public:
    enum class Reason { Woke, NetworkBack };
    enum class Network { Unknown, Down, Up };

    struct Options {
        // The system bus to watch: nothing for the process's system bus (DBUS_SYSTEM_BUS_ADDRESS,
        // else the standard socket), or a bus address (tests). An empty string: no bus at all.
        std::optional<std::string> systemBusAddress;
        // Whether to load Qt's network information. Tests drive the network through
        // SetNetwork instead.
        bool watchNetwork = true;
    };

    SessionEvents();
    explicit SessionEvents(Options options);
    ~SessionEvents();
    SessionEvents(const SessionEvents&) = delete;
    SessionEvents& operator=(const SessionEvents&) = delete;

    // Whether the login manager's sleep signal is being watched (there is a system bus).
    bool WatchingSleep() const;
    // What the system last said about the network.
    Network NetworkState() const;
    bool NetworkDown() const { return NetworkState() == Network::Down; }

    // The network state as Qt's network information reports it; public so that tests can play
    // the system's reports.
    void SetNetwork(Network state);

    std::function<void(SessionEvents* Sender, Reason reason)> OnCheckSoon;
    // Every change of NetworkDown(), so the cycle knows when the system reports no network.
    std::function<void(SessionEvents* Sender, bool down)> OnNetworkDownChanged;

    class Receiver;

private:
    void SleepSignal(bool starting);

    std::unique_ptr<Receiver> receiver_;
    Network network_ = Network::Unknown;
    bool downSinceUp_ = false;
    bool watchingSleep_ = false;
};
