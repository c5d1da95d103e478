// The character-set libraries: the default library's artwork and texts checked by their
// properties, the scan (order, duplicates, unusable and unsafe files) and the all-or-nothing load.

#include "app/Presentation.h"
#include "platform/desktop/DynamicLibrary.h"
#include "platform/files/Paths.h"
#include "platform/text/Cp932.h"
#include "tests/support/files/TestFiles.h"
#include "ui/character/DefaultCharacterSet.h"
#include "ui/character/NavigatorLoad.h"
#include "ui/character/NavigatorTable.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Builds the path of a test library in TEST_CHARSET_DIR: "two" gives TEST_CHARSET_DIR/two.so.
std::string TestLibrary(const std::string& name)
{
    return std::string(TEST_CHARSET_DIR) + "/" + name + ".so";
}

// A folder holding copies of libraries under chosen names.
struct LibraryFolder {
    testsupport::TempFolder folder{"lumiquill-charsets"};
    LibraryFolder(std::initializer_list<std::pair<std::string, std::string>> files)
    {
        // Each pair is a source library and the name its copy gets in the folder.
        for (const auto& [source, name] : files) Add(source, name);
    }
    void Add(const std::string& source, const std::string& name)
    {
        // Overwriting lets a test replace a copy under the same name.
        fs::copy_file(source, Path(name), fs::copy_options::overwrite_existing);
    }
    std::string Path(const std::string& name) const { return folder.path() + "/" + name; }
};

std::vector<std::string> Ids(const TNavigatorScan& scan)
{
    std::vector<std::string> ids;
    for (const auto& entry : scan.Entries) ids.push_back(entry.Id.Text() + "@" + entry.LibraryFile.Text() + "#" +
                                                        std::to_string(entry.LibraryIndex));
    return ids;
}

bool SameImage(const QImage& a, const QImage& b)
{
    // Both images are converted to RGB32 first, so the same pixels held in different formats
    // compare equal.
    return a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}

TEST(DefaultCharacterSet, ArtworkFramesHaveOneSizeAreOpaqueAndTellTheStatesApart)
{
    // Index 1 is the first navigator of the library; index 0 is refused, as the broken-load test
    // shows.
    auto data = LoadNavigatorData(DEFAULT_CHARSET, 1);
    ASSERT_TRUE(data) << data.error().message;
    // Frame 0 sets the size that all eight frames must share, and it must be at least 64 by 64.
    const QSize size = data->Frames[0].size();
    EXPECT_GE(size.width(), 64);
    EXPECT_GE(size.height(), 64);
    for (int f = 0; f < 8; ++f) {
        const QImage& frame = data->Frames[static_cast<std::size_t>(f)];
        EXPECT_EQ(frame.size(), size) << "frame " << f;
        EXPECT_FALSE(frame.hasAlphaChannel()) << "frame " << f;
        // A real drawing, not an empty picture: a good share of the pixels are not background.
        int drawn = 0;
        for (int y = 0; y < frame.height(); ++y) {
            // Counts the pixels that are not pure white; more than a fifth of the frame must be
            // drawn.
            for (int x = 0; x < frame.width(); ++x) drawn += frame.pixel(x, y) != qRgb(255, 255, 255);
        }
        EXPECT_GT(drawn, frame.width() * frame.height() / 5) << "frame " << f;
    }
    // The two frames of each pair differ (the animation shows something), and every state looks
    // different from every other.
    for (auto [a, b] : {std::pair{0, 1}, {2, 3}, {5, 6}}) {
        EXPECT_FALSE(SameImage(data->Frames[a], data->Frames[b])) << a << "/" << b;
    }
    // Frames 0, 2, 4, 5 and 7 are taken as the states; the second frames of the pairs (1, 3 and 6)
    // are left out of this comparison.
    const int states[] = {0, 2, 4, 5, 7};
    for (int a : states) {
        for (int b : states) {
            // Taking only a < b compares each unordered pair once and never a frame with itself.
            if (a < b) {
                EXPECT_FALSE(SameImage(data->Frames[a], data->Frames[b])) << a << " vs " << b;
            }
        }
    }
}

