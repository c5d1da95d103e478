/*
 * A test double for TMainCommands that lets window tests see which controller commands a click or
 * menu item sends.
 */
#pragma once
// The controller's commands, recorded by name in the order they came.

#include "app/Presentation.h"

#include <string>
#include <vector>

class RecordingCommands final : public TMainCommands {
public:
    // Each override only appends its own name, so repeated calls stay in the list and an empty
    // list means no command was sent.
    std::vector<std::string> Calls;

    void CheckNow() override { Calls.push_back("CheckNow"); }
    void StopSound() override { Calls.push_back("StopSound"); }
    void LockChecking() override { Calls.push_back("LockChecking"); }
    void RestartChecking() override { Calls.push_back("RestartChecking"); }
    void MenuStart() override { Calls.push_back("MenuStart"); }
    void MenuStop() override { Calls.push_back("MenuStop"); }
    void MailerRequested() override { Calls.push_back("MailerRequested"); }
    void EditSettings() override { Calls.push_back("EditSettings"); }
    void ShowEventLog() override { Calls.push_back("ShowEventLog"); }
    void MinimizeToTray() override { Calls.push_back("MinimizeToTray"); }
    void ConfirmExit() override { Calls.push_back("ConfirmExit"); }
};
