#include "tests/support/dovecot/Dovecot.h"

#include "tests/support/dovecot/TestCertificates.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// How long the server may take to accept connections, and to stop.
constexpr auto kStartTimeout = 15s;
constexpr auto kStopTimeout = 10s;
// Free ports are found by binding port 0 and closing it again, so another program may take one
// in between; a start that fails for that reason is tried again with new ports.
constexpr int kStartAttempts = 3;

const char* const kMailUser = "lumiquill-mail";

std::string FindDovecot() {
    for (const char* candidate : {"/usr/sbin/dovecot", "/usr/local/sbin/dovecot"}) {
        if (access(candidate, X_OK) == 0) return candidate;
    }
    if (const char* path = std::getenv("PATH")) {
        std::stringstream folders(path);
        std::string folder;
        while (std::getline(folders, folder, ':')) {
            std::string candidate = folder + "/dovecot";
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
    }
    return {};
}

std::uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// Connects and, with a `greeting` to expect, waits for the greeting line and checks that it
// holds it (after POP3's "+OK" or IMAP's "* OK"): only then has the login process finished its own
// start (one stopped halfway holds up the master's shutdown for seconds), and only then is it our
// server and not another program that took the port after FreePort let it go.
bool Accepts(std::uint16_t port, std::string_view greeting) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    timeval timeout{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (ok && !greeting.empty()) {
        std::string line;
        char chunk[256];
        while (line.find('\n') == std::string::npos) {
            ssize_t got = recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            line.append(chunk, static_cast<std::size_t>(got));
        }
        ok = (line.rfind("+OK", 0) == 0 || line.rfind("* OK", 0) == 0) && line.find(greeting) != std::string::npos;
    }
    close(fd);
    return ok;
}

ServerCertificate KindOf(DovecotConfig::Certificate certificate) {
    switch (certificate) {
        case DovecotConfig::Certificate::Valid: return ServerCertificate::Valid;
        case DovecotConfig::Certificate::OtherHost: return ServerCertificate::OtherHost;
        case DovecotConfig::Certificate::Expired: return ServerCertificate::Expired;
        case DovecotConfig::Certificate::UnknownCa: return ServerCertificate::UnknownCa;
        case DovecotConfig::Certificate::SelfSigned: return ServerCertificate::SelfSigned;
        case DovecotConfig::Certificate::SelfSignedOtherHost: return ServerCertificate::SelfSignedOtherHost;
        case DovecotConfig::Certificate::SelfSignedExpired: return ServerCertificate::SelfSignedExpired;
    }
    return ServerCertificate::Valid;
}

// The DER of the certificate the TLS port presents, or empty. Verification is off here and only
// here, in the test harness: this looks at which certificate the server shows, nothing more.
std::string PresentedCertificate(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    timeval limit{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    std::string der;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = context != nullptr ? SSL_new(context) : nullptr;
    if (ssl != nullptr && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1) {
        if (X509* peer = SSL_get1_peer_certificate(ssl)) {
            unsigned char* bytes = nullptr;
            const int length = i2d_X509(peer, &bytes);
            if (length > 0) der.assign(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
            OPENSSL_free(bytes);
            X509_free(peer);
        }
    }
    SSL_free(ssl);
    SSL_CTX_free(context);
    close(fd);
    ERR_clear_error();
    return der;
}

std::string CertificateDer(const std::string& pemFile) {
    FILE* file = std::fopen(pemFile.c_str(), "r");
    if (file == nullptr) return {};
    X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (cert == nullptr) return {};
    unsigned char* bytes = nullptr;
    const int length = i2d_X509(cert, &bytes);
    std::string der = length > 0 ? std::string(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length)) : std::string();
    OPENSSL_free(bytes);
    X509_free(cert);
    return der;
}

bool WriteFile(const std::string& path, std::string_view bytes, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    fchmod(fd, mode);
    return close(fd) == 0;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool SafeName(std::string_view text) {
    if (text.empty() || text == "." || text == "..") return false;
    for (char c : text) {
        if (c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    return true;
}

bool SafePassword(std::string_view text) {
    for (char c : text) {
        if (c == ':' || c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<Dovecot> Dovecot::Start(const DovecotConfig& config, std::string* failure) {
    auto dovecot = std::make_unique<Dovecot>(PrivateTag());
    std::string why;
    if (!dovecot->Launch(config, why)) {
        std::string text = "Dovecot did not start: " + why;
        if (!dovecot->folder_.empty()) text += "\n--- Dovecot log ---\n" + dovecot->Log();
        std::cerr << text << std::endl;
        if (failure != nullptr) *failure = text;
        return nullptr;  // the destructor stops what was started and removes the folder
    }
    return dovecot;
}

bool Dovecot::Launch(const DovecotConfig& config, std::string& failure) {
    const std::string binary = FindDovecot();
    if (binary.empty()) {
        failure = "the dovecot program was not found (package dovecot-core, see tools/setup-debian.sh)";
        return false;
    }

    char pattern[] = "/tmp/lumiquill-dovecot-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        failure = std::string("mkdtemp: ") + std::strerror(errno);
        return false;
    }
    folder_ = pattern;

    root_ = geteuid() == 0;
    // Empty as root: Dovecot's packaged users and groups. A normal user runs everything as itself.
    std::string internalUser;
    std::string internalGroup;
    if (root_) {
        const passwd* mail = getpwnam(kMailUser);
        if (mail == nullptr) {
            failure = std::string("the system user ") + kMailUser + " is missing (run tools/setup-debian.sh)";
            return false;
        }
        mailUid_ = mail->pw_uid;
        mailGid_ = mail->pw_gid;
        // The mail processes and the auth process (another user) must reach into the folder.
        chmod(folder_.c_str(), 0711);
    } else {
        const passwd* self = getpwuid(getuid());
        if (self == nullptr) {
            failure = "the current user has no passwd entry";
            return false;
        }
        mailUid_ = self->pw_uid;
        mailGid_ = self->pw_gid;
        internalUser = self->pw_name;
        const group* own = getgrgid(self->pw_gid);
        if (own == nullptr) {
            failure = "the current user's group has no entry";
            return false;
        }
        internalGroup = own->gr_name;
    }

    for (const char* sub : {"/run", "/state", "/mail"}) {
        if (mkdir((folder_ + sub).c_str(), 0755) != 0) {
            failure = "mkdir " + folder_ + sub + ": " + std::strerror(errno);
            return false;
        }
    }
    if (root_) {
        chown((folder_ + "/mail").c_str(), mailUid_, mailGid_);
        chmod((folder_ + "/mail").c_str(), 0700);
    }

    // One passwd file per user: Dovecot checks a passwd file for changes at most once a second,
    // but opens a file it has not seen at once, so a user added a moment ago can log in. The
    // files are read by the auth process, which runs as Dovecot's internal user.
    if (mkdir((folder_ + "/users").c_str(), 0700) != 0) {
        failure = "mkdir " + folder_ + "/users: " + std::strerror(errno);
        return false;
    }
    if (root_) {
        const passwd* internal = getpwnam("dovecot");
        if (internal == nullptr) {
            failure = "the system user dovecot is missing (package dovecot-core)";
            return false;
        }
        authUid_ = internal->pw_uid;
        authGid_ = internal->pw_gid;
        chown((folder_ + "/users").c_str(), authUid_, authGid_);
    }

    CertificateFiles certificates;
    if (config.tls) {
        std::string error = WriteTestCertificates(folder_, KindOf(config.certificate), certificates);
        if (!error.empty()) {
            failure = error;
            return false;
        }
        caFile_ = certificates.caFile;
        certFile_ = certificates.certFile;
    }

    // The folder's unique name in the greeting tells this server from any other on the port.
    const std::string greeting = "Lumiquill test server " + folder_.substr(folder_.rfind('/') + 1) + " ready.";
    const std::string configFile = folder_ + "/dovecot.conf";
    const std::string logFile = folder_ + "/dovecot.log";
    for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
        // Plain POP3, POP3 over TLS, plain IMAP, IMAP over TLS: four different ports (the TLS ones
        // only with tls).
        std::vector<std::uint16_t> ports;
        for (int i = 0; i < (config.tls ? 4 : 2); ++i) {
            std::uint16_t port = 0;
            for (int tries = 0; tries < 10 && (port == 0 || std::find(ports.begin(), ports.end(), port) != ports.end()); ++tries) {
                port = FreePort();
            }
            if (port == 0 || std::find(ports.begin(), ports.end(), port) != ports.end()) {
                failure = "no free loopback port";
                return false;
            }
            ports.push_back(port);
        }
        pop3Port_ = ports[0];
        imapPort_ = ports[1];
        pop3sPort_ = config.tls ? ports[2] : 0;
        imapsPort_ = config.tls ? ports[3] : 0;

        std::ostringstream conf;
        conf << "# Written by the Lumiquill test launcher; a private server for one test run.\n"
             << "instance_name = lumiquill-dovecot\n"
             << "base_dir = " << folder_ << "/run\n"
             << "state_dir = " << folder_ << "/state\n"
             << "log_path = " << logFile << "\n"
             << "protocols = pop3 imap\n"
             << "login_greeting = " << greeting << "\n"
             << "listen = 127.0.0.1\n"
             << "shutdown_clients = yes\n"
             << "disable_plaintext_auth = no\n"
             << "auth_mechanisms = plain" << (config.apop ? " apop" : "") << "\n"
             << "auth_failure_delay = 0\n"
             << "first_valid_uid = " << mailUid_ << "\n"
             << "first_valid_gid = " << mailGid_ << "\n"
             << "mail_location = maildir:~/Maildir\n"
             << "pop3_uidl_format = %f\n"
             << "mail_max_userip_connections = " << config.maxUserConnections << "\n";
        if (!internalUser.empty()) {
            conf << "default_internal_user = " << internalUser << "\n"
                 << "default_login_user = " << internalUser << "\n"
                 << "default_internal_group = " << internalGroup << "\n";
        }
        if (config.tls) {
            conf << "ssl = yes\n"
                 << "ssl_cert = <" << certificates.certFile << "\n"
                 << "ssl_key = <" << certificates.keyFile << "\n"
                 << "ssl_min_protocol = TLSv1.2\n";
        } else {
            conf << "ssl = no\n";
        }
        conf << "passdb {\n"
             << "  driver = passwd-file\n"
             << "  args = scheme=PLAIN " << folder_ << "/users/%u\n"
             << "}\n"
             << "userdb {\n"
             << "  driver = static\n"
             << "  args = uid=" << mailUid_ << " gid=" << mailGid_ << " home=" << folder_ << "/mail/%u\n"
             << "}\n"
             // No chroot: a normal user cannot chroot, and nothing here needs it. One long-lived
             // login process serves every connection: a login process that is still starting
             // when the master is told to stop holds the stop up for seconds.
             << "service pop3-login {\n"
             << "  chroot =\n"
             << "  service_count = 0\n"
             << "  process_min_avail = 1\n"
             << "  inet_listener pop3 {\n"
             << "    port = " << pop3Port_ << "\n"
             << "  }\n"
             // The built-in pop3s listener would take port 995: always set it.
             << "  inet_listener pop3s {\n"
             << "    port = " << pop3sPort_ << "\n"
             << "    ssl = yes\n"
             << "  }\n"
             << "}\n"
             << "service imap-login {\n"
             << "  chroot =\n"
             << "  service_count = 0\n"
             << "  process_min_avail = 1\n"
             << "  inet_listener imap {\n"
             << "    port = " << imapPort_ << "\n"
             << "  }\n"
             << "  inet_listener imaps {\n"
             << "    port = " << imapsPort_ << "\n"
             << "    ssl = yes\n"
             << "  }\n"
             << "}\n"
             // No growing delay for logins from an address after a failed one: the tests log in
             // with wrong passwords on purpose, then right ones from the same address.
             << "service anvil {\n"
             << "  chroot =\n"
             << "  unix_listener anvil-auth-penalty {\n"
             << "    mode = 0\n"
             << "  }\n"
             << "}\n"
             << "service stats {\n"
             << "  unix_listener stats-writer {\n"
             << "    mode = 0666\n"
             << "  }\n"
             << "}\n";
        if (!WriteFile(configFile, conf.str(), 0644)) {
            failure = "cannot write " + configFile;
            return false;
        }

        const std::string outputFile = folder_ + "/dovecot.out";
        const pid_t parent = getpid();
        pid_t child = fork();
        if (child < 0) {
            failure = std::string("fork: ") + std::strerror(errno);
            return false;
        }
        if (child == 0) {
            // The caller may block or ignore signals (a tool waiting in sigwait, a test ignoring
            // SIGPIPE); Dovecot must start with the defaults, or it could not be stopped.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
            setpgid(0, 0);
            // A test program that crashes must not leave its server running: the master gets
            // SIGTERM when the thread that started it ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                dup2(out, STDOUT_FILENO);
                dup2(out, STDERR_FILENO);
            }
            int null = open("/dev/null", O_RDONLY);
            if (null >= 0) dup2(null, STDIN_FILENO);
            execl(binary.c_str(), binary.c_str(), "-F", "-c", configFile.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        master_ = child;
        setpgid(child, child);

        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        bool exited = false;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(master_, &status, WNOHANG) == master_) {
                master_ = -1;
                exited = true;
                break;
            }
            if (Accepts(pop3Port_, greeting) && Accepts(imapPort_, greeting) &&
                (!config.tls || (Accepts(pop3sPort_, {}) && Accepts(imapsPort_, {})))) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        if (!exited) {
            failure = "the ports did not accept connections within the start time-out";
            return false;
        }
        const std::string output = ReadFile(outputFile);
        failure = "dovecot exited at start: " + output;
        // Dovecot without its IMAP server: "Fatal: service(imap) access(.../imap) failed: ...".
        if (output.find("service(imap") != std::string::npos) {
            failure += " (IMAP needs the package dovecot-imapd: run tools/setup-debian.sh --tests)";
        }
        if (output.find("Address already in use") == std::string::npos) return false;
    }
    return false;
}

bool Dovecot::ReplaceCertificate(DovecotConfig::Certificate kind) {
    if (certFile_.empty() || master_ <= 0) return false;
    CertificateFiles certificates;
    if (!WriteTestCertificates(folder_, KindOf(kind), certificates).empty()) return false;
    const std::string wanted = CertificateDer(certificates.certFile);
    if (wanted.empty() || kill(master_, SIGHUP) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (PresentedCertificate(pop3sPort_) == wanted && PresentedCertificate(imapsPort_) == wanted) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

void Dovecot::Stop() {
    if (master_ <= 0) return;
    kill(master_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t done = waitpid(master_, &status, WNOHANG);
        if (done == master_ || (done < 0 && errno == ECHILD)) {
            master_ = -1;
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    if (master_ > 0) {
        // The master started its own process group; whatever of it is left goes with it.
        kill(-master_, SIGKILL);
        waitpid(master_, nullptr, 0);
        master_ = -1;
    }
}

Dovecot::~Dovecot() {
    Stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        if (!std::getenv("LUMIQUILL_KEEP_DOVECOT")) std::filesystem::remove_all(folder_, ignored);
    }
}

std::string Dovecot::Log() const {
    return folder_.empty() ? std::string() : ReadFile(folder_ + "/dovecot.log");
}

std::string Dovecot::MaildirOf(std::string_view user) const {
    return folder_ + "/mail/" + std::string(user) + "/Maildir";
}

bool Dovecot::AddUser(std::string_view user, std::string_view password) {
    if (!SafeName(user) || !SafePassword(password)) return false;
    const std::string home = folder_ + "/mail/" + std::string(user);
    const std::string maildir = MaildirOf(user);
    for (const std::string& path : {home, maildir, maildir + "/cur", maildir + "/new", maildir + "/tmp"}) {
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (root_ && chown(path.c_str(), mailUid_, mailGid_) != 0) return false;
    }
    const std::string passwdFile = folder_ + "/users/" + std::string(user);
    const std::string temporary = passwdFile + ".new";
    if (!WriteFile(temporary, std::string(user) + ":{PLAIN}" + std::string(password) + "::::::\n", 0600)) return false;
    if (root_ && chown(temporary.c_str(), authUid_, authGid_) != 0) return false;
    return rename(temporary.c_str(), passwdFile.c_str()) == 0;
}

bool Dovecot::DeliverMessage(std::string_view user, std::string_view uidl, std::string_view bytes) {
    if (!SafeName(user) || !SafeName(uidl)) return false;
    const std::string maildir = MaildirOf(user);
    const std::string temporary = maildir + "/tmp/" + std::string(uidl);
    if (!WriteFile(temporary, bytes, 0600)) return false;
    if (root_ && chown(temporary.c_str(), mailUid_, mailGid_) != 0) return false;
    return rename(temporary.c_str(), (maildir + "/new/" + std::string(uidl)).c_str()) == 0;
}

std::string Dovecot::MessagePath(std::string_view user, std::string_view uidl) const {
    if (!SafeName(user) || !SafeName(uidl)) return {};
    const std::string maildir = MaildirOf(user);
    const std::string fresh = maildir + "/new/" + std::string(uidl);
    if (access(fresh.c_str(), F_OK) == 0) return fresh;
    // In cur/ the server appends the flags: "<name>:2,<flags>".
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(maildir + "/cur", error)) {
        const std::string name = entry.path().filename().string();
        if (name == uidl || name.rfind(std::string(uidl) + ":", 0) == 0) return entry.path().string();
    }
    return {};
}

bool Dovecot::RemoveMessage(std::string_view user, std::string_view uidl) {
    const std::string path = MessagePath(user, uidl);
    return !path.empty() && unlink(path.c_str()) == 0;
}

std::optional<std::string> Dovecot::Flags(std::string_view user, std::string_view uidl) const {
    const std::string path = MessagePath(user, uidl);
    if (path.empty()) return std::nullopt;
    const std::string name = path.substr(path.rfind('/') + 1);
    const auto info = name.find(":2,");
    return info == std::string::npos ? std::string() : name.substr(info + 3);
}

bool Dovecot::MarkSeen(std::string_view user, std::string_view uidl) {
    const std::string path = MessagePath(user, uidl);
    std::optional<std::string> flags = Flags(user, uidl);
    if (path.empty() || !flags) return false;
    if (flags->find('S') == std::string::npos) {
        // Maildir keeps the flag letters in ASCII order.
        flags->insert(std::upper_bound(flags->begin(), flags->end(), 'S'), 'S');
    }
    const std::string target = MaildirOf(user) + "/cur/" + std::string(uidl) + ":2," + *flags;
    return path == target || rename(path.c_str(), target.c_str()) == 0;
}

bool Dovecot::ResetUidValidity(std::string_view user) {
    if (!SafeName(user)) return false;
    // The uid list and the indexes hold the UIDVALIDITY and every UID. Without them the server
    // numbers the mailbox afresh, with a UIDVALIDITY above the last one it gave out (kept in
    // dovecot-uidvalidity, which stays).
    const std::string maildir = MaildirOf(user);
    std::error_code error;
    bool removed = false;
    for (const auto& entry : std::filesystem::directory_iterator(maildir, error)) {
        const std::string name = entry.path().filename().string();
        // dovecot.list.index caches the mailbox's status, UIDVALIDITY among it.
        if (name == "dovecot-uidlist" || name.rfind("dovecot.index", 0) == 0 || name.rfind("dovecot.list.index", 0) == 0) {
            if (unlink(entry.path().c_str()) != 0) return false;
            removed = true;
        }
    }
    return !error && removed;
}

std::optional<std::uint32_t> Dovecot::ImapUid(std::string_view user, std::string_view uidl) const {
    if (!SafeName(user) || !SafeName(uidl)) return std::nullopt;
    // After a header line, one line per message: "<uid> [<extension> ...] :<file name>".
    std::istringstream list(ReadFile(MaildirOf(user) + "/dovecot-uidlist"));
    std::string line;
    std::getline(list, line);
    const std::string suffix = " :" + std::string(uidl);
    while (std::getline(list, line)) {
        if (line.size() > suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return static_cast<std::uint32_t>(std::strtoul(line.c_str(), nullptr, 10));
        }
    }
    return std::nullopt;
}

}  // namespace testsupport
