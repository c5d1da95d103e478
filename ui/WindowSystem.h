#pragma once
// Which window system the program runs on. Topmost windows, positions, shapes and opacity exist
// only on X11, so in a Wayland session that offers X11 too (XWayland) the program runs there.

// Before the QApplication exists: in a Wayland session with DISPLAY set, and when the user has
// not chosen a Qt platform, asks for the X11 platform.
void ChooseWindowSystem();

// True when the program runs natively on Wayland: window positions are then the compositor's
// business and are left alone.
bool IsNativeWayland();
