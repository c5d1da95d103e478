/*
 * Puts a lazily made QMediaPlayer behind TSoundPlayer. Two flags filter its reports: open_ drops
 * everything after Close, and ended_ lets each playback report its end only once.
 */
#include "ui/sound/qt/QtSoundPlayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

QtSoundPlayer::QtSoundPlayer() = default;

QtSoundPlayer::~QtSoundPlayer()
{
    // Nothing may be reported while the player goes.
    OnNotify = nullptr;
    OnLength = nullptr;
    if (!player_) return;
    // Without this, the status changes that stop causes would reach the lambdas during
    // destruction.
    player_->disconnect(this);
    player_->stop();
}

void QtSoundPlayer::Prepare()
{
    // Prepare runs only once, so Play can call it every time.
    if (player_) return;
    output_ = std::make_unique<QAudioOutput>();
    player_ = std::make_unique<QMediaPlayer>();
    player_->setAudioOutput(output_.get());
    connect(player_.get(), &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia) {
            Notify(TNotifyValue::Successful, {});
        } else if (status == QMediaPlayer::InvalidMedia) {
            Notify(TNotifyValue::Failure, player_->errorString().toStdString());
        }
    });
    connect(player_.get(), &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& text) {
        Notify(TNotifyValue::Failure, text.toStdString());
    });
    connect(player_.get(), &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
        // Only a known, positive length of an open playback that has not yet ended is passed on.
        if (open_ && !ended_ && ms > 0 && OnLength) OnLength(this, ms);
    });
}

Status QtSoundPlayer::Play(const std::string& nativePath)
{
    Close();
    Prepare();
    open_ = true;
    ended_ = false;
    player_->setSource(QUrl::fromLocalFile(QString::fromStdString(nativePath)));
    // setSource can report invalid media or an error at once, which sets ended_; play is then
    // skipped and success returned, since the failure already went out as a notice.
    if (!open_ || ended_) return {};  // already reported while the source was set
    player_->play();
    return {};
}

void QtSoundPlayer::Close()
{
    if (!open_) return;
    open_ = false;  // first, so that what stopping reports is dropped
    player_->stop();
    player_->setSource(QUrl());
}

void QtSoundPlayer::Notify(TNotifyValue notify, const std::string& error)
{
    // The first report ends the playback; any later report is dropped until the next Play.
    if (!open_ || ended_) return;
    ended_ = true;
    if (OnNotify) OnNotify(this, notify, error);
}
