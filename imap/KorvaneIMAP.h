#pragma once
// TKorvaneIMAP: the client side of one IMAP session over a TKorvaneClientSocketAPC that it owns,
// for checking an INBOX without changing it. The owner sets the server and login properties and
// calls Connect; the component then runs the session by itself:
//
//   greeting -> CAPABILITY (unless the greeting named them) -> for imap://: STARTTLS, the
//   handshake, CAPABILITY again -> LOGIN (or AUTHENTICATE PLAIN where the server disables LOGIN)
//   -> EXAMINE INBOX -> UID SEARCH ALL -> UID SEARCH UNSEEN -> OnMailboxListed
//
// and the owner steers from there: LOGOUT, disconnect at once, stay idle, fetch the header
// lines FROM and SUBJECT of chosen UIDs (one OnHeaders per message, then OnFetchDone, where it
// steers again), or IDLE: wait on the server's word of new mail (OnIdleNews) until the owner
// disconnects or logs out, re-issuing IDLE by itself before servers drop an idle session. The mailbox is only ever examined (read-only): no SELECT, STORE or EXPUNGE is
// ever sent, and headers are fetched with BODY.PEEK, so a check never changes a flag.
//
// Every event comes from the socket's completions (from the event loop), except the failures
// raised inside Connect. A handler may call Disconnect; no further command is then sent. A
// handler may also assign any event (the running one included: events are called through a
// copy) and destroy the component; nothing of it is touched afterwards. Arguments that refer to
// the component's own data (the mailbox, a header) are valid only while the event runs.
//
// Connection security comes with the server text in Host (see pop3/ServerAddress.h):
// "imap://host[:port]" upgrades with STARTTLS, which the server must offer and accept before any
// login is sent; "imaps://host[:port]" is TLS from the first byte. There is no plain IMAP: a
// login never crosses the network in clear, and nothing ever falls back to plain text.
//
// No server holds a session for ever, nor fills the memory: the same bounds as the POP3
// component (ConnectTimeout, ResponseTimeout of silence, AnswerDeadline for one command's whole
// answer), a size limit on every response (a SEARCH answer has the listing's), on literals
// (one announced beyond its limit ends the session before any of it is read), on the header kept
// of each message, and on the number of untagged answers to one command. These failures, a
// refused STARTTLS, a refused mailbox or listing, a "* BYE" and answers that are no IMAP are
// reported through OnConnectionFailed; when the connection already stood, Disconnect follows
// (OnError code 2, OnDisConnect), so no half-open session is left behind.

#include "imap/ImapAnswers.h"
#include "imap/ImapResponses.h"
#include "net/KorvaneClientSocketAPC.h"
#include "pop3/AnswerTimers.h"
#include "pop3/KorvanePOP3.h"
#include "pop3/ServerAddress.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The step the owner chooses in OnMailboxListed and OnFetchDone.
enum TKorvaneIMAPHandleMode : std::uint8_t {
    KvIHM_WAIT = 0,          // none; the session stays connected and idle
    KvIHM_LOGOUT = 1,        // send "LOGOUT", then close
    KvIHM_DISCONNECT = 2,    // close the connection at once
    KvIHM_FETCHHEADERS = 3,  // fetch the FROM and SUBJECT header lines of the chosen UIDs
    KvIHM_IDLE = 4,          // send "IDLE" and wait for news of the mailbox (the server must offer it)
};

// The INBOX as the session found it.
struct TImapMailbox {
    std::uint32_t UidValidity = 0;       // 0 when the server named none (its UIDs may not last)
    std::vector<std::uint32_t> All;      // every message's UID, ascending, each once
    std::vector<std::uint32_t> Unseen;   // the UIDs of messages without the \Seen flag, likewise
};

