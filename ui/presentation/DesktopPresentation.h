#pragma once
// TDesktopPresentation: the one presentation of the program, assembled from the windows a user
// sees: the character window, the speech bubble, the new-mail sound, the tray icon and the mail
// program launcher. It forwards the controller's requests to them and joins them to each other:
// the bubble's typing drives the character's talking animation, the tray's tip names the first of
// the new mails' detail lines while the bubble shows them, a double-click on the character makes
// the bubble say the help text, and the bubble follows the character when it is moved.
//
// Message boxes are modal, transient for the character window (so they never open behind it),
// and show the code page 932 texts they are given.
//
// Everything must outlive this object; everything runs on the loop's thread.

#include "app/Presentation.h"
#include "launcher/MailerStarter.h"

#include <functional>
#include <string>
#include <vector>

class TCharacterWindow;
class TForm_Msg;
class TNotifyWindow;
class TKorvaneSound;
class TKorvaneMailControl;

class TDesktopPresentation final : public TPresentation {
public:
    // The parts it is made of. `ProgramFolder`: native, with its trailing "/" (the help file).
    struct Parts {
        TCharacterWindow& Character;
        TForm_Msg& Bubble;
        TNotifyWindow& Tray;
        TKorvaneSound& Sound;
        TKorvaneMailControl& Mailer;
        // Shows the version window (made on first use, so it costs nothing until asked for).
        std::function<void()> ShowVersion;
        std::string ProgramFolder;
        // The program's loop: the mail program's lookup hands its answer back there.
        EventLoop& Loop;
    };
    explicit TDesktopPresentation(Parts parts);
    ~TDesktopPresentation() override;
    TDesktopPresentation(const TDesktopPresentation&) = delete;
    TDesktopPresentation& operator=(const TDesktopPresentation&) = delete;

    // TPresentation.
    void SetNavigatorState(TNavigatorState state) override;
    const TMessageSlots& Messages() const override;
    void ForceForeground() override;
    bool IsMainWindowVisible() const override;
    void PlaceMessageWindow() override;
    void ShowMessageWindow() override;
    void CloseMessageWindow() override;
    bool IsMessageWindowVisible() const override;
    void TalkMessage(const std::string& text) override;
    void SetMessageText(const std::string& text) override;
    void ShowMailDetails(const std::vector<std::string>& utf8Lines) override;
    void RepaintMessageWindow() override;
    void SetOkButtonVisible(bool visible) override;
    void StartSound() override;
    void StopSound() override;
    void StopSoundTimer() override;
    bool HiddenInTray() const override;
    void RestoreFromTray() override;
    void SetCheckMenuState(bool restartVisible, bool startEnabled) override;
    TMessageAnswer MessageBox(const std::string& text, const std::string& caption, TMessageButtons buttons,
                              TMessageIcon icon) override;
    void StartMailer() override;

    // The theme in use (the four current colours) on the character's frame and the bubble.
    void ApplyColorTheme();
    // Brings the character forward, back from the tray or a minimise when it was put away: what
    // a second start of the program asks of the first.
    void ShowAndRestore();

    // Replaces the message box (tests and scripted runs); by default a QMessageBox.
    using MessageBoxHook =
        std::function<TMessageAnswer(const std::string& text, const std::string& caption, TMessageButtons, TMessageIcon)>;
    void SetMessageBoxHook(MessageBoxHook hook) { messageBoxHook_ = std::move(hook); }

private:
    TCharacterWindow& character_;
    TForm_Msg& bubble_;
    TNotifyWindow& tray_;
    TKorvaneSound& sound_;
    TKorvaneMailControl& mailer_;
    TMailerStarter mailerStarter_;
    std::function<void()> showVersion_;
    std::string programFolder_;
    MessageBoxHook messageBoxHook_;
};
