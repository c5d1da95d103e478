#include "ui/sound/KorvaneSound.h"

#include "platform/files/Files.h"
#include "platform/files/Paths.h"
#include "platform/text/Cp932.h"
#include "store/ConfigRecord.h"

#include <algorithm>
#include <utility>

namespace {

constexpr int kErrorLevel = 10;

}  // namespace

TKorvaneSound::TKorvaneSound(EventLoop& loop, std::unique_ptr<TSoundPlayer> player)
    : Timer_Sound(loop), loop_(loop), player_(std::move(player)), playbackLimit_(loop)
{
    Timer_Sound.SetEnabled(false);
    Timer_Sound.SetInterval(kPauseMs);
    Timer_Sound.OnTimer = [this](TTimer*) { Timer_SoundTimer(); };
    playbackLimit_.SetEnabled(false);
    playbackLimit_.OnTimer = [this](TTimer*) { PlaybackLimitReached(); };
    player_->OnNotify = [this](TSoundPlayer*, TSoundPlayer::TNotifyValue notify, const std::string& error) {
        MediaPlayer1Notify(notify, error);
    };
    player_->OnLength = [this](TSoundPlayer*, std::int64_t lengthMs) { MediaPlayer1Length(lengthMs); };
}

TKorvaneSound::~TKorvaneSound()
{
    player_->OnNotify = nullptr;
    player_->OnLength = nullptr;
    player_->Close();
}

void TKorvaneSound::StartSound()
{
    repeatCount_ = 0;
    repeating_ = true;
    Timer_Sound.SetEnabled(true);
    // The player loads what it needs during the pause, so that the first sound comes on time; a
    // repetition that will never play leaves it unloaded.
    const bool willPlay = !(Config.SoundStop == 1 && Config.SoundCount < 1);
    if (willPlay && FileExists(paths::ToFileSystem(Config.SoundFile.Text()))) player_->Prepare();
}

void TKorvaneSound::StopSound()
{
    StopSoundTimer();
    EndPlayback();
    if (player_->IsOpen()) player_->Close();
}

void TKorvaneSound::StopSoundTimer()
{
    repeating_ = false;
    Timer_Sound.SetEnabled(false);
}

void TKorvaneSound::Timer_SoundTimer()
{
    const std::string file = paths::ToFileSystem(Config.SoundFile.Text());
    if (!FileExists(file)) {
        StopSoundTimer();
        return;
    }
    ++repeatCount_;
    if (Config.SoundStop == 1 && Config.SoundCount < repeatCount_) {
        StopSoundTimer();
        return;
    }
    // Off before the player is asked: a failure it reports at once must leave it off.
    Timer_Sound.SetEnabled(false);
    playing_ = true;
    playbackStartedAt_ = loop_.NowMs();
    playbackLimit_.SetEnabled(false);
    playbackLimit_.SetInterval(kUnknownLengthLimitMs + kPauseMs);
    playbackLimit_.SetEnabled(true);
    const Status played = player_->Play(file);
    if (!played && playing_) Fail(played.error().message);
}

void TKorvaneSound::MediaPlayer1Notify(TSoundPlayer::TNotifyValue notify, const std::string& error)
{
    if (!playing_) return;  // a late notice for a playback that was stopped or already ended
    switch (notify) {
    case TSoundPlayer::TNotifyValue::Successful:
        EndPlayback();
        if (repeating_) Timer_Sound.SetEnabled(true);
        return;
    case TSoundPlayer::TNotifyValue::Aborted:
        EndPlayback();
        return;
    case TSoundPlayer::TNotifyValue::Failure:
        Fail(error);
        return;
    }
}

void TKorvaneSound::MediaPlayer1Length(std::int64_t lengthMs)
{
    if (!playing_ || lengthMs <= 0) return;
    const std::int64_t elapsed = loop_.NowMs() - playbackStartedAt_;
    const std::int64_t left = std::max<std::int64_t>(lengthMs + kPauseMs - elapsed, 1);
    playbackLimit_.SetInterval(static_cast<std::uint32_t>(std::min<std::int64_t>(left, UINT32_MAX)));
}

void TKorvaneSound::PlaybackLimitReached()
{
    // The end was never reported: close the player and go on as after an ended playback.
    EndPlayback();
    player_->Close();
    if (repeating_) Timer_Sound.SetEnabled(true);
}

void TKorvaneSound::EndPlayback()
{
    playing_ = false;
    playbackLimit_.SetEnabled(false);
}

void TKorvaneSound::Fail(const std::string& reasonUtf8)
{
    // One entry, and the repetition ends: trying the same file every three seconds would only
    // fill the log with the same error.
    EndPlayback();
    StopSoundTimer();
    player_->Close();
    if (!OnLog) return;
    static const std::string text = cp932::Text("サウンドファイルを再生できません / ");
    std::string message = text + Config.SoundFile.Text();
    if (!reasonUtf8.empty()) message += " (" + cp932::FromUtf8Lossy(reasonUtf8) + ")";
    OnLog(kErrorLevel, cp932::Text("エラー"), message);
}
