/*
 * Tests the login autostart entry and the desktop flags kept in the user settings store. The entry
 * tests cover how the program path is quoted into the Exec line, which paths are refused, how the
 * entry is written, replaced and removed, how the folder follows XDG_CONFIG_HOME, and which folder
 * owners and modes are accepted. Most tests pass their own temporary folder to ApplyStartAtLogin
 * or WriteAutostartEntry. One test also runs the real desktop-file-validate and gio tools when
 * they are installed.
 */
#include "platform/desktop/Autostart.h"
#include "platform/desktop/DesktopSettings.h"
#include "tests/support/files/TestFiles.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

// The expected lines show two escape levels: inside the double quotes, a quote, "$", "`" or
// backslash first gets a shell backslash, and each backslash is then doubled for the entry's own
// string escaping. So "$" becomes \\$ and one backslash becomes four, while ;|& and UTF-8 letters
// pass unchanged.
TEST(Autostart, ExecArgumentsAreQuotedForBothEscapeLevels)
{
    const struct {
        const char* path;
        const char* line;
    } cases[] = {
        {"/usr/lib/lumiquill/lumiquill", R"("/usr/lib/lumiquill/lumiquill")"},
        {"/home/a b/prog", R"("/home/a b/prog")"},
        {"/opt/\"q\"/prog", R"("/opt/\\"q\\"/prog")"},
        {"/opt/$HOME/`id`", R"("/opt/\\$HOME/\\`id\\`")"},
        {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
        {"/opt/;|&<>*?#()~'", R"("/opt/;|&<>*?#()~'")"},
        {"/home/太郎/prog", "\"/home/太郎/prog\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto quoted = QuoteAutostartExec(c.path);
        ASSERT_TRUE(quoted);
        EXPECT_EQ(*quoted, c.line);
    }
}

// Every refused path must come back as an error with code EINVAL, not as entry text.
TEST(Autostart, PathsADesktopEntryCannotHoldAreRefused)
{
    // Control characters, code page 932 bytes, a cut UTF-8 character, a field code's "%",
    // relative and empty paths.
    const std::string paths[] = {"/opt/new\nline", "/opt/tab\there", "/opt/\x7f",    "/opt/\x82\xa0",
                                 "/opt/\xe3\x81",   "/opt/100%/%f",   "relative/prog", ""};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        auto text = AutostartEntryText(path);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().code, EINVAL);
    }
}

TEST(Autostart, WrittenAndRemoved)
{
    TempFolder home;
    const std::string folder = home / "config/autostart";
    const std::string entry = folder + "/lumiquill.desktop";
    // Each call passes the folder explicitly, so only the temporary folder is written.
    ASSERT_TRUE(ApplyStartAtLogin(true, "/usr/lib/lumiquill/lumiquill", folder));
    EXPECT_TRUE(AutostartEntryExists(folder));
    const std::string text = ReadBytes(entry);
    // rfind at position 0 checks that the text starts with the group header.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nExec=\"/usr/lib/lumiquill/lumiquill\"\n"), std::string::npos);

    // A second write replaces the entry, and only the entry is in the folder.
    ASSERT_TRUE(ApplyStartAtLogin(true, "/opt/other/lumiquill", folder));
    EXPECT_NE(ReadBytes(entry).find("Exec=\"/opt/other/lumiquill\""), std::string::npos);
    // Exactly one file after the second write, so replacing the entry leaves no other file in the
    // folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

    ASSERT_TRUE(ApplyStartAtLogin(false, "/opt/other/lumiquill", folder));
    EXPECT_FALSE(AutostartEntryExists(folder));
    // Turning the entry off when it is already gone still succeeds.
    EXPECT_TRUE(ApplyStartAtLogin(false, "/opt/other/lumiquill", folder)) << "removing what is not there";

    // A refused path leaves an existing entry as it was.
    ASSERT_TRUE(WriteAutostartEntry("/usr/bin/lumiquill", folder));
    // The refused write must leave the earlier entry's Exec line in place.
    EXPECT_FALSE(WriteAutostartEntry("/usr/bin/new\nline", folder));
    EXPECT_NE(ReadBytes(entry).find("Exec=\"/usr/bin/lumiquill\""), std::string::npos);
}

TEST(Autostart, FolderFollowsXdgConfigHome)
{
    // The variable is copied before setenv changes it, so the process environment can be put back
    // for later tests.
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string restore = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/lumiquill-config-home", 1);
    EXPECT_EQ(AutostartFolder(), "/tmp/lumiquill-config-home/autostart");
    // The XDG rules ignore a relative value.
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    // The last "/" must begin the trailing "/autostart", so a relative value is never used as the
    // base.
    EXPECT_EQ(AutostartFolder().rfind("/"), AutostartFolder().size() - std::string("/autostart").size());
    EXPECT_NE(AutostartFolder().find("/.config/autostart"), std::string::npos);
    EXPECT_EQ(AutostartFolder().front(), '/');
    if (saved)
        ::setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

// The autostart folder is shared with the desktop's other programs: a group that may write it is
// fine, but a folder of another user or one that anyone may write only refuses the entry (the
// program goes on), and so does having no folder at all.
TEST(Autostart, OnlyAFolderOfTheUsersOwnTakesTheEntry)
{
    // Cases with this owner need chown, which needs root, so without root they are skipped.
    constexpr uid_t kSomeoneElse = 65534;
    const struct {
        const char* what;
        mode_t mode;
        uid_t owner;  // 0: the user running the test
        bool written;
    } cases[] = {
        {"the user's", 0755, 0, true},
        {"writable by the user's group", 0775, 0, true},
        {"writable by anyone", 0777, 0, false},
        {"writable by others but not the group", 0757, 0, false},
        {"another user's", 0755, kSomeoneElse, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != 0 && ::geteuid() != 0) {
            std::printf("skipped without root (needs a folder of another user): %s\n", c.what);
            continue;
        }
        TempFolder home;
        const std::string folder = home / "autostart";
        std::filesystem::create_directory(folder);
        // The mode is set with chmod because the umask can change what create_directory gives.
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        if (c.owner != 0) ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);
        const Status status = ApplyStartAtLogin(true, "/usr/lib/lumiquill/lumiquill", folder);
        EXPECT_EQ(bool(status), c.written);
        EXPECT_EQ(AutostartEntryExists(folder), c.written);
        if (!c.written) {
            // A refused folder must give a message that says the entry was not written and names
            // the folder.
            EXPECT_NE(status.error().message.find("login entry was not written"), std::string::npos)
                << status.error().message;
            EXPECT_NE(status.error().message.find(folder), std::string::npos) << status.error().message;
        }
    }

    // No folder: nothing is written anywhere, and there is nothing to remove.
    const Status none = ApplyStartAtLogin(true, "/usr/lib/lumiquill/lumiquill", "");
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().message.find("no autostart folder"), std::string::npos) << none.error().message;
    EXPECT_FALSE(std::filesystem::exists("/lumiquill.desktop"));
    // With no folder, turning the entry off succeeds because there is nothing to remove.
    EXPECT_TRUE(ApplyStartAtLogin(false, "/usr/lib/lumiquill/lumiquill", ""));
    EXPECT_FALSE(AutostartEntryExists(""));
}

