// Multi-line answers (LIST, UIDL, RETR): every case whole, one byte per receive, and in pieces.

#include "tests/pop3/Pop3Fixture.h"

using namespace scripted;

namespace {

// Greets the client and answers the USER and PASS commands with +OK, using the alice/secret
// credentials that the fixture's SetUp gives the component, so every session below is logged in
// before its own commands.
Script Login()
{
    return {Send("+OK ready\r\n"), Expect("USER alice\r\n"), Send("+OK\r\n"), Expect("PASS secret\r\n"), Send("+OK\r\n")};
}

// How the server's answer is cut into receives.
enum class Feed { Whole, Bytewise, Pieces };
// Each case runs once for every entry here. The same answer then reaches the component in one
// receive, one byte per receive, and cut into pieces, so a line end split across receives is met.
const Feed kFeeds[] = {Feed::Whole, Feed::Bytewise, Feed::Pieces};

// Maps each feed to a server step. For Pieces it passes 7 to SendInPieces.
Step Answer(const std::string& bytes, Feed feed)
{
    switch (feed) {
    case Feed::Whole:
        return Send(bytes);
    case Feed::Bytewise:
        return SendBytewise(bytes);
    case Feed::Pieces:
        return SendInPieces(bytes, 7);
    }
    // Only reached for a value outside the three enumerators; it keeps a return on every path out
    // of the function.
    return Send(bytes);
}

std::string FeedName(Feed feed)
{
    // Used only to label SCOPED_TRACE output.
    return feed == Feed::Whole ? "whole" : feed == Feed::Bytewise ? "bytewise" : "pieces";
}

using Pop3Answers = Pop3Fixture;

// Nine cases times three feeds times UIDL and LIST make 54 sessions, all on the one fixture.
TEST_F(Pop3Answers, ListingsAreCountedOnceCompleteAndHandedOverAsReceived)
{
    // count is the expected MailCount: non-empty lines before the dot line that do not start with
    // '+' or '-'.
    const struct {
        const char* name;
        std::string answer;
        int count;
    } cases[] = {
        {"empty mailbox", "+OK\r\n.\r\n", 0},
        {"two entries", "+OK 2 messages (320 octets)\r\n1 AB12\r\n2 CD34\r\n.\r\n", 2},
        {"plus and minus lines are not messages", "+OK\r\n1 a\r\n+x\r\n-y\r\n2 b\r\n.\r\n", 2},
        {"a line that looks like -ERR is part of the answer", "+OK\r\n1 a\r\n-ERR x\r\n.\r\n", 1},
        {"lone LF line ends", "+OK\n1 a\n2 b\n.\n", 2},
        {"lone CR line ends", "+OK\r\n1 a\r2 b\r.\r\n", 2},
        {"empty lines are not messages", "+OK\r\n1 a\r\n\r\n \r\n2 b\r\n.\r\n", 2},
        {"terminator with blanks around it", "+OK\r\n1 a\r\n . \r\n", 1},
        {"long answer", [] {
             // Builds 500 entries of the form "i UID(i*7919)". For example, entry 2 is "2
             // UID15838".
             std::string text = "+OK\r\n";
             for (int i = 1; i <= 500; ++i) text += std::to_string(i) + " UID" + std::to_string(i * 7919) + "\r\n";
             return text + ".\r\n";
         }(),
         500},
    };
    for (const auto& c : cases) {
        for (const auto feed : kFeeds) {
            for (const bool uidl : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + ", " + FeedName(feed) + (uidl ? ", UIDL" : ", LIST"));
                // The fixture outlives each iteration, so what the last session recorded must be
                // forgotten first.
                events.clear();
                lists.clear();
                const std::string command = uidl ? "UIDL\r\n" : "LIST\r\n";
                // Serve replaces the scripted server on every iteration, so each session starts
                // against a fresh script.
                Serve({Login() + Script{Expect(command), Answer(c.answer, feed), Expect("QUIT\r\n"), Send("+OK\r\n")}});
                // Login's steering event takes the listing command, and the listing's event takes
                // QUIT, which brings OnDisConnect.
                plan = {{uidl ? KvPHM_GETUIDL : KvPHM_GETLIST}, {KvPHM_QUIT}};
                pop.Connect();
                Run();
                const std::string event = std::string(uidl ? "OnUidlSuccess" : "OnListSuccess") + " MailCount=" + std::to_string(c.count);
                EXPECT_EQ(events, (Events{"OnConnect", "OnLoginSuccess", event, "OnDisConnect"}));
                // The listing is handed over exactly as received, with its status line, terminator
                // and lone LF or CR ends.
                EXPECT_EQ(lists, std::vector<std::string>{c.answer});
                EXPECT_EQ(pop.MailCount(), c.count);
                // The streamed message is only evaluated when the check fails, so front() is never
                // called on an empty list.
                EXPECT_TRUE(server->Mismatches().empty()) << server->Mismatches().front();
            }
        }
    }
}

