#pragma once
// The start-up check of the default character-set library "char.so" beside the program.

#include "platform/Result.h"

#include <string>

// The default library's file name.
inline constexpr const char* kDefaultCharacterLibrary = "char.so";

// Whether `programFolder` + "char.so" can be loaded (IsSafeToLoad's rule of owner and mode
// included); the library is released again at once.
Status CheckDefaultCharacterLibraryFile(const std::string& programFolder);

// The warning for a missing default library (code page 932).
std::string DefaultCharacterLibraryMissingText();

// The first thing the program does at start, before it writes anything: true when the default
// library can be loaded; otherwise it sounds the warning beep, shows the warning with an OK
// button, and returns false: the program must then end without saving anything. Needs the
// QApplication.
bool CheckDefaultCharacterLibrary(const std::string& programFolder);
