/*
 * Tests the event log, which stores fixed 520-byte records in event.kvlg inside a folder, with
 * timestamps taken from a clock lambda that the fixture controls. Config's LogMode, LogCut and
 * MaxLogSize, set per test, decide which levels are stored and when rotation copies the log to an
 * event[...].log backup and empties it. Reads count only whole records, and a torn tail is
 * overwritten by the next append. A FileSystemCalls override injects write failures, and the tests
 * check that failures, missing folders and links at the log's name come back as Status errors
 * instead of exceptions.
 */
#include "log/EventLog.h"

#include "platform/text/Cp932.h"
#include "store/ConfigRecord.h"

#include "tests/support/files/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

// A ShortString field as it lies in the file: length byte, text, zeros up to 256 bytes.
std::string Field(const std::string& text)
{
    // Byte 0 holds the length, the text follows from byte 1, and the rest stays zero, so the field
    // is 256 bytes whatever the text.
    std::string field(256, '\0');
    field[0] = static_cast<char>(text.size());
    field.replace(1, text.size(), text);
    return field;
}

// "エラー" and "Lookup失敗 / 仕事" in code page 932, written out byte by byte.
const std::string kErrorCategory = "\x83\x47\x83\x89\x81\x5b";
const std::string kLookupMessage = "Lookup\x8e\xb8\x94\x73 / \x8e\x64\x8e\x96";
// 2026-12-14 12:00:00 is day 46370.5: the double's little-endian bytes.
const std::string kNoonBytes("\x00\x00\x00\x00\x50\xa4\xe6\x40", 8);
// 8 date bytes + 256 + 256 = 520 bytes, the record size the tests multiply by.
const std::string kRecordFixture = kNoonBytes + Field(kErrorCategory) + Field(kLookupMessage);

class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Config is reset for each test: mode 1, rotation on, and a limit of 1048576 bytes.
        Config = {};
        Config.LogMode = 1;
        Config.LogCut = 1;
        Config.MaxLogSize = 1048576;
    }

    // Lists every file except the log, sorted, so the backups compare in a fixed order.
    std::vector<std::string> Backups() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            const std::string name = entry.path().filename();
            if (name != "event.kvlg") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::uintmax_t LogSize() const { return fs::file_size(log.FileName()); }

    TempFolder folder;
    // Tests add 1.0 / 86400, one second, to this value to move the clock.
    double now = EncodeDateTime(2026, 12, 14, 7, 30, 15);
    // The lambda reads now at each call, so changing now changes record stamps and backup names.
    TEventLog log{folder.path(), [this] { return now; }};
};

TEST_F(EventLogTest, RecordsMatchTheFileLayoutBothWays)
{
    // 46370.5 is the value whose bytes kNoonBytes holds, so the written file must equal the
    // fixture exactly.
    now = 46370.5;
    ASSERT_TRUE(log.AddLog(kLevelError, CategoryError(), cp932::Text("Lookup失敗 / 仕事")));
    EXPECT_EQ(ReadBytes(log.FileName()), kRecordFixture);

    // Two records and 9 bytes of a torn third: the tail is never read...
    WriteBytes(log.FileName(), kRecordFixture + kRecordFixture + "torn tail");
    // 2 × 520 + 9 = 1049 bytes.
    ASSERT_EQ(LogSize(), 1049u);
    TEventArray events;
    // ReadEvents returns the number of whole records: 1049 / 520 gives 2, and the 9 tail bytes are
    // ignored.
    ASSERT_EQ(*log.ReadEvents(events), 2);
    ASSERT_EQ(events.size(), 2u);
    for (const TEventRecord& event : events) {
        EXPECT_EQ(event.DateTime, 46370.5);
        EXPECT_EQ(event.Category.Text(), kErrorCategory);
        EXPECT_EQ(event.Message.Text(), kLookupMessage);
    }

    // ...and the next record overwrites it, leaving the whole ones as they were.
    ASSERT_TRUE(log.AddLog(kLevelSystem, CategorySystem(), "x"));
    const std::string bytes = ReadBytes(log.FileName());
    // 3 × 520 = 1560: the new record starts at 1040, over the tail, not at 1049.
    ASSERT_EQ(bytes.size(), 3 * 520u);
    EXPECT_EQ(bytes.substr(0, 1040), kRecordFixture + kRecordFixture);
    ASSERT_EQ(*log.ReadEvents(events), 3);
    EXPECT_EQ(events[2].Message.Text(), "x");
}

