#include "platform/network/TlsClient.h"

#include "platform/network/TrustedServers.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

namespace {

// The BIO that carries TLS records over the caller's socket: send with MSG_NOSIGNAL, recv, and
// the last errno kept for the failure text.
struct SocketBioData {
    int fd = -1;
    int lastErrno = 0;
};

SocketBioData* DataOf(BIO* bio) { return static_cast<SocketBioData*>(BIO_get_data(bio)); }

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int SocketBioWrite(BIO* bio, const char* data, size_t size, size_t* written) {
    SocketBioData* state = DataOf(bio);
    BIO_clear_retry_flags(bio);
    ssize_t sent = send(state->fd, data, size, MSG_NOSIGNAL);
    if (sent >= 0) {
        *written = static_cast<size_t>(sent);
        return 1;
    }
    state->lastErrno = errno;
    if (WouldBlock(errno)) BIO_set_retry_write(bio);
    return 0;
}

int SocketBioRead(BIO* bio, char* buffer, size_t size, size_t* readBytes) {
    SocketBioData* state = DataOf(bio);
    BIO_clear_retry_flags(bio);
    ssize_t got = recv(state->fd, buffer, size, 0);
    if (got > 0) {
        *readBytes = static_cast<size_t>(got);
        return 1;
    }
    if (got == 0) {
        *readBytes = 0;
        return 0;  // end of stream: no retry flag
    }
    state->lastErrno = errno;
    if (WouldBlock(errno)) BIO_set_retry_read(bio);
    return 0;
}

long SocketBioCtrl(BIO* bio, int command, long, void* pointer) {
    switch (command) {
        case BIO_CTRL_FLUSH: return 1;  // nothing is buffered here
        case BIO_C_GET_FD:
            if (pointer != nullptr) *static_cast<int*>(pointer) = DataOf(bio)->fd;
            return DataOf(bio)->fd;
        default: return 0;
    }
}

// The BIO's data lives in TlsClient::Handles, which outlives the BIO.
int SocketBioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

int SocketBioDestroy(BIO* bio) {
    BIO_set_data(bio, nullptr);
    return 1;
}

const BIO_METHOD* SocketBioMethod() {
    // Made once, kept for the life of the process (OpenSSL wants the method to outlive its BIOs).
    static BIO_METHOD* method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "lumiquill socket");
        if (made != nullptr) {
            BIO_meth_set_write_ex(made, SocketBioWrite);
            BIO_meth_set_read_ex(made, SocketBioRead);
            BIO_meth_set_ctrl(made, SocketBioCtrl);
            BIO_meth_set_create(made, SocketBioCreate);
            BIO_meth_set_destroy(made, SocketBioDestroy);
        }
        return made;
    }();
    return method;
}

bool IsIpLiteral(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

std::string OpenSslErrors() {
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text;
}

// What tells a changed trust store from an unchanged one, cheaply (a few stat calls per
// connection): the path, device, inode, size and modification time of each CA file, and the
// inode and modification time of each certificate folder (a certificate added to or removed
// from a hashed folder changes the folder's time). A file or folder that is missing counts as
// such, so one that appears later is a change too.
struct PathStamp {
    std::string path;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long seconds = 0;
    long nanoseconds = 0;
    long long changeSeconds = 0;
    long changeNanoseconds = 0;
    bool operator==(const PathStamp&) const = default;
};

PathStamp StampOf(const std::string& path) {
    PathStamp stamp;
    stamp.path = path;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return stamp;
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = S_ISDIR(info.st_mode) ? 0 : info.st_size;
    stamp.seconds = info.st_mtim.tv_sec;
    stamp.nanoseconds = info.st_mtim.tv_nsec;
    stamp.changeSeconds = info.st_ctim.tv_sec;
    stamp.changeNanoseconds = info.st_ctim.tv_nsec;
    return stamp;
}

// The trust store a context built for `caFile` loads: that file, or OpenSSL's default file and
// folders (SSL_CERT_FILE and SSL_CERT_DIR where set, which SSL_CTX_set_default_verify_paths
// reads at every call, so a changed variable is a changed store).
std::vector<PathStamp> TrustStoreStamp(const std::string& caFile) {
    if (!caFile.empty()) return {StampOf(caFile)};
    const char* fileVariable = std::getenv(X509_get_default_cert_file_env());
    const char* dirVariable = std::getenv(X509_get_default_cert_dir_env());
    std::vector<PathStamp> stamps{StampOf(fileVariable != nullptr ? fileVariable : X509_get_default_cert_file())};
    const std::string dirs = dirVariable != nullptr ? dirVariable : X509_get_default_cert_dir();
    std::size_t start = 0;
    while (start <= dirs.size()) {
        auto end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (end > start) stamps.push_back(StampOf(dirs.substr(start, end - start)));
        start = end + 1;
    }
    return stamps;
}

// What the verification of one session needs to consult the trust, and what it leaves behind.
// The session's SSL object points at it (app data) for the verification callback.
struct SessionTrust {
    std::string host;
    std::uint16_t port = 0;
    std::string trustFile;
    std::optional<transport::ServerCertificate> refused;
    bool changed = false;  // a key is trusted for this server, and the server showed another
    bool trusted = false;  // accepted only because its key is trusted
};

std::string NameText(const X509_NAME* name)
{
    BIO* memory = BIO_new(BIO_s_mem());
    if (memory == nullptr) return {};
    // RFC 2253 order, UTF-8 kept as it is (not escaped), on one line.
    X509_NAME_print_ex(memory, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory, &data);
    std::string text = size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
    BIO_free(memory);
    return text;
}

std::int64_t Seconds(const ASN1_TIME* time)
{
    std::tm parts{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return 0;
    return static_cast<std::int64_t>(timegm(&parts));
}

// SHA-256 of the DER SubjectPublicKeyInfo (the key with its algorithm), in lowercase hex: the
// fingerprint of the key, which stays when a certificate is renewed with the same key.
std::string KeyFingerprint(X509* certificate)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
    if (length <= 0) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const bool hashed = EVP_Digest(der, static_cast<std::size_t>(length), digest, &digestLength, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    if (!hashed) return {};
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < digestLength; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0F];
    }
    return text;
}

