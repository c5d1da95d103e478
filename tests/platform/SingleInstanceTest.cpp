/*
 * Tests the single-instance guard in two ways: by spawning probe processes and by calling
 * TSingleInstance::Acquire directly. Probe starts the probe executable with an environment it
 * controls (XDG_RUNTIME_DIR, XDG_DATA_HOME) and reads its standard output through a pipe, line by
 * line and with deadlines. The tests then compare the lines it prints ("first", "handed-over",
 * "show", "signal N") and its exit status. The direct tests fill TInstanceOptions with a data
 * folder and candidate runtime folders and check Outcome, Folder, Problem and SocketPath.
 * CountingLoop wraps PollEventLoop to count watch callbacks, so the last test can show the served
 * socket is not polled again and again when descriptors run out.
 */
#include "platform/desktop/SingleInstance.h"

#include "platform/loop/PollEventLoop.h"
#include "tests/support/files/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// The child's environment is copied from this process's own, minus the two variables each Probe
// sets itself.
extern char** environ;

namespace {

// The data home of the probes that are given none: one per test (each runs in a process of its own).
const std::string& DefaultDataHome()
{
    // Being static, the folder is made once, so every Probe in one test process that gets no
    // dataHome shares it; that sharing is what lets those probes find each other's lock.
    static testsupport::TempFolder home("lumiquill-instance-data");
    return home.path();
}

// One instance_probe process with its standard output read line by line.
class Probe {
public:
    // An empty runtimeFolder means the probe gets no XDG_RUNTIME_DIR at all, since the parent's
    // value is always stripped below.
    explicit Probe(const std::vector<std::string>& arguments, const std::string& runtimeFolder = {},
                   const std::string& dataHome = DefaultDataHome())
    {
        int fds[2];
        // With close-on-exec on both ends, only the dup2 copy on descriptor 1 survives into the
        // child; the child holds no extra write end that would keep end-of-file from ever
        // arriving.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        // argv[0] is the probe's path, followed by the arguments; storage owns the strings, and
        // argv only points into it, so storage must live until the spawn.
        std::vector<std::string> storage{INSTANCE_PROBE};
        storage.insert(storage.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : storage) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment;
        // 16 and 14 are the lengths of the two prefixes, so any inherited value of either variable
        // is dropped before the chosen ones are added.
        for (char** entry = environ; *entry; ++entry)
            if (std::strncmp(*entry, "XDG_RUNTIME_DIR=", 16) != 0 && std::strncmp(*entry, "XDG_DATA_HOME=", 14) != 0)
                environment.push_back(*entry);
        if (!runtimeFolder.empty()) environment.push_back("XDG_RUNTIME_DIR=" + runtimeFolder);
        environment.push_back("XDG_DATA_HOME=" + dataHome);
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        if (::posix_spawn(&pid_, INSTANCE_PROBE, &actions, nullptr, argv.data(), envp.data()) != 0)
            throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        output_ = fds[0];
    }
    ~Probe()
    {
        // Wait sets pid_ to -1 after reaping the child, so a probe that already ended is neither
        // killed nor waited for a second time.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }

    // The next line, or "" when none comes in time.
    std::string NextLine(std::chrono::milliseconds timeout = std::chrono::seconds(15))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            // Lines already buffered are handed out first, one per call: after a read of
            // "first\nshow\n", the first call returns "first" and the second returns "show"
            // without polling.
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            // The time left is worked out again each round, so one deadline covers all the polls
            // and reads of a single call together.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd watch{output_, POLLIN, 0};
            if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) return "";
            char chunk[256];
            const ssize_t got = ::read(output_, chunk, sizeof chunk);
            // A return of 0 means the probe closed its output (it ended); any partial line stays
            // in buffer_.
            if (got <= 0) return "";
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // The exit status, or -1 when it does not end within the time.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(15))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // WNOHANG with a 10 ms sleep turns waitpid into a bounded wait; a child killed by a
            // signal is reported as 128 plus its number, so SIGKILL gives 137.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    void Signal(int number) { ::kill(pid_, number); }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string buffer_;
};

class PrivateFolder : public testsupport::TempFolder {
public:
    // The guard only uses folders that belong to the user alone, so each test folder is narrowed
    // to 0700 (AFolderThatIsNotOursAloneIsNeverUsed shows a wider one refused).
    PrivateFolder() : TempFolder("lumiquill-instance") { ::chmod(path().c_str(), 0700); }
};

TEST(SingleInstance, ASecondCopyAsksTheFirstToShowAndEndsWithZero)
{
    PrivateFolder folder;
    Probe first({}, folder.path());
    ASSERT_EQ(first.NextLine(), "first");
    // Two hand-overs in a row show the first copy keeps serving after answering once.
    for (int copy = 0; copy < 2; ++copy) {
        Probe second({}, folder.path());
        EXPECT_EQ(second.NextLine(), "handed-over");
        EXPECT_EQ(second.Wait(), 0);
        EXPECT_EQ(first.NextLine(), "show");
    }
    first.Signal(SIGTERM);
    // SIGTERM is 15; the probe reports the signal, ends with 0, and the check after it requires
    // the socket file to be removed.
    EXPECT_EQ(first.NextLine(), "signal 15");
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "the socket was left behind";

    // The guard went with the first copy: the next one is first again.
    Probe next({}, folder.path());
    EXPECT_EQ(next.NextLine(), "first");
}

TEST(SingleInstance, AFirstCopyStillStartingAnswersOnceItIsReady)
{
    PrivateFolder folder;
    // --serve-after delays serving by that many milliseconds after "first" is printed; the second
    // copy must wait for it instead of becoming first itself.
    Probe first({"--folder", folder.path(), "--serve-after", "1500"});
    ASSERT_EQ(first.NextLine(), "first");
    Probe second({"--folder", folder.path()});
    EXPECT_EQ(second.NextLine(), "handed-over");
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(first.NextLine(), "show");
}

TEST(SingleInstance, AStopSignalDuringStartUpWaitsUntilItIsOver)
{
    PrivateFolder folder;
    Probe first({"--folder", folder.path(), "--serve-after", "1500"});
    ASSERT_EQ(first.NextLine(), "first");
    first.Signal(SIGHUP);
    // Within the first 1000 ms of the 1500 ms start-up, nothing is printed; SIGHUP (1) is reported
    // only after start-up.
    EXPECT_EQ(first.NextLine(std::chrono::milliseconds(1000)), "");
    EXPECT_EQ(first.NextLine(), "signal 1");
    EXPECT_EQ(first.Wait(), 0);
}

TEST(SingleInstance, ASocketLeftByADeadCopyIsReplaced)
{
    PrivateFolder folder;
    {
        Probe dead({"--folder", folder.path()});
        ASSERT_EQ(dead.NextLine(), "first");
        // SIGKILL leaves no chance to clean up, so the socket file stays behind, as the check
        // below the block requires.
        dead.Signal(SIGKILL);
        dead.Wait();
    }
    ASSERT_FALSE(std::filesystem::is_empty(folder.path()));
    Probe first({"--folder", folder.path()});
    ASSERT_EQ(first.NextLine(), "first");
    Probe second({"--folder", folder.path()});
    EXPECT_EQ(second.NextLine(), "handed-over");
    EXPECT_EQ(first.NextLine(), "show");
}

TEST(SingleInstance, ASecondCopyTakesOverWhenTheFirstEndsWhileItWaits)
{
    PrivateFolder folder;
    // The second copy is still waiting on a first copy that does not serve yet; when that copy is
    // killed, the second must take the guard and print "first".
    Probe first({"--folder", folder.path(), "--serve-after", "5000"});
    ASSERT_EQ(first.NextLine(), "first");
    Probe second({"--folder", folder.path()});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first.Signal(SIGKILL);
    EXPECT_EQ(second.NextLine(), "first");
}

TEST(SingleInstance, AFirstCopyThatNeverAnswersIsGivenUpOn)
{
    PrivateFolder folder;
    Probe first({"--folder", folder.path(), "--serve-after", "20000"});
    ASSERT_EQ(first.NextLine(), "first");
    // The first copy will not serve for 20 s; --hand-over-ms 500 bounds the wait, and the second
    // copy still reports "handed-over" and ends with 0.
    Probe second({"--folder", folder.path(), "--hand-over-ms", "500"});
    EXPECT_EQ(second.NextLine(), "handed-over");
    EXPECT_EQ(second.Wait(), 0);
}

TEST(SingleInstance, EachStopSignalEndsTheLoopOnce)
{
    PrivateFolder folder;
    // The same runtime folder is reused; each probe ends cleanly, so the next is first again.
    for (const int number : {SIGTERM, SIGHUP, SIGINT}) {
        Probe first({"--folder", folder.path()});
        ASSERT_EQ(first.NextLine(), "first");
        first.Signal(number);
        EXPECT_EQ(first.NextLine(), "signal " + std::to_string(number));
        EXPECT_EQ(first.Wait(), 0);
    }
}

TEST(SingleInstance, AFolderThatIsNotOursAloneIsNeverUsed)
{
    PrivateFolder good;
    testsupport::TempFolder base("lumiquill-instance-bad");
    // Kinds of folder that must be refused: open to others (0755), writable by the group (0770), a
    // symlink (to a good folder), a regular file, and a missing path.
    const std::string wide = base / "wide", group = base / "group", link = base / "link", file = base / "file",
                      other = base / "other";
    ::mkdir(wide.c_str(), 0755);
    ::chmod(wide.c_str(), 0755);
    ::mkdir(group.c_str(), 0700);
    ::chmod(group.c_str(), 0770);
    ::symlink(good.path().c_str(), link.c_str());
    testsupport::WriteBytes(file, "");
    std::vector<std::string> bad{wide, group, link, file, base / "missing"};
    // Only root can chown, so the folder owned by another user is tested only then.
    if (::geteuid() == 0) {
        ::mkdir(other.c_str(), 0700);
        ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
        bad.push_back(other);
    }
    // As runtime folders: no socket there; the data folder's lock still guards.
    for (const auto& folder : bad) {
        PrivateFolder data;
        TInstanceOptions options;
        options.DataFolder = data.path();
        options.Folders = {folder};
        auto guard = TSingleInstance::Acquire(options);
        EXPECT_EQ(guard->Outcome(), TSingleInstance::TOutcome::First) << folder;
        EXPECT_EQ(guard->Folder(), "") << folder;
        EXPECT_NE(guard->Problem().find(folder), std::string::npos) << guard->Problem();
        // is_directory follows links, so the symlink is excluded here; its target is checked on
        // its own after the loop.
        if (std::filesystem::is_directory(folder) && !std::filesystem::is_symlink(folder)) {
            EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(good.path()));  // not through the link either

    // The next candidate is taken instead.
    PrivateFolder data;
    TInstanceOptions options;
    options.DataFolder = data.path();
    // Candidates are tried in order: wide is refused and named in Problem, and good is taken.
    options.Folders = {wide, good.path()};
    auto guard = TSingleInstance::Acquire(options);
    EXPECT_EQ(guard->Outcome(), TSingleInstance::TOutcome::First);
    EXPECT_EQ(guard->Folder(), good.path());
    EXPECT_NE(guard->Problem().find(wide), std::string::npos);

    // As data folders: never locked, the program runs unguarded and says why.
    for (const auto& folder : {group, file, other}) {
        // other exists only when running as root, since it is created only then.
        if (folder == other && ::geteuid() != 0) continue;
        TInstanceOptions options;
        options.DataFolder = folder;
        options.Folders = {good.path()};
        auto guard = TSingleInstance::Acquire(options);
        EXPECT_EQ(guard->Outcome(), TSingleInstance::TOutcome::Unguarded) << folder;
        EXPECT_NE(guard->Problem().find(folder), std::string::npos) << guard->Problem();
        // An unfit data folder gets no lock file, and the outcome is Unguarded.
        EXPECT_FALSE(std::filesystem::exists(folder + "/lumiquill.lock")) << folder;
    }
}

TEST(SingleInstance, TheLastResortFolderIsMadeOnlyWhenTheRuntimeFolderCannotBeUsed)
{
    PrivateFolder runtime;
    PrivateFolder data;
    testsupport::TempFolder base("lumiquill-instance-fallback");
    const std::string wide = base / "wide";
    ::mkdir(wide.c_str(), 0755);
    ::chmod(wide.c_str(), 0755);
    // setenv changes this whole process, so the old value is saved and put back (or unset) at the
    // end.
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedValue = saved ? saved : "";

    TInstanceOptions options;
    options.DataFolder = data.path();
    // No Folders are given, so the runtime folder comes from XDG_RUNTIME_DIR; the fallback is the
    // only other choice.
    options.FallbackFolder = base / "fallback";
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    {
        auto guard = TSingleInstance::Acquire(options);
        EXPECT_EQ(guard->Outcome(), TSingleInstance::TOutcome::First);
        EXPECT_EQ(guard->Folder(), runtime.path());
        // While the runtime folder is usable, the fallback is not even created.
        EXPECT_FALSE(std::filesystem::exists(options.FallbackFolder));
        EXPECT_EQ(guard->Problem(), "");
    }
    ::setenv("XDG_RUNTIME_DIR", wide.c_str(), 1);
    {
        auto guard = TSingleInstance::Acquire(options);
        EXPECT_EQ(guard->Outcome(), TSingleInstance::TOutcome::First);
        EXPECT_EQ(guard->Folder(), options.FallbackFolder);
        struct stat info {};
        // lstat, so a symlink at that path would fail the 0700 check instead of being followed.
        ASSERT_EQ(::lstat(options.FallbackFolder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

// The guard is the data folder: a copy on another data folder (the demo's) runs beside the
// user's, and copies that see different runtime folders still exclude each other.
TEST(SingleInstance, CopiesAreGuardedByTheirDataFolder)
{
    PrivateFolder runtime, otherRuntime;
    testsupport::TempFolder userHome("lumiquill-instance-user"), demoHome("lumiquill-instance-demo");
    // The third argument becomes XDG_DATA_HOME; the lock sits under Korvane/Lumiquill inside it,
    // as the check below shows.
    Probe user({}, runtime.path(), userHome.path());
    ASSERT_EQ(user.NextLine(), "first");
    Probe demo({}, runtime.path(), demoHome.path());
    EXPECT_EQ(demo.NextLine(), "first") << "a copy on another data folder was turned away";
    EXPECT_TRUE(std::filesystem::exists(userHome / "Korvane/Lumiquill/lumiquill.lock"));

    // Another runtime folder, the same data folder: not a second first copy.
    Probe stray({"--hand-over-ms", "500"}, otherRuntime.path(), userHome.path());
    EXPECT_EQ(stray.NextLine(), "handed-over");
    EXPECT_EQ(stray.Wait(), 0);
    // The same data folder reached by another path: the same socket, so the hand-over works.
    const std::string link = demoHome / "link";
    ::symlink((userHome.path() + "/Korvane/Lumiquill").c_str(), link.c_str());
    // The link names the user's data folder by another path; the hand-over reaching `user` shows
    // both paths lead to one socket.
    Probe again({"--data-folder", link}, runtime.path());
    EXPECT_EQ(again.NextLine(), "handed-over");
    EXPECT_EQ(user.NextLine(), "show");
}

TEST(SingleInstance, TheSocketNameStaysShortForADeepDataFolder)
{
    PrivateFolder runtime;
    testsupport::TempFolder home("lumiquill-instance-deep");
    std::string deep = home.path();
    // Twelve levels of about 28 characters each give over 330 characters, far longer than
    // sun_path.
    for (int level = 0; level < 12; ++level) deep += "/a-rather-long-folder-name-" + std::to_string(level);
    TInstanceOptions options;
    options.DataFolder = deep;
    options.Folders = {runtime.path()};
    auto guard = TSingleInstance::Acquire(options);
    ASSERT_EQ(guard->Outcome(), TSingleInstance::TOutcome::First) << guard->Problem();
    EXPECT_EQ(guard->Problem(), "");
    // The socket sits directly in the runtime folder under a "lumiquill-" name, so its length does
    // not grow with the data folder's depth.
    EXPECT_EQ(guard->SocketPath().rfind(runtime.path() + "/lumiquill-", 0), 0u) << guard->SocketPath();
    // Strictly less leaves room for the terminating NUL.
    EXPECT_LT(guard->SocketPath().size(), sizeof(sockaddr_un{}.sun_path));
    EXPECT_TRUE(std::filesystem::exists(deep + "/lumiquill.lock"));
    struct stat info {};
    ASSERT_EQ(::stat(deep.c_str(), &info), 0);
    // Acquire created the missing deep folder with mode 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_NE(InstanceSocketName(deep), InstanceSocketName(home.path()));
}

// A first copy that takes no connections (still starting, or stuck) with its queue full: a
// second copy gives up after its hand-over time instead of waiting in connect for ever.
TEST(SingleInstance, ASecondCopyDoesNotWaitForeverOnAFullQueue)
{
    PrivateFolder runtime;
    // Serving is delayed by 30 s, so nothing is accepted during the test and the listen queue only
    // fills.
    Probe first({"--serve-after", "30000"}, runtime.path());
    ASSERT_EQ(first.NextLine(), "first");
    std::string socketPath;
    // The socket is the only entry in the runtime folder, so the last entry found is taken as its
    // path.
    for (const auto& entry : std::filesystem::directory_iterator(runtime.path())) socketPath = entry.path();
    ASSERT_FALSE(socketPath.empty());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    std::vector<int> queued;
    // Non-blocking connects stop at the first refusal, which comes once the queue is full; the
    // assertion below requires this to happen before 200 connects.
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            break;
        }
        queued.push_back(fd);
    }
    ASSERT_LT(queued.size(), 200u) << "the queue never filled";
    Probe second({"--hand-over-ms", "500"}, runtime.path());
    // The second copy must give up about 500 ms into its attempt rather than block in connect.
    EXPECT_EQ(second.NextLine(std::chrono::seconds(10)), "handed-over");
    EXPECT_EQ(second.Wait(std::chrono::seconds(5)), 0);
    for (const int fd : queued) ::close(fd);
}

// Counts how often each watch's handler runs.
class CountingLoop final : public EventLoop {
public:
    std::int64_t NowMs() const override { return inner.NowMs(); }
    TimerId StartTimer(std::uint32_t ms, std::function<void()> onTimer) override { return inner.StartTimer(ms, std::move(onTimer)); }
    void StopTimer(TimerId id) override { inner.StopTimer(id); }
    WatchId WatchFd(int fd, IoInterest interest, std::function<void()> onReady) override
    {
        // The wrapper captures this, so the loop must outlive every watch registered through it.
        return inner.WatchFd(fd, interest, [this, onReady = std::move(onReady)] {
            ++calls;
            onReady();
        });
    }
    void UnwatchFd(WatchId id) override { inner.UnwatchFd(id); }
    void Post(std::function<void()> call) override { inner.Post(std::move(call)); }
    void Run() override { inner.Run(); }
    void Quit() override { inner.Quit(); }
    void RunFor(std::uint32_t ms) override { inner.RunFor(ms); }

    PollEventLoop inner;
    int calls = 0;
};

// With every descriptor in use a waiting connection cannot be taken: the first copy must not poll
// its socket again and again meanwhile, and must answer once descriptors are free again.
TEST(SingleInstance, NoFreeDescriptorDoesNotSpinAndTheRequestIsAnsweredLater)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks open descriptors (a pipe to probe memory) and take a table
    // without a free one for a fault of the program; the plain build runs this test.
    GTEST_SKIP() << "needs a descriptor table the sanitizers' runtime does not use";
#endif
    PrivateFolder runtime, data;
    TInstanceOptions options;
    options.DataFolder = data.path();
    options.Folders = {runtime.path()};
    auto guard = TSingleInstance::Acquire(options);
    ASSERT_EQ(guard->Outcome(), TSingleInstance::TOutcome::First);
    CountingLoop loop;
    int shows = 0;
    // Serve registers the guard's socket on the counting loop; each "show" request runs the lambda
    // once.
    guard->Serve(loop, [&shows] { ++shows; });

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, guard->SocketPath().c_str(), sizeof address.sun_path - 1);
    // The client connects and sends "show\n" before the limit is lowered, so the request is
    // already queued when accept can no longer get a descriptor.
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(client, "show\n", 5, MSG_NOSIGNAL), 5);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // Lowering the soft limit to 256 and dup-ing until dup fails uses up every free descriptor
    // below the limit.
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::dup(client)) >= 0;) filler.push_back(fd);
    // For 500 ms accept cannot succeed; a watch that kept firing on the still-readable socket
    // would run far more than 20 times.
    loop.RunFor(500);
    const int callsWhileFull = loop.calls;
    for (const int fd : filler) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_LT(callsWhileFull, 20) << "the socket was polled again and again";
    EXPECT_EQ(shows, 0);

    // Up to 100 rounds of 20 ms are allowed for the deferred accept and the show.
    for (int i = 0; i < 100 && shows == 0; ++i) loop.RunFor(20);
    EXPECT_EQ(shows, 1);
    char answer[16] = {};
    pollfd watch{client, POLLIN, 0};
    ASSERT_EQ(::poll(&watch, 1, 2000), 1);
    // The guard answers the request with "shown\n" on the same connection.
    EXPECT_EQ(std::string(answer, static_cast<std::size_t>(::recv(client, answer, sizeof answer, 0))), "shown\n");
    ::close(client);
    // Releases the guard before `loop`, which was declared after it and would otherwise be
    // destroyed first.
    guard.reset();
}

}  // namespace
