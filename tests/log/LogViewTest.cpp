/*
 * Tests the event log viewer end to end. Raw record bytes are built by hand and written where the
 * viewer's store reads them, and the form is opened through its modal ShowEventLog. The fixture
 * swaps the failure reporter and save-file chooser for recorders, so the rows, exported text,
 * copied file and each reported failure can be checked without a user. Text formatting is checked
 * directly through FormatEventDateTime, EventLogText and TEventLogTextPieces. Save and load errors
 * are provoked with injected failing file calls, read-only files, and directories standing where
 * files are expected.
 */
#include "log/viewer/LogViewModel.h"
#include "log/viewer/LogViewText.h"
#include "log/viewer/UnitLogView.h"

#include "tests/support/files/TestFiles.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

using testsupport::FailingCalls;
using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

// A ShortString field as it lies in the file: length byte, text, zeros up to 256 bytes.
std::string Field(const std::string& text)
{
    // The length byte is a single char, so texts of up to 255 bytes keep the field at exactly 256
    // bytes.
    std::string field(256, '\0');
    field[0] = static_cast<char>(text.size());
    field.replace(1, text.size(), text);
    return field;
}

// A record is the 8 bytes of the double in host byte order, followed by the category and message
// fields, 520 bytes in all.
std::string Record(double dateTime, const std::string& category, const std::string& message)
{
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &dateTime, 8);
    return bytes + Field(category) + Field(message);
}

// Code page 932, byte by byte: システム情報, エラー, メール情報; アプリケーション起動,
// "Lookup失敗 / 仕事", "新着メールを確認 / 3 :仕事".
const std::string kSystem = "\x83\x56\x83\x58\x83\x65\x83\x80\x8f\xee\x95\xf1";
const std::string kError = "\x83\x47\x83\x89\x81\x5b";
const std::string kMail = "\x83\x81\x81\x5b\x83\x8b\x8f\xee\x95\xf1";
const std::string kStarted = "\x83\x41\x83\x76\x83\x8a\x83\x50\x81\x5b\x83\x56\x83\x87\x83\x93\x8b\x4e\x93\xae";
const std::string kLookupFailed = "Lookup\x8e\xb8\x94\x73 / \x8e\x64\x8e\x96";
const std::string kNewMail = "\x90\x56\x92\x85\x83\x81\x81\x5b\x83\x8b\x82\xf0\x8a\x6d\x94\x46 / 3 :\x8e\x64\x8e\x96";

// Three entries written at 10:00, 10:01 and 10:02 on 5 March 2008, oldest first as the store
// appends them, and a torn tail that is not a record.
const std::string kFixture = Record(EncodeDateTime(2008, 3, 5, 10, 0, 0), kSystem, kStarted) +
                             Record(EncodeDateTime(2008, 3, 5, 10, 1, 0), kError, kLookupFailed) +
                             Record(EncodeDateTime(2008, 3, 5, 10, 2, 0), kMail, kNewMail) + std::string(9, '\x7f');

// "2008年03月05日 10時0N分00秒" in code page 932.
std::string Date(char minute)
{
    return std::string("2008\x94\x4e") + "03\x8c\x8e" + "05\x93\xfa" + " 10\x8e\x9e" + "0" + minute + "\x95\xaa" +
           "00\x95\x62";
}

// This is the expected export of kFixture: newest first, with date, category and message joined by
// three dashes between spaces and each line ended by CR LF. The torn tail adds no line.
const std::string kFixtureText = Date('2') + " --- " + kMail + " --- " + kNewMail + "\r\n" +  //
                                 Date('1') + " --- " + kError + " --- " + kLookupFailed + "\r\n" +
                                 Date('0') + " --- " + kSystem + " --- " + kStarted + "\r\n";

QString Utf8(const char* text)
{
    return QString::fromUtf8(text);
}