// Session states; the numbers are those the owner may see through State().
enum class TIMAPState : std::uint8_t {
    WaitGreeting = 0,     // connecting and awaiting the greeting; also after any close
    SendCapability = 1,
    WaitCapability = 2,
    SendStartTls = 3,
    WaitStartTls = 4,
    TlsHandshake = 5,     // the connection is being upgraded; nothing is sent or read as IMAP
    SendLogin = 6,
    WaitLogin = 7,        // awaiting the answer to LOGIN, or a continuation for its literal
    SendAuthenticate = 8,
    WaitAuthenticate = 9, // awaiting the answer to AUTHENTICATE PLAIN, or its continuation
    SendContinuation = 10, // the next part of a command, after the server's "+"
    SendExamine = 11,
    WaitExamine = 12,
    SendSearchAll = 13,
    WaitSearchAll = 14,   // collecting the UIDs of every message
    SendSearchUnseen = 15,
    WaitSearchUnseen = 16, // collecting the UIDs of unseen messages
    Idle = 17,            // nothing to do until the owner acts
    SendFetch = 18,
    WaitFetch = 19,       // collecting header lines
    SendLogout = 20,
    WaitLogout = 21,
    SendIdle = 22,
    WaitIdle = 23,        // awaiting the go-ahead ("+") for IDLE
    Idling = 24,          // the server reports changes as they come; only our own timer ends it
    SendDone = 25,
    WaitDone = 26,        // awaiting the tagged answer that ends an IDLE
};

// The POP3 component's bounds, under the names of this one.
inline constexpr std::chrono::milliseconds kImapConnectTimeout = kPop3ConnectTimeout;
inline constexpr std::chrono::milliseconds kImapResponseTimeout = kPop3ResponseTimeout;
inline constexpr std::chrono::milliseconds kImapAnswerDeadline = kPop3AnswerDeadline;
// Any response but a SEARCH answer. Most are short lines, but FLAGS and PERMANENTFLAGS name every
// keyword the mailbox has ever used, which on a mailbox sorted with many labels runs to kilobytes.
inline constexpr std::size_t kImapResponseLimit = 64 * 1024;
// A SEARCH answer is one line however many messages there are: 100,000 UIDs of 6 digits and a
// space each take about 700 KB.
inline constexpr std::size_t kImapSearchLimit = kPop3ListingLimit;
// All literals of one response together; a literal announced beyond it is never read.
inline constexpr std::size_t kImapLiteralLimit = kPop3ListingLimit;
// The most of one message's header lines kept; the rest is read and dropped.
inline constexpr std::size_t kImapHeaderLimit = kPop3TopHeaderLimit;
// Untagged answers to one command beyond the messages it asked for: a server sends a handful
// (EXISTS, FLAGS, CAPABILITY); one that never stops is not answering.
inline constexpr std::size_t kImapUntaggedLimit = 10000;
// IDLE. Servers may end a session idle for 30 minutes (RFC 2177 asks clients to re-issue IDLE
// at least every 29), so the component ends each IDLE with DONE and sends a new one well before.
inline constexpr std::chrono::milliseconds kImapIdleRenewal = std::chrono::minutes(25);
// While idling a server may rightly say nothing for a whole renewal period, so the answer bounds
// do not apply; no byte at all for longer than a period and some slack means the connection is
// dead (a NAT dropped it, the server went away without a word).
inline constexpr std::chrono::milliseconds kImapIdleSilence = kImapIdleRenewal + std::chrono::minutes(2);
const char* StateName(TIMAPState state);

class TKorvaneIMAP {
public:
    // Codes and texts of OnConnectionFailed and OnError raised by the component itself; codes
    // shared with the POP3 component mean the same and have its texts (but 8, which names
    // STARTTLS here).
    enum : int {
        FailNoAddress = 1,        // Host empty
        FailConnect = 2,
        FailLookup = 3,
        FailTimeout = 4,          // connect time-out, or a lookup that failed only for now
        FailResponseTimeout = 5,  // silence past ResponseTimeout, or an answer past AnswerDeadline
        FailTlsHandshake = 6,
        FailCertificate = 7,
        FailStls = 8,             // STARTTLS not offered or refused, or PREAUTH before TLS
        FailServerText = 9,       // Host is not an IMAP server text (a POP3 one included)
        FailListRefused = 10,     // NO to UID SEARCH
        FailAnswerTooLarge = 11,  // a response, literal or run of untagged answers beyond its limit
        FailListingCut = 12,      // the connection ended before a UID SEARCH was complete
        FailMailboxInUse = 15,    // login refused with [INUSE]
        FailServerTemporary = 17, // login refused with [UNAVAILABLE]
        FailLoginDisabled = 18,   // LOGINDISABLED, and no AUTH=PLAIN to log in with instead
        FailNoInbox = 19,         // NO to EXAMINE INBOX
        FailServerBye = 20,       // "* BYE" before LOGOUT
        FailProtocol = 21,        // an answer that is no IMAP, one to no command, or BAD
        FailNoIdle = 22,          // IDLE chosen but not offered, or refused (NO or BAD)
        FailCertificateChanged = 31,  // not verified, and another key is trusted for this server
        ErrAlreadyConnected = 1,  // OnError
        ErrForcedDisconnect = 2,  // OnError
    };
    static const std::string& ConnectionFailedText(int code);
    static const std::string& ErrorText(int code);

