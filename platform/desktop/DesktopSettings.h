#pragma once
// The desktop integration settings, kept in the per-user settings store (UserSettings) beside
// the window position, never in "config.cfg", whose layout is fixed.

#include "platform/files/UserSettings.h"

struct DesktopSettings {
    // Start the program when the user logs in (the autostart entry follows this setting).
    bool StartAtLogin = false;
    // Also send a desktop notification when new mail is found while the character is not on screen.
    bool DesktopNotification = false;
    // Show the sender and subject of new mail below the summary (on unless the user turns it off).
    bool MailDetails = true;
    // The own accounts' passwords are kept in the desktop's keyring, not in "account.dat" (only the
    // program's move between the two changes it).
    bool PasswordsInKeyring = false;
};

// Values missing from the store, or not 0 or 1, read as the defaults above.
DesktopSettings ReadDesktopSettings(const UserSettings& store);
// Sets the values in the store; the caller saves it.
void WriteDesktopSettings(UserSettings& store, const DesktopSettings& settings);
