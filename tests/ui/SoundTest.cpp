#include "ui/sound/KorvaneSound.h"

#include "FakeSoundPlayer.h"

#include "platform/text/Cp932.h"
#include "store/ConfigRecord.h"
#include "testdoubles/VirtualEventLoop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class SoundTest : public ::testing::Test {
protected:
    SoundTest()
    {
        folder_ = fs::temp_directory_path() / ("lumiquill-sound-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        file_ = (folder_ / "bell.wav").string();
        std::ofstream(file_) << "RIFF";
        Config = {};
        Config.SoundFile.Assign(file_);
        Config.SoundStop = 0;
        Config.SoundCount = 10;
        auto player = std::make_unique<FakeSoundPlayer>(loop_);
        player_ = player.get();
        sound_ = std::make_unique<TKorvaneSound>(loop_, std::move(player));
        sound_->OnLog = [this](int level, const std::string& category, const std::string& message) {
            logs_.push_back(std::to_string(level) + " " + cp932::ToUtf8(category) + " " + cp932::ToUtf8(message));
        };
    }
    ~SoundTest() override
    {
        sound_.reset();
        fs::remove_all(folder_);
    }

    void AdvanceTo(std::int64_t ms) { loop_.Advance(ms - loop_.NowMs()); }

    VirtualEventLoop loop_;
    fs::path folder_;
    std::string file_;
    FakeSoundPlayer* player_ = nullptr;
    std::unique_ptr<TKorvaneSound> sound_;
    std::vector<std::string> logs_;
};

// One run of the repetition: the settings, what happens at given moments, and what is played.
struct RepetitionCase {
    const char* name;
    int soundStop;
    int soundCount;
    FakeSoundPlayer::TEnding ending;
    bool reportsLength;
    // (moment, action) pairs, run in order while the clock advances.
    std::vector<std::pair<std::int64_t, std::function<void(SoundTest&, TKorvaneSound&, FakeSoundPlayer&)>>> script;
    std::int64_t runUntil;
    std::vector<std::int64_t> playedAt;
    std::size_t logEntries;
    bool timerOnAtEnd;
};

class RepetitionTest : public SoundTest, public ::testing::WithParamInterface<RepetitionCase> {
public:
    void RemoveFile() { fs::remove(file_); }
};

const auto kStopSound = [](SoundTest&, TKorvaneSound& sound, FakeSoundPlayer&) { sound.StopSound(); };
const auto kStopTimer = [](SoundTest&, TKorvaneSound& sound, FakeSoundPlayer&) { sound.StopSoundTimer(); };
const auto kRemoveFile = [](SoundTest& test, TKorvaneSound&, FakeSoundPlayer&) {
    static_cast<RepetitionTest&>(test).RemoveFile();
};
const auto kLateSuccess = [](SoundTest&, TKorvaneSound&, FakeSoundPlayer& player) {
    player.SendNotice(TSoundPlayer::TNotifyValue::Successful);
};

TEST_P(RepetitionTest, PlaysAtTheExpectedMoments)
{
    const RepetitionCase& c = GetParam();
    Config.SoundStop = static_cast<std::uint8_t>(c.soundStop);
    Config.SoundCount = c.soundCount;
    player_->Ending = c.ending;
    player_->ReportsLength = c.reportsLength;
    sound_->StartSound();
    for (const auto& [at, action] : c.script) {
        AdvanceTo(at);
        action(*this, *sound_, *player_);
    }
    AdvanceTo(c.runUntil);
    EXPECT_EQ(player_->PlayedAt, c.playedAt);
    EXPECT_EQ(logs_.size(), c.logEntries) << (logs_.empty() ? "" : logs_.front());
    EXPECT_EQ(sound_->Timer_Sound.Enabled(), c.timerOnAtEnd);
}