TEST(LogViewText, DateColumnFormat)
{
    // Being 0.4 ms past 23:59:59.999 still rounds to the same millisecond, so the column must show
    // 23:59:59 of the same day.
    const double nearlyMidnight = EncodeDateTime(2008, 3, 5, 23, 59, 59, 999) + 0.4 / 86'400'000;
    struct Case {
        double dateTime;
        std::string expected;
    } cases[] = {
        {EncodeDateTime(2008, 3, 5, 14, 7, 9), "2008\x94\x4e" "03\x8c\x8e" "05\x93\xfa 14\x8e\x9e" "07\x95\xaa" "09\x95\x62"},
        {EncodeDateTime(1999, 12, 31, 0, 0, 0), "1999\x94\x4e" "12\x8c\x8e" "31\x93\xfa 00\x8e\x9e" "00\x95\xaa" "00\x95\x62"},
        // Milliseconds are not shown, and what rounds to the same millisecond is the same second.
        {nearlyMidnight, "2008\x94\x4e" "03\x8c\x8e" "05\x93\xfa 23\x8e\x9e" "59\x95\xaa" "59\x95\x62"},
        {EncodeDateTime(9999, 12, 31, 23, 59, 59), "9999\x94\x4e" "12\x8c\x8e" "31\x93\xfa 23\x8e\x9e" "59\x95\xaa" "59\x95\x62"},
        // A damaged date-time shows as day zero rather than as nonsense.
        {std::nan(""), "1899\x94\x4e" "12\x8c\x8e" "30\x93\xfa 00\x8e\x9e" "00\x95\xaa" "00\x95\x62"},
    };
    // Streaming the date-time puts it in the failure message of the case that failed.
    for (const Case& c : cases) EXPECT_EQ(FormatEventDateTime(c.dateTime), c.expected) << c.dateTime;
}

TEST(LogViewText, ExportIsNewestFirstWithStoredBytes)
{
    // The 0x5C in a double-byte character and bytes that are no character at all go out as stored.
    const std::string odd = "\x95\x5c\x8e\xa6 \x81";
    TEventArray events(4);
    // Copies the first three file records straight into the array, which relies on TEventRecord
    // having the same 520-byte layout as the file.
    std::memcpy(&events[0], kFixture.data(), 3 * sizeof(TEventRecord));
    events[3] = TEventRecord{};
    events[3].DateTime = EncodeDateTime(2008, 3, 5, 10, 3, 0);
    events[3].Message.Assign(odd);

    // The fourth record is the newest, so it comes first; its empty category leaves two spaces
    // between the separators.
    EXPECT_EQ(EventLogText(events), Date('3') + " ---  --- " + odd + "\r\n" + kFixtureText);
    // An empty array exports to empty text, with no lone line ending.
    EXPECT_EQ(EventLogText({}), "");
}

// Texts of every length around the export's copy blocks, and dates that change day, go back to
// an earlier day and come again: the whole text and the text in small pieces both read line by
// line as the stored records say.
TEST(LogViewText, ExportOfLongTextsAndChangingDays)
{
    const std::size_t lengths[] = {0, 1, 31, 32, 33, 63, 64, 65, 200, 254, 255};
    const double days[] = {EncodeDateTime(2008, 3, 5, 23, 59, 59), EncodeDateTime(2008, 3, 6, 0, 0, 0),
                           EncodeDateTime(1999, 12, 31, 12, 0, 1), EncodeDateTime(2008, 3, 6, 7, 8, 9), -1.25};
    TEventArray events;
    std::string expected;
    // Eleven lengths and five dates are coprime counts, so the 55 records pair every category
    // length with every date once. Stepping the message length by 7 modulo 11 makes it differ from
    // the category length in most records.
    for (std::size_t i = 0; i < std::size(lengths) * std::size(days); ++i) {
        TEventRecord record{};
        record.DateTime = days[i % std::size(days)];
        record.Category.Assign(std::string(lengths[i % std::size(lengths)], static_cast<char>('a' + i % 26)));
        record.Message.Assign(std::string(lengths[(i * 7 + 3) % std::size(lengths)], static_cast<char>('\x81' + i % 50)));
        events.push_back(record);
        // Each new line is put in front, so the expected text is the array in reverse order, not
        // sorted by date: the dates jump back to 1999 and forward again between neighbours.
        expected = FormatEventDateTime(record.DateTime) + " --- " + record.Category.Text() + " --- " +
                   record.Message.Text() + "\r\n" + expected;
    }
    EXPECT_EQ(EventLogText(events), expected);
    for (const std::size_t size : {1, 100, 4096}) {
        SCOPED_TRACE(size);
        // Piece sizes of 1, 100 and 4096 bytes cut lines and fields at every kind of place, and
        // the joined pieces must equal the whole text.
        TEventLogTextPieces pieces(events, size);
        std::string joined;
        std::string_view piece;
        while (pieces.Next(piece)) {
            EXPECT_FALSE(piece.empty());
            joined += piece;
        }
        EXPECT_EQ(joined, expected);
    }
}

