// The POP3 session on the in-memory transport against the scripted server: login, steering,
// failures, and the faults mended on the way.

#include "tests/pop3/Pop3Fixture.h"

using namespace scripted;

namespace {

// APOP cases build their expected digest from kTimestamp, so it must stay the exact bracketed part
// of kGreeting, brackets included.
const std::string kGreeting = "+OK POP3 ready <1896.697170952@dbc.mtview.ca.us>\r\n";
const std::string kTimestamp = "<1896.697170952@dbc.mtview.ca.us>";

// The USER/PASS exchange after the greeting, which the cases below share; it only matches because
// the fixture logs in as alice with password secret.
Script Login()
{
    return {Send(kGreeting), Expect("USER alice\r\n"), Send("+OK\r\n"), Expect("PASS secret\r\n"), Send("+OK logged in\r\n")};
}

using Pop3Session = Pop3Fixture;

// The plan's second step, disconnectInHandler, ends the session from inside the listing handler.
// That is why OnError ErrorCode=2 and OnDisConnect follow OnUidlSuccess, and why the state falls
// back to WaitGreeting.
TEST_F(Pop3Session, UserPassThenUidlAsTheCheckCycleDrivesIt)
{
    Serve({Login() + Script{Expect("UIDL\r\n"), Send("+OK\r\n1 AB12\r\n2 CD34\r\n.\r\n")}});
    plan = {{KvPHM_GETUIDL}, {disconnectInHandler}};
    pop.Connect();
    Run();
    EXPECT_EQ(events, (Events{"OnConnect", "OnLoginSuccess", "OnUidlSuccess MailCount=2", "OnError ErrorCode=2", "OnDisConnect"}));
    EXPECT_EQ(lists, (std::vector<std::string>{"+OK\r\n1 AB12\r\n2 CD34\r\n.\r\n"}));
    EXPECT_EQ(Sent(), "USER alice\r\nPASS secret\r\nUIDL\r\n");
    EXPECT_TRUE(server->Mismatches().empty());
    EXPECT_EQ(pop.State(), TPOP3State::WaitGreeting);
    EXPECT_EQ(pop.MailCount(), 2);
    // No port was set and the host text names none, so 110 comes from the default and reaches the
    // transport unchanged.
    EXPECT_EQ(pop.Port(), 110);
    EXPECT_EQ(transport.LastTarget().hostName, "mail.example");
    EXPECT_EQ(transport.LastTarget().port, 110);
}

// With OnLoginSuccess cleared, nothing is told of the login and no step is asked for. The session
// waits in Idle on the open socket, and only OnConnect is recorded.
TEST_F(Pop3Session, WithoutALoginHandlerTheSessionGoesIdleAndStaysConnected)
{
    Serve({Login()});
    pop.OnLoginSuccess = nullptr;
    pop.Connect();
    Run();
    EXPECT_EQ(events, (Events{"OnConnect"}));
    EXPECT_EQ(pop.State(), TPOP3State::Idle);
    EXPECT_TRUE(pop.Socket().Connected());
}

TEST_F(Pop3Session, StatusLinesSplitAcrossReceivesAreAssembled)
{
    // Each answer reaches the session in several receives: byte by byte for the greeting, in
    // pieces for the rest. A status line must therefore be held until its CRLF arrives before it
    // is judged.
    Serve({{SendBytewise(kGreeting), Expect("USER alice\r\n"), Send("+OK\r\n", {1, 2, 3}), Expect("PASS secret\r\n"),
            Send("+OK\r\n", {2}), Expect("LIST\r\n"), Send("+OK 1 messages\r\n1 120\r\n.\r\n", {3, 17})}});
    plan = {{KvPHM_GETLIST}};
    pop.Connect();
    Run();
    EXPECT_EQ(events, (Events{"OnConnect", "OnLoginSuccess", "OnListSuccess MailCount=1"}));
    EXPECT_TRUE(server->Mismatches().empty()) << server->Mismatches().front();
}

// "-ERR" at each step: the login steps end as an authentication failure, LIST and UIDL as a
// refused listing (the check cannot go on without one), every other step leaves the session idle
// and connected with no event.
TEST_F(Pop3Session, ErrAtEachStep)
{
    // state is where each case must end; Connected() is then checked against it, so only an Idle
    // ending may keep the socket open.
    const struct {
        const char* name;
        Script script;
        bool apop;
        std::deque<Step> plan;
        Events events;
        TPOP3State state;
    } cases[] = {
        {"greeting", {Send("-ERR busy\r\n")}, false, {}, {"OnConnect"}, TPOP3State::Idle},
        {"USER", {Send(kGreeting), Expect("USER alice\r\n"), Send("-ERR who?\r\n")}, false, {},
         {"OnConnect", "OnAuthenticationFailed", "OnError ErrorCode=2", "OnDisConnect"}, TPOP3State::WaitGreeting},
        {"PASS", {Send(kGreeting), Expect("USER alice\r\n"), Send("+OK\r\n"), Expect("PASS secret\r\n"), Send("-ERR no\r\n")},
         false, {}, {"OnConnect", "OnAuthenticationFailed", "OnError ErrorCode=2", "OnDisConnect"}, TPOP3State::WaitGreeting},
        {"APOP", {Send(kGreeting), Send("-ERR bad digest\r\n")}, true, {},
         {"OnConnect", "OnAuthenticationFailed", "OnError ErrorCode=2", "OnDisConnect"}, TPOP3State::WaitGreeting},
        {"UIDL", Login() + Script{Expect("UIDL\r\n"), Send("-ERR not supported\r\n")}, false, {{KvPHM_GETUIDL}},
         {"OnConnect", "OnLoginSuccess", "OnConnectionFailed ErrorCode=10", "OnError ErrorCode=2", "OnDisConnect"},
         TPOP3State::WaitGreeting},
        {"LIST", Login() + Script{Expect("LIST\r\n"), Send("-ERR no\r\n")}, false, {{KvPHM_GETLIST}},
         {"OnConnect", "OnLoginSuccess", "OnConnectionFailed ErrorCode=10", "OnError ErrorCode=2", "OnDisConnect"},
         TPOP3State::WaitGreeting},
        {"RETR", Login() + Script{Expect("RETR 9\r\n"), Send("-ERR no such message\r\n")}, false, {{KvPHM_GETMAIL, 9}},
         {"OnConnect", "OnLoginSuccess"}, TPOP3State::Idle},
        {"DELE", Login() + Script{Expect("DELE 2\r\n"), Send("-ERR no\r\n")}, false, {{KvPHM_DELETEMAIL, 2}},
         {"OnConnect", "OnLoginSuccess"}, TPOP3State::Idle},
        {"QUIT", Login() + Script{Expect("QUIT\r\n"), Send("-ERR no\r\n")}, false, {{KvPHM_QUIT}},
         {"OnConnect", "OnLoginSuccess"}, TPOP3State::Idle},
        // A refusal the server closes on before its line end is still a refusal, never a success.
        {"PASS, closed before the line end", {Send(kGreeting), Expect("USER alice\r\n"), Send("+OK\r\n"), Expect("PASS secret\r\n"),
                                              Send("-ERR no"), Close()},
         false, {}, {"OnConnect", "OnAuthenticationFailed", "OnError ErrorCode=2", "OnDisConnect"}, TPOP3State::WaitGreeting},
        {"UIDL, closed before the line end", Login() + Script{Expect("UIDL\r\n"), Send("-ERR not supported"), Close()}, false,
         {{KvPHM_GETUIDL}}, {"OnConnect", "OnLoginSuccess", "OnConnectionFailed ErrorCode=10", "OnError ErrorCode=2", "OnDisConnect"},
         TPOP3State::WaitGreeting},
    };
    // All cases reuse one component, so each case must end with the socket closed or closed by the
    // Disconnect below. Otherwise the next Connect would first report the end of the old session.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        Serve({c.script});
        pop.SetAPOPAuthentication(c.apop);
        plan = c.plan;
        pop.Connect();
        Run();
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(pop.State(), c.state);
        EXPECT_EQ(pop.Socket().Connected(), c.state == TPOP3State::Idle);
        // Idle cases are left connected; closing them here and running the loop drains their close
        // events before the next events.clear().
        if (pop.Socket().Active()) pop.Disconnect();
        Run();
    }
}

