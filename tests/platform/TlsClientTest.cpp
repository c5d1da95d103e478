// The TLS engine against the test Dovecot: implicit TLS and STARTTLS on a socket it does not own,
// certificate and host checks, servers trusted on purpose, a peer that speaks no TLS, and no
// SIGPIPE when the peer is gone.

#include "platform/network/TlsClient.h"
#include "platform/network/TrustedServers.h"
#include "tests/support/dovecot/Dovecot.h"
#include "tests/support/dovecot/TestCertificates.h"
#include "tests/support/files/TestFiles.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <cstdio>
#include <string>
#include <thread>

using testsupport::Dovecot;
using testsupport::DovecotConfig;

namespace {

constexpr auto kTimeout = std::chrono::seconds(5);

class Socket {
public:
    explicit Socket(std::uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~Socket() { close(fd_); }
    int Fd() const { return fd_; }
    bool Connected() const { return connected_; }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Repeats `step` while it asks to wait, waiting for what it asks for; Failed after the time-out.
TlsStep Drive(int fd, const std::function<TlsStep()>& step) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    for (;;) {
        const TlsStep result = step();
        if (result == TlsStep::Done || result == TlsStep::Failed) return result;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ADD_FAILURE() << "time-out";
            return TlsStep::Failed;
        }
        pollfd watch{fd, static_cast<short>(result == TlsStep::WantRead ? POLLIN : POLLOUT), 0};
        poll(&watch, 1, static_cast<int>(left.count()));
    }
}

std::unique_ptr<TlsClient> MakeClient(int fd, const std::string& host, const std::string& caFile) {
    auto created = TlsClient::Create(fd, TlsOptions{host, caFile, 0, {}});
    EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().message);
    return created.ok() ? std::move(created.value()) : nullptr;
}

// Reads until `text` holds a CR LF, or the peer closes (then returns what came).
std::string ReadLine(TlsClient& tls, int fd) {
    std::string text;
    while (text.find("\r\n") == std::string::npos) {
        char buffer[256];
        TlsIo io{};
        Drive(fd, [&] {
            io = tls.Read(buffer, sizeof buffer);
            return io.step;
        });
        if (io.step != TlsStep::Done || io.bytes <= 0) break;
        text.append(buffer, static_cast<std::size_t>(io.bytes));
    }
    return text;
}

bool WriteAll(TlsClient& tls, int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        TlsIo io{};
        if (Drive(fd, [&] {
                io = tls.Write(text.data() + done, text.size() - done);
                return io.step;
            }) != TlsStep::Done) {
            return false;
        }
        done += static_cast<std::size_t>(io.bytes);
    }
    return true;
}

std::unique_ptr<Dovecot> StartTlsServer(DovecotConfig::Certificate certificate) {
    DovecotConfig config;
    config.tls = true;
    config.certificate = certificate;
    std::string failure;
    auto dovecot = Dovecot::Start(config, &failure);
    EXPECT_NE(dovecot, nullptr) << failure;
    if (dovecot) {
        EXPECT_TRUE(dovecot->AddUser("alice", "secret"));
    }
    return dovecot;
}

