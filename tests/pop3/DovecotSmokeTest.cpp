// The Dovecot launcher serves what the integration tests rely on: USER/PASS login, UIDLs equal to
// the delivered file names, messages added and removed between sessions, APOP timestamps only
// when asked, STLS only with TLS.

#include "tests/support/dovecot/Dovecot.h"
#include "tests/support/dovecot/LineClient.h"

#include <gtest/gtest.h>

#include <string>

using testsupport::Dovecot;
using testsupport::DovecotConfig;
using testsupport::LineClient;

namespace {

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
