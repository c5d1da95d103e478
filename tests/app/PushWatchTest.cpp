// The idling connections in virtual time against in-memory IMAP maildrops: news of a delivery
// names its account; a dropped connection comes back after delays that grow to five minutes and
// start afresh once a connection holds; a server without IDLE, or one that refuses the login,
// gives its place to the next account, and the 17th account waits; pauses close every connection
// and open them again; a server answering IDLE without end costs a reconnection, not memory.

#include "app/PushWatch.h"
#include "testdoubles/InMemoryTransport.h"
#include "testdoubles/VirtualEventLoop.h"
#include "testdoubles/scripted/FrontEnds.h"
#include "testdoubles/scripted/ImapMaildrop.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Behaviour = inmemory::InMemoryTransport::ConnectBehaviour;
using State = TPushWatch::State;

// One maildrop per host name, each behind its own in-memory transport; the loop time of every
// connection attempt is kept per host.
class Maildrops final : public transport::Transport {
public:
    explicit Maildrops(EventLoop& loop) : loop_(loop) {}

    scripted::ImapMaildrop& Add(const std::string& host, bool offerIdle = true)
    {
        auto route = std::make_unique<Route>(loop_);
        route->drop.OfferIdle(offerIdle);
        Route* raw = route.get();
        route->frontEnd = std::make_unique<scripted::InMemoryFrontEnd>(
            route->transport, [raw](std::unique_ptr<scripted::Connection> connection, const transport::ConnectTarget& target) {
                raw->drop.Serve(std::move(connection), target.tls ? scripted::ImapMaildrop::Security::Tls
                                                                  : scripted::ImapMaildrop::Security::Plain);
            });
        scripted::ImapMaildrop& drop = route->drop;
        routes_[host] = std::move(route);
        return drop;
    }
    scripted::ImapMaildrop& Drop(const std::string& host) { return routes_.at(host)->drop; }
    void Behave(const std::string& host, Behaviour behaviour) { routes_.at(host)->transport.SetConnectBehaviour(behaviour); }
    void Tls(const std::string& host, inmemory::InMemoryTransport::TlsBehaviour behaviour)
    {
        routes_.at(host)->transport.SetTlsBehaviour(behaviour);
    }
    const std::vector<std::int64_t>& Times(const std::string& host) { return routes_.at(host)->times; }
    std::size_t Idling() const
    {
        std::size_t idling = 0;
        for (const auto& [host, route] : routes_) idling += route->drop.Idling();
        return idling;
    }

    std::unique_ptr<transport::Stream> Connect(const transport::ConnectTarget& target, transport::ConnectHandlers handlers) override
    {
        Route& route = *routes_.at(target.hostName);
        route.times.push_back(loop_.NowMs());
        return route.transport.Connect(target, std::move(handlers));
    }

private:
    struct Route {
        explicit Route(EventLoop& loop) : transport(loop) {}
        inmemory::InMemoryTransport transport;
        scripted::ImapMaildrop drop{"u", "p"};
        std::unique_ptr<scripted::InMemoryFrontEnd> frontEnd;
        std::vector<std::int64_t> times;
    };
    EventLoop& loop_;
    std::map<std::string, std::unique_ptr<Route>> routes_;
};

std::string Host(int i)
{
    return "h" + std::to_string(i) + ".example";
}

class PushWatchTest : public ::testing::Test {
protected:
    // `count` accounts at positions 0.. on hosts h0.example..., each with its own maildrop.
    void Accounts(int count, bool offerIdle = true)
    {
        std::vector<TPushAccount> accounts;
        for (int i = 0; i < count; ++i) {
            drops.Add(Host(i), offerIdle);
            accounts.push_back(TPushAccount{i, "imap://" + Host(i), "u", "p"});
        }
        pending = std::move(accounts);
    }
    void Watch() { watch.Watch(pending); }
    void Run(std::int64_t ms) { loop.Advance(ms); }

