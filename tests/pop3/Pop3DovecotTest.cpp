// The POP3 component against a real Dovecot on loopback, through the TCP transport: listings
// with their counts and bytes, APOP, RETR, DELE with DeleteOnRead, QUIT, a wrong password.

#include "platform/loop/PollEventLoop.h"
#include "platform/network/Resolver.h"
#include "platform/network/TcpTransport.h"
#include "pop3/KorvanePOP3.h"
#include "tests/pop3/Pop3EventRecorder.h"
#include "tests/support/dovecot/Dovecot.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

using testsupport::Dovecot;
using testsupport::DovecotConfig;

namespace {

// kFirst and kSecond use CR LF line ends throughout, which the LIST sizes below rely on.
const std::string kFirst = "From: a@localhost\r\nSubject: one\r\n\r\nFirst body.\r\n";
const std::string kSecond = "From: b@localhost\r\nSubject: two\r\n\r\nSecond body,\r\ntwo lines.\r\n";
// The body line starts with a dot, so the server must dot-stuff it on RETR.
const std::string kThird = "Subject: three\r\n\r\n.leading dot\r\n";

// One Dovecot serves the whole suite. Each test gets a new user and so an empty mailbox of its
// own.
class Pop3Dovecot : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string failure;
        DovecotConfig config;
        config.apop = true;
        // The suite owns the raw pointer and deletes it in TearDownTestSuite.
        server = Dovecot::Start(config, &failure).release();
        ASSERT_NE(server, nullptr) << failure;
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        // A failed start in SetUpTestSuite leaves server null, and the tests still run, so each
        // one checks again.
        ASSERT_NE(server, nullptr);
        // Gives user1, user2, and so on: no mailbox is shared between tests.
        user = "user" + std::to_string(++users);
        ASSERT_TRUE(server->AddUser(user, "pass word"));
        pop.SetAddress("127.0.0.1");
        pop.SetPort(server->Pop3Port());
        pop.SetUsername(user);
        pop.SetPassword("pass word");
        pop.SetConnectTimeout(std::chrono::seconds(5));
    }

    // The planned steps in order; Disconnect when the plan is used up. A step already chosen (by
    // the delete event before the mail event of DeleteOnRead) stands.
    void Next(TKorvanePOP3HandleMode& mode, std::int32_t& index)
    {
        // A mode already chosen, for example by the delete event, is kept, and the plan is not
        // consumed for it.
        if (mode != KvPHM_WAIT) return;
        if (plan.empty()) {
            // A session whose plan has no QUIT therefore ends with "OnError ErrorCode=2" and
            // OnDisConnect, as the expectations below show.
            pop.Disconnect();
            return;
        }
        mode = plan.front().first;
        index = plan.front().second;
        plan.pop_front();
    }

    // One session, until the socket is neither connecting nor connected (at most 10 s).
    void Session(std::deque<std::pair<TKorvanePOP3HandleMode, std::int32_t>> steps)
    {
        recorder.Clear();
        plan = std::move(steps);
        pop.Connect();
        // Runs at most 1000 slices of 10 ms, so a stuck session fails after about 10 s instead of
        // hanging.
        for (int i = 0; i < 1000 && pop.Socket().Active(); ++i) loop.RunFor(10);
        EXPECT_FALSE(pop.Socket().Active()) << "session still open in state " << StateName(pop.State());
    }

    static Dovecot* server;
    static int users;
    std::string user;
    PollEventLoop loop;
    // Members are initialized in declaration order: loop, resolver and tcp must exist before pop,
    // and pop before recorder, which take references to them.
    transport::SystemResolver resolver{loop};
    transport::TcpTransport tcp{loop, resolver};
    std::deque<std::pair<TKorvanePOP3HandleMode, std::int32_t>> plan;
    TKorvanePOP3 pop{loop, tcp};
    // The recorder is left at Unchecked, so senders and texts are not compared here.
    Pop3EventRecorder recorder{pop, [this](std::string_view, TKorvanePOP3HandleMode& mode, std::int32_t& index) { Next(mode, index); }};
    Events& events = recorder.events;
    std::vector<std::string>& lists = recorder.lists;
    std::vector<TKorvaneMail>& mails = recorder.mails;
};

Dovecot* Pop3Dovecot::server = nullptr;
int Pop3Dovecot::users = 0;

