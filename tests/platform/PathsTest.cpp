/*
 * Tests where the user's data and settings folders are put (XDG variables, HOME and the user
 * database) and when PrepareUserFolders refuses them for their owner or permissions. It also
 * covers the program folder, converting stored paths, and UserSettings keeping values across a
 * save while not overwriting a store it could not read. ScopedEnvironment sets or unsets variables
 * for one scope. Cases needing root (running as a uid without a user entry, or chowning to 65534)
 * are printed and skipped without it.
 */
#include "platform/files/Paths.h"
#include "platform/files/UserSettings.h"
#include "tests/store/StoreTestSupport.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace {

TEST(Paths, DataFolderFollowsXdgDataHome)
{
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied, because the pointer getenv returns may not stay valid once setenv changes the
    // variable.
    const std::string restore = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
    EXPECT_EQ(paths::DataFolder(), "/tmp/xdg-data/Korvane/Lumiquill");
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(paths::DataFolder(), "/home/someone/.local/share/Korvane/Lumiquill");
    if (saved) ::setenv("XDG_DATA_HOME", restore.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
}

// Sets environment variables for one scope and puts the old values back.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            // A nullptr value unsets the name. Old values are kept in order, for the destructor to
            // put back.
            if (value) ::setenv(name, value, 1); else ::unsetenv(name);
        }
    }
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1); else ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Without HOME and without an entry in the user database there is no folder of the user's: none
// shared with others (such as one under /tmp) stands in, and the start is refused.
TEST(Paths, WithoutAHomeNoSharedFolderStandsIn)
{
    {
        ScopedEnvironment relative{{"XDG_DATA_HOME", nullptr}, {"XDG_CONFIG_HOME", nullptr}, {"HOME", "relative"}};
        // rfind at position 0 returning npos means the folder does not start with the relative
        // HOME.
        EXPECT_EQ(paths::DataFolder().rfind("relative", 0), std::string::npos) << paths::DataFolder();
    }
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as a user without an entry in the user database";
    // The child gives up root for good, so it runs in its own process. Its exit code says which
    // check failed, and the parent reads it below.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        // Exit code 10 means uid 54321 could not be taken, or it has an entry in the user
        // database.
        if (::setgid(54321) != 0 || ::setuid(54321) != 0 || ::getpwuid(54321) != nullptr) ::_exit(10);
        if (!paths::DataFolder().empty()) ::_exit(11);
        if (!paths::ConfigFolder().empty()) ::_exit(12);
        const Status folders = paths::PrepareUserFolders();
        // Without a home, PrepareUserFolders must fail, and its message must mention HOME.
        if (folders || folders.error().message.find("HOME") == std::string::npos) ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no user without an entry, 11/12: a folder without a home, "
                                         "13: the start was not refused";
}

// Another user could plant settings (a mail program's command among them) in a folder they own
// or may write: such a folder is not used at all, and nothing is made beside it.
// A folder above the data folder that someone else may write would let them swap the data folder
// for one of their own after it was checked.
TEST(Paths, TheFoldersAboveMustBeTheUsersOrRootsToo)
{
    // A uid other than the test's; chowning to it needs root.
    constexpr uid_t kSomeoneElse = 65534;
    const struct {
        const char* what;
        mode_t mode;   // of the folder "Korvane" above the data folder
        uid_t owner;   // 0: the user running the test
        bool used;
    } cases[] = {
        {"the user's, 0755", 0755, 0, true},
        {"the user's, writable by its group", 0775, 0, true},
        {"writable by anyone", 0777, 0, false},
        {"writable by anyone, sticky", 01777, 0, true},
        {"another user's", 0755, kSomeoneElse, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != 0 && ::geteuid() != 0) {
            std::printf("skipped without root (needs a folder of another user): %s\n", c.what);
            continue;
        }
        testsupport::TempFolder top;
        // The temporary paths live to the end of this statement, and setenv copies them inside the
        // constructor.
        ScopedEnvironment environment{{"XDG_DATA_HOME", (top / "data").c_str()}, {"XDG_CONFIG_HOME", (top / "config").c_str()}};
        const std::string above = top / "data/Korvane";
        std::filesystem::create_directories(above + "/Lumiquill");
        // The data folder itself is 0700, so only the folder above decides the case.
        ASSERT_EQ(::chmod((above + "/Lumiquill").c_str(), 0700), 0);
        ASSERT_EQ(::chmod(above.c_str(), c.mode), 0);
        if (c.owner != 0) ASSERT_EQ(::chown(above.c_str(), c.owner, c.owner), 0);
        const Status status = paths::PrepareUserFolders();
        EXPECT_EQ(bool(status), c.used);
        // A refusal names the folder above, not the data folder.
        if (!c.used) EXPECT_NE(status.error().message.find(above), std::string::npos) << status.error().message;
    }
}