    using TConnectEvent = std::function<void(TKorvaneClientSocketAPC* Sender, TConnectionInfo ConnectionInfo)>;
    using TDisConnectEvent = std::function<void(TKorvaneClientSocketAPC* Sender)>;
    using TConnectionFailEvent = std::function<void(TKorvaneIMAP* Sender, int ErrorCode, const std::string& ErrorMessage)>;
    // Sender is the component or its socket (see each event).
    using TSocketErrorEvent = std::function<void(void* Sender, int ErrorCode, const std::string& ErrorMessage, std::uint32_t LastError)>;
    using TAuthFailEvent = std::function<void(TKorvaneIMAP* Sender)>;
    // The listing is complete. FetchUids (empty on entry) names the messages whose headers
    // KvIHM_FETCHHEADERS fetches; with none, OnFetchDone follows at once.
    using TMailboxListedEvent = std::function<void(TKorvaneIMAP* Sender, const TImapMailbox& Mailbox, TKorvaneIMAPHandleMode& HandleMode,
                                                   std::vector<std::uint32_t>& FetchUids)>;
    // One asked-for message's FROM and SUBJECT header lines as the server sent them (CR LF line
    // ends; at most kImapHeaderLimit bytes, cut after a whole line), once per UID, as each
    // message's answer completes. A message that no longer exists gets none.
    using THeadersEvent = std::function<void(TKorvaneIMAP* Sender, std::uint32_t Uid, const std::string& Header)>;
    // The fetch is over; Refused when the server answered it NO or BAD. The session goes on
    // either way. KvIHM_FETCHHEADERS here fetches the same UIDs again.
    using TFetchDoneEvent = std::function<void(TKorvaneIMAP* Sender, bool Refused, TKorvaneIMAPHandleMode& HandleMode)>;
    // While idling: the server reported more messages ("* n EXISTS") or more recent ones ("* n
    // RECENT") than it last said in the session (expunges counted down), once per such response.
    // Anything else it reports is read and dropped.
    using TIdleNewsEvent = std::function<void(TKorvaneIMAP* Sender)>;
    using TSocketReadEvent = std::function<void(TKorvaneClientSocketAPC* Sender, const TAPCClientSocketTrans& Socket)>;
    using TKvSockMessageEvent = std::function<void(TKorvaneClientSocketAPC* Sender, std::string_view SocketMessage)>;
    using TSocketWriteEvent = std::function<void(TKorvaneClientSocketAPC* Sender, const TAPCClientSocketTrans& Socket)>;

    // The loop and the transport must outlive the component.
    TKorvaneIMAP(EventLoop& loop, transport::Transport& transport);
    ~TKorvaneIMAP();
    TKorvaneIMAP(const TKorvaneIMAP&) = delete;
    TKorvaneIMAP& operator=(const TKorvaneIMAP&) = delete;

