/*
 * Gives each IMAP test a TKorvaneIMAP driven by a virtual event loop and an in-memory transport,
 * talking to a scripted server through a front end that Serve rebuilds for every case. SetUp
 * routes every callback into the shared events list as one text line. The two steering callbacks,
 * OnMailboxListed and OnFetchDone, take their next mode from the plan deque through Steer. Check
 * clears events, loads the plan, connects and advances one virtual second. MsUntilOver then steps
 * time until the socket goes inactive. The imapscript helpers build the tagged exchanges a1 to a8,
 * which tests join with operator+.
 */
#pragma once
// An IMAP component on the in-memory transport in virtual time, against the scripted server,
// with every event recorded as one line of text ("OnMailboxListed UidValidity=7 All=3 Unseen=1")
// and the steering events taking the next step from a plan.

#include "imap/KorvaneIMAP.h"
#include "testdoubles/InMemoryTransport.h"
#include "testdoubles/VirtualEventLoop.h"
#include "testdoubles/scripted/FrontEnds.h"
#include "testdoubles/scripted/ScriptedServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

using Events = std::vector<std::string>;

// Takes the first list by value and appends the second, so neither operand changes; {"OnConnect"}
// + {"OnDisConnect"} gives a two-entry list.
inline Events operator+(Events first, const Events& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class ImapFixture : public ::testing::Test {
protected:
    // A step the owner chooses, with the UIDs to fetch.
    struct Choice {
        Choice(TKorvaneIMAPHandleMode chosen, std::vector<std::uint32_t> fetch = {}) : mode(chosen), uids(std::move(fetch)) {}
        TKorvaneIMAPHandleMode mode;
        std::vector<std::uint32_t> uids;
    };
    // Steer treats this mode as an order to call Disconnect from inside the handler, rather than
    // as a mode to hand back.
    static constexpr auto disconnectInHandler = static_cast<TKorvaneIMAPHandleMode>(200);

    void Serve(std::vector<scripted::Script> scripts)
    {
        // Drops the front end built on the previous server before that server is replaced, so it
        // never outlives the server it was given.
        frontEnd.reset();
        server = std::make_unique<scripted::ScriptedServer>(loop, std::move(scripts));
        frontEnd = std::make_unique<scripted::InMemoryFrontEnd>(transport, *server);
    }

    void SetUp() override
    {
        imap.SetHost("imap://mail.example");
        imap.SetUsername("alice");
        imap.SetPassword("secret");
        imap.OnConnect = [this](TKorvaneClientSocketAPC* sender, TConnectionInfo) {
            EXPECT_EQ(sender, &imap.Socket());
            events.push_back("OnConnect");
        };
        imap.OnDisConnect = [this](TKorvaneClientSocketAPC* sender) {
            EXPECT_EQ(sender, &imap.Socket());
            events.push_back("OnDisConnect");
        };
        imap.OnConnectionFailed = [this](TKorvaneIMAP* sender, int code, const std::string& message) {
            EXPECT_EQ(sender, &imap);
            EXPECT_EQ(message, TKorvaneIMAP::ConnectionFailedText(code));
            EXPECT_FALSE(message.empty());
            events.push_back("OnConnectionFailed ErrorCode=" + std::to_string(code));
        };
        imap.OnFailLookup = [this](void*, int code, const std::string&, std::uint32_t) {
            events.push_back("OnFailLookup ErrorCode=" + std::to_string(code));
        };
        imap.OnError = [this](void* sender, int code, const std::string& message, std::uint32_t) {
            // Only codes below 4000 are checked against this component and its error text; higher
            // codes, such as 4102 in the tests, are recorded unchecked.
            if (code < 4000) {
                EXPECT_EQ(sender, &imap);
                EXPECT_EQ(message, TKorvaneIMAP::ErrorText(code));
            }
            events.push_back("OnError ErrorCode=" + std::to_string(code));
        };
        imap.OnSocketError = [this](void*, int code, const std::string&, std::uint32_t) {
            events.push_back("OnSocketError ErrorCode=" + std::to_string(code));
        };
        imap.OnAuthenticationFailed = [this](TKorvaneIMAP*) { events.push_back("OnAuthenticationFailed"); };
        imap.OnMailboxListed = [this](TKorvaneIMAP*, const TImapMailbox& mailbox, TKorvaneIMAPHandleMode& mode,
                                      std::vector<std::uint32_t>& uids) {
            // Expects the component to offer KvIHM_WAIT with no UIDs, so any other step comes from
            // the plan alone.
            EXPECT_EQ(mode, KvIHM_WAIT);
            EXPECT_TRUE(uids.empty());
            mailboxes.push_back(mailbox);
            events.push_back("OnMailboxListed UidValidity=" + std::to_string(mailbox.UidValidity) + " All=" +
                             std::to_string(mailbox.All.size()) + " Unseen=" + std::to_string(mailbox.Unseen.size()));
            Steer(mode, &uids);
        };
        imap.OnHeaders = [this](TKorvaneIMAP*, std::uint32_t uid, const std::string& header) {
            headers[uid] = header;
            events.push_back("OnHeaders Uid=" + std::to_string(uid));
        };
        imap.OnFetchDone = [this](TKorvaneIMAP*, bool refused, TKorvaneIMAPHandleMode& mode) {
            events.push_back(refused ? "OnFetchDone Refused" : "OnFetchDone");
            Steer(mode, nullptr);
        };
        imap.OnIdleNews = [this](TKorvaneIMAP* sender) {
            EXPECT_EQ(sender, &imap);
            events.push_back("OnIdleNews");
        };
    }

    // The next planned step, or Disconnect when the plan says so.
    void Steer(TKorvaneIMAPHandleMode& mode, std::vector<std::uint32_t>* uids)
    {
        // With the plan used up, mode keeps what the component offered, such as KvIHM_WAIT at the
        // listing.
        if (plan.empty()) return;
        const auto step = plan.front();
        plan.pop_front();
        if (step.mode == disconnectInHandler) {
            imap.Disconnect();
            return;
        }
        mode = step.mode;
        // OnFetchDone passes null here, so only a listing step can set the UIDs to fetch.
        if (uids) *uids = step.uids;
    }

    // Starts a session with `steps` planned and runs it for a virtual second.
    void Check(std::deque<Choice> steps = {{KvIHM_LOGOUT}})
    {
        events.clear();
        plan = std::move(steps);
        imap.Connect();
        Run();
    }

    void Run() { loop.Advance(1000); }

    // Virtual milliseconds until the session is neither connecting nor connected.
    std::int64_t MsUntilOver(std::int64_t limit = 60 * 60 * 1000)
    {
        const auto start = loop.NowMs();
        while (imap.Socket().Active() && loop.NowMs() - start < limit) loop.Advance(100);
        return loop.NowMs() - start;
    }

    std::string Sent() const { return server ? server->ClientSent() : std::string(); }
    void ExpectScriptMet()
    {
        // The streamed message is evaluated only when the expectation fails, so front() is called
        // only on a non-empty list.
        EXPECT_TRUE(server->Mismatches().empty()) << server->Mismatches().front();
    }

    VirtualEventLoop loop;
    inmemory::InMemoryTransport transport{loop};
    std::unique_ptr<scripted::ScriptedServer> server;
    std::unique_ptr<scripted::InMemoryFrontEnd> frontEnd;
    std::deque<Choice> plan;
    // Declared after loop and transport, so it is constructed after them and destroyed before them
    // and before the server and front end.
    TKorvaneIMAP imap{loop, transport};
    Events events;
    std::vector<TImapMailbox> mailboxes;
    std::map<std::uint32_t, std::string> headers;
};

// Scripts of the common steps. The greeting names no capabilities, so CAPABILITY follows.
namespace imapscript {

using namespace scripted;

inline const std::string kGreeting = "* OK IMAP4rev1 Service Ready\r\n";

// Greeting, CAPABILITY, STARTTLS and CAPABILITY again, as for imap://.
inline Script StartTls(const std::string& capabilities = "IMAP4rev1 AUTH=PLAIN")
{
    // Uses tags a1 to a3; the pre-TLS CAPABILITY offers only STARTTLS with LOGINDISABLED, and the
    // list after TLS is the one login relies on.
    return {Send(kGreeting),
            Expect("a1 CAPABILITY\r\n"),
            Send("* CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED\r\na1 OK CAPABILITY completed\r\n"),
            Expect("a2 STARTTLS\r\n"),
            Send("a2 OK Begin TLS negotiation now\r\n"),
            Expect("a3 CAPABILITY\r\n"),
            Send("* CAPABILITY " + capabilities + "\r\na3 OK CAPABILITY completed\r\n")};
}

inline Script Login()
{
    // LOGIN takes tag a4 because StartTls used a1 to a3.
    return StartTls() + Script{Expect("a4 LOGIN \"alice\" \"secret\"\r\n"), Send("a4 OK LOGIN completed\r\n")};
}

// The answer gives 3 EXISTS, 0 RECENT and the UIDVALIDITY that tests expect as
// UidValidity=3857529045.
inline Script Examine(const std::string& tag = "a5")
{
    return {Expect(tag + " EXAMINE INBOX\r\n"),
            Send("* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n* 3 EXISTS\r\n* 0 RECENT\r\n"
                 "* OK [UIDVALIDITY 3857529045] UIDs valid\r\n* OK [UIDNEXT 4392] Predicted next UID\r\n" +
                 tag + " OK [READ-ONLY] EXAMINE completed\r\n")};
}

// EXAMINE and both searches: three messages, the newest unseen.
inline Script Listing()
{
    // SEARCH ALL yields three UIDs (All=3) and UNSEEN one (Unseen=1), so the next command after
    // the listing carries tag a8.
    return Examine() + Script{Expect("a6 UID SEARCH ALL\r\n"), Send("* SEARCH 4391 17 4390\r\na6 OK SEARCH completed\r\n"),
                              Expect("a7 UID SEARCH UNSEEN\r\n"), Send("* SEARCH 4391\r\na7 OK SEARCH completed\r\n")};
}

inline Script Logout(const std::string& tag)
{
    // Takes the tag because LOGOUT follows a different number of commands in each test.
    return {Expect(tag + " LOGOUT\r\n"), Send("* BYE IMAP4rev1 Server logging out\r\n" + tag + " OK LOGOUT completed\r\n")};
}

}  // namespace imapscript
