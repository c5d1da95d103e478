// logview_show: opens the event log viewer on a log of a few days' typical entries, for people
// to look at, and for the display test and the user manual's picture.
//
//   logview_show                      opens the viewer; the program ends when it is closed
//   logview_show --folder DIR         the same on DIR/event.kvlg instead of the sample log
//   logview_show --screenshot FILE    once the rows are painted, checks that the newest entry is
//                                     on top, saves the window (PNG by the suffix) and exits

#include "log/viewer/LogViewModel.h"
#include "log/viewer/UnitLogView.h"
#include "platform/text/Cp932.h"
#include "platform/text/qt/QtText.h"

#include "tests/support/files/TestFiles.h"

#include <QApplication>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

struct Entry {
    int day, hour, minute, second;
    const char* category;  // UTF-8
    const char* message;   // UTF-8
};

// Two mornings of a user with two accounts, everything stored (log level "all").
constexpr Entry kSample[] = {
    {14, 8, 2, 11, "システム情報", "アプリケーション起動"},
    {14, 8, 2, 13, "動作情報", "メール一覧を確認 / 仕事"},
    {14, 8, 2, 13, "メール情報", "新着メールを確認 / 3 :仕事"},
    {14, 8, 2, 15, "動作情報", "メール一覧を確認 / 自宅"},
    {14, 8, 2, 16, "メール情報", "新着メールを確認 / 1 :自宅"},
    {14, 8, 32, 14, "動作情報", "メール一覧を確認 / 仕事"},
    {14, 8, 32, 17, "エラー", "サーバー接続に失敗 / 自宅"},
    {14, 9, 2, 14, "動作情報", "メール一覧を確認 / 仕事"},
    {14, 9, 2, 16, "動作情報", "メール一覧を確認 / 自宅"},
    {14, 9, 32, 15, "エラー", "サーバーの認証に失敗 / 仕事"},
    {14, 18, 45, 3, "システム情報", "アプリケーション終了"},
    {15, 7, 58, 40, "システム情報", "アプリケーション起動"},
    {15, 7, 58, 41, "エラー", "Lookup失敗 / 仕事"},
    {15, 8, 28, 42, "動作情報", "メール一覧を確認 / 仕事"},
    {15, 8, 28, 43, "メール情報", "メールを確認 / 12 :仕事"},
    {15, 8, 28, 45, "動作情報", "メール一覧を確認 / 自宅"},
    {15, 8, 28, 46, "メール情報", "メールを確認 / 0 :自宅"},
    {15, 8, 58, 43, "動作情報", "メール一覧を確認 / 仕事"},
    {15, 8, 58, 44, "メール情報", "新着メールを確認 / 2 :仕事"},
    {15, 8, 58, 46, "動作情報", "メール一覧を確認 / 自宅"},
    {15, 9, 28, 44, "動作情報", "メール一覧を確認 / 仕事"},
    {15, 9, 28, 47, "動作情報", "メール一覧を確認 / 自宅"},
    {15, 9, 28, 48, "メール情報", "新着メールを確認 / 1 :自宅"},
};

void WriteSampleLog(const std::string& folder)
{
    TEventLog log(folder);
    for (const Entry& entry : kSample) {
        TEventRecord record{};
        record.DateTime = EncodeDateTime(2026, 12, entry.day, entry.hour, entry.minute, entry.second);
        record.Category.Assign(cp932::Text(entry.category));
        record.Message.Assign(cp932::Text(entry.message));
        if (!log.AppendEvent(record)) {
            std::fprintf(stderr, "cannot write the sample log in %s\n", folder.c_str());
            std::exit(1);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const char* screenshot = nullptr;
    const char* folder = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
            screenshot = argv[++i];
        } else if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) {
            folder = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--folder DIR] [--screenshot FILE]\n", argv[0]);
            return 2;
        }
    }

    std::optional<testsupport::TempFolder> sample;
    if (folder == nullptr) {
        sample.emplace("lumiquill-logview-sample");
        WriteSampleLog(sample->path());
    }
    TForm_EventLog form(folder != nullptr ? std::string(folder) : sample->path());

    int status = 0;
    bool painted = false;
    int waited = 0;
    if (screenshot != nullptr) {
        form.Model().SetDecodeObserver([&](int row) { painted = painted || row == 0; });
        // Polls until the first row has been painted, then lets the paint finish before the grab.
        auto* poll = new QTimer(&form);
        QObject::connect(poll, &QTimer::timeout, &form, [&, poll] {
            waited += 100;
            if (!painted && waited < 10'000) return;
            poll->stop();
            const QString newest = form.Model().index(0, 2).data().toString();
            if (!painted || form.Model().rowCount() == 0 || !form.isVisible()) {
                std::fprintf(stderr, "the viewer did not show its rows\n");
                status = 1;
            } else if (folder == nullptr && newest != QString::fromUtf8(kSample[std::size(kSample) - 1].message)) {
                std::fprintf(stderr, "the newest entry is not on top: %s\n", newest.toUtf8().constData());
                status = 1;
            } else if (!form.grab().save(QString::fromLocal8Bit(screenshot))) {
                std::fprintf(stderr, "cannot write %s\n", screenshot);
                status = 1;
            }
            form.Button3Click();
        });
        poll->start(100);
    }
    form.ShowEventLog();
    return status;
}
