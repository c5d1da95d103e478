#pragma once
// The account editor's connection test: one real check with the values as typed (connect, log in,
// UIDL or LIST, disconnect; over IMAP: log in, examine the INBOX, search, log out) on components of
// its own, never the check cycle's. Nothing
// stored changes. It can be cancelled, and it always ends: the component's connect and response
// time-outs bound each step, and kConnectionTestLimit bounds the whole test.

#include "platform/loop/EventLoop.h"
#include "platform/network/Resolver.h"
#include "platform/network/TcpTransport.h"
#include "imap/KorvaneIMAP.h"
#include "pop3/KorvanePOP3.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

inline constexpr std::chrono::milliseconds kConnectionTestLimit = std::chrono::minutes(3);

struct TConnectionTestAccount {
    std::string Server;    // the server text, as POPServer holds it (its scheme chooses POP3 or IMAP)
    std::string UserName;
    std::string Password;
    bool APOPAuth = false;
    std::uint8_t DigestMode = 0;  // as stored: 0 hex, 1 binary; other values keep the component's setting
    bool UseUidl = true;          // UIDL as notify mode 1 asks, else LIST
};

struct TConnectionTestResult {
    enum class Outcome { Success, Failed, Cancelled };
    Outcome Result = Outcome::Failed;
    std::int32_t MailCount = 0;  // messages listed (over IMAP: in the INBOX), on success
    std::string Text;            // what to show (code page 932)
    // The server's certificate when the test failed because it did not verify (codes 7 and 31),
    // for the user to judge and perhaps trust.
    std::optional<transport::ServerCertificate> Certificate;
};

class TConnectionTest {
public:
    // The loop must outlive the test. Tests may give their own transport (TLS trust, loopback
    // servers); by default the system's resolver and TCP are used, with the servers the user
    // trusts on purpose in `trustFile` (TrustedServersFile).
    TConnectionTest(EventLoop& loop, std::string trustFile);
    TConnectionTest(EventLoop& loop, transport::Transport& transport);
    ~TConnectionTest();
    TConnectionTest(const TConnectionTest&) = delete;
    TConnectionTest& operator=(const TConnectionTest&) = delete;

    // Starts a test; one already running is cancelled first (without reporting). OnFinished comes
    // later from the loop, exactly once per Start, never inside Start.
    void Start(const TConnectionTestAccount& account);
    // Ends a running test at once; OnFinished then reports Cancelled (from inside this call).
    // Nothing happens when no test runs.
    void Cancel();
    bool Running() const noexcept { return running_; }

    // PEM file of CAs to trust instead of the system's store (empty: the system's). For tests.
    void SetCaFile(std::string file);
    // Per-step bounds of the component; the defaults are the component's own.
    void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds response);

    std::function<void(const TConnectionTestResult&)> OnFinished;

    // The texts the test shows (code page 932).
    static const std::string& RunningText();

private:
    void Wire();
    void Conclude(TConnectionTestResult result);
    void StopLimitTimer();
    void Disconnect();

    EventLoop& loop_;
    std::unique_ptr<transport::SystemResolver> resolver_;
    std::unique_ptr<transport::TcpTransport> ownTransport_;
    TKorvanePOP3 pop_;
    TKorvaneIMAP imap_;
    bool running_ = false;
    bool listed_ = false;
    std::int32_t mailCount_ = 0;
    bool useUidl_ = true;
    std::string failure_;  // the first failure's text of the test under way
    std::optional<transport::ServerCertificate> certificate_;  // what the TLS layer refused in it
    std::uint64_t generation_ = 0;
    EventLoop::TimerId limitTimer_ = 0;
    TAPOPDigestMode initialDigest_ = ADM_BINARY_STR;
    // Calls posted to the loop hold this weakly: a test object gone by then is left alone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
