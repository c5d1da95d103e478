#include "platform/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace {

class TempFolder {
public:
    TempFolder()
    {
        char pattern[] = "/tmp/lumiquill-test-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Fails the n-th call of one kind (1-based), with `error`.
class FailingCalls : public FileSystemCalls {
public:
    enum class Step { Open, Write, Sync, Close, Rename };
    FailingCalls(Step step, int nth, int error) : step_(step), nth_(nth), error_(error) {}

    int Open(const char* p, int f, mode_t m) override { return Fails(Step::Open) ? -1 : FileSystemCalls::Open(p, f, m); }
    ssize_t Write(int fd, const void* d, std::size_t n) override
    {
        // Short writes, so that a file of a few bytes takes several calls.
        return Fails(Step::Write) ? -1 : FileSystemCalls::Write(fd, d, std::min<std::size_t>(n, 3));
    }
    int Sync(int fd) override { return Fails(Step::Sync) ? -1 : FileSystemCalls::Sync(fd); }
    int Close(int fd) override
    {
        const int result = FileSystemCalls::Close(fd);
        return Fails(Step::Close) ? -1 : result;
    }
    int Rename(const char* a, const char* b) override { return Fails(Step::Rename) ? -1 : FileSystemCalls::Rename(a, b); }

private:
    bool Fails(Step step)
    {
        if (step != step_ || ++count_ != nth_) return false;
        errno = error_;
        return true;
    }
    Step step_;
    int nth_;
    int error_;
    int count_ = 0;
};

TEST(AtomicWrite, ReplacesTheFileAndLeavesNoTemporary)
{
    TempFolder folder;
    const std::string file = folder.path() + "/config.cfg";
    ASSERT_TRUE(WriteFileAtomically(file, "old"));
    ASSERT_TRUE(WriteFileAtomically(file, std::string("new\0bytes", 9)));
    EXPECT_EQ(*ReadWholeFile(file), std::string("new\0bytes", 9));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(AtomicWrite, AFailureAtAnyStepKeepsTheOldFileWhole)
{
    using Step = FailingCalls::Step;
    const struct {
        const char* name;
        Step step;
        int nth;
        int error;
    } cases[] = {
        {"create", Step::Open, 1, EACCES},   {"first write", Step::Write, 1, EIO},
        {"third write", Step::Write, 3, EIO}, {"disk full", Step::Write, 2, ENOSPC},
        {"flush", Step::Sync, 1, EIO},        {"close", Step::Close, 1, EIO},
        {"rename", Step::Rename, 1, EXDEV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string file = folder.path() + "/account.dat";
        ASSERT_TRUE(WriteFileAtomically(file, "the user's accounts"));
        FailingCalls calls(c.step, c.nth, c.error);
        const Status status = WriteFileAtomically(file, "replacement that fails", FileAccess::Shared, calls);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().code, c.error);
        EXPECT_EQ(*ReadWholeFile(file), "the user's accounts");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
    }
}

TEST(AtomicWrite, UserOnlyFilesAndFolders)
{
    TempFolder folder;
    const std::string data = folder.path() + "/share/Korvane/Lumiquill";
    ASSERT_TRUE(CreateFolderPath(data, FileAccess::UserOnly));
    ASSERT_TRUE(WriteFileAtomically(data + "/account.dat", "x", FileAccess::UserOnly));
    struct stat info {};
    ASSERT_EQ(::stat(data.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((data + "/account.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ReadWholeFile, MissingFileIsENOENT)
{
    auto result = ReadWholeFile("/nonexistent/lumiquill/config.cfg");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ENOENT);
}

}  // namespace
