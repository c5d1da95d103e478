/*
 * Shows a frameless, always-on-top picture modally and lets it close only when its single-shot
 * timer fires. The constructor builds the label and timer. showEvent starts the timer. Timer1Timer
 * sets timedOut_ and ends the modal loop. Until then, closeEvent and reject refuse to close the
 * window, and keyPressEvent swallows keys. ShowSplash creates one splash on the stack, can
 * schedule a callback on it, and runs exec.
 */
#include "dialogs/UnitSplash.h"

#include "ui/controls/DesktopPlace.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>

TForm9::TForm9(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      Image1(new QLabel(this)),
      Timer1(new QTimer(this))
{
    setObjectName("Form9");
    // The splash appears without taking focus from whatever window is active.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kWidth, kHeight);
    Image1->setObjectName("Image1");
    Image1->setGeometry(0, 0, kWidth, kHeight);
    Image1->setPixmap(QPixmap(":/dialogs/splash.png"));
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kShowMs);
    Timer1->setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the splash stands its full three seconds.
    Timer1->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, &TForm9::Timer1Timer);
    // Centred on the desktop the program starts on.
    CentreOnDesktop(*this, owner);
}

void TForm9::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A second showEvent neither restarts a running timer nor starts it again after it has fired.
    if (!timedOut_ && !Timer1->isActive()) Timer1->start();
}

void TForm9::Timer1Timer()
{
    timedOut_ = true;
    // timedOut_ is set before done so that the closeEvent and reject guards pass any later request
    // through; done ends the exec in ShowSplash.
    done(QDialog::Accepted);
}

void TForm9::closeEvent(QCloseEvent* event)
{
    if (timedOut_)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

void TForm9::keyPressEvent(QKeyEvent* event)
{
    // Keys never reach QDialog, so Escape cannot call reject and Enter cannot press a default
    // button.
    event->accept();
}

void TForm9::reject()
{
    if (timedOut_) QDialog::reject();
}

void TForm9::ShowSplash(QWidget* owner, const std::function<void()>& whileShown)
{
    TForm9 splash(owner);
    // The callback is bound to the splash as its context, so it is dropped if the splash is gone
    // first. It runs inside exec's loop; if it takes longer than the remaining time, the timeout
    // is only handled after it returns.
    if (whileShown) QTimer::singleShot(kWorkDelayMs, &splash, whileShown);
    splash.exec();
}
