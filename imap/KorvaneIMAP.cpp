// TKorvaneIMAP's state machine: connecting, the socket's questions (what to send, whether to read
// or wait), each response handled by its kind and the state it answers, the owner's chosen step
// turned into the next command, and the STARTTLS upgrade. Framing is in ImapResponses, reading a
// response's text in ImapAnswers, the time bounds in pop3/AnswerTimers, failure reporting in
// KorvaneIMAPFailures.cpp.

#include "imap/KorvaneIMAP.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace {

constexpr std::array kStateNames = {
    "WaitGreeting",   "SendCapability", "WaitCapability", "SendStartTls",     "WaitStartTls",     "TlsHandshake",
    "SendLogin",      "WaitLogin",      "SendAuthenticate", "WaitAuthenticate", "SendContinuation", "SendExamine",
    "WaitExamine",    "SendSearchAll",  "WaitSearchAll",  "SendSearchUnseen", "WaitSearchUnseen", "Idle",
    "SendFetch",      "WaitFetch",      "SendLogout",     "WaitLogout",       "SendIdle",         "WaitIdle",
    "Idling",         "SendDone",       "WaitDone",
};
static_assert(kStateNames.size() == static_cast<std::size_t>(TIMAPState::WaitDone) + 1);

std::uint32_t TimerMs(std::chrono::milliseconds after)
{
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(after.count(), 1, UINT32_MAX));
}

// The header lines the check shows, fetched without setting \Seen.
constexpr std::string_view kHeaderItem = "BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)]";

void SortUnique(std::vector<std::uint32_t>& uids)
{
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
}

// A header kept only in part ends after its last whole line.
std::string WholeLines(std::string header, bool cut)
{
    if (!cut && header.size() <= kImapHeaderLimit) return header;
    header.resize(std::min(header.size(), kImapHeaderLimit));
    const auto lastLine = header.rfind('\n');
    header.resize(lastLine == std::string::npos ? 0 : lastLine + 1);
    return header;
}

}  // namespace

const char* StateName(TIMAPState state)
{
    const auto index = static_cast<std::size_t>(state);
    return index < kStateNames.size() ? kStateNames[index] : "?";
}

TKorvaneIMAP::TKorvaneIMAP(EventLoop& loop, transport::Transport& transport) : loop_(loop), socket_(loop, transport)
{
    // Nothing reads the socket's received text, which would otherwise hold every answer again.
    socket_.SetKeepReceivedText(false);
    // A SEARCH answer of a large mailbox is one long line; a TLS record holds 16 KB.
    socket_.SetBufferSize(16 * 1024);
    socket_.OnConnect = [this](TKorvaneClientSocketAPC* sender, TConnectionInfo info) {
        // From here on the server owes us an answer: the greeting first.
        ArmResponseTimer();
        ArmAnswerDeadline();
        Raise(OnConnect, sender, std::move(info));
    };
    socket_.OnDisconnect = [this](TKorvaneClientSocketAPC* sender) {
        StopResponseTimer();
        StopIdleTimers();
        ++session_;
        SetState(TIMAPState::WaitGreeting);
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
        case TIMAPState::WaitGreeting:
            return;  // the socket's default
        case TIMAPState::SendCapability:
        case TIMAPState::SendStartTls:
        case TIMAPState::SendLogin:
        case TIMAPState::SendAuthenticate:
        case TIMAPState::SendContinuation:
        case TIMAPState::SendExamine:
        case TIMAPState::SendSearchAll:
        case TIMAPState::SendSearchUnseen:
        case TIMAPState::SendFetch:
        case TIMAPState::SendLogout:
        case TIMAPState::SendIdle:
        case TIMAPState::SendDone:
            action = SA_WRITE;
            return;
        case TIMAPState::WaitCapability:
        case TIMAPState::WaitStartTls:
        case TIMAPState::WaitLogin:
        case TIMAPState::WaitAuthenticate:
        case TIMAPState::WaitExamine:
        case TIMAPState::WaitSearchAll:
        case TIMAPState::WaitSearchUnseen:
        case TIMAPState::WaitFetch:
        case TIMAPState::WaitLogout:
        case TIMAPState::WaitIdle:
        case TIMAPState::Idling:
        case TIMAPState::WaitDone:
            action = SA_READ;
            return;
        case TIMAPState::Idle:
        case TIMAPState::TlsHandshake:
            action = SA_WAIT;
            return;
        }
    };
    socket_.OnCommandAction = [](TKorvaneClientSocketAPC*, PAPCClientIORequest, TKorvaneSocketAction&, bool&) {};
}