// Members are built in declaration order, so the folder and parent exist before the viewer is
// constructed from them. The viewer is destroyed before its parent widget.
class LogViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Failures are collected instead of shown, together with the widget they would appear
        // over, so tests can check both the text and the placement.
        form.SetFailureReporter([this](QWidget* parent, const QString& text) {
            failures.push_back(text);
            failureParents.push_back(parent);
        });
        // Each save dialog is recorded and answered with chosen; an empty chosen acts as a
        // cancelled dialog.
        form.SetSaveFileChooser([this](QFileDialog& dialog) -> std::optional<std::string> {
            dialogs.push_back(&dialog);
            return chosen;
        });
    }

    std::string LogPath() const { return folder / "event.kvlg"; }
    int Rows() { return form.Model().rowCount(); }
    QString Cell(int row, int column) { return form.Model().index(row, column).data().toString(); }

    // Runs ShowEventLog with `whileOpen` called once the viewer is shown; the viewer is closed
    // afterwards if `whileOpen` did not close it.
    void WhileShown(const std::function<void()>& whileOpen)
    {
        bool opened = false;
        // ShowEventLog blocks in its own modal loop, so the checks are queued to run inside that
        // loop once the window is up.
        QTimer::singleShot(0, &form, [&] {
            opened = form.isVisible() && form.isModal();
            whileOpen();
            // Closing here lets ShowEventLog return; without it, a callback that left the window
            // open would hang the test.
            if (form.isVisible()) form.Button3Click();
        });
        form.ShowEventLog();
        EXPECT_TRUE(opened);
        EXPECT_FALSE(form.isVisible());
    }

    TempFolder folder{"lumiquill-logview"};
    QWidget parent;
    TForm_EventLog form{folder.path(), &parent};
    std::vector<QString> failures;
    std::vector<QWidget*> failureParents;
    std::vector<QFileDialog*> dialogs;
    std::optional<std::string> chosen;
};

TEST_F(LogViewTest, WindowAsDesigned)
{
    EXPECT_EQ(form.windowTitle(), Utf8("イベントログ"));
    EXPECT_EQ(form.size(), QSize(505, 470));
    EXPECT_EQ(form.font().pixelSize(), 12);
    EXPECT_EQ(form.font().family(), Utf8("ＭＳ Ｐゴシック"));
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(form.parentWidget(), &parent);

    const QHeaderView* header = form.ListView1().header();
    const char* columns[] = {"日時", "カテゴリー", "メッセージ"};
    const int widths[] = {150, 100, 200};
    for (int column = 0; column < 3; ++column) {
        EXPECT_EQ(form.Model().headerData(column, Qt::Horizontal).toString(), Utf8(columns[column]));
        if (column > 0) {
            EXPECT_EQ(header->sectionSize(column), widths[column]);
        }
    }
    // The date column keeps its width unless the font needs more to show a date whole.
    EXPECT_GE(header->sectionSize(0), 150);
    // The date column must be strictly wider than a sample date in the list's own font, so no date
    // is cut off.
    EXPECT_GT(header->sectionSize(0),
              QFontMetrics(form.ListView1().font()).horizontalAdvance(Utf8("2026年12月15日 09時28分48秒")));

    const char* buttons[][2] = {{"Button1", "ログの消去"}, {"Button2", "別名で保存"}, {"Button4", "テキスト保存"}, {"Button3", "閉じる"}};
    for (const auto& [name, caption] : buttons) {
        const auto* button = form.findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->text(), Utf8(caption));
        // Only Button3 is the default button.
        EXPECT_EQ(button->isDefault(), std::strcmp(name, "Button3") == 0) << name;
    }

    // These default suffixes are what turn a name typed without an extension into out.txt or
    // copy.kvlg in the tests below.
    EXPECT_EQ(form.SaveDialog1().defaultSuffix(), "kvlg");
    EXPECT_EQ(form.SaveDialog1().nameFilters(), QStringList{"Event Log (*.kvlg)"});
    EXPECT_EQ(form.SaveDialog2().defaultSuffix(), "txt");
    EXPECT_EQ(form.SaveDialog2().nameFilters(), QStringList{"TextFile (*.txt)"});
}

