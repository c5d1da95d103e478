/*
 * Builds a frameless, always-on-top tool window: a frame panel, with the character control inset
 * by kFrameWidth, and a popup menu whose items forward to TMainCommands or to the hook callbacks.
 * Navigator data moves from PreloadNavigator and LoadNavigator into navigator_. The paint handler
 * draws navigator_'s frame at the index FrameForState picks from state_ and phase_, while the
 * animate_ timer flips phase_. ArrangeCharacterWindow sizes the panel, the control and the window,
 * then asks CharacterPosition where to put it. Presses on the frame or on the control start a
 * drag, which the event filter on the control follows. Close requests become the exit question, or
 * OnSessionClose at session end.
 */
#include "ui/character/CharacterWindow.h"

#include "platform/files/UserSettings.h"
#include "platform/text/Cp932.h"
#include "platform/text/qt/QtText.h"
#include "store/ConfigRecord.h"
#include "ui/character/CharacterRules.h"
#include "ui/character/ColorThemes.h"
#include "ui/character/NavigatorTable.h"
#include "ui/character/WindowSystem.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

#include <utility>
#include <vector>

namespace {

// Pixels of panel showing on each side of the control; twice this gives the 8 added to W and H.
constexpr int kFrameWidth = 4;

QString Caption(const char* utf8)
{
    return cp932::ToQString(cp932::Text(utf8));
}

void SetPanelColor(QWidget* panel, TColor color)
{
    // Sets the palette's Window role on a copy; the constructor's autoFillBackground makes that
    // role the panel's fill.
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, ToQColor(color));
    panel->setPalette(palette);
    panel->update();
}

}  // namespace

TCharacterWindow::TCharacterWindow(EventLoop& loop, TMainCommands* commands)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
      loop_(loop),
      commands_(commands),
      animate_(loop)
{
    // Showing the window leaves the keyboard focus where it was; only ForceForeground activates
    // it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("Korvane Lumiquill"));
    nativeWayland_ = IsNativeWayland();

    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("Panel1"));
    panel_->setAutoFillBackground(true);
    panel_->move(0, 0);
    SetPanelColor(panel_, CharacterFrameColor);

    control_ = new TKorvaneWindowControl(panel_);
    control_->setObjectName(QStringLiteral("KorvaneWindowControl1"));
    control_->move(kFrameWidth, kFrameWidth);
    control_->SetColor(clWhite);
    control_->SetDoubleBuffered(true);
    control_->OnPaint = [this](TKorvaneWindowControl* sender) { KorvaneWindowControl1Paint(sender); };
    control_->OnMouseDown = [this](TKorvaneWindowControl* sender, TMouseButton button, TShiftState shift, int x,
                                   int y) { KorvaneWindowControl1MouseDown(sender, button, shift, x, y); };
    control_->OnDblClick = [this](TKorvaneWindowControl*) {
        if (OnCharacterDblClick) OnCharacterDblClick(this);
    };
    // The menu opens at the global position of the right-click on the control.
    control_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(control_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { menu_->popup(control_->mapToGlobal(at)); });
    // After a press on the control, the control itself receives the following moves and releases,
    // so the filter passes them to the drag.
    control_->installEventFilter(this);

    // With no primary screen, workArea_ stays an empty QRect.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) workArea_ = screen->availableGeometry();
    SetDefaultMessages(messages_);

    animate_.SetEnabled(false);
    animate_.SetInterval(kDefaultAnimationInterval);
    animate_.OnTimer = [this](TTimer*) { Timer_AnimateTimer(); };

    // Before any navigator is loaded, the default 96 × 96 picture gives a 104 × 104 window.
    BuildMenu();
    panel_->resize(navigatorWidth_ + 2 * kFrameWidth, navigatorHeight_ + 2 * kFrameWidth);
    control_->resize(navigatorWidth_, navigatorHeight_);
    resize(panel_->size());

    // Any change of application state restacks a visible character above windows raised in the
    // meantime.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState) {
        ApplicationActiveChanged();
    });
}

TCharacterWindow::~TCharacterWindow() = default;