// Each category is a fixed code page 932 byte string, compared byte for byte.
TEST(EventLogCategories, AreTheFourStoredTexts)
{
    EXPECT_EQ(CategorySystem(), "\x83\x56\x83\x58\x83\x65\x83\x80\x8f\xee\x95\xf1");  // システム情報
    EXPECT_EQ(CategoryAction(), "\x93\xae\x8d\xec\x8f\xee\x95\xf1");                  // 動作情報
    EXPECT_EQ(CategoryMail(), "\x83\x81\x81\x5b\x83\x8b\x8f\xee\x95\xf1");          // メール情報
    EXPECT_EQ(CategoryError(), kErrorCategory);                                          // エラー
}

TEST_F(EventLogTest, LogModeDecidesWhichLevelsAreStored)
{
    // Rotation is off so that five records per mode build up without being moved to a backup.
    Config.LogCut = 0;
    const struct {
        std::uint8_t logMode;
        std::vector<std::int32_t> stored;
    } cases[] = {
        {0, {0, 10, 1000, 1001, 1002}},
        {1, {0, 10}},
        {2, {}},
        {7, {0, 10, 1000, 1001, 1002}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.logMode));
        Config.LogMode = c.logMode;
        // The log is cleared between modes, so each case reads only its own records.
        log.ClearLog();
        for (std::int32_t level : {0, 10, 1000, 1001, 1002})
            ASSERT_TRUE(log.AddLog(level, CategorySystem(), std::to_string(level)));
        TEventArray events;
        ASSERT_TRUE(log.ReadEvents(events));
        std::vector<std::int32_t> stored;
        // Each message is its level written as a number, so the stored levels are read back from
        // the text.
        for (const auto& event : events) stored.push_back(std::stoi(event.Message.Text()));
        EXPECT_EQ(stored, c.stored);
    }
}

// Mode 2 stores nothing, so the zero limit is never acted on: no backup, and the log keeps its
// single earlier record.
TEST_F(EventLogTest, LogModeTwoRunsNoBackupTest)
{
    Config.LogMode = 0;
    ASSERT_TRUE(log.AddLog(1000, CategoryAction(), "kept"));
    Config.LogMode = 2;
    Config.MaxLogSize = 0;
    ASSERT_TRUE(log.AddLog(0, CategorySystem(), "not stored"));
    EXPECT_TRUE(Backups().empty());
    EXPECT_EQ(LogSize(), 520u);
}

TEST_F(EventLogTest, TextsAreCutTo255Bytes)
{
    // The 300-byte category and 260-byte message are both cut to 255, the most a length byte can
    // give.
    ASSERT_TRUE(log.AddLog(0, std::string(300, 'c'), std::string(256, 'm') + "tail"));
    TEventArray events;
    ASSERT_EQ(*log.ReadEvents(events), 1);
    EXPECT_EQ(events[0].Category.Text(), std::string(255, 'c'));
    EXPECT_EQ(events[0].Message.Text(), std::string(255, 'm'));
}

TEST_F(EventLogTest, WithoutALogNothingHappensUntilTheFirstEntry)
{
    // The array is pre-filled so the test can show that a missing log returns 0 and leaves the
    // array as it was.
    TEventArray events(1);
    events[0].DateTime = 1.5;
    EXPECT_EQ(*log.ReadEvents(events), 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].DateTime, 1.5);

    const std::string target = folder.path() + "/saved.kvlg";
    WriteBytes(target, "someone's file");
    // Clearing a missing log succeeds; copying fails and leaves an existing target untouched;
    // RotateLog(0) succeeds without making a backup.
    EXPECT_TRUE(log.ClearLog());
    EXPECT_FALSE(log.CopyLog(target));
    EXPECT_FALSE(log.CopyLog(folder.path() + "/new.kvlg"));
    EXPECT_TRUE(log.RotateLog(0));
    EXPECT_EQ(Backups(), std::vector<std::string>{"saved.kvlg"});
    EXPECT_EQ(ReadBytes(target), "someone's file");

    // The first append creates the file with one 520-byte record.
    ASSERT_TRUE(log.AppendEvent(TEventRecord{}));
    EXPECT_EQ(LogSize(), 520u);
}

