/*
 * Reads bounded file starts, keeps copies of damaged data files under numbered names, and holds a
 * per-path registry of refused saves. Loaders call AllowSavesOf or RefuseSavesOf after trying a
 * file, and savers ask SavesRefused before writing, so that state is shared for the whole run
 * through one mutex-guarded map.
 */
#include "store/DataFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace {

// A bound on the numbered copies, so that a folder that fills up with copies stops growing.
constexpr int kMaxDamagedCopies = 20;

std::string DamagedName(const std::string& path, int number)
{
    // Copy 1 is path + ".damaged", copy 3 is path + ".damaged.3".
    return path + ".damaged" + (number == 1 ? std::string() : "." + std::to_string(number));
}

Error SystemError(int code, const std::string& what, const std::string& path)
{
    return Error{code, what + " " + path + ": " + std::strerror(code)};
}

// True when something stands at `path` (a dangling link too), or when that cannot be told.
bool NameTaken(const std::string& path)
{
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as taken; a status that
    // cannot be read also counts as taken.
    const auto status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return false;
    return std::filesystem::exists(status) || error;
}

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

}  // namespace

Status PrepareDataFolder(const std::string& dataFolder)
{
    return CreateFolderPath(dataFolder, FileAccess::UserOnly);
}

Result<std::string> ReadFileStart(const std::string& path, std::size_t limit)
{
    // Cleared first so that a failure that leaves errno at 0 is reported as EIO.
    errno = 0;
    // "e": close-on-exec, so that programs the notifier starts do not inherit the descriptor.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
    if (!file) return SystemError(errno ? errno : EIO, "cannot open", path);
    // The buffer is allocated at the full `limit` up front and trimmed to what was read.
    std::string content(limit, '\0');
    std::size_t done = 0;
    while (done < limit) {
        errno = 0;
        const std::size_t got = std::fread(content.data() + done, 1, limit - done, file.get());
        done += got;
        if (got > 0) continue;
        if (std::ferror(file.get())) {
            if (errno == EINTR) {
                // The error flag is cleared so that the retried read is not taken as failed at
                // once.
                std::clearerr(file.get());
                continue;
            }
            return SystemError(errno ? errno : EIO, "cannot read", path);
        }
        break;  // end of file
    }
    content.resize(done);
    return content;
}

Result<std::string> CopyDamagedFileAside(const std::string& path, std::string_view bytes, FileAccess access)
{
    for (int number = 1; number <= kMaxDamagedCopies; ++number) {
        const std::string copy = DamagedName(path, number);
        if (NameTaken(copy)) {
            // The same damaged content met again at the next start: one copy is enough.
            if (auto existing = ReadWholeFile(copy); existing && *existing == bytes) return copy;
            // A name holding other content is left untouched and the next number is tried.
            continue;
        }
        if (Status written = WriteFileAtomically(copy, bytes, access); !written) return written.error();
        return copy;
    }
    // Reached only when all 20 names are taken by other content; no copy is made.
    return Error{EEXIST, "too many damaged copies of " + path + " already kept"};
}

Result<std::string> MoveDamagedFileAside(const std::string& path)
{
    for (int number = 1; number <= kMaxDamagedCopies; ++number) {
        const std::string aside = DamagedName(path, number);
        // Unlike CopyDamagedFileAside, existing copies are not compared; the file itself is
        // renamed to the first free name.
        if (NameTaken(aside)) continue;
        std::error_code error;
        std::filesystem::rename(path, aside, error);
        if (error) return Error{error.value(), "cannot move " + path + " aside: " + error.message()};
        return aside;
    }
    return Error{EEXIST, "too many damaged copies of " + path + " already kept"};
}

namespace {

struct Refusals {
    std::mutex mutex;
    std::map<std::string, Error> byPath;
};

// The function-local static is built on first use, so calls made during other static
// initialisation still find it constructed.
Refusals& TheRefusals()
{
    static Refusals refusals;
    return refusals;
}

}  // namespace

void RefuseSavesOf(const std::string& path, const Error& reason)
{
    auto& refusals = TheRefusals();
    std::lock_guard lock(refusals.mutex);
    // A later refusal of the same path replaces the earlier reason.
    refusals.byPath.insert_or_assign(path, reason);
}

void AllowSavesOf(const std::string& path)
{
    auto& refusals = TheRefusals();
    std::lock_guard lock(refusals.mutex);
    refusals.byPath.erase(path);
}

std::optional<Error> SavesRefused(const std::string& path)
{
    auto& refusals = TheRefusals();
    std::lock_guard lock(refusals.mutex);
    const auto found = refusals.byPath.find(path);
    if (found == refusals.byPath.end()) return std::nullopt;
    // The reason is returned as a copy, taken while the lock is held.
    return found->second;
}
