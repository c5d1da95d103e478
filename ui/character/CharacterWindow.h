#pragma once
// TCharacterWindow: the character window. A small borderless window that stays on top, is kept
// off the taskbar, and shows the loaded navigator inside a 4-pixel frame in the theme's
// CharacterFrameColor. It never takes the keyboard focus when shown; ForceForeground is the one
// exception (the user's choice, made by the controller).
//
// It provides the character window's part of the presentation interface as plain methods; the
// program assembles one TPresentation from it and the bubble, tray and sound.

#include "app/Presentation.h"
#include "platform/loop/EventLoop.h"
#include "platform/loop/TTimer.h"
#include "ui/character/NavigatorLoad.h"
#include "ui/controls/KorvaneWindowControl.h"

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QMenu;

class TCharacterWindow : public QWidget {
    Q_OBJECT
public:
    // `commands` receives the popup menu's commands (it may be set later with SetCommands).
    // The work area is measured now, once.
    explicit TCharacterWindow(EventLoop& loop, TMainCommands* commands = nullptr);
    ~TCharacterWindow() override;

    void SetCommands(TMainCommands* commands) noexcept { commands_ = commands; }

    // --- the presentation's character-window part
    // Stores the state and repaints the character at once.
    void SetNavigatorState(TNavigatorState state);
    TNavigatorState NavigatorState() const noexcept { return state_; }
    // The loaded navigator's texts; the built-in ones until a navigator has loaded.
    const TMessageSlots& Messages() const noexcept { return messages_; }
    // Raises and activates the window (Config.ForceActive: at the start of every account check).
    // A character hidden in the tray or minimised stays so.
    void ForceForeground();
    // False while the character is hidden (in the tray) or minimised.
    bool IsCharacterVisible() const;
    // Popup_Restart visible exactly while checking is halted; the hidden start item enabled
    // exactly while the wait timer is off. The menu's items change at once, so a tray host that
    // shows the menu from another process sees the current state.
    void SetCheckMenuState(bool restartVisible, bool startEnabled);
    // The talk label's start and end events: the animation runs between them. Stopping leaves the
    // frame last drawn until the next repaint.
    void StartTalkAnimation();
    void StopTalkAnimation();
    // Loads NavigatorTable[index] from NavigatorFolder, all or nothing: on any failure the user
    // gets the load failure message and the navigator shown before stays (frames, texts,
    // interval, size and position). Then sizes and places the window.
    bool LoadNavigator(int index);
    // Reads NavigatorTable[index] ahead of its LoadNavigator (while the splash stands), silently:
    // LoadNavigator(index) then takes what was read instead of reading the library again, and a
    // read that failed is reported there, by a second try. Changes nothing that is shown.
    void PreloadNavigator(int index);
    // Config.ColorTheme into the current colours, and the frame repainted in its colour.
    void ApplyColorTheme();
    // 0 switches translucency off; 1..100 gives the window the alpha TranslucencyAlpha(percent).
    void SetCharacterTranslucency(int percent);

    // --- layout
    // Sizes the window to (W + 8) × (H + 8) around a W × H picture and places it by
    // Config.Placement (the saved "Left"/"Top" for placement 4).
    void ArrangeCharacterWindow(int W, int H);
    // The work area measured at creation.
    QRect WorkArea() const noexcept { return workArea_; }
    void SetWorkArea(const QRect& area) noexcept { workArea_ = area; }
    int NavigatorWidth() const noexcept { return navigatorWidth_; }
    int NavigatorHeight() const noexcept { return navigatorHeight_; }

    // --- what the rest of the program reaches
    QMenu* PopupMenu() const noexcept { return menu_.get(); }
    TKorvaneWindowControl* CharacterControl() const noexcept { return control_; }
    QWidget* FramePanel() const noexcept { return panel_; }
    // The alpha in use (255 when translucency is off).
    int CharacterAlpha() const noexcept { return alpha_; }
    bool AnimationRunning() const { return animate_.Enabled(); }
    std::uint32_t AnimationInterval() const { return animate_.Interval(); }
    bool AnimationPhase() const noexcept { return phase_; }
    // The frame the character shows now (-1: none).
    int CurrentFrame() const;
    // One tick of the animation timer (the phase flips in the states that have a pair of frames).
    void Timer_AnimateTimer();

    // Double-click on the character (the bubble types MsgHelp).
    std::function<void(TCharacterWindow* Sender)> OnCharacterDblClick;
    // The window has moved (the bubble follows it).
    std::function<void(TCharacterWindow* Sender)> OnWindowMoved;
    // Menu items that belong to no controller command.
    std::function<void(TCharacterWindow* Sender)> OnShowHelp;
    std::function<void(TCharacterWindow* Sender)> OnOpenHomePage;
    std::function<void(TCharacterWindow* Sender)> OnAbout;
    // A close through the window manager (Alt+F4, the taskbar entry's Close while the character is
    // minimised without a tray) is the user's wish to end the program: the window stays and the
    // exit question is asked (ConfirmExit), as from the menu. At the end of the desktop session
    // nothing is asked: OnSessionClose runs the exit sequence instead.
    std::function<void(TCharacterWindow* Sender)> OnSessionClose;
    // Whether the desktop session is ending now; QGuiApplication::isSavingSession unless replaced
    // (tests).
    std::function<bool()> SessionEnding;
    // Shows a load failure; a message box transient for this window unless replaced (tests).
    std::function<void(TCharacterWindow* Sender, const std::string& text, const std::string& caption)> OnLoadFailed;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenu();
    void KorvaneWindowControl1Paint(TKorvaneWindowControl* Sender);
    void KorvaneWindowControl1MouseDown(TKorvaneWindowControl* Sender, TMouseButton Button, TShiftState Shift, int X,
                                        int Y);
    void BeginDrag(QPoint globalPosition);
    void DragMove(QPoint globalPosition);
    void EndDrag();
    void ApplicationActiveChanged();
    void ReportLoadFailure();

    EventLoop& loop_;
    TMainCommands* commands_ = nullptr;
    QWidget* panel_ = nullptr;
    TKorvaneWindowControl* control_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    QAction* popupRestart_ = nullptr;
    QAction* menuStart_ = nullptr;
    TTimer animate_;
    TNavigatorState state_ = NS_NORMAL;
    bool phase_ = false;
    std::optional<TNavigatorData> navigator_;
    std::optional<TNavigatorData> preloaded_;
    int preloadedIndex_ = -1;
    TMessageSlots messages_;
    int navigatorWidth_ = 96;
    int navigatorHeight_ = 96;
    QRect workArea_;
    int alpha_ = 255;
    bool nativeWayland_ = false;
    bool askingToExit_ = false;  // the exit question of a close stands

    // Dragging: a press waits for the platform's drag distance, so that a double-click still
    // arrives; then the window system's own move, or a move by hand where none is offered.
    enum class DragState { None, Pending, Manual };
    DragState drag_ = DragState::None;
    QPoint dragStart_;
    QPoint windowStart_;
};
