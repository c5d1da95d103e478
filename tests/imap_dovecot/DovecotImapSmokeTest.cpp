// The test Dovecot serves IMAP as the IMAP tests rely on: STARTTLS offered only with TLS, logins
// over STARTTLS and implicit TLS with the program's own certificate checks, the mailbox POP3 sees,
// and the helpers that change it as another device or the server itself would (read elsewhere, a
// new UIDVALIDITY) while a read-only look changes nothing.

#include "tests/support/dovecot/Dovecot.h"
#include "tests/support/dovecot/LineClient.h"
#include "tests/support/dovecot/TlsLineClient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using testsupport::Dovecot;
using testsupport::DovecotConfig;
using testsupport::LineClient;
using testsupport::TlsLineClient;

namespace {

const std::string kPassword = "imap-secret";

std::string Message(const std::string& subject) {
    return "From: sender@localhost\r\nSubject: " + subject + "\r\n\r\nBody of " + subject + ".\r\n";
}

bool Has(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

// The untagged line starting with `prefix` ("* SEARCH"), empty when there is none.
std::string Untagged(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) return line;
    }
    return {};
}

bool TaggedOk(const std::vector<std::string>& lines, const std::string& tag) {
    return !lines.empty() && lines.back().rfind(tag + " OK", 0) == 0;
}

enum class Security { StartTls, ImplicitTls };

class ImapDovecot : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DovecotConfig config;
        config.tls = true;
        config.maxUserConnections = 3;
        std::string failure;
        server = Dovecot::Start(config, &failure).release();
        ASSERT_NE(server, nullptr) << failure;
    }
    static void TearDownTestSuite() {
        if (server != nullptr) {
            // Nothing went wrong inside the server (as root or as a normal user).
            const std::string log = server->Log();
            EXPECT_EQ(log.find("Error:"), std::string::npos) << log;
            EXPECT_EQ(log.find("Fatal:"), std::string::npos) << log;
        }
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_NE(server, nullptr); }

    // A session logged in as `user` over TLS on the IMAP port (after STARTTLS) or the IMAPS port;
    // nullptr, with the failure recorded, when a step failed.
    static std::unique_ptr<TlsLineClient> LogIn(const std::string& user, Security security) {
        auto client = std::make_unique<TlsLineClient>(security == Security::ImplicitTls ? server->ImapsPort()
                                                                                       : server->ImapPort());
        if (!client->Connected()) {
            ADD_FAILURE() << "no connection";
            return nullptr;
        }
        if (security == Security::ImplicitTls && !client->StartTls("127.0.0.1", server->CaFile())) {
            ADD_FAILURE() << client->FailureText();
            return nullptr;
        }
        const std::string greeting = client->Line();
        if (greeting.rfind("* OK", 0) != 0) {
            ADD_FAILURE() << greeting;
            return nullptr;
        }
        if (security == Security::StartTls) {
            if (!TaggedOk(client->Tagged("s", "STARTTLS"), "s") || !client->StartTls("localhost", server->CaFile())) {
                ADD_FAILURE() << "STARTTLS failed: " << client->FailureText();
                return nullptr;
            }
        }
        const auto login = client->Tagged("l", "LOGIN " + user + " " + kPassword);
        if (!TaggedOk(login, "l")) {
            ADD_FAILURE() << "login refused: " << (login.empty() ? "(nothing)" : login.back());
            return nullptr;
        }
        return client;
    }

    // What a check asks: EXAMINE INBOX, then the UIDs of all and of the unseen messages.
    struct Look {
        std::string uidValidity;
        std::string all;
        std::string unseen;
    };
    static Look Examine(const std::string& user, Security security = Security::ImplicitTls) {
        Look look;
        auto client = LogIn(user, security);
        if (!client) return look;
        const auto examine = client->Tagged("e", "EXAMINE INBOX");
        EXPECT_TRUE(TaggedOk(examine, "e")) << examine.back();
        EXPECT_TRUE(Has(examine, "[READ-ONLY]"));
        const std::string validity = Untagged(examine, "* OK [UIDVALIDITY ");
        look.uidValidity = validity.substr(0, validity.find(']')).substr(std::string("* OK [UIDVALIDITY ").size());
        look.all = Untagged(client->Tagged("a", "UID SEARCH ALL"), "* SEARCH");
        look.unseen = Untagged(client->Tagged("u", "UID SEARCH UNSEEN"), "* SEARCH");
        EXPECT_TRUE(TaggedOk(client->Tagged("z", "LOGOUT"), "z"));
        return look;
    }

    static Dovecot* server;
};

Dovecot* ImapDovecot::server = nullptr;