TEST(TlsClient, ImplicitTlsSessionByAddressAndByNameUntilThePeerCloses) {
    auto dovecot = StartTlsServer(DovecotConfig::Certificate::Valid);
    ASSERT_NE(dovecot, nullptr);
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        Socket socket(dovecot->Pop3sPort());
        ASSERT_TRUE(socket.Connected());
        auto tls = MakeClient(socket.Fd(), host, dovecot->CaFile());
        ASSERT_NE(tls, nullptr);
        ASSERT_EQ(Drive(socket.Fd(), [&] { return tls->Handshake(); }), TlsStep::Done) << tls->FailureText();
        EXPECT_EQ(tls->Failure(), TlsFailure::None);
        EXPECT_EQ(ReadLine(*tls, socket.Fd()).rfind("+OK", 0), 0u);

        ASSERT_TRUE(WriteAll(*tls, socket.Fd(), "USER alice\r\nPASS secret\r\nQUIT\r\n"));
        // Three answers, perhaps in one record: what Pending() reports is readable at once.
        std::string answers;
        while (answers.find("Logging out") == std::string::npos) {
            std::string more = ReadLine(*tls, socket.Fd());
            if (more.empty()) break;
            answers += more;
            while (tls->Pending()) {
                char buffer[64];
                const TlsIo io = tls->Read(buffer, sizeof buffer);
                ASSERT_EQ(io.step, TlsStep::Done);
                ASSERT_GT(io.bytes, 0);
                answers.append(buffer, static_cast<std::size_t>(io.bytes));
            }
        }
        EXPECT_NE(answers.find("+OK Logged in"), std::string::npos) << answers;

        // The server closes after QUIT: a read then reports the close (0 bytes, Done).
        char buffer[64];
        TlsIo io{};
        Drive(socket.Fd(), [&] {
            io = tls->Read(buffer, sizeof buffer);
            return io.step;
        });
        EXPECT_EQ(io.bytes, 0);
        EXPECT_EQ(io.step, TlsStep::Done);
        tls->Shutdown();
        tls->Shutdown();
    }
}

TEST(TlsClient, StartTlsOnAConnectionThatAlreadySpokePop3) {
    auto dovecot = StartTlsServer(DovecotConfig::Certificate::Valid);
    ASSERT_NE(dovecot, nullptr);
    Socket socket(dovecot->Pop3Port());
    ASSERT_TRUE(socket.Connected());
    // Plain text first: greeting, STLS, "+OK".
    std::string plain;
    auto readPlain = [&] {
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        plain.clear();
        while (plain.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd watch{socket.Fd(), POLLIN, 0};
            poll(&watch, 1, 100);
            char buffer[256];
            ssize_t got = recv(socket.Fd(), buffer, sizeof buffer, 0);
            if (got > 0) plain.append(buffer, static_cast<std::size_t>(got));
        }
    };
    readPlain();
    ASSERT_EQ(plain.rfind("+OK", 0), 0u);
    ASSERT_EQ(send(socket.Fd(), "STLS\r\n", 6, MSG_NOSIGNAL), 6);
    readPlain();
    ASSERT_EQ(plain.rfind("+OK", 0), 0u) << plain;

    auto tls = MakeClient(socket.Fd(), "localhost", dovecot->CaFile());
    ASSERT_NE(tls, nullptr);
    ASSERT_EQ(Drive(socket.Fd(), [&] { return tls->Handshake(); }), TlsStep::Done) << tls->FailureText();
    ASSERT_TRUE(WriteAll(*tls, socket.Fd(), "USER alice\r\n"));
    EXPECT_EQ(ReadLine(*tls, socket.Fd()).rfind("+OK", 0), 0u);
}

