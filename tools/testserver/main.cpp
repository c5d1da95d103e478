// lumiquill-testserver: starts a private Dovecot POP3 and IMAP server on loopback with the user
// "demo" and three messages, prints where to find it on one line, and runs until SIGTERM or SIGINT.
//
//   host=127.0.0.1 port=N pop3s_port=M imap_port=I imaps_port=J user=demo password_file=PATH ca_file=PATH
//
// `port` speaks plain POP3 and offers STLS and APOP; `imap_port` plain IMAP with STARTTLS;
// `pop3s_port` and `imaps_port` speak TLS from the first byte, with a certificate for 127.0.0.1
// and localhost issued by the test CA in `ca_file`. The password
// is random, kept in `password_file` (mode 600, no line end); everything is removed at exit.

#include "tests/support/dovecot/Dovecot.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

std::string RandomPassword() {
    unsigned char bytes[12] = {};
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0 || read(fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) {
        if (fd >= 0) close(fd);
        return {};
    }
    close(fd);
    static const char digits[] = "0123456789abcdef";
    std::string password;
    for (unsigned char byte : bytes) {
        password += digits[byte >> 4];
        password += digits[byte & 0x0f];
    }
    return password;
}

bool WritePrivateFile(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

const char* const kMessages[][2] = {
    {"1700000001.demo-welcome",
     "From: Lumiquill <demo@localhost>\r\nTo: demo@localhost\r\nSubject: Welcome\r\n\r\nThe first demo message.\r\n"},
    {"1700000002.demo-weather",
     "From: Weather <weather@localhost>\r\nTo: demo@localhost\r\nSubject: Sunny\r\n\r\nSunny all day.\r\n"},
    {"1700000003.demo-meeting",
     "From: Office <office@localhost>\r\nTo: demo@localhost\r\nSubject: Meeting at ten\r\n\r\nRoom 2.\r\n"},
};

}  // namespace

int main(int argc, char**) {
    if (argc != 1) {
        std::cerr << "usage: lumiquill-testserver   (runs until SIGTERM or SIGINT)\n";
        return 2;
    }
    // Block the stop signals before anything starts, then wait for one of them below.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    testsupport::DovecotConfig config;
    config.apop = true;
    config.tls = true;
    auto dovecot = testsupport::Dovecot::Start(config);
    if (!dovecot) return 1;

    const std::string password = RandomPassword();
    const std::string passwordFile = dovecot->Folder() + "/demo.password";
    if (password.empty() || !dovecot->AddUser("demo", password) || !WritePrivateFile(passwordFile, password)) {
        std::cerr << "lumiquill-testserver: cannot set up the user demo\n";
        return 1;
    }
    for (const auto& message : kMessages) {
        if (!dovecot->DeliverMessage("demo", message[0], message[1])) {
            std::cerr << "lumiquill-testserver: cannot deliver " << message[0] << "\n";
            return 1;
        }
    }

    std::cout << "host=127.0.0.1 port=" << dovecot->Pop3Port() << " pop3s_port=" << dovecot->Pop3sPort()
              << " imap_port=" << dovecot->ImapPort() << " imaps_port=" << dovecot->ImapsPort() << " user=demo password_file=" << passwordFile << " ca_file=" << dovecot->CaFile() << std::endl;

    int signal = 0;
    sigwait(&stop, &signal);
    dovecot.reset();
    return 0;
}
