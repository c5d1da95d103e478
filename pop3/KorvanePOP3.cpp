// TKorvanePOP3's state machine: connecting, the socket's questions (what to send, whether to read
// or wait), each answer classified by the state it answers, the owner's chosen step turned into
// the next command, and the STLS upgrade. Framing and collecting answers are in Pop3Lines, the
// time bounds in AnswerTimers, failure reporting in KorvanePOP3Failures.cpp.

#include "pop3/KorvanePOP3.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace {

constexpr std::array kStateNames = {
    "WaitGreeting", "SendUser", "WaitUser", "SendPass", "WaitPass", "SendApop", "WaitApop",
    "Idle", "SendList", "WaitList", "SendUidl", "WaitUidl", "SendRetr", "WaitRetr",
    "SendDele", "WaitDele", "SendDeleAfterRetr", "WaitDeleAfterRetr", "SendQuit", "WaitQuit",
    "SendStls", "WaitStls", "TlsHandshake", "SendTop", "WaitTop",
};
static_assert(kStateNames.size() == static_cast<std::size_t>(TPOP3State::WaitTop) + 1);

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// A text that would end the command line early, or start a second command, if sent.
bool BreaksTheLine(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// True when a plain server text names its port ("host:port", "[::1]:port").
bool NamesAPort(std::string_view text)
{
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        return close != std::string_view::npos && close + 1 < text.size();
    }
    return text.find(':') != std::string_view::npos;
}

}  // namespace

const char* StateName(TPOP3State state)
{
    const auto index = static_cast<std::size_t>(state);
    return index < kStateNames.size() ? kStateNames[index] : "?";
}

TKorvanePOP3::TKorvanePOP3(EventLoop& loop, transport::Transport& transport) : loop_(loop), socket_(loop, transport)
{
    // Nothing reads the socket's received text, which would otherwise hold every answer again.
    socket_.SetKeepReceivedText(false);
    socket_.OnConnect = [this](TKorvaneClientSocketAPC* sender, TConnectionInfo info) {
        // From here on the server owes us an answer: the greeting first.
        ArmResponseTimer();
        ArmAnswerDeadline();
        Raise(OnConnect, sender, std::move(info));
    };
    socket_.OnDisconnect = [this](TKorvaneClientSocketAPC* sender) {
        StopResponseTimer();
        ++session_;
        SetState(TPOP3State::WaitGreeting);
        if (!destroying_) Raise(OnDisConnect, sender);
    };
    socket_.OnSocketError = [this](TKorvaneClientSocketAPC*, int code, const std::string& message, std::uint32_t lastError) {
        HandleSocketError(code, message, lastError);
    };
    socket_.OnCompleteRead = [this](TKorvaneClientSocketAPC*, const TAPCClientSocketTrans& trans) { HandleReceive(trans); };
    socket_.OnCompleteWrite = [this](TKorvaneClientSocketAPC* sender, const TAPCClientSocketTrans& trans) {
        Raise(OnWrite, sender, trans);
    };
    socket_.OnCreateSendBuffer = [this](TKorvaneClientSocketAPC*, std::string& buffer, PAPCClientIORequest, bool&, bool) {
        const auto alive = alive_;
        BuildCommand(buffer);
        // Every command begins an answer, and with it the time that answer may take in all.
        if (*alive && !buffer.empty()) ArmAnswerDeadline();
    };
    socket_.OnDetermineKickOffAction = [](TKorvaneClientSocketAPC*, PAPCClientIORequest, TKorvaneSocketAction& action) {
        action = SA_READ;  // the greeting comes first
    };
    socket_.OnDetermineAction = [this](TKorvaneClientSocketAPC*, PAPCClientIORequest, TKorvaneSocketAction& action) {
        // A zero-byte completion (the server closed, or the transfer failed) always closes.
        if (action == SA_CLOSE) return;
        switch (state_) {
        case TPOP3State::WaitGreeting:
            return;  // the socket's default
        case TPOP3State::SendUser:
        case TPOP3State::SendPass:
        case TPOP3State::SendApop:
        case TPOP3State::SendList:
        case TPOP3State::SendUidl:
        case TPOP3State::SendRetr:
        case TPOP3State::SendTop:
        case TPOP3State::SendDele:
        case TPOP3State::SendDeleAfterRetr:
        case TPOP3State::SendQuit:
        case TPOP3State::SendStls:
            action = SA_WRITE;
            return;
        case TPOP3State::WaitStls:
        case TPOP3State::WaitUser:
        case TPOP3State::WaitPass:
        case TPOP3State::WaitApop:
        case TPOP3State::WaitList:
        case TPOP3State::WaitUidl:
        case TPOP3State::WaitRetr:
        case TPOP3State::WaitTop:
        case TPOP3State::WaitDele:
        case TPOP3State::WaitDeleAfterRetr:
        case TPOP3State::WaitQuit:
            action = SA_READ;
            return;
        case TPOP3State::Idle:
        case TPOP3State::TlsHandshake:
            action = SA_WAIT;
            return;
        }
    };
    socket_.OnCommandAction = [](TKorvaneClientSocketAPC*, PAPCClientIORequest, TKorvaneSocketAction&, bool&) {};
}

