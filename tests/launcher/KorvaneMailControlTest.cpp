/*
 * Tests the mail launcher control against RecordingDesktop, which records every program start and
 * desktop open and answers with results the test sets. The fixture routes OnLaunchFailure into a
 * list of UTF-8 messages, so each test can count logged failures. The cases cover splitting a
 * mailer command line into program and parameters, with %SystemDrive% and %ProgramFiles% expanded
 * in the program part only. They also cover starting the mailto handler with its parameters split
 * into separate arguments, the 255-byte field limit, StartMailer's choice by MailerMode, the
 * fallback to opening documents, resolution of relative paths, help and home page, and desktop
 * files that run in a terminal.
 */
#include "launcher/KorvaneMailControl.h"

#include "platform/files/Paths.h"
#include "platform/text/Cp932.h"
#include "store/ConfigFile.h"
#include "store/ConfigRecord.h"
#include "tests/support/files/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Records what the launcher asks of the desktop, and answers as told.
class RecordingDesktop : public DesktopCalls {
public:
    // One recorded StartProgram call; the defaulted == lets EXPECT_EQ compare the program and the
    // whole argument list at once.
    struct Start {
        std::string program;
        std::vector<std::string> arguments;
        bool operator==(const Start&) const = default;
    };
    std::vector<Start> started;
    std::vector<std::string> opened;
    int handlerReads = 0;
    // Starts as an ENOENT error, so a test that sets no handler sees no mailto program.
    Result<TMailtoHandler> handler = Error{ENOENT, "no handler"};
    // Left default-constructed, this is what the tests treat as a successful start; tests assign
    // an Error to make starts fail.
    Status startResult;

    // The call is recorded before startResult is returned, so a failed start still appears in
    // started.
    Status StartProgram(const std::string& program, const std::vector<std::string>& arguments) override
    {
        started.push_back({program, arguments});
        return startResult;
    }
    // Opening always succeeds, so the fallback from a failed start to opening never logs a failure
    // of its own.
    Status OpenWithDesktop(const std::string& target) override
    {
        opened.push_back(target);
        return {};
    }
    Result<TMailtoHandler> MailtoHandler() override
    {
        // Counting reads shows whether the control asked the desktop anew or reused an earlier
        // answer.
        ++handlerReads;
        return handler;
    }
};

struct LauncherFixture : ::testing::Test {
    RecordingDesktop desktop;
    // desktop is declared first and so is constructed before control, which is given it here.
    TKorvaneMailControl control{desktop};
    std::vector<std::string> failures;  // UTF-8

    LauncherFixture()
    {
        // The handler checks that the sender is this control, then stores the message converted
        // from code page 932, so tests can search it as UTF-8.
        control.OnLaunchFailure = [this](TKorvaneMailControl* sender, const std::string& message) {
            EXPECT_EQ(sender, &control);
            failures.push_back(cp932::ToUtf8(message));
        };
    }
};

struct SplitCase {
    const char* line;
    const char* program;
    const char* parameters;
};

TEST(SplitMailerCommand, FollowsTheQuoteAndVariableRulesExactly)
{
    RecordingDesktop desktop;
    TKorvaneMailControl control(desktop);
    // Setting both directories makes the expansions yield Windows-style text; the next test shows
    // what they expand to by default.
    control.SystemDrive = "C:";
    control.ProgramFilesDir = "C:\\Program Files";
    const SplitCase cases[] = {
        // The usual form: quoted program, a space and the arguments.
        {"\"%ProgramFiles%\\Mail\\mail.exe\" -compose", "C:\\Program Files\\Mail\\mail.exe", " -compose"},
        // Only the first occurrence of each variable, and case matters.
        {"\"%SystemDrive%\\a\\%SystemDrive%\\m.exe\"", "C:\\a\\%SystemDrive%\\m.exe", ""},
        {"\"%programfiles%\\m.exe\" x", "%programfiles%\\m.exe", " x"},
        {"\"%SystemDrive%%ProgramFiles%\"", "C:C:\\Program Files", ""},
        // Parameters are never touched, quotes and variables included.
        {"\"m\" \"%ProgramFiles%\" %SystemDrive% \"a b\"", "m", " \"%ProgramFiles%\" %SystemDrive% \"a b\""},
        // A quote ends the program wherever it stands; no closing quote leaves no parameters.
        {"\"/usr/bin/mail\"-x", "/usr/bin/mail", "-x"},
        {"\"/usr/bin/mail", "/usr/bin/mail", ""},
        {"\"\" -x", "", " -x"},
        // Unquoted: the program ends at the first blank.
        {"/usr/bin/mail -compose \"a b\"", "/usr/bin/mail", " -compose \"a b\""},
        {"%ProgramFiles%\\mail.exe", "C:\\Program Files\\mail.exe", ""},
        {"", "", ""},
    };
    // program and parameters start as "old", so a case expecting "" proves the call overwrites
    // both outputs instead of leaving them untouched.
    for (const auto& c : cases) {
        std::string program = "old";
        std::string parameters = "old";
        control.SplitMailerCommand(c.line, program, parameters);
        EXPECT_EQ(program, c.program) << c.line;
        EXPECT_EQ(parameters, c.parameters) << c.line;
    }
}

