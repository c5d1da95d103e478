#pragma once
// An IMAP server over one INBOX held in memory, for tests that need a server answering whatever
// the IMAP component asks rather than a fixed transcript. It serves the connections a front end
// hands it with the subset the component speaks: CAPABILITY (IMAP4rev1, STARTTLS while the
// connection is not yet TLS and the server offers it, AUTH=PLAIN), STARTTLS, LOGIN (quoted
// strings, atoms or synchronising literals), AUTHENTICATE PLAIN, EXAMINE INBOX, UID SEARCH ALL
// and UNSEEN, UID FETCH of header fields (BODY.PEEK[HEADER.FIELDS (...)]), NOOP and LOGOUT,
// and IDLE/DONE where it is offered (OfferIdle). Anything else is answered BAD; a line beyond the
// server's limit ends the session with a BYE.
//
// TLS is the front end's business: STARTTLS is answered OK and the connection counts as TLS from
// then on (the in-memory transport plays the handshake on the client's side).
//
// Each session sees the mailbox as it was when it examined it: messages delivered, read or
// removed meanwhile, and a renumbering, show in the next session. Nothing a session does changes
// the mailbox (EXAMINE is read-only and BODY.PEEK sets no flag). The one exception is IDLE: a
// session idling on the INBOX hears at once of every message delivered ("* n EXISTS", n counting
// its own view, which then includes the message); one that examined the INBOX and is not idling
// hears of what came meanwhile right after the go-ahead of its next IDLE, as servers do, so that
// no delivery between two IDLEs goes unreported. Removals, seen flags and a renumbering are never
// reported while idling.

#include "platform/loop/EventLoop.h"
#include "testdoubles/scripted/ScriptedServer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scripted {

class ImapMaildrop {
public:
    // How the connection handed to Serve began: in plain text (STARTTLS may follow) or in TLS.
    enum class Security : std::uint8_t { Plain, Tls };

    ImapMaildrop(std::string user, std::string password, std::uint32_t uidValidity = 1);
    ~ImapMaildrop();
    ImapMaildrop(const ImapMaildrop&) = delete;
    ImapMaildrop& operator=(const ImapMaildrop&) = delete;

    // Adds an unseen message (CRLF line ends); returns its UID, above every UID given before.
    // Every session idling on the INBOX is told of it before this returns (see above).
    std::uint32_t Deliver(std::string message);
    // Sets the \Seen flag of a message, as a client on another device reading it would. False
    // when no message has that UID.
    bool MarkSeen(std::uint32_t uid);
    // Removes (expunges) a message. False when no message has that UID.
    bool Remove(std::uint32_t uid);
    // Renumbers the mailbox, as a server that rebuilt its index does: a new UIDVALIDITY (not 0),
    // and the messages get UIDs from 1 again, in their order.
    void SetUidValidity(std::uint32_t uidValidity);
    // The password a login must give from now on.
    void SetPassword(std::string password) { password_ = std::move(password); }
    // Whether the capabilities of a plain-text connection name STARTTLS (and the server accepts
    // it); true by default.
    void OfferStartTls(bool offer) noexcept { offerStartTls_ = offer; }

    // IDLE. Whether the capabilities name IDLE and the server accepts the command; false by
    // default, so that the capabilities every existing transcript expects stay as they were.
    void OfferIdle(bool offer) noexcept { offerIdle_ = offer; }
    // Whether IDLE, though offered, is refused with NO.
    void RefuseIdle(bool refuse) noexcept { refuseIdle_ = refuse; }
    // Whether news of delivered mail also names the messages recent to the session ("* n
    // RECENT" after the EXISTS: those delivered since its EXAMINE); false by default.
    void ReportRecent(bool report) noexcept { reportRecent_ = report; }
    // A server that answers IDLE's go-ahead with untagged lines without end. From the next
    // go-ahead on, each idling session gets a chunk of kIdleFloodChunk lines on every tick of
    // kIdleFloodTickMs on `loop`, but only when the client has taken the chunk before (where
    // the front end can tell, see Connection::Unread), until the idle or the session ends. So a
    // client that never stops reading sees no end, and a test stays bounded by the time it runs.
    // IdleFlood::None stops the floods under way at their next tick. `loop` must outlive the
    // maildrop.
    enum class IdleFlood : std::uint8_t {
        None,
        KeepAlives,  // "* OK Still here"
        Exists,      // "* n EXISTS" with the session's count, as a server gone mad would
    };
    static constexpr std::size_t kIdleFloodChunk = 64;
    static constexpr std::uint32_t kIdleFloodTickMs = 1;
    void FloodIdle(EventLoop& loop, IdleFlood flood);
    // Writes "* OK Still here" to every session idling now; returns how many.
    std::size_t KeepIdlersAlive();
    // Closes every session idling now without a word, as a server or a NAT dropping them does
    // (the client reads the end of the stream); returns how many.
    std::size_t DropIdlers();
    // IDLE commands received in all sessions (accepted, refused or not offered), and the
    // sessions idling now (between the go-ahead and DONE, or the end of the session).
    std::size_t IdleCommands() const noexcept { return idleCommands_; }
    std::size_t Idling() const noexcept;
    // Lines the floods have written in all.
    std::size_t IdleFloodLines() const noexcept { return idleFloodLines_; }

    std::uint32_t UidValidity() const noexcept { return uidValidity_; }
    // The UIDs of every message and of the unseen ones, ascending.
    std::vector<std::uint32_t> Uids() const;
    std::vector<std::uint32_t> UnseenUids() const;
    std::size_t Messages() const noexcept { return messages_.size(); }
    // Logins (LOGIN or AUTHENTICATE) that arrived before the connection was TLS.
    std::size_t LoginsInClearText() const noexcept { return loginsInClearText_; }

    // Called after a session answered UID SEARCH UNSEEN, with what that session listed: the
    // UIDVALIDITY, every UID (its UID SEARCH ALL) and the unseen ones.
    std::function<void(const Connection& connection, std::uint32_t uidValidity, const std::vector<std::uint32_t>& all,
                       const std::vector<std::uint32_t>& unseen)>
        onListed;

    // Starts a session on a new connection: the greeting now, the answers as commands come.
    void Serve(std::unique_ptr<Connection> connection, Security security = Security::Plain);

private:
    struct Message {
        std::uint32_t uid = 0;
        bool seen = false;
        std::string text;
    };
    struct Session;
    void Take(Session& session, std::string_view bytes);
    void Command(Session& session, const std::string& line);
    void Search(Session& session, const std::string& tag, const std::string& criterion);
    void Fetch(Session& session, const std::string& tag, const std::string& arguments);
    void Login(Session& session, const std::string& tag, const std::string& user, const std::string& password);
    std::string Capabilities(const Session& session) const;
    void Idle(Session& session, const std::string& tag);
    void WhileIdling(Session& session, const std::string& line);
    void StopIdling(Session& session);
    void StopFlood(Session& session);
    void TellNews(Session& session);
    void Flood(Session& session);
    void End(Session& session);

    std::string user_;
    std::string password_;
    std::uint32_t uidValidity_;
    std::uint32_t nextUid_ = 1;
    bool offerStartTls_ = true;
    bool offerIdle_ = false;
    bool refuseIdle_ = false;
    bool reportRecent_ = false;
    IdleFlood idleFlood_ = IdleFlood::None;
    EventLoop* loop_ = nullptr;
    std::size_t loginsInClearText_ = 0;
    std::size_t idleCommands_ = 0;
    std::size_t idleFloodLines_ = 0;
    std::vector<Message> messages_;
    std::vector<std::unique_ptr<Session>> sessions_;
};

}  // namespace scripted