TEST_F(EventLogTest, CopyReplacesTheTargetAndClearDeletesTheLog)
{
    ASSERT_TRUE(log.AddLog(0, CategorySystem(), "one"));
    // The log now ends in "tail"; the copy must match it byte for byte, and the target's longer
    // old content must be gone.
    WriteBytes(log.FileName(), ReadBytes(log.FileName()) + "tail");
    const std::string target = folder.path() + "/saved.kvlg";
    WriteBytes(target, "an older, longer file that is replaced entirely");
    ASSERT_TRUE(log.CopyLog(target));
    EXPECT_EQ(ReadBytes(target), ReadBytes(log.FileName()));

    ASSERT_TRUE(log.ClearLog());
    // ClearLog deletes the file instead of truncating it; the next AddLog creates it again.
    EXPECT_FALSE(fs::exists(log.FileName()));
    ASSERT_TRUE(log.AddLog(0, CategorySystem(), "two"));
    TEventArray events;
    ASSERT_EQ(*log.ReadEvents(events), 1);
    EXPECT_EQ(events[0].Message.Text(), "two");
}

TEST_F(EventLogTest, The2017thRecordMakesTheFirstBackupAndEmptiesTheLog)
{
    // 2016 × 520 = 1048320 bytes, still below 1048576.
    for (int i = 1; i <= 2016; ++i) ASSERT_TRUE(log.AddLog(0, CategorySystem(), std::to_string(i)));
    EXPECT_TRUE(Backups().empty());
    EXPECT_EQ(LogSize(), 2016 * 520u);

    // 2017 × 520 = 1048840 reaches the limit; rotation follows the append, so the backup holds all
    // 2017 records and the log is left empty.
    ASSERT_TRUE(log.AddLog(0, CategorySystem(), "2017"));
    ASSERT_EQ(Backups(), std::vector<std::string>{"event[2026-12-14-073015].log"});
    const std::string backup = ReadBytes(folder.path() + "/event[2026-12-14-073015].log");
    ASSERT_EQ(backup.size(), 2017 * 520u);
    // Offset 2016 × 520 + 264 is the last record's message field: length byte 4, then "2017".
    EXPECT_EQ(backup.substr(2016 * 520 + 264, 5), "\x04" "2017");
    EXPECT_EQ(LogSize(), 0u);

    // One second later, a single 520-byte record stays below the limit, so no further backup is
    // made.
    now += 1.0 / 86400;
    ASSERT_TRUE(log.AddLog(0, CategorySystem(), "2018"));
    EXPECT_EQ(LogSize(), 520u);
    EXPECT_EQ(Backups().size(), 1u);
}

TEST_F(EventLogTest, LogCutZeroNeverMakesABackup)
{
    Config.LogCut = 0;
    // Although 5 × 520 is far above 520, LogCut 0 keeps everything in one file.
    Config.MaxLogSize = 520;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(log.AddLog(0, CategorySystem(), "entry"));
    EXPECT_TRUE(Backups().empty());
    EXPECT_EQ(LogSize(), 5 * 520u);
}