TEST_F(LogViewTest, ShowsTheLogNewestFirst)
{
    WriteBytes(LogPath(), kFixture);
    WhileShown([&] {
        // The file yields three rows even though it ends in a torn 9-byte tail, which is dropped.
        ASSERT_EQ(Rows(), 3);
        EXPECT_EQ(Cell(0, 0), Utf8("2008年03月05日 10時02分00秒"));
        EXPECT_EQ(Cell(0, 1), Utf8("メール情報"));
        EXPECT_EQ(Cell(0, 2), Utf8("新着メールを確認 / 3 :仕事"));
        EXPECT_EQ(Cell(1, 2), Utf8("Lookup失敗 / 仕事"));
        EXPECT_EQ(Cell(2, 0), Utf8("2008年03月05日 10時00分00秒"));
        EXPECT_EQ(Cell(2, 1), Utf8("システム情報"));
        // No busy cursor is left over once the list is filled.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        // Filling the list keeps the columns as they were.
        EXPECT_EQ(form.ListView1().header()->sectionSize(1), 100);
        EXPECT_EQ(form.ListView1().header()->sectionSize(2), 200);
    });
    // The records are not kept while the viewer is closed.
    EXPECT_EQ(Rows(), 0);
}

TEST_F(LogViewTest, TextExportWritesTheListAsItStands)
{
    WriteBytes(LogPath(), kFixture);
    WriteBytes(folder / "out.txt", "an older, longer file of that name\r\n");
    // The dialog's txt suffix must lead the save to out.txt.
    chosen = folder / "out";  // typed without an extension
    WhileShown([&] { form.Button4Click(); });
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0], &form.SaveDialog2());
    // Exact equality shows that the older, longer file was replaced whole, with no leftover tail
    // from it.
    EXPECT_EQ(ReadBytes(folder / "out.txt"), kFixtureText);
    EXPECT_TRUE(failures.empty());
}

TEST_F(LogViewTest, ClearEmptiesTheListAndEveryOpeningReadsAfresh)
{
    WriteBytes(LogPath(), kFixture);
    chosen = folder / "after-clear.txt";
    WhileShown([&] {
        ASSERT_EQ(Rows(), 3);
        // Clearing deletes the log file itself as well as emptying the rows.
        form.Button1Click();
        EXPECT_EQ(Rows(), 0);
        EXPECT_FALSE(fs::exists(LogPath()));
        // Exporting the now-empty list still writes a file, of zero bytes.
        form.Button4Click();
    });
    EXPECT_TRUE(fs::exists(folder / "after-clear.txt"));
    EXPECT_EQ(ReadBytes(folder / "after-clear.txt"), "");

    // Reopening after a clear reads the missing file as an empty log, without reporting a failure.
    WhileShown([&] { EXPECT_EQ(Rows(), 0); });

    TEventRecord later{};
    later.DateTime = EncodeDateTime(2008, 3, 5, 11, 0, 0);
    later.Category.Assign(kSystem);
    later.Message.Assign(kStarted);
    // Appends through the viewer's own store while it is closed; the next opening must show the
    // entry, since nothing is kept between openings.
    ASSERT_TRUE(form.Log().AppendEvent(later));
    WhileShown([&] {
        ASSERT_EQ(Rows(), 1);
        EXPECT_EQ(Cell(0, 0), Utf8("2008年03月05日 11時00分00秒"));
    });

    // Cleared behind the viewer's back between two openings.
    fs::remove(LogPath());
    WhileShown([&] { EXPECT_EQ(Rows(), 0); });
    EXPECT_TRUE(failures.empty());
}