TKorvaneIMAP::~TKorvaneIMAP()
{
    // The socket closes with the component; none of that reaches the owner.
    *alive_ = false;
    destroying_ = true;
    StopResponseTimer();
    StopIdleTimers();
    socket_.OnConnect = nullptr;
    socket_.OnDisconnect = nullptr;
    socket_.OnSocketError = nullptr;
    socket_.OnCompleteRead = nullptr;
    socket_.OnCompleteWrite = nullptr;
}

void TKorvaneIMAP::SetState(TIMAPState state)
{
    state_ = state;
    // Only the answer to UID SEARCH may be a line as long as a listing.
    reader_.AllowLongSearch(state == TIMAPState::WaitSearchAll || state == TIMAPState::WaitSearchUnseen);
}

void TKorvaneIMAP::Connect()
{
    if (host_.empty()) {
        Raise(OnConnectionFailed, this, FailNoAddress, ConnectionFailedText(FailNoAddress));
        return;
    }
    // A POP3 server text is another component's: this one never speaks IMAP to it.
    const auto server = ParseServerAddress(host_);
    if (!server || server->protocol != MailProtocol::Imap) {
        Raise(OnConnectionFailed, this, FailServerText, ConnectionFailedText(FailServerText));
        return;
    }
    if (socket_.Active()) {
        const auto alive = alive_;
        Raise(OnError, static_cast<void*>(this), ErrAlreadyConnected, ErrorText(ErrAlreadyConnected), 0u);
        if (!*alive) return;
        Disconnect();
        if (!*alive) return;
    }
    ++session_;
    StopResponseTimer();
    StopIdleTimers();
    SetState(TIMAPState::WaitGreeting);
    reader_.Clear();
    logoutAfterIdle_ = false;
    // There is no plain IMAP: anything but implicit TLS upgrades first.
    security_ = server->security == ConnectionSecurity::ImplicitTls ? ConnectionSecurity::ImplicitTls : ConnectionSecurity::StartTls;
    tlsUp_ = security_ == ConnectionSecurity::ImplicitTls;
    capabilities_.Clear();
    tagNumber_ = 0;
    tag_.clear();
    continuations_.clear();
    listing_ = {};
    exists_ = 0;
    recent_ = 0;
    // A numeric host in the server text needs no lookup: the resolver answers it as it stands.
    socket_.SetHost({});
    socket_.SetServerName(server->host);
    socket_.SetPort(server->port);
    socket_.SetTls(tlsUp_);
    socket_.SetCaFile(caFile_);
    socket_.SetConnectTimeoutMs(static_cast<std::uint32_t>(std::clamp<std::int64_t>(connectTimeout_.count(), 0, UINT32_MAX)));
    socket_.Open();
}

void TKorvaneIMAP::Disconnect()
{
    const auto alive = alive_;
    Raise(OnError, static_cast<void*>(this), ErrForcedDisconnect, ErrorText(ErrForcedDisconnect), 0u);
    if (!*alive) return;
    socket_.Close();
    if (!*alive) return;
    SetState(TIMAPState::WaitGreeting);
}