TEST(ImapDovecotLauncher, OffersStartTlsOnlyWithTlsAndPlainLoginsEitherWay) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "with tls" : "without tls");
        DovecotConfig config;
        config.tls = tls;
        std::string failure;
        auto dovecot = Dovecot::Start(config, &failure);
        ASSERT_NE(dovecot, nullptr) << failure;
        EXPECT_EQ(dovecot->ImapsPort() != 0, tls);
        EXPECT_NE(dovecot->ImapPort(), dovecot->Pop3Port());
        TlsLineClient client(dovecot->ImapPort());
        EXPECT_EQ(client.Line().rfind("* OK [CAPABILITY ", 0), 0u);
        const auto capability = client.Tagged("c", "CAPABILITY");
        ASSERT_TRUE(TaggedOk(capability, "c"));
        const std::string line = Untagged(capability, "* CAPABILITY ");
        EXPECT_EQ(line.find(" STARTTLS") != std::string::npos, tls) << line;
        // The server without STARTTLS would take a login in clear: that is what proves a client
        // sends none to it.
        EXPECT_EQ(line.find("LOGINDISABLED"), std::string::npos) << line;
        EXPECT_EQ(TaggedOk(client.Tagged("s", "STARTTLS"), "s"), tls);
        if (tls) {
            ASSERT_TRUE(client.StartTls("127.0.0.1", dovecot->CaFile())) << client.FailureText();
            const std::string secured = Untagged(client.Tagged("c2", "CAPABILITY"), "* CAPABILITY ");
            EXPECT_EQ(secured.find("STARTTLS"), std::string::npos) << secured;
        }
    }
}

TEST_F(ImapDovecot, DeliveredMailIsListedOverBothTlsKindsAndSeenByPop3Too) {
    ASSERT_TRUE(server->AddUser("both", kPassword));
    ASSERT_TRUE(server->DeliverMessage("both", "1000.first", Message("first")));
    ASSERT_TRUE(server->DeliverMessage("both", "1001.second", Message("second")));
    EXPECT_EQ(server->ImapUid("both", "1000.first"), std::nullopt);  // no session has seen it yet

    for (Security security : {Security::ImplicitTls, Security::StartTls}) {
        const Look look = Examine("both", security);
        EXPECT_EQ(look.all, "* SEARCH 1 2");
        EXPECT_EQ(look.unseen, "* SEARCH 1 2");
        EXPECT_FALSE(look.uidValidity.empty());
    }
    EXPECT_EQ(server->ImapUid("both", "1000.first"), 1u);
    EXPECT_EQ(server->ImapUid("both", "1001.second"), 2u);

    // POP3 lists the same two messages, by their file names.
    LineClient pop(server->Pop3Port());
    EXPECT_EQ(pop.Line().rfind("+OK", 0), 0u);
    EXPECT_EQ(pop.Command("USER both").rfind("+OK", 0), 0u);
    EXPECT_EQ(pop.Command("PASS " + kPassword).rfind("+OK", 0), 0u);
    ASSERT_EQ(pop.Command("UIDL").rfind("+OK", 0), 0u);
    EXPECT_EQ(pop.MultiLine(), (std::vector<std::string>{"1 1000.first", "2 1001.second"}));
    EXPECT_EQ(pop.Command("QUIT").rfind("+OK", 0), 0u);

    // Mail arriving later gets the next UID.
    ASSERT_TRUE(server->DeliverMessage("both", "1002.third", Message("third")));
    EXPECT_EQ(Examine("both").all, "* SEARCH 1 2 3");
    EXPECT_EQ(server->ImapUid("both", "1002.third"), 3u);
}

TEST_F(ImapDovecot, MailReadElsewhereLeavesTheUnseenSearch) {
    ASSERT_TRUE(server->AddUser("reader", kPassword));
    ASSERT_TRUE(server->DeliverMessage("reader", "2000.a", Message("a")));
    ASSERT_TRUE(server->DeliverMessage("reader", "2001.b", Message("b")));
    // Before any session (file in new/) and after one (the server may have moved it to cur/).
    ASSERT_TRUE(server->MarkSeen("reader", "2000.a"));
    EXPECT_EQ(Examine("reader").unseen, "* SEARCH 2");
    ASSERT_TRUE(server->MarkSeen("reader", "2001.b"));
    const Look look = Examine("reader");
    EXPECT_EQ(look.unseen, "* SEARCH");
    EXPECT_EQ(look.all, "* SEARCH 1 2");
    EXPECT_EQ(server->Flags("reader", "2000.a"), "S");
    EXPECT_EQ(server->Flags("reader", "2001.b"), "S");
    EXPECT_EQ(server->ImapUid("reader", "2000.a"), 1u);  // first found already flagged
    EXPECT_EQ(server->ImapUid("reader", "2001.b"), 2u);

    EXPECT_FALSE(server->MarkSeen("reader", "2002.missing"));
    EXPECT_EQ(server->Flags("reader", "2002.missing"), std::nullopt);
}

