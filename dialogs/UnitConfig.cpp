#include "dialogs/UnitConfig.h"

#include "dialogs/DialogTexts.h"
#include "dialogs/SettingsFields.h"
#include "dialogs/UnitAccount.h"
#include "platform/files/Paths.h"
#include "store/ConfigFile.h"
#include "ui/controls/DesktopPlace.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStringList>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>

// The dialog's life: creating it, one use from opening to closing, the values copied into the
// controls, and the file and font choices. The checks and the apply steps at OK are in
// UnitConfigApply.cpp, the account page's list in UnitConfigAccounts.cpp, the pages' layout in
// UnitConfigPages.cpp.

namespace {

constexpr int kClientWidth = 585;
constexpr int kClientHeight = 345;

// The Qt form of the open dialogs' filters ("Name (*.a *.b)|*.a;*.b" in the component library).
const QString& AccountListFilter()
{
    static const QString filter = Caption("Korvane Ferrowin Account (*.kvmadat)");
    return filter;
}
const QString& SoundFilter()
{
    static const QString filter = Caption("SoundFile (*.wav *.mp3);;VideoFile (*.avi *.mpeg *.mpg)");
    return filter;
}
// Programs carry no name extension here: any file may be the application.
const QString& ApplicationFilter()
{
    static const QString filter = Caption("Application (*)");
    return filter;
}

// The special page's word on push: which IMAP accounts are told of at once, which wait for the
// interval, and why an account may be among the latter.
QString PushStatusText(const TPushStatus& status)
{
    const auto names = [](const std::vector<std::string>& accounts) {
        QStringList list;
        for (const std::string& name : accounts) list << cp932::ToQString(name);
        return list.join(Caption("、"));
    };
    if (status.pushed.empty() && status.intervalOnly.empty()) return Caption("IMAPのアカウントはありません。");
    QString text = Caption("すぐに知らせるアカウント: ") + (status.pushed.empty() ? Caption("なし") : names(status.pushed));
    if (!status.intervalOnly.empty()) {
        text += "\n" + Caption("確認の間隔ごとにだけ確認するアカウント: ") + names(status.intervalOnly);
    }
    if (status.paused) text += "\n" + Caption("（ネットワークがないため、いまはつないでいません）");
    return text;
}

// The stored item when the box lists it, otherwise no item.
int ItemOrNone(const QComboBox* box, std::int32_t stored)
{
    return stored >= 0 && stored < box->count() ? stored : -1;
}

// Checks the button with id `id` and no other; with no such button none is checked.
void CheckOnly(QButtonGroup* group, int id)
{
    group->setExclusive(false);
    for (QAbstractButton* button : group->buttons()) button->setChecked(group->id(button) == id);
    group->setExclusive(true);
}

}  // namespace

bool TForm2::TStoredField::Touched() const
{
    return edit->text() != shown;
}

TStoredText TForm2::TStoredField::Typed() const
{
    return path ? ToStoredPath(edit->text(), kStoredTextLength) : ToStoredText(edit->text(), kStoredTextLength);
}

const std::string& TForm2::MessageCaption()
{
    static const std::string text = cp932::Text("メッセージ");
    return text;
}

void TForm2::Tell(const std::string& text, TMessageIcon icon)
{
    prompts_.MessageBox(this, text, MessageCaption(), TMessageButtons::Ok, icon);
}

TForm2::TForm2(TSettingsHost& host, TDialogPrompts& prompts, QWidget* parent)
    : QDialog(parent),
      host_(host),
      prompts_(prompts),
      own_(std::make_unique<TAccountList>()),
      external_(std::make_unique<TAccountList>())
{
    setWindowTitle(Caption("設定ダイアログ"));
    QFont font(Caption("ＭＳ Ｐゴシック"));
    font.setPixelSize(12);
    setFont(font);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);

    BuildConfigPages(pages_, *this);
    ConnectHandlers();

    Form4 = new TForm4(host_, prompts_, this);

    // FormCreate: the two mode boxes start at their first items. Nothing is loaded here.
    pages_.Account.ComboBox1->setCurrentIndex(0);
    pages_.General.ComboBox2->setCurrentIndex(0);
    setFixedSize(kClientWidth, kClientHeight);

    interval_.edit = pages_.General.LabeledEdit1;
    listFile_.edit = pages_.Account.LabeledEdit2;
    soundFile_.edit = pages_.General.LabeledEdit3;
    execApp_.edit = pages_.Mailer.LabeledEdit_ExecApp;
    // Typed paths are held to the same test as chosen ones.
    for (TStoredField* field : {&listFile_, &soundFile_, &execApp_}) field->path = true;
    startUrl_.edit = pages_.Mailer.LabeledEdit_StartURL;
}

TForm2::~TForm2() = default;

