#include "ui/tray/UnitNotifyWindow.h"

#include "platform/text/Cp932.h"
#include "ui/art/BubbleArt.h"
#include "ui/bubble/UnitFukidashi.h"

#include <QEvent>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

constexpr int kErrorLevel = 10;

// A window type that keeps a window out of the taskbar and the task switcher.
bool KeepsOutOfTaskbar(Qt::WindowFlags flags)
{
    const Qt::WindowType type = static_cast<Qt::WindowType>(int(flags & Qt::WindowType_Mask));
    return type == Qt::Tool || type == Qt::SplashScreen || type == Qt::ToolTip || type == Qt::Popup;
}

}  // namespace

TNotifyWindow::TNotifyWindow(QWidget& mainWindow, QMenu* popupMenu, TForm_Msg* bubble)
    : mainWindow_(mainWindow), popupMenu_(popupMenu), bubble_(bubble)
{
    TrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    mainWindow_.installEventFilter(this);
}

TNotifyWindow::~TNotifyWindow()
{
    mainWindow_.removeEventFilter(this);
    RemoveTrayIcon();
}

bool TNotifyWindow::RegisterTrayIcon()
{
    if (!trayIcon_) {
        trayIcon_ = std::make_unique<QSystemTrayIcon>(ProgramIcon());
        trayIcon_->setToolTip(ToolTip());
        if (popupMenu_) trayIcon_->setContextMenu(popupMenu_);
        connect(trayIcon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick || (reason == QSystemTrayIcon::Trigger && hiddenInTray_)) {
                RestoreFromTray();
                // The user asked for the character: it may have the keyboard.
                mainWindow_.activateWindow();
            }
        });
    }
    // Shown even without a tray: Qt puts it there as soon as a tray appears.
    trayIcon_->show();
    registered_ = TrayAvailable();
    registrationFailed_ = !registered_;
    return registered_;
}

void TNotifyWindow::SetMailDetailTip(const std::string& firstLineUtf8)
{
    detailTip_ = QString::fromUtf8(firstLineUtf8.data(), static_cast<qsizetype>(firstLineUtf8.size()));
    if (trayIcon_) trayIcon_->setToolTip(ToolTip());
}

QString TNotifyWindow::ToolTip() const
{
    const QString name = QStringLiteral("Korvane Lumiquill");
    // Plain text for every kind of tray: a tray host over D-Bus takes the tip as a plain title,
    // and a tip Qt shows itself is read as markup only when its first line looks like markup,
    // which our name never does; so a subject's "<b>" or "&amp;" shows as typed everywhere.
    return detailTip_.isEmpty() ? name : name + QLatin1Char('\n') + detailTip_;
}

void TNotifyWindow::RemoveTrayIcon()
{
    if (trayIcon_) trayIcon_->hide();
    registered_ = false;
}

void TNotifyWindow::ReportRegistrationFailure(const TLogHook& addLog) const
{
    if (!registrationFailed_ || !addLog) return;
    addLog(kErrorLevel, cp932::Text("エラー"), cp932::Text("タスクトレイに登録できません"));
}

void TNotifyWindow::MinimizeToTray()
{
    if (hiddenInTray_) return;
    if (bubble_ != nullptr) bubble_->PutAway();
    hiddenInTray_ = true;
    changingWindow_ = true;
    if (trayIcon_ && trayIcon_->isVisible() && TrayAvailable()) {
        minimized_ = TMinimized::IntoTray;
        mainWindow_.hide();
    } else {
        // No tray to come back from: an ordinary minimise, with the window where the user looks
        // for minimised windows.
        minimized_ = TMinimized::OrdinaryMinimize;
        savedFlags_ = mainWindow_.windowFlags();
        if (KeepsOutOfTaskbar(savedFlags_)) {
            mainWindow_.setWindowFlags((savedFlags_ & ~Qt::WindowType_Mask & ~Qt::X11BypassWindowManagerHint) |
                                       Qt::Window);
        }
        mainWindow_.showMinimized();
    }
    changingWindow_ = false;
}

void TNotifyWindow::RestoreFromTray()
{
    changingWindow_ = true;
    const bool wasHidden = hiddenInTray_;
    hiddenInTray_ = false;
    if (minimized_ == TMinimized::OrdinaryMinimize && mainWindow_.windowFlags() != savedFlags_) {
        mainWindow_.setWindowFlags(savedFlags_);
    }
    minimized_ = TMinimized::No;
    mainWindow_.setWindowState(mainWindow_.windowState() & ~Qt::WindowMinimized);
    mainWindow_.show();
    // Raised, not activated: new mail brings the character back while the user types elsewhere.
    mainWindow_.raise();
    changingWindow_ = false;
    if (wasHidden && bubble_ != nullptr) bubble_->BringBack();
}

bool TNotifyWindow::CharacterShown() const
{
    return !hiddenInTray_ && mainWindow_.isVisible() && !(mainWindow_.windowState() & Qt::WindowMinimized);
}

bool TNotifyWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The user brought the minimised window back through the taskbar or the task switcher.
    if (watched == &mainWindow_ && event->type() == QEvent::WindowStateChange && !changingWindow_ &&
        minimized_ == TMinimized::OrdinaryMinimize && !(mainWindow_.windowState() & Qt::WindowMinimized)) {
        // Not from inside the window's own event: restoring changes its type, which makes a new
        // native window.
        QMetaObject::invokeMethod(this, [this] {
            if (minimized_ == TMinimized::OrdinaryMinimize) RestoreFromTray();
        }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}