    VirtualEventLoop loop;
    Maildrops drops{loop};
    TPushWatch watch{loop, drops};
    std::vector<TPushAccount> pending;
    std::vector<std::int32_t> news;

    void SetUp() override
    {
        watch.OnNews = [this](TPushWatch*, std::int32_t position) { news.push_back(position); };
    }
};

TEST_F(PushWatchTest, ADeliveryIsNewsOfItsAccount)
{
    Accounts(3);
    Watch();
    Run(1000);
    ASSERT_EQ(drops.Idling(), 3u);
    EXPECT_EQ(watch.IdlingPositions(), (std::vector<std::int32_t>{0, 1, 2}));
    drops.Drop(Host(1)).Deliver("Subject: x\r\n\r\nx\r\n");
    Run(100);
    ASSERT_FALSE(news.empty());
    EXPECT_EQ(news, std::vector<std::int32_t>(news.size(), 1));
}

// The server drops the connection and then refuses new ones for a while: each try waits twice as
// long as the one before, up to five minutes; once a connection has idled long enough, the next
// drop starts from the first delay again. Drops never raise news.
TEST_F(PushWatchTest, DropsReconnectAfterGrowingDelaysThatStartAfreshOnceAConnectionHolds)
{
    Accounts(1);
    Watch();
    Run(1000);
    ASSERT_EQ(watch.StateOf(0), State::Idling);
    drops.Behave(Host(0), Behaviour::Refuse);
    const std::int64_t droppedAt = loop.NowMs();
    ASSERT_EQ(drops.Drop(Host(0)).DropIdlers(), 1u);
    Run(30 * 60 * 1000);
    std::vector<std::int64_t> waits;
    const auto& times = drops.Times(Host(0));
    for (std::size_t i = 1; i < times.size(); ++i) waits.push_back(times[i] - (i == 1 ? droppedAt : times[i - 1]));
    ASSERT_GE(waits.size(), 9u);
    const std::vector<std::int64_t> first{5'000, 10'000, 20'000, 40'000, 80'000, 160'000, 300'000, 300'000};
    EXPECT_EQ(std::vector<std::int64_t>(waits.begin(), waits.begin() + 8), first);
    EXPECT_EQ(watch.StateOf(0), State::Retrying);

    // The server takes connections again: the next try idles, and holds.
    drops.Behave(Host(0), Behaviour::Accept);
    Run(300'000);
    ASSERT_EQ(watch.StateOf(0), State::Idling);
    Run(TPushWatch::kSteadyMs);
    const std::size_t tries = times.size();
    drops.Drop(Host(0)).DropIdlers();
    Run(TPushWatch::kFirstRetryMs);
    EXPECT_EQ(times.size(), tries + 1);
    EXPECT_EQ(watch.StateOf(0), State::Idling);
    EXPECT_TRUE(news.empty());
}

// A certificate that does not verify, or one whose key is not the one the user trusts for the
// server, is refused like a wrong password: knocking again would only meet the same server.
TEST_F(PushWatchTest, AnUnverifiedOrChangedCertificateIsRefusedNotRetried)
{
    using Tls = inmemory::InMemoryTransport::TlsBehaviour;
    Accounts(2);
    drops.Tls(Host(0), Tls::FailCertificate);
    drops.Tls(Host(1), Tls::FailCertificateChanged);
    Watch();
    Run(60 * 60 * 1000);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(Host(i));
        EXPECT_EQ(watch.StateOf(i), State::Refused);
        EXPECT_EQ(drops.Times(Host(i)).size(), 1u);
    }
}

