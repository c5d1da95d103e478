#include "store/ConfigFile.h"

#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace storetest;

TConfigRecord ZeroRecord()
{
    TConfigRecord record;
    std::memset(&record, 0, sizeof record);
    return record;
}

// The defaults as the settings file holds them, written from the record's layout.
std::string DefaultImage()
{
    std::string image(1600, '\0');
    Put(image, 8, Hex("000000000000E03F"));                         // CheckInterval 0.5
    Put(image, 274, Hex("17") + "/opt/lumiquill/bell.wav");         // SoundFile
    Put(image, 536, Hex("0F 826C827220826F835383568362834E"));      // FontName "ＭＳ Ｐゴシック"
    Put(image, 792, Hex("09000000"));                               // FontSize 9
    Put(image, 800, Hex("11") + "MAIL-ICON-KORVANE");               // NavigatorId
    Put(image, 1072, Hex("0A000000"));                              // SoundCount 10
    Put(image, 1334, Hex("26") + "https://www.korvane.example/lumiquill/");  // StartURL
    Put(image, 1591, Hex("01 01"));                                 // LogMode 1, LogCut 1
    Put(image, 1596, Hex("00001000"));                              // MaxLogSize 1048576
    return image;
}

// A settings file with a value in every field, and bytes in every gap and behind every text.
std::string KnownImage()
{
    std::string image(1600, '\x5A');
    Put(image, 0, Hex("02"));                                // NotifyMode
    Put(image, 8, Hex("0000000000000440"));                  // CheckInterval 2.5
    Put(image, 16, Hex("01"));                               // AccountMode
    Put(image, 17, Hex("05") + "C:\\ab" + Hex("FFFF"));      // AccountListFile, then an old tail
    Put(image, 273, Hex("01"));                              // CheckNewMail
    Put(image, 274, Hex("00 7A7A"));                         // SoundFile empty, old tail
    Put(image, 532, Hex("0F000000"));                        // ColorTheme 15
    Put(image, 536, Hex("05") + "Arial");                    // FontName
    Put(image, 792, Hex("0C000000"));                        // FontSize 12
    Put(image, 796, Hex("04000000"));                        // Placement 4
    Put(image, 800, Hex("01") + "X");                        // NavigatorId
    Put(image, 1056, Hex("01"));                             // ForceActive
    Put(image, 1060, Hex("32000000 64000000"));              // translucencies 50, 100
    Put(image, 1068, Hex("01"));                             // SoundStop
    Put(image, 1072, Hex("03000000"));                       // SoundCount 3
    Put(image, 1076, Hex("02 01"));                          // MailerMode 2, AutoMailerExec
    Put(image, 1078, Hex("02") + "ab");                      // ExecApp
    Put(image, 1334, Hex("00"));                             // StartURL empty
    Put(image, 1590, Hex("01 02 00"));                       // Silent, LogMode 2, LogCut 0
    Put(image, 1596, Hex("00040000"));                       // MaxLogSize 1024
    return image;
}

TEST(ConfigDefaults, GiveTheDocumentedImageAndLeaveTheUnassignedFields)
{
    TConfigRecord record = ZeroRecord();
    SetDefaultConfig(record, "/opt/lumiquill/", DefaultMainWindowFont());
    EXPECT_SAME_BYTES(ConfigBytes(record), DefaultImage());

    // NotifyMode, CheckNewMail, ColorTheme and the padding keep what the record held.
    record.NotifyMode = 1;
    record.CheckNewMail = 1;
    record.ColorTheme = 7;
    record.pad5[0] = 0x77;
    record.LogMode = 0;
    SetDefaultConfig(record, "/opt/lumiquill/", DefaultMainWindowFont());
    EXPECT_EQ(record.NotifyMode, 1);
    EXPECT_EQ(record.CheckNewMail, 1);
    EXPECT_EQ(record.ColorTheme, 7);
    EXPECT_EQ(record.pad5[0], 0x77);
    EXPECT_EQ(record.LogMode, 1);
}

TEST(ConfigDefaults, AProgramFolderThatCannotBeStoredLeavesTheSoundFileEmpty)
{
    TConfigRecord record = ZeroRecord();
    record.SoundFile.Assign("old");
    SetDefaultConfig(record, "/opt/\xF0\x9F\x90\xA6/", DefaultMainWindowFont());  // an emoji: no code page 932 form
    EXPECT_EQ(record.SoundFile.Text(), "");
}

