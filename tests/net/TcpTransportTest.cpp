// Lookup, connect and transfers of the socket component over loopback TCP, against the scripted
// server's TCP front end, with the fake resolver (there is no DNS here).

#include "net/KorvaneClientSocketAPC.h"
#include "platform/loop/PollEventLoop.h"
#include "platform/network/Resolver.h"
#include "platform/network/TcpTransport.h"
#include "testdoubles/scripted/FakeResolver.h"
#include "testdoubles/scripted/FrontEnds.h"
#include "testdoubles/scripted/ScriptedServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

using namespace scripted;

namespace {

// A loopback port on which nothing listens (bound, never listening, then released).
std::uint16_t FreePort(int family)
{
    const int fd = ::socket(family, SOCK_STREAM, 0);
    sockaddr_storage storage{};
    socklen_t length;
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *a;
    }
    ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    ::close(fd);
    return ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

bool HasIpv6Loopback()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

class TcpSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        socket.OnConnect = [this](TKorvaneClientSocketAPC*, TConnectionInfo info) {
            events.push_back("connect");
            EXPECT_GT(info.Socket, 0);
        };
        socket.OnDisconnect = [this](TKorvaneClientSocketAPC*) { events.push_back("disconnect"); };
        socket.OnSocketError = [this](TKorvaneClientSocketAPC*, int code, const std::string&, std::uint32_t lastError) {
            events.push_back("error " + std::to_string(code));
            lastErrors.push_back(lastError);
        };
        socket.OnCompleteRead = [this](TKorvaneClientSocketAPC*, const TAPCClientSocketTrans& trans) {
            events.push_back("read " + std::string(trans.Text));
        };
        socket.SetConnectTimeoutMs(5000);
    }

    // Runs the loop until `done` holds or 5 s have passed.
    template <typename Predicate>
    void RunUntil(Predicate done)
    {
        for (int i = 0; i < 500 && !done(); ++i) loop.RunFor(10);
    }

    PollEventLoop loop;
    FakeResolver resolver{loop};
    transport::TcpTransport transport{loop, resolver};
    std::vector<std::string> events;
    std::vector<std::uint32_t> lastErrors;
    TKorvaneClientSocketAPC socket{loop, transport};
};

TEST_F(TcpSocketTest, NumericAddressConnectsWithoutLookup)
{
    ScriptedServer server(loop, {{Send("+OK ready\r\n"), Close()}});
    TcpFrontEnd frontEnd(loop, server);
    socket.SetHost("127.0.0.1");
    socket.SetServerName("ignored.example");
    socket.SetPort(frontEnd.Port());
    socket.Open();
    RunUntil([&] { return events.size() >= 4; });
    EXPECT_EQ(events, (std::vector<std::string>{"connect", "read +OK ready\r\n", "read ", "disconnect"}));
    EXPECT_EQ(resolver.Lookups(), 0);
}

TEST_F(TcpSocketTest, EveryResolvedAddressIsTriedInTurn)
{
    ScriptedServer server(loop, {{Send("+OK v4\r\n")}});
    TcpFrontEnd frontEnd(loop, server);
    // The first address refuses (desktops resolve names to ::1 first), the second answers.
    resolver.SetAnswer({"127.0.0.2", "127.0.0.1"});
    socket.SetServerName("mail.example");
    socket.SetPort(frontEnd.Port());
    socket.Open();
    RunUntil([&] { return events.size() >= 2; });
    EXPECT_EQ(events, (std::vector<std::string>{"connect", "read +OK v4\r\n"}));
    EXPECT_EQ(resolver.LastHost(), "mail.example");
}

// A listener whose accept queue is full: the kernel drops further SYNs, so a connect to it
// neither succeeds nor fails (as an address that routes but never answers).
class SilentAddress {
public:
    SilentAddress(const char* address, std::uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &a.sin_addr);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener_, 0) == 0;
        // The queue holds one connection: this one fills it.
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bound_ = bound_ && ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~SilentAddress()
    {
        ::close(filler_);
        ::close(listener_);
    }
    bool Ready() const { return bound_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    bool bound_ = false;
};

// An address that swallows the connect costs the attempt delay, not the connect time-out: the
// next address races it and wins.
TEST_F(TcpSocketTest, AnAddressThatNeverAnswersDoesNotHoldBackTheNext)
{
    ScriptedServer server(loop, {{Send("+OK second\r\n")}});
    TcpFrontEnd frontEnd(loop, server);
    SilentAddress silent("127.0.0.3", frontEnd.Port());
    ASSERT_TRUE(silent.Ready());
    resolver.SetAnswer({"127.0.0.3", "127.0.0.1"});
    socket.SetServerName("mail.example");
    socket.SetPort(frontEnd.Port());
    socket.SetConnectTimeoutMs(3000);
    socket.Open();
    RunUntil([&] { return events.size() >= 2; });
    EXPECT_EQ(events, (std::vector<std::string>{"connect", "read +OK second\r\n"}));

    // Closed while the silent address is still racing alone: nothing of it comes later.
    events.clear();
    socket.Close();
    resolver.SetAnswer({"127.0.0.3"});
    socket.SetConnectTimeoutMs(300);
    socket.Open();
    loop.RunFor(100);
    socket.Close();
    loop.RunFor(500);
    EXPECT_EQ(events, (std::vector<std::string>{"disconnect", "error 4102", "disconnect"}));
}