using E = FakeSoundPlayer::TEnding;
// The pause is 3 s before each playback; the fake file plays for 1 s.
INSTANTIATE_TEST_SUITE_P(Rules, RepetitionTest, ::testing::Values(
    // The limit on with 1: one playback, and the next tick ends the repetition without playing.
    RepetitionCase{"LimitOne", 1, 1, E::PlaysToTheEnd, true, {}, 30000, {3000}, 0, false},
    RepetitionCase{"LimitThree", 1, 3, E::PlaysToTheEnd, true, {}, 60000, {3000, 7000, 11000}, 0, false},
    RepetitionCase{"LimitZeroNeverPlays", 1, 0, E::PlaysToTheEnd, true, {}, 30000, {}, 0, false},
    // The limit off: every length + 3 s until OK; OK during the fifth playback stops it.
    RepetitionCase{"NoLimitUntilOk", 0, 2, E::PlaysToTheEnd, true, {{19500, kStopSound}}, 60000,
                   {3000, 7000, 11000, 15000, 19000}, 0, false},
    // The file deleted between two playbacks: the next tick ends the repetition silently.
    RepetitionCase{"FileDeletedBetweenPlaybacks", 0, 0, E::PlaysToTheEnd, true, {{5000, kRemoveFile}}, 30000,
                   {3000}, 0, false},
    // OK, then the player's end notice arrives late: it must not start the repetition again.
    RepetitionCase{"LateNoticeAfterOk", 0, 0, E::PlaysToTheEnd, true,
                   {{3500, kStopSound}, {3600, kLateSuccess}}, 30000, {3000}, 0, false},
    // The settings dialog (or the hidden stop item) during a playback: it plays to its end and
    // nothing follows.
    RepetitionCase{"TimerStoppedDuringPlayback", 0, 0, E::PlaysToTheEnd, true, {{3500, kStopTimer}}, 30000,
                   {3000}, 0, false},
    // A file that cannot be opened or played: one log entry, and no retry every 3 s.
    RepetitionCase{"OpenFailure", 0, 0, E::FailsToOpen, true, {}, 60000, {3000}, 1, false},
    RepetitionCase{"PlaybackFailure", 0, 0, E::FailsWhilePlaying, true, {}, 60000, {3000}, 1, false},
    // No end notice ever: each playback is closed after its length plus the pause (1 s + 3 s),
    // and the next follows the usual pause later.
    RepetitionCase{"EndNeverReported", 1, 3, E::NeverEnds, true, {}, 60000, {3000, 10000, 17000}, 0, false},
    // ... and after a fixed bound while the length is unknown.
    RepetitionCase{"EndNeverReportedLengthUnknown", 1, 2, E::NeverEnds, false, {}, 200000, {3000, 69000}, 0,
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundTest, MissingFileNeverPlaysAndLeavesTheCounter)
{
    fs::remove(file_);
    sound_->StartSound();
    AdvanceTo(3000);
    EXPECT_TRUE(player_->PlayedAt.empty());
    EXPECT_FALSE(sound_->Timer_Sound.Enabled());
    EXPECT_EQ(sound_->RepeatCount(), 0);
    EXPECT_TRUE(logs_.empty());
}

TEST_F(SoundTest, OkStopsAndClosesThePlayerAtOnce)
{
    sound_->StartSound();
    AdvanceTo(3200);
    ASSERT_TRUE(player_->IsOpen());
    sound_->StopSound();
    EXPECT_FALSE(player_->IsOpen());
    EXPECT_EQ(player_->ClosedAt, std::vector<std::int64_t>{3200});
    EXPECT_FALSE(sound_->Playing());
}

TEST_F(SoundTest, ANewAnnouncementCountsAgainFromZero)
{
    Config.SoundStop = 1;
    Config.SoundCount = 2;
    sound_->StartSound();
    AdvanceTo(20000);  // 3000 and 7000, then the limit
    ASSERT_EQ(player_->PlayedAt.size(), 2u);
    sound_->StartSound();
    EXPECT_EQ(sound_->RepeatCount(), 0);
    AdvanceTo(60000);
    EXPECT_EQ(player_->PlayedAt, (std::vector<std::int64_t>{3000, 7000, 23000, 27000}));
}

// The player loads its media framework only for a repetition that will play, and then at its
// start, a pause ahead of the first playback.
TEST_F(SoundTest, ThePlayerIsPreparedOnlyAheadOfAPlayback)
{
    struct Case {
        const char* name;
        bool fileExists;
        int soundStop;
        int soundCount;
        std::vector<std::int64_t> preparedAt;
    };
    const Case cases[] = {
        {"NoLimit", true, 0, 0, {0}},
        {"LimitOne", true, 1, 1, {0}},
        {"LimitZero", true, 1, 0, {}},
        {"NoFile", false, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.fileExists) fs::remove(file_);
        Config.SoundStop = static_cast<std::uint8_t>(c.soundStop);
        Config.SoundCount = c.soundCount;
        auto player = std::make_unique<FakeSoundPlayer>(loop_);
        FakeSoundPlayer& fake = *player;
        TKorvaneSound sound(loop_, std::move(player));
        const std::int64_t start = loop_.NowMs();
        sound.StartSound();
        loop_.Advance(10000);
        std::vector<std::int64_t> prepared;
        for (std::int64_t at : fake.PreparedAt) prepared.push_back(at - start);
        EXPECT_EQ(prepared, c.preparedAt);
        if (!c.preparedAt.empty()) {
            ASSERT_FALSE(fake.PlayedAt.empty());
            EXPECT_EQ(fake.PlayedAt.front() - start, 3000);
        }
        sound.StopSound();
        std::ofstream(file_) << "RIFF";
    }
}

TEST_F(SoundTest, TheFailureEntryNamesTheFile)
{
    player_->Ending = FakeSoundPlayer::TEnding::FailsToOpen;
    sound_->StartSound();
    AdvanceTo(3000);
    ASSERT_EQ(logs_.size(), 1u);
    EXPECT_EQ(logs_[0], "10 エラー サウンドファイルを再生できません / " + file_ + " (cannot open)");
}

}  // namespace
