#pragma once
// The media player under the new-mail sound: opens one file, plays it, and reports how the
// playback ended. QtSoundPlayer plays through Qt Multimedia; tests use a fake.

#include "platform/Result.h"

#include <cstdint>
#include <functional>
#include <string>

class TSoundPlayer {
public:
    // How a playback ended: ran to its end, was stopped or superseded, or could not be played.
    enum class TNotifyValue { Successful, Aborted, Failure };

    virtual ~TSoundPlayer() = default;

    // Loads what playing needs, when that is costly (a media framework and its plugins): a player
    // may put it off until now, so that a program that never sounds never holds it. Called a
    // pause ahead of the first playback; Play does it too when it has not been done.
    virtual void Prepare() {}

    // Opens the file (closing what is open) and starts playing it. A failure that shows at once is
    // returned; one that shows later arrives as a Failure notice. `nativePath` is a file-system
    // path.
    virtual Status Play(const std::string& nativePath) = 0;
    // Stops and closes the open file, if any. No notice arrives for a playback after it is closed.
    virtual void Close() = 0;
    // True from Play until Close (a playback that ended keeps its file open).
    virtual bool IsOpen() const = 0;

    // The end of the current playback. `error` (UTF-8) says why a Failure happened.
    std::function<void(TSoundPlayer* Sender, TNotifyValue Notify, const std::string& error)> OnNotify;
    // The current file's length in milliseconds, once the player knows it.
    std::function<void(TSoundPlayer* Sender, std::int64_t lengthMs)> OnLength;
};
