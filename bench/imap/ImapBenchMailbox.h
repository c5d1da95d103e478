#pragma once
// The server side of the IMAP check benchmark: a private Dovecot (with TLS, on loopback) whose
// user holds a large INBOX, mostly read, ready to be checked; and the imaplib baseline run against
// it (bench/imap/imaplib_check.py). A benchmark of the program's own check adds only its side:
//
//   std::string failure;
//   auto mailbox = StartImapBenchMailbox(20000, 20, &failure);
//   ... check mailbox->server->ImapPort() with STARTTLS, as mailbox->user, trusting mailbox->CaFile() ...
//   std::optional<double> baselineMs = RunImaplibBaseline(*mailbox, 5, &failure);

#include "tests/support/dovecot/Dovecot.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

struct ImapBenchMailbox {
    std::unique_ptr<testsupport::Dovecot> server;
    std::string user;
    std::string password;
    std::string passwordFile;  // holds `password` (no line end), for tools that read it from a file
    std::size_t messages = 0;  // in the INBOX; UIDs 1 to messages
    std::size_t unseen = 0;    // the newest ones are unread: UIDs messages - unseen + 1 to messages

    const std::string& CaFile() const { return server->CaFile(); }
};

// Starts the server with one user whose INBOX holds `messages` small messages, the newest `unseen`
// of them unread, and opens the mailbox (EXAMINE over a plain login) so that the server has
// numbered and indexed it; then waits until the server trusts the mail folders' modification
// times, and opens it once more: the checks measured afterwards all find it as a server in use
// would, with nothing to read again. About 4 seconds for 20,000 messages (2 for a small one).
// nullptr on failure, with the reason in `failure`.
std::unique_ptr<ImapBenchMailbox> StartImapBenchMailbox(std::size_t messages, std::size_t unseen, std::string* failure);

// Runs imaplib_check.py (python3) against the mailbox: one warm-up check, then `runs` timed ones
// with STARTTLS on ImapPort(), each search's count checked against the mailbox. Returns the
// median wall time of a check in milliseconds; nullopt on failure, with the script's output in
// `failure`.
std::optional<double> RunImaplibBaseline(const ImapBenchMailbox& mailbox, int runs, std::string* failure);
