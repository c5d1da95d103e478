/*
 * Loads shared libraries by absolute path with dlopen, after checking that neither the file nor
 * its folder is writable by others. The handle is wrapped in a move-only owner that calls dlclose
 * when it goes. The same folder's candidate libraries can also be listed. Open and
 * ListLoadableLibraries both rely on IsSafeToLoad, so a listed library faces the write check again
 * when it is opened. The handle is null only after a move, and every method tests for that.
 */
#include "platform/DynamicLibrary.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

Result<DynamicLibrary> DynamicLibrary::Open(const std::string& path)
{
    if (path.empty() || path.front() != '/') return Error{0, "not an absolute path: " + path};
    // Loading runs the library's code. A file that others may write could be anyone's code, and so
    // could any file in a folder that others may write (they can replace it).
    const std::string folder = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
    if (!IsSafeToLoad(path) || !IsSafeToLoad(folder)) {
        return Error{0, path + " is missing, or it or its folder is writable by others"};
    }
    // RTLD_LOCAL: one library's symbols never resolve another's lookups.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        // dlerror's own text is preferred; the path names the failure only when there is none.
        return Error{0, reason != nullptr ? reason : "cannot load " + path};
    }
    return DynamicLibrary(handle);
}

// The source is left with a null handle, so its destructor does not close the library a second
// time.
DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept
{
    if (this != &other) {
        // Whatever library this object held is closed before it takes the other's handle.
        if (handle_ != nullptr) dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

DynamicLibrary::~DynamicLibrary()
{
    if (handle_ != nullptr) dlclose(handle_);
}

void* DynamicLibrary::Symbol(const char* name) const
{
    if (handle_ == nullptr) return nullptr;
    return dlsym(handle_, name);
}

bool IsSafeToLoad(const std::string& path)
{
    struct stat info {};
    // A path that cannot be examined, such as a missing one, counts as unsafe.
    if (stat(path.c_str(), &info) != 0) return false;
    return (info.st_mode & S_IWOTH) == 0;
}

std::vector<std::string> ListLoadableLibraries(const std::string& folder, const std::string& suffix)
{
    std::vector<std::string> names;
    if (folder.empty() || folder.front() != '/' || !IsSafeToLoad(folder)) return {};
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return {};
    const std::string base = folder.back() == '/' ? folder : folder + "/";
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Names no longer than the suffix are skipped, so a file named exactly ".so" is not
        // listed.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        struct stat info {};
        // stat follows links, so a link to a regular file is listed, while folders and other kinds
        // are skipped.
        if (stat((base + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if ((info.st_mode & S_IWOTH) != 0) continue;
        names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const auto& name : names) paths.push_back(base + name);
    return paths;
}
