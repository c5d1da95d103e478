// The IMAP session on the in-memory transport against the scripted server: the check as the
// cycle runs it with the exact commands sent, the ways of logging in, refusals at each step, and
// the header fetch.

#include "tests/imap/ImapFixture.h"

using namespace scripted;
using namespace imapscript;

namespace {

// Wraps `data` as an IMAP literal: the byte count in braces, CRLF, then the bytes unchanged. For
// kBobHeader (29 + 16 + 2 = 47 bytes) it gives "{47}\r\n" followed by the header.
std::string Literal(const std::string& data)
{
    // `size()` counts bytes, not characters, so 8-bit or multi-byte text still gets the count the
    // session must read.
    return "{" + std::to_string(data.size()) + "}\r\n" + data;
}

// The blank line at the end belongs to the header, and the expected header map holds this string
// exactly as sent.
const std::string kBobHeader = "From: Bob <bob@example.org>\r\nSubject: Hello\r\n\r\n";
// The encoded word in the subject is expected back byte for byte in `headers`, so the fetch stores
// the raw header without decoding it.
const std::string kCarolHeader = "Subject: =?ISO-2022-JP?B?GyRCJEYkOSRIGyhC?=\r\nFrom: carol@example.org\r\n\r\n";
// Two messages' answers, the UID before the header in one and after it in the other, with an
// unasked-for flag change between them.
const std::string kFetchAnswer = "* 1 FETCH (UID 17 BODY[HEADER.FIELDS (FROM SUBJECT)] " + Literal(kBobHeader) + ")\r\n" +
                                 "* 2 FETCH (FLAGS (\\Seen) UID 4390)\r\n" + "* 3 FETCH (BODY[HEADER.FIELDS (\"FROM\" \"SUBJECT\")] " +
                                 Literal(kCarolHeader) + " UID 4391)\r\n" + "a8 OK FETCH completed\r\n";

using ImapSession = ImapFixture;

// The whole check: STARTTLS, login, the read-only listing, two headers, LOGOUT. The answer to
// FETCH arrives whole, a byte at a time, and in pieces that cut its literals anywhere.
TEST_F(ImapSession, TheCheckSendsExactlyTheseCommands)
{
    // Tags rise by one per command, from a1 to a9. CAPABILITY is asked again after STARTTLS. The
    // FETCH names 17,4391 even though the owner hands over {4391, 17, 4391} at the Check below, so
    // the UIDs are sorted and repeats dropped before sending.
    const std::string sent = "a1 CAPABILITY\r\na2 STARTTLS\r\na3 CAPABILITY\r\na4 LOGIN \"alice\" \"secret\"\r\na5 EXAMINE INBOX\r\n"
                             "a6 UID SEARCH ALL\r\na7 UID SEARCH UNSEEN\r\n"
                             "a8 UID FETCH 17,4391 (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])\r\na9 LOGOUT\r\n";
    // Each case delivers the same FETCH answer in a different chunking, so header parsing must not
    // depend on how reads split the literals.
    const struct {
        const char* name;
        scripted::Step fetchAnswer;
    } cases[] = {
        {"whole", Send(kFetchAnswer)},
        {"bytewise", SendBytewise(kFetchAnswer)},
        {"in pieces of 7", SendInPieces(kFetchAnswer, 7)},
        {"cut inside the size and after it", Send(kFetchAnswer, {57, 58, 60, 61, 62, 100})},
    };
    // The fixture persists across cases, so owner-side collections must be emptied while the
    // transport and session are reused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        headers.clear();
        mailboxes.clear();
        // The FETCH answer is the only step that varies. The LOGOUT that follows uses tag a9
        // because the FETCH took a8.
        Serve({Login() + Listing() +
               Script{Expect("a8 UID FETCH 17,4391 (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])\r\n"), c.fetchAnswer} + Logout("a9")});
        // The first steering event gets the fetch mode with an unsorted, repeated UID list. The
        // next steering event chooses LOGOUT.
        Check({{KvIHM_FETCHHEADERS, {4391, 17, 4391}}, {KvIHM_LOGOUT}});
        // The FLAGS-only answer for 4390 produces no OnHeaders, because only answers carrying a
        // header body are reported. Header events follow the order of the server's answers.
        EXPECT_EQ(events, (Events{"OnConnect", "OnMailboxListed UidValidity=3857529045 All=3 Unseen=1", "OnHeaders Uid=17",
                                  "OnHeaders Uid=4391", "OnFetchDone", "OnDisConnect"}));
        EXPECT_EQ(Sent(), sent);
        ExpectScriptMet();
        // TlsStartedAt is the offset in the sent stream where TLS began. Here that is 15 + 13 = 28
        // bytes, right after "a2 STARTTLS" and before the second CAPABILITY.
        EXPECT_EQ(transport.TlsStartedAt(), std::string("a1 CAPABILITY\r\na2 STARTTLS\r\n").size());
        ASSERT_EQ(mailboxes.size(), 1u);
        // The listing holds UIDs in ascending order, whatever order the server's SEARCH gives them
        // in.
        EXPECT_EQ(mailboxes[0].All, (std::vector<std::uint32_t>{17, 4390, 4391}));
        EXPECT_EQ(mailboxes[0].Unseen, (std::vector<std::uint32_t>{4391}));
        EXPECT_EQ(imap.Mailbox().UidValidity, 3857529045u);
        EXPECT_EQ(headers, (std::map<std::uint32_t, std::string>{{17, kBobHeader}, {4391, kCarolHeader}}));
        // After LOGOUT the session returns to its initial state with the socket closed, ready for
        // another check.
        EXPECT_EQ(imap.State(), TIMAPState::WaitGreeting);
        EXPECT_FALSE(imap.Socket().Active());
        EXPECT_EQ(transport.LastTarget().hostName, "mail.example");
        EXPECT_EQ(transport.LastTarget().port, 143);
        // The connection opened in plain text on 143 and was upgraded in place, which is why the
        // target says no TLS while Security says StartTls.
        EXPECT_FALSE(transport.LastTarget().tls);
        EXPECT_EQ(imap.Security(), ConnectionSecurity::StartTls);
    }
}