TEST_F(TcpSocketTest, Ipv6LoopbackWorks)
{
    if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    ScriptedServer server(loop, {{Send("+OK v6\r\n")}});
    TcpFrontEnd frontEnd(loop, server, "::1");
    resolver.SetAnswer({"::1"});
    for (const bool numeric : {true, false}) {
        events.clear();
        if (numeric) socket.SetHost("::1");
        else socket.SetHost("");
        socket.SetServerName("localhost");
        socket.SetPort(frontEnd.Port());
        socket.Open();
        RunUntil([&] { return events.size() >= 2; });
        EXPECT_EQ(events, (std::vector<std::string>{"connect", "read +OK v6\r\n"}));
        socket.Close();
        loop.RunFor(20);  // the aborted receive reports 4102
    }
}

TEST_F(TcpSocketTest, RefusedConnectionIs4101AndNothingElse)
{
    socket.SetHost("127.0.0.1");
    socket.SetPort(FreePort(AF_INET));
    socket.Open();
    RunUntil([&] { return !events.empty(); });
    loop.RunFor(50);
    EXPECT_EQ(events, (std::vector<std::string>{"error 4101"}));
    ASSERT_EQ(lastErrors.size(), 1u);
    EXPECT_EQ(lastErrors[0], static_cast<std::uint32_t>(ECONNREFUSED));
    EXPECT_FALSE(socket.Active());
}

TEST_F(TcpSocketTest, ResolverFailuresAre4099)
{
    for (const auto mode : {FakeResolver::Mode::Fail, FakeResolver::Mode::FailTemporarily}) {
        events.clear();
        resolver.SetMode(mode);
        socket.SetServerName("no.such.host");
        socket.SetPort(110);
        socket.Open();
        RunUntil([&] { return !events.empty(); });
        loop.RunFor(20);
        EXPECT_EQ(events, (std::vector<std::string>{"error 4099"}));
        EXPECT_EQ(socket.LastConnectFailure(), mode == FakeResolver::Mode::Fail ? transport::ConnectFailure::Lookup
                                                                                 : transport::ConnectFailure::LookupTemporary);
    }
}

TEST_F(TcpSocketTest, AHangingLookupEndsAtTheConnectTimeOutOrAtClose)
{
    resolver.SetMode(FakeResolver::Mode::Hang);
    socket.SetServerName("slow.example");
    socket.SetPort(110);
    socket.SetConnectTimeoutMs(100);
    socket.Open();
    RunUntil([&] { return !events.empty(); });
    EXPECT_EQ(events, (std::vector<std::string>{"error 4101"}));
    EXPECT_EQ(socket.LastConnectFailure(), transport::ConnectFailure::Timeout);

    events.clear();
    socket.SetConnectTimeoutMs(50);
    socket.Open();
    socket.Close();
    loop.RunFor(200);
    EXPECT_EQ(events, (std::vector<std::string>{"disconnect"}));
}

TEST_F(TcpSocketTest, AResetIsAFailedTransferAndTheDefaultCloses)
{
    ScriptedServer server(loop, {{Send("+OK\r\n"), Pause(50), Reset()}});
    TcpFrontEnd frontEnd(loop, server);
    socket.SetHost("127.0.0.1");
    socket.SetPort(frontEnd.Port());
    socket.Open();
    RunUntil([&] { return !socket.Active() && events.size() >= 2; });
    EXPECT_EQ(events, (std::vector<std::string>{"connect", "read +OK\r\n", "error 4113", "read ", "disconnect"}));
    ASSERT_FALSE(lastErrors.empty());
    EXPECT_EQ(lastErrors[0], static_cast<std::uint32_t>(ECONNRESET));
}

TEST_F(TcpSocketTest, CloseWithAReceivePostedReports4102Once)
{
    ScriptedServer server(loop, {{Send("+OK\r\n")}});
    TcpFrontEnd frontEnd(loop, server);
    socket.SetHost("127.0.0.1");
    socket.SetPort(frontEnd.Port());
    socket.Open();
    RunUntil([&] { return events.size() >= 2; });
    socket.Close();
    loop.RunFor(50);
    EXPECT_EQ(events, (std::vector<std::string>{"connect", "read +OK\r\n", "disconnect", "error 4102"}));
}

