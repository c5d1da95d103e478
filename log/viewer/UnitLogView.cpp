#include "log/viewer/UnitLogView.h"

#include "log/viewer/LogViewModel.h"
#include "log/viewer/LogViewText.h"
#include "platform/text/Cp932.h"
#include "platform/text/qt/QtText.h"
#include "ui/controls/DesktopPlace.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

constexpr int kClientWidth = 505;
constexpr int kClientHeight = 470;
constexpr int kColumnWidths[TEventLogModel::ColumnCount] = {150, 100, 200};
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kMargin = 6;
constexpr std::size_t kExportPieceSize = 64 * 1024;

// The program's own texts: written once here, held as code page 932, shown through Qt.
QString Shown(std::string_view utf8)
{
    return cp932::ToQString(cp932::Text(utf8));
}

// The viewer's font. The stored name is kept; where no font of that name is installed, the
// Japanese proportional Gothic stands in for it.
QFont ViewerFont()
{
    const QString family = Shown("ＭＳ Ｐゴシック");
    if (QFont::substitutes(family).isEmpty()) QFont::insertSubstitution(family, QStringLiteral("IPAPGothic"));
    QFont font;
    font.setFamilies({family});
    font.setPixelSize(12);
    return font;
}

// The wait cursor while the log is read; restored however reading ends, and before any
// message box is shown.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { Restore(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
    void Restore()
    {
        if (active_) QApplication::restoreOverrideCursor();
        active_ = false;
    }

private:
    bool active_ = true;
};

QPushButton* Button(const char* caption, QWidget* parent)
{
    auto* button = new QPushButton(Shown(caption), parent);
    button->setMinimumSize(kButtonWidth, kButtonHeight);
    button->setAutoDefault(false);
    return button;
}

QFileDialog* SaveDialog(QWidget* parent, const char* defaultExt, const char* filter)
{
    auto* dialog = new QFileDialog(parent);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QString::fromLatin1(defaultExt));
    dialog->setNameFilter(QString::fromLatin1(filter));
    // A file of the chosen name is replaced without a question; the text export and the copy
    // both replace it whole, so an interrupted save never leaves half a file.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    return dialog;
}

// Both saves replace the chosen file by renaming a finished file over it, which the old file's
// own permissions do not prevent. A file the user may not write stays as it is and the save fails,
// as writing into it would. Opening it for writing changes nothing: no truncation, no data.
Status Replaceable(const std::string& path, FileSystemCalls& calls)
{
    errno = 0;
    const int fd = calls.Open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd >= 0) {
        calls.Close(fd);
        return {};
    }
    const int code = errno != 0 ? errno : EIO;
    if (code == ENOENT) return {};  // a new file, or a folder that is not there (the save says so)
    return Error{code, "cannot write " + path + ": " + std::strerror(code)};
}

// The date column is 150 pixels where the designed font fits a whole date into it; a substitute
// font that needs more widens it, so that no entry's time is cut off.
int DateColumnWidthNeeded(const QTreeView& view)
{
    const QFontMetrics metrics(view.font());
    int widest = 0;
    for (const char digit : {'0', '1', '4', '8'}) {
        const std::string digits(2, digit);
        const std::string text = digits + digits + "年" + digits + "月" + digits + "日 " + digits + "時" + digits +
                                 "分" + digits + "秒";
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromUtf8(text)));
    }
    // The cell's text margins on both sides, and a pixel each for rounding.
    const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
    return widest + 2 * margin + 2;
}

bool LogPathTaken(const std::string& path)
{
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    return status.type() != std::filesystem::file_type::not_found;
}

}  // namespace

