#pragma once
// Whole-file reading and the one atomic writer that every store uses to replace a file.
//
// WriteFileAtomically writes into a temporary file in the same folder, flushes it to disk and
// renames it over the target, so a crash or a full disk at any moment leaves either the old file
// or the new one, never a mixture. On failure the temporary file is removed, the old file stays,
// and the error says what failed.

#include "platform/Result.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

// The system calls the writer goes through. Tests substitute one that fails at a chosen call or
// reports a full disk.
class FileSystemCalls {
public:
    virtual ~FileSystemCalls() = default;
    virtual int Open(const char* path, int flags, mode_t mode);
    virtual ssize_t Write(int fd, const void* data, std::size_t size);
    virtual int Sync(int fd);
    virtual int Close(int fd);
    virtual int Rename(const char* from, const char* to);
    virtual int Unlink(const char* path);

    // The calls in use by default: the real ones.
    static FileSystemCalls& Real();
};

enum class FileAccess {
    Shared,    // 0644 before the umask
    UserOnly,  // 0600: files that hold secrets
};

// `path` is a native (UTF-8) path. Messages are UTF-8.
Status WriteFileAtomically(const std::string& path, std::string_view bytes, FileAccess access = FileAccess::Shared,
                           FileSystemCalls& calls = FileSystemCalls::Real());

// The same for content made piece by piece, so that a long text need never be in memory whole:
// `next` points its argument at the next piece (valid until it is called again) and returns
// false once there is none left.
using FilePieceSource = std::function<bool(std::string_view& piece)>;
Status WriteFileAtomically(const std::string& path, const FilePieceSource& next, FileAccess access = FileAccess::Shared,
                           FileSystemCalls& calls = FileSystemCalls::Real());

// The whole content of a file; an error when it cannot be opened or read (code ENOENT when it
// does not exist).
Result<std::string> ReadWholeFile(const std::string& path);

bool FileExists(const std::string& path);

// Creates the folder and its parents. `access` applies to the folders it creates, and to the
// last one also when it already exists.
Status CreateFolderPath(const std::string& path, FileAccess access = FileAccess::Shared);
