#include "launcher/KorvaneMailControl.h"

#include "platform/desktop/DesktopEntry.h"
#include "platform/files/Files.h"
#include "platform/files/Paths.h"
#include "platform/text/Cp932.h"
#include "store/ConfigFile.h"
#include "store/ConfigRecord.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {

constexpr std::size_t kTextLimit = 255;

// Stores at most the first 255 bytes, as the control's text properties hold; true when cut.
bool AssignLimited(std::string& field, const std::string& value)
{
    field = value.substr(0, kTextLimit);
    return value.size() > kTextLimit;
}

void ReplaceFirst(std::string& text, const std::string& variable, const std::string& value)
{
    if (const auto at = text.find(variable); at != std::string::npos) text.replace(at, variable.size(), value);
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A relative path names a file under our current folder. It is made absolute once, here, so that
// every step (the checks, the start, the desktop's open, which runs in the home folder) means
// the same file. A bare name stays: it is a program to look for in PATH.
std::string AbsoluteIfRelative(const std::string& path)
{
    if (path.empty() || path.front() == '/' || path.find('/') == std::string::npos) return path;
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

}  // namespace

TKorvaneMailControl::TKorvaneMailControl(DesktopCalls& desktop)
    : SystemDrive(SystemDriveFolder()), ProgramFilesDir(ProgramFilesFolder()), desktop_(desktop)
{
}

void TKorvaneMailControl::ReportFailure(const std::string& utf8Message)
{
    if (OnLaunchFailure) OnLaunchFailure(this, cp932::FromUtf8Lossy(utf8Message));
}

void TKorvaneMailControl::SplitMailerCommand(const std::string& commandLine, std::string& program,
                                             std::string& parameters) const
{
    if (!commandLine.empty() && commandLine.front() == '"') {
        const std::string rest = commandLine.substr(1);
        const auto quote = rest.find('"');
        program = rest.substr(0, quote);
        parameters = quote == std::string::npos ? std::string() : rest.substr(quote + 1);
    } else {
        // An unquoted program ends at the first blank: read to the next quote it would take
        // part of its arguments for the program, and without any quote its own path for them.
        const auto blank = commandLine.find_first_of(" \t");
        program = commandLine.substr(0, blank);
        parameters = blank == std::string::npos ? std::string() : commandLine.substr(blank);
    }
    ReplaceFirst(program, "%SystemDrive%", SystemDrive);
    ReplaceFirst(program, "%ProgramFiles%", ProgramFilesDir);
}

void TKorvaneMailControl::ReadDefaultMailer()
{
    auto handler = desktop_.MailtoHandler();
    std::string name;
    std::string commandLine;
    std::string problem;
    if (handler) {
        const auto storedName = cp932::FromUtf8(handler->Name);
        const auto storedLine = paths::ToStored(handler->CommandLine);
        name = storedName ? *storedName : cp932::FromUtf8Lossy(handler->Name);
        if (name.empty()) name = cp932::FromUtf8Lossy(handler->DesktopId);
        if (storedLine)
            commandLine = *storedLine;
        else
            problem = "the command of " + handler->DesktopId + " cannot be held as code page 932 text";
    } else {
        problem = handler.error().message;
    }
    if (!name.empty()) AssignLimited(defaultClientName_, name);

    commandCut_ = false;
    if (commandLine.empty()) {
        defaultCommand_.clear();
        defaultParameters_.clear();
        if (!problem.empty()) ReportFailure("メーラーが見つかりません: " + problem);
        return;
    }
    std::string program;
    std::string parameters;
    SplitMailerCommand(commandLine, program, parameters);
    commandCut_ = AssignLimited(defaultCommand_, program);
    commandCut_ = AssignLimited(defaultParameters_, parameters) || commandCut_;
}

void TKorvaneMailControl::ExecuteDefaultMailer()
{
    ReadDefaultMailer();
    // Without a command ReadDefaultMailer has already said why.
    if (defaultCommand_.empty()) return;
    if (commandCut_) {
        // A command cut at 255 bytes is another command: never start it.
        ReportFailure("メーラーのコマンドが長すぎるため起動しません: " + paths::ToFileSystem(defaultCommand_));
        return;
    }
    auto arguments = SplitExecArguments(paths::ToFileSystem(defaultParameters_));
    if (!arguments) {
        ReportFailure("メーラーのコマンドを読めません: " + arguments.error().message);
        return;
    }
    const std::string program = paths::ToFileSystem(defaultCommand_);
    if (Status started = desktop_.StartProgram(program, *arguments); !started)
        ReportFailure("メーラーを起動できません: " + started.error().message);
}

void TKorvaneMailControl::ExecuteProgram(const std::string& stored)
{
    if (stored.empty()) {
        ReportFailure("起動するアプリケーションが設定されていません");
        return;
    }
    const std::string program = AbsoluteIfRelative(paths::ToFileSystem(stored));
    if (EndsWith(program, ".desktop") && FileExists(program)) {
        auto entry = ReadDesktopEntry(program);
        auto command = entry ? CommandOfEntry(*entry) : Result<std::vector<std::string>>(entry.error());
        // A program that runs in a terminal gets the desktop's, as the mailto: handler does: on
        // /dev/null it would end unseen.
        if (command && entry->Terminal) command = InTerminal(*command, entry->Name);
        if (!command) {
            ReportFailure("アプリケーションを起動できません: " + command.error().message);
            return;
        }
        const std::string file = command->front();
        command->erase(command->begin());
        if (Status started = desktop_.StartProgram(file, *command); !started)
            ReportFailure("アプリケーションを起動できません: " + started.error().message);
        return;
    }
    Status started = desktop_.StartProgram(program, {});
    // A document rather than a program: the desktop opens it, as the shell's "open" would.
    if (!started && started.error().code == EACCES && FileExists(program)) started = desktop_.OpenWithDesktop(program);
    if (!started) ReportFailure("アプリケーションを起動できません: " + started.error().message);
}

void TKorvaneMailControl::OpenWithDesktop(const std::string& stored)
{
    const std::string target = paths::ToFileSystem(stored);
    if (Status opened = desktop_.OpenWithDesktop(target); !opened)
        ReportFailure("開けません: " + opened.error().message);
}

void StartMailer(TKorvaneMailControl& control, const TConfigRecord& config)
{
    switch (config.MailerMode) {
        case 0:
            control.ExecuteDefaultMailer();
            break;
        case 1:
            control.ExecuteProgram(config.ExecApp.Text());
            break;
        case 2:
            control.OpenWithDesktop(config.StartURL.Text());
            break;
        default:
            break;
    }
}

void ShowHelp(TKorvaneMailControl& control, const std::string& programFolder)
{
    const std::string path = programFolder + kHelpFileName;
    if (!FileExists(path)) {
        control.ReportFailure("ヘルプファイルがありません: " + path);
        return;
    }
    if (Status opened = control.Desktop().OpenWithDesktop(path); !opened)
        control.ReportFailure("ヘルプを開けません: " + opened.error().message);
}

void OpenHomePage(TKorvaneMailControl& control)
{
    control.OpenWithDesktop(kMakerHomePage);
}