bool TKorvaneIMAP::AwaitsTagged() const noexcept
{
    switch (state_) {
    case TIMAPState::WaitCapability:
    case TIMAPState::WaitStartTls:
    case TIMAPState::WaitLogin:
    case TIMAPState::WaitAuthenticate:
    case TIMAPState::WaitExamine:
    case TIMAPState::WaitSearchAll:
    case TIMAPState::WaitSearchUnseen:
    case TIMAPState::WaitFetch:
    case TIMAPState::WaitLogout:
    case TIMAPState::WaitIdle:
    case TIMAPState::Idling:
    case TIMAPState::SendDone:  // still idling until DONE has gone out
    case TIMAPState::WaitDone:
        return true;
    case TIMAPState::WaitGreeting:
    case TIMAPState::SendCapability:
    case TIMAPState::SendStartTls:
    case TIMAPState::TlsHandshake:
    case TIMAPState::SendLogin:
    case TIMAPState::SendAuthenticate:
    case TIMAPState::SendContinuation:
    case TIMAPState::SendExamine:
    case TIMAPState::SendSearchAll:
    case TIMAPState::SendSearchUnseen:
    case TIMAPState::Idle:
    case TIMAPState::SendFetch:
    case TIMAPState::SendLogout:
    case TIMAPState::SendIdle:
        return false;
    }
    return false;
}

void TKorvaneIMAP::HandleReceive(const TAPCClientSocketTrans& trans)
{
    const auto session = session_;
    const auto alive = alive_;
    // Input restarts the silence count, unless the owner has left the session idle; while
    // idling, every byte (a keep-alive included) is a sign of life.
    if (trans.BytesTransferred > 0 && timers_.SilenceArmed()) ArmResponseTimer();
    if (trans.BytesTransferred > 0 && idleSilence_ != 0) ArmIdleSilence();
    // Both see every receive; a session ended in either is not read any further.
    if (!Raise(OnRead, &socket_, trans)) return;
    if (!Raise(OnSocketMessage, &socket_, trans.Text)) return;
    if (SessionEnded(session)) return;

    if (trans.BytesTransferred == 0) {
        // The server closed (or the connection broke). A listing without its tagged OK is part
        // of one at best: taken for a listing, every message beyond the cut would count as new.
        reader_.Clear();
        if (state_ == TIMAPState::WaitSearchAll || state_ == TIMAPState::WaitSearchUnseen) FailSession(FailListingCut);
        return;
    }

    std::string_view bytes = trans.Text;
    while (!bytes.empty()) {
        imap::Response response;
        switch (reader_.Take(bytes, response)) {
        case imap::ResponseReader::Result::NeedMore:
            return;
        case imap::ResponseReader::Result::TooLong:
        case imap::ResponseReader::Result::LiteralTooLarge:
            FailSession(FailAnswerTooLarge);
            return;
        case imap::ResponseReader::Result::Malformed:
            FailSession(FailProtocol);
            return;
        case imap::ResponseReader::Result::Complete:
            break;
        }
        HandleResponse(response);
        if (!*alive || SessionEnded(session)) return;
        // What the server sent after its OK to STARTTLS is never read as IMAP.
        if (state_ == TIMAPState::TlsHandshake) return;
    }
}

void TKorvaneIMAP::HandleResponse(const imap::Response& response)
{
    if (state_ == TIMAPState::WaitGreeting) {
        HandleGreeting(response);
        return;
    }
    switch (response.kind) {
    case imap::ResponseKind::Untagged:
        HandleUntagged(response);
        return;
    case imap::ResponseKind::Continuation:
        HandleContinuation();
        return;
    case imap::ResponseKind::Tagged:
        HandleTagged(response);
        return;
    }
}

void TKorvaneIMAP::HandleGreeting(const imap::Response& response)
{
    if (response.kind != imap::ResponseKind::Untagged) {
        FailSession(FailProtocol);
        return;
    }
    switch (imap::StatusOf(response.text)) {
    case imap::Status::Ok: {
        const auto code = imap::ResponseCode(response.text);
        if (imap::ResponseCodeName(code) == "CAPABILITY") {
            capabilities_.Take(imap::AfterName(code));
            AfterCapabilities();
        } else {
            SetState(TIMAPState::SendCapability);
        }
        return;
    }
    case imap::Status::PreAuth:
        // Logged in already, which only counts over TLS: STARTTLS is not allowed any more, and
        // nothing is read from a mailbox in plain text.
        if (tlsUp_) {
            SetState(TIMAPState::SendExamine);
        } else {
            FailSession(FailStls);
        }
        return;
    case imap::Status::Bye:
        FailSession(ByeFailure(response.text));
        return;
    case imap::Status::None:
    case imap::Status::No:
    case imap::Status::Bad:
        FailSession(FailProtocol);
        return;
    }
}

