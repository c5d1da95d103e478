// The address race on the virtual clock, with a connector whose attempts the test completes by
// hand: when each attempt starts, which one wins, and that the others are cancelled.

#include "platform/network/ConnectRace.h"
#include "testdoubles/VirtualEventLoop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

using transport::ConnectFailure;
using transport::ConnectRace;
using transport::SocketAddress;

namespace {

// Each text is parsed as a numeric address on port 110; one that does not parse fails the test but
// is still appended, so the result keeps one entry per text, in order.
std::vector<SocketAddress> Addresses(const std::vector<std::string>& texts)
{
    std::vector<SocketAddress> addresses;
    for (const auto& text : texts) {
        SocketAddress address;
        EXPECT_TRUE(transport::ParseNumericAddress(text, 110, address)) << text;
        addresses.push_back(address);
    }
    return addresses;
}

// Cuts at the last colon to drop the port, so the colons inside an IPv6 address survive; the logs
// below show such hosts as "[::1]".
std::string Host(const SocketAddress& address)
{
    const auto text = transport::DescribeAddress(address);
    return text.substr(0, text.rfind(':'));
}

// Attempts that stay pending until the test ends them; the log says what happened when.
class ManualConnector final : public transport::AddressConnector {
public:
    explicit ManualConnector(EventLoop& loop) : loop_(loop) {}

    // Logs the start at the loop's virtual time and files the completion under the host text; the
    // returned Attempt reports its own destruction, which is how the race's cancellations reach
    // the log.
    std::unique_ptr<transport::AddressAttempt> Start(const SocketAddress& address, Done done) override
    {
        const std::string host = Host(address);
        log.push_back(std::to_string(loop_.NowMs()) + " start " + host);
        pending_[host] = std::move(done);
        return std::make_unique<Attempt>(*this, host);
    }

    // The outcome of a pending attempt, as the loop would report it.
    void Connect(const std::string& host, int fd) { Finish(host, fd, ConnectFailure::Connect, 0); }
    void Refuse(const std::string& host, int error = ECONNREFUSED) { Finish(host, -1, ConnectFailure::Connect, error); }

    std::vector<std::string> log;

private:
    struct Attempt final : transport::AddressAttempt {
        Attempt(ManualConnector& owner, std::string host) : owner(owner), host(std::move(host)) {}
        // Logs a cancel only while the host is still pending; Finish erases the entry first, so
        // destroying an attempt that already completed adds no cancel line.
        ~Attempt() override
        {
            if (owner.pending_.erase(host) != 0) owner.log.push_back(std::to_string(owner.loop_.NowMs()) + " cancel " + host);
        }
        ManualConnector& owner;
        std::string host;
    };

    // The completion is moved out and erased before it is called, because it may destroy attempts
    // or the whole race. An unknown host fails the test and returns without calling anything; any
    // fd of zero or more logs as connected.
    void Finish(const std::string& host, int fd, ConnectFailure failure, int error)
    {
        const auto found = pending_.find(host);
        ASSERT_NE(found, pending_.end()) << host << " is not pending";
        const Done done = std::move(found->second);
        pending_.erase(found);
        log.push_back(std::to_string(loop_.NowMs()) + (fd >= 0 ? " connected " : " failed ") + host);
        done(fd, failure, error);
    }

    EventLoop& loop_;
    std::map<std::string, Done> pending_;
};

// Members are destroyed in reverse order, so the race goes before the connector its attempts refer
// to, and both before the loop.
struct RaceFixture : ::testing::Test {
    VirtualEventLoop loop;
    ManualConnector connector{loop};
    std::unique_ptr<ConnectRace> race = std::make_unique<ConnectRace>(loop, connector);
    std::vector<std::string> outcomes;

