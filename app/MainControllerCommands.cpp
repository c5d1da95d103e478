// TMainController's answers to the world outside the cycle: the menu's and the bubble's
// commands, the settings dialog opening and closing, the desktop's signs (a wake, a network
// return, no network; the policy itself is TCheckSoonPolicy), and the popup menu's check items.
#include "app/MainController.h"

#include "platform/text/Cp932.h"

namespace {

struct Texts {
    std::string confirmExit = cp932::Text("アプリケーションを終了します。よろしいですか？");
    std::string messageCaption = cp932::Text("メッセージ");
};

const Texts& Text()
{
    static const Texts texts;
    return texts;
}

}  // namespace

// ---- The settings dialog ----

void TMainController::BeginSettingsDialog()
{
    settingsOpen_ = true;
    pushSnapshot_ = PushSnapshot();
    timerWait_.SetEnabled(false);
    timerCheckAccount_.SetEnabled(false);
    presentation_.StopSoundTimer();
    SetCurrentAccount(-1);
    PublishMenuState();
}

void TMainController::EndSettingsDialog()
{
    settingsOpen_ = false;
    // Lists the dialog emptied or moved are on disk before anything else can end the program.
    (void)SaveChangedSeenLists();
    // Idling connections of accounts that changed would push for what is no longer there.
    if (PushSnapshot() != pushSnapshot_) WatchPush();
    pushSnapshot_ = PushSnapshot();
    // A resumed halt begins a check in 2 s, whose texts would wipe the notice: it waits for that
    // check's end then.
    if (!checkHalted_) ShowSaveNotice();
    if (checkHalted_) RestartChecking();
    timerWait_.SetEnabled(true);
    PublishMenuState();
}

// ---- Commands ----

void TMainController::CheckNow()
{
    timerCloseMessage_.SetEnabled(false);
    timerWait_.SetEnabled(false);
    if (!halted_) {
        if (AccountCount > 0 && currentAccount_ == -1) {
            SetCurrentAccount(0);
            BeginAccountCheck(0);
        } else if (AccountCount <= 0 && currentAccount_ == -1) {
            timerWait_.SetEnabled(true);
        }
    }
    PublishMenuState();
}

void TMainController::StopSound()
{
    presentation_.StopSound();
    if (announcing_) {
        CommitAnnounced();
        if (!halted_) timerWait_.SetEnabled(true);
        acknowledging_ = true;
        SetCurrentAccount(-1);  // ends the announcement
        acknowledging_ = false;
        ShowSaveNotice();
    }
    PublishMenuState();
}

void TMainController::LockChecking()
{
    checkHalted_ = true;
    timerWait_.SetEnabled(false);
    Halt();
    PublishMenuState();
}

void TMainController::RestartChecking()
{
    checkHalted_ = false;
    halted_ = false;
    // While found mail is announced, its OK button resumes the cycle; while an account's
    // connection is still under way, its end moves the cycle on. Either way only the halt goes.
    const bool sessionUnderWay = FollowedSession() && !session_.ended;
    if (!announcing_ && !sessionUnderWay) {
        timerCheckAccount_.SetEnabled(true);
        timerCloseMessage_.SetEnabled(true);
        timerWait_.SetEnabled(true);
    }
    PublishMenuState();
}

void TMainController::MenuStart()
{
    SetCurrentAccount(-1);
    timerWait_.SetEnabled(true);
    PublishMenuState();
}

void TMainController::MenuStop()
{
    timerWait_.SetEnabled(false);
    timerCheckAccount_.SetEnabled(false);
    presentation_.StopSoundTimer();
    PublishMenuState();
}

void TMainController::MailerRequested()
{
    presentation_.StartMailer();
}

void TMainController::EditSettings()
{
    BeginSettingsDialog();
    const bool resume = OnRunSettingsDialog ? OnRunSettingsDialog(this) : true;
    if (resume) EndSettingsDialog();
    // The failure exit skips EndSettingsDialog, but the table in use may have changed all the
    // same (the dialog edits it as the user goes): the idling connections follow it either way.
    if (PushSnapshot() != pushSnapshot_) WatchPush();
    // After the failure exit checking stays stopped, but the dialog is closed all the same: once
    // the user starts checking again, a wake may shorten the wait as usual.
    settingsOpen_ = false;
}

void TMainController::ShowEventLog()
{
    if (OnShowEventLog) OnShowEventLog(this);
}

void TMainController::MinimizeToTray()
{
    if (OnMinimizeToTray) OnMinimizeToTray(this);
}

void TMainController::ConfirmExit()
{
    const auto answer =
        presentation_.MessageBox(Text().confirmExit, Text().messageCaption, TMessageButtons::YesNo, TMessageIcon::Information);
    if (answer == TMessageAnswer::Yes && OnCloseRequested) OnCloseRequested(this);
}

// ---- The desktop's signs ----

bool TMainController::Idle() const noexcept
{
    return currentAccount_ == -1 && !checkHalted_ && !halted_ && !announcing_ && !settingsOpen_;
}

bool TMainController::CheckSoon()
{
    return checkSoon_->CheckSoon();
}

void TMainController::SetNetworkDown(bool down)
{
    checkSoon_->SetNetworkDown(down);
    push_.SetPaused(TPushWatch::Pause::NoNetwork, down);
}

void TMainController::PublishMenuState()
{
    checkSoon_->ActOnKeptPush();
    const bool restartVisible = checkHalted_;
    const bool startEnabled = !timerWait_.Enabled();
    const int state = (restartVisible ? 1 : 0) + (startEnabled ? 2 : 0);
    if (state == publishedMenuState_) return;
    publishedMenuState_ = state;
    presentation_.SetCheckMenuState(restartVisible, startEnabled);
}