// Whether the certificate was made for `host`, checked as the normal verification checks it.
bool MadeFor(X509* certificate, const std::string& host)
{
    if (IsIpLiteral(host)) return X509_check_ip_asc(certificate, host.c_str(), 0) == 1;
    return X509_check_host(certificate, host.c_str(), host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

transport::CertificateProblem ProblemOf(int verifyError)
{
    switch (verifyError) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return transport::CertificateProblem::SelfSigned;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return transport::CertificateProblem::UnknownIssuer;
    case X509_V_ERR_CERT_HAS_EXPIRED: return transport::CertificateProblem::Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID: return transport::CertificateProblem::NotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return transport::CertificateProblem::NameMismatch;
    default: return transport::CertificateProblem::Other;
    }
}

// Whether the key is as strong as the session's security level asks (what X509_verify_cert
// checks too): trusting a key waives its certificate's chain, dates and, when the user chose so,
// its name, never the strength of the key that proves the server.
bool StrongEnough(X509_STORE_CTX* store, X509* end)
{
    static constexpr int kMinimumBits[] = {0, 80, 112, 128, 192, 256};
    const int level = std::clamp(X509_VERIFY_PARAM_get_auth_level(X509_STORE_CTX_get0_param(store)), 0, 5);
    EVP_PKEY* key = X509_get0_pubkey(end);
    return key != nullptr && EVP_PKEY_get_security_bits(key) >= kMinimumBits[level];
}

// The session's verification: the normal one first (chain, dates, host name, against the trust
// store); only when it fails, the servers trusted on purpose.
int VerifyServer(X509_STORE_CTX* store, void*)
{
    const int verified = X509_verify_cert(store);
    const auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* session = ssl != nullptr ? static_cast<SessionTrust*>(SSL_get_app_data(ssl)) : nullptr;
    X509* end = X509_STORE_CTX_get0_cert(store);
    if (verified > 0 || session == nullptr || end == nullptr) return verified;

    transport::ServerCertificate seen;
    seen.host = session->host;
    seen.port = session->port;
    seen.subject = NameText(X509_get_subject_name(end));
    seen.issuer = NameText(X509_get_issuer_name(end));
    seen.notBefore = Seconds(X509_get0_notBefore(end));
    seen.notAfter = Seconds(X509_get0_notAfter(end));
    seen.keySha256 = KeyFingerprint(end);
    seen.madeForHost = MadeFor(end, session->host);
    seen.verifyError = X509_STORE_CTX_get_error(store);
    seen.verifyErrorText = X509_verify_cert_error_string(seen.verifyError);
    seen.problem = ProblemOf(seen.verifyError);
    session->refused = seen;
    // An internal failure of the verification (not a verdict on the certificate) is never
    // turned into trust.
    if (verified < 0 || session->trustFile.empty() || seen.keySha256.empty()) return verified;

    const auto trusted = transport::FindTrustedServer(session->trustFile, session->host, session->port);
    if (!trusted) return verified;
    if (trusted->keySha256 != seen.keySha256) {
        session->changed = true;
        return verified;
    }
    if (!StrongEnough(store, end)) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_EE_KEY_TOO_SMALL);
        return 0;
    }
    if (!trusted->anyName && !seen.madeForHost) {
        X509_STORE_CTX_set_error(store, IsIpLiteral(session->host) ? X509_V_ERR_IP_ADDRESS_MISMATCH : X509_V_ERR_HOSTNAME_MISMATCH);
        return 0;
    }
    session->trusted = true;
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