void TForm2::ConnectHandlers()
{
    const TGeneralPage& generalPage = pages_.General;
    const TAccountPage& accountPage = pages_.Account;

    connect(generalPage.Button7, &QPushButton::clicked, this, &TForm2::Button7Click);
    connect(generalPage.Button8, &QPushButton::clicked, this, &TForm2::Button8Click);
    // TrackBar1Change, TrackBar2Change: every move previews at once; Config is not touched.
    connect(generalPage.TrackBar1, &QSlider::valueChanged, this,
            [this](int value) { host_.SetCharacterTranslucency(value); });
    connect(generalPage.TrackBar2, &QSlider::valueChanged, this,
            [this](int value) { host_.SetMessageTranslucency(value); });
    connect(pages_.Mailer.Button9, &QPushButton::clicked, this, &TForm2::Button9Click);

    // Only the user's choice switches the source (and the dialog once as it opens).
    connect(accountPage.ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Change(); });
    connect(accountPage.Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
    connect(accountPage.Button2, &QPushButton::clicked, this, &TForm2::Button2Click);
    connect(accountPage.Button3, &QPushButton::clicked, this, &TForm2::Button3Click);
    connect(accountPage.Button4, &QPushButton::clicked, this, &TForm2::Button4Click);
    connect(accountPage.ListView1, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (pages_.Account.Button3->isEnabled()) Button3Click();
    });

    connect(pages_.Button5, &QPushButton::clicked, this, &TForm2::Button5Click);
    connect(pages_.Button6, &QPushButton::clicked, this, &QDialog::reject);
}

void TForm2::showEvent(QShowEvent* event)
{
    // The drop-down lists of the two mode boxes are twice as wide as the boxes, so that their
    // long items show whole.
    for (QComboBox* box : {pages_.Account.ComboBox1, pages_.General.ComboBox2}) {
        box->view()->setMinimumWidth(box->width() * 2);
    }
    QDialog::showEvent(event);
}

// ---- one use of the dialog ----

void TForm2::EditSettings()
{
    if (RaiseIfInUse()) return;
    inUse_ = true;
    // Cleared however this use ends (an exception is caught at the loop's dispatch): a flag left
    // set would keep the dialog from ever opening again.
    struct InUse {
        bool& flag;
        ~InUse() { flag = false; }
    } inUse{inUse_};
    PrepareForEdit();
    // In the middle of the desktop, not over the character in its corner (where Qt would put a
    // dialog: centred on its parent, then pushed onto the screen).
    CentreOnDesktop(*this, parentWidget());
    const int result = exec();
    Conclude(result == QDialog::Accepted);
}

bool TForm2::RaiseIfInUse()
{
    if (!inUse_) return false;
    // The account editor or a message may stand over the dialog; after OK the dialog itself is
    // hidden while its messages stand.
    QWidget* front = QApplication::activeModalWidget();
    if (front == nullptr && isVisible()) front = this;
    if (front != nullptr) {
        front->raise();
        front->activateWindow();
    }
    return true;
}

void TForm2::ShowStoredText(TStoredField& field, const ShortString& text)
{
    field.stored = text.Text();
    field.shown = cp932::ToQString(field.stored);
    field.edit->setText(field.shown);
}

void TForm2::PrepareForEdit()
{
    const TGeneralPage& generalPage = pages_.General;

    host_.BeginSettings();

    TransferIn();

    // What FormShow does: the account list of the source shown, the theme names.
    storedMode_ = Config.AccountMode;
    ownLoaded_ = false;
    ComboBox1Change();
    generalPage.ComboBox4->clear();
    for (const std::string& name : host_.ColorThemeNames()) generalPage.ComboBox4->addItem(cp932::ToQString(name));
    generalPage.ComboBox4->setCurrentIndex(ItemOrNone(generalPage.ComboBox4, Config.ColorTheme));
}

