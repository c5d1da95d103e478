#include "platform/SessionEvents.h"
#include "tests/platform/PrivateBus.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdlib>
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
    void Attach(SessionEvents& events)
    {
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

// A stand-in login manager on the bus that DBUS_SYSTEM_BUS_ADDRESS names.
class LoginManager {
public:
    explicit LoginManager(const std::string& systemBus, bool ownsName = true)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromStdString(systemBus));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(LUMIQUILL_FAKE_LOGIN_MANAGER),
                       ownsName ? QStringList{} : QStringList{QStringLiteral("--no-name")});
        ready_ = ReadLine() == "ready";
    }
    ~LoginManager()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(5000);
    }
    bool ready() const { return ready_; }
    // Sends PrepareForSleep(starting); returns once the signal has left for the bus.
    bool PrepareForSleep(bool starting)
    {
        process_.write(starting ? "true\n" : "false\n");
        return ReadLine() == "sent";
    }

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

    LoginManager login(bus.address());
    ASSERT_TRUE(login.ready());
    // Going to sleep asks for nothing; an impostor's wake is not believed.
    ASSERT_TRUE(login.PrepareForSleep(true));
    {
        LoginManager impostor(bus.address(), false);
        ASSERT_TRUE(impostor.ready());
        ASSERT_TRUE(impostor.PrepareForSleep(false));
    }
    SpinFor(300);
    EXPECT_TRUE(recorder.soon.empty());

    ASSERT_TRUE(login.PrepareForSleep(false));
    ASSERT_TRUE(SpinUntil([&] { return !recorder.soon.empty(); }));
    SpinFor(100);
    EXPECT_EQ(recorder.soon, (std::vector<Reason>{Reason::Woke}));
    EXPECT_TRUE(recorder.down.empty());
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