// Runs the command through the shell with its output discarded. It returns the exit code, or -1
// when the shell did not exit normally, for example when it was killed by a signal.
int RunQuietly(const std::string& command)
{
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What desktops really do with the entry: it passes the validator, and launching it starts the
// program at that very path, however odd its characters.
TEST(Autostart, TheDesktopValidatesAndLaunchesTheEntry)
{
    // "command -v" exits non-zero when a tool is missing, so the test is skipped rather than
    // failed.
    if (RunQuietly("command -v desktop-file-validate") != 0 || RunQuietly("command -v gio") != 0)
        GTEST_SKIP() << "needs desktop-file-validate (desktop-file-utils) and gio (libglib2.0-bin)";
    TempFolder folder;
    for (const std::string name : {"plain", "with space", "q\"uote", "dollar $HOME", "back`tick`",
                                   "back\\slash", "semi;colon & amp", "日本語"}) {
        SCOPED_TRACE(name);
        const std::string dir = folder / name;
        std::filesystem::create_directories(dir);
        const std::string program = dir + "/prog";
        const std::string marker = folder / "ran";
        // The marker is removed first, so a write from the previous name cannot pass as this
        // launch.
        std::filesystem::remove(marker);
        // The script writes "$0", the path it was started as, so the marker proves which file gio
        // actually ran.
        WriteBytes(program, "#!/bin/sh\necho \"$0\" > '" + marker + "'\n");
        ::chmod(program.c_str(), 0755);

        const std::string autostart = folder / "autostart";
        ASSERT_TRUE(WriteAutostartEntry(program, autostart));
        const std::string entry = autostart + "/lumiquill.desktop";
        EXPECT_EQ(RunQuietly("desktop-file-validate '" + entry + "'"), 0) << ReadBytes(entry);
        ASSERT_EQ(RunQuietly("gio launch '" + entry + "'"), 0);
        // gio starts the program and returns; give it a bounded moment to write.
        for (int i = 0; i < 200 && ReadBytes(marker).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A match holds only if every odd character in the directory name survived both escape
        // levels.
        EXPECT_EQ(ReadBytes(marker), program + "\n");
    }
}

TEST(DesktopSettings, KeptInTheUserSettingsStore)
{
    TempFolder folder;
    {
        // The inner scope ends this store before the folder is read again by a fresh one.
        UserSettings store(folder.path());
        const DesktopSettings defaults = ReadDesktopSettings(store);
        EXPECT_FALSE(defaults.StartAtLogin);
        EXPECT_FALSE(defaults.DesktopNotification);
        EXPECT_TRUE(defaults.MailDetails);
        EXPECT_FALSE(defaults.PasswordsInKeyring);
        // An unrelated integer is written beside the flags, to show that saving the flags keeps
        // other values in the store.
        store.WriteInteger("Left", 12);
        WriteDesktopSettings(store, {.StartAtLogin = true, .DesktopNotification = true, .MailDetails = false,
                                     .PasswordsInKeyring = true});
        ASSERT_TRUE(store.Save());
    }
    UserSettings reread(folder.path());
    const DesktopSettings settings = ReadDesktopSettings(reread);
    EXPECT_TRUE(settings.StartAtLogin);
    EXPECT_TRUE(settings.DesktopNotification);
    EXPECT_FALSE(settings.MailDetails);
    EXPECT_TRUE(settings.PasswordsInKeyring);
    EXPECT_EQ(reread.ReadInteger("Left"), 12) << "the window position is kept beside them";

    // Values that are not flags read as the defaults.
    WriteBytes(folder / "registry.ini", "StartAtLogin=2\nDesktopNotification=yes\nMailDetails=-1\n");
    const DesktopSettings odd = ReadDesktopSettings(UserSettings(folder.path()));
    EXPECT_FALSE(odd.StartAtLogin);
    EXPECT_FALSE(odd.DesktopNotification);
    EXPECT_TRUE(odd.MailDetails);
}

}  // namespace
