#include "net/KorvaneClientSocketAPC.h"

#include "platform/text/Cp932.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

constexpr char kFillByte = static_cast<char>(0xCC);

struct ErrorEntry {
    int code;
    const char* utf8;
};

constexpr ErrorEntry kErrors[] = {
    {4097, "Winsock の初期化に失敗"},
    {4098, "サポートしていないバージョンのWinsockを初期化しました"},
    {4099, "HOSTENTの取得に失敗"},
    {4100, "ソケットの作成に失敗"},
    {4101, "接続に失敗"},
    {4102, "すでに切断されています"},
    {4103, "ソケットのシャットダウンエラー"},
    {4104, "ソケットのクローズエラー"},
    {4113, "ソケットエラー (受信)"},
};

int ConnectErrorCode(transport::ConnectFailure failure)
{
    switch (failure) {
    case transport::ConnectFailure::Lookup:
    case transport::ConnectFailure::LookupTemporary:
        return TKorvaneClientSocketAPC::ErrLookup;
    case transport::ConnectFailure::Socket:
        return TKorvaneClientSocketAPC::ErrSocket;
    case transport::ConnectFailure::Connect:
    case transport::ConnectFailure::Timeout:
    case transport::ConnectFailure::TlsHandshake:
    case transport::ConnectFailure::TlsCertificate:
    case transport::ConnectFailure::TlsCertificateChanged:
        return TKorvaneClientSocketAPC::ErrConnect;
    }
    return TKorvaneClientSocketAPC::ErrConnect;
}

}  // namespace

const std::string& TKorvaneClientSocketAPC::ErrorText(int code)
{
    static const auto texts = [] {
        std::vector<std::pair<int, std::string>> converted;
        for (const auto& entry : kErrors) converted.emplace_back(entry.code, cp932::Text(entry.utf8));
        return converted;
    }();
    static const std::string none;
    for (const auto& [known, text] : texts) {
        if (known == code) return text;
    }
    return none;
}

TKorvaneClientSocketAPC::TKorvaneClientSocketAPC(EventLoop& loop, transport::Transport& transport)
    : loop_(loop), transport_(transport)
{
}

TKorvaneClientSocketAPC::~TKorvaneClientSocketAPC()
{
    destroying_ = true;
    *alive_ = false;
    if (Active()) Close();
}

void TKorvaneClientSocketAPC::Open()
{
    if (port_ < 0 || port_ > 65535) {
        throw std::out_of_range("Port " + std::to_string(port_) + " is outside 0..65535");
    }
    if (Active()) Close();

    const auto attempt = ++attempt_;
    state_ = State::Connecting;
    refusedCertificate_.reset();
    transport::ConnectTarget target;
    target.address = host_;
    if (host_.empty()) target.hostName = serverName_;
    target.port = static_cast<std::uint16_t>(port_);
    target.connectTimeoutMs = connectTimeoutMs_;
    target.tls = tls_;
    target.tlsSettings = TlsSettingsNow();
    transport::ConnectHandlers handlers;
    handlers.onConnected = [this, attempt] { HandleConnected(attempt); };
    handlers.onFailed = [this, attempt](transport::ConnectFailure failure, int error) {
        HandleConnectFailed(attempt, failure, error);
    };
    stream_ = transport_.Connect(target, std::move(handlers));
}

void TKorvaneClientSocketAPC::HandleConnected(std::uint64_t attempt)
{
    if (attempt != attempt_ || state_ != State::Connecting) return;
    state_ = State::Connected;
    info_.Socket = stream_->Handle();
    info_.Reserved = 0;
    info_.ReceivedText.clear();
    request_ = std::make_shared<TAPCClientIORequest>();
    request_->Socket = info_.Socket;
    request_->Owner = this;
    transferPosted_ = false;

    const auto alive = alive_;
    if (const auto onConnect = OnConnect) onConnect(this, info_);
    if (!*alive || !Current(attempt)) return;

    TKorvaneSocketAction action = SA_READ;
    if (const auto determine = OnDetermineKickOffAction) determine(this, request_.get(), action);
    if (!*alive || !Current(attempt)) return;
    Apply(action, true);
}

void TKorvaneClientSocketAPC::HandleConnectFailed(std::uint64_t attempt, transport::ConnectFailure failure, int error)
{
    if (attempt != attempt_ || state_ != State::Connecting) return;
    if (stream_) refusedCertificate_ = stream_->RefusedCertificate();
    // Streams allow being destroyed from inside their own callbacks.
    stream_.reset();
    state_ = State::Closed;
    ++attempt_;
    lastConnectFailure_ = failure;
    ReportError(ConnectErrorCode(failure), static_cast<std::uint32_t>(error));
}

