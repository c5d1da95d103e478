#pragma once
// TKorvanePOP3: the client side of one POP3 session over a TKorvaneClientSocketAPC that it owns.
// The owner sets the server and login properties, calls Connect, and steers the session from the
// events that end a step (login, LIST, UIDL, RETR, TOP, DELE): each hands the handler HandleMode and
// MailIndex, and the component sends the command the handler chose.
//
// Every event comes from the socket's completions (from the event loop), except the failures
// raised inside Connect. A handler may call Disconnect; no further command is then sent. A
// handler may also assign any event (the running one included: events are called through a
// copy) and destroy the component; nothing of it is touched afterwards. Arguments that refer to
// the component's own data (the listing, the mail) are valid only while the component exists.
//
// Answers are read as lines: a status line split across receives is assembled before it is
// classified, only the status line that answers a command is classified, and the lines of a
// multi-line answer are always collected, whatever they begin with.
//
// Connection security comes with the server text in Host (see ServerAddress.h): plain POP3,
// implicit TLS, or STARTTLS, where STLS follows the greeting and the session goes on only once
// the connection is upgraded; a server that refuses STLS ends the session before any login
// command. Nothing ever falls back to plain text.
//
// No server holds a session for ever: connecting (lookup and an implicit TLS handshake included)
// is bounded by ConnectTimeout; while an answer is awaited, ResponseTimeout of silence ends the
// session, and so does an answer still incomplete AnswerDeadline after it began to be awaited
// (a server trickling bytes). Nor can a server fill the memory: a status line, a listing and a
// retrieved message each have a size limit. A LIST or UIDL answer cut off before its "." line
// (the server closed or reset the connection) is a failure, never a listing. These failures, a
// "-ERR" to LIST or UIDL, and an APOP login without MD5 or with a greeting's timestamp that is
// not of the message-id form (IsApopTimestamp; nothing is digested then) are reported through
// OnConnectionFailed (codes 4 to 14); when the connection already stood, Disconnect follows (OnError code 2,
// OnDisConnect), so no half-open session is left behind.

#include "net/KorvaneClientSocketAPC.h"
#include "pop3/AnswerTimers.h"
#include "pop3/Apop.h"
#include "pop3/Pop3Lines.h"
#include "pop3/ServerAddress.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// The step an event handler chooses.
enum TKorvanePOP3HandleMode : std::uint8_t {
    KvPHM_WAIT = 0,        // none; the session stays connected and idle
    KvPHM_GETLIST = 1,     // send "LIST"
    KvPHM_GETUIDL = 2,     // send "UIDL"
    KvPHM_GETMAIL = 3,     // send "RETR MailIndex"
    KvPHM_DELETEMAIL = 4,  // send "DELE MailIndex"
    KvPHM_QUIT = 5,        // send "QUIT"
    KvPHM_DISCONNECT = 6,  // close the connection at once
    KvPHM_GETTOP = 7,      // send "TOP MailIndex 0": the message's header lines only
};

// The last retrieved message.
struct TKorvaneMail {
    std::string Header;  // the header lines through the empty line that ends them ("\r\n\r\n")
    std::string Body;    // everything after that
    std::string Text;    // the whole message, without the status line and the closing ".\r\n"
};

using TPOPConnectionInfo = TConnectionInfo;

// Session states; the numbers are those the owner may see through State().
enum class TPOP3State : std::uint8_t {
    WaitGreeting = 0,       // connecting and awaiting the greeting; also after any close
    SendUser = 1,
    WaitUser = 2,
    SendPass = 3,
    WaitPass = 4,
    SendApop = 5,
    WaitApop = 6,
    Idle = 7,               // nothing to do until the owner acts
    SendList = 8,
    WaitList = 9,           // collecting the LIST answer
    SendUidl = 10,
    WaitUidl = 11,          // collecting the UIDL answer
    SendRetr = 12,
    WaitRetr = 13,          // collecting the RETR answer
    SendDele = 14,
    WaitDele = 15,
    SendDeleAfterRetr = 16, // DELE of the message just retrieved (DeleteOnRead)
    WaitDeleAfterRetr = 17,
    SendQuit = 18,
    WaitQuit = 19,
    SendStls = 20,          // STARTTLS: STLS is the next send
    WaitStls = 21,          // awaiting the answer to STLS
    TlsHandshake = 22,      // the connection is being upgraded; nothing is sent or read as POP3
    SendTop = 23,
    WaitTop = 24,           // collecting the TOP answer
};