TEST_F(LogViewTest, AFailedTextExportKeepsTheOldFileAndSaysWhereAndWhy)
{
    WriteBytes(LogPath(), kFixture);
    // Fills the list without showing the viewer, so the exports below run on these three rows.
    ASSERT_TRUE(form.FillList());
    const std::string old = "the user's own notes\r\n";
    WriteBytes(folder / "notes.txt", old);

    // The disk fills up in the middle of the text.
    FailingCalls fullDisk(FailingCalls::Step::Write, 2, ENOSPC, 100);
    form.SetFileSystemCalls(fullDisk);
    chosen = folder / "notes.txt";
    form.Button4Click();
    form.SetFileSystemCalls(FileSystemCalls::Real());
    // The user's old notes must come through untouched.
    EXPECT_EQ(ReadBytes(folder / "notes.txt"), old);

    // A folder that does not exist.
    chosen = folder / "missing/notes.txt";
    form.Button4Click();

    ASSERT_EQ(failures.size(), 2u);
    // Each message names the file and gives the system's text for the error number.
    EXPECT_THAT(failures[0].toStdString(), testing::HasSubstr(folder / "notes.txt"));
    EXPECT_THAT(failures[0].toStdString(), testing::HasSubstr(std::strerror(ENOSPC)));
    EXPECT_THAT(failures[1].toStdString(), testing::HasSubstr(folder / "missing/notes.txt"));
    EXPECT_THAT(failures[1].toStdString(), testing::HasSubstr(std::strerror(ENOENT)));
    EXPECT_TRUE(failures[0].startsWith(Utf8("テキストファイルを保存できませんでした。")));
    // Save failures are reported over the viewer, even though it was not shown in this test.
    EXPECT_EQ(failureParents[0], &form);
    // Nothing half-written is left behind.
    std::vector<std::string> names;
    // Listing the folder proves that neither failed save left a temporary or partial file.
    for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename());
    EXPECT_THAT(names, testing::UnorderedElementsAre("event.kvlg", "notes.txt"));
}

TEST_F(LogViewTest, SaveAsCopiesTheLogAndReportsFailuresButNotAMissingLog)
{
    WriteBytes(LogPath(), kFixture);
    ASSERT_TRUE(form.FillList());
    WriteBytes(folder / "copy.kvlg", "older copy");
    // Typed without an extension, so the kvlg suffix leads to copy.kvlg and replaces the older
    // copy.
    chosen = folder / "copy";
    form.Button2Click();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0], &form.SaveDialog1());
    // The copy equals the file byte for byte, torn tail included, so Save As copies the file
    // rather than rewriting the rows.
    EXPECT_EQ(ReadBytes(folder / "copy.kvlg"), kFixture);

    chosen = folder / "missing/copy.kvlg";
    form.Button2Click();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].startsWith(Utf8("ログファイルを保存できませんでした。")));
    EXPECT_THAT(failures[0].toStdString(), testing::HasSubstr(folder / "missing/copy.kvlg"));

    // Cancelled: nothing happens.
    chosen.reset();
    // A cancelled dialog must add no failure; the count checked at the end stays at one.
    form.Button2Click();

    fs::remove(LogPath());
    chosen = folder / "none.kvlg";
    // With no log file there is nothing to copy: no file is made, and unlike the missing folder,
    // no failure is reported.
    form.Button2Click();
    EXPECT_FALSE(fs::exists(folder / "none.kvlg"));
    EXPECT_EQ(failures.size(), 1u);
}

TEST_F(LogViewTest, AWriteProtectedFileIsNotReplacedBySavingOverIt)
{
    WriteBytes(LogPath(), kFixture);
    ASSERT_TRUE(form.FillList());
    // The folder is open to everyone; the two files in it are the user's, read-only.
    fs::permissions(folder.path(), fs::perms::all);
    const std::string notes = "read-only notes\r\n";
    WriteBytes(folder / "notes.txt", notes);
    WriteBytes(folder / "copy.kvlg", notes);
    fs::permissions(folder / "notes.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(folder / "copy.kvlg", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    // Root may write anything, so the saves run with the file rights of an ordinary user then.
    const bool root = ::geteuid() == 0;
    // setfsuid changes only the user id used for file access checks, and it is set back before the
    // files are read below.
    if (root) ::setfsuid(65534);
    chosen = folder / "notes.txt";
    form.Button4Click();
    chosen = folder / "copy.kvlg";
    form.Button2Click();
    if (root) ::setfsuid(0);

    EXPECT_EQ(ReadBytes(folder / "notes.txt"), notes);
    EXPECT_EQ(ReadBytes(folder / "copy.kvlg"), notes);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_TRUE(failures[0].startsWith(Utf8("テキストファイルを保存できませんでした。")));
    EXPECT_THAT(failures[0].toStdString(), testing::HasSubstr(folder / "notes.txt"));
    // The text save must report EACCES; the log copy's message is checked only for its start and
    // its path.
    EXPECT_THAT(failures[0].toStdString(), testing::HasSubstr(std::strerror(EACCES)));
    EXPECT_TRUE(failures[1].startsWith(Utf8("ログファイルを保存できませんでした。")));
    EXPECT_THAT(failures[1].toStdString(), testing::HasSubstr(folder / "copy.kvlg"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename());
    // No extra file appears, so nothing was written next to the protected files either.
    EXPECT_THAT(names, testing::UnorderedElementsAre("event.kvlg", "notes.txt", "copy.kvlg"));
}

TEST_F(LogViewTest, AnUnreadableLogIsReportedAndTheViewerStaysClosed)
{
    // A directory where the log file should be makes the load fail.
    fs::create_directory(LogPath());
    bool opened = false;
    // The close is queued in case the viewer does open, so the test cannot hang in its modal loop.
    // The processEvents below runs it if ShowEventLog returned without opening.
    QTimer::singleShot(0, &form, [&] {
        opened = form.isVisible();
        form.close();
    });
    form.ShowEventLog();
    QApplication::processEvents();
    // opened stays false because the queued callback ran only after ShowEventLog had already
    // returned.
    EXPECT_FALSE(opened);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].startsWith(Utf8("イベントログを読み込めませんでした。")));
    EXPECT_THAT(failures[0].toStdString(), testing::HasSubstr(LogPath()));
    // Told in front of the window that asked, as the viewer itself is not shown.
    EXPECT_EQ(failureParents[0], &parent);
    // The busy cursor is taken down on the failure path too.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(Rows(), 0);
}

