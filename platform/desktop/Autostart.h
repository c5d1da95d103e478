#pragma once
// Start at login: the XDG autostart entry that makes the desktop session start the program.
//
// The entry is "lumiquill.desktop" in $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
// It is written atomically, so a session that starts while it is being written sees either the
// old entry or the new one, and removing an entry that is not there is not a failure.

#include "platform/Result.h"

#include <string>
#include <string_view>

// $XDG_CONFIG_HOME/autostart (a relative XDG_CONFIG_HOME is ignored, as the XDG rules say);
// empty when neither XDG_CONFIG_HOME nor a home folder is known.
std::string AutostartFolder();

// The entry's file name inside the autostart folder.
inline constexpr std::string_view kAutostartEntryName = "lumiquill.desktop";

// `argument` as one quoted argument of an Exec line, escaped for both levels of the Desktop Entry
// rules (the quoting inside the command line, then the escapes of a string value). Refused
// (EINVAL): control characters, which a desktop entry cannot hold; bytes that are not UTF-8; and
// "%", whose escaped form "%%" some desktops do not undo before looking for the program.
Result<std::string> QuoteAutostartExec(std::string_view argument);

// The whole entry for the program at `programPath` (absolute, UTF-8). Refused (EINVAL) for a
// relative path or one that QuoteAutostartExec refuses.
Result<std::string> AutostartEntryText(std::string_view programPath);

// Writes the entry into `folder` (created when missing), replacing an older one. Refused, with
// a message that says why, when the folder is not the user's own: owned by another user, or
// writable by others (a group that may write it is allowed: the folder is shared with the
// desktop's other programs), or when there is no folder (empty).
Status WriteAutostartEntry(std::string_view programPath, const std::string& folder = AutostartFolder());
// Removes the entry; success when there was none (or no folder is known).
Status RemoveAutostartEntry(const std::string& folder = AutostartFolder());
bool AutostartEntryExists(const std::string& folder = AutostartFolder());

// Writes or removes the entry as the user's setting says.
Status ApplyStartAtLogin(bool enabled, std::string_view programPath, const std::string& folder = AutostartFolder());