// How long connecting may take (name lookup and an implicit TLS handshake included), how long
// the server may stay silent while an answer is awaited, and how long one answer may take in all.
inline constexpr std::chrono::milliseconds kPop3ConnectTimeout = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds kPop3ResponseTimeout = std::chrono::seconds(60);
inline constexpr std::chrono::milliseconds kPop3AnswerDeadline = std::chrono::minutes(5);
// The largest answers the component collects. A status line of RFC 2449 has at most 512 octets;
// a listing of 100,000 messages with 70-character unique ids takes about 8 MB.
inline constexpr std::size_t kPop3StatusLineLimit = 4 * 1024;
inline constexpr std::size_t kPop3ListingLimit = 16 * 1024 * 1024;
inline constexpr std::size_t kPop3MailLimit = 64 * 1024 * 1024;
// The most of one message's header lines kept from a TOP answer; the rest is read and dropped.
inline constexpr std::size_t kPop3TopHeaderLimit = 64 * 1024;
const char* StateName(TPOP3State state);

class TKorvanePOP3 {
public:
    // Codes and texts of OnConnectionFailed and OnError raised by the component itself.
    enum : int {
        FailNoAddress = 1,   // OnConnectionFailed
        FailConnect = 2,     // OnConnectionFailed
        FailLookup = 3,      // OnConnectionFailed
        FailTimeout = 4,          // connect time-out, or a lookup that failed only for now
        FailResponseTimeout = 5,  // silence past ResponseTimeout while an answer was awaited
        FailTlsHandshake = 6,     // no TLS session came about
        FailCertificate = 7,      // certificate or host name verification failed
        FailStls = 8,             // the server refused STLS
        FailServerText = 9,       // Host is not a POP3 server text ParseServerAddress accepts
        FailListRefused = 10,     // "-ERR" to LIST or UIDL
        FailAnswerTooLarge = 11,  // a status line, listing or message beyond its size limit
        FailListingCut = 12,      // the connection ended in the middle of a LIST or UIDL answer
        FailNoMd5 = 13,           // APOP asked for, and MD5 cannot be computed here
        FailApopTimestamp = 14,   // APOP asked for, and the greeting's timestamp is not a message id
        // The login was refused for now, with a response code that says so (RFC 2449, RFC 3206);
        // the password may well be right, so these are not authentication failures.
        FailMailboxInUse = 15,    // [IN-USE]: another client holds the mailbox
        FailLoginDelay = 16,      // [LOGIN-DELAY]: the server limits how often one may log in
        FailServerTemporary = 17, // [SYS/TEMP]: a passing problem on the server's side
        // The certificate did not verify, and the user trusts another key for this host and
        // port: never accepted silently (TlsClient).
        FailCertificateChanged = 31,
        ErrAlreadyConnected = 1,  // OnError
        ErrForcedDisconnect = 2,  // OnError
    };
    static const std::string& ConnectionFailedText(int code);
    static const std::string& ErrorText(int code);

