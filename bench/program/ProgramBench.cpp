// bench_program: the whole program's weight at rest and its loop under a hanging name lookup.
//
//   program_idle_cpu        CPU time the running program uses while it waits between checks,
//                           against a bare Qt window over the same time (goal: at most 100 ms
//                           over two minutes)
//   program_rss             resident memory once started with default settings, against a bare
//                           Qt Widgets window that also creates a QMediaPlayer and a QAudioOutput
//                           (goal: ratio ≤ 1.15)
//   program_lookup_stall    the longest stall of the event loop during a check whose name lookup
//                           hangs, against 50 ms (goal: ratio ≤ 1)
//   program_startup_ms      from exec to the splash window's first paint, against bare_window's
//                           exec to its first window's first paint (goal: ratio ≤ 1.3)
//   program_first_character_ms
//                           from the splash's end (hidden) to the character window's first paint,
//                           against bare_window's show of a second window to its first paint
//                           (goal: ratio ≤ 1.5)
//
//   bench_program [--idle-seconds N] [--startup-runs N] [--program PATH]
// The program and the windows run offscreen, each with a private data and settings folder; the
// start-up figures run on a private Xvfb when there is one (offscreen otherwise), the program and
// bare_window taking turns, after one discarded run of each, and are the medians. The times come
// from LUMIQUILL_PAINT_TRACE (app/program/PaintTrace.h) against this program's CLOCK_MONOTONIC
// just before the fork.
#include "app/MainController.h"
#include "bench/support/QuietPresentation.h"
#include "platform/loop/qt/QtEventLoop.h"
#include "platform/network/Resolver.h"
#include "platform/network/TcpTransport.h"
#include "platform/text/Cp932.h"
#include "store/AccountFile.h"
#include "store/AccountRecord.h"
#include "store/ConfigFile.h"
#include "store/ConfigRecord.h"
#include "store/ScrambleKey.h"

#include <QApplication>
#include <QAudioOutput>
#include <QMediaPlayer>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- Measuring another process --------------------------------------------------------------

// User plus system CPU time of `pid` in milliseconds.
double CpuMs(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Resident memory of `pid` in KiB.
double RssKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6);
    }
    return -1;
}

// The environment of a start-up run: the display (empty: offscreen) and the trace file.
struct TStartupEnvironment {
    std::string display;
    std::string trace;
};

pid_t Spawn(const std::string& program, const std::string& argument, const std::string& home,
            const TStartupEnvironment* startup = nullptr)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (startup != nullptr && !startup->display.empty()) {
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("DISPLAY", startup->display.c_str(), 1);
        } else {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        if (startup != nullptr) ::setenv("LUMIQUILL_PAINT_TRACE", startup->trace.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
        if (argument.empty()) ::execl(program.c_str(), program.c_str(), nullptr);
        else ::execl(program.c_str(), program.c_str(), argument.c_str(), nullptr);
        ::_exit(127);
    }
    return pid;
}