void TCharacterWindow::BuildMenu()
{
    // The menu has no parent widget; menu_ alone owns it.
    menu_ = std::make_unique<QMenu>();
    auto item = [this](const char* name, const char* caption, auto action) {
        QAction* a = menu_->addAction(Caption(caption));
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, action);
        return a;
    };
    // commands_ is read when the item is triggered, so a SetCommands after construction still
    // takes effect.
    auto command = [this](void (TMainCommands::*method)()) {
        return [this, method] {
            if (commands_ != nullptr) (commands_->*method)();
        };
    };
    // The std::function member is read when the item is triggered, so callbacks assigned after
    // construction are called.
    auto hook = [this](std::function<void(TCharacterWindow*)> TCharacterWindow::*member) {
        return [this, member] {
            if (this->*member) (this->*member)(this);
        };
    };
    auto separator = [this](const char* name) {
        QAction* a = menu_->addSeparator();
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };

    item("N1", "設定 (&C)", command(&TMainCommands::EditSettings));
    item("N6", "ログ表示 (&V)", command(&TMainCommands::ShowEventLog));
    item("M1", "最小化 (&M)", command(&TMainCommands::MinimizeToTray));
    separator("N3");
    // SetCheckMenuState later toggles this item's visibility and menuStart_'s enabled state; N5
    // and separator N4 are never shown by this code.
    popupRestart_ = item("Popup_Restart", "メールチェックをリスタート (&R)", command(&TMainCommands::RestartChecking));
    popupRestart_->setVisible(false);
    item("Popup_Lock", "メールチェックを停止する (&L)", command(&TMainCommands::LockChecking));
    menuStart_ = item("N2", "開始 (&S)", command(&TMainCommands::MenuStart));
    menuStart_->setVisible(false);
    item("N5", "停止 (&W)", command(&TMainCommands::MenuStop))->setVisible(false);
    separator("N4")->setVisible(false);
    item("N9", "ヘルプを表示 (&H)", hook(&TCharacterWindow::OnShowHelp));
    item("Korvane1", "Korvane ホームページへ (&i)", hook(&TCharacterWindow::OnOpenHomePage));
    item("About1", "バージョン情報 (&P)", hook(&TCharacterWindow::OnAbout));
    separator("N7");
    item("Exit1", "終了 (&X)", command(&TMainCommands::ConfirmExit));
}

void TCharacterWindow::SetNavigatorState(TNavigatorState state)
{
    state_ = state;
    // repaint draws at once, so the new state's frame appears before this returns.
    control_->repaint();
}

int TCharacterWindow::CurrentFrame() const
{
    return FrameForState(state_, phase_);
}

void TCharacterWindow::KorvaneWindowControl1Paint(TKorvaneWindowControl* Sender)
{
    const int frame = CurrentFrame();
    // Nothing is drawn before the first successful load, or in a state without a frame.
    if (!navigator_ || frame < 0) return;
    Sender->Canvas()->Draw(0, 0, navigator_->Frames[static_cast<std::size_t>(frame)]);
}

void TCharacterWindow::Timer_AnimateTimer()
{
    // NS_CHECKING and NS_ERROR have a single frame, so their phase is left alone.
    if (state_ == NS_NORMAL || state_ == NS_NEWMAIL || state_ == NS_NOMAIL) phase_ = !phase_;
    control_->update();
}

void TCharacterWindow::StartTalkAnimation()
{
    phase_ = false;
    animate_.SetEnabled(true);
}

void TCharacterWindow::StopTalkAnimation()
{
    animate_.SetEnabled(false);
    phase_ = false;
}

void TCharacterWindow::ForceForeground()
{
    // Only a character on the desktop is brought forward: one the user put into the tray stays
    // there (the tray and the check cycle keep track of that), as it does when the check finds
    // nothing.
    if (!IsCharacterVisible()) return;
    raise();
    activateWindow();
}

bool TCharacterWindow::IsCharacterVisible() const
{
    return isVisible() && !isMinimized();
}

void TCharacterWindow::SetCheckMenuState(bool restartVisible, bool startEnabled)
{
    popupRestart_->setVisible(restartVisible);
    menuStart_->setEnabled(startEnabled);
}

