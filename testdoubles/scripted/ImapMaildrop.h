#pragma once
// An IMAP server over one INBOX held in memory, for tests that need a server answering whatever
// the IMAP component asks rather than a fixed transcript. It serves the connections a front end
// hands it with the subset the component speaks: CAPABILITY (IMAP4rev1, STARTTLS while the
// connection is not yet TLS and the server offers it, AUTH=PLAIN), STARTTLS, LOGIN (quoted
// strings, atoms or synchronising literals), AUTHENTICATE PLAIN, EXAMINE INBOX, UID SEARCH ALL
// and UNSEEN, UID FETCH of header fields (BODY.PEEK[HEADER.FIELDS (...)]), NOOP and LOGOUT.
// Anything else is answered BAD; a line beyond the server's limit ends the session with a BYE.
//
// TLS is the front end's business: STARTTLS is answered OK and the connection counts as TLS from
// then on (the in-memory transport plays the handshake on the client's side).
//
// Each session sees the mailbox as it was when it examined it: messages delivered, read or
// removed meanwhile, and a renumbering, show in the next session. Nothing a session does changes
// the mailbox (EXAMINE is read-only and BODY.PEEK sets no flag).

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
    void End(Session& session);

    std::string user_;
    std::string password_;
    std::uint32_t uidValidity_;
    std::uint32_t nextUid_ = 1;
    bool offerStartTls_ = true;
    std::size_t loginsInClearText_ = 0;
    std::vector<Message> messages_;
    std::vector<std::unique_ptr<Session>> sessions_;
};

}  // namespace scripted