    // The account's server text: "imap://host[:port]" (STARTTLS, 143 by default) or
    // "imaps://host[:port]" (TLS, 993 by default); IPv6 literals in brackets.
    const std::string& Host() const noexcept { return host_; }
    void SetHost(std::string host) { host_ = std::move(host); }
    // Code page 932 bytes, sent as they are (as quoted strings, or literals when they hold 8-bit
    // bytes). A CR, LF or NUL in either ends the session as a failed login before it is sent.
    const std::string& Username() const noexcept { return username_; }
    void SetUsername(std::string username) { username_ = std::move(username); }
    const std::string& Password() const noexcept { return password_; }
    void SetPassword(std::string password) { password_ = std::move(password); }
    // PEM file of trusted CAs for TLS; empty: the system's trust store.
    const std::string& CaFile() const noexcept { return caFile_; }
    void SetCaFile(std::string file) { caFile_ = std::move(file); }
    // Bound on connecting (0: none of our own). Taken at Connect.
    std::chrono::milliseconds ConnectTimeout() const noexcept { return connectTimeout_; }
    void SetConnectTimeout(std::chrono::milliseconds timeout) noexcept { connectTimeout_ = timeout; }
    // Silence allowed while an answer is awaited (0: no limit); every received byte restarts it.
    // It runs from OnConnect until the session ends or the owner leaves it idle (KvIHM_WAIT);
    // while idling (KvIHM_IDLE) kImapIdleSilence takes its place, but not over DONE's answer.
    std::chrono::milliseconds ResponseTimeout() const noexcept { return responseTimeout_; }
    void SetResponseTimeout(std::chrono::milliseconds timeout) noexcept { responseTimeout_ = timeout; }
    // The time one answer may take in all, however the server spreads its bytes (0: no limit).
    // It starts at OnConnect (the greeting) and again with every command sent.
    std::chrono::milliseconds AnswerDeadline() const noexcept { return answerDeadline_; }
    void SetAnswerDeadline(std::chrono::milliseconds deadline) noexcept { answerDeadline_ = deadline; }
    // The security of the session under way (or of the last one).
    ConnectionSecurity Security() const noexcept { return security_; }
    TIMAPState State() const noexcept { return state_; }
    // The mailbox of the last complete listing.
    const TImapMailbox& Mailbox() const noexcept { return mailbox_; }
    // Whether the server's last capabilities (those after the login, when it named them again)
    // offer IDLE; meaningful from OnMailboxListed on.
    bool ServerCanIdle() const { return capabilities_.Has("IDLE"); }
    // The owned socket, for its properties and for telling event senders apart.
    TKorvaneClientSocketAPC& Socket() noexcept { return socket_; }

    // Starts a session. Host empty: OnConnectionFailed code 1 and nothing else; Host not an IMAP
    // server text: code 9 and nothing else. A session already connected or connecting is first
    // ended: OnError code 1, then Disconnect.
    void Connect();
    // Forced end: OnError code 2, then the socket closes (OnDisConnect).
    void Disconnect();
    // Polite end of a session the owner left idle (KvIHM_WAIT) or idling (KvIHM_IDLE): DONE
    // first when idling, then LOGOUT, then the close. Does nothing in any other state.
    void Logout();

