/*
 * Starts other programs directly, without a shell, and asks the desktop which program handles
 * mailto: addresses. Each start resolves the program to a path first, then builds a ChildPlan with
 * argv, the launch environment and the home folder before forking. The child runs ExecChild, which
 * makes only async-signal-safe calls and reports a failed step's errno through a close-on-exec
 * pipe. SpawnDetached forks twice so the program is never ours to wait for, while RunAndRead keeps
 * a direct child, captures its standard output under a deadline and reaps it. MailtoHandler chains
 * RunAndRead on xdg-mime, FindDesktopFile, the desktop entry parser and MailtoCommandLine into one
 * handler.
 */
#include "platform/desktop/Launch.h"

#include "platform/desktop/DesktopEntry.h"
#include "platform/desktop/LaunchEnvironment.h"
#include "platform/files/Files.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Adds strerror's text for `code`; callers save errno before any call that could change it.
Error SystemError(int code, const std::string& what)
{
    return Error{code, what + ": " + std::strerror(code)};
}

std::string HomeFolder()
{
    // HOME counts only when it is absolute; otherwise the password database is tried, and "/" is
    // used when neither gives a folder.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

bool IsExecutableFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The path execve gets: a name without "/" is looked for in PATH here, before the fork, because
// the child may only make async-signal-safe calls.
Result<std::string> ResolveProgram(const std::string& program)
{
    if (program.empty()) return Error{ENOENT, "no program given"};
    if (program.find('/') != std::string::npos) {
        // The child starts in the home folder: a relative path must name the file checked here,
        // in our current folder, not whatever lies under that name there.
        std::string path = program;
        // For example, "bin/tool" resolved from /home/u becomes /home/u/bin/tool.
        if (path.front() != '/') {
            char folder[4096];
            if (!::getcwd(folder, sizeof folder)) return SystemError(errno, program);
            path = std::string(folder) + "/" + path;
        }
        if (IsExecutableFile(path)) return path;
        struct stat info {};
        // A missing file reports stat's errno, for example ENOENT; a file that exists but is not a
        // regular executable reports EACCES.
        const int code = ::stat(path.c_str(), &info) != 0 ? errno : EACCES;
        return SystemError(code, program);
    }
    const char* variable = std::getenv("PATH");
    // An unset or empty PATH falls back to a fixed list.
    const std::string search = variable && *variable ? variable : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= search.size()) {
        auto end = search.find(':', start);
        if (end == std::string::npos) end = search.size();
        const std::string folder = search.substr(start, end - start);
        start = end + 1;
        // An empty or relative entry would search the current folder: never.
        if (folder.empty() || folder.front() != '/') continue;
        const std::string candidate = folder + "/" + program;
        // The first folder in PATH order that holds a regular executable of that name wins.
        if (IsExecutableFile(candidate)) return candidate;
    }
    return Error{ENOENT, program + ": not found in PATH"};
}

// Everything the child needs, prepared before the fork.
struct ChildPlan {
    std::string path;
    std::vector<std::string> argumentStorage;
    std::vector<char*> argv;
    // The environment the program was started with, not what it set for itself.
    std::vector<std::string> environmentStorage;
    std::vector<char*> environment;
    std::string folder;
    int output = -1;  // the descriptor that becomes standard output; -1 for /dev/null
};

ChildPlan MakePlan(const std::string& path, const std::string& program, const std::vector<std::string>& arguments)
{
    ChildPlan plan;
    plan.path = path;
    plan.argumentStorage.reserve(arguments.size() + 1);
    // argv[0] is the name as the caller gave it, not the resolved path.
    plan.argumentStorage.push_back(program);
    for (const auto& argument : arguments) plan.argumentStorage.push_back(argument);
    // argv and environment point into the storage vectors, so those vectors must not change after
    // they are built.
    for (auto& argument : plan.argumentStorage) plan.argv.push_back(argument.data());
    plan.argv.push_back(nullptr);
    plan.environmentStorage = LaunchEnvironment();
    for (auto& entry : plan.environmentStorage) plan.environment.push_back(entry.data());
    plan.environment.push_back(nullptr);
    plan.folder = HomeFolder();
    return plan;
}

