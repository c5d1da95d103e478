#include "platform/desktop/SingleInstance.h"

#include "platform/files/Files.h"
#include "platform/files/Paths.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr const char* kLockName = "lumiquill.lock";
constexpr const char* kShowRequest = "show\n";
constexpr const char* kShownAnswer = "shown\n";
constexpr std::size_t kMaxRequest = 64;
constexpr std::size_t kMaxConnections = 16;
constexpr std::chrono::milliseconds kRetryPause{100};
// How long the listening socket is left alone when no descriptor is free to accept with: the
// connection stays queued, and polling again at once would only spin.
constexpr std::uint32_t kAcceptPauseMs = 200;

std::int64_t NowMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

bool MakeAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool PeerIsUs(int fd)
{
    ucred peer {};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

enum class THandOver { Shown, NotThere, Closed };

// One attempt of a second copy: connect, ask, wait for the answer until `deadline`.
THandOver AskFirstToShow(const std::string& socketPath, std::int64_t deadline)
{
    sockaddr_un address;
    if (!MakeAddress(socketPath, address)) return THandOver::NotThere;
    // Non-blocking: a full queue (a first copy that stopped taking connections) answers EAGAIN
    // at once instead of holding this copy for ever; it is tried again until the deadline.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return THandOver::NotThere;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // EAGAIN (the queue is full), ENOENT, ECONNREFUSED: not there for now.
        bool connected = false;
        if (errno == EINPROGRESS) {
            pollfd watch{fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            const std::int64_t left = deadline - NowMs();
            connected = left > 0 && ::poll(&watch, 1, static_cast<int>(left)) == 1 &&
                        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        if (!connected) {
            ::close(fd);
            return THandOver::NotThere;
        }
    }
    if (!PeerIsUs(fd)) {
        ::close(fd);
        return THandOver::NotThere;
    }
    const std::size_t requestLength = std::strlen(kShowRequest);
    if (::send(fd, kShowRequest, requestLength, MSG_NOSIGNAL) != static_cast<ssize_t>(requestLength)) {
        ::close(fd);
        return THandOver::Closed;
    }
    std::string answer;
    while (answer.find('\n') == std::string::npos) {
        const std::int64_t left = deadline - NowMs();
        if (left <= 0) break;
        pollfd watch{fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[64];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer == kShownAnswer ? THandOver::Shown : THandOver::Closed;
}

}  // namespace

Status CheckPrivateFolder(const std::string& folder)
{
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return Error{errno, folder + ": " + std::strerror(errno)};
    if (S_ISLNK(info.st_mode)) return Error{ELOOP, folder + " is a symbolic link"};
    if (!S_ISDIR(info.st_mode)) return Error{ENOTDIR, folder + " is not a folder"};
    if (info.st_uid != ::geteuid()) return Error{EPERM, folder + " belongs to another user"};
    if ((info.st_mode & 077) != 0) return Error{EPERM, folder + " is open to other users"};
    return {};
}

std::string InstanceSocketName(const std::string& dataFolder)
{
    std::string path = dataFolder;
    if (char* real = ::realpath(dataFolder.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    // FNV-1a: only needs to tell this user's data folders apart.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const unsigned char c : path) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return std::string("lumiquill-") + hex + ".sock";
}

void TSingleInstance::Note(const std::string& problem)
{
    problem_ += (problem_.empty() ? "" : "; ") + problem;
}

std::unique_ptr<TSingleInstance> TSingleInstance::Acquire(const TInstanceOptions& options)
{
    std::unique_ptr<TSingleInstance> instance(new TSingleInstance());
    instance->requestTimeout_ = options.RequestTimeout;

    const std::string dataFolder = options.DataFolder.empty() ? paths::DataFolder() : options.DataFolder;
    struct stat data {};
    if (::stat(dataFolder.c_str(), &data) != 0 && errno == ENOENT) {
        if (Status made = CreateFolderPath(dataFolder, FileAccess::UserOnly); !made) instance->Note(made.error().message);
    }
    if (::stat(dataFolder.c_str(), &data) != 0 || !S_ISDIR(data.st_mode) || data.st_uid != ::geteuid() ||
        (data.st_mode & 022) != 0) {
        instance->Note(dataFolder + ": not a folder of this user's that only this user may change");
        instance->Note("running without the single-copy guard");
        return instance;
    }

    std::vector<std::string> folders = options.Folders;
    std::string fallback;
    if (folders.empty()) {
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
            folders.push_back(runtime);
        fallback = options.FallbackFolder.empty() ? "/tmp/lumiquill-" + std::to_string(::geteuid())
                                                  : options.FallbackFolder;
        folders.push_back(fallback);
    }
    const std::string socketName = InstanceSocketName(dataFolder);
    std::vector<std::string> usable;
    for (const auto& folder : folders) {
        // Only the last resort is ever made, and only once it is needed; one that exists already
        // is checked like any other.
        const bool last = !fallback.empty() && folder == fallback;
        if (last && usable.empty()) ::mkdir(folder.c_str(), 0700);
        if (Status ours = CheckPrivateFolder(folder); !ours) {
            // A last resort that is not needed and not there is no problem.
            if (!(last && !usable.empty())) instance->Note(ours.error().message + ": not used");
            continue;
        }
        sockaddr_un address;
        if (!MakeAddress(folder + "/" + socketName, address)) {
            instance->Note(folder + ": too long a path for a socket: not used");
            continue;
        }
        usable.push_back(folder);
    }
    instance->Guard(dataFolder + "/" + kLockName, usable, socketName, options);
    return instance;
}

void TSingleInstance::Guard(const std::string& lockPath, const std::vector<std::string>& runtimeFolders,
                            const std::string& socketName, const TInstanceOptions& options)
{
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        Note(lockPath + ": cannot be used as the lock");
        Note("running without the single-copy guard");
        if (fd >= 0) ::close(fd);
        outcome_ = TOutcome::Unguarded;
        return;
    }
    lockFd_ = fd;

    const std::int64_t deadline = NowMs() + options.HandOverTimeout.count();
    while (true) {
        if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
            BecomeFirst(runtimeFolders, socketName);
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            Note(lockPath + ": " + std::strerror(errno));
            Note("running without the single-copy guard");
            ::close(lockFd_);
            lockFd_ = -1;
            outcome_ = TOutcome::Unguarded;
            return;
        }
        // The first copy's socket is looked for in every runtime folder this copy may use: one
        // started with another XDG_RUNTIME_DIR may have put it in the last resort, or the other way.
        bool shown = false;
        for (const auto& folder : runtimeFolders) {
            if (AskFirstToShow(folder + "/" + socketName, deadline) == THandOver::Shown) {
                folder_ = folder;
                shown = true;
                break;
            }
        }
        if (shown) break;
        if (NowMs() >= deadline) {
            Note("the running copy did not answer");
            break;
        }
        // Not listening yet, or closing: look again shortly (the lock may be free by then).
        std::this_thread::sleep_for(kRetryPause);
    }
    outcome_ = TOutcome::HandedOver;
    ::close(lockFd_);
    lockFd_ = -1;
}

void TSingleInstance::BecomeFirst(const std::vector<std::string>& runtimeFolders, const std::string& socketName)
{
    outcome_ = TOutcome::First;
    if (runtimeFolders.empty()) {
        // Still the one copy (the lock holds); later copies just cannot hand over.
        Note("no runtime folder for the hand-over socket");
        return;
    }
    folder_ = runtimeFolders.front();
    socketPath_ = folder_ + "/" + socketName;
    // Holding the lock, whatever socket is there belongs to a copy that has ended.
    ::unlink(socketPath_.c_str());
    sockaddr_un address;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct stat info {};
    if (fd < 0 || !MakeAddress(socketPath_, address) ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, static_cast<int>(kMaxConnections)) != 0 || ::stat(socketPath_.c_str(), &info) != 0) {
        // Still the one copy (the lock holds); later copies just cannot hand over.
        Note(socketPath_ + ": " + std::strerror(errno));
        if (fd >= 0) ::close(fd);
        socketPath_.clear();
        return;
    }
    listenFd_ = fd;
    socketInode_ = info.st_ino;
}

void TSingleInstance::Serve(EventLoop& loop, std::function<void()> onShowRequest)
{
    if (outcome_ != TOutcome::First || listenFd_ < 0 || loop_) return;
    loop_ = &loop;
    onShowRequest_ = std::move(onShowRequest);
    listenWatch_ = loop.WatchFd(listenFd_, EventLoop::IoInterest::Read, [this] { Accept(); });
}

void TSingleInstance::Accept()
{
    while (true) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) PauseAccepting();
            return;
        }
        if (connections_.size() >= kMaxConnections || !PeerIsUs(fd)) {
            ::close(fd);
            continue;
        }
        Connection& connection = connections_[fd];
        connection.watch = loop_->WatchFd(fd, EventLoop::IoInterest::Read, [this, fd] { Read(fd); });
        connection.timer = loop_->StartTimer(static_cast<std::uint32_t>(requestTimeout_.count()), [this, fd] { Drop(fd); });
    }
}