void TCharacterWindow::ReportLoadFailure()
{
    static const std::string text = cp932::Text("ナビゲータとして登録されているにもかかわらずロードに失敗しました");
    static const std::string caption = cp932::Text("予期しないエラー");
    if (OnLoadFailed) {
        OnLoadFailed(this, text, caption);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, cp932::ToQString(caption), cp932::ToQString(text), QMessageBox::Ok, this);
    box.exec();
}

void TCharacterWindow::PreloadNavigator(int index)
{
    // Clears any earlier preload first, so a failed read leaves nothing behind for LoadNavigator
    // to take.
    preloaded_.reset();
    preloadedIndex_ = -1;
    if (index < 0 || index >= NavigatorCount) return;
    const TNavigatorEntry& entry = NavigatorTable[index];
    auto data = LoadNavigatorData(NavigatorFolder + entry.LibraryFile.Text(), entry.LibraryIndex);
    if (!data) return;
    preloaded_ = std::move(*data);
    preloadedIndex_ = index;
}

bool TCharacterWindow::LoadNavigator(int index)
{
    // The preload is taken out and cleared on every call, whatever the result, so it is used at
    // most once.
    std::optional<TNavigatorData> preloaded = std::move(preloaded_);
    preloaded_.reset();
    const int preloadedIndex = std::exchange(preloadedIndex_, -1);
    if (index < 0 || index >= NavigatorCount) {
        ReportLoadFailure();
        return false;
    }
    // Reads again when nothing was preloaded or the index differs: PreloadNavigator(2) followed by
    // LoadNavigator(3) reads entry 3.
    if (!preloaded || preloadedIndex != index) {
        const TNavigatorEntry& entry = NavigatorTable[index];
        auto data = LoadNavigatorData(NavigatorFolder + entry.LibraryFile.Text(), entry.LibraryIndex);
        if (!data) {
            ReportLoadFailure();
            return false;
        }
        preloaded = std::move(*data);
    }
    // navigator_, texts, interval and size change only after a read has succeeded.
    navigator_ = std::move(*preloaded);
    messages_ = navigator_->Messages;
    animate_.SetInterval(navigator_->AnimationInterval);
    navigatorWidth_ = navigator_->Width();
    navigatorHeight_ = navigator_->Height();
    ArrangeCharacterWindow(navigatorWidth_, navigatorHeight_);
    control_->update();
    return true;
}

void TCharacterWindow::ArrangeCharacterWindow(int W, int H)
{
    SetPanelColor(panel_, CharacterFrameColor);
    panel_->resize(W + 2 * kFrameWidth, H + 2 * kFrameWidth);
    control_->resize(W, H);

    std::optional<int> left;
    std::optional<int> top;
    // Only placement 4 reads the saved "Left" and "Top"; a key that gives no value becomes 0 in
    // CharacterPosition.
    if (Config.Placement == 4) {
        const UserSettings settings;
        left = settings.ReadInteger("Left");
        top = settings.ReadInteger("Top");
    }
    std::vector<QRect> screens;
    // Uses full screen geometries, not available areas, for the on-screen test of a saved point.
    for (const QScreen* screen : QGuiApplication::screens()) screens.push_back(screen->geometry());
    const auto position = CharacterPosition(Config.Placement, workArea_, W, H, left, top, screens);
    // A native Wayland session gives clients no say in where their windows go.
    if (position && !nativeWayland_) move(*position);
    // The size is set even when no position is applied (Wayland, or an unknown placement).
    resize(W + 2 * kFrameWidth, H + 2 * kFrameWidth);
}

void TCharacterWindow::ApplyColorTheme()
{
    ::ApplyColorTheme();
    SetPanelColor(panel_, CharacterFrameColor);
}

void TCharacterWindow::SetCharacterTranslucency(int percent)
{
    // Zero or below means opaque. Above 100, TranslucencyAlpha clamps to 0. For example, 30 gives
    // alpha 178 and an opacity of about 0.698.
    if (percent <= 0) {
        alpha_ = 255;
        setWindowOpacity(1.0);
        return;
    }
    alpha_ = TranslucencyAlpha(percent);
    setWindowOpacity(alpha_ / 255.0);
}