// With defaults, %SystemDrive% expands to nothing and %ProgramFiles% to "/opt":
// "%SystemDrive%/usr/bin/mail" becomes "/usr/bin/mail".
TEST(SplitMailerCommand, TheVariablesStandForTheRootAndOpt)
{
    RecordingDesktop desktop;
    TKorvaneMailControl control(desktop);
    std::string program, parameters;
    control.SplitMailerCommand("\"%SystemDrive%/usr/bin/mail\" -x", program, parameters);
    EXPECT_EQ(program, "/usr/bin/mail");
    control.SplitMailerCommand("\"%ProgramFiles%/mail/mail\"", program, parameters);
    EXPECT_EQ(program, "/opt/mail/mail");
}

TEST_F(LauncherFixture, DefaultMailerStartsWithEachParameterAsOneArgument)
{
    // The parameters hold shell syntax and an escaped quote; the expected arguments show they are
    // split on quotes and passed as they are, never handed to a shell.
    desktop.handler = TMailtoHandler{"mail.desktop", "Mail", "\"/opt/My Mail/mail\" -compose \"a; b\" \"$(touch x)\" \"q\\\"\""};
    control.ExecuteDefaultMailer();
    ASSERT_EQ(desktop.started.size(), 1u);
    EXPECT_EQ(desktop.started[0],
              (RecordingDesktop::Start{"/opt/My Mail/mail", {"-compose", "a; b", "$(touch x)", "q\""}}));
    EXPECT_EQ(control.DefaultClientName(), "Mail");
    EXPECT_EQ(control.DefaultCommand(), "/opt/My Mail/mail");
    // The stored parameters stay raw, with their leading space and quotes, while the started
    // arguments are split.
    EXPECT_EQ(control.DefaultParameters(), " -compose \"a; b\" \"$(touch x)\" \"q\\\"\"");
    EXPECT_TRUE(failures.empty());
}

TEST_F(LauncherFixture, NoDefaultMailerKeepsTheNameEmptiesTheCommandAndIsLogged)
{
    desktop.handler = TMailtoHandler{"mail.desktop", "Mail", "\"/usr/bin/mail\""};
    control.ReadDefaultMailer();
    desktop.handler = Error{ENOENT, "the desktop names no mail program"};
    control.ExecuteDefaultMailer();
    // One read comes from ReadDefaultMailer and one from ExecuteDefaultMailer, which does not
    // reuse the earlier answer.
    EXPECT_EQ(desktop.handlerReads, 2);  // read anew at every start
    EXPECT_TRUE(desktop.started.empty());
    EXPECT_EQ(control.DefaultClientName(), "Mail");
    EXPECT_EQ(control.DefaultCommand(), "");
    EXPECT_EQ(control.DefaultParameters(), "");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("the desktop names no mail program"), std::string::npos);
}

TEST_F(LauncherFixture, ACommandLongerThanTheFieldIsCutAndNeverStarted)
{
    // The path is 5 + 300 = 305 characters; the field keeps only 255, so the stored command is a
    // different program and must not be started.
    const std::string path = "/opt/" + std::string(300, 'm');
    desktop.handler = TMailtoHandler{"mail.desktop", "Mail", "\"" + path + "\" -x"};
    control.ExecuteDefaultMailer();
    EXPECT_EQ(control.DefaultCommand(), path.substr(0, 255));
    EXPECT_TRUE(desktop.started.empty());
    EXPECT_EQ(failures.size(), 1u);

    // Parameters that do not fit are a different command as well.
    desktop.handler = TMailtoHandler{"mail.desktop", "Mail", "\"/usr/bin/mail\" " + std::string(300, 'p')};
    control.ExecuteDefaultMailer();
    // The 300 parameter characters are cut to 255, and the cut command is refused in the same way.
    EXPECT_EQ(control.DefaultParameters().size(), 255u);
    EXPECT_TRUE(desktop.started.empty());
    EXPECT_EQ(failures.size(), 2u);
}

