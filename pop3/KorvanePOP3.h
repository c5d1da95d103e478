#pragma once
// TKorvanePOP3: the client side of one POP3 session over a TKorvaneClientSocketAPC that it owns.
// The owner sets the server and login properties, calls Connect, and steers the session from the
// events that end a step (login, LIST, UIDL, RETR, DELE): each hands the handler HandleMode and
// MailIndex, and the component sends the command the handler chose.
//
// Every event comes from the socket's completions (from the event loop), except the failures
// raised inside Connect. A handler may call Disconnect; no further command is then sent.
//
// Answers are read as lines: a status line split across receives is assembled before it is
// classified, only the status line that answers a command is classified, and the lines of a
// multi-line answer are always collected, whatever they begin with.

#include "net/KorvaneClientSocketAPC.h"
#include "pop3/Apop.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The step an event handler chooses.
enum TKorvanePOP3HandleMode : std::uint8_t {
    KvPHM_WAIT = 0,        // none; the session stays connected and idle
    KvPHM_GETLIST = 1,     // send "LIST"
    KvPHM_GETUIDL = 2,     // send "UIDL"
    KvPHM_GETMAIL = 3,     // send "RETR MailIndex"
    KvPHM_DELETEMAIL = 4,  // send "DELE MailIndex"
    KvPHM_QUIT = 5,        // send "QUIT"
    KvPHM_DISCONNECT = 6,  // close the connection at once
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
};
const char* StateName(TPOP3State state);

class TKorvanePOP3 {
public:
    // Codes and texts of OnConnectionFailed and OnError raised by the component itself.
    enum : int {
        FailNoAddress = 1,   // OnConnectionFailed
        FailConnect = 2,     // OnConnectionFailed
        FailLookup = 3,      // OnConnectionFailed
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
    // The server's host name, looked up when Address is empty.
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
    // Message lines of the last complete LIST or UIDL answer.
    std::int32_t MailCount() const noexcept { return mailCount_; }
    const TKorvaneMail& Mail() const noexcept { return mail_; }

    TPOP3State State() const noexcept { return state_; }
    // The digest text of the last APOP command and the timestamp it was made from.
    const std::string& Digest() const noexcept { return digest_; }
    const std::string& Timestamp() const noexcept { return timestamp_; }
    // The owned socket, for its time-out properties and for telling event senders apart.
    TKorvaneClientSocketAPC& Socket() noexcept { return socket_; }

    // Starts a session. Both Address and Host empty: OnConnectionFailed code 1 and nothing else.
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
    TSocketReadEvent OnRead;
    TKvSockMessageEvent OnSocketMessage;
    TSocketWriteEvent OnWrite;

private:
    void SetState(TPOP3State state);
    void HandleReceive(const TAPCClientSocketTrans& trans);
    void HandleStatusLine(std::string_view line, std::string_view rest);
    void HandleOkStatus(std::string_view line, std::string_view rest);
    void CollectListing(std::string_view bytes, bool endOfStream);
    void CollectRetr(std::string_view bytes);
    void FinishRetr();
    void FinishDele();
    void ApplyStep(TKorvanePOP3HandleMode mode, std::int32_t mailIndex);
    void BuildCommand(std::string& buffer);
    void HandleSocketError(int code, const std::string& message, std::uint32_t lastError);
    void RaiseError(void* sender, int code, const std::string& message, std::uint32_t lastError);
    bool SessionEnded(std::uint64_t session) const noexcept { return session != session_ || !socket_.Connected(); }
    bool IsMultiLineWait() const noexcept;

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
    std::int32_t mailCount_ = 0;
    TKorvaneMail mail_;

    TPOP3State state_ = TPOP3State::WaitGreeting;
    std::uint64_t session_ = 0;  // changes with every close, so handlers' effects can be checked
    std::int32_t retrIndex_ = 0;
    std::int32_t deleteIndex_ = 0;
    std::string timestamp_;
    std::string digest_;

    // Bytes of a status line not yet ended by a line feed.
    std::string statusLine_;
    // Whether the status line of the multi-line answer being collected has been seen.
    bool statusSeen_ = false;
    // LIST/UIDL collection: the text, where its unscanned part begins, and the lines counted.
    std::string listText_;
    std::string uidlText_;
    std::size_t scanned_ = 0;
    std::int32_t counted_ = 0;
    // RETR collection.
    std::string mailText_;
    std::size_t retrScanned_ = 0;
    bool destroying_ = false;
};
