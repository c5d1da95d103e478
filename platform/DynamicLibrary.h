#pragma once
// Dynamic libraries (the character-set libraries): loading by absolute path only, export lookup
// by name, release when the object goes; and the listing of a folder's libraries that are safe to
// load.

#include "platform/Result.h"

#include <string>
#include <vector>

class DynamicLibrary {
public:
    // Loads the library at `path`, which must be absolute: a bare or relative name would let the
    // loader's search path or the current folder decide what runs. A file that others may write,
    // or one in a folder that others may write, is refused. Messages are UTF-8.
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
// file name (byte order), so that every machine lists them in the same order. Files writable by
// other users are left out, and so is everything when the folder itself is writable by others
// (anyone could then place a library that the program would run). An unreadable folder lists
// nothing.
std::vector<std::string> ListLoadableLibraries(const std::string& folder, const std::string& suffix);

// False when `path` (a file or folder) is writable by users other than its owner and group, or
// cannot be examined.
bool IsSafeToLoad(const std::string& path);
