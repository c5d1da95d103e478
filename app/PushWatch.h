#pragma once
// TPushWatch: the idling connections that let the server tell of new mail at once (IMAP IDLE),
// between the checks of the cycle. It owns one IMAP component per pushed account and nothing
// else: no widget, no table, no log. Whatever a server says while idling becomes one call of
// OnNews; what to do about it (a check soon, or later when the cycle is busy) is the
// controller's business.
//
// Which accounts: of the accounts it is given (IMAP accounts in table order), the first
// kMaxIdling whose servers offer IDLE. Whether a server offers it is known only once a
// connection has examined the INBOX, so the watch opens the first kMaxIdling accounts, and each
// one that turns out not to offer IDLE (or refuses the login or the TLS, or is no IMAP server
// text) gives its place to the next account in the table. The rest are checked at the interval
// only; a refused account has its place back once the cycle has checked it successfully.
//
// A connection that drops or fails is opened again after a delay that starts at kFirstRetryMs
// and doubles up to kLastRetryMs; an account that then idles for kSteadyMs starts from the
// first delay again. Drops are nobody's business but the watch's: a server that stays away shows
// in the account's next check, which fails with its own words. Every connection that begins to
// idle shows its owner the mailbox it examined (OnIdleStarted), so that mail delivered while no
// connection idled (before the first, during a reconnection) need not wait for the interval.
//
// Pauses (sleep, no network) close every connection; when the last pause ends every account is
// opened again at once. Watch replaces the whole set (closing first), and Close ends it for good
// (the exit).
//
// Runs on the loop's thread. The loop and the transport must outlive the watch.

#include "imap/KorvaneIMAP.h"
#include "platform/loop/EventLoop.h"
#include "platform/loop/TTimer.h"
#include "platform/network/Transport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One account the watch may push: its position in the table and what its connection needs.
struct TPushAccount {
    std::int32_t position = -1;
    std::string server;    // "imap://..." or "imaps://..."
    std::string user;      // code page 932 bytes, as the check sends them
    std::string password;
};

class TPushWatch {
public:
    // At most this many connections idle at once (servers limit connections per user and
    // address; a desktop program keeps its share small).
    static constexpr std::size_t kMaxIdling = 16;
    static constexpr std::uint32_t kFirstRetryMs = 5000;
    static constexpr std::uint32_t kLastRetryMs = 5 * 60 * 1000;
    static constexpr std::uint32_t kSteadyMs = 2 * 60 * 1000;

    // Why the connections are closed for now; several may hold at once.
    enum class Pause : std::uint8_t { Sleep = 1, NoNetwork = 2 };

    // How an account stands with the watch.
    enum class State : std::uint8_t {
        Waiting,      // not opened: the kMaxIdling places are taken, or the watch is paused
        Connecting,   // a connection is on its way to idling
        Idling,       // the server tells of new mail at once
        Retrying,     // the connection ended; another follows after the delay
        NoIdle,       // the server does not offer IDLE: checked at the interval only
        Refused,      // the login, the server text or the TLS was refused: tried again after the
                      // account's next successful check, or the next Watch
    };

    TPushWatch(EventLoop& loop, transport::Transport& transport);
    ~TPushWatch();
    TPushWatch(const TPushWatch&) = delete;
    TPushWatch& operator=(const TPushWatch&) = delete;

    // PEM file of trusted CAs for every connection (tests); empty: the system's trust store.
    void SetCaFile(std::string file) { caFile_ = std::move(file); }
    // What the connections go through from the next one on (the one given at construction until
    // set). Must outlive the watch.
    void SetTransport(transport::Transport& transport) noexcept { transport_ = &transport; }

    // Closes every connection and watches `accounts` (in table order) from now on, opening the
    // first kMaxIdling at once unless paused.
    void Watch(std::vector<TPushAccount> accounts);
    // Closes every connection and forgets the accounts; nothing is opened again until Watch.
    void Close();
    // The cycle checked the account at `position` successfully: an account refused before (its
    // login, its certificate, STARTTLS) is tried once more, since what stood in the way may be
    // gone (a password corrected on the server, a certificate renewed or trusted).
    void AccountChecked(std::int32_t position);
    // Sets or clears one reason for keeping the connections closed.
    void SetPaused(Pause reason, bool paused);
    bool Paused() const noexcept { return pauses_ != 0; }

    // How the account at `position` stands; Waiting for a position the watch was not given.
    State StateOf(std::int32_t position) const;
    // The positions whose connections idle now, in table order.
    std::vector<std::int32_t> IdlingPositions() const;
    // The positions holding one of the kMaxIdling places (idling, on the way, or retrying).
    std::vector<std::int32_t> PushedPositions() const;
    // The delay the account's next reconnection waits (kFirstRetryMs until it has dropped).
    std::uint32_t NextRetryMs(std::int32_t position) const;

    // The server of the account at `position` reported new mail. May come several times for one
    // delivery. Neither handler may call Watch or Close.
    std::function<void(TPushWatch* Sender, std::int32_t position)> OnNews;
    // The account's connection examined its INBOX and begins to idle.
    std::function<void(TPushWatch* Sender, std::int32_t position, const TImapMailbox& mailbox)> OnIdleStarted;

private:
    struct Entry;

    void Fill();
    void Open(Entry& entry);
    void Stop(Entry& entry);
    void StopAll();
    void Listed(Entry& entry, const TImapMailbox& mailbox, TKorvaneIMAPHandleMode& mode);
    void Ended(Entry& entry);
    void Failed(Entry& entry, int code);
    void Retry(Entry& entry);
    const Entry* Find(std::int32_t position) const;
    static bool HoldsPlace(State state) noexcept;

    EventLoop& loop_;
    transport::Transport* transport_;
    std::string caFile_;
    std::vector<std::unique_ptr<Entry>> entries_;
    unsigned pauses_ = 0;
    bool filling_ = false;
};