TEST(TlsClient, CertificatesThatDoNotProveTheServerFailAsCertificate) {
    struct Case {
        DovecotConfig::Certificate certificate;
        std::string host;
        const char* why;  // a word of OpenSSL's reason
    };
    const Case cases[] = {
        {DovecotConfig::Certificate::OtherHost, "127.0.0.1", "mismatch"},
        {DovecotConfig::Certificate::OtherHost, "localhost", "mismatch"},
        {DovecotConfig::Certificate::Valid, "mail.example.jp", "mismatch"},  // valid, but for other names
        {DovecotConfig::Certificate::Expired, "127.0.0.1", "expired"},
        {DovecotConfig::Certificate::UnknownCa, "127.0.0.1", "issuer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " " + c.why);
        auto dovecot = StartTlsServer(c.certificate);
        ASSERT_NE(dovecot, nullptr);
        Socket socket(dovecot->Pop3sPort());
        auto tls = MakeClient(socket.Fd(), c.host, dovecot->CaFile());
        ASSERT_NE(tls, nullptr);
        EXPECT_EQ(Drive(socket.Fd(), [&] { return tls->Handshake(); }), TlsStep::Failed);
        EXPECT_EQ(tls->Failure(), TlsFailure::Certificate);
        EXPECT_NE(tls->FailureText().find(c.why), std::string::npos) << tls->FailureText();
        // Nothing more goes through a failed session.
        char buffer[8];
        EXPECT_EQ(tls->Read(buffer, sizeof buffer).step, TlsStep::Failed);
        EXPECT_EQ(tls->Write("QUIT\r\n", 6).step, TlsStep::Failed);
        tls->Shutdown();
    }
}

TEST(TlsClient, WithoutCaFileTheDefaultTrustStoreDecides) {
    auto dovecot = StartTlsServer(DovecotConfig::Certificate::Valid);
    ASSERT_NE(dovecot, nullptr);
    const char* saved = std::getenv("SSL_CERT_FILE");
    const std::string savedValue = saved != nullptr ? saved : "";

    // The system's store does not know the test CA.
    setenv("SSL_CERT_FILE", "/nonexistent/lumiquill-no-such-file.pem", 1);
    {
        Socket socket(dovecot->Pop3sPort());
        auto tls = MakeClient(socket.Fd(), "127.0.0.1", "");
        ASSERT_NE(tls, nullptr);
        EXPECT_EQ(Drive(socket.Fd(), [&] { return tls->Handshake(); }), TlsStep::Failed);
        EXPECT_EQ(tls->Failure(), TlsFailure::Certificate);
    }
    // SSL_CERT_FILE is how a user (or a test) adds a CA without touching the system.
    setenv("SSL_CERT_FILE", dovecot->CaFile().c_str(), 1);
    {
        Socket socket(dovecot->Pop3sPort());
        auto tls = MakeClient(socket.Fd(), "127.0.0.1", "");
        ASSERT_NE(tls, nullptr);
        EXPECT_EQ(Drive(socket.Fd(), [&] { return tls->Handshake(); }), TlsStep::Done) << tls->FailureText();
    }
    if (saved != nullptr) setenv("SSL_CERT_FILE", savedValue.c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
}

// The trusted certificates are loaded once per trust store, not for every connection, and again
// when the store changes: a CA file rewritten in place is seen at the next connection.
TEST(TlsClient, TheTrustStoreIsLoadedOnceAndAgainWhenItChanges) {
    auto dovecot = StartTlsServer(DovecotConfig::Certificate::Valid);
    ASSERT_NE(dovecot, nullptr);
    testsupport::TempFolder folder;
    testsupport::CertificateFiles stranger;
    ASSERT_EQ(testsupport::WriteTestCertificates(folder.path(), testsupport::ServerCertificate::Valid, stranger), "");
    const std::string trust = folder / "trust.pem";
    // Explicit times: two writes within one tick of the file system's clock keep one mtime.
    const auto writeTrust = [&](const std::string& caFile, time_t when) {
        testsupport::WriteBytes(trust, testsupport::ReadBytes(caFile));
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, trust.c_str(), times, 0), 0);
    };
    const auto handshake = [&](const std::string& caFile) {
        Socket socket(dovecot->Pop3sPort());
        auto tls = MakeClient(socket.Fd(), "127.0.0.1", caFile);
        return tls ? Drive(socket.Fd(), [&] { return tls->Handshake(); }) : TlsStep::Failed;
    };

    writeTrust(stranger.caFile, 1700000000);
    const auto before = TlsClient::TrustStoreLoads();
    EXPECT_EQ(handshake(trust), TlsStep::Failed) << "a CA that did not issue the server's certificate";
    EXPECT_EQ(handshake(trust), TlsStep::Failed);
    EXPECT_EQ(TlsClient::TrustStoreLoads() - before, 1u);

    writeTrust(dovecot->CaFile(), 1700000100);
    EXPECT_EQ(handshake(trust), TlsStep::Done);
    EXPECT_EQ(handshake(trust), TlsStep::Done);
    EXPECT_EQ(TlsClient::TrustStoreLoads() - before, 2u);

    // The system's store the same way (loaded at most once here, if an earlier test has not).
    const auto system = TlsClient::TrustStoreLoads();
    for (int i = 0; i < 3; ++i) {
        Socket socket(dovecot->Pop3sPort());
        EXPECT_NE(MakeClient(socket.Fd(), "127.0.0.1", ""), nullptr);
    }
    EXPECT_LE(TlsClient::TrustStoreLoads() - system, 1u);
}

