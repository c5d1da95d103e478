#pragma once
// Desktop files (the freedesktop.org Desktop Entry format): the [Desktop Entry] group's name and
// command, and the Exec line's quoting rules in both directions.
//
// Texts here are UTF-8, as desktop files are.

#include "platform/Result.h"

#include <string>
#include <string_view>
#include <vector>

struct TDesktopEntry {
    std::string Name;   // "Name" of the [Desktop Entry] group, unlocalised
    std::string Exec;   // "Exec", string escapes (\s \n \t \r \\) already decoded
    std::string Icon;
    bool Terminal = false;  // "Terminal=true": the program runs in a terminal window
    std::string Location;  // the file it was read from
};

// Reads the [Desktop Entry] group of a desktop file. An error when the file cannot be read,
// has no such group, or the group has no Exec key.
Result<TDesktopEntry> ReadDesktopEntry(const std::string& path);
// The same on the file's content (tests, fuzzing); `location` fills TDesktopEntry::Location.
Result<TDesktopEntry> ParseDesktopEntry(std::string_view content, const std::string& location = {});

// Splits an Exec value into arguments: separated by spaces (or tabs); an argument in double
// quotes keeps its spaces, and inside quotes a backslash makes the next of " ` $ \ literal.
// An error for an unterminated quote.
Result<std::vector<std::string>> SplitExecArguments(std::string_view exec);

// The arguments of an entry's command, ready to start without a file or address: field codes
// for files and addresses (%f %F %u %U) and deprecated ones are dropped, %i becomes
// "--icon" and the icon (or nothing), %c the name, %k the file's location, %% a percent sign.
// An error when the command is empty or does not split.
Result<std::vector<std::string>> CommandOfEntry(const TDesktopEntry& entry);

// One argument written so that SplitExecArguments gives it back unchanged: as it is when it
// holds nothing special, otherwise in double quotes with " ` $ \ escaped.
std::string QuoteExecArgument(std::string_view argument);
