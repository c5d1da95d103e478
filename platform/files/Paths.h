#pragma once
// Where the program keeps its files, and the conversion between stored paths (code page 932,
// like every stored text) and the file system's paths (UTF-8).

#include "platform/Result.h"

#include <optional>
#include <string>
#include <string_view>

namespace paths {

// The per-user data folder: $XDG_DATA_HOME (default ~/.local/share) + "/Korvane/Lumiquill",
// without a trailing "/". Native path. Empty when neither XDG_DATA_HOME nor a home folder (HOME,
// else the user's entry in the user database) is known: no shared folder stands in.
std::string DataFolder();

// The folder of the program file, with a trailing "/". Native path.
std::string ProgramFolder();

// The per-user settings folder that stands in for the registry key:
// $XDG_CONFIG_HOME (default ~/.config) + "/Korvane/Lumiquill". Native path. Empty as DataFolder.
std::string ConfigFolder();

// Makes sure that DataFolder() and then ConfigFolder() are the user's own before anything in them
// is read or written: a missing one is created (its parents too) for the user alone (0700); an
// existing one must be a folder owned by the user running the program that neither group nor
// others may write (what another user could put there, the program would take as the user's
// settings). The first failure is returned, naming the folder and what is wrong (UTF-8); the
// program must then end without touching either folder. Also an error when a folder is empty
// (no home folder is known).
Status PrepareUserFolders();

// $XDG_RUNTIME_DIR, or a private folder under /tmp when it is unset. Native path.
std::string RuntimeFolder();

// A stored path (code page 932) as the file system's path, converted at each call that opens,
// runs or tests it.
std::string ToFileSystem(std::string_view stored);

// A file-system path as stored text; nothing when code page 932 cannot represent it, in which
// case the path must be refused when chosen.
std::optional<std::string> ToStored(std::string_view native);

}  // namespace paths
