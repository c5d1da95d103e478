// The in-memory IMAP maildrop that model and controller tests check against: the IMAP component
// runs whole checks on it over STARTTLS and implicit TLS, idles on it and hears of deliveries,
// and it answers odd input without harm.

#include "testdoubles/scripted/ImapMaildrop.h"
#include "tests/imap/ImapFixture.h"

#include <algorithm>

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

// The component idling on the maildrop, as the owner of pushed accounts keeps it.
class ImapMaildropIdle : public ImapMaildropCheck {
protected:
    void SetUp() override
    {
        ImapMaildropCheck::SetUp();
        maildrop.OfferIdle(true);
        maildrop.Deliver(kFirst);
    }

    std::size_t News() const { return static_cast<std::size_t>(std::count(events.begin(), events.end(), "OnIdleNews")); }

    const Events listed = {"OnConnect", "OnMailboxListed UidValidity=7 All=1 Unseen=1"};
};

// A delivery reaches the idling component at once, across the component's own renewals (DONE and
// a new IDLE); keep-alives are no news; dropping the idlers ends the session as a disconnect.
TEST_F(ImapMaildropIdle, DeliveryIsNewsAtOnceAndADropIsADisconnect)
{
    Check({{KvIHM_IDLE}});
    EXPECT_EQ(events, listed);
    ASSERT_EQ(imap.State(), TIMAPState::Idling);
    EXPECT_EQ(maildrop.IdleCommands(), 1u);
    EXPECT_EQ(maildrop.Idling(), 1u);

    maildrop.Deliver(kSecond);
    loop.Advance(10);
    EXPECT_EQ(News(), 1u);
    EXPECT_EQ(maildrop.KeepIdlersAlive(), 1u);
    loop.Advance(10);
    EXPECT_EQ(News(), 1u);

    // Past two renewals the session still idles and still hears of mail.
    loop.Advance(2 * std::chrono::duration_cast<std::chrono::milliseconds>(kImapIdleRenewal).count() + 1000);
    EXPECT_EQ(maildrop.IdleCommands(), 3u);
    EXPECT_EQ(maildrop.Idling(), 1u);
    maildrop.Deliver(kSecond);
    loop.Advance(10);
    EXPECT_EQ(News(), 2u);
    EXPECT_EQ(events, listed + Events(2, "OnIdleNews"));

    EXPECT_EQ(maildrop.DropIdlers(), 1u);
    EXPECT_EQ(maildrop.Idling(), 0u);
    EXPECT_LT(MsUntilOver(), 1000);
    EXPECT_EQ(events, listed + Events(2, "OnIdleNews") + Events{"OnDisConnect"});
    EXPECT_EQ(maildrop.DropIdlers(), 0u);
}

// Every session idling on the drop hears of a delivery, and only those: one that logged out is
// no longer counted, and one that examined the INBOX but had not yet idled hears of it right
// after its go-ahead.
TEST_F(ImapMaildropIdle, EverySessionIdlingHearsOfADelivery)
{
    std::vector<std::unique_ptr<TKorvaneIMAP>> others;
    std::vector<int> news(3, 0);
    for (int i = 0; i < 3; ++i) {
        auto other = std::make_unique<TKorvaneIMAP>(loop, transport);
        other->SetHost("imaps://mail.example");
        other->SetUsername("alice");
        other->SetPassword("secret");
        other->OnMailboxListed = [](TKorvaneIMAP*, const TImapMailbox&, TKorvaneIMAPHandleMode& mode, std::vector<std::uint32_t>&) {
            mode = KvIHM_IDLE;
        };
        other->OnIdleNews = [&news, i](TKorvaneIMAP*) { ++news[static_cast<std::size_t>(i)]; };
        other->Connect();
        Run();
        others.push_back(std::move(other));
    }
    EXPECT_EQ(maildrop.Idling(), 3u);
    others[2]->Logout();
    Run();
    EXPECT_EQ(maildrop.Idling(), 2u);
    maildrop.Deliver(kSecond);
    Run();
    EXPECT_EQ(news, std::vector<int>({1, 1, 0}));

    // Mail delivered after this session's EXAMINE (here while it fetches) and before its IDLE.
    imap.OnHeaders = [this](TKorvaneIMAP*, std::uint32_t, const std::string&) { maildrop.Deliver(kSecond); };
    Check({{KvIHM_FETCHHEADERS, {1}}, {KvIHM_IDLE}});
    EXPECT_EQ(events, Events({"OnConnect", "OnMailboxListed UidValidity=7 All=2 Unseen=2", "OnFetchDone", "OnIdleNews"}));
    EXPECT_EQ(news, std::vector<int>({2, 2, 0}));
    EXPECT_EQ(maildrop.Idling(), 3u);
}