// A CA file rewritten in place with the same size and the same modification time (a copy that
// keeps the source's times, or two writes within one tick of the clock) is a changed trust store
// all the same: the certificate the user removed from it is no longer trusted.
TEST(TlsClient, ARewriteThatKeepsSizeAndTimeStillChangesTheTrust) {
    auto dovecot = StartTlsServer(DovecotConfig::Certificate::Valid);
    ASSERT_NE(dovecot, nullptr);
    testsupport::TempFolder folder;
    testsupport::CertificateFiles stranger;
    ASSERT_EQ(testsupport::WriteTestCertificates(folder.path(), testsupport::ServerCertificate::Valid, stranger), "");
    const std::string trust = folder / "trust-review.pem";
    std::string good = testsupport::ReadBytes(dovecot->CaFile());
    std::string bad = testsupport::ReadBytes(stranger.caFile);
    // Same size: text after the PEM block is ignored by the reader.
    if (good.size() < bad.size()) good.append(bad.size() - good.size(), '\n');
    else bad.append(good.size() - bad.size(), '\n');
    ASSERT_EQ(good.size(), bad.size());
    const auto write = [&](const std::string& bytes) {
        const int fd = ::open(trust.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);  // in place: same inode
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::close(fd);
        const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, trust.c_str(), times, 0), 0);
    };
    const auto handshake = [&]() {
        Socket socket(dovecot->Pop3sPort());
        auto tls = MakeClient(socket.Fd(), "127.0.0.1", trust);
        return tls ? Drive(socket.Fd(), [&] { return tls->Handshake(); }) : TlsStep::Failed;
    };
    write(good);
    EXPECT_EQ(handshake(), TlsStep::Done);
    write(bad);  // the server's CA is no longer trusted by the file
    EXPECT_EQ(handshake(), TlsStep::Failed) << "the removed CA is still trusted: the cached context was reused";
}

TEST(TlsClient, PlainServerFailsTheHandshake) {
    std::string failure;
    auto dovecot = Dovecot::Start(DovecotConfig{}, &failure);
    ASSERT_NE(dovecot, nullptr) << failure;
    Socket socket(dovecot->Pop3Port());
    auto tls = MakeClient(socket.Fd(), "127.0.0.1", "");
    ASSERT_NE(tls, nullptr);
    EXPECT_EQ(Drive(socket.Fd(), [&] { return tls->Handshake(); }), TlsStep::Failed);
    EXPECT_EQ(tls->Failure(), TlsFailure::Handshake);
    EXPECT_FALSE(tls->FailureText().empty());
}

TEST(TlsClient, CreateRefusesNoHostAndAnUnreadableCaFile) {
    Socket socket(1);  // never used for I/O
    EXPECT_FALSE(TlsClient::Create(socket.Fd(), TlsOptions{"", "", 0, {}}).ok());
    EXPECT_FALSE(TlsClient::Create(socket.Fd(), TlsOptions{"localhost", "/nonexistent/ca.pem", 0, {}}).ok());
}

TEST(TlsClient, WritingToAVanishedPeerFailsWithoutSigpipe) {
    auto dovecot = StartTlsServer(DovecotConfig::Certificate::Valid);
    ASSERT_NE(dovecot, nullptr);
    Socket socket(dovecot->Pop3sPort());
    auto tls = MakeClient(socket.Fd(), "127.0.0.1", dovecot->CaFile());
    ASSERT_NE(tls, nullptr);
    ASSERT_EQ(Drive(socket.Fd(), [&] { return tls->Handshake(); }), TlsStep::Done);
    ASSERT_TRUE(WriteAll(*tls, socket.Fd(), "QUIT\r\n"));
    while (!ReadLine(*tls, socket.Fd()).empty()) {
    }
    // The peer has closed; SIGPIPE keeps its default action here, so a plain write() would end
    // the test program. Our writes fail instead.
    TlsStep step = TlsStep::Done;
    for (int i = 0; i < 50 && step != TlsStep::Failed; ++i) {
        step = Drive(socket.Fd(), [&] { return tls->Write("NOOP\r\n", 6).step; });
        usleep(10000);
    }
    EXPECT_EQ(step, TlsStep::Failed);
    EXPECT_EQ(tls->Failure(), TlsFailure::Connection);
    EXPECT_FALSE(tls->FailureText().empty());
}

}  // namespace

