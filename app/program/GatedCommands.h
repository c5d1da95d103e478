#pragma once
#include "app/Presentation.h"

#include <functional>

// The commands of the bubble, the menu and the tray reach the controller only once start-up has
// finished: before that (the splash's modal loop already runs) they are dropped.
class TGatedCommands final : public TMainCommands {
public:
    void Open(TMainCommands& target) noexcept { target_ = &target; }
    void Close() noexcept { target_ = nullptr; }

    void CheckNow() override { if (target_) target_->CheckNow(); }
    void StopSound() override { if (target_) target_->StopSound(); }
    void LockChecking() override { if (target_) target_->LockChecking(); }
    void RestartChecking() override { if (target_) target_->RestartChecking(); }
    void MenuStart() override { if (target_) target_->MenuStart(); }
    void MenuStop() override { if (target_) target_->MenuStop(); }
    void MailerRequested() override { if (target_) target_->MailerRequested(); }
    // The settings dialog asked for again while it is open (the tray menu stays usable under it)
    // only comes forward: the controller's pause and resume belong to the one use under way.
    void EditSettings() override
    {
        if (target_ && !(RaiseSettingsInUse && RaiseSettingsInUse())) target_->EditSettings();
    }
    void ShowEventLog() override { if (target_) target_->ShowEventLog(); }
    void MinimizeToTray() override { if (target_) target_->MinimizeToTray(); }
    void ConfirmExit() override { if (target_) target_->ConfirmExit(); }

    // Brings a settings dialog in use forward; false when none is in use.
    std::function<bool()> RaiseSettingsInUse;

private:
    TMainCommands* target_ = nullptr;
};
