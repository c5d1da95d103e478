/*
 * Decides which Qt platform plugin to use and, on X11, marks windows to stay off the taskbar and
 * pager through xcb calls. ChooseWindowSystem must run before the QApplication exists, since it
 * only sets the environment Qt reads at start; KeepOffTaskbar needs a created window on the xcb
 * platform.
 */
#include "ui/character/WindowSystem.h"

#include <QGuiApplication>
#include <QWidget>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

template <typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name)
{
    // With only_if_exists 0 the server creates a missing atom; the malloc'ed reply is freed by the
    // unique_ptr, and a failed request gives a null reply and so XCB_ATOM_NONE.
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

void ChooseWindowSystem()
{
    // A platform the user chose explicitly is left as it is.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                         qgetenv("XDG_SESSION_TYPE") == "wayland";
    // X11 is requested only when DISPLAY shows that an X server (XWayland) is reachable.
    if (wayland && !qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
}

bool IsNativeWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void KeepOffTaskbar(QWidget& window)
{
    // nativeInterface yields null unless Qt runs on xcb, which ends the function on other
    // platforms.
    auto* x11 = qGuiApp == nullptr ? nullptr : qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr || !window.isWindow()) return;
    xcb_connection_t* connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t property = InternAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t wanted[] = {InternAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                 InternAtom(connection, "_NET_WM_STATE_SKIP_PAGER")};
    if (property == XCB_ATOM_NONE) return;

    // Kept alongside whatever states are set already: Qt merges its own (above, full screen, ...)
    // into this property when it maps the window.
    std::vector<xcb_atom_t> states;
    XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, id, property, XCB_ATOM_ATOM, 0, 1024),
                               nullptr),
        &std::free);
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        // The length is in bytes; with format 32 each atom takes 4, so 12 bytes give three states.
        states.assign(atoms, atoms + xcb_get_property_value_length(reply.get()) / 4);
    }
    bool changed = false;
    for (xcb_atom_t atom : wanted) {
        if (atom == XCB_ATOM_NONE || std::find(states.begin(), states.end(), atom) != states.end()) continue;
        states.push_back(atom);
        changed = true;
    }
    // The property is rewritten only when a state was added.
    if (!changed) return;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, property, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
}