TEST_F(Pop3Session, ServerClosingMidAnswer)
{
    // A listing cut short is no listing: taken for one, every message beyond the cut would count
    // as new at the next check. Only the "." line makes it complete, even when the server closes
    // right after it.
    const Events cut = {"OnConnect", "OnLoginSuccess", "OnConnectionFailed ErrorCode=12", "OnError ErrorCode=2", "OnDisConnect"};
    // A reset is reported first as socket error 4113 on both error events, and only then as the
    // cut listing with code 12.
    const Events reset = {"OnConnect", "OnLoginSuccess", "OnError ErrorCode=4113", "OnSocketError ErrorCode=4113",
                          "OnConnectionFailed ErrorCode=12", "OnError ErrorCode=2", "OnDisConnect"};
    const struct {
        const char* name;
        Script answer;
        Events events;
    } cases[] = {
        {"closed in the middle of a line", {Send("+OK\r\n1 AB12\r\n2 C"), Close()}, cut},
        {"closed after whole lines", {Send("+OK\r\n1 AB12\r\n2 CD34\r\n"), Close()}, cut},
        {"closed in the status line", {Send("+O"), Close()}, cut},
        {"closed after the status line", {Send("+OK 2 messages\r\n"), Close()}, cut},
        {"closed before any answer", {Close()}, cut},
        {"reset in the middle", {Send("+OK\r\n1 AB12\r\n"), Reset()}, reset},
        {"closed right after the terminator", {Send("+OK\r\n1 AB12\r\n2 CD34\r\n.\r\n"), Close()},
         {"OnConnect", "OnLoginSuccess", "OnUidlSuccess MailCount=2", "OnError ErrorCode=2", "OnDisConnect"}},
        {"terminator without its line end, then closed", {Send("+OK\r\n1 AB12\r\n2 CD34\r\n", {}), Send("."), Close()},
         {"OnConnect", "OnLoginSuccess", "OnUidlSuccess MailCount=2", "OnError ErrorCode=2", "OnDisConnect"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        lists.clear();
        Serve({Login() + Script{Expect("UIDL\r\n")} + c.answer});
        plan = {{KvPHM_GETUIDL}, {disconnectInHandler}};
        pop.Connect();
        Run();
        EXPECT_EQ(events, c.events);
        // rfind(prefix, 0) == 0 is a starts-with test. For the cut cases the third event is
        // "OnConnectionFailed ErrorCode=12", so no listing may have reached the lists vector; only
        // the two complete cases expect one.
        EXPECT_EQ(lists.size(), c.events[2].rfind("OnUidlSuccess", 0) == 0 ? 1u : 0u);
        EXPECT_FALSE(pop.Socket().Active());
    }

    // A retrieval cut short is not reported either.
    events.clear();
    // The RETR answer stops inside the message, so neither a retrieval success nor a failure code
    // is expected, only OnDisConnect once the server closes.
    Serve({Login() + Script{Expect("RETR 1\r\n"), Send("+OK\r\nSubject: x\r\n"), Close()}});
    plan = {{KvPHM_GETMAIL, 1}};
    pop.Connect();
    Run();
    EXPECT_EQ(events, (Events{"OnConnect", "OnLoginSuccess", "OnDisConnect"}));

    events.clear();
    // A reset right after the greeting, before any command is sent, gives socket error 4113 and
    // the disconnect with no login event. The state is WaitGreeting again.
    Serve({{Send(kGreeting), Reset()}});
    pop.Connect();
    Run();
    EXPECT_EQ(events, (Events{"OnConnect", "OnError ErrorCode=4113", "OnSocketError ErrorCode=4113", "OnDisConnect"}));
    EXPECT_EQ(pop.State(), TPOP3State::WaitGreeting);
}

// Every receive is shown to OnRead and then to OnSocketMessage, even when the OnRead handler ends
// the session; the receive is then interpreted no further.
TEST_F(Pop3Session, OnSocketMessageFollowsOnReadEvenAfterADisconnectThere)
{
    Serve({Login()});
    // The OnRead handler disconnects on the first receive, the greeting. So USER is never sent and
    // Sent() stays empty, while OnSocketMessage still receives the greeting after the disconnect
    // events.
    pop.OnRead = [this](TKorvaneClientSocketAPC* sender, const TAPCClientSocketTrans& trans) {
        EXPECT_EQ(sender, &pop.Socket());
        events.push_back("OnRead " + std::string(trans.Text));
        pop.Disconnect();
    };
    pop.OnSocketMessage = [this](TKorvaneClientSocketAPC* sender, std::string_view message) {
        EXPECT_EQ(sender, &pop.Socket());
        events.push_back("OnSocketMessage " + std::string(message));
    };
    pop.Connect();
    Run();
    EXPECT_EQ(events, (Events{"OnConnect", "OnRead " + kGreeting, "OnError ErrorCode=2", "OnDisConnect", "OnSocketMessage " + kGreeting}));
    EXPECT_EQ(Sent(), "");
}

// Each case puts CR, LF or a zero byte in the user name or password, where it could end the
// command line early and start another, such as "DELE 1". The login must fail before any byte is
// written.
TEST_F(Pop3Session, LineBreaksOrZeroBytesInTheLoginAreNeverSent)
{
    const struct {
        std::string user;
        std::string password;
        bool apop;
    } cases[] = {
        {"alice\r\nDELE 1", "secret", false},
        {"alice", "secret\nDELE 1", false},
        {"alice", std::string("sec\0ret", 7), false},
        {"alice\rx", "secret", true},
    };
    for (const auto& c : cases) {
        events.clear();
        Serve({{Send(kGreeting), Expect("never")}});
        pop.SetUsername(c.user);
        pop.SetPassword(c.password);
        pop.SetAPOPAuthentication(c.apop);
        plan = {{KvPHM_GETUIDL}};
        pop.Connect();
        Run();
        EXPECT_EQ(events, (Events{"OnConnect", "OnAuthenticationFailed", "OnError ErrorCode=2", "OnDisConnect"}));
        EXPECT_EQ(Sent(), "");
    }
    // With APOP the password never crosses the network, so a line break in it is harmless.
    events.clear();
    // The same CRLF password is accepted here, because only its digest, in hex, goes into the APOP
    // line.
    pop.SetUsername("alice");
    pop.SetPassword("two\r\nlines");
    pop.SetAPOPAuthentication(true);
    pop.SetAPOPDigestMode(ADM_HEX_STR);
    Serve({{Send(kGreeting), Expect("APOP alice " + ApopDigest(kTimestamp, "two\r\nlines", ADM_HEX_STR) + "\r\n"), Send("+OK\r\n")}});
    pop.Connect();
    Run();
    EXPECT_EQ(events, (Events{"OnConnect", "OnLoginSuccess"}));
}

TEST_F(Pop3Session, ApopInBothDigestFormsWithTheModeInForceWhenTheCommandIsBuilt)
{
    // A password whose binary digest holds a CR, LF or zero byte: the bytes go out as they are.
    std::string awkward;
    // The loop tries pw0, pw1, … until one password's binary digest holds CR, LF or NUL. The set
    // is built with an explicit length of 3, because a C string would stop at the zero byte.
    for (int i = 0; awkward.empty(); ++i) {
        const auto candidate = "pw" + std::to_string(i);
        if (ApopDigest(kTimestamp, candidate, ADM_BINARY_STR).find_first_of(std::string("\r\n\0", 3)) != std::string::npos) awkward = candidate;
    }
    // atConnect is in force when Connect is called; atBuild is set by OnSocketMessage once the
    // greeting has arrived. The expected digest uses atBuild, so the mode must be read when the
    // APOP line is built. The last case uses an empty password.
    const struct {
        TAPOPDigestMode atConnect;
        TAPOPDigestMode atBuild;
        std::string password;
    } cases[] = {
        {ADM_HEX_STR, ADM_HEX_STR, "tanstaaf"},
        {ADM_HEX_STR, ADM_BINARY_STR, awkward},
        {ADM_BINARY_STR, ADM_HEX_STR, ""},
    };
    for (const auto& c : cases) {
        events.clear();
        const auto digest = ApopDigest(kTimestamp, c.password, c.atBuild);
        // The digest is 32 hex characters in hex mode and 16 raw bytes in binary mode.
        EXPECT_EQ(digest.size(), c.atBuild == ADM_HEX_STR ? 32u : 16u);
        Serve({{Send(kGreeting), Expect("APOP alice " + digest + "\r\n"), Send("+OK maildrop ready\r\n")}});
        pop.SetAPOPAuthentication(true);
        pop.SetPassword(c.password);
        pop.SetAPOPDigestMode(c.atConnect);
        // The greeting has arrived but the command is not built yet.
        pop.OnSocketMessage = [&](TKorvaneClientSocketAPC*, std::string_view) { pop.SetAPOPDigestMode(c.atBuild); };
        pop.Connect();
        Run();
        EXPECT_TRUE(server->Mismatches().empty()) << server->Mismatches().back();
        EXPECT_EQ(events, (Events{"OnConnect", "OnLoginSuccess"}));
        // Timestamp() keeps the angle brackets, and Digest() holds the digest actually sent.
        EXPECT_EQ(pop.Timestamp(), kTimestamp);
        EXPECT_EQ(pop.Digest(), digest);
        pop.Disconnect();
    }
    // The known answer of RFC 1939.
    EXPECT_EQ(ApopDigest(kTimestamp, "tanstaaf", ADM_HEX_STR), "c4c9334bac560ecc979e58001b3e22fb");
}

// Without a timestamp the digest would be of the password alone, replayable by anyone who sees
// it: no APOP command goes out, and the login ends as refused.
TEST_F(Pop3Session, ApopWithoutAUsableTimestampSendsNothing)
{
    pop.SetAPOPAuthentication(true);
    pop.SetAPOPDigestMode(ADM_HEX_STR);
    // The four greetings have no brackets, no closing bracket, no opening bracket, and brackets
    // the wrong way round. In none is a timestamp found, so Timestamp() stays empty.
    for (const char* greeting : {"+OK ready\r\n", "+OK <no end\r\n", "+OK no start>\r\n", "+OK >wrong way<\r\n"}) {
        SCOPED_TRACE(greeting);
        events.clear();
        Serve({{Send(greeting), Expect("never")}});
        pop.Connect();
        Run();
        EXPECT_EQ(events, (Events{"OnConnect", "OnAuthenticationFailed", "OnError ErrorCode=2", "OnDisConnect"}));
        EXPECT_EQ(Sent(), "");
        EXPECT_EQ(pop.Timestamp(), "");
    }
}

// A timestamp the server may choose freely is refused before any digest of the password is made
// or sent: the session fails with its own code, as a connection that cannot log in.
TEST_F(Pop3Session, ApopWithATimestampNotOfTheMessageIdFormSendsNothing)
{
    pop.SetAPOPAuthentication(true);
    pop.SetAPOPDigestMode(ADM_HEX_STR);
    // The body holds kApopTimestampLimit x's plus "@host", so it is longer than the limit however
    // the brackets are counted.
    const std::string tooLong = "+OK <" + std::string(kApopTimestampLimit, 'x') + "@host>\r\n";
    // The other greetings have no @, nothing between the brackets, and a second '<' inside. Each
    // is refused with code 14, unlike the missing timestamps above, which end as
    // OnAuthenticationFailed.
    for (const std::string& greeting : {std::string("+OK <chosen challenge>\r\n"), std::string("+OK <>\r\n"),
                                        std::string("+OK <a<b@c>\r\n"), tooLong}) {
        // Only the first 40 characters go into the trace, to keep the long greeting's failure
        // output short.
        SCOPED_TRACE(greeting.substr(0, 40));
        events.clear();
        Serve({{Send(greeting), Expect("never")}});
        pop.Connect();
        Run();
        EXPECT_EQ(events, (Events{"OnConnect", "OnConnectionFailed ErrorCode=14", "OnError ErrorCode=2", "OnDisConnect"}));
        EXPECT_EQ(Sent(), "");
        EXPECT_EQ(pop.Digest(), "");
    }
    // ConnectionFailedText returns CP932 text, so it is converted to UTF-8 before being compared
    // with the literal.
    EXPECT_EQ(cp932::ToUtf8(TKorvanePOP3::ConnectionFailedText(TKorvanePOP3::FailApopTimestamp)),
              "サーバーのAPOPタイムスタンプが正しくないためAPOPでログインできません");
}

// A second Connect on an idle session reports OnError ErrorCode=1, then the old session's close
// (OnError 2, OnDisConnect), then the new OnConnect. The server counts two connections.
TEST_F(Pop3Session, ConnectWhileConnectedOrConnectingEndsTheOldSessionFirst)
{
    Serve({Login()});
    pop.OnLoginSuccess = nullptr;
    pop.Connect();
    Run();
    events.clear();
    pop.Connect();
    Run();
    EXPECT_EQ(events, (Events{"OnError ErrorCode=1", "OnError ErrorCode=2", "OnDisConnect", "OnConnect"}));
    EXPECT_EQ(server->Connections(), 2);

    // Still connecting counts as connected; the first attempt is never heard of again.
    events.clear();
    pop.Disconnect();
    events.clear();
    // The second Connect comes before the loop runs, while the first is still connecting. The
    // first is closed with the same events as a connected session and never produces an OnConnect
    // of its own.
    pop.Connect();
    pop.Connect();
    Run();
    EXPECT_EQ(events, (Events{"OnError ErrorCode=1", "OnError ErrorCode=2", "OnDisConnect", "OnConnect"}));
    EXPECT_EQ(server->Connections(), 3);
}

// The cases cover: neither address nor host, giving code 1 with no attempt; a failed name lookup,
// giving code 3; a socket that cannot be made, giving code 2 with 4100; and a refused connection,
// giving code 2 with 4101.
TEST_F(Pop3Session, ConnectionFailures)
{
    using B = inmemory::InMemoryTransport::ConnectBehaviour;
    const struct {
        const char* address;
        const char* host;
        B behaviour;
        Events events;
    } cases[] = {
        {"", "", B::Accept, {"OnConnectionFailed ErrorCode=1"}},
        {"", "no.such.host", B::FailLookup, {"OnConnectionFailed ErrorCode=3", "OnFailLookup ErrorCode=4099"}},
        {"192.0.2.7", "", B::FailSocket, {"OnConnectionFailed ErrorCode=2", "OnError ErrorCode=4100", "OnSocketError ErrorCode=4100"}},
        {"192.0.2.7", "", B::Refuse, {"OnConnectionFailed ErrorCode=2", "OnSocketError ErrorCode=4101"}},
    };
    // One empty script is enough, because no case reaches a server answer.
    Serve({{}});
    for (const auto& c : cases) {
        events.clear();
        pop.SetAddress(c.address);
        pop.SetHost(c.host);
        transport.SetConnectBehaviour(c.behaviour);
        pop.Connect();
        Run();
        EXPECT_EQ(events, c.events);
        EXPECT_FALSE(pop.Socket().Active());
    }
    // The address, when given, is what the socket connects to, without lookup.
    EXPECT_EQ(transport.LastTarget().address, "192.0.2.7");
    EXPECT_EQ(transport.LastTarget().hostName, "");
    // 70000 does not fit a 16-bit port, so Connect throws std::out_of_range instead of reporting
    // an event.
    pop.SetPort(70000);
    EXPECT_THROW(pop.Connect(), std::out_of_range);
}

TEST_F(Pop3Session, QuitAndDisconnectSteps)
{
    // A QUIT answered with +OK ends the session with OnDisConnect alone, without the OnError
    // ErrorCode=2 that a disconnect from a handler adds.
    Serve({Login() + Script{Expect("QUIT\r\n"), Send("+OK bye\r\n")}});
    plan = {{KvPHM_QUIT}};
    pop.Connect();
    Run();
    EXPECT_EQ(events, (Events{"OnConnect", "OnLoginSuccess", "OnDisConnect"}));
    EXPECT_EQ(Sent(), "USER alice\r\nPASS secret\r\nQUIT\r\n");

    events.clear();
    Serve({Login()});
    plan = {{KvPHM_DISCONNECT}};
    pop.Connect();
    Run();
    EXPECT_EQ(events, (Events{"OnConnect", "OnLoginSuccess", "OnDisConnect"}));
    EXPECT_EQ(pop.State(), TPOP3State::WaitGreeting);
}

// An answer without a status line is collected whole; what it held is not read a second time as
// status lines once the next step has begun.
TEST_F(Pop3Session, AnAnswerWithoutStatusLineIsReadOnce)
{
    // The LIST answer has no "+OK" line, so "1 10" and "." are collected as one message. The "-ERR
    // trailing" in the same receive must then not be taken as the answer to UIDL. UIDL's own "+OK"
    // with an empty listing gives MailCount=0.
    Serve({Login() + Script{Expect("LIST\r\n"), Send("1 10\r\n.\r\n-ERR trailing\r\n"), Expect("UIDL\r\n"), Send("+OK\r\n.\r\n")}});
    plan = {{KvPHM_GETLIST}, {KvPHM_GETUIDL}};
    pop.Connect();
    Run();
    EXPECT_EQ(events, (Events{"OnConnect", "OnLoginSuccess", "OnListSuccess MailCount=1", "OnUidlSuccess MailCount=0"}));
    EXPECT_TRUE(server->Mismatches().empty()) << server->Mismatches().front();
}

TEST_F(Pop3Session, DeleteThenListInOneSession)
{
    // DELE and LIST run in one session. The delete event carries the index that was sent, and once
    // the plan is used up the session stays Idle.
    Serve({Login() + Script{Expect("DELE 3\r\n"), Send("+OK deleted\r\n"), Expect("LIST\r\n"), Send("+OK\r\n1 10\r\n.\r\n")}});
    plan = {{KvPHM_DELETEMAIL, 3}, {KvPHM_GETLIST}};
    pop.Connect();
    Run();
    EXPECT_EQ(events, (Events{"OnConnect", "OnLoginSuccess", "OnDeleteMailSuccess DeletedIndex=3", "OnListSuccess MailCount=1"}));
    EXPECT_EQ(pop.State(), TPOP3State::Idle);
}

}  // namespace
