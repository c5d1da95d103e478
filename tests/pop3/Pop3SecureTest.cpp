// Connection settings from the server text, TLS (played by the in-memory transport), STARTTLS,
// and the time-outs, in virtual time against the scripted server.

#include "tests/pop3/Pop3Fixture.h"

using namespace scripted;
using namespace std::chrono_literals;

namespace {

const std::string kGreeting = "+OK POP3 ready <1896.697170952@dbc.mtview.ca.us>\r\n";
const std::string kTimestamp = "<1896.697170952@dbc.mtview.ca.us>";
const Events kCheck = {"OnConnect", "OnLoginSuccess", "OnUidlSuccess MailCount=2", "OnError ErrorCode=2", "OnDisConnect"};

Script UserPass()
{
    return {Expect("USER alice\r\n"), Send("+OK\r\n"), Expect("PASS secret\r\n"), Send("+OK logged in\r\n")};
}

Script Uidl()
{
    return {Expect("UIDL\r\n"), Send("+OK\r\n1 AB12\r\n2 CD34\r\n.\r\n")};
}

Events operator+(Events first, const Events& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

Events Failed(int code, bool connected)
{
    Events events;
    if (connected) events.push_back("OnConnect");
    events.push_back("OnConnectionFailed ErrorCode=" + std::to_string(code));
    if (connected) {
        events.push_back("OnError ErrorCode=2");
        events.push_back("OnDisConnect");
    }
    return events;
}

class Pop3Secure : public Pop3Fixture {
protected:
    // One session as the check cycle runs it: UIDL, then Disconnect in the listing handler.
    void Check(const std::string& server)
    {
        events.clear();
        pop.SetHost(server);
        plan = {{KvPHM_GETUIDL}, {disconnectInHandler}};
        pop.Connect();
    }

    // Virtual milliseconds until the session is neither connecting nor connected.
    std::int64_t MsUntilOver(std::int64_t limit = 10 * 60 * 1000)
    {
        const auto start = loop.NowMs();
        while (pop.Socket().Active() && loop.NowMs() - start < limit) loop.Advance(100);
        return loop.NowMs() - start;
    }
};

TEST_F(Pop3Secure, TheServerTextChoosesHostPortAndSecurity)
{
    const struct {
        std::string text;
        std::string host;
        std::uint16_t port;
        bool tls;
    } cases[] = {
        {"mail.example", "mail.example", 2110, false},  // no port in the text: the Port property
        {"mail.example:1110", "mail.example", 1110, false},
        {"192.0.2.7", "192.0.2.7", 2110, false},
        {"[2001:db8::1]:1995", "2001:db8::1", 1995, false},
        {"pop3s://mail.example", "mail.example", 995, true},
        {"POP3S://mail.example:9950", "mail.example", 9950, true},
        {"pop3+starttls://[::1]", "::1", 110, false},
    };
    Serve({{Send(kGreeting)}});
    pop.SetPort(2110);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        pop.SetHost(c.text);
        pop.OnLoginSuccess = nullptr;
        pop.Connect();
        Run();
        EXPECT_EQ(transport.LastTarget().address, "");
        EXPECT_EQ(transport.LastTarget().hostName, c.host);
        EXPECT_EQ(transport.LastTarget().port, c.port);
        EXPECT_EQ(transport.LastTarget().tls, c.tls);
        EXPECT_EQ(transport.LastTarget().tlsSettings.verifyName, c.host);
        pop.Disconnect();
    }
    Run();

    // A text that does not parse connects nowhere.
    const int attempts = transport.Attempts();
    for (const char* bad : {"mail example", "imap://mail.example", "mail.example:0", "pop3s://", "[mail]:110"}) {
        SCOPED_TRACE(bad);
        events.clear();
        pop.SetHost(bad);
        pop.Connect();
        Run();
        EXPECT_EQ(events, (Events{"OnConnectionFailed ErrorCode=9"}));
    }
    EXPECT_EQ(transport.Attempts(), attempts);
}

TEST_F(Pop3Secure, ImplicitTlsAndStartTlsLogInOnlyOnceSecured)
{
    const struct {
        const char* name;
        std::string server;
        Script script;
        bool apop;
        std::string sent;
        std::size_t tlsAt;
    } cases[] = {
        {"implicit, USER/PASS", "pop3s://mail.example", Script{Send(kGreeting)} + UserPass() + Uidl(), false,
         "USER alice\r\nPASS secret\r\nUIDL\r\n", 0},
        {"STARTTLS, USER/PASS", "pop3+starttls://mail.example",
         Script{Send(kGreeting), Expect("STLS\r\n"), Send("+OK Begin TLS\r\n")} + UserPass() + Uidl(), false,
         "STLS\r\nUSER alice\r\nPASS secret\r\nUIDL\r\n", 6},
        {"STARTTLS, APOP with the greeting's timestamp", "pop3+starttls://mail.example",
         Script{Send(kGreeting), Expect("STLS\r\n"), Send("+OK\r\n"),
                Expect("APOP alice " + ApopDigest(kTimestamp, "secret", ADM_HEX_STR) + "\r\n"), Send("+OK\r\n")} +
             Uidl(),
         true, "STLS\r\nAPOP alice " + ApopDigest(kTimestamp, "secret", ADM_HEX_STR) + "\r\nUIDL\r\n", 6},
        // What the server sends after its "+OK" and before the handshake is never read as POP3:
        // neither the rest of that receive nor later writes.
        {"STARTTLS, bytes after +OK in the same write", "pop3+starttls://mail.example",
         Script{Send(kGreeting), Expect("STLS\r\n"), Send("+OK Begin TLS\r\n-ERR injected\r\n+OK\r\n")} + UserPass() + Uidl(),
         false, "STLS\r\nUSER alice\r\nPASS secret\r\nUIDL\r\n", 6},
        {"STARTTLS, bytes after +OK in later writes", "pop3+starttls://mail.example",
         Script{Send(kGreeting), Expect("STLS\r\n"), Send("+OK Begin TLS\r\n"), Send("-ERR injected\r\n"),
                Send("+OK fake\r\n")} +
             UserPass() + Uidl(),
         false, "STLS\r\nUSER alice\r\nPASS secret\r\nUIDL\r\n", 6},
    };
    pop.SetAPOPDigestMode(ADM_HEX_STR);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Serve({c.script});
        pop.SetAPOPAuthentication(c.apop);
        Check(c.server);
        Run();
        EXPECT_EQ(events, kCheck);
        EXPECT_EQ(Sent(), c.sent);
        EXPECT_EQ(transport.TlsStartedAt(), c.tlsAt);
        EXPECT_TRUE(server->Mismatches().empty()) << server->Mismatches().front();
    }
}

