#pragma once
#include "app/MainController.h"
#include "app/ProgramLife.h"
#include "app/program/GatedCommands.h"
#include "app/program/PasswordKeyring.h"
#include "app/program/ProgramSettingsHost.h"
#include "dialogs/DialogPrompts.h"
#include "dialogs/UnitConfig.h"
#include "dialogs/UnitVersion.h"
#include "launcher/KorvaneMailControl.h"
#include "log/viewer/UnitLogView.h"
#include "platform/desktop/SignalPipe.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/desktop/qt/DesktopNotifier.h"
#include "platform/desktop/qt/SessionEvents.h"
#include "platform/loop/qt/QtEventLoop.h"
#include "platform/network/Resolver.h"
#include "platform/network/TcpTransport.h"
#include "ui/bubble/UnitFukidashi.h"
#include "ui/character/CharacterWindow.h"
#include "ui/presentation/DesktopPresentation.h"
#include "ui/presentation/ExitWhenUnwound.h"
#include "ui/sound/KorvaneSound.h"
#include "ui/tray/UnitNotifyWindow.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

inline constexpr const char* kApplicationTitle = "Korvane Lumiquill";

// The program: its windows, the controller, and the life from start-up to exit.
class TLumiquill {
public:
    enum class TExitReason { UserChose, Signal, SessionEnd };

    explicit TLumiquill(QtEventLoop& loop);

    ~TLumiquill() { commands_.Close(); }

    // The start-up sequence. False when the program must end at once (no default character-set
    // library: nothing has been written then).
    bool Start(TSingleInstance& instance);

    // The stop signals, from before start-up on. During start-up a signal only ends it: a message
    // box standing then is closed, the character is never shown, no check begins, and the exit
    // sequence runs once start-up has come back.
    void WatchStopSignals(TSignalPipe& stopSignals);

    // An exit without a question (a stop signal, the end of the desktop session). Before start-up
    // has finished it only ends start-up, which then runs the exit sequence itself: exiting at once
    // would let start-up go on afterwards, show the character and begin a check after everything
    // had been saved. Afterwards an open modal window (the settings dialog, the log viewer, a
    // message box) is cancelled first and the exit sequence runs back in the program's own loop.
    void Stop(TExitReason reason);

    // From now on the menu, the bubble, the tray and a second copy reach the program.
    void Open(TSingleInstance& instance);

    // The exit sequence, once, however the exit came; then the loop ends.
    void Exit(TExitReason reason);

    // An exception that escaped a handler: logged and shown; the program goes on.
    void ReportException(std::string_view what);

    bool Exited() const noexcept { return life_.Exited(); }

private:
    // After sleep, and when the network comes back, the next check comes soon; while the system
    // reports no network, repeated temporary failures do not pop the bubble up. New mail found
    // while the character was away is also told by a desktop notification when the user chose so.
    void WireDesktop();

    // The settings dialog, the log viewer and the version window are made when first asked for
    // and then kept (they remember where the user put them): most runs never open them, and
    // made at start they would weigh on the resident program for its whole life.
    TForm2& Settings();
    TForm_EventLog& EventLogView();
    TForm8& Version();

    void FirstShow();
    // The own accounts' passwords in the desktop's keyring: the source, the moves' end, problems.
    void WireKeyring();

    QtEventLoop& loop_;
    std::string programFolder_;
    std::string dataFolder_;
    transport::SystemResolver resolver_;
    transport::TcpTransport transport_;
    TGatedCommands commands_;
    TCharacterWindow character_;
    TForm_Msg bubble_;
    TNotifyWindow tray_;
    TKorvaneSound sound_;
    TKorvaneMailControl mailer_;
    TDesktopPresentation presentation_;
    // Before the controller, which asks it for passwords.
    TPasswordKeyring passwords_;
    TMainController controller_;
    TProgramLife life_;
    TProgramSettingsHost settingsHost_;
    TQtDialogPrompts prompts_;
    // Made on first use (above); after the character, their parent, and the dialog's host.
    std::unique_ptr<TForm8> version_;
    std::unique_ptr<TForm_EventLog> logView_;
    std::unique_ptr<TForm2> settings_;
    // After the controller, so that they go first and their hooks never reach a destroyed one.
    SessionEvents session_;
    DesktopNotifier notifier_;
    TExitWhenUnwound unwound_;
    TExitReason stopReason_ = TExitReason::Signal;
    bool started_ = false;        // start-up has finished
    bool stopRequested_ = false;  // a stop signal came during start-up
    bool shown_ = false;          // the character has been placed and shown
};