TEST_F(Pop3Dovecot, UidlAndListFollowTheMailboxAcrossSessions)
{
    // An empty mailbox gives a bare "+OK" and terminator, with MailCount=0.
    Session({{KvPHM_GETUIDL, 0}});
    EXPECT_EQ(events, (std::vector<std::string>{"OnConnect", "OnLoginSuccess", "OnUidlSuccess MailCount=0", "OnError ErrorCode=2", "OnDisConnect"}));
    EXPECT_EQ(lists, (std::vector<std::string>{"+OK\r\n.\r\n"}));

    ASSERT_TRUE(server->DeliverMessage(user, "1000.first", kFirst));
    ASSERT_TRUE(server->DeliverMessage(user, "1001.second", kSecond));
    Session({{KvPHM_GETUIDL, 0}, {KvPHM_GETLIST, 0}});
    EXPECT_EQ(events, (std::vector<std::string>{"OnConnect", "OnLoginSuccess", "OnUidlSuccess MailCount=2", "OnListSuccess MailCount=2",
                                                "OnError ErrorCode=2", "OnDisConnect"}));
    ASSERT_EQ(lists.size(), 2u);
    // The unique ids are the names given to DeliverMessage.
    EXPECT_EQ(lists[0], "+OK\r\n1 1000.first\r\n2 1001.second\r\n.\r\n");
    // Dovecot's LIST sizes count CR LF line ends, as the messages were written.
    EXPECT_EQ(lists[1], "+OK 2 messages:\r\n1 " + std::to_string(kFirst.size()) + "\r\n2 " + std::to_string(kSecond.size()) + "\r\n.\r\n");

    // After the first message is removed, numbering starts again at 1 with 1001.second.
    ASSERT_TRUE(server->RemoveMessage(user, "1000.first"));
    ASSERT_TRUE(server->DeliverMessage(user, "1002.third", kThird));
    Session({{KvPHM_GETUIDL, 0}});
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0], "+OK\r\n1 1001.second\r\n2 1002.third\r\n.\r\n");
}

TEST_F(Pop3Dovecot, ApopWithTheHexDigest)
{
    ASSERT_TRUE(server->DeliverMessage(user, "2000.a", kFirst));
    pop.SetAPOPAuthentication(true);
    // An APOP digest is an MD5 of 16 bytes, so its hex string has 32 characters.
    pop.SetAPOPDigestMode(ADM_HEX_STR);
    Session({{KvPHM_GETUIDL, 0}});
    EXPECT_EQ(events, (std::vector<std::string>{"OnConnect", "OnLoginSuccess", "OnUidlSuccess MailCount=1", "OnError ErrorCode=2", "OnDisConnect"}));
    EXPECT_EQ(pop.Digest().size(), 32u);
    // The timestamp is taken from the greeting, where it appears in angle brackets.
    EXPECT_EQ(pop.Timestamp().front(), '<');
}

TEST_F(Pop3Dovecot, RetrieveWithHeaderAndBodyThenDeleteOnReadAndQuit)
{
    ASSERT_TRUE(server->DeliverMessage(user, "3000.a", kFirst));
    ASSERT_TRUE(server->DeliverMessage(user, "3001.b", kThird));
    // The QUIT step ends the session with OnDisConnect alone, without the OnError 2 that Next's
    // Disconnect brings.
    Session({{KvPHM_GETMAIL, 2}, {KvPHM_QUIT, 0}});
    EXPECT_EQ(events, (std::vector<std::string>{"OnConnect", "OnLoginSuccess", "OnGetMail", "OnDisConnect"}));
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Header, "Subject: three\r\n\r\n");
    // The server stuffs the leading dot; the component hands the line over as it came.
    EXPECT_EQ(mails[0].Body, "..leading dot\r\n");

    pop.SetDeleteOnRead(true);
    // OnDeleteMailSuccess comes first and takes QUIT from the plan. OnGetMail then finds QUIT
    // already set and Next leaves it as it is.
    Session({{KvPHM_GETMAIL, 1}, {KvPHM_QUIT, 0}});
    EXPECT_EQ(events, (std::vector<std::string>{"OnConnect", "OnLoginSuccess", "OnDeleteMailSuccess DeletedIndex=1", "OnGetMail", "OnDisConnect"}));
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Text, kFirst);
    EXPECT_EQ(mails[0].Header, "From: a@localhost\r\nSubject: one\r\n\r\n");
    EXPECT_EQ(mails[0].Body, "First body.\r\n");

    // QUIT committed the deletion.
    pop.SetDeleteOnRead(false);
    // Only a new session can show whether QUIT made the deletion stick: just 3001.b is left.
    Session({{KvPHM_GETUIDL, 0}});
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0], "+OK\r\n1 3001.b\r\n.\r\n");
}

TEST_F(Pop3Dovecot, WrongPasswordIsAnAuthenticationFailure)
{
    pop.SetPassword("wrong");
    Session({{KvPHM_GETUIDL, 0}});
    // A rejected login reports OnAuthenticationFailed and never OnLoginSuccess, so no planned step
    // is taken.
    EXPECT_EQ(events, (std::vector<std::string>{"OnConnect", "OnAuthenticationFailed", "OnError ErrorCode=2", "OnDisConnect"}));
}

}  // namespace