// In the child, between fork and exec: async-signal-safe calls only. Reports the errno of a
// failed step through `report` (close-on-exec, so a successful exec closes it unread).
[[noreturn]] void ExecChild(const ChildPlan& plan, int report)
{
    // Resetting the mask and every handler keeps signals that we block or ignore from carrying
    // over into the program. sigaction fails for SIGKILL and SIGSTOP, which changes nothing.
    sigset_t all;
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number) ::sigaction(number, &standard, nullptr);

    // Falls back to / when the home folder cannot be entered; a failure of both is ignored.
    if (::chdir(plan.folder.c_str()) != 0 && ::chdir("/") != 0) {
        // Nowhere to stand is not a reason to fail the start.
    }
    // Standard input and error always go to /dev/null, and so does output unless plan.output names
    // a pipe.
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) {
        const int code = errno;
        (void)!::write(report, &code, sizeof code);
        ::_exit(127);
    }
    ::dup2(null, 0);
    ::dup2(plan.output >= 0 ? plan.output : null, 1);
    ::dup2(null, 2);
    // Every other descriptor closes here; the report pipe stays until exec closes it.
    const unsigned keep = static_cast<unsigned>(report);
    // The two ranges skip the report descriptor, which MakeReportPipe keeps at 3 or above: with
    // report at 5, descriptors 3 to 4 and 6 upward close.
    if (keep > 3) ::close_range(3, keep - 1, 0);
    // When close_range fails, descriptors up to 65535 are closed one by one instead.
    if (::close_range(keep + 1, ~0U, 0) != 0) {
        for (int fd = static_cast<int>(keep) + 1; fd < 65536; ++fd) ::close(fd);
    }
    ::execve(plan.path.c_str(), plan.argv.data(), plan.environment.data());
    // Reaching this line means execve failed: its errno goes to the parent, and exit code 127 ends
    // the child.
    const int code = errno;
    (void)!::write(report, &code, sizeof code);
    ::_exit(127);
}

// Waits for the errno the child reports, or for the end of the report pipe (exec succeeded).
int ReadChildReport(int report)
{
    int code = 0;
    ssize_t got;
    do {
        got = ::read(report, &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    // A full int is an errno sent by the child. End of file means every write end closed at exec,
    // so 0 means the program started; a short read also gives 0.
    return got == static_cast<ssize_t>(sizeof code) ? code : 0;
}

pid_t WaitFor(pid_t pid, int* status)
{
    pid_t done;
    do {
        done = ::waitpid(pid, status, 0);
    } while (done < 0 && errno == EINTR);
    return done;
}

// The report pipe, moved above the standard descriptors so that dup2 onto 0..2 in the child
// cannot overwrite it.
bool MakeReportPipe(int fds[2])
{
    // With O_CLOEXEC, neither end leaks into a program started later, and the child's write end
    // closes by itself at exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        // pipe2 can return 0 to 2 when standard descriptors are closed. Such an end is duplicated
        // to 3 or above, and the low one is closed.
        if (fds[i] > 2) continue;
        const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
        ::close(fds[i]);
        fds[i] = moved;
    }
    // If either duplication failed, the whole pipe fails and whichever end remains is closed.
    if (fds[0] < 0 || fds[1] < 0) {
        if (fds[0] >= 0) ::close(fds[0]);
        if (fds[1] >= 0) ::close(fds[1]);
        return false;
    }
    return true;
}

Status SpawnDetached(const std::string& program, const std::vector<std::string>& arguments)
{
    // Looking up the path before the fork returns a missing program as an ordinary error, not
    // through the pipe.
    auto path = ResolveProgram(program);
    if (!path) return path.error();
    const ChildPlan plan = MakePlan(*path, program, arguments);
    int report[2];
    if (!MakeReportPipe(report)) return SystemError(errno, "pipe");

    const pid_t middle = ::fork();
    if (middle < 0) {
        const int code = errno;
        ::close(report[0]);
        ::close(report[1]);
        return SystemError(code, "fork");
    }
    if (middle == 0) {
        // The middle process leaves at once, so the program is adopted by the system and never
        // becomes a zombie of ours; in its own session no terminal signal of ours reaches it.
        ::close(report[0]);
        ::setsid();
        // The second fork makes the grandchild that runs the program; if that fork fails, its
        // errno is reported like a failed exec.
        const pid_t child = ::fork();
        if (child < 0) {
            const int code = errno;
            (void)!::write(report[1], &code, sizeof code);
            ::_exit(127);
        }
        if (child > 0) ::_exit(0);
        ExecChild(plan, report[1]);
    }
    ::close(report[1]);
    // The middle process exits right after the second fork, so this wait is short. The parent's
    // write end was closed just before; without that, the read below could never see end of file.
    WaitFor(middle, nullptr);
    const int code = ReadChildReport(report[0]);
    ::close(report[0]);
    // A nonzero code is the errno from the grandchild's failed exec or from the middle process's
    // failed fork.
    if (code != 0) return SystemError(code, "cannot start " + program);
    return {};
}

}  // namespace

