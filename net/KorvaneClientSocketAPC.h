#pragma once
// TKorvaneClientSocketAPC: one outgoing connection whose receives and sends are posted and
// complete later from the event loop. It knows no protocol: after every transfer it asks its owner
// what to do next (OnDetermineAction), and for every send it asks for the bytes
// (OnCreateSendBuffer).
//
// Life of a connection: Closed -> Open() -> connecting (lookup and connect run on the transport,
// Open has returned) -> OnConnect, kick-off -> connected, at most one transfer posted -> Close()
// -> Closed. Lookup (4099), socket (4100) and connect (4101) failures arrive from the loop and are
// followed by nothing. Close is synchronous: it cancels a connect under way (nothing of that
// attempt is ever reported), raises OnDisconnect before it returns, and a transfer that was still
// posted is reported later as 4102 and nothing else. A transfer that fails is reported as 4113
// and completes with zero bytes, so the default action closes the connection.
//
// Handlers may call Close from any event of this component, assign any event (the running one
// included: events are called through a copy) and destroy the component.
//
// TLS lives inside the transport, so every event sees plain text. With Tls set, the handshake
// (certificate and host name verified against CaFile or the system's trust store) is part of
// connecting: OnConnect means a verified session, and a failed handshake is a connect failure
// (4101, LastConnectFailure says which). StartTls upgrades an open connection (STARTTLS).

#include "net/KorvaneSocketType.h"
#include "platform/loop/EventLoop.h"
#include "platform/network/Transport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class TKorvaneClientSocketAPC {
public:
    // Error codes reported through OnSocketError.
    enum : int {
        ErrLookup = 4099,
        ErrSocket = 4100,
        ErrConnect = 4101,
        ErrNotConnected = 4102,
        ErrShutdown = 4103,
        ErrClose = 4104,
        ErrTransfer = 4113,
    };
    // The fixed text of an error code (code page 932), empty for an unknown code.
    static const std::string& ErrorText(int code);

    using TKorvaneSocketConnectEvent = std::function<void(TKorvaneClientSocketAPC* Sender, TConnectionInfo ConnectionInfo)>;
    using TKorvaneSocketDisConnectEvent = std::function<void(TKorvaneClientSocketAPC* Sender)>;
    using TKorvaneClientSocketError = std::function<void(TKorvaneClientSocketAPC* Sender, int ErrorCode,
                                                         const std::string& ErrorMessage, std::uint32_t LastError)>;
    using TKorvaneSocketCompleteNotifyEvent = std::function<void(TKorvaneClientSocketAPC* Sender, const TAPCClientSocketTrans& SocketInfo)>;
    using TKorvaneCreateSendBufferEvent = std::function<void(TKorvaneClientSocketAPC* Sender, std::string& Buffer,
                                                             PAPCClientIORequest ConnectionInfo, bool& UseStringBuffer, bool KickOff)>;
    using TKorvaneClientSocketDeterminActionEvent = std::function<void(TKorvaneClientSocketAPC* Sender,
                                                                       PAPCClientIORequest ConnectionInfo, TKorvaneSocketAction& Action)>;
    using TKorvaneClientSocketCommandActionEvent = std::function<void(TKorvaneClientSocketAPC* Sender, PAPCClientIORequest ConnectionInfo,
                                                                      TKorvaneSocketAction& Action, bool& ClearBuffer)>;

    // The loop and the transport must outlive the component.
    TKorvaneClientSocketAPC(EventLoop& loop, transport::Transport& transport);
    ~TKorvaneClientSocketAPC();
    TKorvaneClientSocketAPC(const TKorvaneClientSocketAPC&) = delete;
    TKorvaneClientSocketAPC& operator=(const TKorvaneClientSocketAPC&) = delete;

    std::int32_t Port() const noexcept { return port_; }
    void SetPort(std::int32_t port) noexcept { port_ = port; }
    // A numeric address (IPv4 or IPv6), used without lookup when not empty.
    const std::string& Host() const noexcept { return host_; }
    void SetHost(std::string host) { host_ = std::move(host); }
    // A host name, resolved only when Host is empty.
    const std::string& ServerName() const noexcept { return serverName_; }
    void SetServerName(std::string name) { serverName_ = std::move(name); }
    // Size of the connection's transfer buffer and of every receive; values below 1 count as 1.
    std::int32_t BufferSize() const noexcept { return bufferSize_; }
    void SetBufferSize(std::int32_t size) noexcept { bufferSize_ = size; }
    bool EnabledCommandAction() const noexcept { return enabledCommandAction_; }
    void SetEnabledCommandAction(bool enabled) noexcept { enabledCommandAction_ = enabled; }
    // Whether ReceivedText keeps every byte of the connection (the default) or only the bytes of
    // the latest receive. An owner that never reads it turns it off, so that a long answer is not
    // held a second time; the command step needs it kept.
    bool KeepReceivedText() const noexcept { return keepReceivedText_; }
    void SetKeepReceivedText(bool keep) noexcept { keepReceivedText_ = keep; }
    // Bound on lookup and connect together, in milliseconds; 0 leaves it to the system.
    std::uint32_t ConnectTimeoutMs() const noexcept { return connectTimeoutMs_; }
    void SetConnectTimeoutMs(std::uint32_t ms) noexcept { connectTimeoutMs_ = ms; }
    // Implicit TLS: the session is secured from the first byte.
    bool Tls() const noexcept { return tls_; }
    void SetTls(bool on) noexcept { tls_ = on; }
    // PEM file of trusted CAs for TLS; empty: the system's trust store (OpenSSL's default verify
    // paths, so SSL_CERT_FILE and SSL_CERT_DIR apply).
    const std::string& CaFile() const noexcept { return caFile_; }
    void SetCaFile(std::string file) { caFile_ = std::move(file); }
    // True only while connected (not while connecting).
    bool Connected() const noexcept { return state_ == State::Connected; }
    // True while connecting or connected: what "already connected" means to Open and Close.
    bool Active() const noexcept { return state_ != State::Closed; }
    // The current connection (its received text so far).
    const TConnectionInfo& ConnectionInfo() const noexcept { return info_; }
    // How the last failed connection attempt failed (meaningful after 4099/4100/4101).
    transport::ConnectFailure LastConnectFailure() const noexcept { return lastConnectFailure_; }
    // The server's certificate as the TLS layer refused it in this connection's handshake (for the
    // user to judge and perhaps trust); nothing otherwise. Cleared by Open.
    const std::optional<transport::ServerCertificate>& RefusedCertificate() const noexcept { return refusedCertificate_; }

    // Starts resolving and connecting and returns at once. A Port outside 0..65535 throws
    // std::out_of_range before anything else happens. An attempt already under way is closed
    // first (OnDisconnect).
    void Open();
    // Ends the connection or the attempt under way and raises OnDisconnect, also when nothing was
    // open.
    void Close();
    // STARTTLS: upgrades the open connection to TLS, verified like implicit TLS against Host or
    // ServerName. Call it while connected with no transfer under way, or from inside
    // OnCompleteRead or OnDetermineAction of a completed receive: the action of that completion
    // is then not applied. Bytes the server sent before the handshake are discarded. `done` runs
    // later from the loop (never after Close). After Established the component raises
    // OnDetermineAction (entering as SA_READ) and applies the action, as after a transfer; after
    // a failure nothing is posted and the owner should Close.
    using TlsDone = std::function<void(transport::TlsOutcome outcome, int error)>;
    void StartTls(TlsDone done);
    // For an owner whose next step comes from its own timer rather than from the server. Later,
    // from the loop (so it may be called from anywhere, this component's events included): drops
    // a receive under way (nothing of it is reported, no byte is lost), then raises
    // OnDetermineAction (entering as SA_READ) and applies the action, as after a transfer. When
    // a send or a handshake is under way by then, or the connection is gone, it does nothing:
    // a send's completion asks anyway.
    void Interrupt();

    TKorvaneSocketConnectEvent OnConnect;
    TKorvaneSocketDisConnectEvent OnDisconnect;
    TKorvaneClientSocketError OnSocketError;
    TKorvaneSocketCompleteNotifyEvent OnCompleteRead;
    TKorvaneSocketCompleteNotifyEvent OnCompleteWrite;
    TKorvaneCreateSendBufferEvent OnCreateSendBuffer;
    TKorvaneClientSocketDeterminActionEvent OnDetermineAction;
    TKorvaneClientSocketDeterminActionEvent OnDetermineKickOffAction;
    TKorvaneClientSocketCommandActionEvent OnCommandAction;