TEST(ConfigBytes, AKnownFileLoadsIntoTheFieldsAndSavesBackTheSameBytes)
{
    const std::string image = KnownImage();
    TConfigRecord record = ZeroRecord();
    ASSERT_TRUE(LoadConfigBytes(record, image));
    EXPECT_EQ(record.NotifyMode, 2);
    EXPECT_EQ(record.CheckInterval, 2.5);
    EXPECT_EQ(record.AccountMode, 1);
    EXPECT_EQ(record.AccountListFile.Text(), "C:\\ab");
    EXPECT_EQ(record.CheckNewMail, 1);
    EXPECT_EQ(record.SoundFile.Text(), "");
    EXPECT_EQ(record.ColorTheme, 15);
    EXPECT_EQ(record.FontName.Text(), "Arial");
    EXPECT_EQ(record.FontSize, 12);
    EXPECT_EQ(record.Placement, 4);
    EXPECT_EQ(record.NavigatorId.Text(), "X");
    EXPECT_EQ(record.ForceActive, 1);
    EXPECT_EQ(record.CharacterTranslucency, 50);
    EXPECT_EQ(record.MessageTranslucency, 100);
    EXPECT_EQ(record.SoundStop, 1);
    EXPECT_EQ(record.SoundCount, 3);
    EXPECT_EQ(record.MailerMode, 2);
    EXPECT_EQ(record.AutoMailerExec, 1);
    EXPECT_EQ(record.ExecApp.Text(), "ab");
    EXPECT_EQ(record.StartURL.Text(), "");
    EXPECT_EQ(record.Silent, 1);
    EXPECT_EQ(record.LogMode, 2);
    EXPECT_EQ(record.LogCut, 0);
    EXPECT_EQ(record.MaxLogSize, 1024);
    EXPECT_SAME_BYTES(ConfigBytes(record), image);
}

TEST(ConfigBytes, TextsAreCutTo255BytesAndKeepTheOldTailBehindAShorterText)
{
    TConfigRecord record = ZeroRecord();
    record.ExecApp.Assign(std::string(300, 'p'));
    EXPECT_EQ(record.ExecApp.Text(), std::string(255, 'p'));
    record.ExecApp.Assign("/usr/bin/m");

    std::string expected(1600, '\0');
    Put(expected, 1078, Hex("0A") + "/usr/bin/m" + std::string(245, 'p'));
    EXPECT_SAME_BYTES(ConfigBytes(record), expected);
}

TEST(ConfigFile, MissingFileKeepsTheDefaultsAndTheTimerGets30Seconds)
{
    TempFolder folder;
    TConfigRecord record = ZeroRecord();
    SetDefaultConfig(record, "/opt/lumiquill/", DefaultMainWindowFont());
    ASSERT_TRUE(LoadConfig(record, folder.path()));
    EXPECT_SAME_BYTES(ConfigBytes(record), DefaultImage());
    EXPECT_EQ(CorrectCheckInterval(record), 30000u);
}

TEST(ConfigFile, SaveWritesTheImageIntoAUserOnlyDataFolderAndLoadReadsIt)
{
    TempFolder folder;
    const std::string data = folder / "share/Korvane/Lumiquill";
    TConfigRecord record = ZeroRecord();
    ASSERT_TRUE(LoadConfigBytes(record, KnownImage()));
    ASSERT_TRUE(SaveConfig(record, data));
    EXPECT_SAME_BYTES(ReadBytes(data + "/config.cfg"), KnownImage());
    EXPECT_EQ(Mode(data), 0700u);

    TConfigRecord loaded = ZeroRecord();
    ASSERT_TRUE(LoadConfig(loaded, data));
    EXPECT_SAME_BYTES(ConfigBytes(loaded), KnownImage());
}

TEST(ConfigFile, OnlyTheFirst1600BytesOfALongerFileAreReadAndTheNextSaveWrites1600)
{
    TempFolder folder;
    WriteBytes(folder / "config.cfg", KnownImage() + std::string(100, '\x11'));
    TConfigRecord record = ZeroRecord();
    ASSERT_TRUE(LoadConfig(record, folder.path()));
    EXPECT_SAME_BYTES(ConfigBytes(record), KnownImage());
    ASSERT_TRUE(SaveConfig(record, folder.path()));
    EXPECT_SAME_BYTES(ReadBytes(folder / "config.cfg"), KnownImage());
}

TEST(ConfigFile, AShortFileKeepsTheDefaultsAndACopyIsKeptAside)
{
    TempFolder folder;
    const std::string shortFile = KnownImage().substr(0, 100);
    WriteBytes(folder / "config.cfg", shortFile);
    TConfigRecord record = ZeroRecord();
    SetDefaultConfig(record, "/opt/lumiquill/", DefaultMainWindowFont());

    const Status status = LoadConfig(record, folder.path());
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().message.find("config.cfg.damaged"), std::string::npos) << status.error().message;
    EXPECT_SAME_BYTES(ConfigBytes(record), DefaultImage());
    EXPECT_EQ(ReadBytes(folder / "config.cfg.damaged"), shortFile);
    EXPECT_EQ(ReadBytes(folder / "config.cfg"), shortFile);

    // The same damage met at the next start makes no second copy; other damage does.
    EXPECT_FALSE(LoadConfig(record, folder.path()));
    EXPECT_EQ(EntriesIn(folder.path()), 2u);
    WriteBytes(folder / "config.cfg", "x");
    EXPECT_FALSE(LoadConfig(record, folder.path()));
    EXPECT_EQ(ReadBytes(folder / "config.cfg.damaged.2"), "x");
}

