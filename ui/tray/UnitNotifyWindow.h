#pragma once
// TNotifyWindow: the program's icon in the task tray, and putting the character away and back.
//
// MinimizeToTray hides the character window and the bubble (remembering whether the bubble was
// shown) and sets HiddenInTray; RestoreFromTray brings both back (the bubble only if nothing
// closed it meanwhile), clears the flag and raises the character without activating it. A
// double-click on the tray icon restores and activates, and so does a plain click while the
// character is away (tray hosts that speak the StatusNotifierItem protocol send only that); the
// right button opens the character's popup menu.
//
// A desktop without a tray: the program still runs. Whether a tray is there is decided at each
// minimise: without one, minimising becomes an ordinary minimise in which the character window
// drops its tool type (which keeps it out of the taskbar and the task switcher), so that the user
// finds it there. It gets its type back when it is restored: by the window system, by
// RestoreFromTray (starting the program again, new mail), or by the tray icon.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QMenu;
class QSystemTrayIcon;
class TForm_Msg;

class TNotifyWindow : public QObject {
    Q_OBJECT
public:
    using TLogHook = std::function<void(int Level, const std::string& Category, const std::string& Message)>;
    enum class TMinimized { No, IntoTray, OrdinaryMinimize };

    // `mainWindow` is the character window; `popupMenu` (may be null) its menu; `bubble` (may be
    // null) the speech bubble. All must outlive this object.
    TNotifyWindow(QWidget& mainWindow, QMenu* popupMenu, TForm_Msg* bubble);
    ~TNotifyWindow() override;

    // Puts the icon (tip "Korvane Lumiquill") into the tray. False when the desktop has no tray
    // now; the icon still appears if a tray starts later.
    bool RegisterTrayIcon();
    bool Registered() const noexcept { return registered_; }
    // Takes the icon out of the tray (at the end of the program).
    void RemoveTrayIcon();
    // Writes the entry for a failed registration — level 10, "エラー", "タスクトレイに登録できません"
    // — when the registration failed. Called once the data folder and the settings are there.
    void ReportRegistrationFailure(const TLogHook& addLog) const;

    void MinimizeToTray();
    void RestoreFromTray();
    // True while the character is in the tray or minimised.
    bool HiddenInTray() const noexcept { return hiddenInTray_; }
    // False while the character is in the tray, minimised or hidden.
    bool CharacterShown() const;
    TMinimized Minimized() const noexcept { return minimized_; }

    // While the bubble shows the new mails' detail lines, the icon's tip names the first of them
    // (UTF-8) under the program's name; an empty line gives the usual tip back. The line stays
    // plain text: see ToolTip for why no tray reads it as markup.
    void SetMailDetailTip(const std::string& firstLineUtf8);
    // The tip the icon has, or will have once it is registered.
    QString ToolTip() const;

    QSystemTrayIcon* TrayIcon() noexcept { return trayIcon_.get(); }
    // Whether a tray is there now; QSystemTrayIcon::isSystemTrayAvailable by default.
    std::function<bool()> TrayAvailable;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& mainWindow_;
    QPointer<QMenu> popupMenu_;
    TForm_Msg* bubble_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    QString detailTip_;  // the first detail line, as plain text; empty without details
    bool registered_ = false;
    bool registrationFailed_ = false;
    bool hiddenInTray_ = false;
    TMinimized minimized_ = TMinimized::No;
    Qt::WindowFlags savedFlags_;
    bool changingWindow_ = false;  // our own flag and state changes are not the user's restore
};