TForm_EventLog::TForm_EventLog(std::string dataFolder, QWidget* parent)
    : QDialog(parent), log_(std::move(dataFolder))
{
    setObjectName(QStringLiteral("Form_EventLog"));
    setWindowTitle(Shown("イベントログ"));
    // Resizable, with a system menu and a maximise box but no minimise box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(ViewerFont());

    model_ = new TEventLogModel(this);
    listView1_ = new QTreeView(this);
    listView1_->setObjectName(QStringLiteral("ListView1"));
    listView1_->setModel(model_);
    listView1_->setRootIsDecorated(false);
    listView1_->setItemsExpandable(false);
    // Every row has the same height, so the view never measures rows that are not on screen.
    listView1_->setUniformRowHeights(true);
    listView1_->setAllColumnsShowFocus(true);
    listView1_->setSelectionBehavior(QAbstractItemView::SelectRows);
    listView1_->setSelectionMode(QAbstractItemView::SingleSelection);
    listView1_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listView1_->setSortingEnabled(false);
    QHeaderView* header = listView1_->header();
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    for (int column = 0; column < TEventLogModel::ColumnCount; ++column)
        header->resizeSection(column, kColumnWidths[column]);
    // The date column is widened where the font in use needs more than its designed width to show
    // a whole date and time: a date cut short before its time is of no use.
    header->resizeSection(TEventLogModel::ColumnDateTime,
                          std::max(kColumnWidths[TEventLogModel::ColumnDateTime], DateColumnWidthNeeded(*listView1_)));

    button1_ = Button("ログの消去", this);
    button2_ = Button("別名で保存", this);
    button4_ = Button("テキスト保存", this);
    button3_ = Button("閉じる", this);
    button1_->setObjectName(QStringLiteral("Button1"));
    button2_->setObjectName(QStringLiteral("Button2"));
    button4_->setObjectName(QStringLiteral("Button4"));
    button3_->setObjectName(QStringLiteral("Button3"));
    button3_->setDefault(true);
    connect(button1_, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(button2_, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(button4_, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(button3_, &QPushButton::clicked, this, [this] { Button3Click(); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(button1_);
    buttons->addWidget(button2_);
    buttons->addWidget(button4_);
    buttons->addStretch();
    buttons->addWidget(button3_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(kMargin);
    layout->addWidget(listView1_, 1);
    layout->addLayout(buttons);

    saveDialog1_ = SaveDialog(this, "kvlg", "Event Log (*.kvlg)");
    saveDialog2_ = SaveDialog(this, "txt", "TextFile (*.txt)");

    resize(kClientWidth, kClientHeight);
}

TForm_EventLog::~TForm_EventLog() = default;

void TForm_EventLog::ShowEventLog()
{
    if (isVisible()) {
        // Already open (modal, so only a caller outside this window gets here): read afresh and
        // bring it forward rather than nest a second modal loop.
        FillList();
        raise();
        activateWindow();
        return;
    }
    if (!FillList()) return;
    if (!placed_) {
        // Centred on the desktop the first time; later openings keep where the user put it.
        CentreOnDesktop(*this, parentWidget());
        placed_ = true;
    }
    exec();
    // The form stays for the next opening; the records (52 MB for 100,000 entries) do not.
    model_->Clear();
}

bool TForm_EventLog::FillList()
{
    WaitCursor wait;
    model_->Clear();
    TEventArray events;
    const Result<std::int32_t> read = log_.ReadEvents(events);
    if (!read) {
        wait.Restore();
        ReportFailure(isVisible() ? this : parentWidget(), "イベントログを読み込めませんでした。", log_.FileName(),
                      read.error());
        return false;
    }
    model_->SetEvents(std::move(events));
    listView1_->scrollToTop();
    return true;
}

void TForm_EventLog::Button1Click()
{
    const Status cleared = log_.ClearLog();
    if (!cleared) {
        // The entries are still in the file: the list keeps showing them.
        ReportFailure(this, "イベントログを消去できませんでした。", log_.FileName(), cleared.error());
        return;
    }
    model_->Clear();
}

void TForm_EventLog::Button2Click()
{
    const std::optional<std::string> target = ChooseFile(*saveDialog1_);
    if (!target) return;
    // Without a log there is nothing to copy, and that has never been worth a message.
    if (!LogPathTaken(log_.FileName())) return;
    if (const Status replaceable = Replaceable(*target, *calls_); !replaceable) {
        ReportFailure(this, "ログファイルを保存できませんでした。", *target, replaceable.error());
        return;
    }
    const Status copied = log_.CopyLog(*target);
    if (!copied) ReportFailure(this, "ログファイルを保存できませんでした。", *target, copied.error());
}

void TForm_EventLog::Button4Click()
{
    const std::optional<std::string> target = ChooseFile(*saveDialog2_);
    if (!target) return;
    Status written = Replaceable(*target, *calls_);
    if (written) {
        WaitCursor wait;
        // Written as it is made, in pieces that stay in the processor's cache.
        TEventLogTextPieces text(model_->Events(), kExportPieceSize);
        written = WriteFileAtomically(
            *target, [&text](std::string_view& piece) { return text.Next(piece); }, FileAccess::Shared, *calls_);
    }
    if (!written) ReportFailure(this, "テキストファイルを保存できませんでした。", *target, written.error());
}

void TForm_EventLog::Button3Click()
{
    close();
}

std::optional<std::string> TForm_EventLog::ChooseFile(QFileDialog& dialog)
{
    std::optional<std::string> chosen;
    if (chooseFile_) {
        chosen = chooseFile_(dialog);
    } else if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        chosen = QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
    }
    if (!chosen || chosen->empty()) return std::nullopt;
    // A name typed without an extension gets the dialog's one, whichever dialog the desktop uses.
    const std::size_t slash = chosen->rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = chosen->rfind('.');
    if ((dot == std::string::npos || dot <= nameStart) && !dialog.defaultSuffix().isEmpty())
        *chosen += "." + QFile::encodeName(dialog.defaultSuffix()).toStdString();
    return chosen;
}

void TForm_EventLog::ReportFailure(QWidget* parent, const char* what, const std::string& path, const Error& error)
{
    const QString reason =
        error.code != 0 ? QString::fromLocal8Bit(std::strerror(error.code)) : QString::fromUtf8(error.message);
    const QString text = Shown(what) + QStringLiteral("\n\n") + QFile::decodeName(QByteArray::fromStdString(path)) +
                         QStringLiteral("\n") + reason;
    if (reportFailure_) {
        reportFailure_(parent, text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, Shown("メッセージ"), text, QMessageBox::Ok, parent);
    box.exec();
}
