// lumiquill: the mail notifier a person runs. One copy per user: a second start asks the running
// copy to show itself and ends. Otherwise it builds the windows and the controller, reads the
// settings, accounts and seen-mail lists, shows the splash and then the character, whose first
// appearance begins the first check. It ends through one exit sequence that saves everything:
// from the menu after a question, or without one on SIGTERM, SIGHUP, SIGINT and the end of the
// desktop session.
#include "app/MainController.h"
#include "app/ProgramLife.h"
#include "dialogs/DialogPrompts.h"
#include "dialogs/SettingsHost.h"
#include "dialogs/UnitConfig.h"
#include "dialogs/UnitSplash.h"
#include "dialogs/UnitVersion.h"
#include "launcher/KorvaneMailControl.h"
#include "log/viewer/UnitLogView.h"
#include "platform/desktop/Autostart.h"
#include "platform/desktop/DesktopSettings.h"
#include "platform/desktop/LaunchEnvironment.h"
#include "platform/desktop/SignalPipe.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/desktop/qt/DesktopNotifier.h"
#include "platform/desktop/qt/SessionEvents.h"
#include "platform/files/Paths.h"
#include "platform/files/UserSettings.h"
#include "platform/loop/qt/QtEventLoop.h"
#include "platform/network/Resolver.h"
#include "platform/network/TcpTransport.h"
#include "platform/text/Cp932.h"
#include "platform/text/qt/QtText.h"
#include "store/AccountFile.h"
#include "store/ConfigRecord.h"
#include "store/ScrambleKey.h"
#include "ui/bubble/UnitFukidashi.h"
#include "ui/character/CharacterWindow.h"
#include "ui/character/ColorThemes.h"
#include "ui/character/DefaultCharacterSet.h"
#include "ui/character/NavigatorTable.h"
#include "ui/character/WindowSystem.h"
#include "ui/presentation/DesktopPresentation.h"
#include "ui/presentation/ExitWhenUnwound.h"
#include "ui/sound/KorvaneSound.h"
#include "ui/sound/qt/QtSoundPlayer.h"
#include "ui/tray/UnitNotifyWindow.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSessionManager>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kApplicationTitle = "Korvane Lumiquill";
constexpr std::int32_t kErrorLevel = 10;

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

// Exceptions that escape a Qt event handler (a menu item, a button) are caught here, as those of
// the loop's own handlers are caught at its dispatch: nothing unwinds through Qt.
class TApplication final : public QApplication {
public:
    using QApplication::QApplication;
    std::function<void(std::string_view what)> OnException;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            Report(e.what());
        } catch (...) {
            Report("unknown exception");
        }
        return false;
    }

private:
    void Report(std::string_view what)
    {
        try {
            if (OnException) OnException(what);
        } catch (...) {
        }
    }
};

// What the settings dialog and the account editor reach: the character window, the bubble and
// the controller, whose table operations keep every per-position table with its account.
class TProgramSettingsHost final : public TSettingsHost {
public:
    TProgramSettingsHost(EventLoop& loop, TMainController& controller, TProgramLife& life, TCharacterWindow& character,
                         TForm_Msg& bubble, TDesktopPresentation& presentation, std::string programFolder,
                         std::string dataFolder)
        : loop_(loop),
          controller_(controller),
          life_(life),
          character_(character),
          bubble_(bubble),
          presentation_(presentation),
          programFolder_(std::move(programFolder)),
          dataFolder_(std::move(dataFolder))
    {
    }

    // Whether the dialog put a whole new table in place since the last call.
    bool TakeTableReplaced() noexcept { return std::exchange(tableReplaced_, false); }