private:
    enum class State : std::uint8_t { Closed, Connecting, Connected };

    void HandleConnected(std::uint64_t attempt);
    void HandleConnectFailed(std::uint64_t attempt, transport::ConnectFailure failure, int error);
    void Apply(TKorvaneSocketAction action, bool kickOff);
    void PostReceive();
    void PostSend(bool kickOff);
    // `request`: the request that completed while it is still this connection's, else null.
    void CompleteTransfer(std::shared_ptr<TAPCClientIORequest> request, int error, std::size_t bytes);
    void ReportError(int code, std::uint32_t lastError);
    transport::TlsSettings TlsSettingsNow() const;
    // True while `attempt` is still the connection that is open now.
    bool Current(std::uint64_t attempt) const noexcept { return attempt == attempt_ && state_ == State::Connected; }

    EventLoop& loop_;
    transport::Transport& transport_;
    std::int32_t port_ = 0;
    std::string host_;
    std::string serverName_;
    std::int32_t bufferSize_ = 1024;
    bool enabledCommandAction_ = false;
    bool keepReceivedText_ = true;
    std::uint32_t connectTimeoutMs_ = 0;
    bool tls_ = false;
    std::string caFile_;
    bool upgrading_ = false;  // a StartTls handshake is under way: nothing is posted

    State state_ = State::Closed;
    transport::ConnectFailure lastConnectFailure_ = transport::ConnectFailure::Connect;
    std::optional<transport::ServerCertificate> refusedCertificate_;
    std::uint64_t attempt_ = 0;  // changes with every Open and Close: the identity of a connection
    TConnectionInfo info_;
    std::unique_ptr<transport::Stream> stream_;
    std::shared_ptr<TAPCClientIORequest> request_;
    bool transferPosted_ = false;
    std::string sending_;  // the bytes of the send under way
    bool destroying_ = false;
    // Shared with work posted to the loop, so that it can tell whether the component still exists.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
