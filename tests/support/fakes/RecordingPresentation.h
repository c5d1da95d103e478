#pragma once
// A presentation that records what the controller tells it, one line per call, texts in UTF-8 so
// that expectations read as the user would see them:
//   "State NS_CHECKING", "Place", "Show", "Close", "Talk <text>", "Set <text>", "Repaint",
//   "OkButton on|off", "StartSound", "StopSound", "StopSoundTimer", "Foreground", "Restore",
//   "Menu restart=0|1 start=0|1", "MessageBox <text>", "StartMailer",
//   "Details <line> | <line> ..." ("Details" alone for an empty list).
// It keeps the little state the controller asks about (bubble shown, hidden in the tray), and
// answers message boxes with a chosen answer.

#include "app/Presentation.h"

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

const char* NavigatorStateName(TNavigatorState state);

class RecordingPresentation : public TPresentation {
public:
    RecordingPresentation();

    // Every call so far, in order.
    std::vector<std::string> calls;
    // The calls since the last Take, and forgets them.
    std::vector<std::string> Take();
    // The calls that begin with `prefix`, in order.
    std::vector<std::string> Matching(std::string_view prefix) const;
    // What the bubble holds: the last text typed or set (UTF-8).
    std::string bubbleText;
    // The mail detail lines the bubble holds (UTF-8); the bubble's close removes them.
    std::vector<std::string> mailDetails;

    TMessageSlots messages;
    TNavigatorState state = NS_NORMAL;
    bool bubbleVisible = false;
    bool hiddenInTray = false;
    bool okButtonVisible = false;
    TMessageAnswer answer = TMessageAnswer::Yes;

    void SetNavigatorState(TNavigatorState state) override;
    const TMessageSlots& Messages() const override { return messages; }
    void ForceForeground() override { calls.emplace_back("Foreground"); }
    bool IsMainWindowVisible() const override { return !hiddenInTray; }
    void PlaceMessageWindow() override { calls.emplace_back("Place"); }
    void ShowMessageWindow() override;
    void CloseMessageWindow() override;
    bool IsMessageWindowVisible() const override { return bubbleVisible; }
    void TalkMessage(const std::string& text) override;
    void SetMessageText(const std::string& text) override;
    void ShowMailDetails(const std::vector<std::string>& utf8Lines) override;
    void RepaintMessageWindow() override { calls.emplace_back("Repaint"); }
    void SetOkButtonVisible(bool visible) override;
    void StartSound() override { calls.emplace_back("StartSound"); }
    void StopSound() override { calls.emplace_back("StopSound"); }
    void StopSoundTimer() override { calls.emplace_back("StopSoundTimer"); }
    bool HiddenInTray() const override { return hiddenInTray; }
    void RestoreFromTray() override;
    void SetCheckMenuState(bool restartVisible, bool startEnabled) override;
    TMessageAnswer MessageBox(const std::string& text, const std::string& caption, TMessageButtons buttons,
                              TMessageIcon icon) override;
    void StartMailer() override { calls.emplace_back("StartMailer"); }

private:
    std::size_t taken_ = 0;
};

}  // namespace testsupport
