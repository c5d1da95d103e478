/*
 * Opens a regular file by path, refusing a symbolic link as the final component, then does every
 * later size, owner, read, write and truncate through the one descriptor it opened. The object
 * owns that descriptor: a move hands it over and leaves -1 behind, and the destructor or Close
 * releases it once. Reads and writes use pread and pwrite at explicit offsets, so they neither
 * depend on nor move the descriptor's file position.
 */
#include "platform/files/LinkSafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

Result<TLinkSafeFile> TLinkSafeFile::Open(const std::string& path, Mode mode)
{
    // O_NOFOLLOW makes open fail with ELOOP when the last component is a symbolic link; O_NOCTTY
    // keeps a terminal device from becoming the controlling terminal.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::Update: flags |= O_RDWR; break;
    case Mode::UpdateCreate: flags |= O_RDWR | O_CREAT; break;
    }
    // Non-blocking only for the open itself: a FIFO planted there must not hang the program.
    int fd;
    do {
        // The 0666 mode matters only with O_CREAT, that is for UpdateCreate.
        fd = ::open(path.c_str(), flags | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int code = errno;
        if (code == ELOOP) return Error{code, "cannot open " + path + ": it is a symbolic link"};
        return Error{code, "cannot open " + path + ": " + std::strerror(code)};
    }
    // From here the object owns the descriptor, so every early return below closes it through the
    // destructor.
    TLinkSafeFile file(fd, path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return file.Failure(errno, "cannot open");
    if (!S_ISREG(info.st_mode)) {
        const int code = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return Error{code, "cannot open " + path + ": not a regular file"};
    }
    // Blocking mode comes back only once the file is known to be regular, so later reads and
    // writes wait normally.
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return file.Failure(errno, "cannot open");
    return file;
}

TLinkSafeFile::TLinkSafeFile(TLinkSafeFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_))
{
}

TLinkSafeFile& TLinkSafeFile::operator=(TLinkSafeFile&& other) noexcept
{
    if (this != &other) {
        // The descriptor held before is closed, as the destructor would close it.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

TLinkSafeFile::~TLinkSafeFile()
{
    if (fd_ >= 0) ::close(fd_);
}

Error TLinkSafeFile::Failure(int code, const char* what) const
{
    // A failing call that left errno at 0 still yields a failure code.
    if (code == 0) code = EIO;
    return Error{code, std::string(what) + " " + path_ + ": " + std::strerror(code)};
}

Result<std::uint64_t> TLinkSafeFile::Size() const
{
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return Failure(errno, "cannot read");
    return static_cast<std::uint64_t>(info.st_size);
}

Result<TLinkSafeFile::Ownership> TLinkSafeFile::Owner() const
{
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return Failure(errno, "cannot read");
    return Ownership{static_cast<std::uint32_t>(info.st_uid), static_cast<std::uint32_t>(info.st_mode & 07777)};
}

Result<std::string> TLinkSafeFile::Read(std::uint64_t limit) const
{
    std::string bytes;
    char buffer[64 * 1024];
    std::uint64_t offset = 0;
    // Stops at end of file (pread returns 0), so a file shorter than `limit` gives its whole
    // content; each round asks for at most 64 KiB.
    while (offset < limit) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, limit - offset));
        const ssize_t got = ::pread(fd_, buffer, wanted, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Failure(errno, "cannot read");
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
    return bytes;
}

Result<std::size_t> TLinkSafeFile::ReadInto(char* buffer, std::size_t length) const
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd_, buffer + done, length - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Failure(errno, "cannot read");
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

Status TLinkSafeFile::WriteAt(std::uint64_t offset, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t done = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return Failure(errno, "cannot write");
        bytes.remove_prefix(static_cast<std::size_t>(done));
        offset += static_cast<std::uint64_t>(done);
    }
    return {};
}

Status TLinkSafeFile::Truncate(std::uint64_t size)
{
    int rc;
    do {
        rc = ::ftruncate(fd_, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return Failure(errno, "cannot empty");
    return {};
}

Status TLinkSafeFile::Close()
{
    // fd_ is cleared first, so the destructor never closes the same descriptor again, even when
    // close fails; an EINTR from close counts as closed.
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return Failure(errno, "cannot write");
    return {};
}
