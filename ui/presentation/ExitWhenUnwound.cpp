#include "ui/presentation/ExitWhenUnwound.h"

#include <QApplication>
#include <QDialog>
#include <QThread>
#include <QWidget>

TExitWhenUnwound::TExitWhenUnwound(std::function<void()> exit, int retryMs, int tries)
    : exit_(std::move(exit)), triesLeft_(tries), tries_(tries)
{
    retry_.setSingleShot(true);
    retry_.setInterval(retryMs);
    QObject::connect(&retry_, &QTimer::timeout, [this] { Try(); });
}

bool TExitWhenUnwound::CancelTopmostModal()
{
    if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        return true;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return false;
    // Code 0 is "rejected" for a dialog and no button at all for a message box: a question is
    // answered "no", a form is cancelled.
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->done(0);
    else modal->close();
    return true;
}

void TExitWhenUnwound::Request()
{
    if (done_) return;
    // A request that waits goes on waiting, unless no loop runs any more: the loops may all have
    // been ended under it (the session's end quits the program), and the retry would never come.
    if (pending_ && QThread::currentThread()->loopLevel() > 0) return;
    pending_ = true;
    triesLeft_ = tries_;
    Try();
}

void TExitWhenUnwound::Try()
{
    // The program's own loop is level 1; level 0 is before or after it.
    if (QThread::currentThread()->loopLevel() > 1 && triesLeft_ > 0) {
        --triesLeft_;
        CancelTopmostModal();
        retry_.start();
        return;
    }
    retry_.stop();
    pending_ = false;
    done_ = true;
    if (exit_) exit_();
}
