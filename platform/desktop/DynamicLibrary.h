#pragma once
// Dynamic libraries (the character-set libraries): loading by absolute path only, export lookup
// by name, release when the object goes; and the listing of a folder's libraries that are safe to
// load.

#include "platform/Result.h"

#include <optional>
#include <string>
#include <vector>

class DynamicLibrary {
public:
    // Loads the library at `path`, which must be absolute: a bare or relative name would let the
    // loader's search path or the current folder decide what runs. Only a library that
    // IsSafeToLoad accepts is loaded, from its resolved path. Messages are UTF-8.
    static Result<DynamicLibrary> Open(const std::string& path);

    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    // Releases the library: every address it handed out is invalid from then on.
    ~DynamicLibrary();

    // The address of the export `name`, or nullptr when the library has none.
    void* Symbol(const char* name) const;
    template <typename Function>
    Function Find(const char* name) const
    {
        return reinterpret_cast<Function>(Symbol(name));
    }

private:
    explicit DynamicLibrary(void* handle) noexcept : handle_(handle) {}
    void* handle_ = nullptr;
};

// The regular files in `folder` whose names end in `suffix` (".so"), as absolute paths sorted by
// file name (byte order), so that every machine lists them in the same order. Only files that
// IsSafeToLoad accepts are listed, and nothing when `folder` itself fails the same test of owner
// and mode (anyone else could then place a library that the program would run). An unreadable
// folder lists nothing.
std::vector<std::string> ListLoadableLibraries(const std::string& folder, const std::string& suffix);

// The rule, for messages.
inline constexpr const char* kSafeToLoadRule =
    "(a library and the folder that holds it must be owned by root or by you and writable by neither group nor "
    "others)";

// The library file `path` with every link resolved, when that file and the folder that holds it
// are each owned by root or by the user running the program and writable by neither group nor
// others; nothing otherwise, or when the file cannot be examined. The folders above are not
// examined. For a link, the target and the target's folder are what counts.
std::optional<std::string> ResolveSafeToLoad(const std::string& path);
// ResolveSafeToLoad(path) has a value.
bool IsSafeToLoad(const std::string& path);