// At most 16 connections idle, the first 16 accounts that can. An account whose server does not
// offer IDLE, or refuses the login, gives its place to the next account and is not tried again
// until the cycle has checked it successfully.
TEST_F(PushWatchTest, TheFirstSixteenAccountsThatCanIdleAndTheRestWait)
{
    Accounts(18);
    drops.Drop(Host(0)).OfferIdle(false);
    drops.Drop(Host(2)).SetPassword("other");
    Watch();
    Run(60'000);
    std::vector<std::int32_t> idling;
    for (int i = 1; i < 18; ++i) {
        if (i != 2) idling.push_back(i);
    }
    EXPECT_EQ(watch.IdlingPositions(), idling);
    EXPECT_EQ(drops.Idling(), 16u);
    EXPECT_EQ(watch.StateOf(0), State::NoIdle);
    EXPECT_EQ(watch.StateOf(2), State::Refused);
    Run(60 * 60 * 1000);
    EXPECT_EQ(drops.Times(Host(0)).size(), 1u);
    EXPECT_EQ(drops.Times(Host(2)).size(), 1u);
    // The password is right again and the cycle's check of the account got through: it is tried
    // once more, and takes its place back from the last of the 16.
    drops.Drop(Host(2)).SetPassword("p");
    watch.AccountChecked(2);
    watch.AccountChecked(0);  // a server without IDLE stays without
    Run(1000);
    EXPECT_EQ(watch.StateOf(0), State::NoIdle);
    EXPECT_EQ(watch.StateOf(2), State::Idling);
    EXPECT_EQ(watch.StateOf(17), State::Waiting);
    EXPECT_EQ(drops.Idling(), 16u);

    // Seventeen accounts that can all idle: the last one waits for a place.
    watch.Close();
    for (int i = 0; i < 18; ++i) drops.Drop(Host(i)).OfferIdle(true);
    drops.Drop(Host(2)).SetPassword("p");
    pending.pop_back();
    Watch();
    Run(60'000);
    EXPECT_EQ(watch.PushedPositions().size(), 16u);
    EXPECT_EQ(watch.StateOf(16), State::Waiting);
    EXPECT_EQ(drops.Idling(), 16u);
}

// Sleep and a lost network close every connection (the server sees them go); the end of the last
// pause opens them again at once.
TEST_F(PushWatchTest, PausesCloseEveryConnectionAndTheLastPausesEndOpensThemAgain)
{
    Accounts(2);
    Watch();
    Run(1000);
    ASSERT_EQ(drops.Idling(), 2u);
    watch.SetPaused(TPushWatch::Pause::Sleep, true);
    watch.SetPaused(TPushWatch::Pause::NoNetwork, true);
    Run(1000);
    EXPECT_EQ(drops.Idling(), 0u);
    EXPECT_EQ(watch.StateOf(0), State::Waiting);
    Run(10 * 60 * 1000);
    EXPECT_EQ(drops.Times(Host(0)).size(), 1u);  // nothing tries while paused
    watch.SetPaused(TPushWatch::Pause::Sleep, false);
    Run(1000);
    EXPECT_EQ(drops.Idling(), 0u);  // the network is still gone
    watch.SetPaused(TPushWatch::Pause::NoNetwork, false);
    Run(1000);
    EXPECT_EQ(drops.Idling(), 2u);
    EXPECT_EQ(drops.Times(Host(0)).size(), 2u);
    EXPECT_TRUE(news.empty());
}

// A server that answers IDLE's go-ahead with untagged lines without end: the connection ends at
// the component's bound and is tried again after the delay, so neither memory nor the number of
// connections runs away.
TEST_F(PushWatchTest, AServerThatAnswersIdleWithoutEndCostsAReconnectionNotMemory)
{
    Accounts(1);
    drops.Drop(Host(0)).FloodIdle(loop, scripted::ImapMaildrop::IdleFlood::Exists);
    Watch();
    Run(60'000);
    EXPECT_LE(drops.Times(Host(0)).size(), 5u);  // 0, 5 s, 15 s, 35 s: the delays grow
    EXPECT_LE(drops.Drop(Host(0)).IdleFloodLines(), 5 * (kImapUntaggedLimit + 2 * scripted::ImapMaildrop::kIdleFloodChunk));
    drops.Drop(Host(0)).FloodIdle(loop, scripted::ImapMaildrop::IdleFlood::None);
}

}  // namespace