TKorvanePOP3::~TKorvanePOP3()
{
    // The socket closes with the component; none of that reaches the owner.
    *alive_ = false;
    destroying_ = true;
    StopResponseTimer();
    socket_.OnConnect = nullptr;
    socket_.OnDisconnect = nullptr;
    socket_.OnSocketError = nullptr;
    socket_.OnCompleteRead = nullptr;
    socket_.OnCompleteWrite = nullptr;
}

void TKorvanePOP3::SetState(TPOP3State state)
{
    state_ = state;
}

void TKorvanePOP3::Connect()
{
    if (address_.empty() && host_.empty()) {
        Raise(OnConnectionFailed, this, FailNoAddress, ConnectionFailedText(FailNoAddress));
        return;
    }
    // The address, when given, is plain POP3 on Port; otherwise the server text says it all.
    ServerAddress server{address_, 0, ConnectionSecurity::Plain};
    std::int32_t port = port_;
    if (address_.empty()) {
        const auto parsed = ParseServerAddress(host_);
        // An IMAP server text is another component's: this one never speaks POP3 to it.
        if (!parsed || parsed->protocol != MailProtocol::Pop3) {
            Raise(OnConnectionFailed, this, FailServerText, ConnectionFailedText(FailServerText));
            return;
        }
        server = *parsed;
        if (server.security != ConnectionSecurity::Plain || NamesAPort(host_)) port = server.port;
    }
    if (socket_.Active()) {
        const auto alive = alive_;
        RaiseError(this, ErrAlreadyConnected, ErrorText(ErrAlreadyConnected), 0);
        if (!*alive) return;
        Disconnect();
        if (!*alive) return;
    }
    ++session_;
    StopResponseTimer();
    SetState(TPOP3State::WaitGreeting);
    statusLine_.Clear();
    statusSeen_ = false;
    security_ = server.security;
    // Both are set, empty or not, so that nothing of the previous account's server is reused. A
    // numeric host in the server text needs no lookup: the resolver answers it as it stands.
    socket_.SetHost(address_);
    socket_.SetServerName(address_.empty() ? server.host : host_);
    socket_.SetPort(port);
    socket_.SetTls(security_ == ConnectionSecurity::ImplicitTls);
    socket_.SetCaFile(caFile_);
    socket_.SetConnectTimeoutMs(static_cast<std::uint32_t>(std::clamp<std::int64_t>(connectTimeout_.count(), 0, UINT32_MAX)));
    socket_.Open();
}

void TKorvanePOP3::Disconnect()
{
    const auto alive = alive_;
    RaiseError(this, ErrForcedDisconnect, ErrorText(ErrForcedDisconnect), 0);
    if (!*alive) return;
    socket_.Close();
    if (!*alive) return;
    SetState(TPOP3State::WaitGreeting);
}

bool TKorvanePOP3::IsMultiLineWait() const noexcept
{
    return state_ == TPOP3State::WaitList || state_ == TPOP3State::WaitUidl || state_ == TPOP3State::WaitRetr ||
           state_ == TPOP3State::WaitTop;
}

