/*
 * Tests that DesktopCalls::Real() starts programs with exactly the given arguments, in the home
 * folder, in a new session, with only /dev/null on descriptors 0 to 2, and with the environment
 * remembered at start less its private values. Most tests start LAUNCH_PROBE and read its report:
 * WaitForReport polls for the file and Field picks out the lines of one key. ScopedEnvironment
 * changes variables for a test and puts them back at its end. Other tests cover start errors as
 * errno codes, finding the mailto handler from mimeapps.list and desktop files, wrapping a
 * terminal handler in x-terminal-emulator, refusing bad desktop ids, and RunAndRead.
 */
#include "platform/desktop/Launch.h"
#include "platform/desktop/LaunchEnvironment.h"

#include "tests/support/files/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
public:
    // Remembers the value from before the first change of a name, so setting a name twice still
    // restores the value the test began with.
    void Set(const std::string& name, const std::string& value)
    {
        Remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Each remembered name is restored once: set back to its old value if it had one, unset if it
    // had none.
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    void Remember(const std::string& name)
    {
        // Only the first call for a name records anything; a later one would capture the test's
        // own value and restore that instead.
        if (saved_.count(name)) return;
        const char* value = std::getenv(name.c_str());
        // nullopt marks a name that was unset, so the destructor unsets it rather than setting it
        // to an empty string.
        saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// The probe's report, once it is there (the started program is not waited for).
std::vector<std::string> WaitForReport(const std::string& path)
{
    // Polls up to 500 times at 10 ms, about five seconds. The probe renames its report into place
    // only once it is complete, so the file's existence means the whole report can be read. If it
    // never appears, reading goes ahead anyway.
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> lines;
    std::istringstream in(testsupport::ReadBytes(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Returns, in report order, the rest of each line that starts with key and a space. For example,
// key "arg" turns "arg a b" into "a b" and skips a line such as "args x". An empty argument's line
// "arg " yields "".
std::vector<std::string> Field(const std::vector<std::string>& lines, const std::string& key)
{
    std::vector<std::string> values;
    for (const auto& line : lines)
        if (line.rfind(key + " ", 0) == 0) values.push_back(line.substr(key.size() + 1));
    return values;
}

TEST(Launch, AProgramStartsDetachedInTheHomeFolderWithItsArgumentsAndNothingElse)
{
    testsupport::TempFolder home;
    ScopedEnvironment environment;
    environment.Set("HOME", home.path());
    // Descriptors and a signal mask of ours that the program must not get.
    const int leaked = ::open("/dev/null", O_RDONLY);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // SIGTERM is blocked in this thread during the start. A mask survives exec, so the probe
    // reports term-blocked 0 only if the launch resets it.
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &old);

    const std::string report = home / "report";
    // Each argument holds a space, quotes, a shell separator or substitution, or nothing at all.
    // Passed straight to the program, they come back unchanged; through a shell they would be
    // split, or touch would run in the program's folder.
    const std::vector<std::string> arguments = {"a b", "\"quoted\"", "; touch pwned", "$(touch pwned)", "`touch pwned`", ""};
    // The report path goes first because the probe writes to argv[1]; only the rest come back as
    // arg lines.
    std::vector<std::string> all = {report};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // The mask and descriptors are undone right after the call and before any ASSERT, so a failed
    // start still leaves this process as it was.
    const Status started = DesktopCalls::Real().StartProgram(LAUNCH_PROBE, all);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(leaked);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ASSERT_TRUE(started) << started.error().message;

    const auto lines = WaitForReport(report);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Field(lines, "arg"), arguments);
    // canonical resolves any symlink in the temporary path, as the probe's getcwd does.
    EXPECT_EQ(Field(lines, "cwd"), std::vector<std::string>{std::filesystem::canonical(home.path()).string()});
    // A session id unlike ours shows the program runs in a session of its own.
    EXPECT_NE(Field(lines, "sid"), std::vector<std::string>{std::to_string(::getsid(0))});
    // The program's parent is not this process.
    EXPECT_NE(Field(lines, "ppid"), std::vector<std::string>{std::to_string(::getpid())});
    EXPECT_EQ(Field(lines, "term-blocked"), std::vector<std::string>{"0"});
    // Exactly descriptors 0 to 2 on /dev/null: the extra descriptor, both pipe ends and this
    // process's own standard streams are not passed on.
    EXPECT_EQ(Field(lines, "fd"), (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}));
    // The program's working folder is home, so a shell that ran touch would have made this file
    // there.
    EXPECT_FALSE(std::filesystem::exists(home / "pwned"));
}

TEST(Launch, AProgramGetsTheEnvironmentThisOneWasStartedWithLessItsPrivateValues)
{
    testsupport::TempFolder home;
    ScopedEnvironment environment;
    environment.Set("HOME", home.path());
    // As the demo starts the program: private data and settings folders, the user's own data
    // folder handed beside them, none of their own settings folder.
    environment.Set("XDG_DATA_HOME", "/tmp/demo/data");
    environment.Set("XDG_CONFIG_HOME", "/tmp/demo/config");
    // The private list names the variables this process was given for itself. The test expects
    // each of them to be dropped, or replaced by its OUTER_ value when one is set. So
    // XDG_DATA_HOME becomes userShare, XDG_STATE_HOME (never set directly here) becomes
    // /home/user/state, and XDG_CONFIG_HOME, having no outer value, is absent.
    environment.Set("LUMIQUILL_PRIVATE_ENV", "XDG_DATA_HOME:XDG_CONFIG_HOME:XDG_STATE_HOME");
    const std::string userShare = home / "share";
    std::filesystem::create_directories(userShare + "/applications");
    testsupport::WriteBytes(userShare + "/applications/demo-mail.desktop", "[Desktop Entry]\n");
    environment.Set("LUMIQUILL_OUTER_XDG_DATA_HOME", userShare);
    environment.Set("LUMIQUILL_OUTER_XDG_STATE_HOME", "/home/user/state");
    environment.Set("QT_QPA_PLATFORM", "wayland");
    environment.Set("LAUNCH_TEST_KEPT", "a=b");
    // Takes the snapshot the program is given. Later changes, such as QT_QPA_PLATFORM becoming xcb
    // or LAUNCH_TEST_LATER being added, must not reach it.
    RememberLaunchEnvironment();
    // What the program then sets for itself.
    environment.Set("QT_QPA_PLATFORM", "xcb");
    environment.Set("LAUNCH_TEST_LATER", "1");

    const std::string report = home / "report";
    const Status started = DesktopCalls::Real().StartProgram(LAUNCH_PROBE, {report});
    ASSERT_TRUE(started) << started.error().message;
    const auto lines = WaitForReport(report);
    ASSERT_FALSE(lines.empty());
    std::map<std::string, std::string> got;
    // Splits at the first '=', so "LAUNCH_TEST_KEPT=a=b" keeps "a=b" as the value.
    for (const auto& entry : Field(lines, "env")) got[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    EXPECT_EQ(got["QT_QPA_PLATFORM"], "wayland");
    EXPECT_EQ(got["LAUNCH_TEST_KEPT"], "a=b");
    EXPECT_EQ(got["XDG_DATA_HOME"], userShare);
    EXPECT_EQ(got["XDG_STATE_HOME"], "/home/user/state");
    EXPECT_EQ(got["HOME"], home.path());
    // The private list itself, and the outer value it arrived through, are dropped along with the
    // private names.
    for (const char* absent : {"XDG_CONFIG_HOME", "LAUNCH_TEST_LATER", "LUMIQUILL_PRIVATE_ENV", "LUMIQUILL_OUTER_XDG_DATA_HOME"})
        EXPECT_EQ(got.count(absent), 0u) << absent;
    // The mail handler's desktop file is looked for where the user keeps theirs.
    const auto found = FindDesktopFile("demo-mail.desktop");
    ASSERT_TRUE(found) << found.error().message;
    // Found under userShare, the outer data folder, not under /tmp/demo/data.
    EXPECT_EQ(*found, userShare + "/applications/demo-mail.desktop");
}

TEST(Launch, ProgramsThatCannotStartAreErrors)
{
    testsupport::TempFolder folder;
    testsupport::WriteBytes(folder / "document", "text");
    ::chmod((folder / "document").c_str(), 0644);
    // A program in the current folder is not found by its bare name.
    std::filesystem::copy_file(LAUNCH_PROBE, folder / "local-probe");
    ScopedEnvironment environment;
    environment.Set("PATH", ".:" + folder.path() + "/nothing");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());

    // A file without execute bits and a folder both give EACCES; a missing path, a bare name found
    // only through ".", and an empty name give ENOENT.
    const struct {
        std::string program;
        int code;
    } cases[] = {
        {folder / "missing", ENOENT},
        {folder / "document", EACCES},
        {folder.path(), EACCES},
        {"local-probe", ENOENT},
        {"", ENOENT},
    };
    for (const auto& c : cases) {
        const Status started = DesktopCalls::Real().StartProgram(c.program, {});
        ASSERT_FALSE(started) << c.program;
        EXPECT_EQ(started.error().code, c.code) << c.program;
    }
    std::filesystem::current_path(cwd);
    // A target starting with '-' and an empty target are both refused with EINVAL.
    EXPECT_EQ(DesktopCalls::Real().OpenWithDesktop("--help").error().code, EINVAL);
    EXPECT_EQ(DesktopCalls::Real().OpenWithDesktop("").error().code, EINVAL);
}

TEST(Launch, ABareNameIsLookedForInPath)
{
    testsupport::TempFolder folder;
    std::filesystem::create_directory(folder / "bin");
    std::filesystem::create_symlink(LAUNCH_PROBE, folder / "bin/probe-by-name");
    ScopedEnvironment environment;
    // The first PATH entry does not exist, so the lookup must go on to bin, where a symlink to the
    // probe stands.
    environment.Set("PATH", folder.path() + "/empty:" + folder.path() + "/bin");
    ASSERT_TRUE(DesktopCalls::Real().StartProgram("probe-by-name", {folder / "report", "x"}));
    EXPECT_EQ(Field(WaitForReport(folder / "report"), "arg"), std::vector<std::string>{"x"});
}

TEST(Launch, ARelativePathIsTheProgramBesideUsNotOneInTheHomeFolder)
{
    testsupport::TempFolder here, home;
    std::filesystem::create_directories(here / "bin");
    std::filesystem::create_directories(home / "bin");
    std::filesystem::copy_file(LAUNCH_PROBE, here / "bin/mailer");
    // A program of the same name where the started program stands: it must not be the one run.
    testsupport::WriteBytes(home / "bin/mailer", "#!/bin/sh\necho impostor > \"$1\"\n");
    ::chmod((home / "bin/mailer").c_str(), 0755);
    ScopedEnvironment environment;
    environment.Set("HOME", home.path());
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(here.path());
    const Status started = DesktopCalls::Real().StartProgram("bin/mailer", {here / "report", "x"});
    // The folder is put back before asserting, so a failed start does not change the folder later
    // tests run in.
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(Field(WaitForReport(here / "report"), "arg"), std::vector<std::string>{"x"});
}

TEST(Launch, TheMailtoHandlerComesFromTheDesktopsChoice)
{
    testsupport::TempFolder folder;
    ScopedEnvironment environment;
    // config holds mimeapps.list and data holds the desktop file. system serves as both
    // XDG_CONFIG_DIRS and XDG_DATA_DIRS, so no system-wide files take part.
    for (const char* sub : {"config", "data/applications/vendor", "system"})
        std::filesystem::create_directories(folder / sub);
    environment.Set("XDG_CONFIG_HOME", folder / "config");
    environment.Set("XDG_CONFIG_DIRS", folder / "system");
    environment.Set("XDG_DATA_HOME", folder / "data");
    environment.Set("XDG_DATA_DIRS", folder / "system");
    ::unsetenv("XDG_CURRENT_DESKTOP");

    // No handler chosen: an error, not a guess.
    auto none = DesktopCalls::Real().MailtoHandler();
    EXPECT_FALSE(none);

    std::filesystem::copy_file(LAUNCH_PROBE, folder / "mailer");
    // Only the first id, vendor-mail.desktop, is expected; other.desktop has no file.
    testsupport::WriteBytes(folder / "config/mimeapps.list",
                            "[Default Applications]\nx-scheme-handler/mailto=vendor-mail.desktop;other.desktop\n");
    // In a subfolder of applications, as "vendor-" of the id allows.
    testsupport::WriteBytes(folder / "data/applications/vendor/mail.desktop",
                            "[Desktop Entry]\nType=Application\nName=Test Mail\nExec=" + folder.path() +
                                "/mailer -compose %u \"a b\" \"\\\\$x\"\n");
    // The id vendor-mail.desktop is found as vendor/mail.desktop, its dash standing for the
    // subfolder.
    auto handler = DesktopCalls::Real().MailtoHandler();
    ASSERT_TRUE(handler) << handler.error().message;
    EXPECT_EQ(handler->DesktopId, "vendor-mail.desktop");
    EXPECT_EQ(handler->Name, "Test Mail");
    // In the result the program path is quoted and %u is dropped. "a b" stays quoted, and the
    // file's "\\$x" (an escaped backslash before $) becomes "\$x".
    EXPECT_EQ(handler->CommandLine, "\"" + folder.path() + "/mailer\" -compose \"a b\" \"\\$x\"");
}

// A mail program for the terminal, started without one, reads /dev/null and ends unseen: it
// starts inside the desktop's terminal, or the reason it cannot is the error.
TEST(Launch, AMailtoHandlerForTheTerminalStartsInTheDesktopsTerminal)
{
    testsupport::TempFolder folder;
    ScopedEnvironment environment;
    // bin holds an x-terminal-emulator script that only exits, and empty is a folder with no
    // programs.
    for (const char* sub : {"config", "data/applications", "system", "bin", "empty"})
        std::filesystem::create_directories(folder / sub);
    environment.Set("XDG_CONFIG_HOME", folder / "config");
    environment.Set("XDG_CONFIG_DIRS", folder / "system");
    environment.Set("XDG_DATA_HOME", folder / "data");
    environment.Set("XDG_DATA_DIRS", folder / "system");
    ::unsetenv("XDG_CURRENT_DESKTOP");
    const std::string terminal = folder / "bin/x-terminal-emulator";
    testsupport::WriteBytes(terminal, "#!/bin/sh\nexit 0\n");
    ::chmod(terminal.c_str(), 0755);
    const char* path = std::getenv("PATH");
    // xdg-mime itself needs the system's tools.
    environment.Set("PATH", folder.path() + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin"));

    // xdg-mime names a handler only when its program exists.
    std::filesystem::copy_file(LAUNCH_PROBE, folder / "tmail");
    testsupport::WriteBytes(folder / "config/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=tmail.desktop\n");
    testsupport::WriteBytes(folder / "data/applications/tmail.desktop",
                            "[Desktop Entry]\nType=Application\nName=Terminal Mail\nTerminal=true\nExec=" + folder.path() +
                                "/tmail -s \"a b\" %u\n");
    auto handler = DesktopCalls::Real().MailtoHandler();
    ASSERT_TRUE(handler) << handler.error().message;
    EXPECT_EQ(handler->Name, "Terminal Mail");
    // Terminal=true wraps the Exec words: the quoted terminal path, then -e, then the program's
    // words with "a b" quoted and %u dropped.
    EXPECT_EQ(handler->CommandLine, "\"" + terminal + "\" -e " + folder.path() + "/tmail -s \"a b\"");

    // Without a terminal: why, not a start that ends unseen.
    environment.Set("PATH", folder.path() + "/empty");
    // With PATH holding only the empty folder, no terminal is found. The error names both the
    // desktop id and the terminal it looked for.
    const auto none = InTerminal({"/usr/bin/tmail"}, "tmail.desktop");
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().message.find("tmail.desktop runs in a terminal"), std::string::npos) << none.error().message;
    EXPECT_NE(none.error().message.find("x-terminal-emulator"), std::string::npos) << none.error().message;
}

TEST(Launch, DesktopFileIdsNeverLeaveTheApplicationsFolders)
{
    // Parent steps, subfolders, an empty stem, a leading dash, a wrong suffix and an empty id are
    // each refused with EINVAL.
    for (const char* id : {"../x.desktop", "a/b.desktop", ".desktop", "-x.desktop", "x.txt", ""})
        EXPECT_EQ(FindDesktopFile(id).error().code, EINVAL) << id;
    // A quote inside the program path is refused rather than quoted.
    EXPECT_EQ(MailtoCommandLine({"/opt/a\"b/mail"}).error().code, EINVAL);
}

TEST(Launch, RunAndReadReturnsTheOutputAndEndsAHangingProgram)
{
    // The arguments reach echo as given, not through a shell, so "$(c)" is printed as is; echo
    // joins them with one space.
    auto echoed = RunAndRead("echo", {"a b", "$(c)"}, std::chrono::seconds(5));
    ASSERT_TRUE(echoed);
    EXPECT_EQ(*echoed, "a b $(c)\n");
    // A program that exits with a failure status gives ECHILD, not its output.
    EXPECT_EQ(RunAndRead("false", {}, std::chrono::seconds(5)).error().code, ECHILD);
    // With a 200 ms limit, sleep 30 gives ETIMEDOUT.
    EXPECT_EQ(RunAndRead("sleep", {"30"}, std::chrono::milliseconds(200)).error().code, ETIMEDOUT);
}

}  // namespace
