// lumiquill-character-shots: shows the real character window on the X server (run it under Xvfb)
// over a backdrop of a known colour, with the default "char.so" beside the program.
//
//   lumiquill-character-shots --out DIR   pictures for the user manual: the character in each state
//                                         (character-states.png) and in the sixteen colour themes
//                                         (character-themes.png)
//   lumiquill-character-shots --check     checks real pixels of the placed window, and a drag by
//                                         hand (a bare X server has no window manager to move it);
//                                         exit status 0 when all hold

#include "platform/files/Paths.h"
#include "platform/loop/qt/QtEventLoop.h"
#include "store/ConfigRecord.h"
#include "ui/character/CharacterWindow.h"
#include "ui/character/ColorThemes.h"
#include "ui/character/DefaultCharacterSet.h"
#include "ui/character/NavigatorTable.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A colour the character window doesn't use, so a screen pixel in it can only be backdrop, which
// lets the checks tell outside the window from inside.
const QColor kBackdrop(0x40, 0xA0, 0x40);

// Spins the event loop for about ms milliseconds, handling events for up to 20 ms a round and
// sleeping 10 ms between rounds, so that maps, moves and repaints reach the X server before the
// screen is read.
void Settle(int ms = 200)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

QImage Screen()
{
    // Window id 0 grabs the whole screen; converting to RGB32 makes pixel() values comparable with
    // QColor.
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// Counts failed expectations; main's --check exit status is 0 only when this stays 0.
int failures = 0;
void Expect(bool ok, const char* what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++failures;
}

xcb_connection_t* X11Connection()
{
    // Null when Qt isn't running on the xcb platform, in which case the property helpers below
    // return without doing anything.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 == nullptr ? nullptr : x11->connection();
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    // The reply is malloc'd by xcb and must be released with free; passing 0 as only_if_exists
    // creates the atom if the server lacks it.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                              nullptr),
        &std::free);
    // XCB_ATOM_NONE when the server gave no reply.
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The atoms of a window's _NET_WM_STATE, as the window manager and the taskbar read them.
std::vector<std::string> NetWmState(QWidget& window)
{
    std::vector<std::string> names;
    xcb_connection_t* connection = X11Connection();
    if (connection == nullptr) return names;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, static_cast<xcb_window_t>(window.winId()),
                                                Atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64),
                               nullptr),
        &std::free);
    // Atoms are 32-bit items, so any other format, or no property at all, yields an empty list.
    if (!reply || reply->format != 32) return names;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The value length is in bytes, so dividing by 4 gives the number of atoms; each name takes
    // its own round trip to the server.
    for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i) {
        std::unique_ptr<xcb_get_atom_name_reply_t, decltype(&std::free)> name(
            xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atoms[i]), nullptr), &std::free);
        if (name) names.emplace_back(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
    }
    return names;
}

// What a window manager does when a window is withdrawn: it removes the window's states.
void DropNetWmState(QWidget& window)
{
    xcb_connection_t* connection = X11Connection();
    if (connection == nullptr) return;
    xcb_delete_property(connection, static_cast<xcb_window_t>(window.winId()), Atom(connection, "_NET_WM_STATE"));
    // Flushed at once so that the deletion reaches the server before the window is shown again.
    xcb_flush(connection);
}