TEST_F(EventLogTest, RotationStartsAtTheLimitItself)
{
    const struct {
        std::int32_t limit;
        bool rotates;
    } cases[] = {{1039, true}, {1040, true}, {1041, false}, {0, true}, {-5, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        TempFolder other;
        // Each case gets a fresh folder, so backups and records from earlier cases do not count.
        log.SetFolder(other.path());
        ASSERT_TRUE(log.AppendEvent(TEventRecord{}));
        ASSERT_TRUE(log.AppendEvent(TEventRecord{}));
        ASSERT_TRUE(log.RotateLog(c.limit));
        EXPECT_EQ(fs::exists(log.BackupFileName(now)), c.rotates);
        EXPECT_EQ(LogSize(), c.rotates ? 0u : 1040u);
    }
}

// With the log emptied after each copy, a second backup in the same second must not replace the
// first: every entry stays in some file.
TEST_F(EventLogTest, NoBackupIsReplacedAndNoEntryLost)
{
    // With a one-record limit, "first" rotates to the backup named for its second; "same second"
    // would reuse that name, so it stays in the log until the clock moves and "next second"
    // rotates both.
    Config.MaxLogSize = 520;
    ASSERT_TRUE(log.AddLog(0, CategorySystem(), "first"));
    ASSERT_TRUE(log.AddLog(0, CategorySystem(), "same second"));
    now += 1.0 / 86400;
    ASSERT_TRUE(log.AddLog(0, CategorySystem(), "next second"));

    EXPECT_EQ(Backups(), (std::vector<std::string>{"event[2026-12-14-073015].log", "event[2026-12-14-073016].log"}));
    EXPECT_EQ(ReadBytes(folder.path() + "/event[2026-12-14-073015].log").substr(264, 6), "\x05" "first");
    const std::string second = ReadBytes(folder.path() + "/event[2026-12-14-073016].log");
    // 1040 bytes means two records, so the held-back entry was not lost.
    ASSERT_EQ(second.size(), 1040u);
    EXPECT_EQ(second.substr(264, 12), "\x0b" "same second");
    EXPECT_EQ(second.substr(520 + 264, 12), "\x0b" "next second");
    EXPECT_EQ(LogSize(), 0u);
}

// Every write fails with ENOSPC.
class FullDisk : public FileSystemCalls {
public:
    ssize_t Write(int, const void*, std::size_t) override
    {
        errno = ENOSPC;
        return -1;
    }
};

// The backup copy fails, so the log keeps all three records (1560 bytes) and AddLog still
// succeeds; a direct RotateLog reports ENOSPC.
TEST_F(EventLogTest, AFailedBackupCopyKeepsTheLog)
{
    Config.MaxLogSize = 1040;
    FullDisk fullDisk;
    log.SetFileSystemCalls(fullDisk);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(log.AddLog(0, CategorySystem(), "entry"));
    EXPECT_TRUE(Backups().empty());
    EXPECT_EQ(LogSize(), 3 * 520u);
    EXPECT_EQ(log.RotateLog(1040).error().code, ENOSPC);
}

// A symbolic link planted at the log's name is refused by every operation: the file it points
// at is neither written, read, copied nor truncated.
TEST_F(EventLogTest, ALinkAtTheLogsNameIsNeverFollowed)
{
    TempFolder elsewhere;
    const std::string victim = elsewhere / "precious";
    const std::string precious(3 * 520, 'p');
    WriteBytes(victim, precious);
    // The link at the log's name points at a 1560-byte file that every following call must leave
    // unchanged.
    fs::create_symlink(victim, log.FileName());
    Config.MaxLogSize = 520;

    const Status appended = log.AddLog(0, CategorySystem(), "entry");
    ASSERT_FALSE(appended);
    // The append is refused with ELOOP instead of following the link.
    EXPECT_EQ(appended.error().code, ELOOP);
    EXPECT_FALSE(log.RotateLog(0));
    TEventArray events(1);
    EXPECT_FALSE(log.ReadEvents(events));
    EXPECT_EQ(events.size(), 1u);
    EXPECT_FALSE(log.CopyLog(folder / "copy.kvlg"));

    EXPECT_EQ(ReadBytes(victim), precious);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(log.FileName())));
    EXPECT_EQ(Backups(), std::vector<std::string>{});
}

TEST_F(EventLogTest, FailuresAreReportedNotThrown)
{
    // The folder does not exist, so the append reports ENOENT.
    TEventLog nowhere(folder.path() + "/missing", [] { return 0.0; });
    const Status appended = nowhere.AddLog(0, CategorySystem(), "lost");
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().code, ENOENT);

    // A directory at the log's name makes both append and read fail, and the array keeps its
    // single entry.
    fs::create_directory(log.FileName());
    EXPECT_FALSE(log.AddLog(0, CategorySystem(), "lost"));
    TEventArray events(1);
    EXPECT_FALSE(log.ReadEvents(events));
    EXPECT_EQ(events.size(), 1u);
}

}  // namespace