Status DesktopCalls::StartProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    return SpawnDetached(program, arguments);
}

Status DesktopCalls::OpenWithDesktop(const std::string& target)
{
    if (target.empty()) return Error{EINVAL, "nothing to open"};
    // A leading '-' would be read by xdg-open as an option, so it is refused.
    if (target.front() == '-') return Error{EINVAL, "not a file or address: " + target};
    return SpawnDetached("xdg-open", {target});
}

Result<TMailtoHandler> DesktopCalls::MailtoHandler()
{
    // xdg-mime has three seconds to answer before it is killed.
    auto answer = RunAndRead("xdg-mime", {"query", "default", "x-scheme-handler/mailto"}, std::chrono::seconds(3));
    if (!answer) return answer.error();
    std::string id = *answer;
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.pop_back();
    // xdg-mime may list several ids separated by ";": the first is the default.
    if (const auto semicolon = id.find(';'); semicolon != std::string::npos) id.resize(semicolon);
    // An answer that is empty after trimming means the desktop names no handler.
    if (id.empty()) return Error{ENOENT, "the desktop names no mail program for mailto: addresses"};
    auto file = FindDesktopFile(id);
    if (!file) return file.error();
    auto entry = ReadDesktopEntry(*file);
    if (!entry) return entry.error();
    auto command = CommandOfEntry(*entry);
    if (!command) return command.error();
    // Entries marked Terminal=true are wrapped in the terminal program before they become a
    // command line.
    if (entry->Terminal) {
        command = InTerminal(*command, id);
        if (!command) return command.error();
    }
    auto line = MailtoCommandLine(*command);
    if (!line) return line.error();
    return TMailtoHandler{id, entry->Name, *line};
}

DesktopCalls& DesktopCalls::Real()
{
    // One shared instance, created on first use.
    static DesktopCalls real;
    return real;
}

Result<std::string> MailtoCommandLine(const std::vector<std::string>& command)
{
    if (command.empty() || command.front().empty()) return Error{EINVAL, "empty command"};
    if (command.front().find('"') != std::string::npos)
        return Error{EINVAL, "the program's path holds a double quote: " + command.front()};
    // The program is always put in double quotes, which is why a quote inside it is refused; the
    // other arguments are quoted only when needed. For example, {"/usr/bin/mail", "-s", "a b"}
    // gives "/usr/bin/mail" -s "a b".
    std::string line = "\"" + command.front() + "\"";
    for (std::size_t i = 1; i < command.size(); ++i) line += " " + QuoteExecArgument(command[i]);
    return line;
}

Result<std::vector<std::string>> InTerminal(const std::vector<std::string>& command, const std::string& name)
{
    // The terminal is looked up in PATH like any program; the result is its path, then "-e", then
    // the command unchanged.
    auto terminal = ResolveProgram(kTerminalProgram);
    if (!terminal) {
        return Error{ENOENT, name + " runs in a terminal (Terminal=true), and there is no terminal program to start it in (" +
                                 kTerminalProgram + " was not found in PATH)"};
    }
    std::vector<std::string> wrapped{*terminal, "-e"};
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    return wrapped;
}

