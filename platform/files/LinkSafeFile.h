#pragma once
// A regular file opened by path without following a symbolic link at the path's end, so that a
// link planted where a store keeps a file (pointing at any other file of the user's) is refused,
// never written, read or truncated through. Everything after the open goes through the one
// descriptor: what was checked is what is used.

#include "platform/Result.h"

#include <cstdint>
#include <string>
#include <string_view>

class TLinkSafeFile {
public:
    enum class Mode {
        Read,          // read only
        Update,        // read and write an existing file
        UpdateCreate,  // read and write, created (0666 before the umask) when missing
    };

    // The file at `path` (native); an error when it cannot be opened (ENOENT when it does not
    // exist and is not to be created), when it is a symbolic link (ELOOP), or when it is not a
    // regular file (EISDIR for a folder, EINVAL for anything else). Messages are UTF-8 and name
    // the path.
    static Result<TLinkSafeFile> Open(const std::string& path, Mode mode);

    TLinkSafeFile(TLinkSafeFile&& other) noexcept;
    TLinkSafeFile& operator=(TLinkSafeFile&& other) noexcept;
    TLinkSafeFile(const TLinkSafeFile&) = delete;
    TLinkSafeFile& operator=(const TLinkSafeFile&) = delete;
    ~TLinkSafeFile();

    Result<std::uint64_t> Size() const;
    // Who owns the file, and its permission bits (st_mode & 07777).
    struct Ownership {
        std::uint32_t owner = 0;
        std::uint32_t mode = 0;
    };
    Result<Ownership> Owner() const;
    // Up to `limit` bytes from the start (fewer when the file is shorter).
    Result<std::string> Read(std::uint64_t limit) const;
    // Up to `length` bytes from the start straight into `buffer`; the number read (fewer when the
    // file is shorter).
    Result<std::size_t> ReadInto(char* buffer, std::size_t length) const;
    // Writes all of `bytes` at `offset`.
    Status WriteAt(std::uint64_t offset, std::string_view bytes);
    Status Truncate(std::uint64_t size);
    // Closes now, reporting a failed close (a write the system could not complete).
    Status Close();

private:
    TLinkSafeFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    Error Failure(int code, const char* what) const;

    int fd_ = -1;
    std::string path_;
};
