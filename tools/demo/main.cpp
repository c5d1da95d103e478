// lumiquill-demoserver: the demo's mail server and data folder. Starts a POP3 server of its own on
// loopback (the test support's maildrop: no mail server package, nothing outside this process)
// with the user "demo" (a random password) and one message, writes a data
// folder in which Lumiquill has one account on it ("config.cfg" and "account.dat"), prints one
// line, and then delivers a new message every interval, and at once on SIGUSR1, until SIGTERM,
// SIGINT or SIGHUP:
//
//   ready host=127.0.0.1 port=N user=demo data_folder=PATH
//   delivered 2
//   ...
//
//   lumiquill-demoserver --data-folder DIR [--program-folder DIR] [--interval SECONDS]
//
// The program folder is where the notifier's own files lie (its "bell.wav"); by default this
// program's folder. The mailbox lives in memory; the data folder is the caller's.
//
// Built with LUMIQUILL_DEMO_DOVECOT (the end-to-end test's lumiquill-e2e-server), the same
// mailbox is a private Dovecot instead, so that the real program is tested against a real server.
// It also serves the mailbox over IMAP with STARTTLS, and the ready line goes on with
// " imap=PORT ca=FILE key=HEX" (the test CA that issued the server's certificate, and the SHA-256
// of the certificate's public key). With --certificate self-signed the certificate is the
// server's own, as a home server's often is: no CA vouches for it.
#include "platform/desktop/SignalPipe.h"
#include "platform/files/Files.h"
#include "platform/files/Paths.h"
#include "platform/loop/PollEventLoop.h"
#include "platform/text/Cp932.h"
#include "store/AccountFile.h"
#include "store/AccountRecord.h"
#include "store/ConfigFile.h"
#include "store/ConfigRecord.h"
#include "store/ScrambleKey.h"
#include "testdoubles/scripted/FrontEnds.h"
#include "testdoubles/scripted/Maildrop.h"
#ifdef LUMIQUILL_DEMO_DOVECOT
#include "tests/support/dovecot/Dovecot.h"
#include "tests/support/dovecot/TestCertificates.h"
#endif

#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

std::string RandomPassword()
{
    unsigned char bytes[12] = {};
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
    if (fd >= 0) ::close(fd);
    if (!ok) return {};
    static const char digits[] = "0123456789abcdef";
    std::string password;
    for (const unsigned char byte : bytes) {
        password += digits[byte >> 4];
        password += digits[byte & 0x0f];
    }
    return password;
}

std::string Message(int number)
{
    static const char* const subjects[] = {"Welcome to Lumiquill", "Lunch today?", "Weather: sunny",
                                           "Meeting moved to ten", "Your parcel is on its way"};
    const std::string subject = subjects[(number - 1) % 5];
    return "From: Demo <demo@localhost>\r\nTo: demo@localhost\r\nSubject: " + subject +
           "\r\n\r\nDemo message " + std::to_string(number) + ".\r\n";
}