bool Contains(const std::vector<std::string>& names, const char* name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Lays the pictures left to right on white, top-aligned, with gap pixels around each: three
// 72-wide pictures with gap 6 make a row 6 + 3 × (72 + 6) = 240 wide and as tall as the tallest
// plus 12.
QImage Row(const std::vector<QImage>& pictures, int gap)
{
    int width = gap;
    int height = 0;
    for (const auto& picture : pictures) {
        width += picture.width() + gap;
        height = std::max(height, picture.height());
    }
    QImage row(width, height + 2 * gap, QImage::Format_RGB32);
    row.fill(Qt::white);
    QPainter painter(&row);
    int x = gap;
    for (const auto& picture : pictures) {
        painter.drawImage(x, gap, picture);
        x += picture.width() + gap;
    }
    return row;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    const bool check = args.contains("--check");
    const int outIndex = static_cast<int>(args.indexOf("--out"));
    // Without --check, --out must be present and followed by a directory; anything else exits with
    // status 2.
    if (!check && (outIndex < 0 || outIndex + 1 >= args.size())) {
        std::fprintf(stderr, "usage: lumiquill-character-shots --out DIR | --check\n");
        return 2;
    }
    if (!CheckDefaultCharacterLibrary(paths::ProgramFolder())) return 1;

    // A frameless window over the whole screen in kBackdrop, shown before the character so that
    // the character appears on top of it.
    QWidget backdrop(nullptr, Qt::FramelessWindowHint);
    backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    backdrop.setPalette(QPalette(kBackdrop));
    backdrop.setAutoFillBackground(true);
    backdrop.show();

    // The theme and placement are read from the global Config, so they are set before the window
    // is made and themed.
    BuildColorThemes();
    Config.ColorTheme = 0;
    Config.Placement = 1;
    ScanNavigators(paths::ProgramFolder(), "MAIL-ICON-KORVANE");
    QtEventLoop loop;
    TCharacterWindow window(loop);
    int moves = 0;
    // Counts OnWindowMoved calls so the drag check can confirm the hook ran.
    window.OnWindowMoved = [&moves](TCharacterWindow*) { ++moves; };
    window.ApplyColorTheme();
    if (!window.LoadNavigator(NavigatorIndex)) return 1;
    window.SetNavigatorState(NS_NORMAL);
    window.show();
    window.raise();
    // Gives the window time to be mapped, placed and painted before anything is measured.
    Settle(500);

    if (check) {
        const QRect placed = window.frameGeometry();
        const QRect work = window.WorkArea();
        Expect(placed.bottomRight() == work.bottomRight(), "placed in the bottom right corner of the work area");
        const QImage screen = Screen();
        // Reads the screen relative to the window's frame corner, so negative coordinates look
        // just outside the window.
        auto at = [&screen, &placed](int x, int y) { return QColor(screen.pixel(placed.x() + x, placed.y() + y)); };
        // Theme 0's frame is black, and pixels 0 through 3 belong to the 4-pixel frame, hence (3,
        // 50) at its left edge.
        Expect(at(0, 0) == Qt::black && at(3, 50) == Qt::black && at(placed.width() - 1, placed.height() - 1) == Qt::black,
               "the 4-pixel frame in the theme's colour");
        Expect(at(-2, 10) == kBackdrop && at(10, -2) == kBackdrop, "the backdrop right outside the window");
        Expect(at(4, 4) == Qt::white, "the character's white ground inside the frame");
        const QImage frame = window.CharacterControl()->grab().toImage();
        const QPoint middle(window.NavigatorWidth() / 2, window.NavigatorHeight() / 2);
        // The control's own rendering, compared at its centre with the screen at the same point
        // shifted by the 4-pixel frame.
        Expect(at(4 + middle.x(), 4 + middle.y()) == QColor(frame.pixel(middle)), "frame 0 drawn at its place");

        // Qt marks a tool window only as a utility transient for its group, which some taskbars
        // still list; the explicit states keep it off every taskbar and pager, also after the
        // character comes back from the tray (a window manager drops the states of a hidden
        // window).
        for (const char* when : {"when first shown", "when shown again"}) {
            // The second pass runs after the states were deleted as a window manager would for a
            // hidden window, so it checks that showing the window sets them again.
            const auto states = NetWmState(window);
            Expect(Contains(states, "_NET_WM_STATE_SKIP_TASKBAR") && Contains(states, "_NET_WM_STATE_SKIP_PAGER") &&
                       Contains(states, "_NET_WM_STATE_ABOVE"),
                   (std::string("kept off the taskbar and pager, and above, ") + when).c_str());
            window.hide();
            Settle(100);
            DropNetWmState(window);
            window.show();
            Settle(300);
        }

        // Another window raised over the character: the character comes back on top as soon as
        // the application is activated (or deactivated).
        {
            QWidget cover(nullptr, Qt::FramelessWindowHint);
            cover.setPalette(QPalette(QColor(0x20, 0x20, 0xC0)));
            cover.setAutoFillBackground(true);
            // The cover overlaps the character by 10 pixels on each side, so the window's top-left
            // pixel shows the cover while it is on top.
            cover.setGeometry(placed.adjusted(-10, -10, 10, 10));
            cover.show();
            cover.raise();
            Settle(300);
            Expect(QColor(Screen().pixel(placed.topLeft())) == QColor(0x20, 0x20, 0xC0), "another window covers it");
            // Activating the cover activates the application, after which the frame's black is
            // expected back at that pixel.
            cover.activateWindow();
            Settle(300);
            Expect(QColor(Screen().pixel(placed.topLeft())) == Qt::black, "on top again when the application is activated");
        }
        Settle(200);

        // A drag by hand: press, move past the drag distance, release.
        const QPoint start = placed.topLeft();
        // A grip 20 pixels into the character control, in screen coordinates, where the drag
        // starts.
        const QPoint grip = window.CharacterControl()->mapToGlobal(QPoint(20, 20));
        // Builds each mouse event with both local and global positions and sends it straight to
        // the control; a release passes NoButton as the buttons still held.
        auto send = [&window](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
            const QPoint local = window.CharacterControl()->mapFromGlobal(global);
            QMouseEvent event(type, QPointF(local), QPointF(global), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(window.CharacterControl(), &event);
        };
        // Starting from NS_NEWMAIL makes the press's switch to NS_NORMAL observable.
        window.SetNavigatorState(NS_NEWMAIL);
        QCursor::setPos(grip);
        send(QEvent::MouseButtonPress, grip, Qt::LeftButton);
        Expect(window.NavigatorState() == NS_NORMAL, "a press shows the normal frames");
        // Two moves totalling (−200, −120): the first already exceeds the drag distance, the
        // second finishes the move.
        send(QEvent::MouseMove, grip + QPoint(-100, -60), Qt::LeftButton);
        send(QEvent::MouseMove, grip + QPoint(-200, -120), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, grip + QPoint(-200, -120), Qt::NoButton);
        Settle();
        // The frame must move by exactly the mouse's displacement.
        Expect(window.frameGeometry().topLeft() == start + QPoint(-200, -120), "dragged by hand without a window manager");
        Expect(moves > 0, "the moved hook followed the drag");
        const QImage after = Screen();
        Expect(QColor(after.pixel(start + QPoint(-200, -120))) == Qt::black, "the window shows at its new place");
        return failures == 0 ? 0 : 1;
    }

    // The directory argument after --out, already known to exist from the usage check.
    const QString out = args[outIndex + 1];
    auto shot = [&window] {
        Settle();
        // Cropping to the frame geometry keeps the coloured frame in each picture.
        return Screen().copy(window.frameGeometry());
    };
    std::vector<QImage> states;
    for (TNavigatorState state : {NS_NORMAL, NS_NEWMAIL, NS_CHECKING, NS_NOMAIL, NS_ERROR}) {
        window.SetNavigatorState(state);
        states.push_back(shot());
    }
    Row(states, 12).save(out + "/character-states.png");
    std::vector<QImage> themes;
    window.SetNavigatorState(NS_NORMAL);
    // Every theme up to ColorThemeLastIndex inclusive, each shot scaled to fit 72 × 72 with its
    // aspect ratio kept.
    for (int theme = 0; theme <= ColorThemeLastIndex; ++theme) {
        Config.ColorTheme = theme;
        window.ApplyColorTheme();
        themes.push_back(shot().scaled(72, 72, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    Row(themes, 6).save(out + "/character-themes.png");
    return 0;
}