void TKorvanePOP3::HandleReceive(const TAPCClientSocketTrans& trans)
{
    const auto session = session_;
    const auto alive = alive_;
    // Input restarts the silence count, unless the owner has left the session idle.
    if (trans.BytesTransferred > 0 && timers_.SilenceArmed()) ArmResponseTimer();
    // Both see every receive; a session ended in either is not read any further. A component
    // destroyed in OnRead has no OnSocketMessage left to raise.
    if (!Raise(OnRead, &socket_, trans)) return;
    if (!Raise(OnSocketMessage, &socket_, trans.Text)) return;
    if (SessionEnded(session)) return;

    const auto end = trans.BytesTransferred == 0 ? pop3::EndOfStream::Yes : pop3::EndOfStream::No;
    std::string_view bytes = trans.Text;

    // The later receives of a multi-line answer are collected whatever they begin with.
    if (IsMultiLineWait() && statusSeen_) {
        CollectAnswer(bytes, end);
        return;
    }

    if (end == pop3::EndOfStream::Yes) {
        // The server closed before the status line was complete. A refusal is still a refusal
        // (never an empty listing reported as a success); a listing without its status line is
        // a listing cut off.
        if (StartsWith(statusLine_.Pending(), "-ERR")) {
            HandleStatusLine(statusLine_.TakePending(), {});
            return;
        }
        statusLine_.Clear();
        if (state_ == TPOP3State::WaitList || state_ == TPOP3State::WaitUidl) FailSession(FailListingCut);
        return;
    }

    // Status lines are classified once complete, however the receives split them.
    std::string line;
    while (!bytes.empty() && *alive && !SessionEnded(session)) {
        switch (statusLine_.Take(bytes, line)) {
        case pop3::StatusLineReader::Result::NeedMore:
            return;
        case pop3::StatusLineReader::Result::TooLong:
            FailSession(FailAnswerTooLarge);
            return;
        case pop3::StatusLineReader::Result::Line:
            break;
        }
        // Whatever the first line of a multi-line answer is, it takes the rest of the receive
        // with it, even when that answer is complete and the next step has begun by now.
        const bool answersMultiLine = IsMultiLineWait();
        HandleStatusLine(line, bytes);
        if (!*alive) return;
        // A status line that answered a command ends this receive (the rest of a multi-line
        // answer went on with it); only a line that answered nothing lets the next one in.
        if (StartsWith(line, "+OK") || StartsWith(line, "-ERR") || answersMultiLine) return;
    }
}

void TKorvanePOP3::HandleStatusLine(std::string_view line, std::string_view rest)
{
    if (StartsWith(line, "+OK")) {
        HandleOkStatus(line, rest);
        return;
    }
    if (StartsWith(line, "-ERR")) {
        switch (state_) {
        case TPOP3State::WaitUser:
        case TPOP3State::WaitPass:
        case TPOP3State::WaitApop:
            RefuseLogin(line);
            return;
        case TPOP3State::WaitStls:
            // Never on in plain text: the login would cross the network readable by anyone.
            FailSession(FailStls);
            return;
        case TPOP3State::WaitList:
        case TPOP3State::WaitUidl:
            // Without a listing the check cannot go on; left idle, the session would hang.
            FailSession(FailListRefused);
            return;
        case TPOP3State::WaitTop:
            // TOP is optional: a server without it only gives no header.
            FinishTop(true);
            return;
        default:
            // No further command and no event; the owner sees the line through OnRead.
            SetState(TPOP3State::Idle);
            return;
        }
    }
    // Neither: the first line of a multi-line answer is collected as it is; elsewhere the line
    // is passed over.
    if (IsMultiLineWait()) BeginAnswer(line, rest);
}

