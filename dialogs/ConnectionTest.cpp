/*
 * Runs one connection test on POP3 and IMAP components owned by this object, using IMAP only when
 * the server text parses with the IMAP protocol. Wire attaches every handler once, at
 * construction. Start resets the per-test state, bumps generation_, arms the overall limit timer
 * and connects. Every ending goes through Conclude, which acts only while running_ is set, then
 * clears it and bumps generation_. Posted calls and the timer compare the generation they
 * captured, so an event from an ended or replaced test does nothing. Only the first failure text
 * and the first refused certificate of a test are kept.
 */
#include "dialogs/ConnectionTest.h"

#include "platform/text/Cp932.h"

#include <algorithm>
#include <cstdint>

namespace {

const std::string& SuccessText()
{
    static const std::string text = cp932::Text("接続テストに成功しました。サーバーにあるメール: ");
    return text;
}
const std::string& MailUnitText()
{
    static const std::string text = cp932::Text("通");
    return text;
}
const std::string& FailurePrefix()
{
    static const std::string text = cp932::Text("接続テストに失敗しました: ");
    return text;
}
const std::string& AuthFailedText()
{
    static const std::string text = cp932::Text("認証に失敗しました。ユーザーネームとパスワードを確認してください");
    return text;
}
const std::string& ClosedEarlyText()
{
    static const std::string text = cp932::Text("メール一覧を受け取る前に接続が切れました");
    return text;
}
const std::string& OverallLimitText()
{
    static const std::string text = cp932::Text("時間内に終わりませんでした");
    return text;
}
const std::string& CancelledText()
{
    static const std::string text = cp932::Text("接続テストを中止しました");
    return text;
}

}  // namespace

const std::string& TConnectionTest::RunningText()
{
    static const std::string text = cp932::Text("接続テスト中です...");
    return text;
}

// resolver_ must exist before ownTransport_, which takes *resolver_, and both before pop_ and
// imap_, which use the transport; the members are declared in that order.
TConnectionTest::TConnectionTest(EventLoop& loop, std::string trustFile)
    : loop_(loop),
      resolver_(std::make_unique<transport::SystemResolver>(loop)),
      ownTransport_(std::make_unique<transport::TcpTransport>(loop, *resolver_, std::move(trustFile))),
      pop_(loop, *ownTransport_),
      imap_(loop, *ownTransport_)
{
    Wire();
}

// resolver_ and ownTransport_ stay empty here; both components use the transport passed in.
TConnectionTest::TConnectionTest(EventLoop& loop, transport::Transport& transport)
    : loop_(loop), pop_(loop, transport), imap_(loop, transport)
{
    Wire();
}

TConnectionTest::~TConnectionTest()
{
    // OnFinished is cleared first, so nothing the teardown below triggers can report to the owner.
    // The generation bump, and alive_ dying with the object, make any posted call return early.
    OnFinished = nullptr;
    StopLimitTimer();
    running_ = false;
    ++generation_;
    Disconnect();
}

void TConnectionTest::Disconnect()
{
    pop_.Disconnect();
    imap_.Disconnect();
}

void TConnectionTest::SetCaFile(std::string file)
{
    // pop_ gets a copy, while imap_ takes the moved string, so imap_ must come last.
    pop_.SetCaFile(file);
    imap_.SetCaFile(std::move(file));
}

void TConnectionTest::SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds response)
{
    pop_.SetConnectTimeout(connect);
    pop_.SetResponseTimeout(response);
    imap_.SetConnectTimeout(connect);
    imap_.SetResponseTimeout(response);
}