    void Start(const std::vector<std::string>& hosts)
    {
        race->Start(
            Addresses(hosts), [this](int fd) { outcomes.push_back("connected " + std::to_string(fd)); },
            [this](ConnectFailure failure, int error) {
                outcomes.push_back("failed " + std::to_string(static_cast<int>(failure)) + " " + std::to_string(error));
            });
    }
};

// The cases show the first address's family going first, the families then alternating with each
// family's own order kept, the rest of the longer family appended, and an empty list staying
// empty.
TEST(InterleaveFamilies, TheFamiliesTakeTurnsBeginningWithTheSystemsFirst)
{
    const struct {
        std::vector<std::string> given;
        std::vector<std::string> tried;
    } cases[] = {
        {{"::1", "::2", "::3", "10.0.0.1"}, {"[::1]", "10.0.0.1", "[::2]", "[::3]"}},
        {{"10.0.0.1", "10.0.0.2", "::1", "::2"}, {"10.0.0.1", "[::1]", "10.0.0.2", "[::2]"}},
        {{"::1", "10.0.0.1", "10.0.0.2", "::2"}, {"[::1]", "10.0.0.1", "[::2]", "10.0.0.2"}},
        {{"10.0.0.2", "10.0.0.1"}, {"10.0.0.2", "10.0.0.1"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> tried;
        for (const auto& address : transport::InterleaveFamilies(Addresses(c.given))) tried.push_back(Host(address));
        EXPECT_EQ(tried, c.tried) << ::testing::PrintToString(c.given);
    }
}

// The next attempt starts 250 ms after the previous one while that one is pending, at once when
// one fails; the first to connect wins and every other attempt is cancelled.
TEST_F(RaceFixture, AttemptsStartOnTheDelayOrAFailureAndTheFirstToConnectWins)
{
    Start({"::1", "::2", "10.0.0.1", "10.0.0.2"});
    EXPECT_EQ(connector.log, std::vector<std::string>{"0 start [::1]"}) << "the first attempt starts at once";
    loop.Advance(249);
    EXPECT_EQ(connector.log.size(), 1u);
    loop.Advance(51);
    connector.Refuse("10.0.0.1");
    loop.Advance(250);
    connector.Connect("[::2]", 7);
    loop.Advance(1000);

    EXPECT_EQ(connector.log, (std::vector<std::string>{
                                 "0 start [::1]",
                                 "250 start 10.0.0.1",
                                 "300 failed 10.0.0.1",
                                 "300 start [::2]",
                                 "550 start 10.0.0.2",
                                 "550 connected [::2]",
                                 "550 cancel [::1]",
                                 "550 cancel 10.0.0.2",
                             }));
    EXPECT_EQ(outcomes, std::vector<std::string>{"connected 7"});
}

// Failures are reported once, when the last pending attempt has failed, with its reason.
TEST_F(RaceFixture, WhenEveryAddressFailsTheLastFailureIsReportedOnce)
{
    Start({"10.0.0.1", "10.0.0.2"});
    loop.Advance(250);
    connector.Refuse("10.0.0.2", ECONNREFUSED);
    loop.Advance(1000);
    EXPECT_TRUE(outcomes.empty()) << "10.0.0.1 is still pending";
    connector.Refuse("10.0.0.1", EHOSTUNREACH);
    loop.Advance(1000);
    EXPECT_EQ(outcomes, std::vector<std::string>{"failed " + std::to_string(static_cast<int>(ConnectFailure::Connect)) +
                                                 " " + std::to_string(EHOSTUNREACH)});
}

// Destroying the race (the stream's Close, its connect time-out) ends every attempt and starts
// no more; a handler may destroy it too.
TEST_F(RaceFixture, DestroyingTheRaceCancelsEveryAttemptEvenFromItsHandler)
{
    Start({"10.0.0.1", "10.0.0.2", "10.0.0.3"});
    loop.Advance(250);
    race.reset();
    loop.Advance(1000);
    EXPECT_EQ(connector.log, (std::vector<std::string>{"0 start 10.0.0.1", "250 start 10.0.0.2", "250 cancel 10.0.0.1",
                                                       "250 cancel 10.0.0.2"}));
    EXPECT_TRUE(outcomes.empty());

    connector.log.clear();
    // Finish calls the completion synchronously, so each handler resets the race from inside its
    // own callback, for a connect and then a refusal; the loop must return with the pointer empty.
    for (const bool connects : {true, false}) {
        race = std::make_unique<ConnectRace>(loop, connector);
        race->Start(
            Addresses({"10.0.0.1"}), [this](int) { race.reset(); }, [this](ConnectFailure, int) { race.reset(); });
        if (connects)
            connector.Connect("10.0.0.1", 5);
        else
            connector.Refuse("10.0.0.1");
        EXPECT_EQ(race, nullptr);
    }
}

TEST_F(RaceFixture, NoAddressIsAFailureFromTheLoop)
{
    // An empty list gives exactly one failure, delivered once the loop runs.
    Start({});
    EXPECT_TRUE(outcomes.empty()) << "never inside Start";
    loop.Advance(10);
    EXPECT_EQ(outcomes.size(), 1u);
}

}  // namespace