std::atomic<std::uint64_t> trustStoreLoads{0};

// Builds a client context that trusts `caFile` (empty: the default verify paths).
Result<SSL_CTX*> BuildContext(const std::string& caFile) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) return Error{0, "TLS: cannot create a context: " + OpenSslErrors()};
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, VerifyServer, nullptr);
    // POP3 frames its own answers, and many servers close without close_notify: an end of the
    // stream counts as the peer's close, as it does on a plain connection.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    ++trustStoreLoads;
    if (caFile.empty()) {
        if (SSL_CTX_set_default_verify_paths(context) != 1) {
            SSL_CTX_free(context);
            return Error{0, "TLS: cannot load the system's trusted certificates: " + OpenSslErrors()};
        }
    } else if (SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1) {
        SSL_CTX_free(context);
        return Error{0, "TLS: cannot load the CA file " + caFile + ": " + OpenSslErrors()};
    }
    return context;
}

// One context per trust store (per CA file, and one for the default paths), kept for the run and
// rebuilt only when its store's stamp changes. Sessions hold their own reference, so replacing a
// context never disturbs a session that uses the old one. A store that fails to load is not
// kept: the next connection tries again.
class ContextCache {
public:
    ~ContextCache() {
        for (auto& [file, entry] : entries_) SSL_CTX_free(entry.context);
    }

    // A reference the caller must free.
    Result<SSL_CTX*> Get(const std::string& caFile) {
        auto stamp = TrustStoreStamp(caFile);
        std::lock_guard lock(mutex_);
        auto found = entries_.find(caFile);
        if (found != entries_.end() && found->second.stamp == stamp) {
            SSL_CTX_up_ref(found->second.context);
            return found->second.context;
        }
        auto built = BuildContext(caFile);
        if (!built) return built.error();
        if (found != entries_.end()) {
            SSL_CTX_free(found->second.context);
            entries_.erase(found);
        }
        entries_.emplace(caFile, Entry{*built, std::move(stamp)});
        SSL_CTX_up_ref(*built);
        return *built;
    }

private:
    struct Entry {
        SSL_CTX* context;
        std::vector<PathStamp> stamp;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

ContextCache& Contexts() {
    // Never destroyed: sessions may end during the process's exit, after static destructors.
    static auto* cache = new ContextCache();
    return *cache;
}

}  // namespace

struct TlsClient::Handles {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    BIO* bio = nullptr;  // owned by ssl once attached
    SocketBioData socket;
    SessionTrust trust;

    ~Handles() {
        if (ssl != nullptr) SSL_free(ssl);  // frees the BIO too
        if (context != nullptr) SSL_CTX_free(context);
    }
};

TlsClient::TlsClient(PrivateTag) : handles_(std::make_unique<Handles>()) {}
TlsClient::~TlsClient() = default;

Result<std::unique_ptr<TlsClient>> TlsClient::Create(int fd, const TlsOptions& options) {
    if (options.hostName.empty()) return Error{0, "TLS: no host name to verify the certificate against"};
    ERR_clear_error();
    auto client = std::make_unique<TlsClient>(PrivateTag());
    Handles& h = *client->handles_;

    auto context = Contexts().Get(options.caFile);
    if (!context) return context.error();
    h.context = *context;

    h.ssl = SSL_new(h.context);
    if (h.ssl == nullptr) return Error{0, "TLS: cannot create a session: " + OpenSslErrors()};
    h.trust.host = options.hostName;
    h.trust.port = options.port;
    h.trust.trustFile = options.trustFile;
    SSL_set_app_data(h.ssl, &h.trust);
    if (IsIpLiteral(options.hostName)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(h.ssl), options.hostName.c_str()) != 1) {
            return Error{0, "TLS: cannot set the address to verify: " + OpenSslErrors()};
        }
    } else {
        SSL_set_hostflags(h.ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set1_host(h.ssl, options.hostName.c_str()) != 1 ||
            SSL_set_tlsext_host_name(h.ssl, options.hostName.c_str()) != 1) {
            return Error{0, "TLS: cannot set the host name to verify: " + OpenSslErrors()};
        }
    }

    const BIO_METHOD* method = SocketBioMethod();
    h.bio = method != nullptr ? BIO_new(method) : nullptr;
    if (h.bio == nullptr) return Error{0, "TLS: cannot create the socket BIO: " + OpenSslErrors()};
    h.socket.fd = fd;
    BIO_set_data(h.bio, &h.socket);
    SSL_set_bio(h.ssl, h.bio, h.bio);  // one BIO for both directions: the session owns it
    SSL_set_connect_state(h.ssl);
    return client;
}

