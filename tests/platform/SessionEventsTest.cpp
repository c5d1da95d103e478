#include "platform/desktop/qt/SessionEvents.h"
#include "platform/network/RouteWatch.h"
#include "tests/platform/PrivateBus.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

namespace {

using testsupport::PrivateBus;
using testsupport::SpinFor;
using testsupport::SpinUntil;
using Network = SessionEvents::Network;
using Reason = SessionEvents::Reason;

struct Recorder {
    std::vector<Reason> soon;
    std::vector<bool> down;
    std::vector<bool> sleeping;
    void Attach(SessionEvents& events)
    {
        events.OnSleepChanged = [this](SessionEvents*, bool isSleeping) { sleeping.push_back(isSleeping); };
        events.OnCheckSoon = [this](SessionEvents*, Reason reason) { soon.push_back(reason); };
        events.OnNetworkDownChanged = [this](SessionEvents*, bool isDown) { down.push_back(isDown); };
    }
};

TEST(SessionEvents, NetworkBackAfterBeingDownAsksForACheck)
{
    const struct {
        const char* name;
        std::vector<Network> reports;
        std::size_t checks;
        std::vector<bool> downChanges;
    } cases[] = {
        {"up from the start", {Network::Up}, 0, {}},
        {"down, then back", {Network::Up, Network::Down, Network::Up}, 1, {true, false}},
        {"down from the start, then up", {Network::Down, Network::Up}, 1, {true, false}},
        {"unknown between down and up", {Network::Down, Network::Unknown, Network::Up}, 1, {true, false}},
        {"unknown is not down", {Network::Up, Network::Unknown, Network::Up}, 0, {}},
        {"the same report twice", {Network::Down, Network::Down, Network::Up, Network::Up}, 1, {true, false}},
        {"two outages", {Network::Down, Network::Up, Network::Down, Network::Up}, 2, {true, false, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionEvents events({.systemBusAddress = "", .watchNetwork = false});
        Recorder recorder;
        recorder.Attach(events);
        for (Network report : c.reports) events.SetNetwork(report);
        EXPECT_EQ(recorder.soon.size(), c.checks);
        for (Reason reason : recorder.soon) EXPECT_EQ(reason, Reason::NetworkBack);
        EXPECT_EQ(recorder.down, c.downChanges);
        EXPECT_EQ(events.NetworkDown(), c.reports.back() == Network::Down);
    }
}

TEST(SessionEvents, WithoutASystemBusNothingIsWatched)
{
    for (const std::string address : {"", "unix:path=/nonexistent/lumiquill/system_bus_socket"}) {
        SCOPED_TRACE(address);
        SessionEvents events({.systemBusAddress = address, .watchNetwork = false});
        EXPECT_FALSE(events.WatchingSleep());
        Recorder recorder;
        recorder.Attach(events);
        SpinFor(50);
        EXPECT_TRUE(recorder.soon.empty());
    }
}

// A stand-in system service on the bus that DBUS_SYSTEM_BUS_ADDRESS names: the login manager, or
// NetworkManager when given its first state; an impostor owns no name.
class SystemService {
public:
    explicit SystemService(const std::string& systemBus, bool ownsName = true, std::optional<unsigned> network = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromStdString(systemBus));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments;
        if (!ownsName) arguments << QStringLiteral("--no-name");
        if (network) arguments << QStringLiteral("--network-manager") << QString::number(*network);
        process_.start(QStringLiteral(LUMIQUILL_FAKE_SYSTEM_SERVICE), arguments);
        ready_ = ReadLine() == "ready";
    }
    ~SystemService()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(5000);
    }
    bool ready() const { return ready_; }
    // Sends what `line` asks for (see the stand-in); returns once it has left for the bus.
    bool Send(const std::string& line)
    {
        process_.write((line + "\n").c_str());
        return ReadLine() == "sent";
    }
    bool PrepareForSleep(bool starting) { return Send(starting ? "true" : "false"); }

private:
    std::string ReadLine()
    {
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(10000)) return {};
        return process_.readLine().trimmed().toStdString();
    }

    QProcess process_;
    bool ready_ = false;
};