TEST(Paths, TheDataAndSettingsFoldersAreUsedOnlyWhenTheyAreTheUsersAlone)
{
    constexpr uid_t kSomeoneElse = 65534;
    enum class Is { Missing, Folder, File };
    const struct {
        const char* what;
        Is is;
        mode_t mode;
        uid_t owner;  // 0: the user running the test
        bool used;
    } cases[] = {
        {"missing: made for the user alone", Is::Missing, 0, 0, true},
        {"the user's, 0700", Is::Folder, 0700, 0, true},
        {"the user's, readable by all", Is::Folder, 0755, 0, true},
        {"writable by its group", Is::Folder, 0775, 0, false},
        {"writable by others", Is::Folder, 0757, 0, false},
        {"another user's", Is::Folder, 0700, kSomeoneElse, false},
        {"a file at its name", Is::File, 0600, 0, false},
    };
    for (const auto& c : cases) {
        // Each case runs twice, once against the data folder and once against the settings folder.
        for (const bool data : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (data ? " (data folder)" : " (settings folder)"));
            if (c.owner != 0 && ::geteuid() != 0) {
                std::printf("skipped without root (needs a folder of another user): %s\n", c.what);
                continue;
            }
            testsupport::TempFolder top;
            ScopedEnvironment environment{{"XDG_DATA_HOME", (top / "data").c_str()},
                                          {"XDG_CONFIG_HOME", (top / "config").c_str()}};
            const std::string tested = data ? paths::DataFolder() : paths::ConfigFolder();
            const std::string other = data ? paths::ConfigFolder() : paths::DataFolder();
            ASSERT_EQ(tested, top / (data ? "data" : "config") + "/Korvane/Lumiquill");
            // For settings cases, a sound data folder is made first, so only the settings folder
            // decides the outcome.
            if (!data) std::filesystem::create_directories(other);
            if (c.is != Is::Missing) {
                std::filesystem::create_directories(std::filesystem::path(tested).parent_path());
                if (c.is == Is::Folder) {
                    std::filesystem::create_directory(tested);
                    // The folder gets a file in it, as settings planted there would be.
                    testsupport::WriteBytes(tested + "/config.cfg", "planted");
                } else {
                    testsupport::WriteBytes(tested, "");
                }
                ASSERT_EQ(::chmod(tested.c_str(), c.mode), 0);
                if (c.owner != 0) ASSERT_EQ(::chown(tested.c_str(), c.owner, c.owner), 0);
            }

            const Status status = paths::PrepareUserFolders();
            EXPECT_EQ(bool(status), c.used);
            if (c.used) {
                EXPECT_TRUE(std::filesystem::is_directory(tested));
                // A folder that was missing is made as 0700.
                if (c.is == Is::Missing) EXPECT_EQ(storetest::Mode(tested), 0700u);
                EXPECT_TRUE(std::filesystem::is_directory(other));
            } else {
                EXPECT_NE(status.error().message.find(tested), std::string::npos) << status.error().message;
                // What is there is left as it is, and the settings folder is not made after a
                // data folder that is refused.
                if (c.is == Is::Folder) EXPECT_EQ(storetest::Mode(tested), unsigned(c.mode));
                // After a refused data folder, the settings folder is not made.
                if (data) EXPECT_FALSE(std::filesystem::exists(other));
            }
        }
    }
}

