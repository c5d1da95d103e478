#pragma once
// Which window system the program runs on. Topmost windows, positions, shapes and opacity exist
// only on X11, so in a Wayland session that offers X11 too (XWayland) the program runs there.

class QWidget;

// Before the QApplication exists: in a Wayland session with DISPLAY set, and when the user has
// not chosen a Qt platform, asks for the X11 platform.
void ChooseWindowSystem();

// True when the program runs natively on Wayland: window positions are then the compositor's
// business and are left alone.
bool IsNativeWayland();

// Keeps a top-level window off the taskbar and the pager. On X11 it adds the skip-taskbar and
// skip-pager states to the window, which must exist and not be mapped yet (call it from the
// window's showEvent: a window manager drops the states whenever the window is hidden). Qt marks
// a tool window only as a utility window transient for its group, and not every taskbar leaves
// those out. Elsewhere it does nothing.
void KeepOffTaskbar(QWidget& window);