// What the greeting says decides the first command; the server text decides port and TLS.
TEST_F(ImapSession, TheGreetingAndTheServerTextChooseTheFirstSteps)
{
    // Each case pairs a host text with a script cut short. The session stops waiting at the
    // script's last Expect, so only OnConnect and the bytes up to that point are checked.
    const struct {
        const char* name;
        std::string host;
        Script script;
        std::uint16_t port;
        Events events;
        std::string sent;
    } cases[] = {
        {"imaps, capabilities in the greeting", "imaps://mail.example",
         Script{Send("* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS AUTH=PLAIN] Ready.\r\n"),
                Expect("a1 LOGIN \"alice\" \"secret\"\r\n"), Send("a1 OK\r\n")} +
             Examine("a2"),
         993, {"OnConnect"}, "a1 LOGIN \"alice\" \"secret\"\r\na2 EXAMINE INBOX\r\na3 UID SEARCH ALL\r\n"},
        {"imaps on its own port, capabilities asked", "imaps://[2001:db8::1]:9993",
         {Send(kGreeting), Expect("a1 CAPABILITY\r\n"), Send("* CAPABILITY IMAP4rev1\r\na1 OK\r\n"),
          Expect("a2 LOGIN \"alice\" \"secret\"\r\n")},
         9993, {"OnConnect"}, "a1 CAPABILITY\r\na2 LOGIN \"alice\" \"secret\"\r\n"},
        {"imaps, PREAUTH: no login", "imaps://mail.example", Script{Send("* PREAUTH logged in as alice\r\n")} + Examine("a1"), 993,
         {"OnConnect"}, "a1 EXAMINE INBOX\r\na2 UID SEARCH ALL\r\n"},
        // Authenticated in plain text: STARTTLS is no longer allowed, and nothing is read.
        {"imap, PREAUTH", "imap://mail.example", {Send("* PREAUTH logged in as alice\r\n")}, 143,
         {"OnConnect", "OnConnectionFailed ErrorCode=8", "OnError ErrorCode=2", "OnDisConnect"}, ""},
        {"imap on its own port", "IMAP://127.0.0.1:1143", {Send(kGreeting), Expect("a1 CAPABILITY\r\n")}, 1143, {"OnConnect"},
         "a1 CAPABILITY\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server is set up before the host so that the connect started by Check meets this
        // case's script.
        Serve({c.script});
        imap.SetHost(c.host);
        // An empty steering plan suffices, because none of these scripts reaches the listing.
        Check({});
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(Sent(), c.sent);
        ExpectScriptMet();
        EXPECT_EQ(transport.LastTarget().port, c.port);
        EXPECT_EQ(transport.LastTarget().tls, c.host.starts_with("imaps"));
        // Sessions left waiting mid-script are closed and the loop drained, so the next case
        // starts from an idle component.
        if (imap.Socket().Active()) imap.Disconnect();
        Run();
    }

    // No server, and a server text of another protocol or none: nothing connects.
    const int attempts = transport.Attempts();
    // These cover no text, no scheme, another protocol's schemes, a missing host and a host with a
    // space. The empty text yields code 1, and every other text yields code 9.
    for (const char* bad : {"", "mail.example", "pop3s://mail.example", "pop3+starttls://mail.example", "imap://", "imap://a b"}) {
        SCOPED_TRACE(bad);
        events.clear();
        imap.SetHost(bad);
        imap.Connect();
        Run();
        EXPECT_EQ(events, (Events{std::string("OnConnectionFailed ErrorCode=") + (*bad ? "9" : "1")}));
    }
    // The attempt count is unchanged, so each bad text was rejected before any connection was
    // tried.
    EXPECT_EQ(transport.Attempts(), attempts);
}

// How user and password are sent: quoted with escapes, as literals when they hold 8-bit bytes,
// or as SASL PLAIN where the server disables LOGIN. A text that would break the command line is
// never sent.
TEST_F(ImapSession, LoginForms)
{
    // Four 8-bit bytes, so the literal announced is {4}.
    const std::string sjisPassword = "\x83\x70\x83\x58";  // "パス" in code page 932
    // Each case sets the capabilities the server shows after STARTTLS, and the login exchange the
    // session must then perform under tag a4.
    const struct {
        const char* name;
        std::string user;
        std::string password;
        std::string capabilities;
        Script login;
        Events events;
    } cases[] = {
        {"quotes and backslashes escaped", "al\"ice", "se\\cret", "IMAP4rev1",
         {Expect("a4 LOGIN \"al\\\"ice\" \"se\\\\cret\"\r\n"), Send("a4 OK\r\n")}, {"OnConnect"}},
        {"8-bit password as a literal", "alice", sjisPassword, "IMAP4rev1",
         {Expect("a4 LOGIN \"alice\" {4}\r\n"), Send("+ Ready for literal data\r\n"), Expect(sjisPassword + "\r\n"), Send("a4 OK\r\n")},
         {"OnConnect"}},
        {"8-bit user and password as literals", sjisPassword, sjisPassword, "IMAP4rev1",
         {Expect("a4 LOGIN {4}\r\n"), Send("+ go\r\n"), Expect(sjisPassword + " {4}\r\n"), Send("+\r\n"), Expect(sjisPassword + "\r\n"),
          Send("a4 OK\r\n")},
         {"OnConnect"}},
        {"literal refused before its data", "alice", sjisPassword, "IMAP4rev1",
         {Expect("a4 LOGIN \"alice\" {4}\r\n"), Send("a4 NO [AUTHENTICATIONFAILED] no 8-bit here\r\n")},
         {"OnConnect", "OnAuthenticationFailed", "OnError ErrorCode=2", "OnDisConnect"}},
        {"LOGINDISABLED: AUTHENTICATE PLAIN after the go-ahead", "alice", "secret", "IMAP4rev1 LOGINDISABLED AUTH=PLAIN",
         {Expect("a4 AUTHENTICATE PLAIN\r\n"), Send("+ \r\n"), Expect("AGFsaWNlAHNlY3JldA==\r\n"), Send("a4 OK\r\n")}, {"OnConnect"}},
        {"LOGINDISABLED: AUTHENTICATE PLAIN with SASL-IR", "alice", "secret", "IMAP4rev1 LOGINDISABLED AUTH=PLAIN SASL-IR",
         {Expect("a4 AUTHENTICATE PLAIN AGFsaWNlAHNlY3JldA==\r\n"), Send("a4 OK\r\n")}, {"OnConnect"}},
        {"LOGINDISABLED without AUTH=PLAIN", "alice", "secret", "IMAP4rev1 LOGINDISABLED AUTH=GSSAPI", {},
         {"OnConnect", "OnConnectionFailed ErrorCode=18", "OnError ErrorCode=2", "OnDisConnect"}},
        {"CR LF in the password", "alice", "secret\r\na5 DELETE INBOX", "IMAP4rev1", {},
         {"OnConnect", "OnAuthenticationFailed", "OnError ErrorCode=2", "OnDisConnect"}},
        {"NUL in the user, SASL PLAIN", std::string("al\0ice", 6), "secret", "IMAP4rev1 LOGINDISABLED AUTH=PLAIN", {},
         {"OnConnect", "OnAuthenticationFailed", "OnError ErrorCode=2", "OnDisConnect"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // EXAMINE under a5 is expected only after a successful login. A refused login never
        // reaches it, so the script stays met either way.
        Serve({StartTls(c.capabilities) + c.login + Script{Expect("a5 EXAMINE INBOX\r\n")}});
        imap.SetUsername(c.user);
        imap.SetPassword(c.password);
        Check({});
        EXPECT_EQ(events, c.events);
        ExpectScriptMet();
        // The bytes the client must send for login are exactly the Expect steps of the case.
        // Refused texts (CR LF, NUL, no usable mechanism) have none, so nothing after the
        // CAPABILITY exchange may be sent.
        std::string loginSent;
        for (const auto& step : c.login) {
            if (step.kind == scripted::Step::Kind::Expect) loginSent += step.bytes;
        }
        const std::string before = "a1 CAPABILITY\r\na2 STARTTLS\r\na3 CAPABILITY\r\n";
        // A case whose events are only OnConnect reached the logged-in state. Every failing case
        // adds failure events after OnConnect.
        const bool loggedIn = c.events == Events{"OnConnect"};
        // In "literal refused before its data" only the first LOGIN line is expected. The password
        // bytes must not follow once the server answers NO instead of a continuation.
        EXPECT_EQ(Sent(), before + loginSent + (loggedIn ? "a5 EXAMINE INBOX\r\n" : ""));
        if (imap.Socket().Active()) imap.Disconnect();
        Run();
    }
}

// A refusal or a BYE at each step ends the check with its code; no login is sent unless TLS
// stands; a wrong password is the one authentication failure.
TEST_F(ImapSession, RefusalsAtEachStep)
{
    // These prefixes stop right after the command a case refuses, so each case appends only the
    // refusing answer.
    const Script toExamine = Login() + Script{Expect("a5 EXAMINE INBOX\r\n")};
    const Script toSearch = Login() + Examine() + Script{Expect("a6 UID SEARCH ALL\r\n")};
    // Every non-authentication failure ends the same way: its specific code, then OnError with
    // code 2 and OnDisConnect.
    const auto failed = [](int code) {
        return Events{"OnConnect", "OnConnectionFailed ErrorCode=" + std::to_string(code), "OnError ErrorCode=2", "OnDisConnect"};
    };
    // Only the NO [AUTHENTICATIONFAILED] case uses this. [UNAVAILABLE], [INUSE] (matched in lower
    // case too) and BAD to LOGIN get connection-failure codes 17, 15 and 21 instead.
    const Events authFailed = {"OnConnect", "OnAuthenticationFailed", "OnError ErrorCode=2", "OnDisConnect"};
    const struct {
        const char* name;
        Script script;
        Events events;
    } cases[] = {
        {"STARTTLS not offered",
         {Send(kGreeting), Expect("a1 CAPABILITY\r\n"), Send("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\na1 OK\r\n")}, failed(8)},
        {"STARTTLS not offered, named in the greeting", {Send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi\r\n")}, failed(8)},
        {"STARTTLS answered NO",
         {Send(kGreeting), Expect("a1 CAPABILITY\r\n"), Send("* CAPABILITY IMAP4rev1 STARTTLS\r\na1 OK\r\n"), Expect("a2 STARTTLS\r\n"),
          Send("a2 NO TLS unavailable\r\n")},
         failed(8)},
        {"STARTTLS answered BAD",
         {Send(kGreeting), Expect("a1 CAPABILITY\r\n"), Send("* CAPABILITY IMAP4rev1 STARTTLS\r\na1 OK\r\n"), Expect("a2 STARTTLS\r\n"),
          Send("a2 BAD unknown command\r\n")},
         failed(8)},
        {"wrong password", StartTls() + Script{Expect("a4 LOGIN \"alice\" \"secret\"\r\n"),
                                               Send("a4 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")},
         authFailed},
        {"[UNAVAILABLE]", StartTls() + Script{Expect("a4 LOGIN \"alice\" \"secret\"\r\n"), Send("a4 NO [UNAVAILABLE] try later\r\n")},
         failed(17)},
        {"[INUSE]", StartTls() + Script{Expect("a4 LOGIN \"alice\" \"secret\"\r\n"), Send("a4 no [inuse] mailbox locked\r\n")},
         failed(15)},
        {"BAD to LOGIN", StartTls() + Script{Expect("a4 LOGIN \"alice\" \"secret\"\r\n"), Send("a4 BAD what?\r\n")}, failed(21)},
        {"EXAMINE NO", toExamine + Script{Send("a5 NO [NONEXISTENT] Mailbox doesn't exist\r\n")}, failed(19)},
        {"SEARCH NO", toSearch + Script{Send("a6 NO search failed\r\n")}, failed(10)},
        {"BYE as the greeting", {Send("* BYE Too many connections\r\n")}, failed(20)},
        {"BYE [UNAVAILABLE] as the greeting", {Send("* BYE [UNAVAILABLE] Server shutting down\r\n")}, failed(17)},
        {"BYE during the listing", toSearch + Script{Send("* SEARCH 1 2\r\n* BYE Autologout; idle for too long\r\n")}, failed(20)},
        {"NO as the greeting", {Send("* NO go away\r\n")}, failed(21)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The trailing Expect("never") is never met, so any further command after the refusal
        // breaks the script. ExpectScriptMet is deliberately not checked here.
        Serve({c.script + Script{Expect("never")}});
        Check();
        EXPECT_EQ(events, c.events);
        // A login only ever follows the upgrade.
        if (Sent().find("LOGIN") != std::string::npos) {
            // Any case that sent LOGIN text must have a recorded TLS start, whichever step then
            // failed.
            EXPECT_TRUE(transport.TlsStartedAt().has_value());
        }
        EXPECT_FALSE(imap.Socket().Active());
        // Every refusal leaves the socket closed and the state back at WaitGreeting, the same as a
        // normal logout.
        EXPECT_EQ(imap.State(), TIMAPState::WaitGreeting);
    }
}

// The listing: UIDVALIDITY from EXAMINE, the searches' UIDs in order and once each, also when a
// server splits them over several SEARCH answers; 100,000 UIDs in one line are read.
TEST_F(ImapSession, TheListing)
{
    std::string all;
    std::vector<std::uint32_t> expected;
    // UIDs are written descending from 700,000 down to 7. The expected list below is ascending, so
    // reading must sort as well as parse a line of several hundred kilobytes.
    for (std::uint32_t uid = 100000; uid >= 1; --uid) all += " " + std::to_string(uid * 7);
    for (std::uint32_t uid = 1; uid <= 100000; ++uid) expected.push_back(uid * 7);
    // In "split answers, repeats" two SEARCH answers (one in lower case) are merged and 3 kept
    // once, giving {3, 5, 9}. The MODSEQ suffix adds nothing to Unseen. With no UIDVALIDITY the
    // listing reports 0, and an empty or missing SEARCH gives an empty list.
    const struct {
        const char* name;
        Script listing;
        TImapMailbox mailbox;
    } cases[] = {
        {"split answers, repeats", {Expect("a5 EXAMINE INBOX\r\n"), Send("* OK [UIDVALIDITY 1] x\r\na5 OK\r\n"),
                                    Expect("a6 UID SEARCH ALL\r\n"), Send("* SEARCH 9 3\r\n* search 3 5\r\na6 OK\r\n"),
                                    Expect("a7 UID SEARCH UNSEEN\r\n"), Send("* SEARCH 5 (MODSEQ 917162500)\r\na7 OK\r\n")},
         {1, {3, 5, 9}, {5}}},
        {"empty mailbox, no UIDVALIDITY", {Expect("a5 EXAMINE INBOX\r\n"), Send("* 0 EXISTS\r\na5 OK\r\n"), Expect("a6 UID SEARCH ALL\r\n"),
                                           Send("* SEARCH\r\na6 OK\r\n"), Expect("a7 UID SEARCH UNSEEN\r\n"), Send("a7 OK\r\n")},
         {0, {}, {}}},
        {"100,000 UIDs in one line", {Expect("a5 EXAMINE INBOX\r\n"), Send("* OK [UIDVALIDITY 4294967295] x\r\na5 OK\r\n"),
                                      Expect("a6 UID SEARCH ALL\r\n"), SendInPieces("* SEARCH" + all + "\r\na6 OK\r\n", 65536),
                                      Expect("a7 UID SEARCH UNSEEN\r\n"), Send("* SEARCH" + all + "\r\na7 OK\r\n")},
         {4294967295u, expected, expected}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mailboxes.clear();
        // No fetch is steered here, so LOGOUT takes tag a8 directly after the two searches.
        Serve({Login() + c.listing + Logout("a8")});
        Check();
        EXPECT_EQ(events, (Events{"OnConnect",
                                  "OnMailboxListed UidValidity=" + std::to_string(c.mailbox.UidValidity) + " All=" +
                                      std::to_string(c.mailbox.All.size()) + " Unseen=" + std::to_string(c.mailbox.Unseen.size()),
                                  "OnDisConnect"}));
        ExpectScriptMet();
        ASSERT_EQ(mailboxes.size(), 1u);
        EXPECT_EQ(mailboxes[0].All, c.mailbox.All);
        EXPECT_EQ(mailboxes[0].Unseen, c.mailbox.Unseen);
    }
}

// A connection cut before a search's tagged OK is a listing cut (never a short listing); cut
// elsewhere it only ends the session.
TEST_F(ImapSession, AConnectionCutInTheListing)
{
    // A cut during either SEARCH gives code 12, and a reset reports its socket error 4113 first. A
    // close during EXAMINE yields only OnDisConnect, with no failure code.
    const struct {
        const char* name;
        Script script;
        Events events;
    } cases[] = {
        {"closed in SEARCH ALL", Login() + Examine() + Script{Expect("a6 UID SEARCH ALL\r\n"), Send("* SEARCH 1 2 3\r\n"), Close()},
         {"OnConnect", "OnConnectionFailed ErrorCode=12", "OnError ErrorCode=2", "OnDisConnect"}},
        {"reset in SEARCH UNSEEN",
         Login() + Examine() + Script{Expect("a6 UID SEARCH ALL\r\n"), Send("* SEARCH 1\r\na6 OK\r\n"), Expect("a7 UID SEARCH UNSEEN\r\n"),
                                      Send("* SEARCH 1"), Reset()},
         {"OnConnect", "OnError ErrorCode=4113", "OnSocketError ErrorCode=4113", "OnConnectionFailed ErrorCode=12", "OnError ErrorCode=2",
          "OnDisConnect"}},
        {"closed in EXAMINE", Login() + Script{Expect("a5 EXAMINE INBOX\r\n"), Send("* 3 EXISTS\r\n"), Close()},
         {"OnConnect", "OnDisConnect"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Serve({c.script});
        Check();
        EXPECT_EQ(events, c.events);
        // In every case no listing reaches the owner, not even the UIDs read before the cut.
        EXPECT_TRUE(mailboxes.empty());
    }
}

// The fetch: only the messages asked for, each once, a header beyond its limit cut after a whole
// line, a refused fetch reported while the session goes on, and no command for no UIDs.
TEST_F(ImapSession, FetchingHeaders)
{
    // Filler lines are 72 bytes each ("X-Filler: " 10 + 60 + CRLF 2). The header is grown until it
    // exceeds the limit by 1000 bytes.
    std::string longHeader = "Subject: long\r\n";
    while (longHeader.size() < kImapHeaderLimit + 1000) longHeader += "X-Filler: " + std::string(60, 'f') + "\r\n";
    // The kept part ends at the last newline at or before index limit−1, so it never exceeds the
    // limit and ends on a whole line. With a limit of 100, newlines at 14 and 86 give a cut of 87
    // bytes.
    const std::string cutHeader = longHeader.substr(0, longHeader.rfind('\n', kImapHeaderLimit - 1) + 1);
    // "gone, twice, unasked, NIL" sends 17:19,4390 as a range. The repeated answer for 17 is
    // ignored in favour of the first, UID 99 was not asked for and is dropped, and NIL gives an
    // empty header. UID 0 alone sends no FETCH, but OnFetchDone still fires.
    const struct {
        const char* name;
        std::vector<std::uint32_t> uids;
        Script fetch;
        Events events;
        std::map<std::uint32_t, std::string> headers;
    } cases[] = {
        {"refused", {17}, {Expect("a8 UID FETCH 17 (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])\r\n"), Send("a8 NO [EXPUNGEISSUED] gone\r\n")},
         {"OnFetchDone Refused"}, {}},
        {"gone, twice, unasked, NIL",
         {17, 18, 19, 4390},
         {Expect("a8 UID FETCH 17:19,4390 (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])\r\n"),
          Send("* 1 FETCH (UID 17 BODY[HEADER.FIELDS (FROM SUBJECT)] " + Literal(kBobHeader) + ")\r\n* 1 FETCH (UID 17 BODY[HEADER.FIELDS (FROM SUBJECT)] \"x\")\r\n"
               "* 9 FETCH (UID 99 BODY[HEADER.FIELDS (FROM SUBJECT)] \"Subject: y\")\r\n"
               "* 2 FETCH (UID 4390 BODY[HEADER.FIELDS (FROM SUBJECT)] NIL)\r\na8 OK\r\n")},
         {"OnHeaders Uid=17", "OnHeaders Uid=4390", "OnFetchDone"},
         {{17, kBobHeader}, {4390, ""}}},
        {"header beyond its limit", {5}, {Expect("a8 UID FETCH 5 (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])\r\n"),
                                          Send("* 1 FETCH (UID 5 BODY[HEADER.FIELDS (FROM SUBJECT)] " + Literal(longHeader) + ")\r\na8 OK\r\n")},
         {"OnHeaders Uid=5", "OnFetchDone"}, {{5, cutHeader}}},
        {"no UIDs", {0}, {}, {"OnFetchDone"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        headers.clear();
        // Without a FETCH, LOGOUT takes the tag FETCH would have used.
        const std::string tag = c.fetch.empty() ? "a8" : "a9";
        Serve({Login() + Listing() + c.fetch + Logout(tag)});
        Check({{KvIHM_FETCHHEADERS, c.uids}, {KvIHM_LOGOUT}});
        const Events listed = {"OnConnect", "OnMailboxListed UidValidity=3857529045 All=3 Unseen=1"};
        // Each case's fetch events sit between the same listing prefix and the final disconnect. A
        // refused fetch still lets the session proceed to LOGOUT.
        EXPECT_EQ(events, listed + c.events + Events{"OnDisConnect"});
        EXPECT_EQ(headers, c.headers);
        ExpectScriptMet();
    }
}

// The mailbox is only examined: no command that could change it is ever sent, whatever the
// owner chooses.
TEST_F(ImapSession, NothingIsEverSelectedStoredOrExpunged)
{
    // The second fetch step carries no UIDs, yet the script expects 4391 again under a9.
    Serve({Login() + Listing() +
           Script{Expect("a8 UID FETCH 4391 (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])\r\n"), Send("a8 OK\r\n"),
                  Expect("a9 UID FETCH 4391 (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])\r\n"), Send("a9 OK\r\n")}});
    // WAIT leaves the logged-in session idle rather than logging out.
    Check({{KvIHM_FETCHHEADERS, {4391}}, {KvIHM_FETCHHEADERS}, {KvIHM_WAIT}});
    EXPECT_EQ(events, (Events{"OnConnect", "OnMailboxListed UidValidity=3857529045 All=3 Unseen=1", "OnFetchDone", "OnFetchDone"}));
    ExpectScriptMet();
    EXPECT_EQ(imap.State(), TIMAPState::Idle);
    // "BODY[" would match a fetch that sets \Seen, while "BODY.PEEK[" does not contain it.
    for (const char* command : {"SELECT", "STORE", "EXPUNGE", "CLOSE", "BODY[", "RFC822"}) {
        EXPECT_EQ(Sent().find(command), std::string::npos) << command;
    }
    // Idle by the owner's choice: no time-out.
    loop.Advance(3600 * 1000);
    EXPECT_TRUE(imap.Socket().Connected());

    events.clear();
    imap.Disconnect();
    // Disconnecting from idle reports code 2 before OnDisConnect, the same pair that ends a failed
    // check.
    EXPECT_EQ(events, (Events{"OnError ErrorCode=2", "OnDisConnect"}));
}

}  // namespace