void Stop(pid_t pid)
{
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

std::string MakeHome()
{
    char pattern[] = "/tmp/lumiquill-bench.XXXXXX";
    const std::string home = ::mkdtemp(pattern);
    for (const char* sub : {"/data", "/config", "/runtime"}) ::mkdir((home + sub).c_str(), 0700);
    return home;
}

// A data folder where the program has one account on a closed loopback port and waits an hour
// between checks: after its first check it has nothing to do.
void WriteIdleDataFolder(const std::string& home, const std::string& programFolder)
{
    const std::string data = home + "/data/Korvane/Lumiquill";
    std::system(("mkdir -p -m 700 '" + data + "'").c_str());
    TConfigRecord config{};
    SetDefaultConfig(config, programFolder, DefaultMainWindowFont());
    config.CheckInterval = 60;
    (void)SaveConfig(config, data);
    TAccountRecord account{};
    account.AccountName.Assign("bench");
    account.POPServer.Assign("127.0.0.1:1");
    account.UserName.Assign("bench");
    account.Password.Assign("bench");
    const TAccountRecord accounts[] = {account};
    (void)SaveAccounts(accounts, 1, data, LoadScrambleKey(programFolder));
}

void Print(const char* name, double value, double baseline)
{
    std::printf("BENCH %s value=%.1f baseline=%.1f ratio=%.3f\n", name, value, baseline,
                baseline > 0 ? value / baseline : 0.0);
    std::fflush(stdout);
}

// ---- Start-up, from the paint trace ----------------------------------------------------------

std::int64_t MonotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The time of the first trace line "<event> <className> <objectName>" (either may be "*"), or -1.
std::int64_t TraceTime(const std::string& trace, const std::string& event, const std::string& className,
                       const std::string& objectName)
{
    std::ifstream in(trace);
    std::string what, cls, name;
    long long ns = 0;
    while (in >> what >> cls >> name >> ns) {
        if (what == event && (className == "*" || cls == className) && (objectName == "*" || name == objectName)) {
            return ns;
        }
    }
    return -1;
}

// Runs the command until the trace holds the line asked for, at most `limit`; then stops it.
bool RunUntilTraced(pid_t pid, const std::string& trace, const std::string& event, const std::string& className,
                    const std::string& objectName, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seen = TraceTime(trace, event, className, objectName) >= 0;
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return TraceTime(trace, event, className, objectName) >= 0;
    }
    Stop(pid);
    return seen;
}

double Median(std::vector<double> values)
{
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string Spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::string text;
    char number[32];
    for (double value : values) {
        std::snprintf(number, sizeof number, "%s%.1f", text.empty() ? "" : " ", value);
        text += number;
    }
    return text;
}

// A private X server for the start-up runs, or nothing (offscreen) when there is none.
struct TXServer {
    pid_t pid = -1;
    std::string display;
};