TEST(DefaultCharacterSet, TextsAreTheBuiltInOnesAndTheIdIsTheDefault)
{
    auto data = LoadNavigatorData(DEFAULT_CHARSET, 1);
    ASSERT_TRUE(data) << data.error().message;
    const TMessageSlots defaults = DefaultMessages();
    for (int number = 0; number < TMessageSlots::kCount; ++number) {
        // Each message slot of the default library must equal the built-in text of the same
        // number.
        EXPECT_EQ(*data->Messages.Slot(number), *defaults.Slot(number)) << "message " << number;
    }
    EXPECT_GT(data->AnimationInterval, 0u);

    // The default library is copied under the name the scan looks for in a program folder.
    LibraryFolder folder{{DEFAULT_CHARSET, "char.so"}};
    const TNavigatorScan scan = ScanCharacterLibraries(folder.folder.path(), "");
    ASSERT_EQ(scan.Entries.size(), 1u);
    EXPECT_EQ(scan.Entries[0].Id.Text(), "MAIL-ICON-KORVANE");
    EXPECT_FALSE(scan.Entries[0].Name.Text().empty());
    // The name must survive a round trip from code page 932 to UTF-8 and back.
    EXPECT_TRUE(cp932::FromUtf8(cp932::ToUtf8(scan.Entries[0].Name.Text())).has_value());
}

TEST(CharacterLibraryScan, FileNameOrderDecidesAndTheLaterDuplicateWins)
{
    // Each case gives the files to copy, the id stored in the settings, the expected entries and
    // the expected position of the chosen entry.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::string storedId;
        std::vector<std::string> ids;
        int index;
    };
    const std::string def = DEFAULT_CHARSET;
    // two.so holds TEST-A and a second MAIL-ICON-KORVANE, so each folder has a duplicate id.
    // Entries follow file-name order, so "a-two.so" comes before "char.so". The stored id chooses
    // the later duplicate, at position 2 in both orders. With no exact match, the position is 0.
    // The nomessage and countzero libraries and names not ending in ".so" (".so.txt", ".SO") are
    // left out.
    const std::vector<Case> cases = {
        {"default first, its duplicate later", {{def, "char.so"}, {TestLibrary("two"), "two.so"}}, "MAIL-ICON-KORVANE",
         {"MAIL-ICON-KORVANE@char.so#1", "TEST-A@two.so#1", "MAIL-ICON-KORVANE@two.so#2"}, 2},
        {"duplicate first, default later", {{def, "char.so"}, {TestLibrary("two"), "a-two.so"}}, "MAIL-ICON-KORVANE",
         {"TEST-A@a-two.so#1", "MAIL-ICON-KORVANE@a-two.so#2", "MAIL-ICON-KORVANE@char.so#1"}, 2},
        {"no stored id matches", {{def, "char.so"}, {TestLibrary("two"), "two.so"}}, "SOMEONE-ELSE",
         {"MAIL-ICON-KORVANE@char.so#1", "TEST-A@two.so#1", "MAIL-ICON-KORVANE@two.so#2"}, 0},
        {"an id that only starts like the stored one", {{TestLibrary("two"), "two.so"}}, "TEST-AB",
         {"TEST-A@two.so#1", "MAIL-ICON-KORVANE@two.so#2"}, 0},
        {"unusable libraries and other files are skipped",
         {{TestLibrary("nomessage"), "b.so"}, {TestLibrary("countzero"), "c.so"}, {def, "char.so"},
          {TestLibrary("one"), "one.so.txt"}, {TestLibrary("one"), "z.SO"}},
         "",
         {"MAIL-ICON-KORVANE@char.so#1"}, 0},
    };
    for (const auto& c : cases) {
        testsupport::TempFolder folder{"lumiquill-charsets"};
        // Every name in a case is distinct, so the copies need no overwrite.
        for (const auto& [source, name] : c.files) fs::copy_file(source, folder.path() + "/" + name);
        const TNavigatorScan scan = ScanCharacterLibraries(folder.path(), c.storedId);
        EXPECT_EQ(Ids(scan), c.ids) << c.what;
        EXPECT_EQ(scan.Index, c.index) << c.what;
    }
}

