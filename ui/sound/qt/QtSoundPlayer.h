#pragma once
// The sound player of the program: Qt Multimedia (QMediaPlayer with a QAudioOutput on the
// default audio device). "Played to the end" is the end of the media; an error or media that
// cannot be played is a failure. Needs a QCoreApplication and its event loop. The media player
// and its output are made by Prepare (or the first Play), not with the object: they load the
// platform's media framework, about 12 MB resident, which a program that never sounds never needs.

#include "ui/sound/SoundPlayer.h"

#include <QObject>

#include <memory>

class QAudioOutput;
class QMediaPlayer;

class QtSoundPlayer final : public QObject, public TSoundPlayer {
    Q_OBJECT
public:
    QtSoundPlayer();
    ~QtSoundPlayer() override;

    void Prepare() override;
    Status Play(const std::string& nativePath) override;
    void Close() override;
    bool IsOpen() const override { return open_; }
    bool Prepared() const noexcept { return player_ != nullptr; }

private:
    void Notify(TNotifyValue notify, const std::string& error);

    std::unique_ptr<QAudioOutput> output_;
    std::unique_ptr<QMediaPlayer> player_;
    bool open_ = false;
    bool ended_ = false;  // the current playback has been reported
};