    using TKorvanePOPSocketConnectEvent = std::function<void(TKorvaneClientSocketAPC* Sender, TPOPConnectionInfo ConnectionInfo)>;
    using TKorvaneSocketDisConnectEvent = std::function<void(TKorvaneClientSocketAPC* Sender)>;
    using TConnectionFailEvent = std::function<void(TKorvanePOP3* Sender, int ErrorCode, const std::string& ErrorMessage)>;
    // Sender is the POP3 component or its socket (see each event).
    using TSocketErrorEvent = std::function<void(void* Sender, int ErrorCode, const std::string& ErrorMessage, std::uint32_t LastError)>;
    using TAuthFailEvent = std::function<void(TKorvanePOP3* Sender)>;
    using TLoginSuccessEvent = std::function<void(TKorvanePOP3* Sender, TKorvanePOP3HandleMode& HandleMode, std::int32_t& MailIndex)>;
    using TListSuccessEvent = std::function<void(TKorvanePOP3* Sender, std::int32_t MailCount, const std::string& List,
                                                 TKorvanePOP3HandleMode& HandleMode, std::int32_t& MailIndex)>;
    using TGetMailEvent = std::function<void(TKorvanePOP3* Sender, const TKorvaneMail& MailMessage, TKorvanePOP3HandleMode& HandleMode,
                                             std::int32_t& MailIndex)>;
    using TDeleteSuccessEvent = std::function<void(TKorvanePOP3* Sender, std::int32_t DeletedIndex, TKorvanePOP3HandleMode& HandleMode,
                                                   std::int32_t& MailIndex)>;
    // The answer to "TOP Index 0" (an optional command): Header holds the message's header lines
    // (dot-unstuffed, at most kPop3TopHeaderLimit bytes, cut after a whole line), or Refused is
    // true and Header empty when the server answered "-ERR". The session goes on either way.
    using TTopEvent = std::function<void(TKorvanePOP3* Sender, std::int32_t Index, bool Refused, const std::string& Header,
                                         TKorvanePOP3HandleMode& HandleMode, std::int32_t& MailIndex)>;
    using TSocketReadEvent = std::function<void(TKorvaneClientSocketAPC* Sender, const TAPCClientSocketTrans& Socket)>;
    using TKvSockMessageEvent = std::function<void(TKorvaneClientSocketAPC* Sender, std::string_view SocketMessage)>;
    using TSocketWriteEvent = std::function<void(TKorvaneClientSocketAPC* Sender, const TAPCClientSocketTrans& Socket)>;

    // The loop and the transport must outlive the component.
    TKorvanePOP3(EventLoop& loop, transport::Transport& transport);
    ~TKorvanePOP3();
    TKorvanePOP3(const TKorvanePOP3&) = delete;
    TKorvanePOP3& operator=(const TKorvanePOP3&) = delete;

    // A numeric address of the server; used without lookup when not empty.
    const std::string& Address() const noexcept { return address_; }
    void SetAddress(std::string address) { address_ = std::move(address); }
    // The account's server text (POPServer), used when Address is empty: "host" or "host:port"
    // (plain POP3; without a port, Port applies), "pop3s://host[:port]" (implicit TLS, 995 by
    // default), "pop3+starttls://host[:port]" (STLS, 110 by default); IPv6 literals in brackets.
    const std::string& Host() const noexcept { return host_; }
    void SetHost(std::string host) { host_ = std::move(host); }
    std::int32_t Port() const noexcept { return port_; }
    void SetPort(std::int32_t port) noexcept { port_ = port; }
    const std::string& Username() const noexcept { return username_; }
    void SetUsername(std::string username) { username_ = std::move(username); }
    const std::string& Password() const noexcept { return password_; }
    void SetPassword(std::string password) { password_ = std::move(password); }
    bool DeleteOnRead() const noexcept { return deleteOnRead_; }
    void SetDeleteOnRead(bool on) noexcept { deleteOnRead_ = on; }
    bool APOPAuthentication() const noexcept { return apop_; }
    void SetAPOPAuthentication(bool on) noexcept { apop_ = on; }
    TAPOPDigestMode APOPDigestMode() const noexcept { return digestMode_; }
    void SetAPOPDigestMode(TAPOPDigestMode mode) noexcept { digestMode_ = mode; }
    // Message lines of the last complete LIST or UIDL answer (the listing limit keeps the count
    // far below the largest Integer).
    std::int32_t MailCount() const noexcept { return mailCount_; }
    const TKorvaneMail& Mail() const noexcept { return mail_; }