// A read-only look with BODY.PEEK changes no flag; the same reading after SELECT with BODY[]
// marks the message read, so the flags read back are the server's own.
TEST_F(ImapDovecot, ExamineWithPeekChangesNoFlagWhereSelectWithBodyMarksRead) {
    struct Case {
        const char* open;
        const char* fetch;
        const char* flagsAfter;
    };
    const Case cases[] = {
        {"EXAMINE INBOX", "UID FETCH 1:* (FLAGS BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)] BODY.PEEK[])", ""},
        {"SELECT INBOX", "UID FETCH 1:* (BODY[])", "S"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open);
        const std::string user = "flags" + std::to_string(++number);
        ASSERT_TRUE(server->AddUser(user, kPassword));
        ASSERT_TRUE(server->DeliverMessage(user, "3000.flagged", Message("flagged")));
        ASSERT_TRUE(server->MarkSeen(user, "3000.flagged"));  // a flag the look must keep as it is
        ASSERT_TRUE(server->DeliverMessage(user, "3001.unread", Message("unread")));
        EXPECT_EQ(server->Flags(user, "3001.unread"), "");
        {
            auto client = LogIn(user, Security::ImplicitTls);
            ASSERT_NE(client, nullptr);
            EXPECT_TRUE(TaggedOk(client->Tagged("o", c.open), "o"));
            const auto fetched = client->Tagged("f", c.fetch);
            EXPECT_TRUE(TaggedOk(fetched, "f"));
            EXPECT_TRUE(Has(fetched, "Subject: unread"));
            EXPECT_TRUE(TaggedOk(client->Tagged("z", "LOGOUT"), "z"));
        }
        EXPECT_EQ(server->Flags(user, "3001.unread"), c.flagsAfter);
        EXPECT_EQ(server->Flags(user, "3000.flagged"), "S");
    }
}

TEST_F(ImapDovecot, ResetUidValidityGivesANewGreaterOneAndRenumbers) {
    ASSERT_TRUE(server->AddUser("renumbered", kPassword));
    ASSERT_TRUE(server->DeliverMessage("renumbered", "4000.x", Message("x")));
    ASSERT_TRUE(server->DeliverMessage("renumbered", "4001.y", Message("y")));
    EXPECT_FALSE(server->ResetUidValidity("renumbered"));  // nothing numbered yet

    const Look before = Examine("renumbered");
    ASSERT_FALSE(before.uidValidity.empty());
    // The first message goes; the second keeps UID 2 until the mailbox is numbered afresh.
    ASSERT_TRUE(server->RemoveMessage("renumbered", "4000.x"));
    EXPECT_EQ(Examine("renumbered").all, "* SEARCH 2");

    ASSERT_TRUE(server->ResetUidValidity("renumbered"));
    const Look after = Examine("renumbered");
    ASSERT_FALSE(after.uidValidity.empty());
    EXPECT_GT(std::stoull(after.uidValidity), std::stoull(before.uidValidity));
    EXPECT_EQ(after.all, "* SEARCH 1");
    EXPECT_EQ(server->ImapUid("renumbered", "4001.y"), 1u);
}

TEST_F(ImapDovecot, WrongPasswordIsRefusedAndConnectionsPerUserAreLimited) {
    ASSERT_TRUE(server->AddUser("limited", kPassword));
    {
        TlsLineClient client(server->ImapsPort());
        ASSERT_TRUE(client.StartTls("localhost", server->CaFile())) << client.FailureText();
        client.Line();
        const auto login = client.Tagged("l", "LOGIN limited wrong");
        ASSERT_FALSE(login.empty());
        EXPECT_EQ(login.back().rfind("l NO", 0), 0u) << login.back();
    }
    // The suite's server allows 3 connections per user and address: a fourth login is refused.
    std::vector<std::unique_ptr<TlsLineClient>> sessions;
    for (int i = 0; i < 3; ++i) {
        sessions.push_back(LogIn("limited", Security::ImplicitTls));
        ASSERT_NE(sessions.back(), nullptr);
    }
    TlsLineClient fourth(server->ImapsPort());
    ASSERT_TRUE(fourth.StartTls("127.0.0.1", server->CaFile()));
    fourth.Line();
    const auto refused = fourth.Tagged("l", "LOGIN limited " + kPassword);
    EXPECT_FALSE(TaggedOk(refused, "l"));
    EXPECT_TRUE(Has(refused, "connections")) << (refused.empty() ? "" : refused.back());
}

}  // namespace
