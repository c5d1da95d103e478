// IDLE on the in-memory transport in virtual time: sent only when the owner chooses it and the
// server offers it, news of the mailbox raised and everything else dropped, the renewal before
// servers give up on an idle session, the silence and flood bounds, the server ending the idle,
// and leaving it with LOGOUT.

#include "platform/text/Cp932.h"
#include "tests/imap/ImapFixture.h"

#include <algorithm>

using namespace scripted;
using namespace imapscript;
using namespace std::chrono_literals;

namespace {

const std::string kIdleCapabilities = "IMAP4rev1 AUTH=PLAIN IDLE";
const Events kListed = {"OnConnect", "OnMailboxListed UidValidity=3857529045 All=3 Unseen=1"};

Events Failed(int code, Events before = kListed)
{
    return before + Events{"OnConnectionFailed ErrorCode=" + std::to_string(code), "OnError ErrorCode=2", "OnDisConnect"};
}

// Logged in and listed, on a server that offers IDLE (after TLS, or only once logged in).
Script Listed(const std::string& capabilities = kIdleCapabilities, const std::string& loginAnswer = "a4 OK LOGIN completed\r\n")
{
    return StartTls(capabilities) + Script{Expect("a4 LOGIN \"alice\" \"secret\"\r\n"), Send(loginAnswer)} + Listing();
}

// An IDLE with `tag` that the server accepts.
Script Idle(const std::string& tag)
{
    return {Expect(tag + " IDLE\r\n"), Send("+ idling\r\n")};
}

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

using ImapIdle = ImapFixture;

// IDLE goes out only when chosen, and only to a server that said it can: the capabilities after
// the login count, when the server names them again there.
TEST_F(ImapIdle, IdleIsSentOnlyWhenChosenAndOffered)
{
    const struct {
        const char* name;
        Script script;
        std::deque<Choice> plan;
        Events events;
        bool idling;
    } cases[] = {
        {"offered and chosen at the listing", Listed() + Idle("a8"), {{KvIHM_IDLE}}, kListed, true},
        {"chosen after a fetch", Listed() + Script{Expect("a8 UID FETCH 17 (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])\r\n"),
                                                   Send("a8 OK\r\n")} + Idle("a9"),
         {{KvIHM_FETCHHEADERS, {17}}, {KvIHM_IDLE}}, kListed + Events{"OnFetchDone"}, true},
        {"offered only once logged in", Listed("IMAP4rev1 AUTH=PLAIN", "a4 OK [CAPABILITY IMAP4rev1 IDLE] Logged in\r\n") + Idle("a8"),
         {{KvIHM_IDLE}}, kListed, true},
        {"offered, not chosen", Listed(), {{KvIHM_WAIT}}, kListed, false},
        {"chosen, not offered", Listed("IMAP4rev1 AUTH=PLAIN"), {{KvIHM_IDLE}}, Failed(TKorvaneIMAP::FailNoIdle), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Serve({c.script});
        Check(c.plan);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(Sent().find("IDLE") != std::string::npos, c.idling);
        EXPECT_EQ(imap.State() == TIMAPState::Idling, c.idling);
        ExpectScriptMet();
        imap.Disconnect();
        Run();
    }
    EXPECT_EQ(TKorvaneIMAP::ConnectionFailedText(TKorvaneIMAP::FailNoIdle), cp932::Text("サーバーがIDLEに対応していません"));
}

// More messages (EXISTS) or more recent ones (RECENT) than the server last said are news, once per
// response; a count back where it was after an expunge is none. Expunges, flag changes and
// keep-alives are read and dropped. Nothing is sent while idling.
TEST_F(ImapIdle, ExistsAndRecentAreNewsAndTheRestIsDropped)
{
    // EXAMINE said 3 EXISTS, 0 RECENT.
    Serve({Listed() + Idle("a8") +
           Script{Pause(60 * 1000), Send("* 4 EXISTS\r\n* 1 RECENT\r\n"), Pause(60 * 1000),
                  Send("* 2 EXPUNGE\r\n* 3 FETCH (FLAGS (\\Seen))\r\n* OK Still here\r\n"), Pause(60 * 1000),
                  SendBytewise("* 3 EXISTS\r\n* 1 RECENT\r\n* 0 RECENT\r\n"), Pause(60 * 1000), Send("* 4 EXISTS\r\n")}});
    Check({{KvIHM_IDLE}});
    loop.Advance(10 * 60 * 1000);
    EXPECT_EQ(events, kListed + Events(3, "OnIdleNews"));
    EXPECT_TRUE(Sent().ends_with("a8 IDLE\r\n"));
    EXPECT_EQ(imap.State(), TIMAPState::Idling);
    ExpectScriptMet();
}

// Before 29 minutes the component ends the IDLE and sends a new one by itself, for hours; news
// arriving between DONE and its answer still counts.
TEST_F(ImapIdle, IdleIsRenewedBeforeServersGiveUp)
{
    constexpr int kRenewals = 8;  // over three hours
    Script script = Listed() + Idle("a8");
    for (int i = 0; i < kRenewals; ++i) {
        const std::string tag = "a" + std::to_string(8 + i);
        script = script + Script{Expect("DONE\r\n"), Send("* " + std::to_string(4 + i) + " EXISTS\r\n" + tag + " OK IDLE terminated\r\n")} +
                 Idle("a" + std::to_string(9 + i));
    }
    Serve({script});
    Check({{KvIHM_IDLE}});
    static_assert(kImapIdleRenewal < 29min);
    for (int i = 0; i < kRenewals; ++i) {
        SCOPED_TRACE(i);
        const auto renewal = std::chrono::duration_cast<std::chrono::milliseconds>(kImapIdleRenewal).count();
        loop.Advance(renewal - 2000);
        EXPECT_EQ(Count(Sent(), "DONE\r\n"), static_cast<std::size_t>(i));
        loop.Advance(2000);
        EXPECT_EQ(Count(Sent(), "DONE\r\n"), static_cast<std::size_t>(i + 1));
        EXPECT_EQ(imap.State(), TIMAPState::Idling);
    }
    EXPECT_EQ(events, kListed + Events(kRenewals, "OnIdleNews"));
    EXPECT_EQ(Count(Sent(), " IDLE\r\n"), static_cast<std::size_t>(kRenewals + 1));
    ExpectScriptMet();
}

// A dead connection is noticed: the renewal's DONE is bounded like any answer, and with the
// owner's answer bounds off, no byte at all for the idle bound ends it. Both as timed out.
TEST_F(ImapIdle, SilenceWhileIdlingEndsTheSession)
{
    const auto ms = [](std::chrono::milliseconds d) { return d.count(); };
    const struct {
        const char* name;
        bool answerBounds;
        std::int64_t earliest, latest;  // virtual ms after IDLE stood
    } cases[] = {
        {"the answer bounds on DONE", true, ms(kImapIdleRenewal), ms(kImapIdleRenewal + kImapResponseTimeout) + 1000},
        {"no answer bounds", false, ms(kImapIdleSilence), ms(kImapIdleSilence) + 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        imap.SetResponseTimeout(c.answerBounds ? kImapResponseTimeout : 0ms);
        imap.SetAnswerDeadline(c.answerBounds ? kImapAnswerDeadline : 0ms);
        Serve({Listed() + Idle("a8") + Script{Expect("DONE\r\n")}});
        Check({{KvIHM_IDLE}});
        ASSERT_EQ(imap.State(), TIMAPState::Idling);
        // Check ran a second, and IDLE stood early in it.
        loop.Advance(c.earliest - 2000);
        EXPECT_TRUE(imap.Socket().Active());
        EXPECT_LE(MsUntilOver(), c.latest - c.earliest + 2000);
        EXPECT_EQ(events.at(2), "OnConnectionFailed ErrorCode=5");
        ExpectScriptMet();
    }
}

// The server ends the idle: BYE (with a temporary refusal's code when it names one), or a
// tagged answer before DONE. A flood of untagged answers to one IDLE ends it too, before or
// after the go-ahead: the bound counts per idle period, and nothing of them is kept.
TEST_F(ImapIdle, TheServerEndingOrFloodingTheIdle)
{
    const auto flood = [](const std::string& line) {
        std::string lines;
        for (std::size_t i = 0; i <= kImapUntaggedLimit; ++i) lines += line;
        return lines;
    };
    const struct {
        const char* name;
        Script afterIdle;
        int code;
        std::size_t news;
    } cases[] = {
        {"BYE", {Send("+ idling\r\n* BYE Autologout; idle for too long\r\n")}, TKorvaneIMAP::FailServerBye, 0},
        {"BYE, unavailable", {Send("+ idling\r\n* BYE [UNAVAILABLE] Maintenance\r\n")}, TKorvaneIMAP::FailServerTemporary, 0},
        {"NO to IDLE", {Send("a8 NO IDLE not allowed now\r\n")}, TKorvaneIMAP::FailNoIdle, 0},
        {"BAD to IDLE", {Send("a8 BAD Unknown command\r\n")}, TKorvaneIMAP::FailNoIdle, 0},
        {"OK before DONE", {Send("+ idling\r\n"), Pause(1000), Send("a8 OK IDLE terminated\r\n")}, TKorvaneIMAP::FailProtocol, 0},
        // The same count over and over is news once: the mailbox grew from 3 to 7 once.
        {"endless news before the go-ahead", {Send(flood("* 7 EXISTS\r\n"))}, TKorvaneIMAP::FailAnswerTooLarge, 1},
        {"endless news while idling", {Send("+ idling\r\n"), Send(flood("* 7 EXISTS\r\n"))}, TKorvaneIMAP::FailAnswerTooLarge, 1},
        {"endless keep-alives", {Send("+ idling\r\n"), Send(flood("* OK Still here\r\n"))}, TKorvaneIMAP::FailAnswerTooLarge, 0},
    };
    imap.Socket().SetBufferSize(1 << 20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Serve({Listed() + Script{Expect("a8 IDLE\r\n")} + c.afterIdle});
        Check({{KvIHM_IDLE}});
        loop.Advance(2000);
        EXPECT_EQ(static_cast<std::size_t>(std::count(events.begin(), events.end(), "OnIdleNews")), c.news);
        events.erase(std::remove(events.begin(), events.end(), "OnIdleNews"), events.end());
        EXPECT_EQ(events, Failed(c.code));
        EXPECT_FALSE(imap.Socket().Active());
        EXPECT_EQ(Sent().find("DONE"), std::string::npos);
        ExpectScriptMet();
    }
}

// LOGOUT leaves an idle session politely: DONE first when idling, even before the go-ahead.
TEST_F(ImapIdle, LogoutFromIdleOrIdling)
{
    const struct {
        const char* name;
        Script script;
        TKorvaneIMAPHandleMode mode;
        std::int64_t logoutAfterMs;
        std::string tail;  // what the client sent last
    } cases[] = {
        {"idling", Listed() + Idle("a8") + Script{Expect("DONE\r\n"), Send("a8 OK IDLE terminated\r\n")} + Logout("a9"), KvIHM_IDLE,
         10 * 60 * 1000, "a8 IDLE\r\nDONE\r\na9 LOGOUT\r\n"},
        {"before the go-ahead", Listed() + Script{Expect("a8 IDLE\r\n"), Pause(5000), Send("+ idling\r\n"), Expect("DONE\r\n"),
                                                  Send("a8 OK IDLE terminated\r\n")} + Logout("a9"),
         KvIHM_IDLE, 0, "a8 IDLE\r\nDONE\r\na9 LOGOUT\r\n"},
        {"left idle", Listed() + Logout("a8"), KvIHM_WAIT, 60 * 60 * 1000, "a7 UID SEARCH UNSEEN\r\na8 LOGOUT\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Serve({c.script});
        Check({{c.mode}});
        if (c.logoutAfterMs > 0) {
            loop.Advance(c.logoutAfterMs);
            EXPECT_TRUE(imap.Socket().Active());
        }
        imap.Logout();
        EXPECT_LT(MsUntilOver(), 10 * 1000);
        EXPECT_EQ(events, kListed + Events{"OnDisConnect"});
        EXPECT_TRUE(Sent().ends_with(c.tail)) << Printable(Sent());
        ExpectScriptMet();
    }
}

}  // namespace