TEST(Paths, ProgramFolderEndsWithASlash)
{
    const std::string folder = paths::ProgramFolder();
    ASSERT_FALSE(folder.empty());
    // The trailing slash lets file names be appended directly, as platform_tests is below.
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(std::filesystem::exists(folder + "platform_tests"));
}

TEST(Paths, StoredPathsConvertBothWaysOrAreRefused)
{
    const std::string stored = "/home/\x83\x86\x81\x5B\x83\x55/bell.wav";  // "ユーザ"
    // The stored form converts to the file system name and back to the same bytes. A name the
    // stored form cannot hold gives nullopt rather than a changed name.
    EXPECT_EQ(paths::ToFileSystem(stored), "/home/ユーザ/bell.wav");
    EXPECT_EQ(paths::ToStored("/home/ユーザ/bell.wav"), stored);
    EXPECT_EQ(paths::ToStored("/home/user/é.wav"), std::nullopt);
}

TEST(UserSettings, ValuesSurviveASaveAndMissingOnesAreNothing)
{
    // The pid in the name keeps test runs apart.
    const std::string folder = "/tmp/lumiquill-settings-test-" + std::to_string(::getpid());
    {
        UserSettings settings(folder);
        EXPECT_EQ(settings.ReadInteger("Left"), std::nullopt);
        settings.WriteString("Path", "/usr/bin/lumiquill");
        settings.WriteInteger("Left", -120);
        settings.WriteInteger("Top", 40);
        ASSERT_TRUE(settings.Save());
    }
    UserSettings again(folder);
    EXPECT_EQ(again.ReadString("Path"), "/usr/bin/lumiquill");
    EXPECT_EQ(again.ReadInteger("Left"), -120);
    EXPECT_EQ(again.ReadInteger("Top"), 40);
    // A value that is not a number reads as no integer.
    EXPECT_EQ(again.ReadInteger("Path"), std::nullopt);
    std::filesystem::remove_all(folder);
}

// A store that was there but could not be read is never replaced by one holding only the values
// written since: what else it kept would be lost. A missing one is simply made.
TEST(UserSettings, AnUnreadableStoreIsNotOverwritten)
{
    const std::string folder = "/tmp/lumiquill-settings-unreadable-" + std::to_string(::getpid());
    const std::string file = folder + "/registry.ini";
    std::filesystem::create_directories(folder);
    testsupport::WriteBytes(file, "Path=/usr/bin/lumiquill\nLeft=10\nStartAtLogin=1\n");
    std::optional<UserSettings> settings;
    // The store is read while no descriptor is free, so the read fails, as ReadStatus shows.
    storetest::WithoutFreeDescriptors([&] { settings.emplace(folder); });
    EXPECT_FALSE(settings->ReadStatus());
    settings->WriteInteger("Left", 99);
    const Status saved = settings->Save();
    ASSERT_FALSE(saved);
    // Save is refused with the read's error, EMFILE, and the file keeps all three lines.
    EXPECT_EQ(saved.error().code, EMFILE);
    EXPECT_NE(saved.error().message.find("registry.ini"), std::string::npos);
    EXPECT_EQ(testsupport::ReadBytes(file), "Path=/usr/bin/lumiquill\nLeft=10\nStartAtLogin=1\n");

    // Read again, it is saved as usual.
    UserSettings again(folder);
    again.WriteInteger("Left", 99);
    ASSERT_TRUE(again.Save());
    // StartAtLogin, never written by this test, survives a save by settings that read the store.
    EXPECT_EQ(UserSettings(folder).ReadInteger("StartAtLogin"), 1);
    EXPECT_EQ(UserSettings(folder).ReadInteger("Left"), 99);
    std::filesystem::remove_all(folder);
}

}  // namespace
