/*
 * Tests writing, reading and creating files in a temporary folder. One test checks that rewriting
 * a file replaces all its bytes, embedded NUL included, and leaves only that file. Another checks
 * that a failure injected through FailingCalls at any step returns that errno and leaves the old
 * text and no other file. A third checks that UserOnly gives folders mode 0700 and files 0600, and
 * the last that a missing file reads as ENOENT.
 */
#include "platform/files/Files.h"
#include "tests/support/files/TestFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace {

using testsupport::FailingCalls;
using testsupport::TempFolder;

TEST(AtomicWrite, ReplacesTheFileAndLeavesNoTemporary)
{
    TempFolder folder;
    const std::string file = folder.path() + "/config.cfg";
    ASSERT_TRUE(WriteFileAtomically(file, "old"));
    // The length 9 keeps the embedded NUL; the plain C-string constructor would stop after "new".
    ASSERT_TRUE(WriteFileAtomically(file, std::string("new\0bytes", 9)));
    EXPECT_EQ(*ReadWholeFile(file), std::string("new\0bytes", 9));
    // Exactly one entry means no temporary file was left beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(AtomicWrite, AFailureAtAnyStepKeepsTheOldFileWhole)
{
    using Step = FailingCalls::Step;
    // Each case names the step to fail, which call of that step fails (1 for the first), and the
    // errno it returns.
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
        // A fresh folder for each case, so a file left by one case cannot change another's count.
        TempFolder folder;
        const std::string file = folder.path() + "/account.dat";
        ASSERT_TRUE(WriteFileAtomically(file, "the user's accounts"));
        // Writes of 3 bytes at most, so that the text takes several calls.
        FailingCalls calls(c.step, c.nth, c.error, 3);
        const Status status = WriteFileAtomically(file, "replacement that fails", FileAccess::Shared, calls);
        ASSERT_FALSE(status);
        // The status must carry the injected errno itself.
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
    // Only the permission bits are compared.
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