TEST(CharacterLibraryScan, NotALibraryAndAnEmptyFolderListNothing)
{
    LibraryFolder folder{{DEFAULT_CHARSET, "char.so"}};
    // A ".so" file that cannot be opened as a library is skipped without hiding the good one.
    testsupport::WriteBytes(folder.Path("broken.so"), "not an ELF file");
    EXPECT_EQ(ScanCharacterLibraries(folder.folder.path(), "").Entries.size(), 1u);

    testsupport::TempFolder empty{"lumiquill-charsets"};
    EXPECT_TRUE(ScanCharacterLibraries(empty.path(), "").Entries.empty());
    // A folder that does not exist lists nothing.
    EXPECT_TRUE(ScanCharacterLibraries(empty.path() + "/missing", "").Entries.empty());
}

// A library is loaded only when the file and the folder that holds it (a link's target and the
// target's folder) are owned by root or the user and writable by neither group nor others.
TEST(CharacterLibraryScan, OnlyALibraryThatNobodyElseCanChangeIsLoaded)
{
    // A user id other than the tester's; files are given to it with chown, which needs root.
    constexpr uid_t kSomeoneElse = 65534;
    const bool root = geteuid() == 0;
    struct Case {
        const char* what;
        mode_t folder = 0755;      // the folder that holds the library
        mode_t file = 0644;
        uid_t fileOwner = 0;       // 0: the user running the test; anything else needs root
        uid_t folderOwner = 0;
        bool viaLink = false;      // reached through a link "char.so" in a folder of its own
        mode_t linkFolder = 0755;
        mode_t parent = 0755;      // the folder above the one that holds the library
        bool loads = false;
        bool listed = false;       // found by the scan of the folder it is reached in
    };
    const Case cases[] = {
        {.what = "owned by the user, writable by the user alone", .loads = true, .listed = true},
        {.what = "the file writable by its group", .file = 0664},
        {.what = "the file writable by others", .file = 0646},
        {.what = "the folder writable by its group", .folder = 0775},
        {.what = "the folder writable by others", .folder = 0757},
        {.what = "the file owned by another user", .fileOwner = kSomeoneElse},
        {.what = "the folder owned by another user", .folderOwner = kSomeoneElse},
        {.what = "a link to a group-writable file", .file = 0664, .viaLink = true},
        {.what = "a link to a file in a group-writable folder", .folder = 0775, .viaLink = true},
        {.what = "a link to a file in another user's folder", .folderOwner = kSomeoneElse, .viaLink = true},
        // The target is what is loaded: the link's folder does not decide, though a scan of a
        // folder that others may write lists nothing.
        {.what = "a link in a shared folder to a safe file", .viaLink = true, .linkFolder = 0777, .loads = true},
        {.what = "a safe link to a safe file", .viaLink = true, .loads = true, .listed = true},
        {.what = "folders above are not examined", .parent = 0777, .loads = true, .listed = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases that give a file to another user are reported and skipped unless the test runs as
        // root.
        if ((c.fileOwner != 0 || c.folderOwner != 0) && !root) {
            std::printf("skipped without root (needs a file of another user): %s\n", c.what);
            continue;
        }
        testsupport::TempFolder top{"lumiquill-charsets"};
        // The layout is top/parent/lib/char.so, and with viaLink also a link top/links/char.so to
        // that file.
        const std::string parent = top.path() + "/parent";
        const std::string folder = parent + "/lib";
        const std::string links = top.path() + "/links";
        fs::create_directories(folder);
        fs::create_directories(links);
        fs::copy_file(DEFAULT_CHARSET, folder + "/char.so");
        if (c.viaLink) fs::create_symlink(folder + "/char.so", links + "/char.so");
        ASSERT_EQ(chmod((folder + "/char.so").c_str(), c.file), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folder), 0);
        ASSERT_EQ(chmod(links.c_str(), c.linkFolder), 0);
        // The parent's mode varies only in the last case, which shows that folders above the
        // library's own folder do not matter.
        ASSERT_EQ(chmod(parent.c_str(), c.parent), 0);
        // The group is set to the tester's effective group, so only the owner differs from the
        // safe case.
        if (c.fileOwner != 0) ASSERT_EQ(chown((folder + "/char.so").c_str(), c.fileOwner, getegid()), 0);
        if (c.folderOwner != 0) ASSERT_EQ(chown(folder.c_str(), c.folderOwner, getegid()), 0);

        // The library is reached through the link's folder when viaLink is set, else directly in
        // its own folder.
        const std::string reached = c.viaLink ? links : folder;
        // Every way of loading must agree with the safety check, whichever of them a caller uses.
        EXPECT_EQ(IsSafeToLoad(reached + "/char.so"), c.loads);
        EXPECT_EQ(bool(DynamicLibrary::Open(reached + "/char.so")), c.loads);
        EXPECT_EQ(bool(LoadNavigatorData(reached + "/char.so", 1)), c.loads);
        EXPECT_EQ(bool(CheckDefaultCharacterLibraryFile(reached)), c.loads);
        EXPECT_EQ(ScanCharacterLibraries(reached, "").Entries.size(), c.listed ? 1u : 0u);
        if (c.loads) {
            // The resolved path is the canonical path of the target, so a link resolves to the
            // file in lib.
            EXPECT_EQ(ResolveSafeToLoad(reached + "/char.so"), fs::canonical(folder + "/char.so").string());
        }
    }
}

