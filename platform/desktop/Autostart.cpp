#include "platform/desktop/Autostart.h"

#include "platform/files/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <pwd.h>

namespace {

std::string ConfigHome()
{
    // The XDG rules ignore a relative value.
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && value[0] == '/') return value;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::string(home) + "/.config";
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return std::string(entry->pw_dir) + "/.config";
    // Without a home there is no autostart folder of the user's: none shared with others stands in.
    return {};
}

// The desktop and other programs keep their entries in the autostart folder too, so a group
// that may write it is allowed. One that belongs to another user, or that anyone may write, is
// not the user's own: an entry there may be replaced with any command.
Status CheckAutostartFolder(const std::string& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return Error{errno, "cannot examine the autostart folder " + folder + ": " + std::strerror(errno)};
    if (!S_ISDIR(info.st_mode)) return Error{ENOTDIR, "the autostart folder " + folder + " is not a folder"};
    if (info.st_uid != ::geteuid())
        return Error{EPERM, "the login entry was not written: the autostart folder " + folder +
                                " belongs to another user (uid " + std::to_string(info.st_uid) + ")"};
    if ((info.st_mode & S_IWOTH) != 0)
        return Error{EPERM, "the login entry was not written: anyone may write the autostart folder " + folder +
                                " (chmod o-w \"" + folder + "\" makes it safe)"};
    return {};
}

bool IsUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto trail = static_cast<unsigned char>(text[i + k]);
            if ((trail & 0xC0) != 0x80) return false;
            code = (code << 6) | (trail & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        i += length;
    }
    return true;
}

std::string EntryPath(const std::string& folder)
{
    return folder + "/" + std::string(kAutostartEntryName);
}

}  // namespace

std::string AutostartFolder()
{
    const std::string home = ConfigHome();
    return home.empty() ? home : home + "/autostart";
}

Result<std::string> QuoteAutostartExec(std::string_view argument)
{
    if (!IsUtf8(argument)) return Error{EINVAL, "the program path is not UTF-8 text"};
    std::string quoted = "\"";
    for (char c : argument) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return Error{EINVAL, "the program path holds a control character, which a desktop entry cannot hold"};
        switch (c) {
        // Escaped once for the command line's quoting, and that backslash escaped again because
        // the whole line is a string value whose own escapes are undone first.
        case '"':
        case '`':
        case '$':
            quoted += "\\\\";
            quoted += c;
            break;
        case '\\':
            quoted += "\\\\\\\\";
            break;
        // The rules write a literal "%" as "%%", but not every desktop undoes that before it
        // looks for the program, so such an entry would fail there without a word.
        case '%':
            return Error{EINVAL, "the program path holds \"%\", which desktops do not all read the same way "
                                 "in an autostart entry"};
        default:
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

Result<std::string> AutostartEntryText(std::string_view programPath)
{
    if (programPath.empty() || programPath.front() != '/')
        return Error{EINVAL, "the program path \"" + std::string(programPath) + "\" is not absolute"};
    auto exec = QuoteAutostartExec(programPath);
    if (!exec) return exec.error();
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Korvane Lumiquill\n"
           "Comment=POP3 mail notifier\n"
           "Exec=" + *exec + "\n"
           "Icon=lumiquill\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Status WriteAutostartEntry(std::string_view programPath, const std::string& folder)
{
    auto text = AutostartEntryText(programPath);
    if (!text) return text.error();
    if (folder.empty())
        return Error{ENOENT, "the login entry was not written: no autostart folder is known (neither XDG_CONFIG_HOME "
                             "nor a home folder)"};
    if (auto created = CreateFolderPath(folder); !created) return created;
    if (Status own = CheckAutostartFolder(folder); !own) return own;
    return WriteFileAtomically(EntryPath(folder), *text);
}

Status RemoveAutostartEntry(const std::string& folder)
{
    if (folder.empty()) return {};
    const std::string path = EntryPath(folder);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return Error{errno, "cannot remove " + path + ": " + std::strerror(errno)};
    return {};
}

bool AutostartEntryExists(const std::string& folder)
{
    if (folder.empty()) return false;
    return FileExists(EntryPath(folder));
}

Status ApplyStartAtLogin(bool enabled, std::string_view programPath, const std::string& folder)
{
    return enabled ? WriteAutostartEntry(programPath, folder) : RemoveAutostartEntry(folder);
}
