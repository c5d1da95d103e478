#pragma once
// The windows for a benchmark of the controller: they show nothing and answer every question with
// OK, so that a figure is the controller's own. The bubble's visibility and its last words are
// kept, as the controller reads them back.

#include "app/Presentation.h"

#include <string>
#include <vector>

class TQuietPresentation final : public TPresentation {
public:
    void SetNavigatorState(TNavigatorState) override {}
    const TMessageSlots& Messages() const override { return messages_; }
    void ForceForeground() override {}
    bool IsMainWindowVisible() const override { return true; }
    void PlaceMessageWindow() override {}
    void ShowMessageWindow() override { visible_ = true; }
    void CloseMessageWindow() override { visible_ = false; }
    bool IsMessageWindowVisible() const override { return visible_; }
    void TalkMessage(const std::string& text) override { last = text; }
    void SetMessageText(const std::string&) override {}
    void ShowMailDetails(const std::vector<std::string>&) override {}
    void RepaintMessageWindow() override {}
    void SetOkButtonVisible(bool) override {}
    void StartSound() override {}
    void StopSound() override {}
    void StopSoundTimer() override {}
    bool HiddenInTray() const override { return false; }
    void RestoreFromTray() override {}
    void SetCheckMenuState(bool, bool) override {}
    TMessageAnswer MessageBox(const std::string&, const std::string&, TMessageButtons, TMessageIcon) override
    {
        return TMessageAnswer::Ok;
    }
    void StartMailer() override {}

    std::string last;  // the bubble's last words

private:
    TMessageSlots messages_ = DefaultMessages();
    bool visible_ = false;
};