void TKorvaneIMAP::HandleUntagged(const imap::Response& response)
{
    const std::string_view text = response.text;
    const auto status = imap::StatusOf(text);
    if (status == imap::Status::Bye) {
        // Expected only as the answer to LOGOUT.
        if (state_ != TIMAPState::WaitLogout) FailSession(ByeFailure(text));
        return;
    }
    if (!AwaitsTagged()) return;  // an unsolicited answer, such as "* 3 EXISTS": nothing to do
    if (++untagged_ > untaggedLimit_) {
        FailSession(FailAnswerTooLarge);
        return;
    }
    const auto name = imap::AnswerName(text);
    // The mailbox's counts as the server last gave them, so that only growth counts as news: an
    // EXISTS after expunges, or a RECENT that did not grow, is no new mail.
    bool grew = false;
    if (status == imap::Status::None) {
        const std::string_view digits = text.substr(0, text.find(' '));
        const std::optional<std::uint32_t> count = digits == "0" ? std::optional<std::uint32_t>(0) : imap::ParseNumber(digits);
        if (name == "EXISTS" && count) {
            grew = *count > exists_;
            exists_ = *count;
        } else if (name == "RECENT" && count) {
            grew = *count > recent_;
            recent_ = *count;
        } else if (name == "EXPUNGE" && exists_ > 0) {
            --exists_;
        }
    }
    switch (state_) {
    case TIMAPState::WaitCapability:
        if (name == "CAPABILITY") capabilities_.Take(imap::AfterName(text));
        return;
    case TIMAPState::WaitExamine: {
        const auto code = imap::ResponseCode(text);
        if (status != imap::Status::Ok || imap::ResponseCodeName(code) != "UIDVALIDITY") return;
        const auto value = imap::ParseNumber(imap::AfterName(code));
        if (!value) {
            FailSession(FailProtocol);
            return;
        }
        listing_.UidValidity = *value;
        return;
    }
    case TIMAPState::WaitSearchAll:
    case TIMAPState::WaitSearchUnseen: {
        if (status != imap::Status::None || name != "SEARCH") return;
        // Several SEARCH answers to one command together have the limit of one.
        searchBytes_ += text.size();
        if (searchBytes_ > kImapSearchLimit) {
            FailSession(FailAnswerTooLarge);
            return;
        }
        auto& into = state_ == TIMAPState::WaitSearchAll ? listing_.All : listing_.Unseen;
        if (!imap::ParseSearch(imap::AfterName(text), into)) FailSession(FailProtocol);
        return;
    }
    case TIMAPState::WaitFetch: {
        if (status != imap::Status::None || name != "FETCH") return;
        const auto fetched = imap::ParseFetch(response);
        if (!fetched) {
            FailSession(FailProtocol);
            return;
        }
        // Flag changes and messages not asked for are passed over; each asked-for message
        // gets its header once.
        const auto awaited = std::lower_bound(awaitedHeaders_.begin(), awaitedHeaders_.end(), fetched->uid);
        if (!fetched->hasBody || awaited == awaitedHeaders_.end() || *awaited != fetched->uid) return;
        awaitedHeaders_.erase(awaited);
        const std::string header = WholeLines(fetched->body, fetched->bodyCut);
        Raise(OnHeaders, this, fetched->uid, header);
        return;
    }
    case TIMAPState::WaitLogin:
    case TIMAPState::WaitAuthenticate:
        // Servers may name more of what they can do once logged in.
        if (name == "CAPABILITY") capabilities_.Take(imap::AfterName(text));
        return;
    case TIMAPState::WaitIdle:
    case TIMAPState::Idling:
    case TIMAPState::SendDone:
    case TIMAPState::WaitDone:
        // News of the mailbox: more messages, or more recent ones. Expunges, flag changes and
        // keep-alives are of no interest.
        if (grew) Raise(OnIdleNews, this);
        return;
    case TIMAPState::WaitStartTls:
    case TIMAPState::WaitLogout:
    case TIMAPState::WaitGreeting:
    case TIMAPState::SendCapability:
    case TIMAPState::SendStartTls:
    case TIMAPState::TlsHandshake:
    case TIMAPState::SendLogin:
    case TIMAPState::SendAuthenticate:
    case TIMAPState::SendContinuation:
    case TIMAPState::SendExamine:
    case TIMAPState::SendSearchAll:
    case TIMAPState::SendSearchUnseen:
    case TIMAPState::Idle:
    case TIMAPState::SendFetch:
    case TIMAPState::SendLogout:
    case TIMAPState::SendIdle:
        return;
    }
}