    std::vector<std::string> ColorThemeNames() const override
    {
        std::vector<std::string> names;
        for (int i = 0; i <= ColorThemeLastIndex; ++i) names.push_back(ColorThemes[i].Name.Text());
        return names;
    }
    std::vector<TNavigatorChoice> Navigators() const override
    {
        std::vector<TNavigatorChoice> list;
        for (int i = 0; i < NavigatorCount; ++i) list.push_back({NavigatorTable[i].Name.Text(), NavigatorTable[i].Id.Text()});
        return list;
    }
    void BeginSettings() override { controller_.BeginSettingsDialog(); }
    void EndSettings() override { controller_.EndSettingsDialog(); }
    void SetCharacterTranslucency(int percent) override { character_.SetCharacterTranslucency(percent); }
    void SetMessageTranslucency(int percent) override { bubble_.SetMessageTranslucency(percent); }
    void SetWaitInterval(std::uint32_t milliseconds) override { controller_.Timer_Wait().SetInterval(milliseconds); }
    void ApplyColorTheme() override
    {
        presentation_.ApplyColorTheme();
        bubble_.RepaintMessageWindow();
    }
    void LoadNavigator(int index) override
    {
        if (character_.LoadNavigator(index)) NavigatorIndex = index;
    }
    void SetNavigatorState(TNavigatorState state) override { presentation_.SetNavigatorState(state); }
    void AddAccount(const TAccountRecord& account) override { controller_.AddAccount(account); }
    void ReplaceAccount(int index, const TAccountRecord& account) override { controller_.ReplaceAccount(index, account); }
    void RemoveAccount(int index) override { controller_.RemoveAccount(index); }
    void ReplaceAccountTable(std::span<const TAccountRecord> accounts, std::int32_t count) override
    {
        life_.ReplaceAccounts(accounts, count);
        tableReplaced_ = true;
    }
    void ClearSeenLists() override { controller_.ClearComparisonLists(); }
    Status LoadOwnAccounts(TAccountTable accounts, std::int32_t& count) override
    {
        return LoadAccounts(accounts, count, dataFolder_, LoadScrambleKey(programFolder_));
    }
    Status SaveAccounts(std::span<const TAccountRecord> accounts, std::int32_t count) override
    {
        return ::SaveAccounts(accounts, count, dataFolder_, LoadScrambleKey(programFolder_));
    }
    EventLoop& Loop() override { return loop_; }

    // The special page's desktop settings live in the per-user settings store; the store is read
    // afresh each time, so the window position written at exit and these never overwrite each other.
    std::optional<TDesktopOptions> DesktopOptions() const override
    {
        const DesktopSettings stored = ReadDesktopSettings(UserSettings(paths::ConfigFolder()));
        return TDesktopOptions{stored.StartAtLogin, stored.DesktopNotification};
    }
    Status ApplyDesktopOptions(const TDesktopOptions& options) override
    {
        UserSettings store(paths::ConfigFolder());
        // A store that could not be read shows defaults, not the user's choices: nothing of it is
        // applied, not even the login entry, and the save's refusal says why.
        if (Status readable = store.ReadStatus(); !readable) return readable;
        DesktopSettings stored = ReadDesktopSettings(store);
        stored.DesktopNotification = options.DesktopNotification;
        const Status entry = ApplyStartAtLogin(options.StartAtLogin, programPath_);
        // Only what is in effect is stored, so the next opening shows the truth.
        if (entry) stored.StartAtLogin = options.StartAtLogin;
        WriteDesktopSettings(store, stored);
        const Status saved = store.Save();
        return entry ? saved : entry;
    }
    void SetProgramPath(std::string path) { programPath_ = std::move(path); }

private:
    std::string programPath_;
    EventLoop& loop_;
    TMainController& controller_;
    TProgramLife& life_;
    TCharacterWindow& character_;
    TForm_Msg& bubble_;
    TDesktopPresentation& presentation_;
    std::string programFolder_;
    std::string dataFolder_;
    bool tableReplaced_ = false;
};

