/*
 * Builds the program's parts on one loop and wires their callbacks into the controller's log and
 * actions, then drives start-up and exit. Start loads the state and shows problems while the
 * splash stands, then shows the character. Before Open, Stop only sets stopRequested_ and closes a
 * standing message box so that Start can end the program. After Open, Stop closes the command gate
 * and asks unwound_, whose handler calls Exit with stopReason_. Exit acts only once per life_: it
 * stops checking and push, runs the exit sequence, hides the windows and quits the Qt loop.
 */
#include "app/program/Lumiquill.h"

#include "dialogs/UnitSplash.h"
#include "platform/desktop/DesktopSettings.h"
#include "platform/files/Paths.h"
#include "platform/files/UserSettings.h"
#include "platform/network/TrustedServers.h"
#include "platform/text/Cp932.h"
#include "store/AccountFile.h"
#include "store/ConfigRecord.h"
#include "store/ScrambleKey.h"
#include "ui/character/ColorThemes.h"
#include "ui/character/DefaultCharacterSet.h"
#include "ui/character/NavigatorTable.h"
#include "ui/sound/qt/QtSoundPlayer.h"

#include <QApplication>
#include <QMessageBox>

#include <unistd.h>

#include <climits>
#include <optional>
#include <vector>

namespace {

constexpr std::int32_t kErrorLevel = 10;

std::string ProgramPath()
{
    char buffer[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink does not add a terminator, so the returned length sets the size; a failure or a
    // zero length gives an empty path.
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

TLumiquill::TLumiquill(QtEventLoop& loop)
    : loop_(loop),
      programFolder_(paths::ProgramFolder()),
      dataFolder_(paths::DataFolder()),
      resolver_(loop),
      // Every connection of the check cycle (checks and idling) consults the servers
      // the user trusts on purpose, kept in the data folder.
      transport_(loop, resolver_, transport::TrustedServersFile(dataFolder_)),
      character_(loop, &commands_),
      bubble_(loop, &commands_),
      tray_(character_, character_.PopupMenu(), &bubble_),
      sound_(loop, std::make_unique<QtSoundPlayer>()),
      presentation_({character_, bubble_, tray_, sound_, mailer_, [this] { Version().About1Click(); }, programFolder_, loop}),
      passwords_(
          loop, [this] { return Config.AccountMode == 0 && life_.TableFromAccountFile(); },
          [this] {
              // The passwords_ callables report whether a keyring may hold the passwords, and
              // write the account table to the data folder with the scramble key read from the
              // program folder.
              return SaveAccounts(std::span<const TAccountRecord>(Accounts), AccountCount, dataFolder_, LoadScrambleKey(programFolder_));
          },
          paths::ConfigFolder()),
      controller_(loop, presentation_, dataFolder_, transport_),
      life_(controller_, programFolder_, dataFolder_, paths::ConfigFolder(), ProgramPath()),
      settingsHost_(loop, controller_, life_, character_, bubble_, presentation_, programFolder_, dataFolder_),
      unwound_([this] { Exit(stopReason_); })
{
    character_.setWindowTitle(QString::fromLatin1(kApplicationTitle));
    sound_.OnLog = [this](int level, const std::string& category, const std::string& message) {
        controller_.AddLog(level, category, message);
    };
    mailer_.OnLaunchFailure = [this](TKorvaneMailControl*, const std::string& message) {
        controller_.AddLog(kErrorLevel, cp932::Text("エラー"), message);
    };
    // The dialog pauses and resumes the cycle itself, through the host.
    controller_.OnRunSettingsDialog = [this](TMainController*) {
        // After the dialog, a replaced table is handed to life_, and the desktop settings are read
        // again because the dialog may have changed the mail details.
        Settings().EditSettings();
        if (settingsHost_.TakeTableReplaced()) life_.AccountTableReplaced();
        controller_.SetMailDetails(ReadDesktopSettings(UserSettings(paths::ConfigFolder())).MailDetails);
        return false;
    };
    controller_.OnShowEventLog = [this](TMainController*) { EventLogView().ShowEventLog(); };
    controller_.OnMinimizeToTray = [this](TMainController*) { tray_.MinimizeToTray(); };
    controller_.OnCloseRequested = [this](TMainController*) { Exit(TExitReason::UserChose); };
    settingsHost_.SetProgramPath(ProgramPath());
    // This is false until the first EditSettings creates settings_, so the first request always
    // reaches the controller.
    commands_.RaiseSettingsInUse = [this] { return settings_ && settings_->RaiseIfInUse(); };
    // A close of the character through the window manager asks the exit question (the window
    // does that itself); at the end of the session it exits without one.
    character_.OnSessionClose = [this](TCharacterWindow*) { Stop(TExitReason::SessionEnd); };
    WireDesktop();
    WireKeyring();
}

bool TLumiquill::Start(TSingleInstance& instance)
{
    BuildColorThemes();
    tray_.RegisterTrayIcon();
    // Start fails before any state is loaded when the default character library check fails.
    if (!CheckDefaultCharacterLibrary(programFolder_)) return false;
    NavigatorCount = 0;

    // Each problem is logged and later shown in its own warning box once the splash is gone.
    const std::vector<std::string> problems = life_.LoadState();
    passwords_.Start();
    controller_.SetMailDetails(ReadDesktopSettings(UserSettings(paths::ConfigFolder())).MailDetails);

    // The character window measured its work area when it was made; it stays on top by its
    // window type.
    presentation_.ApplyColorTheme();
    ScanNavigators(programFolder_, Config.NavigatorId.Text());
    controller_.AddLog(0, cp932::Text("システム情報"), cp932::Text("アプリケーション起動"));
    if (!instance.Problem().empty()) {
        controller_.AddLog(kErrorLevel, cp932::Text("エラー"), cp932::FromUtf8Lossy(instance.Problem()));
    }
    tray_.ReportRegistrationFailure([this](int level, const std::string& category, const std::string& message) {
        controller_.AddLog(level, category, message);
    });
    for (const std::string& problem : problems) controller_.AddLog(kErrorLevel, cp932::Text("エラー"), problem);

    // The character is read while the splash stands, so that it appears as soon as the splash goes.
    TForm9::ShowSplash(nullptr, [this] { character_.PreloadNavigator(NavigatorIndex); });
    for (const std::string& problem : problems) {
        // A Stop closes the active box through done(0) and sets stopRequested_, so the remaining
        // problems are skipped.
        if (stopRequested_) break;
        presentation_.MessageBox(problem, cp932::Text("メッセージ"), TMessageButtons::Ok, TMessageIcon::Warning);
    }
    if (!stopRequested_) FirstShow();
    // Checked again: the first show may stand in a message of its own (a character set that
    // cannot be loaded), and a stop that closed it must still end the program.
    if (stopRequested_) Exit(TExitReason::Signal);
    // Start returns true even after a stop, because Exit has already run.
    return true;
}

void TLumiquill::WatchStopSignals(TSignalPipe& stopSignals)
{
    stopSignals.Watch(loop_, [this](int) { Stop(TExitReason::Signal); });
}

void TLumiquill::Stop(TExitReason reason)
{
    if (started_) {
        // Only the reason of the first request is kept while unwinding is pending. For example, a
        // signal followed by a session end still exits with Signal.
        if (!unwound_.Pending()) stopReason_ = reason;
        commands_.Close();
        unwound_.Request();
        return;
    }
    stopRequested_ = true;
    // Only a QMessageBox that is the active modal widget is closed; any other modal window stays
    // open.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->done(0);
}

void TLumiquill::Open(TSingleInstance& instance)
{
    // started_ must be set before the gate opens, and it also lets the session's CheckSoon reach
    // the controller.
    started_ = true;
    commands_.Open(controller_);
    instance.Serve(loop_, [this] { presentation_.ShowAndRestore(); });
}

void TLumiquill::Exit(TExitReason reason)
{
    // Exit can be reached from unwinding, from a close request and from Start, but the exit
    // sequence runs only once.
    if (life_.Exited()) return;
    // The gate closes first so that no command arrives during the exit. Checking and push stop
    // before the exit sequence runs.
    commands_.Close();
    controller_.MenuStop();
    controller_.ClosePush();
    std::optional<TWindowPlace> place;
    // The window place is passed only when the character was shown; otherwise the exit sequence
    // gets nullopt.
    if (shown_) place = TWindowPlace{character_.x(), character_.y()};
    const auto failures = life_.RunExitSequence(place, [this] { tray_.RemoveTrayIcon(); });
    // The exit failures are shown only when the user chose to exit; a signal or a session end
    // exits without any boxes.
    if (reason == TExitReason::UserChose) {
        for (const std::string& failure : failures) {
            presentation_.MessageBox(failure, cp932::Text("メッセージ"), TMessageButtons::Ok, TMessageIcon::Error);
        }
    }
    character_.hide();
    bubble_.hide();
    QCoreApplication::quit();
}

void TLumiquill::ReportException(std::string_view what)
{
    const std::string text = cp932::FromUtf8Lossy(what);
    controller_.AddLog(kErrorLevel, cp932::Text("エラー"), text);
    presentation_.MessageBox(text, kApplicationTitle, TMessageButtons::Ok, TMessageIcon::Error);
}

void TLumiquill::WireDesktop()
{
    // The current network state is passed before the change handler is set, so the controller
    // starts with the right value.
    controller_.SetNetworkDown(session_.NetworkDown());
    session_.OnNetworkDownChanged = [this](SessionEvents*, bool down) { controller_.SetNetworkDown(down); };
    session_.OnSleepChanged = [this](SessionEvents*, bool sleeping) { controller_.SetSleeping(sleeping); };
    session_.OnCheckSoon = [this](SessionEvents*, SessionEvents::Reason) {
        if (started_) controller_.CheckSoon();
    };
    notifier_.OnActivated = [this](DesktopNotifier*) { presentation_.ShowAndRestore(); };
    notifier_.OnFailed = [this](DesktopNotifier*, const std::string& message) {
        controller_.AddLog(kErrorLevel, cp932::Text("エラー"), cp932::FromUtf8Lossy(message));
    };
    controller_.OnMailAnnounced = [this](TMainController*, const std::string& summary, bool characterWasHidden) {
        // The desktop settings are read at every announcement, so changing them takes effect on
        // the next mail. A notification goes out only when the character was hidden.
        if (characterWasHidden && ReadDesktopSettings(UserSettings(paths::ConfigFolder())).DesktopNotification) {
            notifier_.Notify(cp932::Text("新着メール"), summary, controller_.AnnouncedDetails());
        }
    };
    controller_.OnAnnouncementEnded = [this](TMainController*) { notifier_.Close(); };
}

void TLumiquill::WireKeyring()
{
    controller_.SetPasswordSource(passwords_.Source());
    settingsHost_.SetPasswordKeyring(passwords_);
    passwords_.OnProblem = [this](const std::string& message) { controller_.AddLog(kErrorLevel, cp932::Text("エラー"), message); };
    // Passwords come from a keyring after the start (or after its unlock prompt): accounts that
    // could not idle without theirs get their connections then.
    passwords_.SetOnRead([this] { controller_.PasswordsArrived(); });
    passwords_.OnFinished = [this](const Status& outcome, bool on) {
        // A failed move is both logged and shown. A successful one is only logged, with its
        // direction taken from `on`.
        if (!outcome) {
            const std::string text = cp932::FromUtf8Lossy(outcome.error().message);
            controller_.AddLog(kErrorLevel, cp932::Text("エラー"), text);
            presentation_.MessageBox(text, cp932::Text("メッセージ"), TMessageButtons::Ok, TMessageIcon::Error);
            return;
        }
        controller_.AddLog(0, cp932::Text("システム情報"),
                           cp932::Text(on ? "パスワードをキーリングに移しました" : "パスワードをアカウントファイルに戻しました"));
    };
}

TForm2& TLumiquill::Settings()
{
    // The dialog is created on first use and then kept, which RaiseSettingsInUse relies on.
    if (!settings_) settings_ = std::make_unique<TForm2>(settingsHost_, prompts_, &character_);
    return *settings_;
}

TForm_EventLog& TLumiquill::EventLogView()
{
    if (!logView_) logView_ = std::make_unique<TForm_EventLog>(dataFolder_, &character_);
    return *logView_;
}

TForm8& TLumiquill::Version()
{
    if (!version_) version_ = std::make_unique<TForm8>(&character_);
    return *version_;
}

void TLumiquill::FirstShow()
{
    character_.LoadNavigator(NavigatorIndex);
    // A stop while its failure message stood: nothing is shown and no check begins.
    if (stopRequested_) return;
    character_.SetNavigatorState(NS_NORMAL);
    character_.SetCharacterTranslucency(Config.CharacterTranslucency);
    bubble_.SetMessageTranslucency(Config.MessageTranslucency);
    character_.show();
    // Exit saves the window place only once shown_ is set. controller_.FirstShow runs last, after
    // the windows are visible.
    shown_ = true;
    controller_.FirstShow();
}
