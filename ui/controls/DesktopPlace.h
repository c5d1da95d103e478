#pragma once
// Where the program's own windows (dialogs, the log viewer, the splash and version windows) first
// stand: in the middle of the desktop, not over the character in its corner.

class QWidget;

// Moves the top-level `window` (at its present size) into the middle of the work area of the
// screen that `near` is on, or of the primary screen without it.
void CentreOnDesktop(QWidget& window, const QWidget* near = nullptr);
