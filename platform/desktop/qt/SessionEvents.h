#pragma once
// The desktop session's signs that a check is worth doing soon: the machine woke from sleep, or
// the network came back after being down. Both raise one event, OnCheckSoon; what the cycle then
// does is its own business (app/CheckSoonPolicy.h).
//
// Sleep: the login manager's PrepareForSleep on the system bus (true: going to sleep, raised as
// OnSleepChanged; false: woke, raised as OnSleepChanged and OnCheckSoon), taken only from the
// connection that owns the name org.freedesktop.login1, so no other program on the bus can make
// us check. Without a system bus this part does nothing at all.
// Network: NetworkManager's overall state on the same system bus (its State property, then its
// StateChanged signal), again believed only from the owner of org.freedesktop.NetworkManager.
// Without NetworkManager (none on the bus, no bus, or it left), the kernel's routes tell instead
// (platform/network/RouteWatch.h): a default route is up, none is down. Down means the system reports no
// network; unknown (nothing can be watched) is not down. Coming back means down, then anything but down or unknown. Asked directly rather than
// through Qt's network information, which loads every backend it has (GLib's GIO among them)
// into a program that stays resident all day.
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
        // Whether to watch the network at all. Tests can drive it through SetNetwork instead.
        bool watchNetwork = true;
        // Whether the kernel's routes stand in while NetworkManager does not say (tests of
        // NetworkManager alone turn it off, so that the machine's own routes do not show).
        bool routesWithoutNetworkManager = true;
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

    // Whether NetworkManager's state signal is being watched (there is a system bus); the routes
    // may stand in meanwhile.
    bool WatchingNetwork() const;

    // The network state as the system reports it; public so that tests can play its reports.
    void SetNetwork(Network state);
    // NetworkManager's overall state (NM_STATE_*) as the network state.
    static Network FromNetworkManagerState(unsigned state);

    std::function<void(SessionEvents* Sender, Reason reason)> OnCheckSoon;
    // The machine is going to sleep (true) or woke (false).
    std::function<void(SessionEvents* Sender, bool sleeping)> OnSleepChanged;
    // Every change of NetworkDown(), so the cycle knows when the system reports no network.
    std::function<void(SessionEvents* Sender, bool down)> OnNetworkDownChanged;

    class Receiver;

private:
    void SleepSignal(bool starting);

    std::unique_ptr<Receiver> receiver_;
    Network network_ = Network::Unknown;
    bool downSinceUp_ = false;
    bool watchingSleep_ = false;
    bool watchingNetwork_ = false;
};