void TKorvanePOP3::HandleOkStatus(std::string_view line, std::string_view rest)
{
    const auto session = session_;
    switch (state_) {
    case TPOP3State::WaitGreeting: {
        if (apop_) {
            // Without a timestamp the digest would be of the password alone: an unsalted hash
            // that anyone listening could replay. No APOP command is sent at all then.
            const auto timestamp = ApopTimestamp(line);
            if (!timestamp) {
                timestamp_.clear();
                RefuseLogin();
                return;
            }
            // A challenge the server may choose freely is never digested with the password.
            if (!IsApopTimestamp(*timestamp)) {
                timestamp_.clear();
                FailSession(FailApopTimestamp);
                return;
            }
            timestamp_ = *timestamp;
        }
        const auto login = apop_ ? TPOP3State::SendApop : TPOP3State::SendUser;
        if (security_ == ConnectionSecurity::StartTls) {
            afterTls_ = login;
            SetState(TPOP3State::SendStls);
        } else {
            SetState(login);
        }
        return;
    }
    case TPOP3State::WaitStls:
        // The rest of this receive, if any, is dropped with it (HandleReceive reads no further
        // after a status line that answered a command): nothing sent before the handshake is
        // read as POP3.
        statusLine_.Clear();
        SetState(TPOP3State::TlsHandshake);
        socket_.StartTls([this, session](transport::TlsOutcome outcome, int) { TlsEstablished(session, outcome); });
        return;
    case TPOP3State::WaitUser:
        SetState(TPOP3State::SendPass);
        return;
    case TPOP3State::WaitPass:
    case TPOP3State::WaitApop: {
        TKorvanePOP3HandleMode mode = KvPHM_WAIT;
        std::int32_t mailIndex = 0;
        if (!Raise(OnLoginSuccess, this, mode, mailIndex)) return;
        if (!SessionEnded(session)) ApplyStep(mode, mailIndex);
        return;
    }
    case TPOP3State::WaitList:
    case TPOP3State::WaitUidl:
    case TPOP3State::WaitRetr:
    case TPOP3State::WaitTop:
        BeginAnswer(line, rest);
        return;
    case TPOP3State::WaitDele:
    case TPOP3State::WaitDeleAfterRetr:
        FinishDele();
        return;
    case TPOP3State::WaitQuit: {
        const auto alive = alive_;
        if (socket_.Connected()) socket_.Close();
        if (*alive) SetState(TPOP3State::WaitGreeting);
        return;
    }
    case TPOP3State::SendUser:
    case TPOP3State::SendPass:
    case TPOP3State::SendApop:
    case TPOP3State::Idle:
    case TPOP3State::SendList:
    case TPOP3State::SendUidl:
    case TPOP3State::SendRetr:
    case TPOP3State::SendTop:
    case TPOP3State::SendDele:
    case TPOP3State::SendDeleAfterRetr:
    case TPOP3State::SendQuit:
    case TPOP3State::SendStls:
    case TPOP3State::TlsHandshake:
        return;
    }
}

void TKorvanePOP3::TlsEstablished(std::uint64_t session, transport::TlsOutcome outcome)
{
    if (SessionEnded(session) || state_ != TPOP3State::TlsHandshake) return;
    switch (outcome) {
    case transport::TlsOutcome::Established:
        // The socket asks what to do next once this returns: the login command.
        statusLine_.Clear();
        SetState(afterTls_);
        ArmResponseTimer();
        return;
    case transport::TlsOutcome::HandshakeFailed:
        FailSession(FailTlsHandshake);
        return;
    case transport::TlsOutcome::CertificateFailed:
        FailSession(FailCertificate);
        return;
    case transport::TlsOutcome::CertificateChanged:
        FailSession(FailCertificateChanged);
        return;
    }
}

void TKorvanePOP3::BeginAnswer(std::string_view line, std::string_view rest)
{
    statusSeen_ = true;
    CollectAnswer(std::string(line) + std::string(rest), pop3::EndOfStream::No);
}

void TKorvanePOP3::CollectAnswer(std::string_view bytes, pop3::EndOfStream end)
{
    // A message answer is over only at its terminator: a close before it ends the session
    // through OnDisConnect, never a message.
    if (state_ == TPOP3State::WaitRetr) {
        CollectRetr(bytes);
    } else if (state_ == TPOP3State::WaitTop) {
        CollectTop(bytes);
    } else {
        CollectListing(bytes, end);
    }
}

