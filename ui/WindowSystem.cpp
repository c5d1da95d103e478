/*
 * Steers Qt to X11 inside a Wayland session that also offers an X display, and reports the
 * platform in use.
 */
#include "ui/WindowSystem.h"

#include <QGuiApplication>
#include <QtGlobal>

void ChooseWindowSystem()
{
    // A platform the user has already set is left untouched.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                         qgetenv("XDG_SESSION_TYPE") == "wayland";
    if (wayland && !qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
}

bool IsNativeWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}
