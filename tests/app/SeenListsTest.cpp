/*
 * Checks the seen-list files. Each position of LastListings goes to its own file named by
 * SeenListFileName and comes back byte for byte. A load stops at the first zero byte, and an
 * unreadable file is reported while the others still load. A failed write keeps the earlier file,
 * and clearing empties the entries up to AccountCount. LastListings and AccountCount are globals
 * that the code under test reads, so the fixture resets them around every test.
 */
#include "app/SeenLists.h"

#include "tests/support/files/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

class SeenListsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The listings are shared by all tests, so they are emptied to keep one test's entries out
        // of the next.
        for (auto& entry : LastListings) entry.clear();
        // With three accounts, a save writes positions 0 to 2 only; the first test relies on this
        // to leave position 3 alone.
        AccountCount = 3;
    }
    // Back to no accounts, so tests outside this fixture start from an empty table.
    void TearDown() override { AccountCount = 0; }

    std::string File(int position) const { return SeenListFileName(folder.path(), position); }

    TempFolder folder;
};

const std::string kUidl = "+OK 2 messages\r\n1 AB12\r\n2 \x82\xa0\x82\xa2\r\n.\r\n";

TEST_F(SeenListsTest, FilesHoldTheResponseBytesExactlyBothWays)
{
    // The file name is the position in decimal inside the folder: position 12 gives
    // "list_12.kvml".
    EXPECT_EQ(File(12), folder.path() + "/list_12.kvml");

    LastListings[0] = kUidl;
    LastListings[1] = "";
    LastListings[2] = "+OK\n1 2048\n.\n";
    // A file at position 3 lies past AccountCount 3, so the save must not touch it, as the check
    // on its content below shows.
    WriteBytes(File(3), "an earlier, longer account list");
    ASSERT_TRUE(SaveSeenLists(folder.path()));
    EXPECT_EQ(ReadBytes(File(0)), kUidl);
    // An empty listing still gets a file, and that file has zero bytes.
    EXPECT_TRUE(fs::exists(File(1)));
    EXPECT_EQ(fs::file_size(File(1)), 0u);
    EXPECT_EQ(ReadBytes(File(2)), "+OK\n1 2048\n.\n");
    EXPECT_EQ(ReadBytes(File(3)), "an earlier, longer account list");

    for (auto& entry : LastListings) entry = "stale";
    AccountCount = 0;  // every file there is loaded, whatever the accounts; a missing one keeps its entry
    // Position 255 shows that the load reaches the last position even with AccountCount at zero.
    WriteBytes(File(255), "the last position");
    ASSERT_TRUE(LoadSeenLists(folder.path()));
    EXPECT_EQ(LastListings[0], kUidl);
    EXPECT_EQ(LastListings[1], "");
    EXPECT_EQ(LastListings[2], "+OK\n1 2048\n.\n");
    EXPECT_EQ(LastListings[3], "an earlier, longer account list");
    EXPECT_EQ(LastListings[4], "stale");
    EXPECT_EQ(LastListings[254], "stale");
    EXPECT_EQ(LastListings[255], "the last position");
}

TEST_F(SeenListsTest, LoadingStopsAtTheFirstZeroByte)
{
    // The explicit length of 18 keeps the embedded zero: 10 bytes of text, the zero, then 7 bytes
    // of "garbage".
    WriteBytes(File(0), std::string("+OK\r\n1 A\r\n\0garbage", 18));
    ASSERT_TRUE(LoadSeenLists(folder.path()));
    EXPECT_EQ(LastListings[0], "+OK\r\n1 A\r\n");
}

TEST_F(SeenListsTest, AnUnreadableFileIsReportedAndTheOthersStillLoad)
{
    WriteBytes(File(0), "zero");
    // A folder where file 1 should be makes that file unreadable, while files 0 and 2 stay
    // readable.
    fs::create_directory(File(1));
    WriteBytes(File(2), "two");
    // The entry whose file failed keeps what it held before the load.
    LastListings[1] = "kept";
    const Status loaded = LoadSeenLists(folder.path());
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message.find("list_1.kvml"), std::string::npos);
    EXPECT_EQ(LastListings[0], "zero");
    EXPECT_EQ(LastListings[1], "kept");
    EXPECT_EQ(LastListings[2], "two");
}

// Fails every write into one chosen file, as a full disk would.
class FullDiskFor : public FileSystemCalls {
public:
    explicit FullDiskFor(std::string name) : name_(std::move(name)) {}
    int Open(const char* path, int flags, mode_t mode) override
    {
        const int fd = FileSystemCalls::Open(path, flags, mode);
        // Only the last opened descriptor whose path contains the chosen name is failed; opening
        // any other path resets it to -1.
        failing_ = std::string(path).find(name_) != std::string::npos ? fd : -1;
        return fd;
    }
    ssize_t Write(int fd, const void* data, std::size_t size) override
    {
        if (fd == failing_) {
            // The save is expected to report this errno as its error code.
            errno = ENOSPC;
            return -1;
        }
        return FileSystemCalls::Write(fd, data, size);
    }

private:
    std::string name_;
    int failing_ = -1;
};

TEST_F(SeenListsTest, AFailedSaveKeepsTheOldFileAndSavesTheOthers)
{
    for (int i = 0; i < 3; ++i) WriteBytes(File(i), "old " + std::to_string(i));
    // Three new listings over three old files; only the write of file 1 fails.
    LastListings = {"new 0", "new 1", "new 2"};
    FullDiskFor calls("list_1.kvml");
    const Status saved = SaveSeenLists(folder.path(), calls);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, ENOSPC);
    EXPECT_NE(saved.error().message.find("list_1.kvml"), std::string::npos);
    EXPECT_EQ(ReadBytes(File(0)), "new 0");
    // The failed file still holds its old bytes, so the save does not truncate a file before its
    // new bytes are written.
    EXPECT_EQ(ReadBytes(File(1)), "old 1");
    EXPECT_EQ(ReadBytes(File(2)), "new 2");
    // Exactly the three list files remain, so the failed write leaves no other file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), {}), 3);
}

TEST_F(SeenListsTest, ClearEmptiesUpToAndIncludingAccountCount)
{
    const struct {
        std::int32_t accountCount;
        int firstKept;
    } cases[] = {{3, 4}, {0, 1}, {255, 256}, {256, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accountCount);
        for (auto& entry : LastListings) entry = "listing";
        AccountCount = c.accountCount;
        ClearSeenLists();
        // Entries below firstKept must be empty and the rest must still read "listing".
        for (int i = 0; i < kMaxAccounts; ++i) EXPECT_EQ(LastListings[i].empty(), i < c.firstKept) << i;
    }
}

}  // namespace
