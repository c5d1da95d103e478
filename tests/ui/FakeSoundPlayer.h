#pragma once
// A sound player for tests: records what it is asked, and ends each playback the way the test
// says — after a length on the event loop's clock, with a failure, or never.

#include "platform/loop/EventLoop.h"
#include "ui/sound/SoundPlayer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class FakeSoundPlayer final : public TSoundPlayer {
public:
    explicit FakeSoundPlayer(EventLoop& loop) : loop_(loop) {}
    ~FakeSoundPlayer() override { Cancel(); }

    // How the next playbacks end.
    enum class TEnding { PlaysToTheEnd, FailsToOpen, FailsWhilePlaying, NeverEnds };
    TEnding Ending = TEnding::PlaysToTheEnd;
    std::int64_t LengthMs = 1000;
    // Whether the player tells its length once playing (real players do, soon after opening).
    bool ReportsLength = true;

    // Clock times at which Play was called, and the files.
    std::vector<std::int64_t> PlayedAt;
    std::vector<std::string> Files;
    std::vector<std::int64_t> ClosedAt;
    // Clock times at which Prepare was called.
    std::vector<std::int64_t> PreparedAt;

    void Prepare() override { PreparedAt.push_back(loop_.NowMs()); }

    Status Play(const std::string& nativePath) override
    {
        Close();
        PlayedAt.push_back(loop_.NowMs());
        Files.push_back(nativePath);
        if (Ending == TEnding::FailsToOpen) return Error{0, "cannot open"};
        open_ = true;
        if (ReportsLength && OnLength) OnLength(this, LengthMs);
        switch (Ending) {
        case TEnding::PlaysToTheEnd:
            Schedule(LengthMs, TNotifyValue::Successful, {});
            break;
        case TEnding::FailsWhilePlaying:
            Schedule(10, TNotifyValue::Failure, "no audio device");
            break;
        default:
            break;
        }
        return {};
    }

    void Close() override
    {
        Cancel();
        if (!open_) return;
        open_ = false;
        ClosedAt.push_back(loop_.NowMs());
    }

    bool IsOpen() const override { return open_; }

    // A notice out of turn, as a player may deliver one late.
    void SendNotice(TNotifyValue notify)
    {
        if (OnNotify) OnNotify(this, notify, {});
    }

private:
    void Schedule(std::int64_t ms, TNotifyValue notify, std::string error)
    {
        pending_ = loop_.StartTimer(static_cast<std::uint32_t>(ms), [this, notify, error] {
            Cancel();
            if (OnNotify) OnNotify(this, notify, error);
        });
    }
    void Cancel()
    {
        if (pending_) loop_.StopTimer(*pending_);
        pending_.reset();
    }

    EventLoop& loop_;
    bool open_ = false;
    std::optional<EventLoop::TimerId> pending_;
};
