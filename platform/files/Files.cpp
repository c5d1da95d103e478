/*
 * Writes files by replacing them atomically, reads whole files, tests for regular files and
 * creates folder paths. Both WriteFileAtomically overloads give ReplaceAtomically a fill function
 * that writes through WriteAll, so the create, fill, flush, close, rename and cleanup sequence
 * exists in one place. Every writer call on the temporary file goes through the FileSystemCalls
 * passed in, and the instance from Real() forwards each call unchanged to the system call of the
 * same name. The folder flush after the rename, ReadWholeFile, FileExists and CreateFolderPath
 * call the system directly.
 */
#include "platform/files/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

int FileSystemCalls::Open(const char* path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}
ssize_t FileSystemCalls::Write(int fd, const void* data, std::size_t size)
{
    return ::write(fd, data, size);
}
int FileSystemCalls::Sync(int fd)
{
    return ::fsync(fd);
}
int FileSystemCalls::Close(int fd)
{
    return ::close(fd);
}
int FileSystemCalls::Rename(const char* from, const char* to)
{
    return ::rename(from, to);
}
int FileSystemCalls::Unlink(const char* path)
{
    return ::unlink(path);
}

// One instance for the whole process, made on first use; it holds no state of its own.
FileSystemCalls& FileSystemCalls::Real()
{
    static FileSystemCalls real;
    return real;
}

namespace {
Error SystemError(int code, const std::string& what, const std::string& path)
{
    return Error{code, what + " " + path + ": " + std::strerror(code)};
}

// Names the temporary file beside the target, so the rename stays within one folder:
// "/home/u/a.ini" gives "/home/u/a.ini." followed by 16 hex digits of a random 64-bit value and
// ".tmp". The generator is seeded once per process.
std::string TemporaryNameFor(const std::string& path)
{
    static std::mt19937_64 generator{std::random_device{}()};
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(generator()));
    return path + suffix;
}

// The folder to flush after the rename: "a.ini" gives ".", "/a.ini" gives "/", "/x/a.ini" gives
// "/x".
std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}
}  // namespace

namespace {

// Writes all of `bytes`; 0, or the error code of the failure (ENOSPC when nothing could be
// written).
int WriteAll(FileSystemCalls& calls, int fd, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = calls.Write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            // A substituted Write may fail without setting errno; EIO keeps the result a failure
            // code rather than 0, which would read as success.
            return errno != 0 ? errno : EIO;
        }
        // A write that makes no progress would loop forever, so it is taken as a full disk.
        if (written == 0) return ENOSPC;
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

// Creates the temporary file, has `fill` write the content into it (0 or an error code), then
// flushes it and renames it over `path`.
Status ReplaceAtomically(const std::string& path, FileAccess access, FileSystemCalls& calls,
                         const std::function<int(int fd)>& fill)
{
    const mode_t mode = access == FileAccess::UserOnly ? 0600 : 0644;
    const std::string temporary = TemporaryNameFor(path);
    // O_EXCL refuses any existing file or link at the temporary name, so the content goes only
    // into a file this call created, with `mode` before the umask.
    const int fd = calls.Open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return SystemError(errno, "cannot create", temporary);

    // Closes and removes the temporary file; used only while fd is still open.
    auto fail = [&](int code, const char* what) -> Status {
        calls.Close(fd);
        calls.Unlink(temporary.c_str());
        return SystemError(code, what, path);
    };
    if (const int code = fill(fd); code != 0) return fail(code, "cannot write");
    if (calls.Sync(fd) != 0) return fail(errno, "cannot flush");
    // After a failed close the descriptor is gone, so it is not closed again; errno is saved first
    // because Unlink may change it.
    if (calls.Close(fd) != 0) {
        const int code = errno;
        calls.Unlink(temporary.c_str());
        return SystemError(code, "cannot close", path);
    }
    // rename replaces the target in one step, so readers see either the old content or the new; on
    // failure the old file is left untouched.
    if (calls.Rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        calls.Unlink(temporary.c_str());
        return SystemError(code, "cannot replace", path);
    }
    // Make the rename itself durable; a failure here leaves the new file in place, so it is not
    // reported.
    const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

}  // namespace

Status WriteFileAtomically(const std::string& path, std::string_view bytes, FileAccess access, FileSystemCalls& calls)
{
    return ReplaceAtomically(path, access, calls, [&](int fd) { return WriteAll(calls, fd, bytes); });
}

Status WriteFileAtomically(const std::string& path, const FilePieceSource& next, FileAccess access, FileSystemCalls& calls)
{
    return ReplaceAtomically(path, access, calls, [&](int fd) {
        std::string_view piece;
        // Stops at the first failing piece; its code goes back to ReplaceAtomically, which removes
        // the temporary file.
        while (next(piece)) {
            if (const int code = WriteAll(calls, fd, piece); code != 0) return code;
        }
        return 0;
    });
}

Result<std::string> ReadWholeFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The code stays the one open set, so a missing file reports ENOENT.
    if (fd < 0) return SystemError(errno, "cannot open", path);
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            return SystemError(code, "cannot read", path);
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

bool FileExists(const std::string& path)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file counts; folders and other kinds do
    // not.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Status CreateFolderPath(const std::string& path, FileAccess access)
{
    const mode_t mode = access == FileAccess::UserOnly ? 0700 : 0755;
    if (path.empty()) return Error{EINVAL, "empty folder path"};
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Each '/' after the first character ends one prefix to create: "/a/b" makes "/a" then
        // "/a/b", "a/b" makes "a" then "a/b". The last round takes the whole path through substr
        // with npos and ends the loop.
        pos = path.find('/', pos + 1);
        const std::string part = path.substr(0, pos);
        if (part.empty()) continue;
        // An existing prefix (EEXIST) is accepted whatever it is; the stat below checks that the
        // full path is a folder.
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return SystemError(errno, "cannot create folder", part);
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return Error{ENOTDIR, "not a folder: " + path};
    // Only the last folder is narrowed to 0700 when it has any group or other bits; parents that
    // already existed keep their modes.
    if (access == FileAccess::UserOnly && (info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return SystemError(errno, "cannot restrict access to", path);
    return {};
}