void TKorvaneIMAP::HandleContinuation()
{
    if (state_ == TIMAPState::WaitIdle) {
        StartIdling();
        return;
    }
    // Only a login sent in parts waits for the server's go-ahead.
    if ((state_ == TIMAPState::WaitLogin || state_ == TIMAPState::WaitAuthenticate) && !continuations_.empty()) {
        continueIn_ = state_;
        SetState(TIMAPState::SendContinuation);
        return;
    }
    FailSession(FailProtocol);
}

void TKorvaneIMAP::HandleTagged(const imap::Response& response)
{
    if (!AwaitsTagged() || response.tag != tag_) {
        FailSession(FailProtocol);
        return;
    }
    const auto status = imap::StatusOf(response.text);
    if (status != imap::Status::Ok && status != imap::Status::No && status != imap::Status::Bad) {
        FailSession(FailProtocol);
        return;
    }
    const bool ok = status == imap::Status::Ok;
    // The command is over, parts not sent included.
    continuations_.clear();
    const auto session = session_;
    switch (state_) {
    case TIMAPState::WaitCapability: {
        if (!ok) return FailSession(FailProtocol);
        const auto code = imap::ResponseCode(response.text);
        if (imap::ResponseCodeName(code) == "CAPABILITY") capabilities_.Take(imap::AfterName(code));
        AfterCapabilities();
        return;
    }
    case TIMAPState::WaitStartTls:
        // Never on in plain text: the login would cross the network readable by anyone.
        if (!ok) return FailSession(FailStls);
        // The rest of this receive, if any, is dropped (HandleReceive reads no further during
        // the handshake), and so is anything sent before the handshake.
        reader_.Clear();
        SetState(TIMAPState::TlsHandshake);
        socket_.StartTls([this, session](transport::TlsOutcome outcome, int) { TlsEstablished(session, outcome); });
        return;
    case TIMAPState::WaitLogin:
    case TIMAPState::WaitAuthenticate:
        if (status == imap::Status::No) return RefuseLogin(response.text);
        if (!ok) return FailSession(FailProtocol);
        if (const auto code = imap::ResponseCode(response.text); imap::ResponseCodeName(code) == "CAPABILITY") {
            capabilities_.Take(imap::AfterName(code));
        }
        SetState(TIMAPState::SendExamine);
        return;
    case TIMAPState::WaitExamine:
        if (status == imap::Status::No) return FailSession(FailNoInbox);
        if (!ok) return FailSession(FailProtocol);
        SetState(TIMAPState::SendSearchAll);
        return;
    case TIMAPState::WaitSearchAll:
    case TIMAPState::WaitSearchUnseen:
        if (status == imap::Status::No) return FailSession(FailListRefused);
        if (!ok) return FailSession(FailProtocol);
        if (state_ == TIMAPState::WaitSearchAll) {
            SetState(TIMAPState::SendSearchUnseen);
        } else {
            Listed();
        }
        return;
    case TIMAPState::WaitFetch:
        Fetched(!ok);
        return;
    case TIMAPState::WaitLogout: {
        const auto alive = alive_;
        if (socket_.Connected()) socket_.Close();
        if (*alive) SetState(TIMAPState::WaitGreeting);
        return;
    }
    case TIMAPState::WaitIdle:
    case TIMAPState::Idling:
    case TIMAPState::SendDone:
        // The IDLE ended before our DONE: refused, or (OK) a server that idles no longer.
        if (!ok) return FailSession(FailNoIdle);
        return FailSession(FailProtocol);
    case TIMAPState::WaitDone:
        if (!ok) return FailSession(FailNoIdle);
        if (logoutAfterIdle_) {
            StopIdleTimers();
            SetState(TIMAPState::SendLogout);
        } else {
            SetState(TIMAPState::SendIdle);
        }
        return;
    case TIMAPState::WaitGreeting:
    case TIMAPState::SendCapability:
    case TIMAPState::SendStartTls:
    case TIMAPState::TlsHandshake:
    case TIMAPState::SendLogin:
    case TIMAPState::SendAuthenticate:
    case TIMAPState::SendContinuation:
    case TIMAPState::SendExamine:
    case TIMAPState::SendSearchAll:
    case TIMAPState::SendSearchUnseen:
    case TIMAPState::Idle:
    case TIMAPState::SendFetch:
    case TIMAPState::SendLogout:
    case TIMAPState::SendIdle:
        return;
    }
}