    TConnectEvent OnConnect;
    TDisConnectEvent OnDisConnect;
    TConnectionFailEvent OnConnectionFailed;
    TSocketErrorEvent OnFailLookup;
    TSocketErrorEvent OnError;
    TSocketErrorEvent OnSocketError;
    TAuthFailEvent OnAuthenticationFailed;
    TMailboxListedEvent OnMailboxListed;
    THeadersEvent OnHeaders;
    TFetchDoneEvent OnFetchDone;
    TIdleNewsEvent OnIdleNews;
    TSocketReadEvent OnRead;
    TKvSockMessageEvent OnSocketMessage;
    TSocketWriteEvent OnWrite;

private:
    // Every state change goes through here.
    void SetState(TIMAPState state);
    // Receiving: every receive is framed into responses, each handled by its kind and the
    // state it answers.
    void HandleReceive(const TAPCClientSocketTrans& trans);
    void HandleResponse(const imap::Response& response);
    void HandleGreeting(const imap::Response& response);
    void HandleUntagged(const imap::Response& response);
    void HandleContinuation();
    void HandleTagged(const imap::Response& response);
    void AfterCapabilities();
    void Listed();
    void Fetched(bool refused);
    // Sending: BuildCommand turns a Send state into its command when the socket asks for one;
    // every command gets the next tag.
    void BuildCommand(std::string& buffer);
    std::string Command(std::string_view text);
    // Which event chose the step: an empty fetch chosen at the listing is done at once, one
    // chosen when a fetch is done leaves the session idle.
    enum class Asked : std::uint8_t { ByListing, ByFetchDone };
    void ApplyStep(TKorvaneIMAPHandleMode mode, Asked by);
    // IDLE: the go-ahead starts an idle period; DONE ends it (for renewal or LOGOUT).
    void StartIdling();
    void EndIdling();
    bool InIdle() const noexcept;
    void StopIdleTimers();
    void ArmIdleSilence();
    void HandleSocketError(int code, const std::string& message, std::uint32_t lastError);
    bool SessionEnded(std::uint64_t session) const noexcept { return session != session_ || !socket_.Connected(); }
    bool AwaitsTagged() const noexcept;
    // Reports `code` through OnConnectionFailed and ends the standing session with Disconnect.
    void FailSession(int code);
    // A refused login (the text of the tagged NO, empty when it was never sent): [INUSE] and
    // [UNAVAILABLE] end the session as temporary failures, anything else is
    // OnAuthenticationFailed.
    void RefuseLogin(std::string_view text = {});
    // The failure code of a status text whose response code says "later" ([INUSE],
    // [UNAVAILABLE]), or 0; and the failure a "* BYE" with that text stands for.
    static int TemporaryRefusal(std::string_view text);
    static int ByeFailure(std::string_view text);
    void TlsEstablished(std::uint64_t session, transport::TlsOutcome outcome);
    void ArmResponseTimer() { timers_.ArmSilence(responseTimeout_); }
    void ArmAnswerDeadline() { timers_.ArmDeadline(answerDeadline_); }
    void StopResponseTimer() { timers_.Stop(); }
    // Calls `event` through a copy of it, when assigned. False when the handler destroyed the
    // component: the caller must then return without touching anything of it.
    template <typename Event, typename... Args>
    bool Raise(const Event& event, Args&&... args)
    {
        if (!event) return true;
        const auto alive = alive_;
        const Event handler = event;
        handler(std::forward<Args>(args)...);
        return *alive;
    }

    EventLoop& loop_;
    TKorvaneClientSocketAPC socket_;
    std::string host_;
    std::string username_;
    std::string password_;
    std::string caFile_;
    std::chrono::milliseconds connectTimeout_ = kImapConnectTimeout;
    std::chrono::milliseconds responseTimeout_ = kImapResponseTimeout;
    std::chrono::milliseconds answerDeadline_ = kImapAnswerDeadline;
    ConnectionSecurity security_ = ConnectionSecurity::StartTls;
    // Either bound passing ends the session as timed out.
    pop3::AnswerTimers timers_{loop_, [this] { FailSession(FailResponseTimeout); }};

    TIMAPState state_ = TIMAPState::WaitGreeting;
    std::uint64_t session_ = 0;  // changes with every close, so handlers' effects can be checked
    bool tlsUp_ = false;         // the connection is TLS now (implicit, or upgraded)
    imap::Capabilities capabilities_;
    unsigned tagNumber_ = 0;
    std::string tag_;            // the tag of the command awaiting its completion
    // The parts of a command still to send, each after a continuation ("+") from the server.
    std::deque<std::string> continuations_;
    TIMAPState continueIn_ = TIMAPState::WaitLogin;  // the Wait state a continuation returns to
    std::size_t untagged_ = 0;   // untagged answers to the command under way
    std::size_t untaggedLimit_ = kImapUntaggedLimit;
    std::size_t searchBytes_ = 0;  // SEARCH answer text taken for the command under way
    TImapMailbox mailbox_;
    TImapMailbox listing_;       // the listing being collected
    std::vector<std::uint32_t> fetchUids_;
    std::vector<std::uint32_t> awaitedHeaders_;  // UIDs of the fetch without their header yet
    bool logoutAfterIdle_ = false;  // the owner asked for LOGOUT: no new IDLE after DONE
    // The message and recent counts the server last gave (EXAMINE's, then its news).
    std::uint32_t exists_ = 0;
    std::uint32_t recent_ = 0;
    EventLoop::TimerId idleRenewal_ = 0;
    EventLoop::TimerId idleSilence_ = 0;

    imap::ResponseReader reader_{imap::ResponseLimits{kImapResponseLimit, kImapSearchLimit, kImapLiteralLimit, kImapHeaderLimit, 16}};
    bool destroying_ = false;
    // Shared with the copies of events being called, so that they can tell whether the component
    // still exists once the handler has returned.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
