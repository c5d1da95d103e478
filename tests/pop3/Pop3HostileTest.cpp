// Servers that try to hold a check for ever or fill the machine's memory: bytes trickled without
// end, lines without a line end, answers beyond any mailbox. Each must end the session as a
// failure (OnConnectionFailed, then OnError 2 and OnDisConnect), in virtual time.

#include "tests/pop3/Pop3Fixture.h"

#include <algorithm>

using namespace scripted;
using namespace std::chrono_literals;

namespace {

const std::string kGreeting = "+OK POP3 ready\r\n";

Script Login()
{
    return {Send(kGreeting), Expect("USER alice\r\n"), Send("+OK\r\n"), Expect("PASS secret\r\n"), Send("+OK\r\n")};
}

// One byte of `text` every `everyMs`, for as long as it lasts.
Script Trickle(const std::string& text, std::uint32_t everyMs)
{
    Script script;
    for (const char byte : text) script = script + Script{Pause(everyMs), Send(std::string(1, byte))};
    return script;
}

// A UIDL answer of `count` entries with long ids, and its terminator.
std::string Listing(int count)
{
    std::string text = "+OK\r\n";
    for (int i = 1; i <= count; ++i) text += std::to_string(i) + " " + std::string(60, 'U') + std::to_string(i) + "\r\n";
    return text + ".\r\n";
}

class Pop3Hostile : public Pop3Fixture {
protected:
    // Virtual milliseconds until the session is neither connecting nor connected.
    std::int64_t MsUntilOver(std::int64_t limit = 60 * 60 * 1000)
    {
        const auto start = loop.NowMs();
        while (pop.Socket().Active() && loop.NowMs() - start < limit) loop.Advance(100);
        return loop.NowMs() - start;
    }
};

const Events kDeadlinePassed = {"OnConnectionFailed ErrorCode=5", "OnError ErrorCode=2", "OnDisConnect",
                                "OnError ErrorCode=4102", "OnSocketError ErrorCode=4102"};

Events operator+(Events first, const Events& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A byte every 5 s never lets the silence count run out; the answer's deadline ends it, counted
// from the moment the answer began to be awaited.
TEST_F(Pop3Hostile, AnAnswerTrickledForEverEndsAtItsDeadline)
{
    const std::string endless(200, 'x');
    const struct {
        const char* name;
        Script script;
        std::deque<Step> plan;
        Events before;
    } cases[] = {
        {"greeting", Trickle(endless, 5000), {}, {"OnConnect"}},
        {"UIDL answer", Login() + Script{Expect("UIDL\r\n"), Send("+OK\r\n")} + Trickle(endless, 5000), {{KvPHM_GETUIDL}},
         {"OnConnect", "OnLoginSuccess"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        Serve({c.script});
        plan = c.plan;
        pop.Connect();
        loop.Advance(0);
        EXPECT_EQ(MsUntilOver(), 300000);
        EXPECT_EQ(events, c.before + kDeadlinePassed);
        EXPECT_EQ(pop.State(), TPOP3State::WaitGreeting);
    }

    // The property sets it, and every command starts it afresh: a slow login does not shorten
    // the time the listing gets.
    events.clear();
    pop.SetAnswerDeadline(20s);
    Serve({{Send("+OK"), Pause(15000), Send(" ready\r\n"), Expect("USER alice\r\n"), Send("+OK\r\n"), Expect("PASS secret\r\n"),
            Pause(15000), Send("+OK\r\n"), Expect("UIDL\r\n"), Pause(15000), Send("+OK\r\n1 a\r\n.\r\n")}});
    plan = {{KvPHM_GETUIDL}, {disconnectInHandler}};
    pop.Connect();
    MsUntilOver();
    EXPECT_EQ(events, (Events{"OnConnect", "OnLoginSuccess", "OnUidlSuccess MailCount=1", "OnError ErrorCode=2", "OnDisConnect"}));

    // 0: no deadline of its own; silence still ends a session.
    events.clear();
    pop.SetAnswerDeadline(0ms);
    Serve({Login() + Script{Expect("UIDL\r\n")} + Trickle(std::string(80, 'x'), 5000)});
    plan = {{KvPHM_GETUIDL}};
    pop.Connect();
    loop.Advance(0);
    EXPECT_EQ(MsUntilOver(), 80 * 5000 + 60000);
    EXPECT_EQ(events, (Events{"OnConnect", "OnLoginSuccess"} + kDeadlinePassed));
}

// Answers beyond their limits end the session (code 11) instead of growing without bound; an
// answer right at its limit is still read whole.
TEST_F(Pop3Hostile, AnswersBeyondTheirLimitsEndTheSession)
{
    pop.Socket().SetBufferSize(1 << 20);  // fewer receives; the limits count bytes, not receives
    const Events tooLarge = {"OnConnectionFailed ErrorCode=11", "OnError ErrorCode=2", "OnDisConnect"};

    std::string fullListing = Listing(3);
    fullListing.insert(fullListing.size() - 3 - 2, kPop3ListingLimit - fullListing.size(), 'U');
    ASSERT_EQ(fullListing.size(), kPop3ListingLimit);
    std::string fullMail = "+OK\r\nSubject: big\r\n\r\n";
    fullMail += std::string(kPop3MailLimit - fullMail.size() - 5, 'b') + "\r\n.\r\n";
    ASSERT_EQ(fullMail.size(), kPop3MailLimit);

    const struct {
        const char* name;
        Script script;
        std::deque<Step> plan;
        Events events;
    } cases[] = {
        {"greeting without a line end", {Send(std::string(kPop3StatusLineLimit + 1, 'x'))}, {}, Events{"OnConnect"} + tooLarge},
        {"status line in pieces", Login() + Script{Expect("UIDL\r\n"), SendInPieces("+OK " + std::string(kPop3StatusLineLimit, 'x'), 100)},
         {{KvPHM_GETUIDL}}, Events{"OnConnect", "OnLoginSuccess"} + tooLarge},
        {"status line at its limit", {Send(std::string(kPop3StatusLineLimit - 2, '+') + "\r\n"), Send("+OK\r\n"), Expect("USER alice\r\n")},
         {}, {"OnConnect"}},
        {"listing one byte beyond", Login() + Script{Expect("UIDL\r\n"), Send("x" + fullListing)}, {{KvPHM_GETUIDL}},
         Events{"OnConnect", "OnLoginSuccess"} + tooLarge},
        {"listing without an end", Login() + Script{Expect("LIST\r\n"), Send("+OK\r\n"), Send(std::string(kPop3ListingLimit, '1'))},
         {{KvPHM_GETLIST}}, Events{"OnConnect", "OnLoginSuccess"} + tooLarge},
        {"listing at its limit", Login() + Script{Expect("UIDL\r\n"), Send(fullListing)}, {{KvPHM_GETUIDL}},
         {"OnConnect", "OnLoginSuccess", "OnUidlSuccess MailCount=3"}},
        {"message one byte beyond", Login() + Script{Expect("RETR 1\r\n"), Send("x" + fullMail)}, {{KvPHM_GETMAIL, 1}},
         Events{"OnConnect", "OnLoginSuccess"} + tooLarge},
        {"message at its limit", Login() + Script{Expect("RETR 1\r\n"), Send(fullMail)}, {{KvPHM_GETMAIL, 1}},
         {"OnConnect", "OnLoginSuccess", "OnGetMail"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        Serve({c.script});
        plan = c.plan;
        pop.Connect();
        Run();
        EXPECT_EQ(events, c.events);
        EXPECT_TRUE(server->Mismatches().empty()) << server->Mismatches().front();
        if (pop.Socket().Active()) pop.Disconnect();
        Run();
    }
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].size(), kPop3ListingLimit);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Text.size(), kPop3MailLimit - 5 - 3);
}

// The socket's received text is not a second copy of every answer: it holds the latest receive.
TEST_F(Pop3Hostile, TheSocketKeepsNoSecondCopyOfTheAnswers)
{
    const std::string listing = Listing(20000);
    ASSERT_GT(listing.size(), 1u << 20);
    Serve({Login() + Script{Expect("UIDL\r\n"), Send(listing)}});
    std::size_t held = 0;
    pop.OnRead = [&](TKorvaneClientSocketAPC*, const TAPCClientSocketTrans& trans) {
        held = std::max(held, trans.ConnectionInfo.ReceivedText.size());
    };
    plan = {{KvPHM_GETUIDL}, {disconnectInHandler}};
    pop.Connect();
    Run();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0], listing);
    EXPECT_LE(held, static_cast<std::size_t>(pop.Socket().BufferSize()));
}

}  // namespace
