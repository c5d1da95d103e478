#include "dialogs/UnitConfig.h"

#include "dialogs/DialogTexts.h"
#include "dialogs/SettingsFields.h"
#include "dialogs/UnitAccount.h"
#include "platform/files/Paths.h"
#include "store/AccountListImport.h"
#include "store/ConfigFile.h"
#include "store/ScrambleKey.h"
#include "ui/controls/DesktopPlace.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace {

constexpr int kClientWidth = 585;
constexpr int kClientHeight = 345;
constexpr int kLabelGap = 8;
constexpr std::size_t kStoredTextLength = 255;

const std::string& MessageCaption()
{
    static const std::string text = cp932::Text("メッセージ");
    return text;
}

QLabel* Label(const char* utf8, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(Caption(utf8), parent);
    if (buddy) label->setBuddy(buddy);
    return label;
}

// A drop-down list that takes the width the layout gives it, whatever its longest item.
QComboBox* ListBox(QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(8);
    return box;
}

QPushButton* BrowseButton(QWidget* parent)
{
    auto* button = new QPushButton(Caption("参照"), parent);
    button->setFixedWidth(56);
    return button;
}

QSlider* PercentSlider(QWidget* parent)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(0, 100);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(10);
    slider->setPageStep(10);
    return slider;
}

QString PercentText(int value)
{
    return QString::number(value) + QStringLiteral("%");
}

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

