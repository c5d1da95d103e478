// The socket component on the in-memory transport, in virtual time.

#include "net/KorvaneClientSocketAPC.h"
#include "platform/text/Cp932.h"
#include "testdoubles/InMemoryTransport.h"
#include "testdoubles/VirtualEventLoop.h"
#include "testdoubles/scripted/FrontEnds.h"
#include "testdoubles/scripted/ScriptedServer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace scripted;

namespace {

// Records every event of a socket as one line.
struct Recorder {
    // One line per callback, in the order fired; reads carry the byte count and writes the sent
    // text.
    std::vector<std::string> events;
    std::vector<std::string> texts;  // Text of each completed receive
    // The connection's accumulated ReceivedText as it stood at the most recent read, unlike texts,
    // which hold each receive alone.
    std::string lastReceivedText;

    // Installs every handler the recorder uses; a test that assigns a handler afterwards replaces
    // the recorder's, and that event then no longer reaches events. Each error's message must
    // equal ErrorText for its code.
    void Hook(TKorvaneClientSocketAPC& socket)
    {
        socket.OnConnect = [this](TKorvaneClientSocketAPC*, TConnectionInfo info) {
            events.push_back("connect received=" + std::to_string(info.ReceivedText.size()));
        };
        socket.OnDisconnect = [this](TKorvaneClientSocketAPC*) { events.push_back("disconnect"); };
        socket.OnSocketError = [this](TKorvaneClientSocketAPC*, int code, const std::string& message, std::uint32_t) {
            events.push_back("error " + std::to_string(code));
            EXPECT_EQ(message, TKorvaneClientSocketAPC::ErrorText(code));
        };
        socket.OnCompleteRead = [this](TKorvaneClientSocketAPC*, const TAPCClientSocketTrans& trans) {
            events.push_back("read " + std::to_string(trans.BytesTransferred));
            texts.emplace_back(trans.Text);
            lastReceivedText = std::string(trans.ConnectionInfo.ReceivedText);
        };
        socket.OnCompleteWrite = [this](TKorvaneClientSocketAPC*, const TAPCClientSocketTrans& trans) {
            events.push_back("write " + std::string(trans.Text));
        };
    }
};

class SocketTest : public ::testing::Test {
protected:
    // One Script per connection the server accepts, in order; the front end ties the in-memory
    // transport to the server. Call before Open, since it sets host and port and hooks the
    // recorder.
    void Play(std::vector<Script> scripts)
    {
        server = std::make_unique<ScriptedServer>(loop, std::move(scripts));
        frontEnd = std::make_unique<InMemoryFrontEnd>(transport, *server);
        socket.SetHost("192.0.2.1");
        socket.SetPort(110);
        recorder.Hook(socket);
    }

    // The socket is declared last and so destroyed first, before the server and transport it talks
    // to.
    VirtualEventLoop loop;
    inmemory::InMemoryTransport transport{loop};
    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<InMemoryFrontEnd> frontEnd;
    Recorder recorder;
    TKorvaneClientSocketAPC socket{loop, transport};
};

// Open only posts work: nothing connects and no handler runs until the loop runs its posted tasks.
// "read 8" is the eight bytes of "+OK hi\r\n", and ReceivedText is still empty when OnConnect
// fires.
TEST_F(SocketTest, OpenReturnsAtOnceAndConnectsFromTheLoop)
{
    Play({{Send("+OK hi\r\n")}});
    socket.Open();
    EXPECT_FALSE(socket.Connected());
    EXPECT_TRUE(socket.Active());
    EXPECT_TRUE(recorder.events.empty());
    loop.RunPosted();
    EXPECT_TRUE(socket.Connected());
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"connect received=0", "read 8"}));
    EXPECT_EQ(transport.LastTarget().address, "192.0.2.1");
    EXPECT_EQ(transport.LastTarget().port, 110);
}

// The server delivers the 1,324 bytes split at 1,024, giving two receives: each trans.Text holds
// only its own bytes while ReceivedText grows to both.
TEST_F(SocketTest, EachReceiveCarriesItsOwnBytesAndTheTextGrows)
{
    const std::string first(1024, 'a');
    const std::string second(300, 'b');
    Play({{Send(first + second, {1024})}});
    socket.Open();
    loop.RunPosted();
    ASSERT_EQ(recorder.texts.size(), 2u);
    EXPECT_EQ(recorder.texts[0], first);
    EXPECT_EQ(recorder.texts[1], second);
    EXPECT_EQ(recorder.lastReceivedText, first + second);
}