std::string ProgramPath()
{
    char buffer[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

// The program: its windows, the controller, and the life from start-up to exit.
class TLumiquill {
public:
    enum class TExitReason { UserChose, Signal, SessionEnd };

    explicit TLumiquill(QtEventLoop& loop)
        : loop_(loop),
          programFolder_(paths::ProgramFolder()),
          dataFolder_(paths::DataFolder()),
          resolver_(loop),
          transport_(loop, resolver_),
          character_(loop, &commands_),
          bubble_(loop, &commands_),
          tray_(character_, character_.PopupMenu(), &bubble_),
          sound_(loop, std::make_unique<QtSoundPlayer>()),
          presentation_({character_, bubble_, tray_, sound_, mailer_, [this] { Version().About1Click(); }, programFolder_, loop}),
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
            Settings().EditSettings();
            if (settingsHost_.TakeTableReplaced()) life_.AccountTableReplaced();
            return false;
        };
        controller_.OnShowEventLog = [this](TMainController*) { EventLogView().ShowEventLog(); };
        controller_.OnMinimizeToTray = [this](TMainController*) { tray_.MinimizeToTray(); };
        controller_.OnCloseRequested = [this](TMainController*) { Exit(TExitReason::UserChose); };
        settingsHost_.SetProgramPath(ProgramPath());
        commands_.RaiseSettingsInUse = [this] { return settings_ && settings_->RaiseIfInUse(); };
        // A close of the character through the window manager asks the exit question (the window
        // does that itself); at the end of the session it exits without one.
        character_.OnSessionClose = [this](TCharacterWindow*) { Stop(TExitReason::SessionEnd); };
        WireDesktop();
    }

    ~TLumiquill() { commands_.Close(); }

    // The start-up sequence. False when the program must end at once (no default character-set
    // library: nothing has been written then).
    bool Start(TSingleInstance& instance)
    {
        BuildColorThemes();
        tray_.RegisterTrayIcon();
        if (!CheckDefaultCharacterLibrary(programFolder_)) return false;
        NavigatorCount = 0;

        const std::vector<std::string> problems = life_.LoadState();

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

        TForm9::ShowSplash(nullptr);
        for (const std::string& problem : problems) {
            if (stopRequested_) break;
            presentation_.MessageBox(problem, cp932::Text("メッセージ"), TMessageButtons::Ok, TMessageIcon::Warning);
        }
        if (!stopRequested_) FirstShow();
        // Checked again: the first show may stand in a message of its own (a character set that
        // cannot be loaded), and a stop that closed it must still end the program.
        if (stopRequested_) Exit(TExitReason::Signal);
        return true;
    }

    // The stop signals, from before start-up on. During start-up a signal only ends it: a message
    // box standing then is closed, the character is never shown, no check begins, and the exit
    // sequence runs once start-up has come back.
    void WatchStopSignals(TSignalPipe& stopSignals)
    {
        stopSignals.Watch(loop_, [this](int) { Stop(TExitReason::Signal); });
    }

    // An exit without a question (a stop signal, the end of the desktop session). Before start-up
    // has finished it only ends start-up, which then runs the exit sequence itself: exiting at once
    // would let start-up go on afterwards, show the character and begin a check after everything
    // had been saved. Afterwards an open modal window (the settings dialog, the log viewer, a
    // message box) is cancelled first and the exit sequence runs back in the program's own loop.
    void Stop(TExitReason reason)
    {
        if (started_) {
            if (!unwound_.Pending()) stopReason_ = reason;
            commands_.Close();
            unwound_.Request();
            return;
        }
        stopRequested_ = true;
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->done(0);
    }

    // From now on the menu, the bubble, the tray and a second copy reach the program.
    void Open(TSingleInstance& instance)
    {
        started_ = true;
        commands_.Open(controller_);
        instance.Serve(loop_, [this] { presentation_.ShowAndRestore(); });
    }

    // The exit sequence, once, however the exit came; then the loop ends.
    void Exit(TExitReason reason)
    {
        if (life_.Exited()) return;
        commands_.Close();
        controller_.MenuStop();
        std::optional<TWindowPlace> place;
        if (shown_) place = TWindowPlace{character_.x(), character_.y()};
        const auto failures = life_.RunExitSequence(place, [this] { tray_.RemoveTrayIcon(); });
        if (reason == TExitReason::UserChose) {
            for (const std::string& failure : failures) {
                presentation_.MessageBox(failure, cp932::Text("メッセージ"), TMessageButtons::Ok, TMessageIcon::Error);
            }
        }
        character_.hide();
        bubble_.hide();
        QCoreApplication::quit();
    }

    // An exception that escaped a handler: logged and shown; the program goes on.
    void ReportException(std::string_view what)
    {
        const std::string text = cp932::FromUtf8Lossy(what);
        controller_.AddLog(kErrorLevel, cp932::Text("エラー"), text);
        presentation_.MessageBox(text, kApplicationTitle, TMessageButtons::Ok, TMessageIcon::Error);
    }

    bool Exited() const noexcept { return life_.Exited(); }

private:
    // After sleep, and when the network comes back, the next check comes soon; while the system
    // reports no network, repeated temporary failures do not pop the bubble up. New mail found
    // while the character was away is also told by a desktop notification when the user chose so.
    void WireDesktop()
    {
        controller_.SetNetworkDown(session_.NetworkDown());
        session_.OnNetworkDownChanged = [this](SessionEvents*, bool down) { controller_.SetNetworkDown(down); };
        session_.OnCheckSoon = [this](SessionEvents*, SessionEvents::Reason) {
            if (started_) controller_.CheckSoon();
        };
        notifier_.OnActivated = [this](DesktopNotifier*) { presentation_.ShowAndRestore(); };
        notifier_.OnFailed = [this](DesktopNotifier*, const std::string& message) {
            controller_.AddLog(kErrorLevel, cp932::Text("エラー"), cp932::FromUtf8Lossy(message));
        };
        controller_.OnMailAnnounced = [this](TMainController*, const std::string& summary, bool characterWasHidden) {
            if (characterWasHidden && ReadDesktopSettings(UserSettings(paths::ConfigFolder())).DesktopNotification) {
                notifier_.Notify(cp932::Text("新着メール"), summary);
            }
        };
        controller_.OnAnnouncementEnded = [this](TMainController*) { notifier_.Close(); };
    }

    // The settings dialog, the log viewer and the version window are made when first asked for
    // and then kept (they remember where the user put them): most runs never open them, and
    // made at start they would weigh on the resident program for its whole life.
    TForm2& Settings()
    {
        if (!settings_) settings_ = std::make_unique<TForm2>(settingsHost_, prompts_, &character_);
        return *settings_;
    }
    TForm_EventLog& EventLogView()
    {
        if (!logView_) logView_ = std::make_unique<TForm_EventLog>(dataFolder_, &character_);
        return *logView_;
    }
    TForm8& Version()
    {
        if (!version_) version_ = std::make_unique<TForm8>(&character_);
        return *version_;
    }

    void FirstShow()
    {
        character_.LoadNavigator(NavigatorIndex);
        // A stop while its failure message stood: nothing is shown and no check begins.
        if (stopRequested_) return;
        character_.SetNavigatorState(NS_NORMAL);
        character_.SetCharacterTranslucency(Config.CharacterTranslucency);
        bubble_.SetMessageTranslucency(Config.MessageTranslucency);
        character_.show();
        shown_ = true;
        controller_.FirstShow();
    }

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

// The data and settings folders hold what the program runs as the user (a mail program's command
// among the settings): when another user owns them or may write them they are not used at all,
// and the program ends with a message before it reads or writes anything there.
bool UserFoldersAreTheUsersOwn()
{
    const Status folders = paths::PrepareUserFolders();
    if (folders) return true;
    std::fprintf(stderr, "lumiquill: %s\n", folders.error().message.c_str());
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kApplicationTitle),
                    cp932::ToQString(cp932::Text("データフォルダまたは設定フォルダを安全に使えないため、"
                                                 "終了します。\n") +
                                     cp932::FromUtf8Lossy(folders.error().message)),
                    QMessageBox::Ok);
    box.exec();
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    // Before the program sets anything for itself: what the programs it starts get.
    RememberLaunchEnvironment();
    ChooseWindowSystem();
    TApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
    QApplication::setApplicationDisplayName(QString::fromLatin1(kApplicationTitle));
    QApplication::setQuitOnLastWindowClosed(false);
    // The stored default font keeps its name; on this desktop a Japanese proportional font
    // stands in for it wherever it is asked for.
    QFont::insertSubstitution(QString::fromUtf8("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"));

    // The stop signals are taken from the first moment and acted on once start-up has finished.
    auto stopSignals = TSignalPipe::Install();
    if (!stopSignals) std::fprintf(stderr, "lumiquill: %s\n", stopSignals.error().message.c_str());

    if (!UserFoldersAreTheUsersOwn()) return 1;
    auto instance = TSingleInstance::Acquire();
    if (instance->Outcome() == TSingleInstance::TOutcome::HandedOver) return 0;

    QtEventLoop loop;
    auto program = std::make_unique<TLumiquill>(loop);
    const auto report = [&program](std::string_view what) { program->ReportException(what); };
    loop.SetExceptionReporter(report);
    application.OnException = report;
    // The end of the desktop session closes the program without a question, saving everything.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, [&program](QSessionManager&) {
        program->Stop(TLumiquill::TExitReason::SessionEnd);
    });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&program] {
        program->Stop(TLumiquill::TExitReason::SessionEnd);
    });

    if (stopSignals) program->WatchStopSignals(*stopSignals.value());
    const bool started = program->Start(*instance);
    if (started && !program->Exited()) {
        program->Open(*instance);
        QApplication::exec();
    }
    application.OnException = nullptr;
    loop.SetExceptionReporter(nullptr);
    program.reset();
    // Both watch the loop: they go before it does.
    instance.reset();
    if (stopSignals) stopSignals.value().reset();
    return started ? 0 : 1;
}
