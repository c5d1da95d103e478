// How a TKorvaneIMAP session reports its failures: the texts of its codes (those it shares with
// the POP3 component are that component's), the socket's errors mapped to them, the login
// refusals that only mean "later", and the one way a failed session ends (the failure reported,
// then Disconnect).

#include "imap/KorvaneIMAP.h"

#include "platform/text/Cp932.h"

#include <cstdint>
#include <string>
#include <string_view>

const std::string& TKorvaneIMAP::ConnectionFailedText(int code)
{
    static const std::string startTls = cp932::Text("サーバーがSTARTTLSに対応していません");
    static const std::string texts[] = {
        cp932::Text("サーバーがパスワードでのログインを受け付けていません"),
        cp932::Text("受信箱(INBOX)を開けませんでした"),
        cp932::Text("サーバーから接続を終了されました"),
        cp932::Text("サーバーからの応答を解釈できません"),
    };
    static const std::string noIdle = cp932::Text("サーバーがIDLEに対応していません");
    static const std::string none;
    if (code == FailStls) return startTls;
    if (code == FailNoIdle) return noIdle;
    if (code >= FailLoginDisabled && code <= FailProtocol) return texts[code - FailLoginDisabled];
    // The codes of the POP3 component that this one raises mean the same here.
    switch (code) {
    case FailNoAddress:
    case FailConnect:
    case FailLookup:
    case FailTimeout:
    case FailResponseTimeout:
    case FailTlsHandshake:
    case FailCertificate:
    case FailCertificateChanged:
    case FailServerText:
    case FailListRefused:
    case FailAnswerTooLarge:
    case FailListingCut:
    case FailMailboxInUse:
    case FailServerTemporary:
        return TKorvanePOP3::ConnectionFailedText(code);
    default:
        return none;
    }
}

const std::string& TKorvaneIMAP::ErrorText(int code)
{
    return TKorvanePOP3::ErrorText(code);
}

void TKorvaneIMAP::FailSession(int code)
{
    const auto session = session_;
    StopResponseTimer();
    if (!Raise(OnConnectionFailed, this, code, ConnectionFailedText(code))) return;
    if (!SessionEnded(session)) Disconnect();
}

int TKorvaneIMAP::TemporaryRefusal(std::string_view text)
{
    // RFC 5530: the password may well be right; these are not authentication failures.
    const auto name = imap::ResponseCodeName(imap::ResponseCode(text));
    if (name == "INUSE") return FailMailboxInUse;
    if (name == "UNAVAILABLE") return FailServerTemporary;
    return 0;
}

int TKorvaneIMAP::ByeFailure(std::string_view text)
{
    const int temporary = TemporaryRefusal(text);
    return temporary != 0 ? temporary : FailServerBye;
}

void TKorvaneIMAP::RefuseLogin(std::string_view text)
{
    if (const int code = TemporaryRefusal(text); code != 0) return FailSession(code);
    const auto session = session_;
    if (!Raise(OnAuthenticationFailed, this)) return;
    if (!SessionEnded(session)) Disconnect();
}

void TKorvaneIMAP::HandleSocketError(int code, const std::string& message, std::uint32_t lastError)
{
    // Each event may destroy the component; the next one is raised only when it still exists.
    auto failed = [&](int failure) { return Raise(OnConnectionFailed, this, failure, ConnectionFailedText(failure)); };
    auto socketError = [&] { Raise(OnSocketError, static_cast<void*>(&socket_), code, message, lastError); };
    switch (code) {
    case TKorvaneClientSocketAPC::ErrLookup:
        if (socket_.LastConnectFailure() == transport::ConnectFailure::LookupTemporary) {
            // No network or no answer from the name server: the name may well be right.
            if (failed(FailTimeout)) socketError();
            return;
        }
        if (failed(FailLookup)) Raise(OnFailLookup, static_cast<void*>(&socket_), code, message, lastError);
        return;
    case TKorvaneClientSocketAPC::ErrConnect: {
        int failure = FailConnect;
        switch (socket_.LastConnectFailure()) {
        case transport::ConnectFailure::Timeout: failure = FailTimeout; break;
        case transport::ConnectFailure::TlsHandshake: failure = FailTlsHandshake; break;
        case transport::ConnectFailure::TlsCertificate: failure = FailCertificate; break;
        case transport::ConnectFailure::TlsCertificateChanged: failure = FailCertificateChanged; break;
        case transport::ConnectFailure::Lookup:
        case transport::ConnectFailure::LookupTemporary:
        case transport::ConnectFailure::Socket:
        case transport::ConnectFailure::Connect: break;
        }
        if (failed(failure)) socketError();
        return;
    }
    case TKorvaneClientSocketAPC::ErrSocket:
        // No socket means no connection and, after it, no OnDisConnect: without this the owner
        // would wait for the session's end for ever.
        if (!failed(FailConnect)) return;
        if (Raise(OnError, static_cast<void*>(&socket_), code, message, lastError)) socketError();
        return;
    default:
        if (Raise(OnError, static_cast<void*>(&socket_), code, message, lastError)) socketError();
        return;
    }
}