void TKorvanePOP3::CollectListing(std::string_view bytes, pop3::EndOfStream end)
{
    const bool isList = state_ == TPOP3State::WaitList;
    pop3::ListingCollector& listing = isList ? listing_ : uidlListing_;
    switch (listing.Feed(bytes, end)) {
    case pop3::ListingCollector::Result::Incomplete:
        return;
    case pop3::ListingCollector::Result::TooLarge:
        FailSession(FailAnswerTooLarge);
        return;
    case pop3::ListingCollector::Result::Cut:
        // Taken for a listing, every message beyond the cut would count as new at the next check.
        FailSession(FailListingCut);
        return;
    case pop3::ListingCollector::Result::Complete:
        break;
    }

    // The limit on the listing keeps the count far below the largest Integer.
    mailCount_ = static_cast<std::int32_t>(std::min<std::size_t>(listing.MessageLines(), INT32_MAX));
    statusSeen_ = false;
    const auto session = session_;
    TKorvanePOP3HandleMode mode = KvPHM_WAIT;
    std::int32_t mailIndex = 0;
    if (!Raise(isList ? OnListSuccess : OnUidlSuccess, this, mailCount_, listing.Text(), mode, mailIndex)) return;
    if (!SessionEnded(session)) ApplyStep(mode, mailIndex);
}

void TKorvanePOP3::CollectRetr(std::string_view bytes)
{
    switch (message_.Feed(bytes)) {
    case pop3::MessageCollector::Result::Incomplete:
        return;
    case pop3::MessageCollector::Result::TooLarge:
        FailSession(FailAnswerTooLarge);
        return;
    case pop3::MessageCollector::Result::Complete:
        FinishRetr();
        return;
    }
}

void TKorvanePOP3::FinishRetr()
{
    statusSeen_ = false;
    mail_.Text = message_.Message();
    const std::string& text = mail_.Text;
    const auto headerEnd = text.find("\r\n\r\n");
    if (headerEnd == std::string::npos) {
        // No empty line: all of it is header, and there is no body.
        mail_.Header = text;
        mail_.Body.clear();
    } else {
        mail_.Header = text.substr(0, headerEnd + 4);
        mail_.Body = text.substr(headerEnd + 4);
    }

    if (deleteOnRead_) {
        deleteIndex_ = retrIndex_;
        SetState(TPOP3State::SendDeleAfterRetr);
        return;
    }
    const auto session = session_;
    TKorvanePOP3HandleMode mode = KvPHM_WAIT;
    std::int32_t mailIndex = 0;
    if (!Raise(OnGetMail, this, mail_, mode, mailIndex)) return;
    if (!SessionEnded(session)) ApplyStep(mode, mailIndex);
}

void TKorvanePOP3::CollectTop(std::string_view bytes)
{
    if (topHeader_.Feed(bytes) == pop3::HeaderCollector::Result::Complete) FinishTop(false);
}

void TKorvanePOP3::FinishTop(bool refused)
{
    statusSeen_ = false;
    const std::string header = refused ? std::string() : topHeader_.Header();
    const auto session = session_;
    TKorvanePOP3HandleMode mode = KvPHM_WAIT;
    std::int32_t mailIndex = 0;
    if (!Raise(OnTop, this, topIndex_, refused, header, mode, mailIndex)) return;
    if (SessionEnded(session)) return;
    SetState(TPOP3State::Idle);
    ApplyStep(mode, mailIndex);
}

void TKorvanePOP3::FinishDele()
{
    const auto session = session_;
    const bool afterRetr = state_ == TPOP3State::WaitDeleAfterRetr;
    TKorvanePOP3HandleMode mode = KvPHM_WAIT;
    std::int32_t mailIndex = 0;
    if (!Raise(OnDeleteMailSuccess, this, deleteIndex_, mode, mailIndex)) return;
    if (SessionEnded(session)) return;
    if (afterRetr) {
        if (!Raise(OnGetMail, this, mail_, mode, mailIndex)) return;
        if (SessionEnded(session)) return;
    }
    SetState(TPOP3State::Idle);
    ApplyStep(mode, mailIndex);
}

