// TLS against a real Dovecot on loopback with certificates from a test CA: implicit TLS and
// STARTTLS with USER/PASS and APOP, certificates that must not verify, and a server without STLS.

#include "platform/loop/PollEventLoop.h"
#include "platform/network/Resolver.h"
#include "platform/network/TcpTransport.h"
#include "pop3/KorvanePOP3.h"
#include "testdoubles/scripted/Relay.h"
#include "tests/pop3/Pop3EventRecorder.h"
#include "tests/support/dovecot/Dovecot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

using testsupport::Dovecot;
using testsupport::DovecotConfig;
using Certificate = testsupport::DovecotConfig::Certificate;

namespace {

const std::string kMessage = "From: a@localhost\r\nSubject: over TLS\r\n\r\nBody.\r\n";

// How many times Dovecot logged a login attempt of any kind, and how many connections it logged
// as ended without one. A login command that reached the server shows in the first.
struct LoginLog {
    int attempts = 0;
    int withoutAttempt = 0;
};

LoginLog ReadLoginLog(const Dovecot& server)
{
    LoginLog log;
    const std::string text = server.Log();
    for (std::size_t at = 0; (at = text.find("\n", at)) != std::string::npos; ++at) {
        const auto end = text.find('\n', at + 1);
        const std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        if (line.find("pop3-login:") == std::string::npos) continue;
        if (line.find("no auth attempts") != std::string::npos) {
            ++log.withoutAttempt;
        } else if (line.find("Login:") != std::string::npos || line.find("auth failed") != std::string::npos ||
                   line.find("Aborted login") != std::string::npos) {
            ++log.attempts;
        }
    }
    return log;
}

class Pop3TlsDovecot : public ::testing::Test {
protected:
    static void TearDownTestSuite()
    {
        servers.clear();
    }

    // One server per kind, started on first use and shared by the tests of this suite.
    static Dovecot* Server(bool tls, Certificate certificate = Certificate::Valid)
    {
        const int key = tls ? static_cast<int>(certificate) : -1;
        auto& slot = servers[key];
        if (!slot) {
            DovecotConfig config;
            config.apop = true;
            config.tls = tls;
            config.certificate = certificate;
            std::string failure;
            slot = Dovecot::Start(config, &failure);
            EXPECT_NE(slot, nullptr) << failure;
            if (slot) {
                EXPECT_TRUE(slot->AddUser("tls", "pass word"));
                EXPECT_TRUE(slot->DeliverMessage("tls", "4000.one", kMessage));
            }
        }
        return slot.get();
    }

    void SetUp() override
    {
        pop.SetUsername("tls");
        pop.SetPassword("pass word");
        pop.SetAPOPDigestMode(ADM_HEX_STR);
    }

    // UIDL after the login, and Disconnect once it is answered, as the check cycle does.
    void Steer(std::string_view event, TKorvanePOP3HandleMode& mode)
    {
        if (event == "OnLoginSuccess") {
            mode = KvPHM_GETUIDL;
        } else {
            pop.Disconnect();
        }
    }

    // One session with the server text, until it is over (at most 10 s).
    void Check(const std::string& server)
    {
        recorder.Clear();
        pop.SetHost(server);
        pop.Connect();
        for (int i = 0; i < 1000 && pop.Socket().Active(); ++i) loop.RunFor(10);
        EXPECT_FALSE(pop.Socket().Active()) << "session still open in state " << StateName(pop.State());
        loop.RunFor(20);  // whatever the loop still holds for this session
    }

    // The server logs each connection when it has ended: wait until `connections` are logged
    // (the launcher's readiness checks may still be on their way in), and a moment longer.
    LoginLog AwaitLoginLog(const Dovecot& server, int connections)
    {
        for (int i = 0; i < 100 && ReadLoginLog(server).withoutAttempt < connections; ++i) loop.RunFor(20);
        loop.RunFor(100);
        return ReadLoginLog(server);
    }

