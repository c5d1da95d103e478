/*
 * Builds the program's per-user and program folders from the XDG variables, the home folder and
 * /proc/self/exe. It also converts paths between the stored code page 932 form and the file
 * system's UTF-8.
 */
#include "platform/Paths.h"

#include "platform/Cp932.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace paths {
namespace {
std::string HomeFolder()
{
    // An empty HOME counts as unset; the password database comes next, and /tmp only when both
    // fail.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/tmp";
}

std::string XdgFolder(const char* variable, const char* fallbackUnderHome)
{
    // The XDG rules ignore relative values.
    if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
    return HomeFolder() + "/" + fallbackUnderHome;
}
}  // namespace

std::string DataFolder()
{
    return XdgFolder("XDG_DATA_HOME", ".local/share") + "/Korvane/Lumiquill";
}

std::string ConfigFolder()
{
    return XdgFolder("XDG_CONFIG_HOME", ".config") + "/Korvane/Lumiquill";
}

std::string ProgramFolder()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    // When the link cannot be read, the current folder "./" stands in.
    if (error) return "./";
    std::string folder = self.parent_path().string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string RuntimeFolder()
{
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && value[0] == '/') return value;
    // The uid in the name keeps users apart; mkdir with 0700 leaves an existing folder as it is.
    std::string folder = "/tmp/lumiquill-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

std::string ToFileSystem(std::string_view stored)
{
    return cp932::ToUtf8(stored);
}

std::optional<std::string> ToStored(std::string_view native)
{
    auto stored = cp932::FromUtf8(native);
    // A path that does not come back unchanged would open another file.
    if (!stored || cp932::ToUtf8(*stored) != native) return std::nullopt;
    return stored;
}

}  // namespace paths