TEST_F(LauncherFixture, AFailedStartIsLogged)
{
    desktop.handler = TMailtoHandler{"mail.desktop", "Mail", "\"/usr/bin/mail\""};
    desktop.startResult = Error{ENOENT, "cannot start /usr/bin/mail: No such file or directory"};
    control.ExecuteDefaultMailer();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("/usr/bin/mail"), std::string::npos);
}

TEST_F(LauncherFixture, StartMailerChoosesByMailerMode)
{
    testsupport::TempFolder folder;
    const std::string document = folder / "note.txt";
    testsupport::WriteBytes(document, "not a program\n");
    ::chmod(document.c_str(), 0644);
    // A desktop file names its program and arguments; field codes for addresses are dropped.
    const std::string desktopFile = folder / "mail.desktop";
    // Exec quotes a path with a space and ends with %u; the expected start is "/opt/a b/mail" with
    // only "--new".
    testsupport::WriteBytes(desktopFile, "[Desktop Entry]\nName=Mail\nExec=\"/opt/a b/mail\" --new %u\n");

    TConfigRecord config{};
    SetDefaultConfig(config, folder.path() + "/", DefaultMainWindowFont());
    // ExecApp holds code page 932 text; the started program is expected in UTF-8, so the control
    // converts it before starting.
    const std::string japanese = cp932::Text("/opt/メール/mail");

    // Mode 1 starts ExecApp with no arguments, or through a desktop file; mode 2 opens StartURL;
    // mode 3 starts nothing.
    config.MailerMode = 1;
    config.ExecApp.Assign(japanese);
    StartMailer(control, config);
    config.ExecApp.Assign(desktopFile);
    StartMailer(control, config);
    config.MailerMode = 2;
    config.StartURL.Assign("https://example.org/?a=1;b=$(x) c");
    StartMailer(control, config);
    config.MailerMode = 3;
    StartMailer(control, config);

    // Two starts come from mode 1, one open from mode 2, none from mode 3, and the mailto handler
    // is never read in these modes.
    ASSERT_EQ(desktop.started.size(), 2u);
    EXPECT_EQ(desktop.started[0], (RecordingDesktop::Start{"/opt/メール/mail", {}}));
    EXPECT_EQ(desktop.started[1], (RecordingDesktop::Start{"/opt/a b/mail", {"--new"}}));
    EXPECT_EQ(desktop.opened, std::vector<std::string>{"https://example.org/?a=1;b=$(x) c"});
    EXPECT_EQ(desktop.handlerReads, 0);
    EXPECT_TRUE(failures.empty());

    config.MailerMode = 0;
    desktop.handler = TMailtoHandler{"mail.desktop", "Mail", "\"/usr/bin/mail\""};
    // Mode 0 alone reads the mailto handler and starts its program.
    StartMailer(control, config);
    EXPECT_EQ(desktop.started.back(), (RecordingDesktop::Start{"/usr/bin/mail", {}}));
}

TEST_F(LauncherFixture, ProgramOfChoiceEmptyOrNotAProgram)
{
    testsupport::TempFolder folder;
    const std::string document = folder / "note.txt";
    testsupport::WriteBytes(document, "text\n");

    // Empty: nothing starts; the user pressed a button, so the log says why.
    control.ExecuteProgram("");
    EXPECT_TRUE(desktop.started.empty());
    EXPECT_EQ(failures.size(), 1u);

    // A document: the desktop opens it, as the shell's "open" would.
    desktop.startResult = Error{EACCES, "not executable"};
    control.ExecuteProgram(document);
    EXPECT_EQ(desktop.opened, std::vector<std::string>{document});
    EXPECT_EQ(failures.size(), 1u);

    // Missing: logged, nothing opened.
    desktop.startResult = Error{ENOENT, "missing"};
    // ENOENT gives no fallback: one more failure is logged and opened keeps its single entry.
    control.ExecuteProgram(folder / "missing");
    EXPECT_EQ(desktop.opened.size(), 1u);
    EXPECT_EQ(failures.size(), 2u);
}

