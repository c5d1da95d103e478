// lumiquill: the mail notifier a person runs. One copy per user: a second start asks the running
// copy to show itself and ends. Otherwise it builds the windows and the controller, reads the
// settings, accounts and seen-mail lists, shows the splash and then the character, whose first
// appearance begins the first check. It ends through one exit sequence that saves everything:
// from the menu after a question, or without one on SIGTERM, SIGHUP, SIGINT and the end of the
// desktop session.

#include "app/program/Application.h"
#include "app/program/Lumiquill.h"
#include "platform/desktop/LaunchEnvironment.h"
#include "platform/desktop/SignalPipe.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/files/Paths.h"
#include "platform/loop/qt/QtEventLoop.h"
#include "platform/text/Cp932.h"
#include "platform/text/qt/QtText.h"
#include "ui/character/WindowSystem.h"

#include <QFont>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSessionManager>

#include <cstdio>
#include <memory>
#include <string_view>

namespace {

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
