#pragma once
// Where the program keeps its files, and the conversion between stored paths (code page 932,
// like every stored text) and the file system's paths (UTF-8).

#include <optional>
#include <string>
#include <string_view>

namespace paths {

// The per-user data folder: $XDG_DATA_HOME (default ~/.local/share) + "/Korvane/Lumiquill",
// without a trailing "/". Native path.
std::string DataFolder();

// The folder of the program file, with a trailing "/". Native path.
std::string ProgramFolder();

// The per-user settings folder that stands in for the registry key:
// $XDG_CONFIG_HOME (default ~/.config) + "/Korvane/Lumiquill". Native path.
std::string ConfigFolder();

// $XDG_RUNTIME_DIR, or a private folder under /tmp when it is unset. Native path.
std::string RuntimeFolder();

// A stored path (code page 932) as the file system's path, converted at each call that opens,
// runs or tests it.
std::string ToFileSystem(std::string_view stored);

// A file-system path as stored text; nothing when code page 932 cannot represent it, in which
// case the path must be refused when chosen.
std::optional<std::string> ToStored(std::string_view native);

}  // namespace paths
