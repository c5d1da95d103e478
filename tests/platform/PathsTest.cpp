#include "platform/Paths.h"
#include "platform/UserSettings.h"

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

}  // namespace
