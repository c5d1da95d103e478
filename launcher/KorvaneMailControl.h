#pragma once
// TKorvaneMailControl: finds and starts the user's mail program, and opens the help and web
// addresses. The main window holds one (KorvaneMailControl1); StartMailer, ShowHelp and
// OpenHomePage are the operations its buttons and menu items call.
//
// The desktop's mailto: handler stands for the system's default mail client: its command is read
// anew at every start, presented as a command line ("program" parameters) and split by
// SplitMailerCommand. Nothing goes through a shell: the program is one path, its parameters are
// split into separate arguments by the desktop files' quoting rules.
//
// Texts are code page 932, like every text of the system; they become file-system paths only at
// the call that starts or opens them. Whatever cannot be started is reported through
// OnLaunchFailure (one code page 932 text, for the event log); nothing is ever shown or thrown.

#include "platform/desktop/Launch.h"

#include <functional>
#include <string>

struct TConfigRecord;

class TKorvaneMailControl {
public:
    // Fills SystemDrive and ProgramFilesDir from the platform. `desktop` must outlive the control.
    explicit TKorvaneMailControl(DesktopCalls& desktop = DesktopCalls::Real());

    // The folders %SystemDrive% and %ProgramFiles% stand for in a command's program part.
    std::string SystemDrive;
    std::string ProgramFilesDir;

    // The default mail client as last read (at most 255 bytes each; longer texts are cut, and a
    // cut command is never started).
    const std::string& DefaultClientName() const noexcept { return defaultClientName_; }
    const std::string& DefaultCommand() const noexcept { return defaultCommand_; }
    const std::string& DefaultParameters() const noexcept { return defaultParameters_; }

    // Reads the default mail client, then starts DefaultCommand with DefaultParameters.
    void ExecuteDefaultMailer();
    // Fills DefaultClientName (kept when the desktop names no client), DefaultCommand and
    // DefaultParameters (both empty when no command can be read).
    void ReadDefaultMailer();
    // Splits a command line. A line that begins with a double quote: that quote is dropped, the
    // program is what stands before the next double quote, the parameters everything after it,
    // unchanged (empty when there is no further quote). Any other line: the program ends at the
    // first blank and the parameters are the rest from that blank on. In the program the first
    // %SystemDrive% and then the first %ProgramFiles% are replaced (case exact); the parameters
    // are never touched.
    void SplitMailerCommand(const std::string& commandLine, std::string& program, std::string& parameters) const;

    // A program the user named: a desktop file (its command), a program path or a name found in
    // PATH (started without arguments), or another existing file (opened with the desktop). A
    // relative path is taken against the current folder, once, for all of these.
    void ExecuteProgram(const std::string& program);
    // A file or address opened with the desktop's choice of program, as one argument.
    void OpenWithDesktop(const std::string& target);

    // Raised when something asked for could not be started or opened. `message` is code page 932.
    std::function<void(TKorvaneMailControl* Sender, const std::string& message)> OnLaunchFailure;
    // Raises OnLaunchFailure with a UTF-8 text.
    void ReportFailure(const std::string& utf8Message);
    DesktopCalls& Desktop() noexcept { return desktop_; }

private:
    DesktopCalls& desktop_;
    std::string defaultClientName_;
    std::string defaultCommand_;
    std::string defaultParameters_;
    bool commandCut_ = false;
};

// Starts the mail program by config.MailerMode: 0 the default mail client, 1 config.ExecApp,
// 2 config.StartURL with the desktop; any other value nothing.
void StartMailer(TKorvaneMailControl& control, const TConfigRecord& config);

// The help file "lumiq.html" in `programFolder` (native, with its trailing "/"), opened with the
// desktop (the browser).
void ShowHelp(TKorvaneMailControl& control, const std::string& programFolder);
inline constexpr const char* kHelpFileName = "lumiq.html";

// The maker's home page, opened with the desktop.
void OpenHomePage(TKorvaneMailControl& control);