// Servers trusted on purpose: consulted only after the normal verification failed, by the key
// the end certificate carries, for one host and port.
class TlsTrust : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = StartTlsServer(DovecotConfig::Certificate::SelfSigned).release(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(server, nullptr);
        trustFile = transport::TrustedServersFile(folder.path());
    }

    // One handshake on the POP3S port, as `host`, trusting what `trustFile` says for `port`.
    struct Outcome {
        TlsStep step;
        TlsFailure failure;
        bool trusted;
        std::optional<transport::ServerCertificate> refused;
        std::string text;
    };
    Outcome Handshake(const std::string& host, std::uint16_t port = 0) {
        Socket socket(server->Pop3sPort());
        EXPECT_TRUE(socket.Connected());
        auto created = TlsClient::Create(socket.Fd(), TlsOptions{host, server->CaFile(), port != 0 ? port : server->Pop3sPort(), trustFile});
        EXPECT_TRUE(created.ok());
        if (!created.ok()) return {TlsStep::Failed, TlsFailure::Handshake, false, std::nullopt, ""};
        TlsClient& tls = **created;
        const TlsStep step = Drive(socket.Fd(), [&] { return tls.Handshake(); });
        if (step == TlsStep::Done) {
            // A session the trust accepted carries POP3 like any other.
            EXPECT_EQ(ReadLine(tls, socket.Fd()).rfind("+OK", 0), 0u);
        }
        return {step, tls.Failure(), tls.TrustedOnPurpose(), tls.RefusedCertificate(), tls.FailureText()};
    }
    void Trust(const std::string& host, const std::string& key, bool anyName = false, std::uint16_t port = 0) {
        ASSERT_TRUE(transport::TrustServer(trustFile, {host, port != 0 ? port : server->Pop3sPort(), key, anyName}));
    }

    static Dovecot* server;
    testsupport::TempFolder folder;
    std::string trustFile;
};

Dovecot* TlsTrust::server = nullptr;

