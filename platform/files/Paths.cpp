#include "platform/files/Paths.h"

#include "platform/files/Files.h"
#include "platform/text/Cp932.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace paths {
namespace {
std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return entry->pw_dir;
    // No folder shared with other users stands in for a home: the settings there could be anyone's.
    return {};
}

std::string XdgFolder(const char* variable, const char* fallbackUnderHome)
{
    // The XDG rules ignore relative values.
    if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    return home + "/" + fallbackUnderHome;
}

std::string UnderXdgFolder(const char* variable, const char* fallbackUnderHome)
{
    const std::string base = XdgFolder(variable, fallbackUnderHome);
    return base.empty() ? base : base + "/Korvane/Lumiquill";
}

// The folder, made for the user alone when missing, when it is the user's own and nobody else
// may write it; `what` names it in the error.
Status PrepareOwnFolder(const std::string& folder, const char* what, const char* variable)
{
    if (folder.empty())
        return Error{ENOENT, std::string("no folder for the ") + what + ": neither " + variable +
                                 " nor a home folder (HOME, or the user's entry in the user database) is known"};
    const auto cannotExamine = [&] {
        const int code = errno;
        return Error{code, std::string("cannot examine the ") + what + " " + folder + ": " + std::strerror(code)};
    };
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT) return cannotExamine();
        if (Status created = CreateFolderPath(folder, FileAccess::UserOnly); !created) return created;
        if (::stat(folder.c_str(), &info) != 0) return cannotExamine();
    }
    if (!S_ISDIR(info.st_mode)) return Error{ENOTDIR, std::string("the ") + what + " " + folder + " is not a folder"};
    if (info.st_uid != ::geteuid())
        return Error{EPERM, std::string("the ") + what + " " + folder + " belongs to another user (uid " +
                                std::to_string(info.st_uid) + "); it must be yours"};
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Error{EPERM, std::string("the ") + what + " " + folder +
                                " may be written by other users; make it yours alone (chmod 700 \"" + folder + "\")"};
    // Whoever may rename a folder above could swap this one for a folder of their own once it was
    // checked: every folder above must be the user's or root's, and one that others may write must
    // be sticky (as /tmp is: nobody renames there what is not theirs). A group may write only a
    // folder of the user's own.
    for (std::string above = folder; above != "/";) {
        const auto slash = above.find_last_of('/');
        if (slash == std::string::npos) break;
        above = slash == 0 ? std::string("/") : above.substr(0, slash);
        struct stat parent {};
        if (::stat(above.c_str(), &parent) != 0) {
            const int code = errno;
            return Error{code, std::string("cannot examine ") + above + ", above the " + what + ": " + std::strerror(code)};
        }
        const bool users = parent.st_uid == ::geteuid();
        const bool sticky = (parent.st_mode & S_ISVTX) != 0;
        if (!users && parent.st_uid != 0)
            return Error{EPERM, std::string("the folder ") + above + " above the " + what + " belongs to another user (uid " +
                                    std::to_string(parent.st_uid) + "), who could replace the " + what};
        if (!sticky && ((parent.st_mode & S_IWOTH) != 0 || (!users && (parent.st_mode & S_IWGRP) != 0)))
            return Error{EPERM, std::string("the folder ") + above + " above the " + what +
                                    " may be written by other users, who could replace the " + what};
    }
    return {};
}
}  // namespace

std::string DataFolder()
{
    return UnderXdgFolder("XDG_DATA_HOME", ".local/share");
}

std::string ConfigFolder()
{
    return UnderXdgFolder("XDG_CONFIG_HOME", ".config");
}

Status PrepareUserFolders()
{
    if (Status data = PrepareOwnFolder(DataFolder(), "data folder", "XDG_DATA_HOME"); !data) return data;
    return PrepareOwnFolder(ConfigFolder(), "settings folder", "XDG_CONFIG_HOME");
}

std::string ProgramFolder()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "./";
    std::string folder = self.parent_path().string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string RuntimeFolder()
{
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && value[0] == '/') return value;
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