// A store error's message (UTF-8) under a first line of our own; the key file's own text when
// the installation's key is missing.
std::string StoreProblem(const char* headUtf8, const Error& error)
{
    if (error.code == ENOKEY) return ScrambleKeyProblemText();
    return cp932::Text(headUtf8) + "\n" + cp932::FromUtf8Lossy(error.message);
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

    PageControl1 = new QTabWidget(this);
    BuildGeneralPage();
    BuildNavigatorPage();
    BuildMailerPage();
    BuildAccountPage();
    BuildLogPage();
    BuildSpecialPage();

    Button5 = new QPushButton(QStringLiteral("OK"), this);
    Button5->setDefault(true);
    Button6 = new QPushButton(QStringLiteral("Cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button5);
    buttons->addWidget(Button6);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(PageControl1, 1);
    layout->addLayout(buttons);

    connect(Button5, &QPushButton::clicked, this, &TForm2::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &QDialog::reject);

    Form4 = new TForm4(host_, prompts_, this);

    // FormCreate: the two mode boxes start at their first items. Nothing is loaded here.
    ComboBox1->setCurrentIndex(0);
    ComboBox2->setCurrentIndex(0);
    setFixedSize(kClientWidth, kClientHeight);

    interval_.edit = LabeledEdit1;
    listFile_.edit = LabeledEdit2;
    soundFile_.edit = LabeledEdit3;
    execApp_.edit = LabeledEdit_ExecApp;
    // Typed paths are held to the same test as chosen ones.
    for (TStoredField* field : {&listFile_, &soundFile_, &execApp_}) field->path = true;
    startUrl_.edit = LabeledEdit_StartURL;
}

TForm2::~TForm2() = default;

void TForm2::showEvent(QShowEvent* event)
{
    // The drop-down lists of the two mode boxes are twice as wide as the boxes, so that their
    // long items show whole.
    for (QComboBox* box : {ComboBox1, ComboBox2}) box->view()->setMinimumWidth(box->width() * 2);
    QDialog::showEvent(event);
}

void TForm2::BuildGeneralPage()
{
    TabSheet1 = new QWidget;
    QWidget* page = TabSheet1;
    ComboBox5 = ListBox(page);
    ComboBox5->addItems({Caption("右上"), Caption("右下"), Caption("左上"), Caption("左下"), Caption("終了時と同じ位置")});
    ComboBox5->setMinimumWidth(160);
    ComboBox4 = ListBox(page);
    ComboBox4->setMinimumWidth(220);
    ComboBox2 = ListBox(page);
    ComboBox2->addItems({Caption("前回チェックと比較し、新着メールがあるときに通知する"),
                         Caption("サーバーにあるメール数を通知する"),
                         Caption("前回チェックと比較し、新着メールがあるときに通知する (古いPOPサーバ用)")});
    LabeledEdit1 = new QLineEdit(page);
    LabeledEdit1->setFixedWidth(72);
    LabeledEdit_SoundCount = new QLineEdit(page);
    LabeledEdit_SoundCount->setFixedWidth(64);
    CheckBox_SoundStop = new QCheckBox(Caption("有効"), page);
    LabeledEdit3 = new QLineEdit(page);
    Button7 = BrowseButton(page);
    LabeledEdit4 = new QLineEdit(page);
    LabeledEdit4->setReadOnly(true);
    Button8 = new QPushButton(Caption("設定"), page);
    Button8->setFixedWidth(56);
    TrackBar1 = PercentSlider(page);
    TrackBar2 = PercentSlider(page);
    translucency1_ = new QLabel(PercentText(0), page);
    translucency2_ = new QLabel(PercentText(0), page);
    for (QLabel* label : {translucency1_, translucency2_}) {
        label->setFixedWidth(36);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    CheckBox1 = new QCheckBox(Caption("新着メールを確認する"), page);
    CheckBox1->setVisible(false);

    auto* grid = new QGridLayout(page);
    grid->setHorizontalSpacing(kLabelGap);
    grid->setVerticalSpacing(5);
    grid->addWidget(Label("配置", ComboBox5, page), 0, 0);
    grid->addWidget(ComboBox5, 0, 1, Qt::AlignLeft);
    grid->addWidget(Label("メール通知モード", ComboBox2, page), 1, 0);
    grid->addWidget(ComboBox2, 1, 1, 1, 2);
    grid->addWidget(Label("メールの確認時間", LabeledEdit1, page), 2, 0);
    auto* row2 = new QHBoxLayout;
    row2->setSpacing(kLabelGap);
    row2->addWidget(LabeledEdit1);
    row2->addWidget(new QLabel(Caption("分ごとに確認"), page));
    row2->addStretch(1);
    grid->addLayout(row2, 2, 1, 1, 2);
    grid->addWidget(Label("新着メールサウンドファイル", LabeledEdit3, page), 3, 0);
    grid->addWidget(LabeledEdit3, 3, 1);
    grid->addWidget(Button7, 3, 2);
    grid->addWidget(Label("サウンド再生回数", LabeledEdit_SoundCount, page), 4, 0);
    auto* row4 = new QHBoxLayout;
    row4->setSpacing(kLabelGap);
    row4->addWidget(LabeledEdit_SoundCount);
    row4->addWidget(CheckBox_SoundStop);
    row4->addStretch(1);
    grid->addLayout(row4, 4, 1, 1, 2);
    grid->addWidget(Label("カラーテーマ", ComboBox4, page), 5, 0);
    grid->addWidget(ComboBox4, 5, 1, Qt::AlignLeft);
    grid->addWidget(Label("フォント", LabeledEdit4, page), 6, 0);
    grid->addWidget(LabeledEdit4, 6, 1);
    grid->addWidget(Button8, 6, 2);
    grid->addWidget(Label("キャラクター半透明度", TrackBar1, page), 7, 0);
    grid->addWidget(TrackBar1, 7, 1);
    grid->addWidget(translucency1_, 7, 2);
    grid->addWidget(Label("メッセージ半透明度", TrackBar2, page), 8, 0);
    grid->addWidget(TrackBar2, 8, 1);
    grid->addWidget(translucency2_, 8, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(9, 1);
    PageControl1->addTab(page, Caption("一般"));

    connect(Button7, &QPushButton::clicked, this, &TForm2::Button7Click);
    connect(Button8, &QPushButton::clicked, this, &TForm2::Button8Click);
    // TrackBar1Change, TrackBar2Change: every move previews at once; Config is not touched.
    connect(TrackBar1, &QSlider::valueChanged, this, [this](int value) {
        translucency1_->setText(PercentText(value));
        host_.SetCharacterTranslucency(value);
    });
    connect(TrackBar2, &QSlider::valueChanged, this, [this](int value) {
        translucency2_->setText(PercentText(value));
        host_.SetMessageTranslucency(value);
    });
}

void TForm2::BuildNavigatorPage()
{
    TabSheet2 = new QWidget;
    QWidget* page = TabSheet2;
    ComboBox3 = ListBox(page);
    CheckBox_Silent = new QCheckBox(Caption("メールがなかった場合は黙っている"), page);
    auto* grid = new QGridLayout(page);
    grid->setHorizontalSpacing(kLabelGap);
    grid->addWidget(Label("ナビゲーター", ComboBox3, page), 0, 0);
    grid->addWidget(ComboBox3, 0, 1);
    grid->addWidget(CheckBox_Silent, 1, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(2, 1);
    PageControl1->addTab(page, Caption("ナビゲーター"));
}

void TForm2::BuildMailerPage()
{
    TabSheet3 = new QWidget;
    QWidget* page = TabSheet3;
    GroupBox1 = new QGroupBox(Caption("メーラーの設定"), page);
    RadioButton1 = new QRadioButton(Caption("デフォルトメーラーを使用する"), GroupBox1);
    RadioButton2 = new QRadioButton(Caption("指定されたアプリケーションを使用する"), GroupBox1);
    RadioButton3 = new QRadioButton(Caption("Webブラウザを使用する"), GroupBox1);
    mailerButtons_ = new QButtonGroup(this);
    mailerButtons_->addButton(RadioButton1, 0);
    mailerButtons_->addButton(RadioButton2, 1);
    mailerButtons_->addButton(RadioButton3, 2);
    LabeledEdit_ExecApp = new QLineEdit(GroupBox1);
    Button9 = BrowseButton(GroupBox1);
    LabeledEdit_StartURL = new QLineEdit(GroupBox1);
    CheckBox_AutoMailerExec = new QCheckBox(Caption("新着メール検出時に、メーラーを自動起動する"), page);

    auto* group = new QGridLayout(GroupBox1);
    group->setHorizontalSpacing(kLabelGap);
    group->addWidget(RadioButton1, 0, 0, 1, 3);
    group->addWidget(RadioButton2, 1, 0, 1, 3);
    group->addWidget(RadioButton3, 2, 0, 1, 3);
    group->addWidget(Label("起動するアプリケーション", LabeledEdit_ExecApp, GroupBox1), 3, 0);
    group->addWidget(LabeledEdit_ExecApp, 3, 1);
    group->addWidget(Button9, 3, 2);
    group->addWidget(Label("表示URL", LabeledEdit_StartURL, GroupBox1), 4, 0);
    group->addWidget(LabeledEdit_StartURL, 4, 1, 1, 2);
    group->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(GroupBox1);
    layout->addWidget(CheckBox_AutoMailerExec);
    layout->addStretch(1);
    PageControl1->addTab(page, Caption("メーラー"));
    connect(Button9, &QPushButton::clicked, this, &TForm2::Button9Click);
}

void TForm2::BuildAccountPage()
{
    TabSheet4 = new QWidget;
    QWidget* page = TabSheet4;
    ComboBox1 = ListBox(page);
    ComboBox1->addItems({Caption("設定したアカウントを利用する"), Caption("Korvane Ferrowin のアカウントリストを利用する")});
    LabeledEdit2 = new QLineEdit(page);
    Button1 = BrowseButton(page);
    ListView1 = new QTreeWidget(page);
    ListView1->setColumnCount(3);
    ListView1->setHeaderLabels({Caption("アカウント名"), Caption("サーバー名"), Caption("補足")});
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->header()->setStretchLastSection(false);
    ListView1->setColumnWidth(0, 150);
    ListView1->setColumnWidth(1, 180);
    ListView1->setColumnWidth(2, 120);
    Button2 = new QPushButton(Caption("追加"), page);
    Button3 = new QPushButton(Caption("編集"), page);
    Button4 = new QPushButton(Caption("削除"), page);

    auto* grid = new QGridLayout(page);
    grid->setHorizontalSpacing(kLabelGap);
    grid->addWidget(Label("アカウントのモード", ComboBox1, page), 0, 0);
    grid->addWidget(ComboBox1, 0, 1, 1, 2);
    grid->addWidget(Label("Korvane Ferrowin アカウントリストファイル", LabeledEdit2, page), 1, 0);
    grid->addWidget(LabeledEdit2, 1, 1);
    grid->addWidget(Button1, 1, 2);
    grid->addWidget(ListView1, 2, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button2);
    buttons->addWidget(Button3);
    buttons->addWidget(Button4);
    buttons->addStretch(1);
    grid->addLayout(buttons, 3, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(2, 1);
    PageControl1->addTab(page, Caption("アカウント"));

    // Only the user's choice switches the source (and the dialog once as it opens).
    connect(ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Change(); });
    connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm2::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm2::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm2::Button4Click);
    connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (Button3->isEnabled()) Button3Click();
    });
}

void TForm2::BuildLogPage()
{
    TabSheet5 = new QWidget;
    QWidget* page = TabSheet5;
    GroupBox2 = new QGroupBox(Caption("ログの設定"), page);
    RadioButton5 = new QRadioButton(Caption("エラーとシステムログを保存"), GroupBox2);
    RadioButton4 = new QRadioButton(Caption("すべてのログを保存"), GroupBox2);
    RadioButton6 = new QRadioButton(Caption("ログを保存しない"), GroupBox2);
    logButtons_ = new QButtonGroup(this);
    logButtons_->addButton(RadioButton5, 0);
    logButtons_->addButton(RadioButton4, 1);
    logButtons_->addButton(RadioButton6, 2);
    auto* group = new QVBoxLayout(GroupBox2);
    group->addWidget(RadioButton5);
    group->addWidget(RadioButton4);
    group->addWidget(RadioButton6);
    CheckBox_LogCut = new QCheckBox(Caption("ログファイルの自動更新を行う"), page);
    Edit_MaxLogSize = new QLineEdit(page);
    Edit_MaxLogSize->setFixedWidth(80);
    auto* size = new QHBoxLayout;
    size->setSpacing(kLabelGap);
    size->addSpacing(20);
    size->addWidget(Edit_MaxLogSize);
    size->addWidget(Label("キロバイトで自動更新する", Edit_MaxLogSize, page));
    size->addStretch(1);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(GroupBox2);
    layout->addWidget(CheckBox_LogCut);
    layout->addLayout(size);
    layout->addStretch(1);
    PageControl1->addTab(page, Caption("ログ"));
}

void TForm2::BuildSpecialPage()
{
    TabSheet6 = new QWidget;
    QWidget* page = TabSheet6;
    CheckBox2 = new QCheckBox(Caption("Socketオープン時に強制的にアクティブにする"), page);
    Label7 = new QLabel(Caption("通常の用途ではこのオプションをチェックする必要はありません。特定の環境上で一部のデバイスに"
                                "不具合が生じた場合にのみこのチェックボックスにチェックを入れてください。"),
                        page);
    Label7->setWordWrap(true);
    GroupBox_Desktop = new QGroupBox(Caption("デスクトップ"), page);
    CheckBox_StartAtLogin = new QCheckBox(Caption("ログイン時に起動する"), GroupBox_Desktop);
    CheckBox_DesktopNotification = new QCheckBox(Caption("新着メールをデスクトップ通知でも知らせる"), GroupBox_Desktop);
    CheckBox_StartAtLogin->setToolTip(Caption("デスクトップにログインしたときに、このプログラムを自動で起動します"));
    CheckBox_DesktopNotification->setToolTip(
        Caption("キャラクターを隠しているときに新着メールが見つかると、デスクトップの通知でも知らせます。"
                "通知をクリックするとキャラクターが戻ります"));
    auto* desktop = new QVBoxLayout(GroupBox_Desktop);
    desktop->addWidget(CheckBox_StartAtLogin);
    desktop->addWidget(CheckBox_DesktopNotification);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(CheckBox2);
    layout->addWidget(Label7);
    layout->addSpacing(12);
    layout->addWidget(GroupBox_Desktop);
    layout->addStretch(1);
    PageControl1->addTab(page, Caption("特殊"));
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
    host_.BeginSettings();

    TransferIn();

    // What FormShow does: the account list of the source shown, the theme names.
    storedMode_ = Config.AccountMode;
    ownLoaded_ = false;
    ComboBox1Change();
    ComboBox4->clear();
    for (const std::string& name : host_.ColorThemeNames()) ComboBox4->addItem(cp932::ToQString(name));
    ComboBox4->setCurrentIndex(Config.ColorTheme >= 0 && Config.ColorTheme < ComboBox4->count() ? Config.ColorTheme : -1);
}

void TForm2::TransferIn()
{
    interval_.stored.clear();
    interval_.shown = FormatCheckInterval(Config.CheckInterval, QLocale::system());
    LabeledEdit1->setText(interval_.shown);
    ShowStoredText(listFile_, Config.AccountListFile);
    ShowStoredText(soundFile_, Config.SoundFile);
    CheckBox1->setChecked(Config.CheckNewMail != 0);
    fontName_ = Config.FontName.Text();
    fontSize_ = Config.FontSize;
    ShowFont();
    ComboBox4->setCurrentIndex(Config.ColorTheme >= 0 && Config.ColorTheme < ComboBox4->count() ? Config.ColorTheme : -1);
    ComboBox5->setCurrentIndex(Config.Placement >= 0 && Config.Placement < ComboBox5->count() ? Config.Placement : -1);
    CheckBox2->setChecked(Config.ForceActive != 0);
    desktopShown_ = host_.DesktopOptions();
    GroupBox_Desktop->setVisible(desktopShown_.has_value());
    CheckBox_StartAtLogin->setChecked(desktopShown_ && desktopShown_->StartAtLogin);
    CheckBox_DesktopNotification->setChecked(desktopShown_ && desktopShown_->DesktopNotification);
    // The change handlers preview when the position changes.
    TrackBar1->setValue(std::clamp<std::int32_t>(Config.CharacterTranslucency, 0, 100));
    TrackBar2->setValue(std::clamp<std::int32_t>(Config.MessageTranslucency, 0, 100));
    if (Config.AccountMode <= 1) ComboBox1->setCurrentIndex(Config.AccountMode);
    ComboBox2->setCurrentIndex(NotifyModeItem(Config.NotifyMode));
    CheckBox_SoundStop->setChecked(Config.SoundStop != 0);
    LabeledEdit_SoundCount->setText(QString::number(Config.SoundCount));
    // A stored value with no button leaves none checked; OK then keeps it.
    mailerButtons_->setExclusive(false);
    for (QAbstractButton* button : mailerButtons_->buttons()) button->setChecked(mailerButtons_->id(button) == Config.MailerMode);
    mailerButtons_->setExclusive(true);
    CheckBox_Silent->setChecked(Config.Silent != 0);
    CheckBox_AutoMailerExec->setChecked(Config.AutoMailerExec != 0);
    ShowStoredText(execApp_, Config.ExecApp);
    ShowStoredText(startUrl_, Config.StartURL);
    logButtons_->setExclusive(false);
    const int logButton = LogModeButton(Config.LogMode);
    for (QAbstractButton* button : logButtons_->buttons()) button->setChecked(logButtons_->id(button) == logButton);
    logButtons_->setExclusive(true);
    CheckBox_LogCut->setChecked(Config.LogCut != 0);
    Edit_MaxLogSize->setText(QString::number(Config.MaxLogSize / 1024));

    // The navigators by name; the last whose id equals the stored one byte for byte is chosen.
    ComboBox3->clear();
    int selected = -1;
    const std::string storedId = Config.NavigatorId.Text();
    const auto navigators = host_.Navigators();
    for (std::size_t i = 0; i < navigators.size(); ++i) {
        ComboBox3->addItem(cp932::ToQString(navigators[i].Name));
        if (navigators[i].Id == storedId) selected = static_cast<int>(i);
    }
    ComboBox3->setCurrentIndex(selected);
    navigatorShown_ = selected;
    placementShown_ = Config.Placement;
}

void TForm2::ShowFont()
{
    LabeledEdit4->setText(cp932::ToQString(fontName_) + QStringLiteral(" / ") + QString::number(fontSize_) +
                          QStringLiteral("pt"));
}

// ---- checks at OK ----

bool TForm2::Refuse(QWidget* page, QLineEdit* field, const std::string& text)
{
    PageControl1->setCurrentWidget(page);
    prompts_.MessageBox(this, text, MessageCaption(), TMessageButtons::Ok, TMessageIcon::Warning);
    // The list file's field is disabled while the own list is chosen, but a text typed into it
    // before is still checked: the user must be able to correct the field the message names.
    // The next change of the account source sets its state again.
    field->setEnabled(true);
    if (field == LabeledEdit2) Button1->setEnabled(true);
    field->setFocus();
    field->selectAll();
    return false;
}

std::optional<std::string> TForm2::StoredTextOf(const TStoredField& field) const
{
    if (!field.Touched()) return field.stored;
    const TStoredText text = field.Typed();
    if (text.problem != TStoredText::Problem::None) return std::nullopt;
    return text.bytes;
}

bool TForm2::CheckFields()
{
    if (interval_.Touched()) {
        const auto minutes = ParseDecimal(LabeledEdit1->text(), QLocale::system());
        if (!minutes || *minutes < kMinCheckInterval || *minutes > kMaxCheckInterval) {
            return Refuse(TabSheet1, LabeledEdit1,
                          cp932::Text("「メールの確認時間」には 0.001 から 71582.788 までの数 (分) を入力してください"));
        }
    }
    auto checkText = [this](const TStoredField& field, QWidget* page, const char* labelUtf8) {
        if (!field.Touched()) return true;
        const TStoredText text = field.Typed();
        const std::string label = cp932::Text("「") + cp932::Text(labelUtf8) + cp932::Text("」");
        switch (text.problem) {
        case TStoredText::Problem::None: return true;
        case TStoredText::Problem::NotRepresentable:
            return Refuse(page, field.edit, label + cp932::Text("に、設定に保存できない文字が含まれています"));
        case TStoredText::Problem::TooLong:
            return Refuse(page, field.edit, label + cp932::Text("が長すぎます。255バイト以内にしてください"));
        }
        return true;
    };
    if (!checkText(soundFile_, TabSheet1, "新着メールサウンドファイル")) return false;
    const auto count = ParseWholeNumber(LabeledEdit_SoundCount->text());
    if (!count || *count < kMinSoundCount || *count > kMaxSoundCount) {
        return Refuse(TabSheet1, LabeledEdit_SoundCount,
                      cp932::Text("「サウンド再生回数」には 0 から 2147483647 までの整数を入力してください"));
    }
    if (!checkText(execApp_, TabSheet3, "起動するアプリケーション")) return false;
    if (!checkText(startUrl_, TabSheet3, "表示URL")) return false;
    if (!checkText(listFile_, TabSheet4, "Korvane Ferrowin アカウントリストファイル")) return false;
    const auto kilobytes = ParseWholeNumber(Edit_MaxLogSize->text());
    if (!kilobytes || *kilobytes < kMinLogSizeKb || *kilobytes > kMaxLogSizeKb) {
        return Refuse(TabSheet5, Edit_MaxLogSize,
                      cp932::Text("ログの自動更新のサイズには 1 から 2097151 までの整数 (キロバイト) を入力してください"));
    }
    return true;
}

void TForm2::Button5Click()
{
    if (CheckFields()) accept();
}

// ---- after the dialog closed ----

void TForm2::Conclude(bool ok)
{
    if (ok) {
        Apply();
        return;
    }
    TakeBackPreview();
    host_.EndSettings();
}

void TForm2::TakeBackPreview()
{
    host_.SetCharacterTranslucency(std::clamp<std::int32_t>(Config.CharacterTranslucency, 0, 100));
    host_.SetMessageTranslucency(std::clamp<std::int32_t>(Config.MessageTranslucency, 0, 100));
}

void TForm2::ApplyStoredText(const TStoredField& field, ShortString& text)
{
    // An untouched text keeps its stored bytes; a touched one was checked at OK.
    if (!field.Touched()) return;
    if (const auto bytes = StoredTextOf(field)) text.Assign(*bytes);
}

bool TForm2::ReadExternalList(TAccountList& into)
{
    into.Count = 0;
    const auto path = StoredTextOf(listFile_);
    if (!path) return false;
    return ReadAccountListFile(*path, TAccountTable(into.Accounts), into.Count).ok();
}

void TForm2::Apply()
{
    // 1. The other program's list is read again; when that fails nothing is stored, the table
    // in use stays, and checking stays stopped until the user acts.
    if (ComboBox1->currentIndex() == 1) {
        auto list = std::make_unique<TAccountList>();
        if (!ReadExternalList(*list)) {
            prompts_.MessageBox(this, cp932::Text("Korvane Ferrowinのアカウントリスト読み込みに失敗しました、設定はリセットされます"),
                                MessageCaption(), TMessageButtons::Ok, TMessageIcon::None);
            TakeBackPreview();
            return;
        }
        host_.ReplaceAccountTable(std::span<const TAccountRecord>(list->Accounts), list->Count);
        *external_ = *list;
    }
    // 2.
    if (const auto mode = NotifyModeOfItem(ComboBox2->currentIndex())) Config.NotifyMode = *mode;
    // 3. A changed source empties the seen-mail lists (and the mail counts with them).
    const auto tellModeChange = [this] {
        prompts_.MessageBox(this, cp932::Text("アカウントモードが変更されたため、比較バッファが消去されます"), MessageCaption(),
                            TMessageButtons::Ok, TMessageIcon::None);
        host_.ClearSeenLists();
    };
    if (ComboBox1->currentIndex() == 0) {
        if (shown_ == TShownList::Own) {
            host_.ReplaceAccountTable(std::span<const TAccountRecord>(own_->Accounts), own_->Count);
        }
        if (Config.AccountMode == 1) tellModeChange();
        Config.AccountMode = 0;
    } else if (ComboBox1->currentIndex() == 1) {
        if (Config.AccountMode == 0) tellModeChange();
        Config.AccountMode = 1;
    }
    // 4.
    if (interval_.Touched()) {
        if (const auto minutes = ParseDecimal(LabeledEdit1->text(), QLocale::system())) Config.CheckInterval = *minutes;
    }
    TConfigRecord interval = Config;
    host_.SetWaitInterval(CorrectCheckInterval(interval));
    // 5.
    ApplyStoredText(listFile_, Config.AccountListFile);
    Config.CheckNewMail = CheckBox1->isChecked() ? 1 : 0;
    ApplyStoredText(soundFile_, Config.SoundFile);
    // 6.
    if (fontName_ != Config.FontName.Text()) Config.FontName.Assign(fontName_);
    Config.FontSize = fontSize_;
    // 7. No theme or placement selected: the stored one stays.
    if (ComboBox4->currentIndex() >= 0) Config.ColorTheme = ComboBox4->currentIndex();
    if (ComboBox5->currentIndex() >= 0) Config.Placement = ComboBox5->currentIndex();
    Config.ForceActive = CheckBox2->isChecked() ? 1 : 0;
    // 8.
    Config.CharacterTranslucency = TrackBar1->value();
    host_.SetCharacterTranslucency(Config.CharacterTranslucency);
    Config.MessageTranslucency = TrackBar2->value();
    host_.SetMessageTranslucency(Config.MessageTranslucency);
    // 9.
    Config.SoundStop = CheckBox_SoundStop->isChecked() ? 1 : 0;
    if (const auto count = ParseWholeNumber(LabeledEdit_SoundCount->text())) Config.SoundCount = static_cast<std::int32_t>(*count);
    // 10.
    if (mailerButtons_->checkedId() >= 0) Config.MailerMode = static_cast<std::uint8_t>(mailerButtons_->checkedId());
    // 11.
    Config.Silent = CheckBox_Silent->isChecked() ? 1 : 0;
    Config.AutoMailerExec = CheckBox_AutoMailerExec->isChecked() ? 1 : 0;
    ApplyStoredText(execApp_, Config.ExecApp);
    ApplyStoredText(startUrl_, Config.StartURL);
    // 12.
    if (const auto mode = LogModeOfButton(logButtons_->checkedId())) Config.LogMode = *mode;
    Config.LogCut = CheckBox_LogCut->isChecked() ? 1 : 0;
    if (const auto kilobytes = ParseWholeNumber(Edit_MaxLogSize->text())) {
        Config.MaxLogSize = static_cast<std::int32_t>(*kilobytes * 1024);
    }
    // 13.
    host_.ApplyColorTheme();
    // 14. No navigator selected: the stored id and the navigator shown stay. Loading places the
    // character in its corner (or where it stood at the last exit): only a new navigator or a new
    // placement does that, so an OK for anything else leaves it where the user dragged it.
    const int navigator = ComboBox3->currentIndex();
    const auto navigators = host_.Navigators();
    if (navigator >= 0 && static_cast<std::size_t>(navigator) < navigators.size()) {
        Config.NavigatorId.Assign(navigators[static_cast<std::size_t>(navigator)].Id);
        if (navigator != navigatorShown_ || Config.Placement != placementShown_) host_.LoadNavigator(navigator);
    }
    host_.SetNavigatorState(NS_NORMAL);
    // 15. Last, so that a failure here (an autostart entry that cannot be written) leaves every
    // setting above in place.
    ApplyDesktopOptions();

    host_.EndSettings();
}

void TForm2::ApplyDesktopOptions()
{
    if (!desktopShown_) return;
    const TDesktopOptions chosen{CheckBox_StartAtLogin->isChecked(), CheckBox_DesktopNotification->isChecked()};
    // Untouched, nothing is written again: an OK for another setting must not repeat an old
    // failure's message.
    if (chosen.StartAtLogin == desktopShown_->StartAtLogin && chosen.DesktopNotification == desktopShown_->DesktopNotification) return;
    const Status applied = host_.ApplyDesktopOptions(chosen);
    if (!applied) {
        Tell(cp932::Text("デスクトップの設定を反映できませんでした。ほかの設定は反映されています。") + "\n" +
                 cp932::FromUtf8Lossy(applied.error().message),
             TMessageIcon::Error);
    }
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
    ChooseFile(LabeledEdit2, AccountListFilter());
}

void TForm2::Button7Click()
{
    ChooseFile(LabeledEdit3, SoundFilter());
}

void TForm2::Button9Click()
{
    ChooseFile(LabeledEdit_ExecApp, ApplicationFilter());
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

// ---- the account page ----

void TForm2::ComboBox1Change()
{
    const int item = ComboBox1->currentIndex();
    if (item == 0) {
        if (storedMode_ == 0) {
            shown_ = TShownList::InUse;
        } else {
            // The own list is not in use: it is read from the account file into the dialog,
            // once per opening, and edited there (and saved) until OK puts it in use.
            if (!ownLoaded_) {
                ownLoaded_ = true;
                own_->Count = 0;
                const Status loaded = host_.LoadOwnAccounts(TAccountTable(own_->Accounts), own_->Count);
                if (!loaded) Tell(StoreProblem("アカウントファイルを読み込めませんでした。", loaded.error()));
            }
            shown_ = TShownList::Own;
        }
    } else if (item == 1) {
        // Shown only: the table in use changes at OK. A list that cannot be read shows empty.
        if (!ReadExternalList(*external_)) external_->Count = 0;
        shown_ = TShownList::External;
    } else {
        shown_ = TShownList::None;
    }
    FillAccountList();
    const bool own = item == 0;
    LabeledEdit2->setEnabled(!own);
    Button1->setEnabled(!own);
    Button2->setEnabled(own);
    Button3->setEnabled(own);
    Button4->setEnabled(own);
}

std::int32_t TForm2::ShownCount() const
{
    switch (shown_) {
    case TShownList::InUse: return std::clamp<std::int32_t>(AccountCount, 0, kMaxAccounts);
    case TShownList::Own: return own_->Count;
    case TShownList::External: return external_->Count;
    case TShownList::None: return 0;
    }
    return 0;
}

const TAccountRecord& TForm2::ShownAccount(int index) const
{
    switch (shown_) {
    case TShownList::Own: return own_->Accounts[static_cast<std::size_t>(index)];
    case TShownList::External: return external_->Accounts[static_cast<std::size_t>(index)];
    case TShownList::InUse:
    case TShownList::None: break;
    }
    return Accounts[index];
}

void TForm2::FillAccountList()
{
    ListView1->clear();
    const std::int32_t count = ShownCount();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(count);
    static const QString apop = Caption("APOPで認証します");
    for (int i = 0; i < count; ++i) {
        const TAccountRecord& account = ShownAccount(i);
        rows.append(new QTreeWidgetItem(QStringList{cp932::ToQString(account.AccountName.Text()),
                                                    cp932::ToQString(account.POPServer.Text()),
                                                    account.APOPAuth == 1 ? apop : QString()}));
    }
    ListView1->addTopLevelItems(rows);
}

int TForm2::SelectedAccount() const
{
    const auto selected = ListView1->selectedItems();
    if (selected.isEmpty()) return -1;
    const int index = ListView1->indexOfTopLevelItem(selected.front());
    return index < ShownCount() ? index : -1;
}

void TForm2::Tell(const std::string& text, TMessageIcon icon)
{
    prompts_.MessageBox(this, text, MessageCaption(), TMessageButtons::Ok, icon);
}

void TForm2::SaveShownList()
{
    Status saved;
    if (shown_ == TShownList::InUse) {
        saved = host_.SaveAccounts(std::span<const TAccountRecord>(Accounts), AccountCount);
    } else if (shown_ == TShownList::Own) {
        saved = host_.SaveAccounts(std::span<const TAccountRecord>(own_->Accounts), own_->Count);
    }
    if (!saved) {
        Tell(StoreProblem("アカウントファイルを保存できませんでした。変更はこの実行中だけ有効です。", saved.error()),
             TMessageIcon::Error);
    }
}

void TForm2::Button2Click()
{
    if (shown_ != TShownList::InUse && shown_ != TShownList::Own) return;
    if (ShownCount() >= kMaxAccounts) {
        Tell(cp932::Text("アカウントは256個までしか登録できません。追加するには、先にほかのアカウントを削除してください"));
        return;
    }
    // The editor shows what its last use left.
    Form4->PrepareForUse(ComboBox2->currentIndex() == 0);
    if (Form4->exec() != QDialog::Accepted) return;
    TAccountRecord account{};
    Form4->StoreInto(account);
    if (shown_ == TShownList::InUse) {
        host_.AddAccount(account);
    } else {
        own_->Accounts[static_cast<std::size_t>(own_->Count)] = account;
        ++own_->Count;
    }
    FillAccountList();
    SaveShownList();
}

void TForm2::Button3Click()
{
    if (shown_ != TShownList::InUse && shown_ != TShownList::Own) return;
    const int index = SelectedAccount();
    if (index < 0) return;
    TAccountRecord account = ShownAccount(index);
    Form4->LoadAccount(account);
    Form4->PrepareForUse(ComboBox2->currentIndex() == 0);
    if (Form4->exec() != QDialog::Accepted) return;
    Form4->StoreInto(account);
    if (shown_ == TShownList::InUse) {
        host_.ReplaceAccount(index, account);
    } else {
        own_->Accounts[static_cast<std::size_t>(index)] = account;
    }
    FillAccountList();
    SaveShownList();
}

void TForm2::Button4Click()
{
    if (shown_ != TShownList::InUse && shown_ != TShownList::Own) return;
    const int index = SelectedAccount();
    if (index < 0) return;
    const auto answer = prompts_.MessageBox(this, cp932::Text("選択されたアカウントを消去します。よろしいですか？"),
                                            cp932::Text("警告"), TMessageButtons::YesNo, TMessageIcon::Warning);
    if (answer != TMessageAnswer::Yes) return;
    if (shown_ == TShownList::InUse) {
        host_.RemoveAccount(index);
    } else {
        auto& list = *own_;
        std::copy(list.Accounts.begin() + index + 1, list.Accounts.begin() + list.Count, list.Accounts.begin() + index);
        --list.Count;
    }
    FillAccountList();
    SaveShownList();
}
