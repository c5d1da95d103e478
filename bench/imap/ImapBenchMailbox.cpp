#include "bench/imap/ImapBenchMailbox.h"

#include "tests/support/dovecot/LineClient.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// How long after its last change the server trusts a folder's modification time: a second past
// the whole second it was changed in, with room to spare.
constexpr std::chrono::milliseconds kFolderTimeTrusted{2200};

// A short message as a mailbox holds them by the thousand; only its file counts for a check.
std::string Message(std::size_t n) {
    return "From: sender" + std::to_string(n % 97) + "@example\r\n"
           "To: bench@example\r\n"
           "Subject: message " + std::to_string(n) + "\r\n"
           "Date: Mon, 14 Dec 2026 20:00:00 +0900\r\n"
           "Message-ID: <" + std::to_string(n) + ".bench@example>\r\n"
           "\r\n"
           "Body of message " + std::to_string(n) + ".\r\n";
}

// File names in delivery order, so that the server numbers them in that order (it numbers the
// files it finds in the order of their names): zero-padded counters.
std::string FileName(std::size_t n) {
    char name[32];
    std::snprintf(name, sizeof name, "1700%06zu.bench", n);
    return name;
}

bool Fail(std::string* failure, const std::string& why) {
    if (failure != nullptr) *failure = why;
    return false;
}

// Logs in on the plain port (the test server takes plain logins there) and opens the INBOX read
// only, which makes the server number and index every message.
bool OpenOnce(const ImapBenchMailbox& mailbox, std::string* failure) {
    testsupport::LineClient client(mailbox.server->ImapPort());
    if (!client.Connected() || client.Line().rfind("* OK", 0) != 0) return Fail(failure, "no IMAP greeting");
    auto ok = [](const std::vector<std::string>& lines, const std::string& tag) {
        return !lines.empty() && lines.back().rfind(tag + " OK", 0) == 0;
    };
    if (!ok(client.Tagged("l", "LOGIN " + mailbox.user + " " + mailbox.password), "l")) return Fail(failure, "login refused");
    const auto examine = client.Tagged("e", "EXAMINE INBOX");
    if (!ok(examine, "e")) return Fail(failure, "EXAMINE INBOX failed");
    const std::string exists = "* " + std::to_string(mailbox.messages) + " EXISTS";
    bool counted = false;
    for (const std::string& line : examine) counted = counted || line == exists;
    if (!counted) return Fail(failure, "the INBOX does not hold " + std::to_string(mailbox.messages) + " messages");
    client.Tagged("z", "LOGOUT");
    if (mailbox.messages > 0 && mailbox.server->ImapUid(mailbox.user, FileName(mailbox.messages)) != mailbox.messages) {
        return Fail(failure, "the server numbered the messages out of their order");
    }
    return true;
}

}  // namespace

std::unique_ptr<ImapBenchMailbox> StartImapBenchMailbox(std::size_t messages, std::size_t unseen, std::string* failure) {
    if (unseen > messages) {
        Fail(failure, "more unseen messages than messages");
        return nullptr;
    }
    auto mailbox = std::make_unique<ImapBenchMailbox>();
    testsupport::DovecotConfig config;
    config.tls = true;
    mailbox->server = testsupport::Dovecot::Start(config, failure);
    if (!mailbox->server) return nullptr;
    mailbox->user = "bench";
    mailbox->password = "bench-password";
    mailbox->messages = messages;
    mailbox->unseen = unseen;
    mailbox->passwordFile = mailbox->server->Folder() + "/bench.password";
    if (!mailbox->server->AddUser(mailbox->user, mailbox->password)) {
        Fail(failure, "cannot add the user");
        return nullptr;
    }
    {
        const int fd = open(mailbox->passwordFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool written = fd >= 0 && write(fd, mailbox->password.data(), mailbox->password.size()) ==
                                            static_cast<ssize_t>(mailbox->password.size());
        if (fd >= 0) close(fd);
        if (!written) {
            Fail(failure, "cannot write " + mailbox->passwordFile);
            return nullptr;
        }
    }
    for (std::size_t n = 1; n <= messages; ++n) {
        const std::string name = FileName(n);
        if (!mailbox->server->DeliverMessage(mailbox->user, name, Message(n)) ||
            (n <= messages - unseen && !mailbox->server->MarkSeen(mailbox->user, name))) {
            Fail(failure, "cannot deliver " + name);
            return nullptr;
        }
    }
    if (!OpenOnce(*mailbox, failure)) return nullptr;
    // The server trusts a Maildir folder's modification time (whole seconds) to say that nothing
    // changed only once that time lies a moment in the past; until then every session reads the
    // whole folder again, which for 20,000 files costs more than the rest of a check. The first
    // opening moved the unread messages into cur/, so the folders have only just changed: a
    // mailbox in use has not. Once their time is old enough, one more opening lets the server note
    // the folders as in step, and every check after it finds them so.
    std::this_thread::sleep_for(kFolderTimeTrusted);
    if (!OpenOnce(*mailbox, failure)) return nullptr;
    return mailbox;
}

std::optional<double> RunImaplibBaseline(const ImapBenchMailbox& mailbox, int runs, std::string* failure) {
    const std::vector<std::string> arguments = {
        "python3", LUMIQUILL_IMAPLIB_CHECK,
        "--port", std::to_string(mailbox.server->ImapPort()),
        "--user", mailbox.user,
        "--password-file", mailbox.passwordFile,
        "--ca-file", mailbox.CaFile(),
        "--runs", std::to_string(runs),
        "--expect-all", std::to_string(mailbox.messages),
        "--expect-unseen", std::to_string(mailbox.unseen),
    };
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        Fail(failure, "pipe failed");
        return std::nullopt;
    }
    const pid_t child = fork();
    if (child < 0) {
        close(output[0]);
        close(output[1]);
        Fail(failure, "fork failed");
        return std::nullopt;
    }
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        dup2(output[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(output[1]);
    std::string text;
    char chunk[512];
    for (ssize_t got; (got = read(output[0], chunk, sizeof chunk)) != 0;) {
        if (got < 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    close(output[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const auto at = text.find("median_ms=");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) {
        Fail(failure, "imaplib_check.py failed: " + text);
        return std::nullopt;
    }
    return std::strtod(text.c_str() + at + 10, nullptr);
}
