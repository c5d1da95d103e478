#pragma once
// A private Dovecot POP3 and IMAP server on loopback for integration tests and the test server
// tool. Both protocols serve the same users and the same Maildir INBOX, so a delivered message is
// seen by both.
//
// Start() writes a configuration into a fresh temporary folder (base_dir, state_dir, log, users,
// mailboxes and, with TLS, a test CA and the server certificate all live there), runs
// `dovecot -F -c FILE` as a child process on free high ports of 127.0.0.1 and returns once the
// ports accept connections. The destructor stops the server (about a second) and removes the
// folder. As root the mail processes run as the system user "lumiquill-mail" (created by
// tools/setup-debian.sh); as a normal user, everything runs as that user. Set
// LUMIQUILL_KEEP_DOVECOT=1 to keep the folder (configuration, log, mailboxes) for a post-mortem.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace testsupport {

struct DovecotConfig {
    // Offer APOP: the greeting then carries a timestamp.
    bool apop = false;
    // Serve implicit TLS on Pop3sPort() and ImapsPort(), and STARTTLS on Pop3Port() (STLS) and
    // ImapPort() (STARTTLS). Without tls the plain ports offer neither: that is the server for
    // "STLS refused" and the IMAP server without STARTTLS. (Dovecot cannot switch STARTTLS off on
    // one port while another port speaks TLS, so there is no TLS server without it.) Plain-text
    // logins are allowed on the plain ports either way.
    bool tls = false;
    // The server certificate the TLS ports present. Valid: for 127.0.0.1 and localhost, issued by
    // CaFile(). OtherHost: for another host name. Expired: valid names, validity over. UnknownCa:
    // valid names, issued by a CA that CaFile() does not hold. SelfSigned: for 127.0.0.1, ::1 and
    // localhost, signed by its own key. SelfSignedOtherHost: the same for another host name.
    // SelfSignedExpired: SelfSigned whose validity is over.
    enum class Certificate {
        Valid,
        OtherHost,
        Expired,
        UnknownCa,
        SelfSigned,
        SelfSignedOtherHost,
        SelfSignedExpired,
    } certificate = Certificate::Valid;
    // Connections one user may hold from one address at a time, per protocol (Dovecot's
    // mail_max_userip_connections; its own default is 10). One more is refused at login.
    unsigned maxUserConnections = 10;
};

class Dovecot {
    struct PrivateTag {
        explicit PrivateTag() = default;
    };

public:
    // Use Start(); public only so that std::make_unique can reach it.
    explicit Dovecot(PrivateTag) {}
    // Starts the server. On failure returns nullptr, writes the reason and Dovecot's log to
    // standard error and, when given, to `failure`.
    static std::unique_ptr<Dovecot> Start(const DovecotConfig& config, std::string* failure = nullptr);
    ~Dovecot();
    Dovecot(const Dovecot&) = delete;
    Dovecot& operator=(const Dovecot&) = delete;

    std::uint16_t Pop3Port() const { return pop3Port_; }
    // Implicit TLS port; 0 when started without tls.
    std::uint16_t Pop3sPort() const { return pop3sPort_; }
    // Plain IMAP; it offers STARTTLS only with tls.
    std::uint16_t ImapPort() const { return imapPort_; }
    // IMAP over implicit TLS; 0 when started without tls.
    std::uint16_t ImapsPort() const { return imapsPort_; }
    // PEM file of the test CA that issued the Valid, OtherHost and Expired certificates; empty
    // without tls.
    const std::string& CaFile() const { return caFile_; }
    // The server certificate (PEM) the TLS ports present; empty without tls.
    const std::string& CertFile() const { return certFile_; }
    // Makes the TLS ports present a new certificate of `kind` (a new key, and a new test CA
    // written to CaFile()) on the same ports, as a server whose certificate was replaced: the
    // server reloads its configuration, and this returns once both TLS ports present the new
    // certificate (bounded; false when they do not, or the files cannot be written).
    bool ReplaceCertificate(DovecotConfig::Certificate kind);

    // The temporary folder holding everything of this server.
    const std::string& Folder() const { return folder_; }
    // Dovecot's log so far.
    std::string Log() const;

    // Adds a user with an empty Maildir. The password is stored as {PLAIN} (APOP needs the clear
    // text). Names and passwords holding ':', CR, LF or NUL are refused (false).
    bool AddUser(std::string_view user, std::string_view password);
    // Puts `bytes` into the user's Maildir as the file `uidl` (written into tmp/, renamed into
    // new/); the server reports `uidl` as the message's UIDL.
    bool DeliverMessage(std::string_view user, std::string_view uidl, std::string_view bytes);
    // Removes the message from new/ or cur/ (where the server may have moved it).
    bool RemoveMessage(std::string_view user, std::string_view uidl);

    // The helpers below change or read the Maildir directly, as a program beside the server
    // would.

    // Marks the message read as another mail client would: its file moves to cur/ with the
    // Maildir flag S added to the flags it had. The server sees the change as \Seen at its next
    // look at the folder (a session's SELECT or EXAMINE, a NOOP, or at once in IDLE). Safe beside
    // read-only sessions; a session that has the INBOX SELECTed may move the same file at the
    // same moment, and then this fails. False when the message is not there.
    bool MarkSeen(std::string_view user, std::string_view uidl);
    // The message's Maildir flags in ASCII order ("" for none: still in new/, or in cur/ without a
    // flag; "S" for read; "FS" for flagged and read ...), or nullopt when the message is not there.
    // \Recent is not among them: the server keeps it in its index only.
    std::optional<std::string> Flags(std::string_view user, std::string_view uidl) const;
    // Makes the server give the user's INBOX a new UIDVALIDITY, greater than the last one, with
    // every message numbered afresh from UID 1 (in the order the server finds the files), at its
    // next session: the uid list and the indexes are removed. Only while no session of the user
    // is open. False when there was nothing to remove (no session has opened the mailbox yet) or
    // a removal failed.
    bool ResetUidValidity(std::string_view user);
    // The IMAP UID the server gave the message, from its uid list; nullopt before a session has
    // opened the mailbox since the message arrived. UIDs are the server's own numbers (1, 2, ...
    // in the order it first saw the files), not the file names that POP3's UIDL shows.
    std::optional<std::uint32_t> ImapUid(std::string_view user, std::string_view uidl) const;

private:
    bool Launch(const DovecotConfig& config, std::string& failure);
    void Stop();
    std::string MaildirOf(std::string_view user) const;
    // The message's file in new/ or cur/; empty when it is not there.
    std::string MessagePath(std::string_view user, std::string_view uidl) const;

    std::string folder_;
    std::string caFile_;
    std::string certFile_;
    std::uint16_t pop3Port_ = 0;
    std::uint16_t pop3sPort_ = 0;
    std::uint16_t imapPort_ = 0;
    std::uint16_t imapsPort_ = 0;
    pid_t master_ = -1;
    uid_t mailUid_ = 0;
    uid_t authUid_ = 0;
    gid_t authGid_ = 0;
    gid_t mailGid_ = 0;
    bool root_ = false;
};

}  // namespace testsupport