transport::TlsSettings TKorvaneClientSocketAPC::TlsSettingsNow() const
{
    // The name the user gave is what the certificate must prove, not an address it resolved to.
    return transport::TlsSettings{host_.empty() ? serverName_ : host_, caFile_};
}

void TKorvaneClientSocketAPC::StartTls(TlsDone done)
{
    if (state_ != State::Connected || upgrading_) {
        loop_.Post([alive = alive_, done = std::move(done)] {
            if (*alive) done(transport::TlsOutcome::HandshakeFailed, EINVAL);
        });
        return;
    }
    upgrading_ = true;
    const auto attempt = attempt_;
    stream_->StartTls(TlsSettingsNow(), [this, attempt, done = std::move(done)](transport::TlsOutcome outcome, int error) {
        if (!Current(attempt)) return;
        upgrading_ = false;
        if (outcome != transport::TlsOutcome::Established) refusedCertificate_ = stream_->RefusedCertificate();
        const auto alive = alive_;
        // The handler may close the connection, and with it the stream that holds this callback.
        const auto current = attempt;
        const auto onDone = done;
        onDone(outcome, error);
        if (!*alive || !Current(current) || outcome != transport::TlsOutcome::Established) return;
        TKorvaneSocketAction action = SA_READ;
        if (const auto determine = OnDetermineAction) determine(this, request_.get(), action);
        if (!*alive || !Current(current)) return;
        Apply(action, false);
    });
}

void TKorvaneClientSocketAPC::Apply(TKorvaneSocketAction action, bool kickOff)
{
    // The connection belongs to the handshake until it ends.
    if (upgrading_) return;
    switch (action) {
    case SA_READ:
        PostReceive();
        return;
    case SA_WRITE:
        PostSend(kickOff);
        return;
    case SA_CLOSE:
        Close();
        return;
    case SA_WAIT:
        return;
    }
    // A value outside the enumeration posts nothing, like SA_WAIT.
}

void TKorvaneClientSocketAPC::PostReceive()
{
    const auto request = request_;
    if (request->Buffer.empty()) {
        request->Buffer.resize(static_cast<std::size_t>(std::max<std::int32_t>(bufferSize_, 1)));
        request->BufferLength = static_cast<std::int32_t>(request->Buffer.size());
    }
    std::fill(request->Buffer.begin(), request->Buffer.end(), kFillByte);
    request->Operation = SA_READ;
    request->Status = 0;
    request->Owner = this;
    transferPosted_ = true;
    stream_->Receive(request->Buffer.data(), request->Buffer.size(),
                     // Two pointers fit in the completion without an allocation, which a shared
                     // pointer would cost on every receive; the request is held again once it
                     // completes (a request that is no longer this connection's completes nothing).
                     [this, posted = request.get()](int error, std::size_t bytes) {
                         CompleteTransfer(posted == request_.get() ? request_ : nullptr, error, bytes);
                     });
}

void TKorvaneClientSocketAPC::PostSend(bool kickOff)
{
    const auto request = request_;
    const auto attempt = attempt_;
    const auto alive = alive_;
    if (request->Buffer.empty()) {
        request->Buffer.resize(static_cast<std::size_t>(std::max<std::int32_t>(bufferSize_, 1)));
        request->BufferLength = static_cast<std::int32_t>(request->Buffer.size());
    }
    std::fill(request->Buffer.begin(), request->Buffer.end(), kFillByte);

    std::string buffer;
    bool useStringBuffer = true;
    if (const auto create = OnCreateSendBuffer) create(this, buffer, request.get(), useStringBuffer, kickOff);
    if (!*alive || !Current(attempt)) return;
    request->Operation = SA_WRITE;
    request->Status = 0;
    request->Owner = this;

    if (useStringBuffer) {
        // The buffer keeps what fits of the text as a zero-terminated copy, but the bytes sent
        // are the whole text, whatever its length and whatever bytes it holds (an APOP digest
        // may hold a zero byte).
        const std::size_t copied = std::min(buffer.size(), request->Buffer.size() - 1);
        std::memcpy(request->Buffer.data(), buffer.data(), copied);
        request->Buffer[copied] = '\0';
        sending_ = std::move(buffer);
    } else {
        // The first send of a connection is a whole buffer's worth; a later one is what the
        // handler left in BufferLength. Never more than the buffer holds.
        const std::int32_t wanted = kickOff ? bufferSize_ : request->BufferLength;
        const auto length = std::min(static_cast<std::size_t>(std::max<std::int32_t>(wanted, 0)), request->Buffer.size());
        sending_.assign(request->Buffer.data(), length);
    }
    transferPosted_ = true;
    stream_->Send(sending_, [this, request](int error, std::size_t bytes) { CompleteTransfer(request, error, bytes); });
}

