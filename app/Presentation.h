#pragma once
// The narrow boundary between the main window's controller (app/, plain C++) and everything a
// user sees (ui/, Qt). The controller owns the check cycle, its timers, the POP3 component and
// the tables; it tells the presentation what to show through TPresentation, and the presentation
// calls back only through the named commands of TMainCommands. Unit tests put a recorder in place
// of the presentation.
//
// All texts are code page 932 bytes, but for the new mails' detail lines (UTF-8, see
// ShowMailDetails). Every call is made on the loop's thread.

#include <cstdint>
#include <string>
#include <vector>

// The navigator's state: which pair of frames the character shows. Values are those of the
// one-byte field the character window keeps; any other value draws no frame.
enum TNavigatorState : std::uint8_t {
    NS_NORMAL = 0,    // idle: frames 0 / 1
    NS_NEWMAIL = 1,   // new mail found: frames 2 / 3
    NS_NOMAIL = 2,    // no (new) mail: frames 5 / 6
    NS_CHECKING = 3,  // an account check has started: frame 4
    NS_ERROR = 4,     // lookup, connection or authentication failed: frame 7
};

// The eleven texts the navigator speaks, by the library's message number (0..10). A loaded
// navigator replaces them; SetDefaultMessages gives the built-in texts.
struct TMessageSlots {
    std::string MsgCounterWord;    // 0
    std::string MsgConnected;      // 1
    std::string MsgCheckingList;   // 2
    std::string MsgConnectFailed;  // 3
    std::string MsgAuthFailed;     // 4
    std::string MsgLookupFailed;   // 5
    std::string MsgNoMail;         // 6
    std::string MsgNoNewMail;      // 7
    std::string MsgNewMail;        // 8
    std::string MsgMailArrived;    // 9
    std::string MsgHelp;           // 10

    static constexpr int kCount = 11;
    // The slot of a library message number 0..10; nullptr for any other number.
    std::string* Slot(int number);
    const std::string* Slot(int number) const;
};

// The built-in texts (code page 932).
void SetDefaultMessages(TMessageSlots& slots);
TMessageSlots DefaultMessages();

// Buttons of a message box and the user's answer.
enum class TMessageButtons { Ok, YesNo };
enum class TMessageIcon { None, Information, Warning, Error };
enum class TMessageAnswer { Ok, Yes, No };

// What the presentation does for the controller.
class TPresentation {
public:
    virtual ~TPresentation() = default;

    // Character window. SetNavigatorState stores the state and repaints the character at once.
    virtual void SetNavigatorState(TNavigatorState state) = 0;
    // The navigator's current texts (built-in until a navigator is loaded).
    virtual const TMessageSlots& Messages() const = 0;
    // Raises and activates the character window: the one focus change the user chose
    // (Config.ForceActive), made at the start of every account check.
    virtual void ForceForeground() = 0;
    // False while the character is hidden in the tray or minimised.
    virtual bool IsMainWindowVisible() const = 0;

    // The speech bubble. PlaceMessageWindow puts it beside the character; ShowMessageWindow shows
    // it without taking the keyboard focus (the font from the settings is applied at every
    // show); CloseMessageWindow hides it.
    virtual void PlaceMessageWindow() = 0;
    virtual void ShowMessageWindow() = 0;
    virtual void CloseMessageWindow() = 0;
    virtual bool IsMessageWindowVisible() const = 0;
    // The bubble's talk label: TalkMessage types the text out, SetMessageText shows it at once.
    virtual void TalkMessage(const std::string& text) = 0;
    virtual void SetMessageText(const std::string& text) = 0;
    // Who wrote the new mail and about what: `utf8Lines` (UTF-8 plain text, one line each, in
    // display order; see MailDetailLines) are shown below the text TalkMessage types, set at once
    // when its typing has finished (at once if it already has), never typed and never read as
    // markup. While they show, the bubble is taller and scrolls what does not fit, and the tray's
    // tool tip names the first line. An empty list removes them and gives the bubble back its
    // usual size and shape; so does CloseMessageWindow. The lines are only shown, never stored.
    virtual void ShowMailDetails(const std::vector<std::string>& utf8Lines) = 0;
    // Paints the bubble now rather than when the loop is idle again.
    virtual void RepaintMessageWindow() = 0;
    // true: the OK button shown and the close button hidden (mail is being announced);
    // false: the OK button hidden and the close button shown.
    virtual void SetOkButtonVisible(bool visible) = 0;

    // The new-mail sound. StartSound: repeat counter := 0 and the sound timer on. StopSound: the
    // sound timer off and the player stopped and closed. StopSoundTimer only switches the sound
    // timer off (the settings dialog, the hidden stop item).
    virtual void StartSound() = 0;
    virtual void StopSound() = 0;
    virtual void StopSoundTimer() = 0;

    // Tray. HiddenInTray is 1 while the user has put the character into the tray (or minimised
    // it where there is no tray). RestoreFromTray brings the character back, clears the flag and
    // raises the window.
    virtual bool HiddenInTray() const = 0;
    virtual void RestoreFromTray() = 0;

    // The popup menu's check-control items, kept current whenever they change (a tray host may
    // show the menu from another process): Popup_Restart visible exactly while checking is halted,
    // the hidden start item enabled exactly while the wait timer is off.
    virtual void SetCheckMenuState(bool restartVisible, bool startEnabled) = 0;

    // A modal message box, transient for the character window.
    virtual TMessageAnswer MessageBox(const std::string& text, const std::string& caption,
                                      TMessageButtons buttons, TMessageIcon icon) = 0;

    // Starts the mail program chosen in the settings (the launcher reports its own failures).
    virtual void StartMailer() = 0;
};

// The commands the presentation may give the controller: the bubble's buttons, the popup menu,
// the tray. Each runs on the loop's thread and may be called at any time after start-up.
class TMainCommands {
public:
    virtual ~TMainCommands() = default;

    virtual void CheckNow() = 0;             // bubble: check now
    virtual void StopSound() = 0;            // bubble: OK, after it hid itself and the bubble
    virtual void LockChecking() = 0;         // menu: Popup_Lock
    virtual void RestartChecking() = 0;      // menu: Popup_Restart
    virtual void MenuStart() = 0;            // hidden menu item N2
    virtual void MenuStop() = 0;             // hidden menu item N5
    virtual void MailerRequested() = 0;      // bubble: start the mail program
    virtual void EditSettings() = 0;         // bubble, menu
    virtual void ShowEventLog() = 0;         // bubble, menu
    virtual void MinimizeToTray() = 0;       // bubble, menu
    virtual void ConfirmExit() = 0;          // bubble, menu: asks, then exits on Yes
};