TEST_F(Pop3Answers, RetrievedMessagesAreSplitIntoHeaderAndBody)
{
    // The length 19 is given explicitly so the embedded zero byte does not end the string: 12 + 2
    // + 5 bytes.
    const std::string withNul = std::string("Subject: z\r\n\r\na\0b\r\n", 19);
    const struct {
        const char* name;
        std::vector<std::string> pieces;  // the server's writes, in order
        // Expected Header, Body and Text. The empty line stays in Header, and Text is both
        // together, without the status line or the terminator.
        TKorvaneMail mail;
    } cases[] = {
        {"header and body", {"+OK 40 octets\r\nSubject: hi\r\n\r\nbody line\r\n.\r\n"},
         {"Subject: hi\r\n\r\n", "body line\r\n", "Subject: hi\r\n\r\nbody line\r\n"}},
        {"receives that begin like status lines are message text",
         {"+OK\r\nSubject: x\r\n\r\n", "-ERR is text\r\n", "+OK also\r\n.\r\n"},
         {"Subject: x\r\n\r\n", "-ERR is text\r\n+OK also\r\n", "Subject: x\r\n\r\n-ERR is text\r\n+OK also\r\n"}},
        {"no empty line: all header", {"+OK\r\nSubject: only\r\n.\r\n"}, {"Subject: only\r\n", "", "Subject: only\r\n"}},
        {"empty message", {"+OK\r\n.\r\n"}, {"", "", ""}},
        {"stuffed dots are kept", {"+OK\r\nS: d\r\n\r\n..dot\r\n.\r\n"}, {"S: d\r\n\r\n", "..dot\r\n", "S: d\r\n\r\n..dot\r\n"}},
        {"zero bytes are kept", {"+OK\r\n" + withNul + ".\r\n"}, {"Subject: z\r\n\r\n", std::string("a\0b\r\n", 5), withNul}},
    };
    for (const auto& c : cases) {
        for (const auto feed : kFeeds) {
            SCOPED_TRACE(std::string(c.name) + ", " + FeedName(feed));
            events.clear();
            mails.clear();
            // Each piece becomes its own step, and each step is cut again according to the feed.
            Script script = Login() + Script{Expect("RETR 4\r\n")};
            for (const auto& piece : c.pieces) script.push_back(Answer(piece, feed));
            Serve({script});
            plan = {{KvPHM_GETMAIL, 4}};
            pop.Connect();
            Run();
            EXPECT_EQ(events, (Events{"OnConnect", "OnLoginSuccess", "OnGetMail"}));
            ASSERT_EQ(mails.size(), 1u);
            EXPECT_EQ(mails[0].Header, c.mail.Header);
            EXPECT_EQ(mails[0].Body, c.mail.Body);
            EXPECT_EQ(mails[0].Text, c.mail.Text);
            // Mail() still holds the last message after its event.
            EXPECT_EQ(pop.Mail().Text, c.mail.Text);
            pop.Disconnect();
        }
    }
}

