// The in-memory IMAP maildrop that model and controller tests check against: the IMAP component
// runs whole checks on it over STARTTLS and implicit TLS, and it answers odd input without
// harm.

#include "testdoubles/scripted/ImapMaildrop.h"
#include "tests/imap/ImapFixture.h"

namespace {

class ImapMaildropCheck : public ImapFixture {
protected:
    void SetUp() override
    {
        ImapFixture::SetUp();
        frontEnd = std::make_unique<scripted::InMemoryFrontEnd>(
            transport, [this](std::unique_ptr<scripted::Connection> connection, const transport::ConnectTarget& target) {
                maildrop.Serve(std::move(connection), target.tls ? scripted::ImapMaildrop::Security::Tls
                                                                 : scripted::ImapMaildrop::Security::Plain);
            });
        maildrop.onListed = [this](const scripted::Connection&, std::uint32_t validity, const std::vector<std::uint32_t>& all,
                                   const std::vector<std::uint32_t>& unseen) { listed.push_back({validity, all, unseen}); };
    }

    scripted::ImapMaildrop maildrop{"alice", "secret", 7};
    std::vector<TImapMailbox> listed;
};

const std::string kFirst = "From: Bob <bob@example.org>\r\nX-Other: 1\r\nSubject: One\r\n folded\r\n\r\nbody\r\n";
const std::string kSecond = "Subject: Two\r\n\r\nbody\r\n";

// A whole check with headers, over both kinds of TLS: what the client lists is what the maildrop
// holds, the check changes no flag, and no login is ever read before TLS.
TEST_F(ImapMaildropCheck, ServesTheComponentsCheckWithoutChangingFlags)
{
    maildrop.Deliver(kFirst);
    maildrop.Deliver("Subject: read\r\n\r\n");
    maildrop.Deliver(kSecond);
    ASSERT_TRUE(maildrop.MarkSeen(2));
    for (const std::string host : {"imap://mail.example", "imaps://mail.example"}) {
        SCOPED_TRACE(host);
        imap.SetHost(host);
        headers.clear();
        mailboxes.clear();
        listed.clear();
        Check({{KvIHM_FETCHHEADERS, {1, 3}}, {KvIHM_LOGOUT}});
        EXPECT_EQ(events, (Events{"OnConnect", "OnMailboxListed UidValidity=7 All=3 Unseen=2", "OnHeaders Uid=1", "OnHeaders Uid=3",
                                  "OnFetchDone", "OnDisConnect"}));
        ASSERT_EQ(mailboxes.size(), 1u);
        EXPECT_EQ(mailboxes[0].All, (std::vector<std::uint32_t>{1, 2, 3}));
        EXPECT_EQ(mailboxes[0].Unseen, (std::vector<std::uint32_t>{1, 3}));
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].All, mailboxes[0].All);
        EXPECT_EQ(listed[0].Unseen, mailboxes[0].Unseen);
        EXPECT_EQ(headers[1], "From: Bob <bob@example.org>\r\nSubject: One\r\n folded\r\n\r\n");
        EXPECT_EQ(headers[3], "Subject: Two\r\n\r\n");
        EXPECT_EQ(maildrop.UnseenUids(), (std::vector<std::uint32_t>{1, 3}));
        EXPECT_EQ(transport.TlsStartedAt(), host.starts_with("imaps") ? 0u : std::string("a1 STARTTLS\r\n").size());
    }
    EXPECT_EQ(maildrop.LoginsInClearText(), 0u);
}