Result<std::string> FindDesktopFile(const std::string& desktopId)
{
    const std::string suffix = ".desktop";
    // The id must end in .desktop with something before it, must not hold '/', and must not start
    // with '.' or '-'. It therefore cannot leave the applications folders or look like an option.
    if (desktopId.size() <= suffix.size() || desktopId.compare(desktopId.size() - suffix.size(), suffix.size(), suffix) != 0 ||
        desktopId.find('/') != std::string::npos || desktopId.front() == '.' || desktopId.front() == '-')
        return Error{EINVAL, "not a desktop file id: " + desktopId};

    std::vector<std::string> folders;
    // Where the mail handler will look: the user's own folder, not a private one of this program.
    if (const auto home = LaunchVariable("XDG_DATA_HOME"); home && !home->empty() && home->front() == '/')
        folders.push_back(*home);
    else
        folders.push_back(HomeFolder() + "/.local/share");
    // The system data folders come from our own XDG_DATA_DIRS, with a default list when it is
    // unset or empty; relative entries are skipped.
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    while (start <= list.size()) {
        auto end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        const std::string folder = list.substr(start, end - start);
        if (!folder.empty() && folder.front() == '/') folders.push_back(folder);
        start = end + 1;
    }

    // "a-b-c.desktop" may be applications/a-b-c.desktop, applications/a/b-c.desktop, ...
    std::vector<std::string> relatives{desktopId};
    // Dashes are replaced from the left, and each replacement is kept: a/b/c.desktop is tried, but
    // a-b/c.desktop never is.
    for (std::string relative = desktopId;;) {
        const auto dash = relative.find('-');
        if (dash == std::string::npos || dash + suffix.size() >= relative.size()) break;
        relative[dash] = '/';
        relatives.push_back(relative);
    }
    // Folders are tried in order, the user's data folder first, and in each folder the id as given
    // comes first. The first regular file found wins.
    for (const auto& folder : folders) {
        for (const auto& relative : relatives) {
            const std::string path = folder + "/applications/" + relative;
            struct stat info {};
            if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return path;
        }
    }
    return Error{ENOENT, "no desktop file " + desktopId};
}

Result<std::string> RunAndRead(const std::string& program, const std::vector<std::string>& arguments,
                               std::chrono::milliseconds timeout)
{
    auto path = ResolveProgram(program);
    if (!path) return path.error();
    ChildPlan plan = MakePlan(*path, program, arguments);
    int output[2];
    // Two pipes are made: output carries the child's standard output, and report carries the exec
    // result, as in SpawnDetached.
    if (!MakeReportPipe(output)) return SystemError(errno, "pipe");
    int report[2];
    if (!MakeReportPipe(report)) {
        const int code = errno;
        ::close(output[0]);
        ::close(output[1]);
        return SystemError(code, "pipe");
    }
    plan.output = output[1];

    const pid_t child = ::fork();
    if (child < 0) {
        const int code = errno;
        for (int fd : {output[0], output[1], report[0], report[1]}) ::close(fd);
        return SystemError(code, "fork");
    }
    if (child == 0) {
        ::close(output[0]);
        ::close(report[0]);
        // The output pipe must survive the closing of other descriptors: put it at 1 first.
        ::dup2(output[1], 1);
        // With the output already at 1, ExecChild's dup2 onto 1 changes nothing.
        plan.output = 1;
        ExecChild(plan, report[1]);
    }
    ::close(output[1]);
    ::close(report[1]);
    // Blocks until the exec succeeds or fails. Both write ends in the parent were closed first so
    // that end of file can arrive.
    const int startError = ReadChildReport(report[0]);
    ::close(report[0]);

    std::string text;
    bool timedOut = false;
    if (startError == 0) {
        timespec begun {};
        ::clock_gettime(CLOCK_MONOTONIC, &begun);
        // The deadline is in milliseconds of the monotonic clock: starting at 100.250 s with a 3 s
        // timeout gives 100250 + 3000 = 103250.
        const auto deadline = begun.tv_sec * 1000LL + begun.tv_nsec / 1000000 + timeout.count();
        char buffer[4096];
        while (true) {
            timespec now {};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const long long left = deadline - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
            if (left <= 0) {
                timedOut = true;
                break;
            }
            pollfd watch{output[0], POLLIN, 0};
            // When poll times out, the loop comes back here, finds left at 0 or less and ends as
            // timed out.
            const int ready = ::poll(&watch, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;
            const ssize_t got = ::read(output[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            // End of file means the child closed its output, which it does when it exits.
            if (got <= 0) break;
            // The text stops growing once it holds 64 KiB or more (up to one buffer beyond), but
            // reading goes on so the child never blocks on a full pipe.
            if (text.size() < 65536) text.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(output[0]);
    // Only a child that timed out is killed; the wait below reaps the child in every case.
    if (timedOut) ::kill(child, SIGKILL);
    int status = 0;
    WaitFor(child, &status);
    // A start error is reported first, then a timeout, then a failed exit.
    if (startError != 0) return SystemError(startError, "cannot start " + program);
    if (timedOut) return Error{ETIMEDOUT, program + " did not answer in time"};
    // Death by a signal and a nonzero exit status both count as failure, with ECHILD.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error{ECHILD, program + " failed"};
    return text;
}

std::string SystemDriveFolder()
{
    // An empty path: there is no drive folder to give.
    return "";
}

std::string ProgramFilesFolder()
{
    return "/opt";
}