TEST_F(Pop3Answers, DeleteOnReadDeletesBeforeReportingTheMessage)
{
    // The script requires DELE before any further command, so the delete must happen between RETR
    // and the mail event.
    Serve({Login() + Script{Expect("RETR 2\r\n"), Send("+OK\r\nSubject: a\r\n\r\nb\r\n.\r\n"), Expect("DELE 2\r\n"),
                            Send("+OK deleted\r\n", {4}), Expect("UIDL\r\n"), Send("+OK\r\n1 x\r\n.\r\n")}});
    // These two handlers replace the recorder's own, so neither calls Steer. The single planned
    // step is taken by OnLoginSuccess.
    pop.SetDeleteOnRead(true);
    plan = {{KvPHM_GETMAIL, 2}};
    // The delete event's choice reaches the mail event, which keeps it.
    pop.OnDeleteMailSuccess = [this](TKorvanePOP3*, std::int32_t deleted, TKorvanePOP3HandleMode& mode, std::int32_t&) {
        events.push_back("OnDeleteMailSuccess DeletedIndex=" + std::to_string(deleted));
        mode = KvPHM_GETUIDL;
    };
    pop.OnGetMail = [this](TKorvanePOP3*, const TKorvaneMail& mail, TKorvanePOP3HandleMode& mode, std::int32_t&) {
        events.push_back("OnGetMail");
        // The mode set in the delete event arrives here unchanged.
        EXPECT_EQ(mode, KvPHM_GETUIDL);
        EXPECT_EQ(mail.Body, "b\r\n");
    };
    pop.Connect();
    Run();
    // The UIDL event steers with an empty plan, so the session stays open and no OnDisConnect
    // follows.
    EXPECT_EQ(events, (Events{"OnConnect", "OnLoginSuccess", "OnDeleteMailSuccess DeletedIndex=2", "OnGetMail",
                              "OnUidlSuccess MailCount=1"}));
    EXPECT_TRUE(server->Mismatches().empty()) << server->Mismatches().front();
}

// Header lines only, mail after mail in one session: a refusal (TOP is optional) and a header
// beyond its limit each end only their own step, and the session goes on to the next.
TEST_F(Pop3Answers, TopHandsOverHeaderLinesAndTheSessionGoesOnWhateverTheAnswer)
{
    // The first header line alone exceeds kPop3TopHeaderLimit, so no whole line fits within the
    // limit.
    const std::string huge = "X-Long: " + std::string(kPop3TopHeaderLimit, 'y') + "\r\nSubject: late\r\n";
    Serve({Login() + Script{Expect("TOP 3 0\r\n"), Send("+OK\r\nFrom: a@example\r\nSubject: hi\r\n\r\n.\r\n"),
                            Expect("TOP 2 0\r\n"), Send("-ERR no TOP here\r\n"),
                            Expect("TOP 1 0\r\n"), Send("+OK\r\n" + huge + "Subject: x\r\n\r\n.\r\n"),
                            Expect("QUIT\r\n"), Send("+OK bye\r\n")}});
    // Each TOP asks for zero body lines. The refused and over-long steps must not stop the steps
    // after them.
    plan = {{KvPHM_GETTOP, 3}, {KvPHM_GETTOP, 2}, {KvPHM_GETTOP, 1}, {KvPHM_QUIT, 0}};
    pop.Connect();
    Run();
    // A refusal is still an OnTop, flagged Refused, and the plan continues from it.
    EXPECT_EQ(events, (Events{"OnConnect", "OnLoginSuccess", "OnTop Index=3", "OnTop Index=2 Refused", "OnTop Index=1",
                              "OnDisConnect"}));
    ASSERT_EQ(recorder.headers.size(), 3u);
    EXPECT_EQ(recorder.headers[0], "From: a@example\r\nSubject: hi\r\n\r\n");
    EXPECT_EQ(recorder.headers[1], "");
    // Cut after the last whole line within the limit: the over-long first line leaves nothing.
    EXPECT_EQ(recorder.headers[2], "");
    EXPECT_TRUE(server->Mismatches().empty()) << server->Mismatches().front();
}

}  // namespace