// With a four-byte buffer, ten bytes arrive as abcd, efgh and ij, each buffer seen whole; the
// unused tail is 0xCC rather than what the previous receive left, which would have shown ij as
// "ijgh".
TEST_F(SocketTest, ReceivesAskForBufferSizeAndRefillTheBufferWith0xCC)
{
    Play({{Send("abcdefghij"), Send("xy")}});
    socket.SetBufferSize(4);
    std::vector<std::string> buffers;
    socket.OnCompleteRead = [&](TKorvaneClientSocketAPC*, const TAPCClientSocketTrans& trans) {
        buffers.emplace_back(trans.Request->Buffer.begin(), trans.Request->Buffer.end());
    };
    socket.Open();
    loop.RunPosted();
    const std::string cc2(2, static_cast<char>(0xCC));
    EXPECT_EQ(buffers, (std::vector<std::string>{"abcd", "efgh", "ij" + cc2, "xy" + cc2}));
}

// The handler is replaced after Open, which works because Open only posts. A peer close arrives as
// a zero-byte read with empty text and Status -1, then disconnect, with no error event.
TEST_F(SocketTest, PeerCloseIsAZeroByteReceiveThatClosesByDefault)
{
    Play({{Close()}});
    std::int32_t status = 0;
    socket.Open();
    socket.OnCompleteRead = [&](TKorvaneClientSocketAPC*, const TAPCClientSocketTrans& trans) {
        recorder.events.push_back("read " + std::to_string(trans.BytesTransferred) + " text=" + std::string(trans.Text));
        status = trans.Request->Status;
    };
    loop.RunPosted();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"connect received=0", "read 0 text=", "disconnect"}));
    EXPECT_EQ(status, -1);
    EXPECT_FALSE(socket.Connected());
}

// A reset reports error 4113 (ErrTransfer) before the zero-byte read completes, then disconnects
// and leaves the socket inactive.
TEST_F(SocketTest, ResetIsAFailedTransferThatCloses)
{
    Play({{Reset()}});
    socket.Open();
    loop.RunPosted();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"connect received=0", "error 4113", "read 0", "disconnect"}));
    EXPECT_FALSE(socket.Active());
}

// The failed transfer is still completed after its error, even when the error's handler closed
// the connection; only then does processing stop (nothing further is asked or posted).
TEST_F(SocketTest, AFailedTransferCompletesEvenWhenItsErrorHandlerCloses)
{
    // Compared with the previous test, the Close inside the error handler moves disconnect ahead
    // of read 0.
    Play({{Reset()}});
    int determined = 0;
    socket.OnSocketError = [&](TKorvaneClientSocketAPC* sender, int code, const std::string&, std::uint32_t) {
        recorder.events.push_back("error " + std::to_string(code));
        if (code == TKorvaneClientSocketAPC::ErrTransfer) sender->Close();
    };
    socket.OnDetermineAction = [&](TKorvaneClientSocketAPC*, PAPCClientIORequest, TKorvaneSocketAction&) { ++determined; };
    socket.Open();
    loop.Advance(1000);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"connect received=0", "error 4113", "disconnect", "read 0"}));
    EXPECT_EQ(determined, 0);
}

TEST_F(SocketTest, CloseWhileAReceiveIsPostedReports4102LaterEvenOnANewConnection)
{
    // Two scripts: the first connection stays silent so a receive is left posted, the second sends
    // one line. The aborted receive is reported as 4102 after the second Open but before its
    // connect, and ReceivedText holds only the new connection's text.
    Play({{}, {Send("+OK second\r\n")}});
    socket.Open();
    loop.RunPosted();  // connected, receive posted, server silent
    socket.Close();
    socket.Open();     // the next connection opens before the aborted receive is reported
    loop.RunPosted();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"connect received=0", "disconnect", "error 4102",
                                                         "connect received=0", "read 12"}));
    EXPECT_EQ(recorder.lastReceivedText, "+OK second\r\n");
}

TEST_F(SocketTest, CloseWhileConnectingDropsTheAttemptSilently)
{
    // A Close right after Open drops the pending connect: only disconnect fires, the server counts
    // no connection, and a minute of virtual time brings nothing later.
    Play({{Send("+OK\r\n")}});
    socket.Open();
    socket.Close();
    loop.Advance(60000);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"disconnect"}));
    EXPECT_EQ(server->Connections(), 0);

    // A connect that hangs, closed at 10 ms: advancing well past the 1,000 ms time-out gives a
    // second disconnect but no time-out error.
    transport.SetConnectBehaviour(inmemory::InMemoryTransport::ConnectBehaviour::Hang);
    socket.SetConnectTimeoutMs(1000);
    socket.Open();
    loop.Advance(10);
    socket.Close();
    loop.Advance(5000);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"disconnect", "disconnect"}));
}

