#pragma once
// The navigators found in the character-set libraries beside the program: the table the settings
// dialog lists, filled once at start by ScanNavigators, and the chosen entry.

#include "store/ShortString.h"

#include <cstdint>
#include <string>
#include <vector>

struct TNavigatorEntry {
    ShortString Name;            // display name (GetCharName), code page 932
    ShortString Id;              // identifier (GetCharID); Config.NavigatorId stores the chosen one
    ShortString LibraryFile;     // the library's file name, without folder
    std::int32_t LibraryIndex;   // the navigator's number inside its library, from 1
};

inline constexpr int kNavigatorCapacity = 256;
extern TNavigatorEntry NavigatorTable[kNavigatorCapacity];
extern int NavigatorCount;
// The entry chosen at start: the last one whose id equals the stored id, else 0.
extern int NavigatorIndex;
// The folder the table was scanned from (native, with a trailing "/"); LoadNavigator loads from it.
extern std::string NavigatorFolder;

struct TNavigatorScan {
    std::vector<TNavigatorEntry> Entries;  // at most kNavigatorCapacity
    int Index = 0;                         // as NavigatorIndex
};

// Lists the navigators of every usable library in `folder` (absolute; "char.so" and every other
// ".so" there), in file-name order, so that with two libraries giving the same id the later one in
// that order is chosen. Libraries that cannot be loaded, lack a required export or report no
// navigators are skipped without a message, and so is any navigator without a name or id. Texts
// are copied (and cut to 255 bytes) before each library is released.
TNavigatorScan ScanCharacterLibraries(const std::string& folder, const std::string& navigatorId);

// ScanCharacterLibraries into NavigatorTable, NavigatorCount, NavigatorIndex and NavigatorFolder.
void ScanNavigators(const std::string& folder, const std::string& navigatorId);