void TKorvaneIMAP::AfterCapabilities()
{
    if (!tlsUp_) {
        // A server that does not offer STARTTLS never receives a login.
        if (capabilities_.Has("STARTTLS")) {
            SetState(TIMAPState::SendStartTls);
        } else {
            FailSession(FailStls);
        }
        return;
    }
    if (capabilities_.Has("LOGINDISABLED")) {
        if (capabilities_.Has("AUTH=PLAIN")) {
            SetState(TIMAPState::SendAuthenticate);
        } else {
            FailSession(FailLoginDisabled);
        }
        return;
    }
    SetState(TIMAPState::SendLogin);
}

void TKorvaneIMAP::TlsEstablished(std::uint64_t session, transport::TlsOutcome outcome)
{
    if (SessionEnded(session) || state_ != TIMAPState::TlsHandshake) return;
    switch (outcome) {
    case transport::TlsOutcome::Established:
        // What the server said it could do in plain text may have been forged: ask again. The
        // socket asks what to do next once this returns.
        reader_.Clear();
        tlsUp_ = true;
        capabilities_.Clear();
        SetState(TIMAPState::SendCapability);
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

void TKorvaneIMAP::Listed()
{
    SortUnique(listing_.All);
    SortUnique(listing_.Unseen);
    mailbox_ = std::move(listing_);
    listing_ = {};
    const auto session = session_;
    TKorvaneIMAPHandleMode mode = KvIHM_WAIT;
    std::vector<std::uint32_t> uids;
    if (!Raise(OnMailboxListed, this, mailbox_, mode, uids)) return;
    if (SessionEnded(session)) return;
    fetchUids_ = std::move(uids);
    ApplyStep(mode, Asked::ByListing);
}

void TKorvaneIMAP::Fetched(bool refused)
{
    const auto session = session_;
    TKorvaneIMAPHandleMode mode = KvIHM_WAIT;
    if (!Raise(OnFetchDone, this, refused, mode)) return;
    if (SessionEnded(session)) return;
    ApplyStep(mode, Asked::ByFetchDone);
}

void TKorvaneIMAP::ApplyStep(TKorvaneIMAPHandleMode mode, Asked by)
{
    switch (mode) {
    case KvIHM_WAIT:
        // Idle by the owner's choice: nothing is awaited, so no silence can be too long.
        StopResponseTimer();
        SetState(TIMAPState::Idle);
        return;
    case KvIHM_LOGOUT:
        SetState(TIMAPState::SendLogout);
        return;
    case KvIHM_DISCONNECT: {
        const auto alive = alive_;
        socket_.Close();
        if (*alive) SetState(TIMAPState::WaitGreeting);
        return;
    }
    case KvIHM_IDLE:
        // Never sent to a server that did not offer it: it would answer BAD, or worse, wait.
        if (!ServerCanIdle()) {
            FailSession(FailNoIdle);
            return;
        }
        logoutAfterIdle_ = false;
        SetState(TIMAPState::SendIdle);
        return;
    case KvIHM_FETCHHEADERS:
        if (!imap::UidSet(fetchUids_).empty()) {
            SetState(TIMAPState::SendFetch);
        } else if (by == Asked::ByListing) {
            // Nothing to ask the server: the fetch is over at once.
            SetState(TIMAPState::Idle);
            Fetched(false);
        } else {
            StopResponseTimer();
            SetState(TIMAPState::Idle);
        }
        return;
    }
    // A value outside the enumeration leaves the state as it is.
}

std::string TKorvaneIMAP::Command(std::string_view text)
{
    tag_ = "a" + std::to_string(++tagNumber_);
    untagged_ = 0;
    untaggedLimit_ = kImapUntaggedLimit;
    return tag_ + " " + std::string(text) + "\r\n";
}

void TKorvaneIMAP::BuildCommand(std::string& buffer)
{
    switch (state_) {
    case TIMAPState::SendCapability:
        buffer = Command("CAPABILITY");
        SetState(TIMAPState::WaitCapability);
        return;
    case TIMAPState::SendStartTls:
        buffer = Command("STARTTLS");
        SetState(TIMAPState::WaitStartTls);
        return;
    case TIMAPState::SendLogin: {
        // Never send a line that would carry a second command: end the login instead.
        const auto userForm = imap::FormOf(username_);
        const auto passwordForm = imap::FormOf(password_);
        if (!userForm || !passwordForm) return RefuseLogin();
        // Each literal ends a part; the server's "+" lets the next one go.
        std::vector<std::string> parts{"LOGIN "};
        const std::pair<const std::string*, imap::ArgumentForm> arguments[] = {{&username_, *userForm}, {&password_, *passwordForm}};
        for (const auto& [text, form] : arguments) {
            if (text == &password_) parts.back() += ' ';
            if (form == imap::ArgumentForm::Quoted) {
                parts.back() += imap::Quoted(*text);
            } else {
                parts.back() += "{" + std::to_string(text->size()) + "}";
                parts.push_back(*text);
            }
        }
        buffer = Command(parts.front());
        for (std::size_t i = 1; i < parts.size(); ++i) continuations_.push_back(parts[i] + "\r\n");
        SetState(TIMAPState::WaitLogin);
        return;
    }
    case TIMAPState::SendAuthenticate: {
        if (!imap::FormOf(username_) || !imap::FormOf(password_)) return RefuseLogin();
        const std::string message = imap::Base64(std::string(1, '\0') + username_ + std::string(1, '\0') + password_);
        // With SASL-IR the credentials go in the command itself; otherwise after the "+".
        if (capabilities_.Has("SASL-IR")) {
            buffer = Command("AUTHENTICATE PLAIN " + message);
        } else {
            buffer = Command("AUTHENTICATE PLAIN");
            continuations_.push_back(message + "\r\n");
        }
        SetState(TIMAPState::WaitAuthenticate);
        return;
    }
    case TIMAPState::SendContinuation:
        buffer = continuations_.front();
        continuations_.pop_front();
        SetState(continueIn_);
        return;
    case TIMAPState::SendExamine:
        // EXAMINE, never SELECT: the mailbox is opened read-only, so no flag can change.
        listing_ = {};
        buffer = Command("EXAMINE INBOX");
        SetState(TIMAPState::WaitExamine);
        return;
    case TIMAPState::SendSearchAll:
        listing_.All.clear();
        searchBytes_ = 0;
        buffer = Command("UID SEARCH ALL");
        SetState(TIMAPState::WaitSearchAll);
        return;
    case TIMAPState::SendSearchUnseen:
        listing_.Unseen.clear();
        searchBytes_ = 0;
        buffer = Command("UID SEARCH UNSEEN");
        SetState(TIMAPState::WaitSearchUnseen);
        return;
    case TIMAPState::SendFetch:
        awaitedHeaders_ = fetchUids_;
        SortUnique(awaitedHeaders_);
        awaitedHeaders_.erase(std::remove(awaitedHeaders_.begin(), awaitedHeaders_.end(), 0u), awaitedHeaders_.end());
        buffer = Command("UID FETCH " + imap::UidSet(fetchUids_) + " (" + std::string(kHeaderItem) + ")");
        // One answer per message asked for, and the usual few besides.
        untaggedLimit_ = kImapUntaggedLimit + awaitedHeaders_.size();
        SetState(TIMAPState::WaitFetch);
        return;
    case TIMAPState::SendLogout:
        buffer = Command("LOGOUT");
        SetState(TIMAPState::WaitLogout);
        return;
    case TIMAPState::SendIdle:
        // A new idle period: the bound on untagged answers starts again with the command.
        buffer = Command("IDLE");
        SetState(TIMAPState::WaitIdle);
        return;
    case TIMAPState::SendDone:
        // Not a command of its own: the IDLE's tagged answer follows it.
        buffer = "DONE\r\n";
        SetState(TIMAPState::WaitDone);
        return;
    case TIMAPState::WaitGreeting:
    case TIMAPState::WaitCapability:
    case TIMAPState::WaitStartTls:
    case TIMAPState::TlsHandshake:
    case TIMAPState::WaitLogin:
    case TIMAPState::WaitAuthenticate:
    case TIMAPState::WaitExamine:
    case TIMAPState::WaitSearchAll:
    case TIMAPState::WaitSearchUnseen:
    case TIMAPState::Idle:
    case TIMAPState::WaitFetch:
    case TIMAPState::WaitLogout:
    case TIMAPState::WaitIdle:
    case TIMAPState::Idling:
    case TIMAPState::WaitDone:
        return;
    }
}

bool TKorvaneIMAP::InIdle() const noexcept
{
    return state_ == TIMAPState::SendIdle || state_ == TIMAPState::WaitIdle || state_ == TIMAPState::Idling ||
           state_ == TIMAPState::SendDone || state_ == TIMAPState::WaitDone;
}

void TKorvaneIMAP::StopIdleTimers()
{
    if (idleRenewal_ != 0) loop_.StopTimer(idleRenewal_);
    if (idleSilence_ != 0) loop_.StopTimer(idleSilence_);
    idleRenewal_ = 0;
    idleSilence_ = 0;
}

void TKorvaneIMAP::ArmIdleSilence()
{
    if (idleSilence_ != 0) loop_.StopTimer(idleSilence_);
    // Stopping a timer may destroy its closure: nothing of it is read after the stop.
    idleSilence_ = loop_.StartTimer(TimerMs(kImapIdleSilence), [this] {
        TKorvaneIMAP* const self = this;
        self->StopIdleTimers();
        self->FailSession(FailResponseTimeout);
    });
}

void TKorvaneIMAP::StartIdling()
{
    if (logoutAfterIdle_) {
        // Inside the receive: the socket asks what to send once it is over.
        SetState(TIMAPState::SendDone);
        return;
    }
    SetState(TIMAPState::Idling);
    // The server may now be quiet for as long as nothing happens: the answer bounds give way to
    // the idle ones.
    StopResponseTimer();
    StopIdleTimers();
    ArmIdleSilence();
    idleRenewal_ = loop_.StartTimer(TimerMs(kImapIdleRenewal), [this] {
        TKorvaneIMAP* const self = this;
        self->loop_.StopTimer(self->idleRenewal_);
        self->idleRenewal_ = 0;
        if (self->state_ == TIMAPState::Idling) self->EndIdling();
    });
}

void TKorvaneIMAP::EndIdling()
{
    // DONE and the IDLE's answer are an exchange like any other, bounded like one (and by the
    // idle silence, which goes on until the next IDLE stands, for an owner who turned the
    // answer bounds off). The socket is waiting on the server: it is asked to give that up and
    // send.
    if (idleRenewal_ != 0) loop_.StopTimer(idleRenewal_);
    idleRenewal_ = 0;
    SetState(TIMAPState::SendDone);
    ArmResponseTimer();
    socket_.Interrupt();
}

void TKorvaneIMAP::Logout()
{
    if (!socket_.Connected()) return;
    if (state_ == TIMAPState::Idle) {
        SetState(TIMAPState::SendLogout);
        ArmResponseTimer();
        socket_.Interrupt();
        return;
    }
    if (!InIdle()) return;
    logoutAfterIdle_ = true;
    if (state_ == TIMAPState::Idling) EndIdling();
}