TEST_F(SocketTest, CloseInsideCompleteReadEndsProcessingThere)
{
    Play({{Send("+OK\r\n")}});
    int determined = 0;
    socket.OnDetermineAction = [&](TKorvaneClientSocketAPC*, PAPCClientIORequest, TKorvaneSocketAction&) { ++determined; };
    socket.OnCompleteRead = [&](TKorvaneClientSocketAPC* sender, const TAPCClientSocketTrans&) {
        recorder.events.push_back("read");
        sender->Close();
    };
    socket.Open();
    loop.Advance(1000);
    EXPECT_EQ(determined, 0);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"connect received=0", "read", "disconnect"}));
}

// Each connect behaviour maps to one error code and nothing after it, leaving the socket inactive:
// both lookup failures give 4099, a socket failure 4100, a refusal 4101.
TEST_F(SocketTest, ConnectFailuresAreReportedAndFollowedByNothing)
{
    using B = inmemory::InMemoryTransport::ConnectBehaviour;
    const struct {
        B behaviour;
        const char* event;
    } cases[] = {{B::FailLookup, "error 4099"}, {B::FailLookupTemporary, "error 4099"}, {B::FailSocket, "error 4100"},
                   {B::Refuse, "error 4101"}};
    Play({{}});
    for (const auto& c : cases) {
        recorder.events.clear();
        transport.SetConnectBehaviour(c.behaviour);
        socket.Open();
        loop.Advance(1000);
        EXPECT_EQ(recorder.events, (std::vector<std::string>{c.event}));
        EXPECT_FALSE(socket.Active());
    }
    recorder.events.clear();
    transport.SetConnectBehaviour(B::Hang);
    // A hung connect fails exactly at the time-out, not a millisecond earlier, with the same 4101
    // as a refusal; only LastConnectFailure tells it was a time-out.
    socket.SetConnectTimeoutMs(30000);
    socket.Open();
    loop.Advance(29999);
    EXPECT_TRUE(recorder.events.empty());
    loop.Advance(1);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"error 4101"}));
    EXPECT_EQ(socket.LastConnectFailure(), transport::ConnectFailure::Timeout);
}

TEST_F(SocketTest, PortOutsideTheRangeThrowsBeforeAnything)
{
    Play({{}});
    // Ports above 65535 and below zero make Open throw out_of_range; the checks after the loop
    // show no connect attempt, event or activity followed.
    for (const std::int32_t port : {70000, -1, 65536}) {
        socket.SetPort(port);
        EXPECT_THROW(socket.Open(), std::out_of_range);
    }
    loop.Advance(1000);
    EXPECT_EQ(transport.Attempts(), 0);
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_FALSE(socket.Active());
}

// The kick-off action starts as SA_READ and is turned into a write. The first send is the text in
// buffer, the second a raw four bytes in the request buffer; between them the five-byte "+OK\r\n"
// is read, and kickOff is true only for the first send.
TEST_F(SocketTest, KickOffWriteAndTheSendBufferInBothForms)
{
    Play({{Expect("HELLO\r\n"), Send("+OK\r\n"), Expect("RAW!")}});
    std::vector<bool> kickOffs;
    int sends = 0;
    socket.OnDetermineKickOffAction = [](TKorvaneClientSocketAPC*, PAPCClientIORequest, TKorvaneSocketAction& action) {
        EXPECT_EQ(action, SA_READ);
        action = SA_WRITE;
    };
    socket.OnCreateSendBuffer = [&](TKorvaneClientSocketAPC*, std::string& buffer, PAPCClientIORequest request,
                                    bool& useStringBuffer, bool kickOff) {
        EXPECT_TRUE(buffer.empty());
        EXPECT_TRUE(useStringBuffer);
        kickOffs.push_back(kickOff);
        if (sends++ == 0) {
            buffer = "HELLO\r\n";
        } else {
            // The buffer enters filled with 0xCC; send four bytes of it as the handler wrote them.
            EXPECT_EQ(static_cast<unsigned char>(request->Buffer[0]), 0xCC);
            std::copy_n("RAW!", 4, request->Buffer.begin());
            request->BufferLength = 4;
            useStringBuffer = false;
        }
    };
    socket.OnDetermineAction = [&](TKorvaneClientSocketAPC*, PAPCClientIORequest request, TKorvaneSocketAction& action) {
        // write HELLO -> read the answer -> write RAW! -> wait
        if (request->Operation == SA_WRITE) action = sends == 1 ? SA_READ : SA_WAIT;
        else action = SA_WRITE;
    };
    socket.Open();
    loop.Advance(1000);
    EXPECT_EQ(kickOffs, (std::vector<bool>{true, false}));
    // gtest streams the message only when the expectation fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(server->Mismatches().empty()) << server->Mismatches().front();
    EXPECT_TRUE(server->Finished());
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"connect received=0", "write HELLO\r\n", "read 5", "write RAW!"}));
    EXPECT_TRUE(socket.Connected());
}