    // PEM file of trusted CAs for TLS; empty: the system's trust store.
    const std::string& CaFile() const noexcept { return caFile_; }
    void SetCaFile(std::string file) { caFile_ = std::move(file); }
    // Bound on connecting (0: none of our own). Taken at Connect.
    std::chrono::milliseconds ConnectTimeout() const noexcept { return connectTimeout_; }
    void SetConnectTimeout(std::chrono::milliseconds timeout) noexcept { connectTimeout_ = timeout; }
    // Silence allowed while an answer is awaited (0: no limit); every received byte restarts it.
    // It runs from OnConnect until the session ends or the owner leaves it idle (KvPHM_WAIT);
    // after a "-ERR" that leaves the session idle without an event it keeps running.
    std::chrono::milliseconds ResponseTimeout() const noexcept { return responseTimeout_; }
    void SetResponseTimeout(std::chrono::milliseconds timeout) noexcept { responseTimeout_ = timeout; }
    // The time one answer may take in all, however the server spreads its bytes (0: no limit).
    // It starts at OnConnect (the greeting) and again with every command sent, and stops like
    // ResponseTimeout; when it passes, the session ends as after silence (code 5).
    std::chrono::milliseconds AnswerDeadline() const noexcept { return answerDeadline_; }
    void SetAnswerDeadline(std::chrono::milliseconds deadline) noexcept { answerDeadline_ = deadline; }
    // The security of the session under way (or of the last one).
    ConnectionSecurity Security() const noexcept { return security_; }

    TPOP3State State() const noexcept { return state_; }
    // The digest text of the last APOP command and the timestamp it was made from.
    const std::string& Digest() const noexcept { return digest_; }
    const std::string& Timestamp() const noexcept { return timestamp_; }
    // The owned socket, for its time-out properties and for telling event senders apart.
    TKorvaneClientSocketAPC& Socket() noexcept { return socket_; }

    // Starts a session. Both Address and Host empty: OnConnectionFailed code 1 and nothing else;
    // Address empty and Host not a server text: code 9 and nothing else.
    // A session already connected or connecting is first ended: OnError code 1, then Disconnect.
    // A Port outside 0..65535 throws std::out_of_range.
    void Connect();
    // Forced end: OnError code 2, then the socket closes (OnDisConnect).
    void Disconnect();

