// Servers that try to hold a check for ever, fill the machine's memory, or read a login in plain
// text: literals beyond any header, untagged answers without end, a tagged answer never sent,
// answers that are no IMAP, bytes slipped in before the TLS handshake. Each ends the session as
// a failure in virtual time, and no login is ever sent outside TLS.

#include "tests/imap/ImapFixture.h"

using namespace scripted;
using namespace imapscript;
using namespace std::chrono_literals;

namespace {

const Events kListed = {"OnConnect", "OnMailboxListed UidValidity=3857529045 All=3 Unseen=1"};

// The events of a session that failed with `code` after those `before`.
Events Failed(int code, Events before = {"OnConnect"})
{
    return before + Events{"OnConnectionFailed ErrorCode=" + std::to_string(code), "OnError ErrorCode=2", "OnDisConnect"};
}

// The receive still posted when a session is ended from a timer completes later as aborted.
const Events kAborted = {"OnError ErrorCode=4102", "OnSocketError ErrorCode=4102"};

std::string Lines(const std::string& line, std::size_t count)
{
    std::string lines;
    for (std::size_t i = 0; i < count; ++i) lines += line;
    return lines;
}

using ImapHostile = ImapFixture;

// Too much of anything ends the session at once (code 11), before the excess is read.
TEST_F(ImapHostile, AnswersBeyondTheirLimits)
{
    imap.Socket().SetBufferSize(1 << 20);  // fewer receives; the limits count bytes, not receives
    const Script toExamine = Login() + Script{Expect("a5 EXAMINE INBOX\r\n")};
    const Script toSearch = Login() + Examine() + Script{Expect("a6 UID SEARCH ALL\r\n")};
    const Script toFetch = Login() + Listing() + Script{Expect("a8 UID FETCH 17 (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])\r\n")};
    const struct {
        const char* name;
        Script script;
        Events events;
    } cases[] = {
        {"a literal announcing 2 GB", toFetch + Script{Send("* 1 FETCH (UID 17 BODY[HEADER.FIELDS (FROM SUBJECT)] {2147483648}\r\n"),
                                                       Pause(1), Send(std::string(1000, 'x'))},
         Failed(11, kListed)},
        {"a literal in the greeting", {Send("* OK {99999999999}\r\n")}, Failed(11)},
        {"a greeting without a line end", {Send(std::string(kImapResponseLimit + 1, 'x'))}, Failed(11)},
        {"a long line that is no SEARCH answer", toSearch + Script{Send("* OK " + std::string(kImapResponseLimit, 'x') + "\r\n")},
         Failed(11)},
        {"a SEARCH answer where none is due", toExamine + Script{Send("* SEARCH " + std::string(kImapResponseLimit, '1') + "\r\n")},
         Failed(11)},
        {"one SEARCH answer beyond the listing's limit", toSearch + Script{Send("* SEARCH " + std::string(kImapSearchLimit, '1'))},
         Failed(11)},
        {"SEARCH answers beyond it together",
         toSearch + Script{Send(Lines("* SEARCH" + Lines(" 1234567", kImapSearchLimit / 4 / 8) + "\r\n", 4))}, Failed(11)},
        {"untagged answers without end", toExamine + Script{Send(Lines("* 1 EXISTS\r\n", kImapUntaggedLimit + 1))}, Failed(11)},
        // Within the response's size, nested deep enough to exhaust the stack if read by recursion.
        {"lists nested beyond any FETCH answer", toFetch + Script{Send("* 1 FETCH (X " + std::string(60000, '(') + "\r\n")},
         Failed(21, kListed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Serve({c.script + Script{Expect("never")}});
        Check({{KvIHM_FETCHHEADERS, {17}}});
        EXPECT_EQ(events, c.events);
        EXPECT_FALSE(imap.Socket().Active());
    }

    // Right at the count, the answer is still read.
    Serve({toExamine + Script{Send(Lines("* 1 EXISTS\r\n", kImapUntaggedLimit) + "a5 OK\r\n"), Expect("a6 UID SEARCH ALL\r\n")}});
    Check();
    EXPECT_EQ(events, (Events{"OnConnect"}));
    ExpectScriptMet();
    imap.Disconnect();
}

// A server that never completes its answer: silent (60 s after its last byte), or trickling
// untagged answers that never end (the answer's deadline, 5 min after the command).
TEST_F(ImapHostile, AnAnswerNeverCompletedEndsInTime)
{
    Script trickle = Login() + Script{Expect("a5 EXAMINE INBOX\r\n")};
    for (int i = 0; i < 200; ++i) trickle = trickle + Script{Pause(5000), Send("* OK still here\r\n")};
    const struct {
        const char* name;
        Script script;
        std::int64_t ms;
    } cases[] = {
        {"no greeting", {}, 60000},
        {"no tagged answer", Login() + Script{Expect("a5 EXAMINE INBOX\r\n"), Send("* 3 EXISTS\r\n")}, 60000},
        {"untagged answers trickled", trickle, 300000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Serve({c.script});
        events.clear();
        imap.Connect();
        loop.Advance(0);
        EXPECT_EQ(MsUntilOver(), c.ms);
        EXPECT_EQ(events, Failed(5) + kAborted);
    }

    // The properties set both bounds.
    imap.SetResponseTimeout(2s);
    Serve({Login() + Script{Expect("a5 EXAMINE INBOX\r\n")}});
    events.clear();
    imap.Connect();
    loop.Advance(0);
    EXPECT_EQ(MsUntilOver(), 2000);
    imap.SetResponseTimeout(kImapResponseTimeout);
    imap.SetAnswerDeadline(20s);
    Serve({trickle});
    events.clear();
    imap.Connect();
    loop.Advance(0);
    EXPECT_EQ(MsUntilOver(), 20000);
    EXPECT_EQ(events, Failed(5) + kAborted);
}

// Answers that are no IMAP, or that answer no command, end the session (code 21).
TEST_F(ImapHostile, GarbageEndsTheSession)
{
    const Script toExamine = Login() + Script{Expect("a5 EXAMINE INBOX\r\n")};
    const Script toFetch = Login() + Listing() + Script{Expect("a8 UID FETCH 17 (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])\r\n")};
    const struct {
        const char* name;
        Script script;
        Events events;
    } cases[] = {
        {"another protocol's greeting", {Send("HTTP/1.1 400 Bad Request\r\n")}, Failed(21)},
        {"a POP3 greeting", {Send("+OK POP3 ready\r\n")}, Failed(21)},
        {"binary", {Send(std::string("\0\xff\x80\r\n", 5))}, Failed(21)},
        {"an empty line", toExamine + Script{Send("\r\n")}, Failed(21)},
        {"a tag that was never sent", toExamine + Script{Send("a4 OK\r\n")}, Failed(21)},
        {"a continuation nobody asked for", toExamine + Script{Send("+ go ahead\r\n")}, Failed(21)},
        {"a tagged answer that is no status", toExamine + Script{Send("a5 FINE\r\n")}, Failed(21)},
        {"BAD", toExamine + Script{Send("a5 BAD Command unrecognized\r\n")}, Failed(21)},
        {"UIDVALIDITY not a number", toExamine + Script{Send("* OK [UIDVALIDITY -3] x\r\n")}, Failed(21)},
        {"SEARCH with words", Login() + Examine() + Script{Expect("a6 UID SEARCH ALL\r\n"), Send("* SEARCH 1 two 3\r\n")}, Failed(21)},
        {"a FETCH answer that is no list", toFetch + Script{Send("* 1 FETCH UID 17\r\n")}, Failed(21, kListed)},
        {"a FETCH answer with an unterminated string", toFetch + Script{Send("* 1 FETCH (UID 17 BODY[] \"unterminated)\r\n")}, Failed(21, kListed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Serve({c.script + Script{Expect("never")}});
        Check({{KvIHM_FETCHHEADERS, {17}}});
        EXPECT_EQ(events, c.events);
        EXPECT_FALSE(imap.Socket().Active());
    }
}

// TLS that fails, and bytes slipped in before the handshake: not one login command goes out in
// plain text, and nothing the server sent before the handshake is read as IMAP.
TEST_F(ImapHostile, NothingIsReadOrSentInPlainTextAroundTheUpgrade)
{
    using T = inmemory::InMemoryTransport::TlsBehaviour;
    const Script upTo = {Send(kGreeting), Expect("a1 CAPABILITY\r\n"), Send("* CAPABILITY IMAP4rev1 STARTTLS\r\na1 OK\r\n"),
                         Expect("a2 STARTTLS\r\n")};
    const Script afterTls = {Expect("a3 CAPABILITY\r\n"), Send("* CAPABILITY IMAP4rev1\r\na3 OK\r\n"),
                             Expect("a4 LOGIN \"alice\" \"secret\"\r\n"), Send("a4 OK\r\n"), Expect("a5 EXAMINE INBOX\r\n")};
    const struct {
        const char* name;
        std::string host;
        Script script;
        T tls;
        Events events;
        std::string sent;
    } cases[] = {
        {"implicit, handshake", "imaps://mail.example", {Send(kGreeting)}, T::FailHandshake,
         {"OnConnectionFailed ErrorCode=6", "OnSocketError ErrorCode=4101"}, ""},
        {"implicit, certificate", "imaps://mail.example", {Send(kGreeting)}, T::FailCertificate,
         {"OnConnectionFailed ErrorCode=7", "OnSocketError ErrorCode=4101"}, ""},
        {"STARTTLS, handshake", "imap://mail.example", upTo + Script{Send("a2 OK\r\n")}, T::FailHandshake, Failed(6),
         "a1 CAPABILITY\r\na2 STARTTLS\r\n"},
        {"STARTTLS, certificate", "imap://mail.example", upTo + Script{Send("a2 OK\r\n")}, T::FailCertificate, Failed(7),
         "a1 CAPABILITY\r\na2 STARTTLS\r\n"},
        {"injected in the same write", "imap://mail.example",
         upTo + Script{Send("a2 OK Begin TLS\r\n* CAPABILITY IMAP4rev1 LOGINDISABLED\r\n* BYE\r\na3 OK\r\n* OK partial")} + afterTls, T::Accept,
         {"OnConnect"}, "a1 CAPABILITY\r\na2 STARTTLS\r\na3 CAPABILITY\r\na4 LOGIN \"alice\" \"secret\"\r\na5 EXAMINE INBOX\r\n"},
        {"injected in later writes", "imap://mail.example",
         upTo + Script{Send("a2 OK Begin TLS\r\n"), Send("a3 OK\r\n"), Send("* BYE\r\n")} + afterTls, T::Accept, {"OnConnect"},
         "a1 CAPABILITY\r\na2 STARTTLS\r\na3 CAPABILITY\r\na4 LOGIN \"alice\" \"secret\"\r\na5 EXAMINE INBOX\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Serve({c.script});
        transport.SetTlsBehaviour(c.tls);
        imap.SetHost(c.host);
        Check({});
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(Sent(), c.sent);
        if (imap.Socket().Active()) imap.Disconnect();
        Run();
    }
}

}  // namespace