void TKorvanePOP3::ApplyStep(TKorvanePOP3HandleMode mode, std::int32_t mailIndex)
{
    switch (mode) {
    case KvPHM_WAIT:
        // Idle by the owner's choice: nothing is awaited, so no silence can be too long.
        StopResponseTimer();
        SetState(TPOP3State::Idle);
        return;
    case KvPHM_GETLIST:
        SetState(TPOP3State::SendList);
        return;
    case KvPHM_GETUIDL:
        SetState(TPOP3State::SendUidl);
        return;
    case KvPHM_GETMAIL:
        retrIndex_ = mailIndex;
        SetState(TPOP3State::SendRetr);
        return;
    case KvPHM_GETTOP:
        topIndex_ = mailIndex;
        SetState(TPOP3State::SendTop);
        return;
    case KvPHM_DELETEMAIL:
        deleteIndex_ = mailIndex;
        SetState(TPOP3State::SendDele);
        return;
    case KvPHM_QUIT:
        SetState(TPOP3State::SendQuit);
        return;
    case KvPHM_DISCONNECT: {
        const auto alive = alive_;
        socket_.Close();
        if (*alive) SetState(TPOP3State::WaitGreeting);
        return;
    }
    }
    // A value outside the enumeration leaves the state as it is.
}

void TKorvanePOP3::BuildCommand(std::string& buffer)
{
    // Never send a line that would carry a second command: end the login instead.
    const auto refuseLogin = [this] { RefuseLogin(); };
    statusLine_.Clear();
    statusSeen_ = false;
    switch (state_) {
    case TPOP3State::SendUser:
        if (BreaksTheLine(username_) || BreaksTheLine(password_)) return refuseLogin();
        buffer = "USER " + username_ + "\r\n";
        SetState(TPOP3State::WaitUser);
        return;
    case TPOP3State::SendPass:
        if (BreaksTheLine(password_)) return refuseLogin();
        buffer = "PASS " + password_ + "\r\n";
        SetState(TPOP3State::WaitPass);
        return;
    case TPOP3State::SendApop:
        if (BreaksTheLine(username_)) return refuseLogin();
        // The mode in force now counts. The binary form is sent byte for byte, even a CR, LF
        // or zero byte among its sixteen bytes. Without MD5 (an OpenSSL restricted to FIPS
        // algorithms) there is no digest to send: said at once, not left to a time-out.
        if (!UpdateApopDigest(digest_, timestamp_, password_, digestMode_)) return FailSession(FailNoMd5);
        buffer = "APOP " + username_ + " " + digest_ + "\r\n";
        SetState(TPOP3State::WaitApop);
        return;
    case TPOP3State::SendList:
        listing_.Start();
        buffer = "LIST\r\n";
        SetState(TPOP3State::WaitList);
        return;
    case TPOP3State::SendUidl:
        uidlListing_.Start();
        buffer = "UIDL\r\n";
        SetState(TPOP3State::WaitUidl);
        return;
    case TPOP3State::SendRetr:
        message_.Start();
        buffer = "RETR " + std::to_string(retrIndex_) + "\r\n";
        SetState(TPOP3State::WaitRetr);
        return;
    case TPOP3State::SendTop:
        topHeader_.Start();
        buffer = "TOP " + std::to_string(topIndex_) + " 0\r\n";
        SetState(TPOP3State::WaitTop);
        return;
    case TPOP3State::SendDele:
        buffer = "DELE " + std::to_string(deleteIndex_) + "\r\n";
        SetState(TPOP3State::WaitDele);
        return;
    case TPOP3State::SendDeleAfterRetr:
        buffer = "DELE " + std::to_string(deleteIndex_) + "\r\n";
        SetState(TPOP3State::WaitDeleAfterRetr);
        return;
    case TPOP3State::SendQuit:
        buffer = "QUIT\r\n";
        SetState(TPOP3State::WaitQuit);
        return;
    case TPOP3State::SendStls:
        buffer = "STLS\r\n";
        SetState(TPOP3State::WaitStls);
        return;
    case TPOP3State::WaitGreeting:
    case TPOP3State::WaitUser:
    case TPOP3State::WaitPass:
    case TPOP3State::WaitApop:
    case TPOP3State::Idle:
    case TPOP3State::WaitList:
    case TPOP3State::WaitUidl:
    case TPOP3State::WaitRetr:
    case TPOP3State::WaitTop:
    case TPOP3State::WaitDele:
    case TPOP3State::WaitDeleAfterRetr:
    case TPOP3State::WaitQuit:
    case TPOP3State::WaitStls:
    case TPOP3State::TlsHandshake:
        return;
    }
}