// A file that cannot be read says nothing about its content: it is left where it is, as it is,
// and no save replaces it with defaults in this run.
TEST(ConfigFile, AFileThatCannotBeReadIsLeftAsItIsAndNeverSavedOver)
{
    for (const auto how : kUnreadable) {
        SCOPED_TRACE(Name(how));
        TempFolder folder;
        TConfigRecord record = ZeroRecord();
        SetDefaultConfig(record, "/opt/lumiquill/", DefaultMainWindowFont());
        Status status;
        if (how == Unreadable::FolderAtItsName) {
            std::filesystem::create_directory(folder / "config.cfg");  // cannot be read, even by root
            WriteBytes(folder / "config.cfg/inside", "kept");
            status = LoadConfig(record, folder.path());
        } else {
            WriteBytes(folder / "config.cfg", KnownImage());
            WithoutFreeDescriptors([&] { status = LoadConfig(record, folder.path()); });
        }
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().code, how == Unreadable::FolderAtItsName ? EISDIR : EMFILE);
        EXPECT_SAME_BYTES(ConfigBytes(record), DefaultImage());

        const Status saved = SaveConfig(record, folder.path());
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().code, status.error().code);
        EXPECT_NE(saved.error().message.find("could not be read"), std::string::npos) << saved.error().message;
        EXPECT_EQ(EntriesIn(folder.path()), 1u);
        if (how == Unreadable::FolderAtItsName) {
            EXPECT_EQ(ReadBytes(folder / "config.cfg/inside"), "kept");
        } else {
            EXPECT_SAME_BYTES(ReadBytes(folder / "config.cfg"), KnownImage());
            // Read once it can be, the file is the user's settings again, and saves go on.
            ASSERT_TRUE(LoadConfig(record, folder.path()));
            EXPECT_TRUE(SaveConfig(record, folder.path()));
        }
    }
}

TEST(ConfigFile, ASaveThatFailsAtAnyStepKeepsTheOldFileWholeAndSaysWhy)
{
    for (const auto& failure : kSaveFailures) {
        SCOPED_TRACE(failure.name);
        TempFolder folder;
        WriteBytes(folder / "config.cfg", KnownImage());
        TConfigRecord record = ZeroRecord();
        SetDefaultConfig(record, "/opt/lumiquill/", DefaultMainWindowFont());

        FailingCalls calls(failure.step, failure.nth, failure.error, kWriteCut);
        const Status status = SaveConfig(record, folder.path(), calls);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().code, failure.error);
        EXPECT_SAME_BYTES(ReadBytes(folder / "config.cfg"), KnownImage());
        EXPECT_EQ(EntriesIn(folder.path()), 1u);
    }
}

TEST(CheckInterval, IsCorrectedAtStartUpAndTheTimerGetsWholeMilliseconds)
{
    constexpr double kMaxMinutes = 4294967295.0 / 60000;
    const struct {
        double stored;
        double corrected;
        std::uint32_t timer;
    } cases[] = {
        {0.5, 0.5, 30000},
        {2.5, 2.5, 150000},
        {1.0 / 60000, 1.0 / 60000, 1},           // the shortest interval the timer takes
        {0.0, 0.5, 30000},
        {-0.0, 0.5, 30000},
        {-3.0, 0.5, 30000},
        {std::numeric_limits<double>::quiet_NaN(), 0.5, 30000},
        {-std::numeric_limits<double>::infinity(), 0.5, 30000},
        {1e-9, 0.5, 30000},                      // rounds to 0 ms: a damaged value
        {0.5 / 60000, 0.5, 30000},               // half a millisecond rounds to even, 0
        {1.5 / 60000, 1.5 / 60000, 2},           // one and a half rounds to even, 2
        {kMaxMinutes, kMaxMinutes, 4294967295u},
        {71582.79, kMaxMinutes, 4294967295u},    // beyond what the timer holds
        {std::numeric_limits<double>::infinity(), kMaxMinutes, 4294967295u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        TConfigRecord record = ZeroRecord();
        record.CheckInterval = c.stored;
        EXPECT_EQ(CorrectCheckInterval(record), c.timer);
        EXPECT_EQ(record.CheckInterval, c.corrected);
    }
}

TEST(CheckInterval, TheCorrectedValueIsWhatTheNextSaveWrites)
{
    TempFolder folder;
    std::string image = DefaultImage();
    Put(image, 8, Hex("0000000000000000"));  // CheckInterval 0
    WriteBytes(folder / "config.cfg", image);
    TConfigRecord record = ZeroRecord();
    ASSERT_TRUE(LoadConfig(record, folder.path()));
    EXPECT_EQ(CorrectCheckInterval(record), 30000u);
    ASSERT_TRUE(SaveConfig(record, folder.path()));
    EXPECT_SAME_BYTES(ReadBytes(folder / "config.cfg"), DefaultImage());
}

}  // namespace