TEST_F(TlsTrust, ASelfSignedServerIsRefusedAndShownUntilItsKeyIsTrustedForItsHostAndPort) {
    ASSERT_TRUE(server->ReplaceCertificate(DovecotConfig::Certificate::SelfSigned));
    const std::string key = testsupport::KeyFingerprintOf(server->CertFile());
    ASSERT_EQ(key.size(), 64u);

    const Outcome refused = Handshake("localhost");
    EXPECT_EQ(refused.step, TlsStep::Failed);
    EXPECT_EQ(refused.failure, TlsFailure::Certificate);
    ASSERT_TRUE(refused.refused);
    const transport::ServerCertificate& shown = *refused.refused;
    EXPECT_EQ(shown.host, "localhost");
    EXPECT_EQ(shown.port, server->Pop3sPort());
    EXPECT_EQ(shown.keySha256, key);
    EXPECT_EQ(shown.subject, "CN=localhost,O=Lumiquill tests");
    EXPECT_EQ(shown.issuer, shown.subject);
    EXPECT_TRUE(shown.madeForHost);
    EXPECT_EQ(shown.verifyError, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
    const auto now = std::time(nullptr);
    EXPECT_LT(shown.notBefore, now);
    EXPECT_GT(shown.notAfter, now + 300L * 24 * 3600);

    // Trust for another port, another host or another key changes nothing for this server.
    Trust("localhost", key, false, static_cast<std::uint16_t>(server->Pop3sPort() + 1));
    Trust("127.0.0.2", key);
    EXPECT_EQ(Handshake("localhost").failure, TlsFailure::Certificate);

    Trust("localhost", key);
    for (const char* host : {"localhost", "LocalHost"}) {
        SCOPED_TRACE(host);
        const Outcome accepted = Handshake(host);
        EXPECT_EQ(accepted.step, TlsStep::Done) << accepted.text;
        EXPECT_TRUE(accepted.trusted);
        ASSERT_TRUE(accepted.refused) << "what the normal verification refused is still told";
    }
    // The address is another server text: its trust is its own.
    EXPECT_EQ(Handshake("127.0.0.1").failure, TlsFailure::Certificate);
    Trust("127.0.0.1", key);
    EXPECT_EQ(Handshake("127.0.0.1").step, TlsStep::Done);
}

TEST_F(TlsTrust, AnotherKeyThanTheTrustedOneFailsAsChangedAndAValidCertificateNeedsNoTrust) {
    ASSERT_TRUE(server->ReplaceCertificate(DovecotConfig::Certificate::SelfSigned));
    const std::string oldKey = testsupport::KeyFingerprintOf(server->CertFile());
    Trust("localhost", oldKey);
    ASSERT_EQ(Handshake("localhost").step, TlsStep::Done);

    // The server's certificate replaced by another self-signed one: never accepted silently.
    ASSERT_TRUE(server->ReplaceCertificate(DovecotConfig::Certificate::SelfSigned));
    const std::string newKey = testsupport::KeyFingerprintOf(server->CertFile());
    ASSERT_NE(newKey, oldKey);
    const Outcome changed = Handshake("localhost");
    EXPECT_EQ(changed.step, TlsStep::Failed);
    EXPECT_EQ(changed.failure, TlsFailure::CertificateChanged);
    ASSERT_TRUE(changed.refused);
    EXPECT_EQ(changed.refused->keySha256, newKey);
    // Without trust for it, the same server is only unverified.
    EXPECT_EQ(Handshake("127.0.0.1").failure, TlsFailure::Certificate);

    // A certificate that verifies normally is accepted as ever, whatever key was trusted before.
    ASSERT_TRUE(server->ReplaceCertificate(DovecotConfig::Certificate::Valid));
    const Outcome valid = Handshake("localhost");
    EXPECT_EQ(valid.step, TlsStep::Done) << valid.text;
    EXPECT_FALSE(valid.trusted);
    EXPECT_FALSE(valid.refused);
    // A valid certificate for another name is no valid certificate: the changed key fails it.
    ASSERT_TRUE(server->ReplaceCertificate(DovecotConfig::Certificate::OtherHost));
    EXPECT_EQ(Handshake("localhost").failure, TlsFailure::CertificateChanged);
}

TEST_F(TlsTrust, TheTrustedKeyIsAcceptedWithoutDatesButWithItsNameUnlessTrustedForAnyName) {
    struct Case {
        DovecotConfig::Certificate certificate;
        bool anyName;
        bool accepted;
    };
    const Case cases[] = {
        {DovecotConfig::Certificate::SelfSignedExpired, false, true},    // the dates are not checked
        {DovecotConfig::Certificate::SelfSignedOtherHost, false, false},  // the name still is
        {DovecotConfig::Certificate::SelfSignedOtherHost, true, true},   // unless trusted so, as shown
        {DovecotConfig::Certificate::OtherHost, true, true},             // a CA's certificate for another name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.certificate) * 10 + c.anyName);
        ASSERT_TRUE(server->ReplaceCertificate(c.certificate));
        const Outcome before = Handshake("localhost");
        ASSERT_TRUE(before.refused);
        EXPECT_EQ(before.refused->madeForHost, c.certificate == DovecotConfig::Certificate::SelfSignedExpired);
        Trust("localhost", before.refused->keySha256, c.anyName);
        const Outcome after = Handshake("localhost");
        EXPECT_EQ(after.step == TlsStep::Done, c.accepted) << after.text;
        EXPECT_EQ(after.trusted, c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(after.failure, TlsFailure::Certificate);
            EXPECT_NE(after.text.find("mismatch"), std::string::npos) << after.text;
        }
    }
}

TEST_F(TlsTrust, ATrustFileThatCannotBeTrustedAcceptsNothing) {
    ASSERT_TRUE(server->ReplaceCertificate(DovecotConfig::Certificate::SelfSigned));
    const std::string key = testsupport::KeyFingerprintOf(server->CertFile());
    const std::string line = "localhost " + std::to_string(server->Pop3sPort()) + " " + key + " host\n";
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"damaged", [&] { testsupport::WriteBytes(trustFile, line + "garbage\n"); }},
        {"a link", [&] {
             testsupport::WriteBytes(folder / "real", line);
             ::chmod((folder / "real").c_str(), 0600);
             ::symlink((folder / "real").c_str(), trustFile.c_str());
         }},
        {"writable by others", [&] {
             testsupport::WriteBytes(trustFile, line);
             ::chmod(trustFile.c_str(), 0666);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(trustFile.c_str());
        c.make();
        const Outcome outcome = Handshake("localhost");
        EXPECT_EQ(outcome.step, TlsStep::Failed);
        EXPECT_EQ(outcome.failure, TlsFailure::Certificate);
    }
    // The same line in a sound file is trusted.
    ::unlink(trustFile.c_str());
    Trust("localhost", key);
    EXPECT_EQ(Handshake("localhost").step, TlsStep::Done);
}

namespace {

// A server of its own on one end of a socket pair, presenting a self-signed certificate for
// localhost with a key of `bits` RSA bits; it accepts one handshake, whatever the key's strength.
class WeakKeyServer {
public:
    explicit WeakKeyServer(int bits, const std::string& certFile) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
        key_ = EVP_RSA_gen(static_cast<unsigned>(bits));
        cert_ = X509_new();
        X509_set_version(cert_, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert_), 30L * 24 * 3600);
        X509_set_pubkey(cert_, key_);
        X509_NAME* name = X509_get_subject_name(cert_);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(cert_, name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, cert_, cert_, nullptr, nullptr, 0);
        X509_EXTENSION* names = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "DNS:localhost");
        X509_add_ext(cert_, names, -1);
        X509_EXTENSION_free(names);
        X509_sign(cert_, key_, EVP_sha256());
        FILE* file = std::fopen(certFile.c_str(), "w");
        PEM_write_X509(file, cert_);
        std::fclose(file);
        fcntl(fds_[0], F_SETFL, fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] {
            SSL_CTX* context = SSL_CTX_new(TLS_server_method());
            SSL_CTX_set_security_level(context, 0);
            SSL_CTX_use_certificate(context, cert_);
            SSL_CTX_use_PrivateKey(context, key_);
            SSL* ssl = SSL_new(context);
            SSL_set_fd(ssl, fds_[1]);
            if (SSL_accept(ssl) == 1) SSL_write(ssl, "+OK\r\n", 5);
            SSL_free(ssl);
            SSL_CTX_free(context);
            shutdown(fds_[1], SHUT_RDWR);
        });
    }
    ~WeakKeyServer() {
        shutdown(fds_[0], SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        close(fds_[0]);
        close(fds_[1]);
        X509_free(cert_);
        EVP_PKEY_free(key_);
    }
    int ClientFd() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    std::thread thread_;
};

// Trusting a key skips its certificate's chain and dates, never the strength the session asks of
// a key: one the normal verification finds too weak stays refused, trusted or not.
TEST(TlsTrustStrength, ATrustedKeyTooWeakForTheSessionIsRefused) {
    testsupport::TempFolder folder;
    const std::string trustFile = transport::TrustedServersFile(folder.path());
    const std::string certFile = folder / "weak.pem";
    WeakKeyServer server(768, certFile);
    const std::string key = testsupport::KeyFingerprintOf(certFile);
    ASSERT_EQ(key.size(), 64u);
    ASSERT_TRUE(transport::TrustServer(trustFile, {"localhost", 995, key, false}));
    auto created = TlsClient::Create(server.ClientFd(), TlsOptions{"localhost", "", 995, trustFile});
    ASSERT_TRUE(created.ok());
    TlsClient& tls = **created;
    EXPECT_EQ(Drive(server.ClientFd(), [&] { return tls.Handshake(); }), TlsStep::Failed);
    EXPECT_EQ(tls.Failure(), TlsFailure::Certificate) << tls.FailureText();
    EXPECT_FALSE(tls.TrustedOnPurpose());
}

}  // namespace
