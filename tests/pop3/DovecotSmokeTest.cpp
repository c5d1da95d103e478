// The Dovecot launcher serves what the integration tests rely on: USER/PASS login, UIDLs equal to
// the delivered file names, messages added and removed between sessions, APOP timestamps only
// when asked, STLS only with TLS.

#include "tests/support/dovecot/Dovecot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

using testsupport::Dovecot;
using testsupport::DovecotConfig;

namespace {

// A blocking loopback POP3 line client with a receive time-out: just enough to talk to the server.
class LineClient {
public:
    explicit LineClient(std::uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval timeout{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~LineClient() { close(fd_); }
    bool Connected() const { return connected_; }

    // One line without its CR LF; empty on time-out or close.
    std::string Line() {
        for (;;) {
            auto end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return line;
            }
            char chunk[512];
            ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    std::string Command(const std::string& command) {
        std::string line = command + "\r\n";
        send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
        return Line();
    }
    // The lines of a multi-line answer up to (not including) the "." line.
    std::vector<std::string> MultiLine() {
        std::vector<std::string> lines;
        for (std::string line = Line(); line != "." && !line.empty(); line = Line()) lines.push_back(line);
        return lines;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
};

std::vector<std::string> Uidls(std::uint16_t port, const std::string& user, const std::string& password) {
    LineClient client(port);
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(client.Line().rfind("+OK", 0), 0u);
    EXPECT_EQ(client.Command("USER " + user).rfind("+OK", 0), 0u);
    EXPECT_EQ(client.Command("PASS " + password).rfind("+OK", 0), 0u);
    EXPECT_EQ(client.Command("UIDL").rfind("+OK", 0), 0u);
    std::vector<std::string> uidls = client.MultiLine();
    EXPECT_EQ(client.Command("QUIT").rfind("+OK", 0), 0u);
    return uidls;
}

TEST(DovecotLauncher, ServesUidlsOfDeliveredMessagesAcrossSessions) {
    std::string failure;
    auto dovecot = Dovecot::Start(DovecotConfig{}, &failure);
    ASSERT_NE(dovecot, nullptr) << failure;
    ASSERT_TRUE(dovecot->AddUser("alice", "secret one"));
    ASSERT_TRUE(dovecot->DeliverMessage("alice", "1000.first", "Subject: one\n\nbody\n"));
    ASSERT_TRUE(dovecot->DeliverMessage("alice", "1001.second", "Subject: two\n\nbody\n"));

    EXPECT_EQ(Uidls(dovecot->Pop3Port(), "alice", "secret one"),
              (std::vector<std::string>{"1 1000.first", "2 1001.second"}));

    // After a session the server has moved the files to cur/; removal must still find them.
    ASSERT_TRUE(dovecot->RemoveMessage("alice", "1000.first"));
    ASSERT_TRUE(dovecot->DeliverMessage("alice", "1002.third", "Subject: three\n\nbody\n"));
    EXPECT_EQ(Uidls(dovecot->Pop3Port(), "alice", "secret one"),
              (std::vector<std::string>{"1 1001.second", "2 1002.third"}));

    // A user added while the server runs can log in at once; a wrong password is refused.
    ASSERT_TRUE(dovecot->AddUser("bob", "pw"));
    EXPECT_TRUE(Uidls(dovecot->Pop3Port(), "bob", "pw").empty());
    LineClient client(dovecot->Pop3Port());
    client.Line();
    client.Command("USER alice");
    EXPECT_EQ(client.Command("PASS wrong").rfind("-ERR", 0), 0u);

    // Nothing went wrong inside the server (as root or as a normal user).
    const std::string log = dovecot->Log();
    EXPECT_EQ(log.find("Error:"), std::string::npos) << log;
    EXPECT_EQ(log.find("Fatal:"), std::string::npos) << log;
}

TEST(DovecotLauncher, RefusesUsersAndPasswordsThatWouldBreakThePasswdFile) {
    auto dovecot = Dovecot::Start(DovecotConfig{});
    ASSERT_NE(dovecot, nullptr);
    EXPECT_FALSE(dovecot->AddUser("a:b", "pw"));
    EXPECT_FALSE(dovecot->AddUser("../x", "pw"));
    EXPECT_FALSE(dovecot->AddUser("carol", "p\nw"));
    EXPECT_FALSE(dovecot->DeliverMessage("carol", "../escape", "x"));
}

TEST(DovecotLauncher, GreetingCarriesTimestampOnlyWithApop) {
    for (bool apop : {false, true}) {
        DovecotConfig config;
        config.apop = apop;
        std::string failure;
        auto dovecot = Dovecot::Start(config, &failure);
        ASSERT_NE(dovecot, nullptr) << failure;
        LineClient client(dovecot->Pop3Port());
        std::string greeting = client.Line();
        EXPECT_EQ(greeting.find('<') != std::string::npos, apop) << greeting;
    }
}

TEST(DovecotLauncher, OffersStlsOnlyWithTls) {
    for (bool tls : {false, true}) {
        DovecotConfig config;
        config.tls = tls;
        std::string failure;
        auto dovecot = Dovecot::Start(config, &failure);
        ASSERT_NE(dovecot, nullptr) << failure;
        EXPECT_EQ(dovecot->Pop3sPort() != 0, tls);
        EXPECT_EQ(dovecot->CaFile().empty(), !tls);
        LineClient client(dovecot->Pop3Port());
        client.Line();
        ASSERT_EQ(client.Command("CAPA").rfind("+OK", 0), 0u);
        bool stls = false;
        for (const std::string& line : client.MultiLine()) stls = stls || line == "STLS";
        EXPECT_EQ(stls, tls);
        EXPECT_EQ(client.Command("STLS").rfind("+OK", 0) == 0, tls);
    }
}

}  // namespace
