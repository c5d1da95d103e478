#pragma once
// TForm_EventLog: the event log viewer. It shows the whole event log as a table, newest entry
// first, and lets the user clear the log, save a copy of the log file (".kvlg") or save the table
// as a text file (code page 932).
//
// The program makes it once, hidden, and calls ShowEventLog each time the user asks for the log:
// the file is read afresh at every opening, so entries cleared or added meanwhile show as they
// are now. Nothing adds rows while the viewer is open.
//
// Failures are told to the user in message boxes (caption "メッセージ") with the file's path and
// the reason: a log that cannot be read (the viewer then stays closed), a log that cannot be
// deleted (the list keeps its rows), a copy or a text file that cannot be written (an existing
// file of that name is left as it was). Saving a copy when there is no log does nothing and says
// nothing.

#include "log/EventLog.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class QFileDialog;
class QPushButton;
class QTreeView;
class TEventLogModel;

class TForm_EventLog : public QDialog {
public:
    // `dataFolder`: the native folder that holds "event.kvlg". `parent`: the window the viewer
    // and its message boxes stay in front of (the character window); may be null.
    explicit TForm_EventLog(std::string dataFolder, QWidget* parent = nullptr);
    ~TForm_EventLog() override;

    // Reads the log afresh (with the wait cursor), fills the list and shows the viewer modally;
    // returns when it is closed. A log that cannot be read is reported and the viewer is not
    // shown. The rows are released again when the viewer closes.
    void ShowEventLog();

    // Reads the log afresh and fills the list without showing anything; false (after telling
    // the user) when the log cannot be read, the list then being empty.
    bool FillList();

    // The buttons' handlers: "ログの消去", "別名で保存", "テキスト保存", "閉じる".
    void Button1Click();
    void Button2Click();
    void Button4Click();
    void Button3Click();

    // Seams for tests and tools. The chooser runs a save dialog and gives the chosen native path,
    // or nothing when the user cancels; by default it is the dialog's own exec. The reporter
    // shows a failure to the user; by default a warning message box with the caption "メッセージ".
    using SaveFileChooser = std::function<std::optional<std::string>(QFileDialog& dialog)>;
    using FailureReporter = std::function<void(QWidget* parent, const QString& text)>;
    void SetSaveFileChooser(SaveFileChooser chooser) { chooseFile_ = std::move(chooser); }
    void SetFailureReporter(FailureReporter reporter) { reportFailure_ = std::move(reporter); }
    // The calls through which the text export is written (tests make them fail).
    void SetFileSystemCalls(FileSystemCalls& calls) { calls_ = &calls; }

    TEventLog& Log() { return log_; }
    TEventLogModel& Model() { return *model_; }
    QTreeView& ListView1() { return *listView1_; }
    QFileDialog& SaveDialog1() { return *saveDialog1_; }
    QFileDialog& SaveDialog2() { return *saveDialog2_; }

private:
    // Runs a save dialog; the chosen name gets the dialog's default extension when it has none.
    std::optional<std::string> ChooseFile(QFileDialog& dialog);
    void ReportFailure(QWidget* parent, const char* what, const std::string& path, const Error& error);

    TEventLog log_;
    TEventLogModel* model_;
    QTreeView* listView1_;
    QPushButton* button1_;
    QPushButton* button2_;
    QPushButton* button4_;
    QPushButton* button3_;
    QFileDialog* saveDialog1_;
    QFileDialog* saveDialog2_;
    SaveFileChooser chooseFile_;
    FailureReporter reportFailure_;
    FileSystemCalls* calls_ = &FileSystemCalls::Real();
    bool placed_ = false;
};
