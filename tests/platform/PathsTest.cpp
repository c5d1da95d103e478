#include "platform/Paths.h"
#include "platform/UserSettings.h"
#include "tests/store/StoreTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

TEST(Paths, DataFolderFollowsXdgDataHome)
{
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string restore = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
    EXPECT_EQ(paths::DataFolder(), "/tmp/xdg-data/Korvane/Lumiquill");
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(paths::DataFolder(), "/home/someone/.local/share/Korvane/Lumiquill");
    if (saved) ::setenv("XDG_DATA_HOME", restore.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
}

TEST(Paths, ProgramFolderEndsWithASlash)
{
    const std::string folder = paths::ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(std::filesystem::exists(folder + "platform_tests"));
}

TEST(Paths, StoredPathsConvertBothWaysOrAreRefused)
{
    const std::string stored = "/home/\x83\x86\x81\x5B\x83\x55/bell.wav";  // "ユーザ"
    EXPECT_EQ(paths::ToFileSystem(stored), "/home/ユーザ/bell.wav");
    EXPECT_EQ(paths::ToStored("/home/ユーザ/bell.wav"), stored);
    EXPECT_EQ(paths::ToStored("/home/user/é.wav"), std::nullopt);
}

TEST(UserSettings, ValuesSurviveASaveAndMissingOnesAreNothing)
{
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
    storetest::WithoutFreeDescriptors([&] { settings.emplace(folder); });
    EXPECT_FALSE(settings->ReadStatus());
    settings->WriteInteger("Left", 99);
    const Status saved = settings->Save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, EMFILE);
    EXPECT_NE(saved.error().message.find("registry.ini"), std::string::npos);
    EXPECT_EQ(testsupport::ReadBytes(file), "Path=/usr/bin/lumiquill\nLeft=10\nStartAtLogin=1\n");

    // Read again, it is saved as usual.
    UserSettings again(folder);
    again.WriteInteger("Left", 99);
    ASSERT_TRUE(again.Save());
    EXPECT_EQ(UserSettings(folder).ReadInteger("StartAtLogin"), 1);
    EXPECT_EQ(UserSettings(folder).ReadInteger("Left"), 99);
    std::filesystem::remove_all(folder);
}

}  // namespace