// The build copies "char.so" into each program folder with the installation's modes (0644 in a
// folder of 0755), so that a developer whose umask lets the group write still runs the program.
TEST(DefaultCharacterSet, TheBuildsCopyLoadsFromAProgramFolderWhateverTheUmask)
{
    EXPECT_TRUE(CheckDefaultCharacterLibraryFile(paths::ProgramFolder()));

    testsupport::TempFolder top{"lumiquill-charsets"};
    const std::string program = top.path() + "/program";
    const std::string built = top.path() + "/char.so";
    // A umask of 002 lets the group write, as a developer's might; the old mask is kept to restore
    // it.
    const mode_t before = umask(002);
    // As the build tree is under that umask: a folder of 0775 and a library the linker left 0775.
    fs::copy_file(DEFAULT_CHARSET, built);
    // The copy starts as 0775, the mode the existing comment says the linker leaves under that
    // umask.
    ASSERT_EQ(chmod(built.c_str(), 0775), 0);
    // Under umask 002 this folder is created as 0775, writable by its group.
    ASSERT_EQ(mkdir(program.c_str(), 0777), 0);
    // Runs the build's copy script through cmake with SOURCE and DESTINATION. Each path is wrapped
    // in single quotes for the shell.
    const std::string copy = std::string("'") + CMAKE_COMMAND + "' -DSOURCE='" + built + "' -DDESTINATION='" + program +
                             "/char.so' -P '" + PROGRAM_FOLDER_FILE + "'";
    const int status = std::system(copy.c_str());
    // The umask is restored before any ASSERT can end the test early and leave it changed.
    umask(before);
    ASSERT_EQ(status, 0) << copy;
    struct stat folderInfo {}, fileInfo {};
    ASSERT_EQ(stat(program.c_str(), &folderInfo), 0);
    ASSERT_EQ(stat((program + "/char.so").c_str(), &fileInfo), 0);
    // Masking with 07777 keeps the permission and special bits and drops the file type.
    EXPECT_EQ(folderInfo.st_mode & 07777, 0755u);
    EXPECT_EQ(fileInfo.st_mode & 07777, 0644u);
    EXPECT_TRUE(CheckDefaultCharacterLibraryFile(program));
}

