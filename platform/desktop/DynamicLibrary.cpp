#include "platform/desktop/DynamicLibrary.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

// Loading runs the library's code, so the file must be one that only the user or root can have
// written: owned by one of them and writable by its owner alone. The same holds for the folder
// that holds it, where anyone allowed to write could swap the file for another.
bool OwnedAndWritableByOwnerAlone(const struct stat& info)
{
    return (info.st_uid == 0 || info.st_uid == geteuid()) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool IsSafeFolder(const std::string& folder)
{
    struct stat info {};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && OwnedAndWritableByOwnerAlone(info);
}

}  // namespace

std::optional<std::string> ResolveSafeToLoad(const std::string& path)
{
    // Links are followed to the file itself: what is checked is what is loaded, whoever owns the
    // folder of a link.
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string resolved = real;
    free(real);
    struct stat info {};
    if (stat(resolved.c_str(), &info) != 0 || !OwnedAndWritableByOwnerAlone(info)) return std::nullopt;
    const std::string folder = resolved.substr(0, std::max<std::size_t>(resolved.rfind('/'), 1));
    if (!IsSafeFolder(folder)) return std::nullopt;
    return resolved;
}

bool IsSafeToLoad(const std::string& path)
{
    return ResolveSafeToLoad(path).has_value();
}

Result<DynamicLibrary> DynamicLibrary::Open(const std::string& path)
{
    if (path.empty() || path.front() != '/') return Error{0, "not an absolute path: " + path};
    const auto resolved = ResolveSafeToLoad(path);
    if (!resolved)
        return Error{0, path + " is missing, or it or its folder is not safe to load from " + kSafeToLoadRule};
    // The resolved path, so that a link changed after the check cannot lead elsewhere.
    // RTLD_LOCAL: one library's symbols never resolve another's lookups.
    void* handle = dlopen(resolved->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        return Error{0, reason != nullptr ? reason : "cannot load " + path};
    }
    return DynamicLibrary(handle);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept
{
    if (this != &other) {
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

std::vector<std::string> ListLoadableLibraries(const std::string& folder, const std::string& suffix)
{
    std::vector<std::string> names;
    if (folder.empty() || folder.front() != '/' || !IsSafeFolder(folder)) return {};
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return {};
    const std::string base = folder.back() == '/' ? folder : folder + "/";
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        struct stat info {};
        if (stat((base + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (!IsSafeToLoad(base + name)) continue;
        names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const auto& name : names) paths.push_back(base + name);
    return paths;
}
