#pragma once
// Starting other programs and handing files and addresses to the desktop: the stand-in for the
// shell's "open". Nothing here goes through a shell: a program is one path and its arguments are
// separate strings, so spaces, quotes, ";" or "$( )" in them are never read as commands.
//
// A started program is detached from this process (its own session, reaped by the system, not
// waited for), inherits no descriptors (standard input, output and error are /dev/null), starts
// in the user's home folder, and gets the default signal handling and an empty signal mask.
//
// All paths and texts are UTF-8 (native).

#include "platform/Result.h"

#include <chrono>
#include <string>
#include <vector>

// The desktop's handler for mailto: addresses, in the form the mail launcher reads: the program
// in double quotes, then its arguments, each written by the Exec quoting rules.
struct TMailtoHandler {
    std::string DesktopId;    // the desktop file's id, e.g. "org.example.Mail.desktop"
    std::string Name;         // its Name
    std::string CommandLine;  // "\"/usr/bin/mail-client\" -compose" ...
};

// What the launcher asks of the desktop. Tests put a recorder in its place.
class DesktopCalls {
public:
    virtual ~DesktopCalls() = default;

    // Starts `program` with `arguments` (argv[1..]). A program without "/" is looked for in PATH.
    // Returns once the program runs (or could not be started): an error with the errno when it
    // is not found, not executable, or the start failed.
    virtual Status StartProgram(const std::string& program, const std::vector<std::string>& arguments);
    // Opens a file or an address with the desktop's own choice of program (xdg-open), handed over
    // as one argument. Refuses a target that begins with "-" (it would be read as an option).
    virtual Status OpenWithDesktop(const std::string& target);
    // The desktop's handler for mailto: (xdg-mime and the handler's desktop file). A handler that
    // runs in a terminal (Terminal=true) comes as its command inside the desktop's terminal
    // (InTerminal), or as an error saying why it cannot be started.
    virtual Result<TMailtoHandler> MailtoHandler();

    static DesktopCalls& Real();
};

// The command line of the handler as TMailtoHandler carries it; an error when the program's path
// holds a double quote (the launcher splits the line at the first quote after the program).
Result<std::string> MailtoCommandLine(const std::vector<std::string>& command);

// `command` run inside the desktop's terminal window: x-terminal-emulator (the terminal the
// system or the user chose, found in PATH), "-e", then the command's arguments one by one. A
// program for the terminal started without one would read /dev/null and end at once, unseen.
// An error naming `name` when there is no x-terminal-emulator.
inline constexpr const char* kTerminalProgram = "x-terminal-emulator";
Result<std::vector<std::string>> InTerminal(const std::vector<std::string>& command, const std::string& name);

// Finds the desktop file of a desktop file id in the applications folders of $XDG_DATA_HOME and
// $XDG_DATA_DIRS (a "-" in the id may stand for a subfolder). An error when none exists or the id
// is not a plain file name ending in ".desktop".
Result<std::string> FindDesktopFile(const std::string& desktopId);

// Runs a program to its end and returns what it wrote to standard output (at most 64 KiB),
// without a shell; standard error goes to /dev/null. An error when it cannot start, ends with a
// status other than 0, or outlives `timeout` (it is then killed).
Result<std::string> RunAndRead(const std::string& program, const std::vector<std::string>& arguments,
                               std::chrono::milliseconds timeout);

// The folders the launcher's stored command variables stand for: the system drive has no
// letter here (the empty text, so "%SystemDrive%/usr/bin" is "/usr/bin"), and the folder of
// add-on application packages takes the place of the Program Files folder ("/opt").
std::string SystemDriveFolder();
std::string ProgramFilesFolder();