TXServer StartXvfb()
{
    TXServer server;
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) return server;
    int pipe[2];
    if (::pipe(pipe) != 0) return server;
    server.pid = ::fork();
    if (server.pid == 0) {
        ::close(pipe[0]);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        const std::string fd = std::to_string(pipe[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                 "-noreset", nullptr);
        ::_exit(127);
    }
    ::close(pipe[1]);
    std::string number;
    char c = 0;
    while (::read(pipe[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipe[0]);
    if (number.empty()) {
        if (server.pid > 0) Stop(server.pid);
        return TXServer{};
    }
    server.display = ":" + number;
    return server;
}

struct TStartupFigures {
    std::vector<double> programStartup, bareStartup, programCharacter, bareShow;
};

// One run of the program: exec to the splash's first paint, the splash's end to the character's.
bool RunProgramOnce(const std::string& program, const std::string& programFolder, const std::string& display,
                    TStartupFigures* figures)
{
    const std::string home = MakeHome();
    WriteIdleDataFolder(home, programFolder);
    const TStartupEnvironment environment{display, home + "/trace"};
    const std::int64_t start = MonotonicNs();
    const pid_t pid = Spawn(program, "", home, &environment);
    const bool done = RunUntilTraced(pid, environment.trace, "painted", "TCharacterWindow", "*", std::chrono::seconds(30));
    Stop(pid);
    const std::int64_t splash = TraceTime(environment.trace, "painted", "TForm9", "*");
    const std::int64_t splashEnd = TraceTime(environment.trace, "hidden", "TForm9", "*");
    const std::int64_t character = TraceTime(environment.trace, "painted", "TCharacterWindow", "*");
    std::system(("rm -rf '" + home + "'").c_str());
    if (!done || splash < 0 || splashEnd < 0 || character < 0) return false;
    if (figures != nullptr) {
        figures->programStartup.push_back(static_cast<double>(splash - start) / 1e6);
        figures->programCharacter.push_back(static_cast<double>(character - splashEnd) / 1e6);
    }
    return true;
}

// One run of bare_window: exec to the first window's first paint, the second window's show to
// its first paint.
bool RunBareOnce(const std::string& bare, const std::string& display, TStartupFigures* figures)
{
    const std::string home = MakeHome();
    const TStartupEnvironment environment{display, home + "/trace"};
    const std::int64_t start = MonotonicNs();
    const pid_t pid = Spawn(bare, "", home, &environment);
    const bool done = RunUntilTraced(pid, environment.trace, "painted", "QWidget", "second", std::chrono::seconds(30));
    Stop(pid);
    const std::int64_t first = TraceTime(environment.trace, "painted", "QWidget", "first");
    const std::int64_t shown = TraceTime(environment.trace, "shown", "QWidget", "second");
    const std::int64_t second = TraceTime(environment.trace, "painted", "QWidget", "second");
    std::system(("rm -rf '" + home + "'").c_str());
    if (!done || first < 0 || shown < 0 || second < 0) return false;
    if (figures != nullptr) {
        figures->bareStartup.push_back(static_cast<double>(first - start) / 1e6);
        figures->bareShow.push_back(static_cast<double>(second - shown) / 1e6);
    }
    return true;
}

void StartupFigures(const std::string& program, const std::string& programFolder, const std::string& bare, int runs)
{
    const TXServer server = StartXvfb();
    std::printf("startup runs: %d each, %s\n", runs,
                server.display.empty() ? "offscreen (no Xvfb)" : ("on Xvfb " + server.display).c_str());
    TStartupFigures figures;
    bool ok = RunProgramOnce(program, programFolder, server.display, nullptr) &&
              RunBareOnce(bare, server.display, nullptr);
    for (int i = 0; ok && i < runs; ++i) {
        ok = RunProgramOnce(program, programFolder, server.display, &figures) &&
             RunBareOnce(bare, server.display, &figures);
    }
    if (server.pid > 0) Stop(server.pid);
    if (!ok) {
        std::printf("startup: a run did not reach its first paint\n");
        Print("program_startup_ms", -1, 1);
        Print("program_first_character_ms", -1, 1);
        return;
    }
    std::printf("program_startup_ms runs: program %s; bare %s\n", Spread(figures.programStartup).c_str(),
                Spread(figures.bareStartup).c_str());
    std::printf("program_first_character_ms runs: program %s; bare %s\n", Spread(figures.programCharacter).c_str(),
                Spread(figures.bareShow).c_str());
    Print("program_startup_ms", Median(figures.programStartup), Median(figures.bareStartup));
    Print("program_first_character_ms", Median(figures.programCharacter), Median(figures.bareShow));
}

// ---- The baselines, run as child processes of this program ---------------------------------

int BareWindow(int argc, char** argv, bool media)
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(104, 104);
    window.show();
    std::unique_ptr<QMediaPlayer> player;
    std::unique_ptr<QAudioOutput> output;
    if (media) {
        player = std::make_unique<QMediaPlayer>();
        output = std::make_unique<QAudioOutput>();
        player->setAudioOutput(output.get());
    }
    return QApplication::exec();
}

// ---- The loop under a hanging lookup ----------------------------------------------------------

// A name lookup that blocks its thread, as getaddrinfo does with a name server that never answers.
class HangingResolver final : public transport::Resolver {
public:
    explicit HangingResolver(EventLoop& loop) : loop_(loop) {}
    std::unique_ptr<transport::ResolveHandle> Resolve(const std::string&, std::uint16_t, Done) override
    {
        struct Handle : transport::ResolveHandle {};
        std::thread([] { std::this_thread::sleep_for(std::chrono::seconds(30)); }).detach();
        return std::make_unique<Handle>();
    }

private:
    EventLoop& loop_;
};

double LongestStallDuringHangingLookup(int argc, char** argv, const std::string& home)
{
    QApplication application(argc, argv);
    QtEventLoop loop;
    HangingResolver resolver(loop);
    transport::TcpTransport transport(loop, resolver);
    TQuietPresentation presentation;
    SetDefaultConfig(Config, home + "/", DefaultMainWindowFont());
    Config.LogMode = 2;
    TMainController controller(loop, presentation, home + "/data", transport);
    Accounts[0] = TAccountRecord{};
    Accounts[0].AccountName.Assign("hang");
    Accounts[0].POPServer.Assign("pop.never-answers.invalid");
    AccountCount = 1;

    constexpr std::uint32_t kTickMs = 5;
    std::int64_t last = loop.NowMs();
    std::int64_t longest = 0;
    TTimer tick(loop);
    tick.SetInterval(kTickMs);
    tick.OnTimer = [&](TTimer*) {
        const std::int64_t now = loop.NowMs();
        longest = std::max(longest, now - last - kTickMs);
        last = now;
    };
    tick.SetEnabled(true);
    controller.FirstShow();
    loop.RunFor(3000);
    return static_cast<double>(longest);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--bare-window") return BareWindow(argc, argv, false);
    if (mode == "--bare-media") return BareWindow(argc, argv, true);
    if (mode == "--stall") {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const std::string home = MakeHome();
        const double stall = LongestStallDuringHangingLookup(argc, argv, home);
        std::system(("rm -rf '" + home + "'").c_str());
        std::printf("%.1f\n", stall);
        return 0;
    }

    int idleSeconds = 120;
    int startupRuns = 5;
    std::string self = argv[0];
    const std::string selfFolder = self.substr(0, self.rfind('/') + 1);
    std::string program = selfFolder + "../../app/lumiquill";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--idle-seconds") idleSeconds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--startup-runs") startupRuns = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--program") program = argv[i + 1];
    }
    const std::string programFolder = program.substr(0, program.rfind('/') + 1);
    // First, while nothing else of this benchmark runs.
    StartupFigures(program, programFolder, selfFolder + "bare_window", startupRuns);
    // Start-up: the splash's three seconds, the first check, the bubble's words.
    constexpr auto kSettle = std::chrono::seconds(12);

    const std::string programHome = MakeHome();
    const std::string bareHome = MakeHome();
    WriteIdleDataFolder(programHome, programFolder);
    const pid_t lumiquill = Spawn(program, "", programHome);
    const pid_t bare = Spawn(self, "--bare-window", bareHome);
    std::this_thread::sleep_for(kSettle);
    const double programRss = RssKiB(lumiquill);
    const double programCpu0 = CpuMs(lumiquill);
    const double bareCpu0 = CpuMs(bare);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double programCpu = CpuMs(lumiquill) - programCpu0;
    const double bareCpu = CpuMs(bare) - bareCpu0;
    Stop(lumiquill);
    Stop(bare);
    const std::string idleName = "program_idle_cpu_" + std::to_string(idleSeconds) + "s_ms";
    // The clock tick (10 ms) stands for a baseline that used no measurable time.
    Print(idleName.c_str(), programCpu, std::max(bareCpu, 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK))));

    const pid_t media = Spawn(self, "--bare-media", bareHome);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double mediaRss = RssKiB(media);
    Stop(media);
    Print("program_rss_kib", programRss, mediaRss);

    // In a process of its own, so that its Qt application is the only one.
    std::string stallCommand = "'" + self + "' --stall";
    FILE* pipe = ::popen(stallCommand.c_str(), "r");
    double stall = -1;
    if (pipe != nullptr) {
        if (std::fscanf(pipe, "%lf", &stall) != 1) stall = -1;
        ::pclose(pipe);
    }
    Print("program_lookup_stall_ms", stall, 50.0);

    std::system(("rm -rf '" + programHome + "' '" + bareHome + "'").c_str());
    return 0;
}