// What tests do to the mailbox between checks shows in the next one; a refused login and a
// server without STARTTLS end the check as the component reports them.
TEST_F(ImapMaildropCheck, ChangesBetweenChecks)
{
    const std::uint32_t first = maildrop.Deliver(kFirst);
    const std::uint32_t second = maildrop.Deliver(kSecond);
    const std::uint32_t third = maildrop.Deliver(kSecond);
    EXPECT_EQ(std::vector<std::uint32_t>({first, second, third}), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_TRUE(maildrop.Remove(second));
    EXPECT_FALSE(maildrop.Remove(second));
    EXPECT_FALSE(maildrop.MarkSeen(99));
    const struct {
        const char* name;
        std::function<void()> change;
        Events events;
        std::uint32_t validity;
        std::vector<std::uint32_t> all;
        std::vector<std::uint32_t> unseen;
    } cases[] = {
        {"delivered and read elsewhere", [&] {
             maildrop.Deliver(kSecond);
             maildrop.MarkSeen(1);
         }, {}, 7, {1, 3, 4}, {3, 4}},
        {"renumbered", [&] { maildrop.SetUidValidity(9); }, {}, 9, {1, 2, 3}, {2, 3}},
        {"password changed", [&] { maildrop.SetPassword("other"); },
         {"OnConnect", "OnAuthenticationFailed", "OnError ErrorCode=2", "OnDisConnect"}, 0, {}, {}},
        {"no STARTTLS", [&] {
             maildrop.SetPassword("secret");
             maildrop.OfferStartTls(false);
         },
         {"OnConnect", "OnConnectionFailed ErrorCode=8", "OnError ErrorCode=2", "OnDisConnect"}, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        mailboxes.clear();
        Check();
        if (!c.events.empty()) {
            EXPECT_EQ(events, c.events);
            EXPECT_TRUE(mailboxes.empty());
            continue;
        }
        ASSERT_EQ(mailboxes.size(), 1u);
        EXPECT_EQ(mailboxes[0].UidValidity, c.validity);
        EXPECT_EQ(mailboxes[0].All, c.all);
        EXPECT_EQ(mailboxes[0].Unseen, c.unseen);
    }
    EXPECT_EQ(maildrop.LoginsInClearText(), 0u);
}

// A connection that records what the maildrop writes.
class Recorder final : public scripted::Connection {
public:
    explicit Recorder(std::string& written, bool& closed) : written_(written), closed_(closed) {}
    void Write(std::string bytes) override { written_ += bytes; }
    void Close() override { closed_ = true; }
    void Reset() override { closed_ = true; }

private:
    std::string& written_;
    bool& closed_;
};

// Lines no client of ours sends, literals, SASL and the order of states: each gets its answer,
// and the session goes on (or ends with a BYE for a line beyond every limit).
TEST(ImapMaildropInput, OddInputIsAnsweredNotObeyed)
{
    const std::string plainLogin = "AGFsaWNlAHNlY3JldA==";  // "\0alice\0secret"
    const struct {
        const char* name;
        std::string sent;
        std::string answers;  // after the greeting
        bool closed;
    } cases[] = {
        {"unknown command", "a1 SELECT INBOX\r\na2 NOOP\r\n", "a1 BAD unknown command\r\na2 OK NOOP completed\r\n", false},
        {"no tag, bad tag", "\r\n+x NOOP\r\n", "* BAD invalid tag\r\n* BAD invalid tag\r\n", false},
        {"listing before login and before EXAMINE", "a1 EXAMINE INBOX\r\na2 UID SEARCH ALL\r\n",
         "a1 BAD log in first\r\na2 BAD no mailbox selected\r\n", false},
        {"unbalanced and unterminated arguments", "a1 LOGIN \"alice secret\r\na2 UID FETCH 1 (BODY.PEEK[HEADER\r\n",
         "a1 BAD invalid arguments\r\na2 BAD invalid arguments\r\n", false},
        {"login with literals, then another mailbox", "a1 LOGIN {5}\r\nalice {6}\r\nsecret\r\na2 EXAMINE Archive\r\n",
         "+ Ready for literal data\r\n+ Ready for literal data\r\n"
         "a1 OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] logged in\r\na2 NO mailbox does not exist\r\n",
         false},
        {"literal too large", "a1 LOGIN {999999}\r\na2 NOOP\r\n", "a1 BAD literal too large\r\na2 OK NOOP completed\r\n", false},
        {"SASL PLAIN after the go-ahead, and cancelled", "a1 AUTHENTICATE PLAIN\r\n*\r\na2 AUTHENTICATE PLAIN\r\n" + plainLogin + "\r\n",
         "+ \r\na1 BAD AUTHENTICATE cancelled\r\n+ \r\na2 OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] logged in\r\n", false},
        {"SASL PLAIN not base64", "a1 AUTHENTICATE PLAIN ###\r\n", "a1 BAD invalid SASL PLAIN response\r\n", false},
        {"bad UID set and unsupported fetch", "a1 LOGIN alice secret\r\na2 EXAMINE INBOX\r\na3 UID FETCH 0:* (BODY[])\r\n"
         "a4 UID FETCH 1 (FLAGS)\r\na5 UID SEARCH FROM\r\n",
         "", false},
        {"a line beyond the limit", std::string(9000, 'x'), "* BYE line too long\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted::ImapMaildrop maildrop{"alice", "secret"};
        std::string written;
        bool closed = false;
        auto connection = std::make_unique<Recorder>(written, closed);
        Recorder& recorder = *connection;
        maildrop.Serve(std::move(connection));
        written.clear();
        // Whole, and a byte at a time.
        for (int bytewise = 0; bytewise < 2 && !closed; ++bytewise) {
            if (bytewise == 0) {
                recorder.onData(c.sent);
            } else {
                scripted::ImapMaildrop again{"alice", "secret"};
                std::string writtenAgain;
                bool closedAgain = false;
                auto second = std::make_unique<Recorder>(writtenAgain, closedAgain);
                Recorder& secondRecorder = *second;
                again.Serve(std::move(second));
                writtenAgain.clear();
                for (const char byte : c.sent) secondRecorder.onData(std::string_view(&byte, 1));
                EXPECT_EQ(writtenAgain, written);
            }
        }
        if (!c.answers.empty()) {
            EXPECT_EQ(written, c.answers);
        } else {
            // Each of the last three commands is refused, the session goes on.
            EXPECT_NE(written.find("a3 BAD unsupported fetch\r\na4 BAD unsupported fetch\r\na5 BAD unsupported search criterion\r\n"),
                      std::string::npos)
                << written;
        }
        EXPECT_EQ(closed, c.closed);
    }
}

}  // namespace