// The first send of a connection, handed over raw, is the whole BufferSize bytes of the buffer
// whatever BufferLength says; a later raw send is BufferLength bytes. A text is kept in the buffer
// as a zero-terminated copy.
TEST_F(SocketTest, RawSendsTakeBufferSizeFirstThenBufferLength)
{
    // With an eight-byte buffer, the first raw send goes out as all eight bytes, RAW! and four
    // 0xCC, although BufferLength is 4; the second raw send is the two bytes BufferLength names.
    const std::string cc(4, static_cast<char>(0xCC));
    Play({{Expect("RAW!" + cc), Send("+OK\r\n"), Expect("ab"), Send("+OK\r\n"), Expect("TXT\r\n")}});
    socket.SetBufferSize(8);
    int sends = 0;
    socket.OnDetermineKickOffAction = [](TKorvaneClientSocketAPC*, PAPCClientIORequest, TKorvaneSocketAction& action) { action = SA_WRITE; };
    socket.OnCreateSendBuffer = [&](TKorvaneClientSocketAPC*, std::string& buffer, PAPCClientIORequest request,
                                    bool& useStringBuffer, bool) {
        switch (sends++) {
        case 0:
            std::copy_n("RAW!", 4, request->Buffer.begin());
            request->BufferLength = 4;
            useStringBuffer = false;
            break;
        case 1:
            std::copy_n("ab", 2, request->Buffer.begin());
            request->BufferLength = 2;
            useStringBuffer = false;
            break;
        default:
            buffer = "TXT\r\n";
        }
    };
    std::string lastBuffer;
    socket.OnCompleteWrite = [&](TKorvaneClientSocketAPC*, const TAPCClientSocketTrans& trans) {
        lastBuffer.assign(trans.Request->Buffer.begin(), trans.Request->Buffer.end());
    };
    // sends is counted when a buffer is created, so after each of the first two writes a read
    // follows, and after the third the socket waits.
    socket.OnDetermineAction = [&](TKorvaneClientSocketAPC*, PAPCClientIORequest request, TKorvaneSocketAction& action) {
        if (request->Operation == SA_WRITE) action = sends < 3 ? SA_READ : SA_WAIT;
        else action = SA_WRITE;
    };
    socket.Open();
    loop.Advance(1000);
    EXPECT_TRUE(server->Mismatches().empty()) << server->Mismatches().front();
    EXPECT_TRUE(server->Finished());
    // The text sits in the buffer as TXT\r\n and a zero byte, six bytes, and the last two of the
    // eight keep their 0xCC.
    EXPECT_EQ(lastBuffer, std::string("TXT\r\n\0", 6) + std::string(2, static_cast<char>(0xCC)));
}

// The server must receive all 3,000 bytes, so the zero at index 10 neither ends the text nor cuts
// it.
TEST_F(SocketTest, ALongTextIsSentWholeWithItsZeroBytes)
{
    std::string text(3000, 'x');
    text[10] = '\0';
    Play({{Expect(text)}});
    socket.OnDetermineKickOffAction = [](TKorvaneClientSocketAPC*, PAPCClientIORequest, TKorvaneSocketAction& action) { action = SA_WRITE; };
    socket.OnCreateSendBuffer = [&](TKorvaneClientSocketAPC*, std::string& buffer, PAPCClientIORequest, bool&, bool) { buffer = text; };
    socket.OnDetermineAction = [](TKorvaneClientSocketAPC*, PAPCClientIORequest, TKorvaneSocketAction& action) { action = SA_WAIT; };
    socket.Open();
    loop.Advance(10);
    EXPECT_TRUE(server->Finished());
    EXPECT_EQ(server->ClientSent(), text);
}

