#pragma once
// TKorvaneSound: the new-mail sound. After StartSound it plays Config.SoundFile after a pause,
// and again a pause after each playback that ran to its end, until StopSound, until the limit
// (Config.SoundStop, Config.SoundCount) is reached, or until the file is missing.
//
// Timer_Sound, each tick: a missing file ends the repetition silently; otherwise the repeat
// counter goes up, the limit is checked (with the limit on, N playbacks and no more; N = 0 never
// plays), the file is played, and the timer is switched off until that playback has ended.
//
// Beyond that:
// - only the end of the playback this object started, while the repetition runs, switches the
//   timer on again: a notice that arrives after StopSound or StopSoundTimer, or for a playback
//   that was superseded, changes nothing;
// - a file that cannot be opened or played ends the repetition with one log entry;
// - a playback that never reports its end is closed after its length plus the pause (a fixed
//   bound while its length is unknown), and the repetition goes on as after an ended playback.

#include "platform/loop/EventLoop.h"
#include "platform/loop/TTimer.h"
#include "ui/sound/SoundPlayer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TKorvaneSound {
public:
    static constexpr std::uint32_t kPauseMs = 3000;
    // How long a playback of unknown length may run before it is closed.
    static constexpr std::uint32_t kUnknownLengthLimitMs = 60000;

    TKorvaneSound(EventLoop& loop, std::unique_ptr<TSoundPlayer> player);
    ~TKorvaneSound();
    TKorvaneSound(const TKorvaneSound&) = delete;
    TKorvaneSound& operator=(const TKorvaneSound&) = delete;

    // A new announcement: repeat counter := 0, Timer_Sound on, and the player prepared when a
    // playback will follow (the file exists and the limit allows one).
    void StartSound();
    // The user acknowledged the mail: Timer_Sound off, and the player stopped and closed.
    void StopSound();
    // Ends the repetition without touching the player: a playback under way plays to its end, and
    // nothing follows it.
    void StopSoundTimer();

    // Playbacks begun since the last StartSound.
    int RepeatCount() const noexcept { return repeatCount_; }
    // True from the start of a playback until it ends, fails or is stopped.
    bool Playing() const noexcept { return playing_; }
    TSoundPlayer& MediaPlayer1() noexcept { return *player_; }

    // 3000 ms, off at start.
    TTimer Timer_Sound;

    // Where the sound's one failure entry goes (level, category, message; code page 932).
    std::function<void(int Level, const std::string& Category, const std::string& Message)> OnLog;

private:
    void Timer_SoundTimer();
    void MediaPlayer1Notify(TSoundPlayer::TNotifyValue notify, const std::string& error);
    void MediaPlayer1Length(std::int64_t lengthMs);
    void PlaybackLimitReached();
    void EndPlayback();
    void Fail(const std::string& reasonUtf8);

    EventLoop& loop_;
    std::unique_ptr<TSoundPlayer> player_;
    TTimer playbackLimit_;
    int repeatCount_ = 0;
    bool repeating_ = false;  // between StartSound and whatever ends the repetition
    bool playing_ = false;
    std::int64_t playbackStartedAt_ = 0;
};