bool WriteDataFolder(const std::string& dataFolder, const std::string& programFolder, std::uint16_t port,
                     const std::string& password)
{
    TConfigRecord config{};
    SetDefaultConfig(config, programFolder, DefaultMainWindowFont());
    // Announce what the previous check did not list, so each delivery rings once.
    config.NotifyMode = 1;
    config.CheckInterval = 0.5;
    if (Status saved = SaveConfig(config, dataFolder); !saved) {
        std::cerr << "lumiquill-demoserver: " << saved.error().message << "\n";
        return false;
    }
    TAccountRecord account{};
    account.AccountName.Assign(cp932::Text("デモ"));
    account.POPServer.Assign("127.0.0.1:" + std::to_string(port));
    account.UserName.Assign("demo");
    account.Password.Assign(password);
    const TAccountRecord accounts[] = {account};
    if (Status saved = SaveAccounts(accounts, 1, dataFolder, LoadScrambleKey(paths::ProgramFolder())); !saved) {
        std::cerr << "lumiquill-demoserver: " << saved.error().message << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string dataFolder;
    std::string programFolder = paths::ProgramFolder();
    int interval = 60;
    bool selfSigned = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--data-folder") dataFolder = argv[i + 1];
        else if (option == "--program-folder") programFolder = std::string(argv[i + 1]) + "/";
        else if (option == "--interval") interval = std::atoi(argv[i + 1]);
        else if (option == "--certificate" && std::string(argv[i + 1]) == "self-signed") selfSigned = true;
        else dataFolder.clear(), i = argc;
    }
    if (dataFolder.empty() || dataFolder.front() != '/' || interval <= 0 || interval > 86400 || argc % 2 == 0) {
        std::cerr << "usage: lumiquill-demoserver --data-folder ABSOLUTE-DIR [--program-folder DIR] [--interval SECONDS] [--certificate self-signed]\n";
        return 2;
    }
    // The stop signals are taken before anything starts and acted on by the loop.
    auto signals = TSignalPipe::Install();
    if (!signals) {
        std::cerr << "lumiquill-demoserver: " << signals.error().message << "\n";
        return 1;
    }
    // Output nobody reads any more (a closed terminal pipe, a pager that was quit) must not kill
    // the server.
    std::signal(SIGPIPE, SIG_IGN);
    // SIGUSR1 asks for the next delivery now; taken through a descriptor the loop watches.
    sigset_t deliverNow;
    sigemptyset(&deliverNow);
    sigaddset(&deliverNow, SIGUSR1);
    sigprocmask(SIG_BLOCK, &deliverNow, nullptr);
    const int deliverNowFd = ::signalfd(-1, &deliverNow, SFD_CLOEXEC | SFD_NONBLOCK);
    if (deliverNowFd < 0) return 1;

    const std::string password = RandomPassword();
    if (password.empty()) return 1;
    PollEventLoop loop;
#ifdef LUMIQUILL_DEMO_DOVECOT
    testsupport::DovecotConfig dovecotConfig;
    dovecotConfig.tls = true;
    if (selfSigned) dovecotConfig.certificate = testsupport::DovecotConfig::Certificate::SelfSigned;
    auto dovecot = testsupport::Dovecot::Start(dovecotConfig);
    if (!dovecot || !dovecot->AddUser("demo", password)) return 1;
    const std::uint16_t port = dovecot->Pop3Port();
    auto store = [&dovecot](const std::string& uid, const std::string& text) {
        return dovecot->DeliverMessage("demo", uid, text);
    };
#else
    (void)selfSigned;  // the in-memory mailbox speaks no TLS
    scripted::Maildrop maildrop("demo", password);
    std::unique_ptr<scripted::TcpFrontEnd> frontEnd;
    try {
        frontEnd = std::make_unique<scripted::TcpFrontEnd>(
            loop, [&maildrop](std::unique_ptr<scripted::Connection> connection) { maildrop.Serve(std::move(connection)); });
    } catch (const std::exception& error) {
        std::cerr << "lumiquill-demoserver: " << error.what() << "\n";
        return 1;
    }
    const std::uint16_t port = frontEnd->Port();
    auto store = [&maildrop](const std::string& uid, const std::string& text) {
        maildrop.Deliver(uid, text);
        return true;
    };
#endif
    if (!WriteDataFolder(dataFolder, programFolder, port, password)) return 1;
    const std::string stamp = std::to_string(std::time(nullptr));
    int delivered = 0;
    auto deliver = [&] {
        ++delivered;
        return store(stamp + "." + std::to_string(delivered) + ".demo", Message(delivered));
    };
    if (!deliver()) return 1;
    std::cout << "ready host=127.0.0.1 port=" << port << " user=demo data_folder=" << dataFolder
#ifdef LUMIQUILL_DEMO_DOVECOT
              << " imap=" << dovecot->ImapPort() << " ca=" << dovecot->CaFile()
              << " key=" << testsupport::KeyFingerprintOf(dovecot->CertFile())
#endif
              << std::endl;

    int status = 0;
    auto next = [&] {
        if (!deliver()) {
            status = 1;
            loop.Quit();
            return;
        }
        std::cout << "delivered " << delivered << std::endl;
    };
    loop.StartTimer(static_cast<std::uint32_t>(interval) * 1000U, next);
    loop.WatchFd(deliverNowFd, EventLoop::IoInterest::Read, [&] {
        signalfd_siginfo info{};
        while (::read(deliverNowFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) next();
    });
    (*signals)->Watch(loop, [&loop](int) { loop.Quit(); });
    loop.Run();
    signals->reset();
    ::close(deliverNowFd);
    return status;
}