    static std::map<int, std::unique_ptr<Dovecot>> servers;
    PollEventLoop loop;
    transport::SystemResolver resolver{loop};
    transport::TcpTransport tcp{loop, resolver};
    TKorvanePOP3 pop{loop, tcp};
    Pop3EventRecorder recorder{pop, [this](std::string_view event, TKorvanePOP3HandleMode& mode, std::int32_t&) { Steer(event, mode); }};
    Events& events = recorder.events;
    std::vector<std::string>& lists = recorder.lists;
};

std::map<int, std::unique_ptr<Dovecot>> Pop3TlsDovecot::servers;

const Events kChecked = {"OnConnect", "OnLoginSuccess", "OnUidlSuccess MailCount=1", "OnError ErrorCode=2", "OnDisConnect"};

TEST_F(Pop3TlsDovecot, ImplicitTlsAndStartTlsWithUserPassAndApop)
{
    Dovecot* server = Server(true);
    ASSERT_NE(server, nullptr);
    const std::string pop3s = std::to_string(server->Pop3sPort());
    const std::string pop3 = std::to_string(server->Pop3Port());
    const struct {
        std::string text;
        bool apop;
    } cases[] = {
        {"pop3s://127.0.0.1:" + pop3s, false},
        {"pop3s://127.0.0.1:" + pop3s, true},
        {"pop3+starttls://127.0.0.1:" + pop3, false},
        {"pop3+starttls://127.0.0.1:" + pop3, true},
        // A name is verified as a DNS name ("localhost" may resolve to ::1 first, where nothing
        // listens: the next address is tried).
        {"pop3s://localhost:" + pop3s, false},
        {"pop3+starttls://localhost:" + pop3, true},
    };
    pop.SetCaFile(server->CaFile());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + (c.apop ? " APOP" : " USER/PASS"));
        pop.SetAPOPAuthentication(c.apop);
        Check(c.text);
        EXPECT_EQ(events, kChecked);
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(lists[0], "+OK\r\n1 4000.one\r\n.\r\n");
    }
    EXPECT_NE(server->Log().find("TLS"), std::string::npos);
}

// A listing far longer than one receive (1024 bytes) comes in TLS records of up to 16 KB: the
// decrypted bytes held back after each receive must be handed out without waiting for the socket.
TEST_F(Pop3TlsDovecot, ALongListingOverTls)
{
    Dovecot* server = Server(true);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->AddUser("many", "pass word"));
    std::string expected = "+OK\r\n";
    for (int i = 0; i < 300; ++i) {
        const std::string uidl = std::to_string(5000 + i) + ".message-with-a-longer-name";
        ASSERT_TRUE(server->DeliverMessage("many", uidl, kMessage));
        expected += std::to_string(i + 1) + " " + uidl + "\r\n";
    }
    expected += ".\r\n";
    pop.SetUsername("many");
    pop.SetCaFile(server->CaFile());
    pop.SetAPOPAuthentication(false);
    Check("pop3s://127.0.0.1:" + std::to_string(server->Pop3sPort()));
    EXPECT_EQ(events, (Events{"OnConnect", "OnLoginSuccess", "OnUidlSuccess MailCount=300", "OnError ErrorCode=2", "OnDisConnect"}));
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0], expected);
}

TEST_F(Pop3TlsDovecot, TheSystemTrustStoreIsUsedWithoutACaFile)
{
    Dovecot* server = Server(true);
    ASSERT_NE(server, nullptr);
    const std::string text = "pop3s://127.0.0.1:" + std::to_string(server->Pop3sPort());

    // The test CA is in no trust store of the machine...
    ::unsetenv("SSL_CERT_FILE");
    Check(text);
    EXPECT_EQ(events, (Events{"OnConnectionFailed ErrorCode=7", "OnSocketError ErrorCode=4101"}));

    // ...until the standard variable names it.
    ::setenv("SSL_CERT_FILE", server->CaFile().c_str(), 1);
    Check(text);
    ::unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(events, kChecked);
}

// What a client sent is TLS from `offset` on: a handshake record first, and no login command in
// plain text anywhere.
void ExpectTlsFrom(const std::string& sent, std::size_t offset)
{
    ASSERT_GT(sent.size(), offset);
    EXPECT_EQ(sent[offset], '\x16') << "not a TLS handshake record";
    for (const char* command : {"USER ", "PASS ", "APOP "}) EXPECT_EQ(sent.find(command), std::string::npos) << command;
}