// A server answering IDLE with untagged lines without end: the component gives up at its bound,
// the flood stops with the session, and nothing runs away in the meantime.
TEST_F(ImapMaildropIdle, EndlessAnswersToIdleStayBounded)
{
    imap.Socket().SetBufferSize(1 << 16);
    const struct {
        const char* name;
        scripted::ImapMaildrop::IdleFlood flood;
        std::size_t news;
    } cases[] = {
        {"keep-alives", scripted::ImapMaildrop::IdleFlood::KeepAlives, 0},
        // The session's own count, over and over: the mailbox never grew, so no news.
        {"EXISTS", scripted::ImapMaildrop::IdleFlood::Exists, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        maildrop.FloodIdle(loop, c.flood);
        const std::size_t before = maildrop.IdleFloodLines();
        Check({{KvIHM_IDLE}});
        loop.Advance(2000);
        EXPECT_EQ(News(), c.news);
        events.erase(std::remove(events.begin(), events.end(), "OnIdleNews"), events.end());
        EXPECT_EQ(events, listed + Events({"OnConnectionFailed ErrorCode=11", "OnError ErrorCode=2", "OnDisConnect"}));
        EXPECT_EQ(maildrop.Idling(), 0u);
        const std::size_t sent = maildrop.IdleFloodLines() - before;
        EXPECT_GT(sent, kImapUntaggedLimit);
        // Paced by the reading: at most the chunk in flight beyond what the client took.
        EXPECT_LE(sent, kImapUntaggedLimit + 2 * scripted::ImapMaildrop::kIdleFloodChunk);
        loop.Advance(60 * 1000);
        EXPECT_EQ(maildrop.IdleFloodLines() - before, sent);
    }
}

// A connection that records what the maildrop writes.
class Recorder final : public scripted::Connection {
public:
    explicit Recorder(std::string& written, bool& closed) : written_(written), closed_(closed) {}
    void Write(std::string bytes) override { written_ += bytes; }
    void Close() override { closed_ = true; }
    void Reset() override { closed_ = true; }
    std::size_t Unread() const override { return unread; }

    std::size_t unread = 0;  // what the test says the client has not taken yet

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

// IDLE on the wire, from an examined session holding one message: the go-ahead, DONE, news of
// deliveries (at once while idling, after the go-ahead otherwise, never after a renumbering), the
// test's keep-alives and drops, and everything the server refuses. Whole and a byte at a time.
TEST(ImapMaildropInput, IdleOnTheWire)
{
    using Drop = scripted::ImapMaildrop;
    const auto none = [](Drop&) {};
    const auto deliver = [](Drop& drop) { drop.Deliver("Subject: new\r\n\r\n"); };
    const struct {
        const char* name;
        std::function<void(Drop&)> setUp;
        std::string sent;                   // after LOGIN and EXAMINE
        std::function<void(Drop&)> action;  // then this
        std::string sentAfter;              // then this
        std::string answers;                // to what was sent after EXAMINE
        bool closed;
        std::size_t idling;
    } cases[] = {
        {"go-ahead, DONE in any case, and on", none, "a3 IDLE\r\n", none, "done\r\na4 NOOP\r\n",
         "+ idling\r\na3 OK IDLE terminated\r\na4 OK NOOP completed\r\n", false, 0},
        {"delivered while idling, with RECENT", [](Drop& drop) { drop.ReportRecent(true); }, "a3 IDLE\r\n",
         [&](Drop& drop) {
             deliver(drop);
             deliver(drop);
         },
         "", "+ idling\r\n* 2 EXISTS\r\n* 1 RECENT\r\n* 3 EXISTS\r\n* 2 RECENT\r\n", false, 1},
        {"delivered before IDLE: the listing keeps its view, IDLE tells", none, "", deliver, "a3 UID SEARCH ALL\r\na4 IDLE\r\n",
         "* SEARCH 1\r\na3 OK SEARCH completed\r\n+ idling\r\n* 2 EXISTS\r\n", false, 1},
        {"renumbered while idling", none, "a3 IDLE\r\n",
         [&](Drop& drop) {
             drop.SetUidValidity(9);
             deliver(drop);
         },
         "", "+ idling\r\n", false, 1},
        {"keep-alive", none, "a3 IDLE\r\n", [](Drop& drop) { EXPECT_EQ(drop.KeepIdlersAlive(), 1u); }, "",
         "+ idling\r\n* OK Still here\r\n", false, 1},
        {"dropped", none, "a3 IDLE\r\n", [](Drop& drop) { EXPECT_EQ(drop.DropIdlers(), 1u); }, "", "+ idling\r\n", true, 0},
        {"anything but DONE", none, "a3 IDLE\r\n", none, "a4 NOOP\r\n", "+ idling\r\na3 BAD expected DONE\r\n", true, 0},
        {"no go-ahead for a literal while idling", none, "a3 IDLE\r\n", none, "a4 LOGIN {5}\r\n",
         "+ idling\r\na3 BAD expected DONE\r\n", true, 0},
        {"not offered", [](Drop& drop) { drop.OfferIdle(false); }, "a3 IDLE\r\n", none, "", "a3 BAD unknown command\r\n", false, 0},
        {"refused", [](Drop& drop) { drop.RefuseIdle(true); }, "a3 IDLE\r\n", none, "", "a3 NO IDLE not allowed now\r\n", false, 0},
        {"arguments", none, "a3 IDLE now\r\n", none, "", "a3 BAD wrong number of arguments\r\n", false, 0},
        {"another mailbox examined", none, "a3 EXAMINE Archive\r\na4 IDLE\r\n", none, "",
         "a3 NO mailbox does not exist\r\na4 BAD no mailbox selected\r\n", false, 0},
    };
    for (const auto& c : cases) {
        for (const bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bytewise ? ", bytewise" : ""));
            Drop drop{"alice", "secret"};
            drop.OfferIdle(true);
            drop.Deliver("Subject: old\r\n\r\n");
            c.setUp(drop);
            std::string written;
            bool closed = false;
            auto connection = std::make_unique<Recorder>(written, closed);
            Recorder& client = *connection;
            const auto send = [&](const std::string& bytes) {
                if (!bytewise) {
                    if (!bytes.empty()) client.onData(bytes);
                    return;
                }
                for (const char byte : bytes) client.onData(std::string_view(&byte, 1));
            };
            drop.Serve(std::move(connection));
            send("a1 LOGIN alice secret\r\na2 EXAMINE INBOX\r\n");
            ASSERT_TRUE(written.ends_with("a2 OK [READ-ONLY] EXAMINE completed\r\n")) << scripted::Printable(written);
            written.clear();
            send(c.sent);
            c.action(drop);
            send(c.sentAfter);
            EXPECT_EQ(written, c.answers) << scripted::Printable(written);
            EXPECT_EQ(closed, c.closed);
            EXPECT_EQ(drop.Idling(), c.idling);
            EXPECT_EQ(drop.IdleCommands(), (c.sent + c.sentAfter).find("IDLE") != std::string::npos ? 1u : 0u);
        }
    }
}