std::uint64_t TlsClient::TrustStoreLoads() {
    return trustStoreLoads.load();
}

TlsStep TlsClient::Fail(TlsFailure failure, int sslResult) {
    const int error = SSL_get_error(handles_->ssl, sslResult);
    failure_ = failure;
    if (failure == TlsFailure::Handshake) {
        const long verify = SSL_get_verify_result(handles_->ssl);
        if (verify != X509_V_OK) {
            failure_ = handles_->trust.changed ? TlsFailure::CertificateChanged : TlsFailure::Certificate;
            failureText_ = std::string(handles_->trust.changed ? "the server's key is not the one trusted for it, and "
                                                                               "certificate verification failed: "
                                                               : "certificate verification failed: ") +
                           X509_verify_cert_error_string(verify);
            ERR_clear_error();
            return TlsStep::Failed;
        }
    }
    std::string detail = OpenSslErrors();
    const int socketErrno = handles_->socket.lastErrno;
    if (detail.empty() && error == SSL_ERROR_SYSCALL) {
        detail = socketErrno != 0 ? std::strerror(socketErrno) : "the peer closed the connection";
    }
    failureText_ = (failure_ == TlsFailure::Handshake ? "TLS handshake failed: " : "TLS connection failed: ") +
                   (detail.empty() ? std::string("unknown error") : detail);
    return TlsStep::Failed;
}

TlsStep TlsClient::Handshake() {
    if (failure_ != TlsFailure::None) return TlsStep::Failed;
    if (established_) return TlsStep::Done;
    ERR_clear_error();
    const int result = SSL_connect(handles_->ssl);
    if (result == 1) {
        established_ = true;
        return TlsStep::Done;
    }
    switch (SSL_get_error(handles_->ssl, result)) {
        case SSL_ERROR_WANT_READ: return TlsStep::WantRead;
        case SSL_ERROR_WANT_WRITE: return TlsStep::WantWrite;
        default: return Fail(TlsFailure::Handshake, result);
    }
}

TlsIo TlsClient::Read(char* buffer, std::size_t size) {
    if (failure_ != TlsFailure::None || !established_) return {-1, TlsStep::Failed};
    ERR_clear_error();
    std::size_t got = 0;
    const int result = SSL_read_ex(handles_->ssl, buffer, size, &got);
    if (result == 1) return {static_cast<long>(got), TlsStep::Done};
    switch (SSL_get_error(handles_->ssl, result)) {
        case SSL_ERROR_WANT_READ: return {-1, TlsStep::WantRead};
        case SSL_ERROR_WANT_WRITE: return {-1, TlsStep::WantWrite};
        case SSL_ERROR_ZERO_RETURN: return {0, TlsStep::Done};
        default: return {-1, Fail(TlsFailure::Connection, result)};
    }
}

TlsIo TlsClient::Write(const char* data, std::size_t size) {
    if (failure_ != TlsFailure::None || !established_) return {-1, TlsStep::Failed};
    if (size == 0) return {0, TlsStep::Done};
    ERR_clear_error();
    std::size_t written = 0;
    const int result = SSL_write_ex(handles_->ssl, data, size, &written);
    if (result == 1) return {static_cast<long>(written), TlsStep::Done};
    switch (SSL_get_error(handles_->ssl, result)) {
        case SSL_ERROR_WANT_READ: return {-1, TlsStep::WantRead};
        case SSL_ERROR_WANT_WRITE: return {-1, TlsStep::WantWrite};
        default: return {-1, Fail(TlsFailure::Connection, result)};
    }
}

const std::optional<transport::ServerCertificate>& TlsClient::RefusedCertificate() const {
    return handles_->trust.refused;
}

bool TlsClient::TrustedOnPurpose() const {
    return established_ && handles_->trust.trusted;
}

bool TlsClient::Pending() const {
    return established_ && failure_ == TlsFailure::None && SSL_pending(handles_->ssl) > 0;
}

void TlsClient::Shutdown() {
    // After a fatal error OpenSSL must not be asked to shut down; before the handshake there is
    // no session to close.
    if (shutDown_ || !established_ || failure_ != TlsFailure::None) return;
    shutDown_ = true;
    ERR_clear_error();
    SSL_shutdown(handles_->ssl);
    ERR_clear_error();
}