TEST(CharacterLibraryScan, LibrariesLoadOnlyByAbsolutePath)
{
    LibraryFolder folder{{DEFAULT_CHARSET, "char.so"}};
    const fs::path before = fs::current_path();
    // Changing into the folder makes a relative name point at a real library, so a refusal shows
    // that relative names are not used.
    fs::current_path(folder.folder.path());
    EXPECT_FALSE(DynamicLibrary::Open("char.so"));
    EXPECT_FALSE(DynamicLibrary::Open("./char.so"));
    // An empty folder name and "." both resolve against the working directory, and both list
    // nothing.
    EXPECT_TRUE(ScanCharacterLibraries("", "").Entries.empty());
    EXPECT_TRUE(ScanCharacterLibraries(".", "").Entries.empty());
    // The working directory is restored before the last check, which opens the same file by its
    // absolute path.
    fs::current_path(before);
    EXPECT_TRUE(DynamicLibrary::Open(folder.Path("char.so")));
}

TEST(CharacterLibraryProbe, StatusWordMarksMissingExports)
{
    auto complete = DynamicLibrary::Open(TestLibrary("one"));
    auto noInterval = DynamicLibrary::Open(TestLibrary("two"));
    auto noMessage = DynamicLibrary::Open(TestLibrary("nomessage"));
    ASSERT_TRUE(complete && noInterval && noMessage);
    // A status word of zero means the library has every export.
    EXPECT_EQ(ProbeCharacterLibrary(*complete), 0u);
    EXPECT_EQ(ProbeCharacterLibrary(*noInterval), kProbeNoInterval);
    EXPECT_EQ(ProbeCharacterLibrary(*noMessage), 0xF000000Fu);
}

TEST(NavigatorLoad, IntervalFromTheLibraryElse150)
{
    auto one = LoadNavigatorData(TestLibrary("one"), 1);
    ASSERT_TRUE(one) << one.error().message;
    // "one" exports an interval of 90 and frames of 40 by 30.
    EXPECT_EQ(one->AnimationInterval, 90u);
    EXPECT_EQ(one->Width(), 40);
    EXPECT_EQ(one->Height(), 30);
    EXPECT_EQ(one->Frames[2].pixel(10, 10), qRgb(0, 0, 255));

    auto second = LoadNavigatorData(TestLibrary("two"), 2);
    ASSERT_TRUE(second) << second.error().message;
    // "two" exports no interval, so the load uses 150.
    EXPECT_EQ(second->AnimationInterval, 150u);
    // Index 2 loads the second navigator, whose help text differs from the first.
    EXPECT_EQ(cp932::ToUtf8(second->Messages.MsgHelp), "乙のヘルプ");
    EXPECT_EQ(second->Message11, "");
}

TEST(NavigatorLoad, AnyMissingOrBrokenPartFailsTheWholeLoad)
{
    // Each pair is a library and a navigator index. Index 2 of "one" is past its single navigator,
    // index 0 is below the first, and "missing-file" does not exist.
    const std::vector<std::pair<std::string, int>> broken = {
        {"badpicture", 1}, {"wrongsize", 1}, {"missingframe", 1}, {"missingtext", 1},
        {"nomessage", 1},  {"one", 2},       {"one", 0},          {"missing-file", 1},
    };
    for (const auto& [name, index] : broken) {
        EXPECT_FALSE(LoadNavigatorData(TestLibrary(name), index)) << name << " #" << index;
    }
}

TEST(DefaultCharacterSet, StartupCheckNeedsASafeCharSoInTheProgramFolder)
{
    LibraryFolder with{{DEFAULT_CHARSET, "char.so"}};
    EXPECT_TRUE(CheckDefaultCharacterLibraryFile(with.folder.path()));
    // A trailing slash on the folder is accepted.
    EXPECT_TRUE(CheckDefaultCharacterLibraryFile(with.folder.path() + "/"));

    LibraryFolder other{{TestLibrary("one"), "one.so"}};
    // A folder holding libraries but no "char.so" fails the check.
    EXPECT_FALSE(CheckDefaultCharacterLibraryFile(other.folder.path()));
    // Making char.so writable by its group and by others makes the same folder fail.
    ASSERT_EQ(chmod(with.Path("char.so").c_str(), 0666), 0);
    EXPECT_FALSE(CheckDefaultCharacterLibraryFile(with.folder.path()));

    EXPECT_EQ(cp932::ToUtf8(DefaultCharacterLibraryMissingText()), "デフォルトキャラクターセットDLL char.so が見つかりません");
}

}  // namespace