void TConnectionTest::Wire()
{
    // The component's digest mode is read before Wire changes anything, and it is kept in
    // initialDigest_ so Start can return to it for stored values other than 0 and 1.
    const TAPOPDigestMode initialDigest = pop_.APOPDigestMode();

    // A failure may or may not be followed by OnDisConnect (a failed lookup or connect is not),
    // so the test ends from the loop once the failing event has returned.
    auto fail = [this](const std::string& text) {
        if (!running_) return;
        // Keeping only the first text means errors raised while tearing down do not hide the
        // cause.
        if (failure_.empty()) failure_ = text;
        const auto generation = generation_;
        // Concluding is posted, not done here, so the failing event has returned first. The
        // captured generation makes the call a no-op if the test has ended or restarted meanwhile.
        loop_.Post([this, generation, alive = std::weak_ptr<int>(alive_)] {
            if (alive.expired() || generation != generation_ || !running_) return;
            Disconnect();
            Conclude({TConnectionTestResult::Outcome::Failed, 0, FailurePrefix() + failure_, certificate_});
        });
    };

    pop_.OnLoginSuccess = [this](TKorvanePOP3*, TKorvanePOP3HandleMode& mode, std::int32_t&) {
        if (!running_) return;
        mode = useUidl_ ? KvPHM_GETUIDL : KvPHM_GETLIST;
    };
    auto listed = [this](TKorvanePOP3*, std::int32_t count, const std::string&, TKorvanePOP3HandleMode&, std::int32_t&) {
        if (!running_) return;
        // listed_ is set before the disconnect so that the disconnect handler reports success.
        listed_ = true;
        mailCount_ = count;
        // As a check ends: no QUIT, the connection is simply closed.
        pop_.Disconnect();
    };
    pop_.OnUidlSuccess = listed;
    pop_.OnListSuccess = listed;
    auto ended = [this](TKorvaneClientSocketAPC*) {
        if (!running_) return;
        // With no failure recorded, a disconnect before listing reports the closed-early text.
        if (listed_) {
            Conclude({TConnectionTestResult::Outcome::Success, mailCount_,
                      SuccessText() + std::to_string(mailCount_) + MailUnitText(), std::nullopt});
        } else {
            Conclude({TConnectionTestResult::Outcome::Failed, 0,
                      FailurePrefix() + (failure_.empty() ? ClosedEarlyText() : failure_), certificate_});
        }
    };
    pop_.OnDisConnect = ended;
    // A certificate that did not verify is kept for the user to judge.
    auto keepCertificate = [this](int code, TKorvaneClientSocketAPC& socket) {
        // Only codes FailCertificate and FailCertificateChanged keep a certificate, and only the
        // first of a test.
        if (running_ && !certificate_ && (code == TKorvanePOP3::FailCertificate || code == TKorvanePOP3::FailCertificateChanged)) {
            certificate_ = socket.RefusedCertificate();
        }
    };
    pop_.OnConnectionFailed = [this, fail, keepCertificate](TKorvanePOP3*, int code, const std::string& message) {
        keepCertificate(code, pop_.Socket());
        fail(message);
    };
    pop_.OnAuthenticationFailed = [fail](TKorvanePOP3*) { fail(AuthFailedText()); };
    pop_.OnFailLookup = [fail](void*, int, const std::string& message, std::uint32_t) { fail(message); };
    pop_.OnSocketError = [fail](void*, int, const std::string& message, std::uint32_t) { fail(message); };
    // OnError reports our own Disconnect (code 2) and a second Connect (code 1): neither is news.

    imap_.OnMailboxListed = [this](TKorvaneIMAP*, const TImapMailbox& mailbox, TKorvaneIMAPHandleMode& mode,
                                   std::vector<std::uint32_t>&) {
        if (!running_) {
            // A mailbox listed after the test has ended makes the component disconnect instead.
            mode = KvIHM_DISCONNECT;
            return;
        }
        listed_ = true;
        // The INBOX size is clamped to INT32_MAX so it fits MailCount.
        mailCount_ = static_cast<std::int32_t>(std::min<std::size_t>(mailbox.All.size(), INT32_MAX));
        // As a check ends: LOGOUT, and the server closes.
        mode = KvIHM_LOGOUT;
    };
    imap_.OnDisConnect = ended;
    imap_.OnConnectionFailed = [this, fail, keepCertificate](TKorvaneIMAP*, int code, const std::string& message) {
        // Once the mailbox is listed the test has succeeded: a slow LOGOUT changes nothing.
        if (listed_) return;
        keepCertificate(code, imap_.Socket());
        fail(message);
    };
    imap_.OnAuthenticationFailed = [fail](TKorvaneIMAP*) { fail(AuthFailedText()); };
    imap_.OnFailLookup = [fail](void*, int, const std::string& message, std::uint32_t) { fail(message); };
    imap_.OnSocketError = [this, fail](void*, int, const std::string& message, std::uint32_t) {
        // Socket errors after listing are ignored, so the close that follows LOGOUT cannot turn
        // success into failure.
        if (!listed_) fail(message);
    };

    pop_.SetAPOPDigestMode(initialDigest);
    initialDigest_ = initialDigest;
}

