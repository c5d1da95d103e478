#pragma once
// A private Dovecot POP3 server on loopback for integration tests and the test server tool.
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
#include <string>
#include <string_view>
#include <sys/types.h>

namespace testsupport {

struct DovecotConfig {
    // Offer APOP: the greeting then carries a timestamp.
    bool apop = false;
    // Serve implicit TLS on Pop3sPort() and STARTTLS (STLS) on Pop3Port(). Without tls the plain
    // port offers no STLS: that is the server for "STLS refused". (Dovecot cannot switch STLS off
    // on one port while another port speaks TLS, so there is no TLS server without STLS.)
    bool tls = false;
    // The server certificate the TLS ports present. Valid: for 127.0.0.1 and localhost, issued by
    // CaFile(). OtherHost: for another host name. Expired: valid names, validity over. UnknownCa:
    // valid names, issued by a CA that CaFile() does not hold.
    enum class Certificate { Valid, OtherHost, Expired, UnknownCa } certificate = Certificate::Valid;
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
    // PEM file of the test CA that issued the Valid, OtherHost and Expired certificates; empty
    // without tls.
    const std::string& CaFile() const { return caFile_; }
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

private:
    bool Launch(const DovecotConfig& config, std::string& failure);
    void Stop();
    std::string MaildirOf(std::string_view user) const;

    std::string folder_;
    std::string caFile_;
    std::uint16_t pop3Port_ = 0;
    std::uint16_t pop3sPort_ = 0;
    pid_t master_ = -1;
    uid_t mailUid_ = 0;
    uid_t authUid_ = 0;
    gid_t authGid_ = 0;
    gid_t mailGid_ = 0;
    bool root_ = false;
};

}  // namespace testsupport