// TLS that fails, and a refused STLS: the failure code, and not one login command sent.
TEST_F(Pop3Secure, NothingIsSentInPlainTextWhenTlsFails)
{
    using T = inmemory::InMemoryTransport::TlsBehaviour;
    const struct {
        const char* name;
        std::string server;
        Script script;
        T tls;
        Events events;
        std::string sent;
    } cases[] = {
        {"implicit, handshake", "pop3s://mail.example", {Send(kGreeting)}, T::FailHandshake,
         {"OnConnectionFailed ErrorCode=6", "OnSocketError ErrorCode=4101"}, ""},
        {"implicit, certificate", "pop3s://mail.example", {Send(kGreeting)}, T::FailCertificate,
         {"OnConnectionFailed ErrorCode=7", "OnSocketError ErrorCode=4101"}, ""},
        {"STARTTLS, handshake", "pop3+starttls://mail.example", {Send(kGreeting), Expect("STLS\r\n"), Send("+OK\r\n")},
         T::FailHandshake, Failed(6, true), "STLS\r\n"},
        {"STARTTLS, certificate", "pop3+starttls://mail.example", {Send(kGreeting), Expect("STLS\r\n"), Send("+OK\r\n")},
         T::FailCertificate, Failed(7, true), "STLS\r\n"},
        {"STLS refused", "pop3+starttls://mail.example", {Send(kGreeting), Expect("STLS\r\n"), Send("-ERR unknown command\r\n")},
         T::Accept, Failed(8, true), "STLS\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Serve({c.script + Script{Expect("never")}});
        transport.SetTlsBehaviour(c.tls);
        Check(c.server);
        Run();
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(Sent(), c.sent);
        EXPECT_FALSE(pop.Socket().Active());
        EXPECT_EQ(pop.State(), TPOP3State::WaitGreeting);
    }
}

TEST_F(Pop3Secure, ConnectTimeOutAndTemporaryLookupFailuresAreCode4)
{
    using B = inmemory::InMemoryTransport::ConnectBehaviour;
    using T = inmemory::InMemoryTransport::TlsBehaviour;
    Serve({{Send(kGreeting)}});

    // Connecting that never ends, and an implicit TLS handshake that never ends: 30 s.
    for (const auto tls : {false, true}) {
        SCOPED_TRACE(tls);
        transport.SetConnectBehaviour(tls ? B::Accept : B::Hang);
        transport.SetTlsBehaviour(tls ? T::Hang : T::Accept);
        Check(tls ? "pop3s://mail.example" : "mail.example");
        loop.Advance(29999);
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(MsUntilOver(), 100);
        EXPECT_EQ(events, (Events{"OnConnectionFailed ErrorCode=4", "OnSocketError ErrorCode=4101"}));
    }

    // No network, no name server: the name may be fine, so no lookup failure (which would halt
    // checking), and the next check tries again. A name that does not exist stays a lookup failure.
    transport.SetTlsBehaviour(T::Accept);
    transport.SetConnectBehaviour(B::FailLookupTemporary);
    Check("mail.example");
    Run();
    EXPECT_EQ(events, (Events{"OnConnectionFailed ErrorCode=4", "OnSocketError ErrorCode=4099"}));
    transport.SetConnectBehaviour(B::FailLookup);
    Check("mail.example");
    Run();
    EXPECT_EQ(events, (Events{"OnConnectionFailed ErrorCode=3", "OnFailLookup ErrorCode=4099"}));

    // The property shortens the wait.
    transport.SetConnectBehaviour(B::Hang);
    pop.SetConnectTimeout(2s);
    Check("mail.example");
    EXPECT_EQ(MsUntilOver(), 2000);
    EXPECT_EQ(events, (Events{"OnConnectionFailed ErrorCode=4", "OnSocketError ErrorCode=4101"}));
}

// Silence while an answer is awaited ends the session 60 s after the last byte that came.
TEST_F(Pop3Secure, SilenceEndsTheSession)
{
    using T = inmemory::InMemoryTransport::TlsBehaviour;
    const struct {
        const char* name;
        std::string server;
        Script script;
        T tls;
        std::deque<Step> plan;
        Events before;
        bool receivePosted;
    } cases[] = {
        {"no greeting", "mail.example", {}, T::Accept, {}, {"OnConnect"}, true},
        {"silent after the greeting", "mail.example", {Send(kGreeting), Expect("USER alice\r\n")}, T::Accept, {}, {"OnConnect"}, true},
        {"silent mid-listing", "mail.example", Script{Send(kGreeting)} + UserPass() + Script{Expect("UIDL\r\n"), Send("+OK\r\n1 AB12\r\n")},
         T::Accept, {{KvPHM_GETUIDL}}, {"OnConnect", "OnLoginSuccess"}, true},
        {"STARTTLS handshake that never ends", "pop3+starttls://mail.example",
         {Send(kGreeting), Expect("STLS\r\n"), Send("+OK\r\n")}, T::Hang, {}, {"OnConnect"}, false},
        // "-ERR" to RETR leaves the session idle without an event; nothing would ever end it.
        {"-ERR to RETR", "mail.example", Script{Send(kGreeting)} + UserPass() + Script{Expect("RETR 1\r\n"), Send("-ERR\r\n")},
         T::Accept, {{KvPHM_GETMAIL, 1}}, {"OnConnect", "OnLoginSuccess"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        Serve({c.script});
        transport.SetTlsBehaviour(c.tls);
        pop.SetHost(c.server);
        plan = c.plan;
        pop.Connect();
        loop.Advance(59999);
        EXPECT_EQ(events, c.before);
        loop.Advance(1);
        auto expected = c.before;
        for (const char* e : {"OnConnectionFailed ErrorCode=5", "OnError ErrorCode=2", "OnDisConnect"}) expected.push_back(e);
        if (c.receivePosted) {
            // The receive that was waiting completes later as aborted, as after every close.
            expected.push_back("OnError ErrorCode=4102");
            expected.push_back("OnSocketError ErrorCode=4102");
        }
        EXPECT_EQ(events, expected);
        EXPECT_FALSE(pop.Socket().Active());
    }

    // Every byte restarts the count: a listing trickling in one byte every 5 s is read to its end.
    const std::string listing = "+OK\r\n1 AB12\r\n2 CD34\r\n.\r\n";
    Script trickle = Script{Send(kGreeting)} + UserPass() + Script{Expect("UIDL\r\n")};
    for (const char byte : listing) trickle = trickle + Script{Pause(5000), Send(std::string(1, byte))};
    Serve({trickle});
    transport.SetTlsBehaviour(T::Accept);
    Check("mail.example");
    EXPECT_EQ(MsUntilOver(), 5000 * static_cast<std::int64_t>(listing.size()));
    EXPECT_EQ(events, kCheck);

    // A shorter time-out through the property; and none while the owner leaves the session idle.
    Serve({{Send(kGreeting)}});
    pop.SetResponseTimeout(1500ms);
    Check("mail.example");
    EXPECT_EQ(MsUntilOver(), 1500);
    Run();
    EXPECT_EQ(events, (Failed(5, true) + Events{"OnError ErrorCode=4102", "OnSocketError ErrorCode=4102"}));

    events.clear();
    plan.clear();
    Serve({Script{Send(kGreeting)} + UserPass()});
    pop.Connect();
    loop.Advance(3600 * 1000);
    EXPECT_EQ(events, (Events{"OnConnect", "OnLoginSuccess"}));
    EXPECT_EQ(pop.State(), TPOP3State::Idle);
    EXPECT_TRUE(pop.Socket().Connected());
}

// Three checks in a row on one component, the middle one timing out while its server still
// sends: the third runs as the first did, and nothing of the second ever shows up again.
TEST_F(Pop3Secure, ATimedOutSessionLeavesNothingBehind)
{
    const Script slowListing = Script{Send(kGreeting)} + UserPass() +
                               Script{Expect("UIDL\r\n"), Send("+OK\r\n1 AB12\r\n"), Pause(61000), Send("2 CD34\r\n.\r\n")};
    Serve({Script{Send(kGreeting)} + UserPass() + Uidl(), slowListing, Script{Send(kGreeting)} + UserPass() + Uidl()});

    std::vector<Events> sessions;
    for (int i = 0; i < 3; ++i) {
        Check("mail.example");
        MsUntilOver();
        loop.Advance(2000);  // the cycle's pause between accounts
        sessions.push_back(events);
        EXPECT_FALSE(pop.Socket().Active());
        EXPECT_TRUE(server->ClientClosed(i));
    }
    EXPECT_EQ(sessions[0], kCheck);
    EXPECT_EQ(sessions[1], (Events{"OnConnect", "OnLoginSuccess", "OnConnectionFailed ErrorCode=5", "OnError ErrorCode=2",
                                   "OnDisConnect", "OnError ErrorCode=4102", "OnSocketError ErrorCode=4102"}));
    EXPECT_EQ(sessions[2], kCheck);
    EXPECT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists.back(), "+OK\r\n1 AB12\r\n2 CD34\r\n.\r\n");

    events.clear();
    loop.Advance(10 * 60 * 1000);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(server->Connections(), 3);
    EXPECT_TRUE(server->Mismatches().empty()) << server->Mismatches().front();
}

}  // namespace