// The flood writes its next chunk only once the client has taken the last one, one chunk a tick
// at most, and stops with the idle.
TEST(ImapMaildropInput, IdleFloodIsPacedByTheReader)
{
    VirtualEventLoop loop;
    scripted::ImapMaildrop drop{"alice", "secret"};
    drop.OfferIdle(true);
    drop.FloodIdle(loop, scripted::ImapMaildrop::IdleFlood::Exists);
    std::string written;
    bool closed = false;
    auto connection = std::make_unique<Recorder>(written, closed);
    Recorder& client = *connection;
    drop.Serve(std::move(connection));
    client.onData("a1 LOGIN alice secret\r\na2 EXAMINE INBOX\r\na3 IDLE\r\n");
    EXPECT_EQ(drop.IdleFloodLines(), 0u);
    const std::size_t chunk = scripted::ImapMaildrop::kIdleFloodChunk;
    const struct {
        std::size_t unread;
        std::int64_t ms;
        std::size_t lines;  // in all, after
    } steps[] = {{0, 1, chunk}, {1, 50, chunk}, {0, 3, 4 * chunk}};
    for (const auto& step : steps) {
        client.unread = step.unread;
        loop.Advance(step.ms);
        EXPECT_EQ(drop.IdleFloodLines(), step.lines);
    }
    EXPECT_TRUE(written.ends_with("* 0 EXISTS\r\n* 0 EXISTS\r\n")) << scripted::Printable(written.substr(written.size() - 40));
    client.onData("DONE\r\n");
    EXPECT_TRUE(written.ends_with("a3 OK IDLE terminated\r\n"));
    loop.Advance(10);
    EXPECT_EQ(drop.IdleFloodLines(), 4 * chunk);
    EXPECT_FALSE(closed);
}

}  // namespace