    TKorvanePOPSocketConnectEvent OnConnect;
    TKorvaneSocketDisConnectEvent OnDisConnect;
    TConnectionFailEvent OnConnectionFailed;
    TSocketErrorEvent OnFailLookup;
    TSocketErrorEvent OnError;
    TSocketErrorEvent OnSocketError;
    TAuthFailEvent OnAuthenticationFailed;
    TLoginSuccessEvent OnLoginSuccess;
    TListSuccessEvent OnListSuccess;
    TListSuccessEvent OnUidlSuccess;
    TGetMailEvent OnGetMail;
    TDeleteSuccessEvent OnDeleteMailSuccess;
    TTopEvent OnTop;
    TSocketReadEvent OnRead;
    TKvSockMessageEvent OnSocketMessage;
    TSocketWriteEvent OnWrite;

private:
    // Every state change goes through here.
    void SetState(TPOP3State state);
    // Receiving: a receive goes either to the multi-line answer being collected or, split into
    // status lines, to HandleStatusLine, which classifies each line by the state it answers.
    void HandleReceive(const TAPCClientSocketTrans& trans);
    void HandleStatusLine(std::string_view line, std::string_view rest);
    void HandleOkStatus(std::string_view line, std::string_view rest);
    // Multi-line answers (the Wait states of IsMultiLineWait): the status line and the rest of
    // its receive begin the answer; CollectAnswer hands every later receive to the collector of
    // the state, and each Collect function acts on its collector's outcome.
    void BeginAnswer(std::string_view line, std::string_view rest);
    void CollectAnswer(std::string_view bytes, pop3::EndOfStream end);
    void CollectListing(std::string_view bytes, pop3::EndOfStream end);
    void CollectRetr(std::string_view bytes);
    void FinishRetr();
    void CollectTop(std::string_view bytes);
    void FinishTop(bool refused);
    void FinishDele();
    // Sending: the step a handler chose becomes the next Send state; BuildCommand turns a Send
    // state into its command line when the socket asks for one.
    void ApplyStep(TKorvanePOP3HandleMode mode, std::int32_t mailIndex);
    void BuildCommand(std::string& buffer);
    void HandleSocketError(int code, const std::string& message, std::uint32_t lastError);
    void RaiseError(void* sender, int code, const std::string& message, std::uint32_t lastError);
    bool SessionEnded(std::uint64_t session) const noexcept { return session != session_ || !socket_.Connected(); }
    bool IsMultiLineWait() const noexcept;
    // Reports `code` through OnConnectionFailed and ends the standing session with Disconnect.
    void FailSession(int code);
    // A "-ERR" to a login command (`line`, empty when the login never began): a temporary
    // refusal ends the session as a connection failure with its code; any other is
    // OnAuthenticationFailed.
    void RefuseLogin(std::string_view line = {});
    void TlsEstablished(std::uint64_t session, transport::TlsOutcome outcome);
    void ArmResponseTimer() { timers_.ArmSilence(responseTimeout_); }
    // Bytes coming slowly restart the silence count but never this one: an answer that is still
    // not complete by then is not going to be.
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
    std::string address_;
    std::string host_;
    std::int32_t port_ = 110;
    std::string username_;
    std::string password_;
    bool deleteOnRead_ = false;
    bool apop_ = false;
    TAPOPDigestMode digestMode_ = ADM_BINARY_STR;
    std::string caFile_;
    std::chrono::milliseconds connectTimeout_ = kPop3ConnectTimeout;
    std::chrono::milliseconds responseTimeout_ = kPop3ResponseTimeout;
    std::chrono::milliseconds answerDeadline_ = kPop3AnswerDeadline;
    ConnectionSecurity security_ = ConnectionSecurity::Plain;
    TPOP3State afterTls_ = TPOP3State::SendUser;  // the login step that follows the upgrade
    // Either bound passing ends the session as timed out.
    pop3::AnswerTimers timers_{loop_, [this] { FailSession(FailResponseTimeout); }};
    std::int32_t mailCount_ = 0;
    TKorvaneMail mail_;

    TPOP3State state_ = TPOP3State::WaitGreeting;
    std::uint64_t session_ = 0;  // changes with every close, so handlers' effects can be checked
    std::int32_t retrIndex_ = 0;
    std::int32_t topIndex_ = 0;
    std::int32_t deleteIndex_ = 0;
    std::string timestamp_;
    std::string digest_;

    pop3::StatusLineReader statusLine_{kPop3StatusLineLimit};
    // Whether the status line of the multi-line answer being collected has been seen: the
    // receives after it go to the collector whatever they begin with.
    bool statusSeen_ = false;
    // The answers of LIST and UIDL are kept apart: each handler's listing stays valid while the
    // other command runs.
    pop3::ListingCollector listing_{kPop3ListingLimit};
    pop3::ListingCollector uidlListing_{kPop3ListingLimit};
    pop3::MessageCollector message_{kPop3MailLimit};
    pop3::HeaderCollector topHeader_{kPop3TopHeaderLimit};
    bool destroying_ = false;
    // Shared with the copies of events being called, so that they can tell whether the component
    // still exists once the handler has returned.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