void TSingleInstance::PauseAccepting()
{
    if (acceptPause_ != 0) return;
    loop_->UnwatchFd(listenWatch_);
    listenWatch_ = 0;
    acceptPause_ = loop_->StartTimer(kAcceptPauseMs, [this] {
        loop_->StopTimer(acceptPause_);
        acceptPause_ = 0;
        listenWatch_ = loop_->WatchFd(listenFd_, EventLoop::IoInterest::Read, [this] { Accept(); });
    });
}

void TSingleInstance::Drop(int fd)
{
    const auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    loop_->UnwatchFd(found->second.watch);
    loop_->StopTimer(found->second.timer);
    connections_.erase(found);
    ::close(fd);
}

void TSingleInstance::Read(int fd)
{
    const auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    char buffer[kMaxRequest];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) {
        Drop(fd);
        return;
    }
    std::string& received = found->second.received;
    received.append(buffer, static_cast<std::size_t>(got));
    if (received.find('\n') == std::string::npos) {
        if (received.size() > kMaxRequest) Drop(fd);
        return;
    }
    const bool show = received == kShowRequest;
    if (show && onShowRequest_) onShowRequest_();
    // The answer is a few bytes into an empty socket buffer: it never blocks.
    if (show) ::send(fd, kShownAnswer, std::strlen(kShownAnswer), MSG_NOSIGNAL);
    Drop(fd);
}

TSingleInstance::~TSingleInstance()
{
    if (loop_) {
        while (!connections_.empty()) Drop(connections_.begin()->first);
        if (listenWatch_ != 0) loop_->UnwatchFd(listenWatch_);
        loop_->StopTimer(acceptPause_);
    }
    if (listenFd_ >= 0) {
        // Remove the socket only while it is still ours, and before the lock goes, so that a
        // copy starting now never loses its socket to us.
        struct stat info {};
        if (::stat(socketPath_.c_str(), &info) == 0 && info.st_ino == socketInode_) ::unlink(socketPath_.c_str());
        ::close(listenFd_);
    }
    if (lockFd_ >= 0) ::close(lockFd_);
}