TEST(SystemResolver, ResolvesLocalhostOffTheLoopThread)
{
    PollEventLoop loop;
    transport::SystemResolver resolver(loop);
    std::optional<transport::ResolveResult> answer;
    auto handle = resolver.Resolve("localhost", 110, [&](transport::ResolveResult result) { answer = std::move(result); });
    EXPECT_FALSE(answer.has_value());
    for (int i = 0; i < 500 && !answer; ++i) loop.RunFor(10);
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->status, transport::ResolveResult::Status::Ok);
    EXPECT_FALSE(answer->addresses.empty());

    // A cancelled lookup never answers.
    bool called = false;
    handle = resolver.Resolve("localhost", 110, [&](transport::ResolveResult) { called = true; });
    handle.reset();
    loop.RunFor(200);
    EXPECT_FALSE(called);
}

// A process at its thread limit cannot start the lookup's thread: the attempt fails for now, from
// the loop, instead of leaving the socket connecting for ever.
TEST(SystemResolver, NoThreadForTheLookupIsATemporaryLookupFailure)
{
    PollEventLoop loop;
    transport::SystemResolver resolver(loop, [](std::function<void()>) {
        throw std::system_error(EAGAIN, std::generic_category(), "thread");
    });
    transport::TcpTransport tcp(loop, resolver);
    TKorvaneClientSocketAPC socket(loop, tcp);
    std::vector<std::string> events;
    socket.OnSocketError = [&](TKorvaneClientSocketAPC*, int code, const std::string&, std::uint32_t) {
        events.push_back("error " + std::to_string(code));
    };
    socket.SetServerName("mail.example");
    socket.SetPort(110);
    ASSERT_NO_THROW(socket.Open());
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(socket.Active());
    for (int i = 0; i < 100 && socket.Active(); ++i) loop.RunFor(10);
    EXPECT_EQ(events, std::vector<std::string>{"error 4099"});
    EXPECT_FALSE(socket.Active());
    EXPECT_EQ(socket.LastConnectFailure(), transport::ConnectFailure::LookupTemporary);
}

}  // namespace

namespace {

// A lookup that fails only for now must not be taken for a name that does not exist: that one
// halts checking until the user acts, the other only skips the account this time.
TEST(LookupFailure, NoNetworkOrNoAnswerIsTemporaryAMissingNameIsNot)
{
    using S = transport::ResolveResult::Status;
    const struct {
        int eai;
        int error;
        S status;
    } cases[] = {
        {EAI_AGAIN, 0, S::Temporary},     {EAI_SYSTEM, ENETUNREACH, S::Temporary}, {EAI_SYSTEM, ENETDOWN, S::Temporary},
        {EAI_SYSTEM, ECONNREFUSED, S::Temporary}, {EAI_SYSTEM, ETIMEDOUT, S::Temporary},
        {EAI_NONAME, 0, S::NotFound},     {EAI_FAIL, 0, S::NotFound},              {EAI_SYSTEM, EINVAL, S::NotFound},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transport::ClassifyLookupFailure(c.eai, c.error), c.status) << c.eai << " " << c.error;
    }
}

}  // namespace

// An owner that must speak while the server is quiet gives up the posted receive; the send goes
// out, and what the server says next is read whole by the next receive.
TEST_F(TcpSocketTest, InterruptGivesUpAQuietReceiveToSend)
{
    ScriptedServer server(loop, {{Send("+ idling\r\n"), Expect("DONE\r\n"), Send("a1 OK\r\n")}});
    TcpFrontEnd frontEnd(loop, server);
    socket.SetHost("127.0.0.1");
    socket.SetPort(frontEnd.Port());
    bool send = false;
    socket.OnDetermineAction = [&](TKorvaneClientSocketAPC*, PAPCClientIORequest, TKorvaneSocketAction& action) {
        if (action == SA_READ && send) action = SA_WRITE;
    };
    socket.OnCreateSendBuffer = [&](TKorvaneClientSocketAPC*, std::string& buffer, PAPCClientIORequest, bool&, bool) {
        buffer = "DONE\r\n";
        send = false;
    };
    socket.Open();
    RunUntil([&] { return events.size() >= 2; });
    loop.RunFor(50);  // the next receive is posted, and the server is quiet
    socket.Interrupt();  // nothing to send: the receive is posted again
    loop.RunFor(50);
    send = true;
    socket.Interrupt();
    RunUntil([&] { return events.size() >= 3; });
    EXPECT_EQ(events, (std::vector<std::string>{"connect", "read + idling\r\n", "read a1 OK\r\n"}));
    EXPECT_TRUE(server.Mismatches().empty());
}