void TCharacterWindow::ApplicationActiveChanged()
{
    // Another window may have been raised above the character meanwhile; raising restacks it on
    // top without moving, sizing or activating it.
    if (isVisible()) raise();
}

void TCharacterWindow::KorvaneWindowControl1MouseDown(TKorvaneWindowControl* Sender, TMouseButton Button, TShiftState,
                                                      int X, int Y)
{
    // The normal frames show at once, before any drag.
    SetNavigatorState(NS_NORMAL);
    // Where the press happened, not where the pointer is by now: the drag keeps the grip.
    if (Button == TMouseButton::mbLeft || Button == TMouseButton::mbMiddle) BeginDrag(Sender->mapToGlobal(QPoint(X, Y)));
}

void TCharacterWindow::mousePressEvent(QMouseEvent* event)
{
    // The frame around the character is a handle too.
    if (event->button() == Qt::LeftButton) BeginDrag(event->globalPosition().toPoint());
    event->accept();
}

void TCharacterWindow::mouseMoveEvent(QMouseEvent* event)
{
    // DragMove does nothing while no drag is in progress.
    DragMove(event->globalPosition().toPoint());
}

void TCharacterWindow::mouseReleaseEvent(QMouseEvent*)
{
    EndDrag();
}

bool TCharacterWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The event is always passed on afterwards, so the control still handles its own moves and
    // releases.
    if (watched == control_ && drag_ != DragState::None) {
        if (event->type() == QEvent::MouseMove) {
            DragMove(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        } else if (event->type() == QEvent::MouseButtonRelease) {
            EndDrag();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TCharacterWindow::BeginDrag(QPoint globalPosition)
{
    drag_ = DragState::Pending;
    dragStart_ = globalPosition;
    // The window position at the press is the base for a manual move.
    windowStart_ = pos();
}

void TCharacterWindow::DragMove(QPoint globalPosition)
{
    if (drag_ == DragState::Pending) {
        // With a drag distance of 10, a move of (3, 4) has length 7 and stays pending, so a
        // double-click can still arrive.
        if ((globalPosition - dragStart_).manhattanLength() < QApplication::startDragDistance()) return;
        // The window system's own move keeps the drag smooth and lets it snap to edges.
        if (windowHandle() != nullptr && windowHandle()->startSystemMove()) {
            // The window system now owns the move, so later pointer moves are ignored here.
            drag_ = DragState::None;
            return;
        }
        // Under native Wayland, no manual move follows, since the client cannot place its window.
        drag_ = nativeWayland_ ? DragState::None : DragState::Manual;
    }
    // Window at (100, 100), pressed at (150, 120), pointer now at (170, 130): the window goes to
    // (120, 110).
    if (drag_ == DragState::Manual) move(windowStart_ + (globalPosition - dragStart_));
}

void TCharacterWindow::EndDrag()
{
    drag_ = DragState::None;
}

void TCharacterWindow::showEvent(QShowEvent* event)
{
    // Arrives before the window is mapped, every time it is shown again (from the tray too).
    if (!event->spontaneous()) KeepOffTaskbar(*this);
    QWidget::showEvent(event);
}

void TCharacterWindow::closeEvent(QCloseEvent* event)
{
    // Closed, the character would only be hidden, and the program would go on where nobody sees
    // it. The exit sequence hides the window itself.
    event->ignore();
    // An injected SessionEnding takes precedence over asking Qt whether the session is being
    // saved.
    if (SessionEnding ? SessionEnding() : (qGuiApp != nullptr && qGuiApp->isSavingSession())) {
        if (OnSessionClose) OnSessionClose(this);
        return;
    }
    // A second close while the question stands adds no second question.
    if (askingToExit_ || commands_ == nullptr) return;
    // The flag is held across ConfirmExit, so a close arriving while it runs returns at once.
    askingToExit_ = true;
    commands_->ConfirmExit();
    askingToExit_ = false;
}

void TCharacterWindow::moveEvent(QMoveEvent*)
{
    // Fires for every move, including those made by ArrangeCharacterWindow and by drags.
    if (OnWindowMoved) OnWindowMoved(this);
}
