// How a TKorvanePOP3 session reports its failures: the texts of its codes, the socket's errors
// mapped to them, the login refusals that only mean "later", and the one way a failed session
// ends (the failure reported, then Disconnect).

#include "pop3/KorvanePOP3.h"

#include "platform/text/Cp932.h"

#include <cctype>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

const std::string& TKorvanePOP3::ConnectionFailedText(int code)
{
    static const std::string texts[] = {
        cp932::Text("アドレス、ホスト名ともに空です"),
        cp932::Text("ソケットエラーです"),
        cp932::Text("ルックアップに失敗"),
        cp932::Text("サーバーへの接続がタイムアウトしました"),
        cp932::Text("サーバーからの応答がタイムアウトしました"),
        cp932::Text("TLS接続を確立できませんでした"),
        cp932::Text("サーバー証明書を確認できませんでした"),
        cp932::Text("サーバーがSTLSに対応していません"),
        cp932::Text("サーバーの指定が正しくありません"),
        cp932::Text("メール一覧の取得を拒否されました"),
        cp932::Text("サーバーからの応答が大きすぎます"),
        cp932::Text("メール一覧の受信中に接続が切断されました"),
        cp932::Text("MD5を利用できないためAPOPでログインできません"),
        cp932::Text("サーバーのAPOPタイムスタンプが正しくないためAPOPでログインできません"),
        cp932::Text("メールボックスが他のプログラムで使用中です"),
        cp932::Text("ログインの間隔が短すぎるためサーバーに断られました"),
        cp932::Text("サーバーの一時的な障害のためログインできません"),
    };
    static const std::string changed = cp932::Text("サーバーの証明書が変わりました");
    static const std::string none;
    constexpr int count = static_cast<int>(std::size(texts));
    if (code == FailCertificateChanged) return changed;
    return code >= 1 && code <= count ? texts[code - 1] : none;
}

const std::string& TKorvanePOP3::ErrorText(int code)
{
    static const std::string texts[] = {
        cp932::Text("すでに接続しています"),
        cp932::Text("強制切断をしました"),
    };
    static const std::string none;
    return code >= 1 && code <= 2 ? texts[code - 1] : none;
}

void TKorvanePOP3::FailSession(int code)
{
    const auto session = session_;
    StopResponseTimer();
    if (!Raise(OnConnectionFailed, this, code, ConnectionFailedText(code))) return;
    if (!SessionEnded(session)) Disconnect();
}

namespace {

// The code of a login refusal that says to try again later, or 0. The response code stands in
// brackets right after "-ERR "; its letters are compared without regard to case, and a code with
// a further level ("SYS/TEMP/..."), were one ever defined, counts as its parent.
int TemporaryRefusal(std::string_view line)
{
    if (line.size() < 6 || line.substr(0, 5) != "-ERR " || line[5] != '[') return 0;
    const auto close = line.find(']', 6);
    if (close == std::string_view::npos) return 0;
    std::string code(line.substr(6, close - 6));
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto is = [&](std::string_view name) { return code == name || code.starts_with(std::string(name) + "/"); };
    if (is("IN-USE")) return TKorvanePOP3::FailMailboxInUse;
    if (is("LOGIN-DELAY")) return TKorvanePOP3::FailLoginDelay;
    if (is("SYS/TEMP")) return TKorvanePOP3::FailServerTemporary;
    return 0;
}

}  // namespace

void TKorvanePOP3::RefuseLogin(std::string_view line)
{
    if (const int code = TemporaryRefusal(line); code != 0) {
        FailSession(code);
        return;
    }
    const auto session = session_;
    if (!Raise(OnAuthenticationFailed, this)) return;
    if (!SessionEnded(session)) Disconnect();
}

void TKorvanePOP3::RaiseError(void* sender, int code, const std::string& message, std::uint32_t lastError)
{
    Raise(OnError, sender, code, message, lastError);
}

void TKorvanePOP3::HandleSocketError(int code, const std::string& message, std::uint32_t lastError)
{
    // Each event may destroy the component; the next one is raised only when it still exists.
    auto failed = [&](int failure) { return Raise(OnConnectionFailed, this, failure, ConnectionFailedText(failure)); };
    auto socketError = [&] { Raise(OnSocketError, static_cast<void*>(&socket_), code, message, lastError); };
    switch (code) {
    case TKorvaneClientSocketAPC::ErrLookup:
        if (socket_.LastConnectFailure() == transport::ConnectFailure::LookupTemporary) {
            // No network or no answer from the name server: the name may well be right, so this
            // is no lookup failure (which halts checking) but one that the next check may not meet.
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