// The desktop opens a document in the home folder, where a relative path would name another
// file than the one checked here: a relative path is resolved once, against the current folder.
TEST_F(LauncherFixture, ARelativePathMeansOneFileForEveryStep)
{
    testsupport::TempFolder here;
    std::filesystem::create_directories(here / "docs");
    testsupport::WriteBytes(here / "docs/note.txt", "text\n");
    testsupport::WriteBytes(here / "docs/mail.desktop", "[Desktop Entry]\nName=Mail\nExec=/opt/mail --from %k\n");
    const auto cwd = std::filesystem::current_path();
    // Relative paths now resolve against here; the old folder is restored before any ASSERT, which
    // could otherwise return and leave the process in the temporary folder.
    std::filesystem::current_path(here.path());

    desktop.startResult = Error{EACCES, "not executable"};
    control.ExecuteProgram("docs/note.txt");
    desktop.startResult = {};
    control.ExecuteProgram("./docs/mail.desktop");
    control.ExecuteProgram("mailer");  // a bare name is for PATH
    std::filesystem::current_path(cwd);

    // Expected paths use the canonical folder, the form in which the control reported the resolved
    // paths.
    const std::string folder = std::filesystem::canonical(here.path()).string();
    ASSERT_EQ(desktop.started.size(), 3u);
    EXPECT_EQ(desktop.started[0].program, folder + "/docs/note.txt");
    EXPECT_EQ(desktop.opened, std::vector<std::string>{folder + "/docs/note.txt"});
    // %k becomes the desktop file's absolute path; "./" is kept because the current folder is
    // prefixed, not normalized.
    EXPECT_EQ(desktop.started[1], (RecordingDesktop::Start{"/opt/mail", {"--from", folder + "/./docs/mail.desktop"}}));
    // A bare name is passed unchanged for a PATH lookup.
    EXPECT_EQ(desktop.started[2].program, "mailer");
    EXPECT_TRUE(failures.empty());
}

TEST_F(LauncherFixture, HelpAndHomePage)
{
    // The build puts the help beside the program and beside this test.
    EXPECT_TRUE(FileExists(paths::ProgramFolder() + kHelpFileName));
    // With the help file present, ShowHelp opens it; with an empty folder nothing opens and one
    // failure is logged.
    ShowHelp(control, paths::ProgramFolder());
    EXPECT_EQ(desktop.opened, std::vector<std::string>{paths::ProgramFolder() + kHelpFileName});

    testsupport::TempFolder empty;
    ShowHelp(control, empty.path() + "/");
    EXPECT_EQ(desktop.opened.size(), 1u);
    EXPECT_EQ(failures.size(), 1u);

    OpenHomePage(control);
    EXPECT_EQ(desktop.opened.back(), kMakerHomePage);
}

// A program of choice given as a desktop file that runs in a terminal (Terminal=true) starts in
// the desktop's terminal, as the mailto: handler does.
TEST_F(LauncherFixture, ATerminalDesktopFileOfChoiceStartsInTheTerminal)
{
    testsupport::TempFolder here;
    const std::string entry = here / "mutt.desktop";
    testsupport::WriteBytes(entry, "[Desktop Entry]\nType=Application\nName=Mutt\nExec=/usr/bin/mutt\nTerminal=true\n");
    // The desktop's terminal, whatever this machine has: a stand-in alone on PATH.
    const std::string terminal = here / kTerminalProgram;
    // The script exits 0 under the kTerminalProgram name, and PATH lists only here, so the
    // terminal lookup finds this file.
    testsupport::WriteBytes(terminal, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(::chmod(terminal.c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    const std::string kept = path != nullptr ? path : "/usr/bin:/bin";
    ::setenv("PATH", here.path().c_str(), 1);
    control.ExecuteProgram(entry);
    ::setenv("PATH", kept.c_str(), 1);
    ASSERT_EQ(desktop.started.size(), 1u);
    EXPECT_EQ(desktop.started[0].program, terminal);
    // The terminal receives -e followed by the entry's Exec program.
    EXPECT_EQ(desktop.started[0].arguments, (std::vector<std::string>{"-e", "/usr/bin/mutt"}));
}

}  // namespace
