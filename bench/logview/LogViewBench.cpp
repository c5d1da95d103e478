// The event log viewer on a log of 100,000 entries (52 MB), offscreen.
//
// log_viewer_open_100k: ShowEventLog from the call until the list's first paint has finished,
// against reading the same file once into memory (one read into a buffer of its size), both with
// the file in the page cache. Goal: at most 0.5 s.
//
// log_export_100k: the text export ("テキスト保存", from the list in memory to the file replaced
// on disk), against writing the same bytes once with the same atomic writer.
//
// Prints  BENCH log_viewer_open_100k value=<ms> baseline=<ms> ratio=<v/b>
//         BENCH log_export_100k value=<ms> baseline=<ms> ratio=<v/b>
//
// The figures are the process's CPU time (user and system: the copies from the page cache, page
// faults and painting all run on this one thread), best of several rounds, so that other work on
// a shared machine does not distort them; the wall-clock times are printed on the line before.

#include "log/viewer/LogViewModel.h"
#include "log/viewer/LogViewText.h"
#include "log/viewer/UnitLogView.h"
#include "platform/files/Files.h"
#include "platform/text/Cp932.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock and CPU time together.
struct Instant {
    Clock::time_point wall;
    double cpuMs;
    static Instant Now()
    {
        timespec cpu{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
        return {Clock::now(), cpu.tv_sec * 1e3 + cpu.tv_nsec / 1e6};
    }
};

struct Span {
    double wallMs = 1e300;
    double cpuMs = 1e300;
    // Keeps the best of each.
    void Take(const Instant& start, const Instant& end)
    {
        wallMs = std::min(wallMs, std::chrono::duration<double, std::milli>(end.wall - start.wall).count());
        cpuMs = std::min(cpuMs, end.cpuMs - start.cpuMs);
    }
};

constexpr int kEntries = 100'000;
constexpr int kRounds = 7;
constexpr double kOpenGoalMs = 500;

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "bench_logview: %s\n", what.c_str());
    std::exit(1);
}

// A log of typical entries, oldest first, one second apart.
std::string LogBytes()
{
    const std::string categories[] = {cp932::Text("動作情報"), cp932::Text("メール情報"), cp932::Text("エラー")};
    const std::string messages[] = {cp932::Text("メール一覧を確認 / 仕事のアカウント"),
                                    cp932::Text("新着メールを確認 / 3 :仕事のアカウント"),
                                    cp932::Text("サーバー接続に失敗 / 自宅")};
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(kEntries) * sizeof(TEventRecord));
    for (int i = 0; i < kEntries; ++i) {
        TEventRecord record{};
        record.DateTime = EncodeDateTime(2026, 1, 1, 0, 0, 0) + i / 86'400.0;
        record.Category.Assign(categories[i % 3]);
        record.Message.Assign(messages[i % 3]);
        bytes.append(reinterpret_cast<const char*>(&record), sizeof record);
    }
    return bytes;
}

// The file read once into a buffer of its size, allocated (not cleared) as part of the reading.
void ReadOnce(const std::string& path, std::size_t size, Span& span)
{
    const Instant start = Instant::Now();
    std::unique_ptr<char[]> buffer(new char[size]);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("cannot open " + path);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buffer.get() + done, size - done);
        if (got <= 0) Fail("cannot read " + path);
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    span.Take(start, Instant::Now());
}

// Stamps the time once the list's first paint after an opening has finished. Row 0 is decoded
// already while the view lays itself out, before anything is painted, so the decoding alone does
// not tell that the rows are on screen.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(TForm_EventLog& form) : form_(form) { form.ListView1().viewport()->installEventFilter(this); }
    ~FirstPaint() override { form_.ListView1().viewport()->removeEventFilter(this); }
    const std::optional<Instant>& Shown() const { return shown_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painting_ && form_.Model().rowCount() > 0) {
            painting_ = true;
            // Runs once the paint under way is over.
            QTimer::singleShot(0, &form_, [this] {
                shown_ = Instant::Now();
                form_.Button3Click();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TForm_EventLog& form_;
    bool painting_ = false;
    std::optional<Instant> shown_;
};

// One opening of the viewer, until the first paint of its rows has finished.
void Open(TForm_EventLog& form, Span& span)
{
    bool firstRowDecoded = false;
    form.Model().SetDecodeObserver([&](int row) { firstRowDecoded = firstRowDecoded || row == 0; });
    FirstPaint paint(form);
    // Should the rows never be painted, the viewer still closes and the round fails. The guard
    // ends with the round, so it never closes a later round's viewer.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &form, [&] { form.Button3Click(); });
    guard.start(10'000);
    const Instant start = Instant::Now();
    form.ShowEventLog();
    if (!paint.Shown() || !firstRowDecoded) Fail("the viewer did not paint its first row");
    form.Model().SetDecodeObserver(nullptr);
    span.Take(start, *paint.Shown());
}

void Print(const char* name, const Span& value, const Span& baseline)
{
    std::printf("%s: wall-clock %.3f ms against %.3f ms\n", name, value.wallMs, baseline.wallMs);
    std::printf("BENCH %s value=%.3f baseline=%.3f ratio=%.3f\n", name, value.cpuMs, baseline.cpuMs,
                value.cpuMs / baseline.cpuMs);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    std::string folder = "/tmp/lumiquill-bench-logview-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) Fail("cannot make a temporary folder");
    const std::string log = LogBytes();
    const std::string logPath = folder + "/event.kvlg";
    if (!WriteFileAtomically(logPath, log)) Fail("cannot write " + logPath);

    TForm_EventLog form(folder);
    form.SetFailureReporter([](QWidget*, const QString& text) { Fail(text.toStdString()); });

    Span open, read;
    for (int round = 0; round < kRounds; ++round) {
        ReadOnce(logPath, log.size(), read);
        Open(form, open);
    }
    std::printf("log_viewer_open_100k: %d entries, %zu bytes; goal %.0f ms: %s\n", kEntries, log.size(), kOpenGoalMs,
                open.cpuMs <= kOpenGoalMs ? "met" : "NOT MET");
    Print("log_viewer_open_100k", open, read);

    const std::string exportPath = folder + "/export.txt";
    const std::string copyPath = folder + "/same-bytes.txt";
    form.SetSaveFileChooser([&](QFileDialog&) -> std::optional<std::string> { return exportPath; });
    if (!form.FillList()) Fail("cannot read the log");
    const std::string text = EventLogText(form.Model().Events());
    Span exported, written;
    for (int round = 0; round < kRounds; ++round) {
        Instant start = Instant::Now();
        form.Button4Click();
        exported.Take(start, Instant::Now());
        start = Instant::Now();
        if (!WriteFileAtomically(copyPath, text)) Fail("cannot write " + copyPath);
        written.Take(start, Instant::Now());
    }
    if (std::filesystem::file_size(exportPath) != text.size()) Fail("the export has not the expected size");
    std::printf("log_export_100k: %zu bytes of text\n", text.size());
    Print("log_export_100k", exported, written);

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