void TForm2::TransferIn()
{
    const TGeneralPage& generalPage = pages_.General;
    const TNavigatorPage& navigatorPage = pages_.Navigator;
    const TMailerPage& mailerPage = pages_.Mailer;
    const TLogPage& logPage = pages_.Log;
    const TSpecialPage& specialPage = pages_.Special;

    interval_.stored.clear();
    interval_.shown = FormatCheckInterval(Config.CheckInterval, QLocale::system());
    generalPage.LabeledEdit1->setText(interval_.shown);
    ShowStoredText(listFile_, Config.AccountListFile);
    ShowStoredText(soundFile_, Config.SoundFile);
    generalPage.CheckBox1->setChecked(Config.CheckNewMail != 0);
    fontName_ = Config.FontName.Text();
    fontSize_ = Config.FontSize;
    ShowFont();
    generalPage.ComboBox4->setCurrentIndex(ItemOrNone(generalPage.ComboBox4, Config.ColorTheme));
    generalPage.ComboBox5->setCurrentIndex(ItemOrNone(generalPage.ComboBox5, Config.Placement));
    specialPage.CheckBox2->setChecked(Config.ForceActive != 0);
    desktopShown_ = host_.DesktopOptions();
    specialPage.GroupBox_Desktop->setVisible(desktopShown_.has_value());
    specialPage.CheckBox_StartAtLogin->setChecked(desktopShown_ && desktopShown_->StartAtLogin);
    specialPage.CheckBox_DesktopNotification->setChecked(desktopShown_ && desktopShown_->DesktopNotification);
    specialPage.CheckBox_MailDetails->setChecked(desktopShown_ && desktopShown_->MailDetails);
    specialPage.CheckBox_PasswordsInKeyring->setChecked(desktopShown_ && desktopShown_->PasswordsInKeyring);
    const std::string keyringNote = desktopShown_ ? desktopShown_->KeyringNote : std::string();
    specialPage.CheckBox_PasswordsInKeyring->setEnabled(keyringNote.empty());
    specialPage.Label_KeyringNote->setText(cp932::ToQString(keyringNote));
    specialPage.Label_KeyringNote->setVisible(!keyringNote.empty());
    const std::optional<TPushStatus> push = host_.PushStatus();
    specialPage.GroupBox_Push->setVisible(push.has_value());
    if (push) specialPage.Label_Push->setText(PushStatusText(*push));
    // The change handlers preview when the position changes.
    generalPage.TrackBar1->setValue(std::clamp<std::int32_t>(Config.CharacterTranslucency, 0, 100));
    generalPage.TrackBar2->setValue(std::clamp<std::int32_t>(Config.MessageTranslucency, 0, 100));
    if (Config.AccountMode <= 1) pages_.Account.ComboBox1->setCurrentIndex(Config.AccountMode);
    generalPage.ComboBox2->setCurrentIndex(NotifyModeItem(Config.NotifyMode));
    generalPage.CheckBox_SoundStop->setChecked(Config.SoundStop != 0);
    generalPage.LabeledEdit_SoundCount->setText(QString::number(Config.SoundCount));
    // A stored value with no button leaves none checked; OK then keeps it.
    CheckOnly(mailerPage.Buttons, Config.MailerMode);
    navigatorPage.CheckBox_Silent->setChecked(Config.Silent != 0);
    mailerPage.CheckBox_AutoMailerExec->setChecked(Config.AutoMailerExec != 0);
    ShowStoredText(execApp_, Config.ExecApp);
    ShowStoredText(startUrl_, Config.StartURL);
    CheckOnly(logPage.Buttons, LogModeButton(Config.LogMode));
    logPage.CheckBox_LogCut->setChecked(Config.LogCut != 0);
    logPage.Edit_MaxLogSize->setText(QString::number(Config.MaxLogSize / 1024));

    // The navigators by name; the last whose id equals the stored one byte for byte is chosen.
    navigatorPage.ComboBox3->clear();
    int selected = -1;
    const std::string storedId = Config.NavigatorId.Text();
    const auto navigators = host_.Navigators();
    for (std::size_t i = 0; i < navigators.size(); ++i) {
        navigatorPage.ComboBox3->addItem(cp932::ToQString(navigators[i].Name));
        if (navigators[i].Id == storedId) selected = static_cast<int>(i);
    }
    navigatorPage.ComboBox3->setCurrentIndex(selected);
    navigatorShown_ = selected;
    placementShown_ = Config.Placement;
}

void TForm2::ShowFont()
{
    pages_.General.LabeledEdit4->setText(cp932::ToQString(fontName_) + QStringLiteral(" / ") + QString::number(fontSize_) +
                          QStringLiteral("pt"));
}

// ---- file and font choices ----

void TForm2::ChooseFile(QLineEdit* edit, const QString& filter)
{
    const auto chosen = prompts_.OpenFileName(this, filter, edit->text());
    if (!chosen) return;
    const QByteArray native = chosen->toUtf8();
    const auto stored = paths::ToStored(std::string_view(native.constData(), static_cast<std::size_t>(native.size())));
    if (!stored) {
        Tell(cp932::Text("このファイルの名前には、設定に保存できない文字が含まれています。別の場所や名前のファイルを選んでください"));
        return;
    }
    if (stored->size() > kStoredTextLength) {
        Tell(cp932::Text("このファイルのパスは長すぎて保存できません (255バイトまで)。もっと短いパスのファイルを選んでください"));
        return;
    }
    edit->setText(cp932::ToQString(*stored));
}

void TForm2::Button1Click()
{
    ChooseFile(pages_.Account.LabeledEdit2, AccountListFilter());
}

void TForm2::Button7Click()
{
    ChooseFile(pages_.General.LabeledEdit3, SoundFilter());
}

void TForm2::Button9Click()
{
    ChooseFile(pages_.Mailer.LabeledEdit_ExecApp, ApplicationFilter());
}

void TForm2::Button8Click()
{
    QFont initial(cp932::ToQString(fontName_));
    if (fontSize_ > 0) initial.setPointSize(fontSize_);
    const auto chosen = prompts_.ChooseFont(this, initial);
    if (!chosen) return;
    const auto name = cp932::FromQString(chosen->family());
    if (!name || name->size() > kStoredTextLength) {
        Tell(cp932::Text("このフォントの名前は設定に保存できません。別のフォントを選んでください"));
        return;
    }
    int size = chosen->pointSize();
    if (size <= 0) size = static_cast<int>(std::lround(chosen->pointSizeF()));
    if (size <= 0) size = fontSize_;
    fontName_ = *name;
    fontSize_ = size;
    ShowFont();
}