TEST_F(LogViewTest, AClearThatFailsKeepsTheRowsAndSaysSo)
{
    WriteBytes(LogPath(), kFixture);
    ASSERT_TRUE(form.FillList());
    // Something the store cannot delete now stands where the log was.
    fs::remove(LogPath());
    // Puts a non-empty directory at the log path, which the clear cannot remove.
    fs::create_directories(LogPath() + "/inside");
    form.Button1Click();
    // The rows stay, so the list still matches what is on disk.
    EXPECT_EQ(Rows(), 3);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].startsWith(Utf8("イベントログを消去できませんでした。")));
    EXPECT_THAT(failures[0].toStdString(), testing::HasSubstr(LogPath()));
}

TEST_F(LogViewTest, OnlyTheRowsOnScreenAreDecoded)
{
    constexpr int kEntries = 20'000;
    std::string log;
    // Each record is 520 bytes, so 20,000 entries make 10,400,000 bytes.
    log.reserve(kEntries * sizeof(TEventRecord));
    for (int i = 0; i < kEntries; ++i)
        log += Record(EncodeDateTime(2008, 3, 5, 0, 0, 0) + i / 86'400.0, kMail, kNewMail);
    WriteBytes(LogPath(), log);

    std::set<int> decoded;
    int decodings = 0;
    // The observer is set before filling, so every decoding is counted from the start; it receives
    // the row index.
    form.Model().SetDecodeObserver([&](int row) {
        decoded.insert(row);
        ++decodings;
    });
    ASSERT_TRUE(form.FillList());
    form.show();
    QApplication::processEvents();
    form.ListView1().viewport()->grab();  // paints the rows on screen, as the screen would

    // This is the number of rows that fit the viewport, plus one partly visible row.
    const int onScreen = form.ListView1().viewport()->height() / form.ListView1().sizeHintForRow(0) + 1;
    ASSERT_FALSE(decoded.empty());
    EXPECT_EQ(*decoded.begin(), 0);
    EXPECT_LE(*decoded.rbegin(), onScreen);
    // Each row is decoded once however often it is painted.
    form.ListView1().viewport()->grab();
    // The second paint decoded nothing new, which shows that decoded rows are cached.
    EXPECT_EQ(decodings, static_cast<int>(decoded.size()));
    // Row 0 is the last entry, 19,999 seconds past midnight, which is 5 h 33 min 19 s.
    EXPECT_EQ(Cell(0, 0), Utf8("2008年03月05日 05時33分19秒"));

    // Only the set is cleared; decodings keeps counting but is not checked again.
    decoded.clear();
    form.ListView1().scrollToBottom();
    QApplication::processEvents();
    form.ListView1().viewport()->grab();
    ASSERT_FALSE(decoded.empty());
    // After scrolling, only rows near the end are decoded, and the last is row 19,999, which holds
    // the oldest entry.
    EXPECT_GE(*decoded.begin(), kEntries - 1 - onScreen);
    EXPECT_EQ(*decoded.rbegin(), kEntries - 1);
    form.hide();
}

}  // namespace