// A certificate for another host, an expired one and one from an unknown CA: code 7, with
// implicit TLS before OnConnect and with STARTTLS after it. On the wire (through a relay) the
// client sent nothing but STLS in plain text, and the server logged no login attempt.
TEST_F(Pop3TlsDovecot, CertificatesThatDoNotVerifyEndTheSessionBeforeAnyLogin)
{
    for (const auto certificate : {Certificate::OtherHost, Certificate::Expired, Certificate::UnknownCa}) {
        SCOPED_TRACE(static_cast<int>(certificate));
        Dovecot* server = Server(true, certificate);
        ASSERT_NE(server, nullptr);
        // The launcher's own readiness checks are in the log already.
        const LoginLog before = ReadLoginLog(*server);
        scripted::Relay implicitRelay(loop, server->Pop3sPort());
        scripted::Relay startTlsRelay(loop, server->Pop3Port());
        pop.SetCaFile(server->CaFile());
        for (const bool apop : {false, true}) {
            pop.SetAPOPAuthentication(apop);
            Check("pop3s://127.0.0.1:" + std::to_string(implicitRelay.Port()));
            EXPECT_EQ(events, (Events{"OnConnectionFailed ErrorCode=7", "OnSocketError ErrorCode=4101"}));
            ExpectTlsFrom(implicitRelay.ClientSent(), 0);
            Check("pop3+starttls://127.0.0.1:" + std::to_string(startTlsRelay.Port()));
            EXPECT_EQ(events, (Events{"OnConnect", "OnConnectionFailed ErrorCode=7", "OnError ErrorCode=2", "OnDisConnect"}));
            EXPECT_EQ(startTlsRelay.ClientSent().substr(0, 6), "STLS\r\n");
            ExpectTlsFrom(startTlsRelay.ClientSent(), 6);
        }
        // The server logs each connection when it ends; give it a moment.
        const LoginLog log = AwaitLoginLog(*server, before.withoutAttempt + 4);
        EXPECT_GE(log.withoutAttempt, before.withoutAttempt + 4) << server->Log();
        EXPECT_EQ(log.attempts, 0) << server->Log();
    }
}

// What a server (or anyone in between) sends after its "+OK" to STLS and before the handshake is
// dropped, not read as POP3 once the session is secured: whether it came in the same receive as
// the "+OK", or still waits in the socket when the upgrade begins (receives of exactly the
// answer's length leave it there).
TEST_F(Pop3TlsDovecot, BytesInjectedAfterTheStlsAnswerAreNeverRead)
{
    Dovecot* server = Server(true);
    ASSERT_NE(server, nullptr);
    const std::string answer = "+OK Begin TLS negotiation now.\r\n";
    const std::string injected = "-ERR injected\r\n+OK injected\r\n";
    for (const bool sameReceive : {true, false}) {
        SCOPED_TRACE(sameReceive ? "in the same receive" : "in the socket");
        scripted::Relay relay(loop, server->Pop3Port());
        relay.OnServerBytes = [&](std::string& piece, std::string& then, const std::string& clientSent) {
            if (clientSent != "STLS\r\n" || piece.rfind("+OK", 0) != 0) return;
            EXPECT_EQ(piece, answer);
            (sameReceive ? piece : then) += injected;
        };
        pop.Socket().SetBufferSize(sameReceive ? 1024 : static_cast<std::int32_t>(answer.size()));
        pop.SetCaFile(server->CaFile());
        pop.SetAPOPAuthentication(false);
        Check("pop3+starttls://127.0.0.1:" + std::to_string(relay.Port()));
        EXPECT_EQ(events, kChecked);
        ExpectTlsFrom(relay.ClientSent(), 6);
    }
}

TEST_F(Pop3TlsDovecot, AServerWithoutStlsIsCode8AndGetsNoLogin)
{
    Dovecot* server = Server(false);
    ASSERT_NE(server, nullptr);
    const LoginLog before = ReadLoginLog(*server);
    scripted::Relay relay(loop, server->Pop3Port());
    pop.SetAPOPAuthentication(false);
    Check("pop3+starttls://127.0.0.1:" + std::to_string(relay.Port()));
    EXPECT_EQ(events, (Events{"OnConnect", "OnConnectionFailed ErrorCode=8", "OnError ErrorCode=2", "OnDisConnect"}));
    EXPECT_EQ(relay.ClientSent(), "STLS\r\n");
    const LoginLog log = AwaitLoginLog(*server, before.withoutAttempt + 1);
    EXPECT_GE(log.withoutAttempt, before.withoutAttempt + 1) << server->Log();
    EXPECT_EQ(log.attempts, 0) << server->Log();

    // The same server in plain text, as the text without a scheme asks.
    Check("127.0.0.1:" + std::to_string(server->Pop3Port()));
    EXPECT_EQ(events, kChecked);
}

}  // namespace
