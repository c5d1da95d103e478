#include "platform/SingleInstance.h"

#include "tests/support/files/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

extern char** environ;

namespace {

// One instance_probe process with its standard output read line by line.
class Probe {
public:
    explicit Probe(const std::vector<std::string>& arguments, const std::string& runtimeFolder = {})
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<std::string> storage{INSTANCE_PROBE};
        storage.insert(storage.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : storage) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry)
            if (std::strncmp(*entry, "XDG_RUNTIME_DIR=", 16) != 0) environment.push_back(*entry);
        if (!runtimeFolder.empty()) environment.push_back("XDG_RUNTIME_DIR=" + runtimeFolder);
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
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd watch{output_, POLLIN, 0};
            if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) return "";
            char chunk[256];
            const ssize_t got = ::read(output_, chunk, sizeof chunk);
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
    PrivateFolder() : TempFolder("lumiquill-instance") { ::chmod(path().c_str(), 0700); }
};

TEST(SingleInstance, ASecondCopyAsksTheFirstToShowAndEndsWithZero)
{
    PrivateFolder folder;
    Probe first({}, folder.path());
    ASSERT_EQ(first.NextLine(), "first");
    for (int copy = 0; copy < 2; ++copy) {
        Probe second({}, folder.path());
        EXPECT_EQ(second.NextLine(), "handed-over");
        EXPECT_EQ(second.Wait(), 0);
        EXPECT_EQ(first.NextLine(), "show");
    }
    first.Signal(SIGTERM);
    EXPECT_EQ(first.NextLine(), "signal 15");
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "lumiquill.sock"));

    // The guard went with the first copy: the next one is first again.
    Probe next({}, folder.path());
    EXPECT_EQ(next.NextLine(), "first");
}

TEST(SingleInstance, AFirstCopyStillStartingAnswersOnceItIsReady)
{
    PrivateFolder folder;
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
        dead.Signal(SIGKILL);
        dead.Wait();
    }
    ASSERT_TRUE(std::filesystem::exists(folder / "lumiquill.sock"));
    Probe first({"--folder", folder.path()});
    ASSERT_EQ(first.NextLine(), "first");
    Probe second({"--folder", folder.path()});
    EXPECT_EQ(second.NextLine(), "handed-over");
    EXPECT_EQ(first.NextLine(), "show");
}

TEST(SingleInstance, ASecondCopyTakesOverWhenTheFirstEndsWhileItWaits)
{
    PrivateFolder folder;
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
    Probe second({"--folder", folder.path(), "--hand-over-ms", "500"});
    EXPECT_EQ(second.NextLine(), "handed-over");
    EXPECT_EQ(second.Wait(), 0);
}

TEST(SingleInstance, EachStopSignalEndsTheLoopOnce)
{
    PrivateFolder folder;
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
    const std::string wide = base / "wide", group = base / "group", link = base / "link", file = base / "file",
                      other = base / "other";
    ::mkdir(wide.c_str(), 0755);
    ::chmod(wide.c_str(), 0755);
    ::mkdir(group.c_str(), 0700);
    ::chmod(group.c_str(), 0770);
    ::symlink(good.path().c_str(), link.c_str());
    testsupport::WriteBytes(file, "");
    std::vector<std::string> bad{wide, group, link, file, base / "missing"};
    if (::geteuid() == 0) {
        ::mkdir(other.c_str(), 0700);
        ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
        bad.push_back(other);
    }
    for (const auto& folder : bad) {
        TInstanceOptions options;
        options.Folders = {folder};
        auto guard = TSingleInstance::Acquire(options);
        EXPECT_EQ(guard->Outcome(), TSingleInstance::TOutcome::Unguarded) << folder;
        EXPECT_NE(guard->Problem().find(folder), std::string::npos) << guard->Problem();
        EXPECT_FALSE(std::filesystem::exists(folder + "/lumiquill.lock")) << folder;
    }
    EXPECT_FALSE(std::filesystem::exists(good / "lumiquill.lock"));  // not through the link either

    // The next candidate is taken instead.
    TInstanceOptions options;
    options.Folders = {wide, good.path()};
    auto guard = TSingleInstance::Acquire(options);
    EXPECT_EQ(guard->Outcome(), TSingleInstance::TOutcome::First);
    EXPECT_EQ(guard->Folder(), good.path());
    EXPECT_NE(guard->Problem().find(wide), std::string::npos);
}

TEST(SingleInstance, TheLastResortFolderIsMadeOnlyWhenTheRuntimeFolderCannotBeUsed)
{
    PrivateFolder runtime;
    testsupport::TempFolder base("lumiquill-instance-fallback");
    const std::string wide = base / "wide";
    ::mkdir(wide.c_str(), 0755);
    ::chmod(wide.c_str(), 0755);
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedValue = saved ? saved : "";

    TInstanceOptions options;
    options.FallbackFolder = base / "fallback";
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    {
        auto guard = TSingleInstance::Acquire(options);
        EXPECT_EQ(guard->Outcome(), TSingleInstance::TOutcome::First);
        EXPECT_EQ(guard->Folder(), runtime.path());
        EXPECT_FALSE(std::filesystem::exists(options.FallbackFolder));
    }
    ::setenv("XDG_RUNTIME_DIR", wide.c_str(), 1);
    {
        auto guard = TSingleInstance::Acquire(options);
        EXPECT_EQ(guard->Outcome(), TSingleInstance::TOutcome::First);
        EXPECT_EQ(guard->Folder(), options.FallbackFolder);
        struct stat info {};
        ASSERT_EQ(::lstat(options.FallbackFolder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