void TKorvaneClientSocketAPC::CompleteTransfer(std::shared_ptr<TAPCClientIORequest> request, int error,
                                               std::size_t bytes)
{
    const auto alive = alive_;
    const auto attempt = attempt_;
    transferPosted_ = false;
    if (!Current(attempt) || !request || request != request_) {
        ReportError(ErrNotConnected, ECANCELED);
        return;
    }
    if (error != 0) {
        // Processing goes on even when the error's handler closed the connection: the transfer
        // is still completed to its owner, and only after that does a close stop it.
        ReportError(ErrTransfer, static_cast<std::uint32_t>(error));
        if (!*alive) return;
    }

    TKorvaneSocketAction action = SA_READ;
    if (bytes == 0) {
        request->Status = -1;
        action = SA_CLOSE;
    }

    TAPCClientSocketTrans trans;
    trans.BytesTransferred = static_cast<std::int32_t>(bytes);
    trans.Request = request.get();
    if (request->Operation == SA_READ) {
        trans.Text = std::string_view(request->Buffer.data(), bytes);
        // Not kept, the text holds this receive only; kept, it grows by every receive.
        if (!keepReceivedText_) info_.ReceivedText.clear();
        info_.ReceivedText.append(trans.Text);
        trans.ConnectionInfo = {info_.Socket, info_.Reserved, info_.ReceivedText};
        if (const auto onRead = OnCompleteRead) onRead(this, trans);
    } else {
        trans.Text = std::string_view(sending_).substr(0, bytes);
        trans.ConnectionInfo = {info_.Socket, info_.Reserved, info_.ReceivedText};
        if (const auto onWrite = OnCompleteWrite) onWrite(this, trans);
    }
    if (!*alive || !Current(attempt)) return;

    if (const auto determine = OnDetermineAction) determine(this, request.get(), action);
    if (!*alive || !Current(attempt)) return;

    if (enabledCommandAction_) {
        const auto lineEnd = info_.ReceivedText.find("\r\n");
        if (lineEnd != std::string::npos) {
            action = SA_WRITE;
            bool clearBuffer = true;
            if (const auto command = OnCommandAction) command(this, request.get(), action, clearBuffer);
            if (!*alive || !Current(attempt)) return;
            if (clearBuffer) info_.ReceivedText.erase(0, lineEnd + 2);
        }
    }
    Apply(action, false);
}

void TKorvaneClientSocketAPC::Interrupt()
{
    // Later, from the loop: called from inside a completion, the completion's own action comes
    // first, and only one transfer is ever posted.
    loop_.Post([this, alive = alive_, attempt = attempt_] {
        if (!*alive || !Current(attempt) || upgrading_) return;
        if (transferPosted_) {
            if (request_->Operation != SA_READ) return;
            stream_->CancelReceive();
            transferPosted_ = false;
        }
        const auto request = request_;
        TKorvaneSocketAction action = SA_READ;
        if (const auto determine = OnDetermineAction) determine(this, request.get(), action);
        if (!*alive || !Current(attempt)) return;
        Apply(action, false);
    });
}

void TKorvaneClientSocketAPC::Close()
{
    const bool wasConnected = state_ == State::Connected;
    const bool posted = transferPosted_;
    auto stream = std::move(stream_);
    state_ = State::Closed;
    ++attempt_;
    transferPosted_ = false;
    upgrading_ = false;
    request_.reset();

    transport::CloseErrors errors;
    if (stream && wasConnected) errors = stream->Close();
    // Destroying the stream drops every later result of this attempt: a resolver answer, a
    // connect, a transfer. Streams allow this from inside their own callbacks.
    stream.reset();
    // The owner may destroy the component from inside either error's handler; the close is over
    // for it then.
    const auto alive = alive_;
    if (errors.shutdownError != 0) ReportError(ErrShutdown, static_cast<std::uint32_t>(errors.shutdownError));
    if (!*alive) return;
    if (errors.closeError != 0) ReportError(ErrClose, static_cast<std::uint32_t>(errors.closeError));
    if (!*alive) return;
    if (posted) {
        // The aborted transfer still "completes", later, as a completion for a connection that
        // is gone; nothing of it reaches the connection that may be open by then.
        loop_.Post([this, alive = alive_] {
            if (*alive) ReportError(ErrNotConnected, ECANCELED);
        });
    }
    if (const auto onDisconnect = OnDisconnect) onDisconnect(this);
}

void TKorvaneClientSocketAPC::ReportError(int code, std::uint32_t lastError)
{
    if (destroying_) return;
    if (const auto onError = OnSocketError) onError(this, code, ErrorText(code), lastError);
}