// Each run builds its own loop, transport, server and socket. OnCommandAction is entered with
// SA_WRITE and clearBuffer preset true; leaving it true keeps only the partial "PART B" in
// ReceivedText, false keeps the whole received text.
TEST(SocketCommandStep, TakesTheFirstLineAndKeepsThePartialSecond)
{
    for (const bool clear : {true, false}) {
        VirtualEventLoop loop;
        inmemory::InMemoryTransport transport{loop};
        ScriptedServer server(loop, {{Send("LINE A\r\nPART B")}});
        InMemoryFrontEnd frontEnd(transport, server);
        TKorvaneClientSocketAPC socket(loop, transport);
        socket.SetHost("192.0.2.1");
        socket.SetEnabledCommandAction(true);
        socket.OnDetermineAction = [](TKorvaneClientSocketAPC*, PAPCClientIORequest, TKorvaneSocketAction& action) { action = SA_READ; };
        std::vector<TKorvaneSocketAction> entered;
        socket.OnCommandAction = [&](TKorvaneClientSocketAPC*, PAPCClientIORequest, TKorvaneSocketAction& action, bool& clearBuffer) {
            entered.push_back(action);
            EXPECT_TRUE(clearBuffer);
            clearBuffer = clear;
            action = SA_WAIT;
        };
        socket.Open();
        loop.Advance(10);
        EXPECT_EQ(entered, std::vector<TKorvaneSocketAction>{SA_WRITE});
        EXPECT_EQ(socket.ConnectionInfo().ReceivedText, clear ? "PART B" : "LINE A\r\nPART B");
    }
}

}  // namespace

namespace {

// STARTTLS at the socket: asked for inside the completion that brought the "+OK", it takes the
// connection over (the completion's own action is not applied), discards what the server wrote
// before it, and once established the owner is asked what to do next, as after a transfer.
TEST_F(SocketTest, StartTlsTakesOverTheConnectionUntilTheHandshakeEnds)
{
    // The script's "injected" line, sent after "+OK begin", is absent from recorder.texts, and
    // "after\r\n" is all the server sees from the client.
    Play({{Send("+OK begin\r\n"), Send("injected\r\n"), Expect("after\r\n"), Send("+OK secure\r\n")}});
    std::vector<std::string> outcomes;
    int actionsAsked = 0;
    bool written = false;
    socket.OnCompleteRead = [&](TKorvaneClientSocketAPC* sender, const TAPCClientSocketTrans& trans) {
        recorder.texts.emplace_back(trans.Text);
        if (trans.Text == "+OK begin\r\n") {
            sender->StartTls([&](transport::TlsOutcome outcome, int) {
                outcomes.push_back(outcome == transport::TlsOutcome::Established ? "established" : "failed");
            });
            EXPECT_TRUE(outcomes.empty());  // never inside the call
        }
    };
    socket.OnDetermineAction = [&](TKorvaneClientSocketAPC*, PAPCClientIORequest, TKorvaneSocketAction& action) {
        ++actionsAsked;
        // Asked after the "+OK" (and ignored: the handshake owns the connection), then after the
        // upgrade: send once, then read.
        if (!outcomes.empty() && !written) {
            written = true;
            action = SA_WRITE;
        }
    };
    socket.OnCreateSendBuffer = [](TKorvaneClientSocketAPC*, std::string& buffer, PAPCClientIORequest, bool&, bool) {
        buffer = "after\r\n";
    };
    socket.SetServerName("mail.example");
    socket.SetHost("");
    socket.Open();
    loop.Advance(100);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"established"}));
    EXPECT_EQ(recorder.texts, (std::vector<std::string>{"+OK begin\r\n", "+OK secure\r\n"}));
    EXPECT_EQ(server->ClientSent(), "after\r\n");
    EXPECT_EQ(transport.TlsStartedAt(), 0u);
    // verifyName comes from SetServerName, although the host was set empty.
    EXPECT_EQ(transport.LastTarget().tlsSettings.verifyName, "mail.example");
    EXPECT_GE(actionsAsked, 2);

    // Not connected: the failure comes later, from the loop.
    socket.Close();
    // outcomes is cleared so only this call counts; it records "refused" only for HandshakeFailed
    // together with EINVAL.
    outcomes.clear();
    socket.StartTls([&](transport::TlsOutcome outcome, int error) {
        outcomes.push_back(outcome == transport::TlsOutcome::HandshakeFailed && error == EINVAL ? "refused" : "?");
    });
    EXPECT_TRUE(outcomes.empty());
    loop.RunPosted();
    EXPECT_EQ(outcomes, (std::vector<std::string>{"refused"}));
}

}  // namespace