void TConnectionTest::Start(const TConnectionTestAccount& account)
{
    // A running test is stopped without Conclude, so its OnFinished never comes; the generation
    // bump disarms its posted calls and timer.
    if (running_) {
        StopLimitTimer();
        running_ = false;
        ++generation_;
        Disconnect();
    }
    // Bumped on every Start, so no value captured by an earlier test can match this one.
    ++generation_;
    running_ = true;
    listed_ = false;
    mailCount_ = 0;
    failure_.clear();
    certificate_.reset();
    useUidl_ = account.UseUidl;

    pop_.SetAddress(std::string());
    pop_.SetHost(account.Server);
    pop_.SetUsername(account.UserName);
    pop_.SetPassword(account.Password);
    pop_.SetAPOPAuthentication(account.APOPAuth);
    // Stored 0 selects hex and 1 binary; any other value returns to the mode the component had at
    // construction.
    switch (account.DigestMode) {
    case 0: pop_.SetAPOPDigestMode(ADM_HEX_STR); break;
    case 1: pop_.SetAPOPDigestMode(ADM_BINARY_STR); break;
    default: pop_.SetAPOPDigestMode(initialDigest_); break;
    }

    const auto generation = generation_;
    // The limit is 180000 ms. If the test already failed, its first failure text is reported;
    // otherwise the overall-limit text is used.
    limitTimer_ = loop_.StartTimer(static_cast<std::uint32_t>(kConnectionTestLimit.count()), [this, generation] {
        if (generation != generation_ || !running_) return;
        if (failure_.empty()) failure_ = OverallLimitText();
        Conclude({TConnectionTestResult::Outcome::Failed, 0, FailurePrefix() + failure_, certificate_});
        // Conclude runs before Disconnect, so any failure the disconnect raises finds running_
        // false and is dropped.
        Disconnect();
    });
    const auto address = ParseServerAddress(account.Server);
    // A server text that does not parse, or that names another protocol, is tested over POP3.
    if (address && address->protocol == MailProtocol::Imap) {
        imap_.SetHost(account.Server);
        imap_.SetUsername(account.UserName);
        imap_.SetPassword(account.Password);
        imap_.Connect();
    } else {
        pop_.Connect();
    }
}

void TConnectionTest::Cancel()
{
    if (!running_) return;
    // Concluding first means handlers fired by the Disconnect below find running_ false.
    Conclude({TConnectionTestResult::Outcome::Cancelled, 0, CancelledText(), std::nullopt});
    Disconnect();
}

void TConnectionTest::StopLimitTimer()
{
    // Timer id 0 means no timer; resetting it keeps a second call from stopping the timer again.
    if (limitTimer_ != 0) loop_.StopTimer(limitTimer_);
    limitTimer_ = 0;
}

void TConnectionTest::Conclude(TConnectionTestResult result)
{
    if (!running_) return;
    // running_ is cleared and generation_ bumped before the handler runs, so a handler that calls
    // Start begins a fresh test instead of cancelling this one.
    running_ = false;
    ++generation_;
    StopLimitTimer();
    if (OnFinished) {
        auto handler = OnFinished;  // the handler may replace itself
        handler(result);
    }
}
