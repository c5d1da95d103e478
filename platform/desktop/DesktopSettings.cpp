/*
 * Maps each DesktopSettings flag to its own integer key in the user settings store, written as 0
 * or 1 and read back with the struct's defaults standing in for any other value.
 */
#include "platform/desktop/DesktopSettings.h"

namespace {
constexpr const char* kStartAtLogin = "StartAtLogin";
constexpr const char* kDesktopNotification = "DesktopNotification";
constexpr const char* kMailDetails = "MailDetails";
constexpr const char* kPasswordsInKeyring = "PasswordsInKeyring";

// Only 0 and 1 are taken. Any other value read yields `fallback`, so 2 or -1 under MailDetails
// still reads as true.
bool ReadFlag(const UserSettings& store, const char* name, bool fallback)
{
    const auto value = store.ReadInteger(name);
    if (value == 0) return false;
    if (value == 1) return true;
    return fallback;
}
}  // namespace

DesktopSettings ReadDesktopSettings(const UserSettings& store)
{
    // A default-built DesktopSettings supplies each flag's fallback, so the defaults are defined
    // only in the struct's member initialisers.
    const DesktopSettings defaults;
    DesktopSettings settings;
    settings.StartAtLogin = ReadFlag(store, kStartAtLogin, defaults.StartAtLogin);
    settings.DesktopNotification = ReadFlag(store, kDesktopNotification, defaults.DesktopNotification);
    settings.MailDetails = ReadFlag(store, kMailDetails, defaults.MailDetails);
    settings.PasswordsInKeyring = ReadFlag(store, kPasswordsInKeyring, defaults.PasswordsInKeyring);
    return settings;
}

void WriteDesktopSettings(UserSettings& store, const DesktopSettings& settings)
{
    // Every flag is written, unchanged ones included, so afterwards each key holds exactly 0 or 1.
    store.WriteInteger(kStartAtLogin, settings.StartAtLogin ? 1 : 0);
    store.WriteInteger(kDesktopNotification, settings.DesktopNotification ? 1 : 0);
    store.WriteInteger(kMailDetails, settings.MailDetails ? 1 : 0);
    store.WriteInteger(kPasswordsInKeyring, settings.PasswordsInKeyring ? 1 : 0);
}