// The one test that uses the process's own system bus: the private daemon stands in for it
// through DBUS_SYSTEM_BUS_ADDRESS, as it would on a real desktop through the standard socket.
TEST(SessionEvents, WakeFromSleepOnTheSystemBusAsksForACheck)
{
    PrivateBus bus;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    SessionEvents events({.systemBusAddress = std::nullopt, .watchNetwork = false});
    ASSERT_TRUE(events.WatchingSleep());
    Recorder recorder;
    recorder.Attach(events);

    SystemService login(bus.address());
    ASSERT_TRUE(login.ready());
    // Going to sleep asks for no check, but is told (connections close for it); an impostor's
    // wake is not believed.
    ASSERT_TRUE(login.PrepareForSleep(true));
    ASSERT_TRUE(SpinUntil([&] { return !recorder.sleeping.empty(); }));
    {
        SystemService impostor(bus.address(), false);
        ASSERT_TRUE(impostor.ready());
        ASSERT_TRUE(impostor.PrepareForSleep(false));
    }
    SpinFor(300);
    EXPECT_TRUE(recorder.soon.empty());

    ASSERT_TRUE(login.PrepareForSleep(false));
    ASSERT_TRUE(SpinUntil([&] { return !recorder.soon.empty(); }));
    SpinFor(100);
    EXPECT_EQ(recorder.soon, (std::vector<Reason>{Reason::Woke}));
    EXPECT_EQ(recorder.sleeping, (std::vector<bool>{true, false}));
    EXPECT_TRUE(recorder.down.empty());
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace

TEST(SessionEvents, NetworkManagerStatesAsTheNetwork)
{
    const struct {
        unsigned state;
        Network network;
    } cases[] = {
        {0, Network::Unknown}, {10, Network::Down}, {20, Network::Down}, {30, Network::Down},
        {40, Network::Unknown}, {50, Network::Up}, {60, Network::Up}, {70, Network::Up}, {99, Network::Unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(SessionEvents::FromNetworkManagerState(c.state), c.network) << c.state;
}

// NetworkManager's state is read when the program starts and followed afterwards; only its own
// signals count, and its leaving the bus makes the network unknown again (with the routes kept
// out of it here), not down.
TEST(SessionEvents, NetworkManagerOnTheSystemBusIsFollowed)
{
    PrivateBus bus;
    SystemService network(bus.address(), true, 20u);
    ASSERT_TRUE(network.ready());
    SessionEvents events({.systemBusAddress = bus.address(), .watchNetwork = true, .routesWithoutNetworkManager = false});
    ASSERT_TRUE(events.WatchingNetwork());
    Recorder recorder;
    recorder.Attach(events);
    ASSERT_TRUE(SpinUntil([&] { return events.NetworkDown(); }));

    {
        SystemService impostor(bus.address(), false, 70u);
        ASSERT_TRUE(impostor.ready());
        ASSERT_TRUE(impostor.Send("state 70"));
    }
    SpinFor(300);
    EXPECT_TRUE(events.NetworkDown());
    EXPECT_TRUE(recorder.soon.empty());

    ASSERT_TRUE(network.Send("state 40"));
    ASSERT_TRUE(network.Send("state 70"));
    ASSERT_TRUE(SpinUntil([&] { return !recorder.soon.empty(); }));
    EXPECT_EQ(events.NetworkState(), Network::Up);
    EXPECT_EQ(recorder.soon, (std::vector<Reason>{Reason::NetworkBack}));
    // The first answer comes after start-up, as a change like any other.
    EXPECT_EQ(recorder.down, (std::vector<bool>{true, false}));

    ASSERT_TRUE(network.Send("state 20"));
    ASSERT_TRUE(SpinUntil([&] { return events.NetworkDown(); }));
    ASSERT_TRUE(network.Send("leave"));
    ASSERT_TRUE(SpinUntil([&] { return events.NetworkState() == Network::Unknown; }));
    EXPECT_EQ(recorder.down, (std::vector<bool>{true, false, true, false}));

    // Back on the bus (restarted, connected meanwhile): its state is asked again, and as the
    // network was down before it left, that is a return.
    SystemService restarted(bus.address(), true, 70u);
    ASSERT_TRUE(restarted.ready());
    ASSERT_TRUE(SpinUntil([&] { return events.NetworkState() == Network::Up; }));
    EXPECT_EQ(recorder.soon, (std::vector<Reason>{Reason::NetworkBack, Reason::NetworkBack}));
}

// Asking for the state never starts NetworkManager: where the bus could start it on demand, one
// the user stopped would come back just because the notifier started.
TEST(SessionEvents, AskingForTheStateNeverStartsNetworkManager)
{
    testsupport::TempFolder services("lumiquill-dbus-services");
    const std::string started = services / "started";
    testsupport::WriteBytes(services / "org.freedesktop.NetworkManager.service",
                            "[D-BUS Service]\nName=org.freedesktop.NetworkManager\nExec=/usr/bin/touch " + started + "\n");
    PrivateBus bus(services.path());
    SessionEvents events({.systemBusAddress = bus.address(), .watchNetwork = true, .routesWithoutNetworkManager = false});
    SpinFor(500);
    EXPECT_EQ(events.NetworkState(), Network::Unknown);
    EXPECT_FALSE(events.NetworkDown());
    EXPECT_FALSE(std::filesystem::exists(started)) << "NetworkManager was started on demand";
}

// Without NetworkManager the kernel's routes tell (this machine's own: a default route is up);
// NetworkManager coming takes over, and its leaving hands back to the routes.
TEST(SessionEvents, WithoutNetworkManagerTheRoutesTell)
{
    auto routes = RouteWatch::Open();
    if (!routes) GTEST_SKIP() << "no routing socket here: " << routes.error().message;
    const Network machine = routes.value()->HasDefaultRoute() ? Network::Up : Network::Down;
    routes.value().reset();

    for (const std::optional<std::string>& address : {std::optional<std::string>(""), std::optional<std::string>()}) {
        SCOPED_TRACE(address ? "no system bus" : "a bus without NetworkManager");
        std::optional<PrivateBus> bus;
        if (!address) bus.emplace();
        SessionEvents events({.systemBusAddress = address ? *address : bus->address(), .watchNetwork = true});
        ASSERT_TRUE(SpinUntil([&] { return events.NetworkState() == machine; }));
        if (!bus) continue;

        // NetworkManager saying "asleep" where the machine has a default route, or "connected"
        // where it has none: what it says is what counts.
        const unsigned says = machine == Network::Up ? 10u : 70u;
        const Network said = machine == Network::Up ? Network::Down : Network::Up;
        {
            SystemService network(bus->address(), true, says);
            ASSERT_TRUE(network.ready());
            ASSERT_TRUE(SpinUntil([&] { return events.NetworkState() == said; }));
        }
        ASSERT_TRUE(SpinUntil([&] { return events.NetworkState() == machine; }));
    }
}
