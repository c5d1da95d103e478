/*
 * Builds the settings dialog's widget tree. Each Build function creates its page's controls,
 * parents them to a fresh sheet, lays them out and appends the sheet as the next tab; the tab
 * order is therefore the order of the calls in BuildConfigPages. The sheets are created without a
 * parent and become owned by the tab widget once added, and each layout built on a widget takes
 * that widget's children into it. Every control is only stored in the page structs, where TForm2
 * reads and connects them; the one connection made here keeps the two percent labels in step with
 * their sliders.
 */
#include "dialogs/UnitConfigPages.h"

#include "dialogs/DialogTexts.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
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

namespace {

// Space between a label and its control, used by every grid and row layout below so the pages line
// up alike.
constexpr int kLabelGap = 8;

// Setting the buddy lets the label's mnemonic move focus to the control. With a null buddy the
// label is plain text.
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
    // The size hint counts 8 characters instead of the longest item, so the long notify mode texts
    // cannot widen the dialog; callers that need more room set a minimum width themselves.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(8);
    return box;
}

QPushButton* BrowseButton(QWidget* parent)
{
    auto* button = new QPushButton(Caption("参照"), parent);
    // The same fixed width as the font's settings button, so the buttons in column 2 of the
    // General grid line up.
    button->setFixedWidth(56);
    return button;
}

QSlider* PercentSlider(QWidget* parent)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    // 0 to 100 is also the range TakeBackPreview clamps the stored translucencies to. A page step
    // of 10 makes a click on the track move one tick.
    slider->setRange(0, 100);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(10);
    slider->setPageStep(10);
    return slider;
}

QString PercentText(int value)
{
    // For example, 35 gives "35%".
    return QString::number(value) + QStringLiteral("%");
}

}  // namespace

void BuildGeneralPage(TGeneralPage& page, QTabWidget& tabs)
{
    page.TabSheet1 = new QWidget;
    QWidget* sheet = page.TabSheet1;
    page.ComboBox5 = ListBox(sheet);
    // Apply stores the current index as Config.Placement, so these five items must stay in this
    // order; the last item stands for the position at the last exit.
    page.ComboBox5->addItems({Caption("右上"), Caption("右下"), Caption("左上"), Caption("左下"), Caption("終了時と同じ位置")});
    page.ComboBox5->setMinimumWidth(160);
    // Built empty. While it has no items its current index is -1, which Apply takes as keeping the
    // stored theme.
    page.ComboBox4 = ListBox(sheet);
    page.ComboBox4->setMinimumWidth(220);
    page.ComboBox2 = ListBox(sheet);
    // Apply passes the current index through NotifyModeOfItem, so the order of these three items
    // is what gets stored.
    page.ComboBox2->addItems({Caption("前回チェックと比較し、新着メールがあるときに通知する"),
                              Caption("サーバーにあるメール数を通知する"),
                              Caption("前回チェックと比較し、新着メールがあるときに通知する (古いPOPサーバ用)")});
    page.LabeledEdit1 = new QLineEdit(sheet);
    page.LabeledEdit1->setFixedWidth(72);
    page.LabeledEdit_SoundCount = new QLineEdit(sheet);
    page.LabeledEdit_SoundCount->setFixedWidth(64);
    page.CheckBox_SoundStop = new QCheckBox(Caption("有効"), sheet);
    page.LabeledEdit3 = new QLineEdit(sheet);
    page.Button7 = BrowseButton(sheet);
    page.LabeledEdit4 = new QLineEdit(sheet);
    // The font is only shown here; Button8 is the way to change it.
    page.LabeledEdit4->setReadOnly(true);
    page.Button8 = new QPushButton(Caption("設定"), sheet);
    page.Button8->setFixedWidth(56);
    page.TrackBar1 = PercentSlider(sheet);
    page.TrackBar2 = PercentSlider(sheet);
    // They start at 0% to match a new slider's value: setting a slider to 0 later emits no change,
    // yet the label is already right.
    page.CharacterPercent = new QLabel(PercentText(0), sheet);
    page.MessagePercent = new QLabel(PercentText(0), sheet);
    for (QLabel* label : {page.CharacterPercent, page.MessagePercent}) {
        label->setFixedWidth(36);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    page.CheckBox1 = new QCheckBox(Caption("新着メールを確認する"), sheet);
    // Never put into a layout, so it stays a hidden child of the sheet. Apply still stores its
    // checked state as CheckNewMail.
    page.CheckBox1->setVisible(false);

    // Column 0 holds the labels, column 1 the controls, and column 2 the browse and font buttons
    // or the percentages. Rows 0 to 8 are used, and the stretch on row 9 keeps them at the top.
    auto* grid = new QGridLayout(sheet);
    grid->setHorizontalSpacing(kLabelGap);
    grid->setVerticalSpacing(5);
    grid->addWidget(Label("配置", page.ComboBox5, sheet), 0, 0);
    grid->addWidget(page.ComboBox5, 0, 1, Qt::AlignLeft);
    grid->addWidget(Label("メール通知モード", page.ComboBox2, sheet), 1, 0);
    // The combo box spans columns 1 and 2 because no button follows it.
    grid->addWidget(page.ComboBox2, 1, 1, 1, 2);
    grid->addWidget(Label("メールの確認時間", page.LabeledEdit1, sheet), 2, 0);
    auto* row2 = new QHBoxLayout;
    row2->setSpacing(kLabelGap);
    row2->addWidget(page.LabeledEdit1);
    row2->addWidget(new QLabel(Caption("分ごとに確認"), sheet));
    row2->addStretch(1);
    grid->addLayout(row2, 2, 1, 1, 2);
    grid->addWidget(Label("新着メールサウンドファイル", page.LabeledEdit3, sheet), 3, 0);
    grid->addWidget(page.LabeledEdit3, 3, 1);
    grid->addWidget(page.Button7, 3, 2);
    grid->addWidget(Label("サウンド再生回数", page.LabeledEdit_SoundCount, sheet), 4, 0);
    auto* row4 = new QHBoxLayout;
    row4->setSpacing(kLabelGap);
    row4->addWidget(page.LabeledEdit_SoundCount);
    row4->addWidget(page.CheckBox_SoundStop);
    row4->addStretch(1);
    grid->addLayout(row4, 4, 1, 1, 2);
    grid->addWidget(Label("カラーテーマ", page.ComboBox4, sheet), 5, 0);
    grid->addWidget(page.ComboBox4, 5, 1, Qt::AlignLeft);
    grid->addWidget(Label("フォント", page.LabeledEdit4, sheet), 6, 0);
    grid->addWidget(page.LabeledEdit4, 6, 1);
    grid->addWidget(page.Button8, 6, 2);
    grid->addWidget(Label("キャラクター半透明度", page.TrackBar1, sheet), 7, 0);
    grid->addWidget(page.TrackBar1, 7, 1);
    grid->addWidget(page.CharacterPercent, 7, 2);
    grid->addWidget(Label("メッセージ半透明度", page.TrackBar2, sheet), 8, 0);
    grid->addWidget(page.TrackBar2, 8, 1);
    grid->addWidget(page.MessagePercent, 8, 2);
    // Only column 1 grows, so the labels and the fixed-width buttons keep their size when the
    // dialog widens.
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(9, 1);
    tabs.addTab(sheet, Caption("一般"));

    // The percentages follow the sliders, whoever moves them.
    QObject::connect(page.TrackBar1, &QSlider::valueChanged, page.CharacterPercent,
                     [label = page.CharacterPercent](int value) { label->setText(PercentText(value)); });
    QObject::connect(page.TrackBar2, &QSlider::valueChanged, page.MessagePercent,
                     [label = page.MessagePercent](int value) { label->setText(PercentText(value)); });
}

void BuildNavigatorPage(TNavigatorPage& page, QTabWidget& tabs)
{
    page.TabSheet2 = new QWidget;
    QWidget* sheet = page.TabSheet2;
    // Built empty. Apply checks its index against the host's navigator list and ignores -1 or an
    // index past that list's end.
    page.ComboBox3 = ListBox(sheet);
    page.CheckBox_Silent = new QCheckBox(Caption("メールがなかった場合は黙っている"), sheet);
    auto* grid = new QGridLayout(sheet);
    grid->setHorizontalSpacing(kLabelGap);
    grid->addWidget(Label("ナビゲーター", page.ComboBox3, sheet), 0, 0);
    grid->addWidget(page.ComboBox3, 0, 1);
    grid->addWidget(page.CheckBox_Silent, 1, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(2, 1);
    tabs.addTab(sheet, Caption("ナビゲーター"));
}

void BuildMailerPage(TMailerPage& page, QTabWidget& tabs)
{
    page.TabSheet3 = new QWidget;
    QWidget* sheet = page.TabSheet3;
    page.GroupBox1 = new QGroupBox(Caption("メーラーの設定"), sheet);
    page.RadioButton1 = new QRadioButton(Caption("デフォルトメーラーを使用する"), page.GroupBox1);
    page.RadioButton2 = new QRadioButton(Caption("指定されたアプリケーションを使用する"), page.GroupBox1);
    page.RadioButton3 = new QRadioButton(Caption("Webブラウザを使用する"), page.GroupBox1);
    // A button group is not a widget; the sheet parents it only for ownership. Apply stores
    // checkedId() as MailerMode, and -1 (no button checked) keeps the stored mode.
    page.Buttons = new QButtonGroup(sheet);
    page.Buttons->addButton(page.RadioButton1, 0);
    page.Buttons->addButton(page.RadioButton2, 1);
    page.Buttons->addButton(page.RadioButton3, 2);
    page.LabeledEdit_ExecApp = new QLineEdit(page.GroupBox1);
    page.Button9 = BrowseButton(page.GroupBox1);
    page.LabeledEdit_StartURL = new QLineEdit(page.GroupBox1);
    page.CheckBox_AutoMailerExec = new QCheckBox(Caption("新着メール検出時に、メーラーを自動起動する"), sheet);

    auto* group = new QGridLayout(page.GroupBox1);
    group->setHorizontalSpacing(kLabelGap);
    group->addWidget(page.RadioButton1, 0, 0, 1, 3);
    group->addWidget(page.RadioButton2, 1, 0, 1, 3);
    group->addWidget(page.RadioButton3, 2, 0, 1, 3);
    group->addWidget(Label("起動するアプリケーション", page.LabeledEdit_ExecApp, page.GroupBox1), 3, 0);
    group->addWidget(page.LabeledEdit_ExecApp, 3, 1);
    group->addWidget(page.Button9, 3, 2);
    group->addWidget(Label("表示URL", page.LabeledEdit_StartURL, page.GroupBox1), 4, 0);
    // The address spans into column 2 since it has no browse button.
    group->addWidget(page.LabeledEdit_StartURL, 4, 1, 1, 2);
    group->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(sheet);
    layout->addWidget(page.GroupBox1);
    layout->addWidget(page.CheckBox_AutoMailerExec);
    layout->addStretch(1);
    tabs.addTab(sheet, Caption("メーラー"));
}

void BuildAccountPage(TAccountPage& page, QTabWidget& tabs)
{
    page.TabSheet4 = new QWidget;
    QWidget* sheet = page.TabSheet4;
    page.ComboBox1 = ListBox(sheet);
    // Apply treats index 0 as the own list (AccountMode 0) and index 1 as the other program's list
    // (AccountMode 1), so this order must stay.
    page.ComboBox1->addItems({Caption("設定したアカウントを利用する"), Caption("Korvane Ferrowin のアカウントリストを利用する")});
    page.LabeledEdit2 = new QLineEdit(sheet);
    page.Button1 = BrowseButton(sheet);
    page.ListView1 = new QTreeWidget(sheet);
    page.ListView1->setColumnCount(3);
    page.ListView1->setHeaderLabels({Caption("アカウント名"), Caption("サーバー名"), Caption("補足")});
    // Without root decoration and expansion the tree shows as a flat table of accounts, one row
    // per selection.
    page.ListView1->setRootIsDecorated(false);
    page.ListView1->setItemsExpandable(false);
    page.ListView1->setUniformRowHeights(true);
    page.ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    page.ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    // Without last-section stretching, the three columns keep these fixed widths of 150, 180 and
    // 120 and can scroll sideways.
    page.ListView1->header()->setStretchLastSection(false);
    page.ListView1->setColumnWidth(0, 150);
    page.ListView1->setColumnWidth(1, 180);
    page.ListView1->setColumnWidth(2, 120);
    page.Button2 = new QPushButton(Caption("追加"), sheet);
    page.Button3 = new QPushButton(Caption("編集"), sheet);
    page.Button4 = new QPushButton(Caption("削除"), sheet);

    auto* grid = new QGridLayout(sheet);
    grid->setHorizontalSpacing(kLabelGap);
    grid->addWidget(Label("アカウントのモード", page.ComboBox1, sheet), 0, 0);
    grid->addWidget(page.ComboBox1, 0, 1, 1, 2);
    grid->addWidget(Label("Korvane Ferrowin アカウントリストファイル", page.LabeledEdit2, sheet), 1, 0);
    grid->addWidget(page.LabeledEdit2, 1, 1);
    grid->addWidget(page.Button1, 1, 2);
    grid->addWidget(page.ListView1, 2, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(page.Button2);
    buttons->addWidget(page.Button3);
    buttons->addWidget(page.Button4);
    buttons->addStretch(1);
    grid->addLayout(buttons, 3, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(2, 1);
    tabs.addTab(sheet, Caption("アカウント"));
}

void BuildLogPage(TLogPage& page, QTabWidget& tabs)
{
    page.TabSheet5 = new QWidget;
    QWidget* sheet = page.TabSheet5;
    page.GroupBox2 = new QGroupBox(Caption("ログの設定"), sheet);
    page.RadioButton5 = new QRadioButton(Caption("エラーとシステムログを保存"), page.GroupBox2);
    page.RadioButton4 = new QRadioButton(Caption("すべてのログを保存"), page.GroupBox2);
    page.RadioButton6 = new QRadioButton(Caption("ログを保存しない"), page.GroupBox2);
    page.Buttons = new QButtonGroup(sheet);
    // The ids follow the order shown, not the buttons' names: RadioButton5 is 0 and RadioButton4
    // is 1. Apply maps the checked id through LogModeOfButton.
    page.Buttons->addButton(page.RadioButton5, 0);
    page.Buttons->addButton(page.RadioButton4, 1);
    page.Buttons->addButton(page.RadioButton6, 2);
    auto* group = new QVBoxLayout(page.GroupBox2);
    group->addWidget(page.RadioButton5);
    group->addWidget(page.RadioButton4);
    group->addWidget(page.RadioButton6);
    page.CheckBox_LogCut = new QCheckBox(Caption("ログファイルの自動更新を行う"), sheet);
    page.Edit_MaxLogSize = new QLineEdit(sheet);
    page.Edit_MaxLogSize->setFixedWidth(80);
    auto* size = new QHBoxLayout;
    size->setSpacing(kLabelGap);
    // Indents the size field under the log-cut check box it belongs to.
    size->addSpacing(20);
    size->addWidget(page.Edit_MaxLogSize);
    size->addWidget(Label("キロバイトで自動更新する", page.Edit_MaxLogSize, sheet));
    size->addStretch(1);
    auto* layout = new QVBoxLayout(sheet);
    layout->addWidget(page.GroupBox2);
    layout->addWidget(page.CheckBox_LogCut);
    layout->addLayout(size);
    layout->addStretch(1);
    tabs.addTab(sheet, Caption("ログ"));
}

void BuildSpecialPage(TSpecialPage& page, QTabWidget& tabs)
{
    page.TabSheet6 = new QWidget;
    QWidget* sheet = page.TabSheet6;
    page.CheckBox2 = new QCheckBox(Caption("Socketオープン時に強制的にアクティブにする"), sheet);
    page.Label7 = new QLabel(Caption("通常の用途ではこのオプションをチェックする必要はありません。特定の環境上で一部のデバイスに"
                                     "不具合が生じた場合にのみこのチェックボックスにチェックを入れてください。"),
                             sheet);
    page.Label7->setWordWrap(true);
    page.GroupBox_Desktop = new QGroupBox(Caption("デスクトップ"), sheet);
    page.CheckBox_StartAtLogin = new QCheckBox(Caption("ログイン時に起動する"), page.GroupBox_Desktop);
    page.CheckBox_DesktopNotification = new QCheckBox(Caption("新着メールをデスクトップ通知でも知らせる"), page.GroupBox_Desktop);
    page.CheckBox_MailDetails = new QCheckBox(Caption("新着メールの差出人と件名を表示する"), page.GroupBox_Desktop);
    page.CheckBox_StartAtLogin->setToolTip(Caption("デスクトップにログインしたときに、このプログラムを自動で起動します"));
    page.CheckBox_DesktopNotification->setToolTip(
        Caption("キャラクターを隠しているときに新着メールが見つかると、デスクトップの通知でも知らせます。"
                "通知をクリックするとキャラクターが戻ります"));
    page.CheckBox_MailDetails->setToolTip(
        Caption("新着メールを知らせるとき、メールごとの差出人と件名も表示します。差出人と件名はどこにも保存しません"));
    page.CheckBox_PasswordsInKeyring = new QCheckBox(Caption("パスワードをキーリングに保存する"), page.GroupBox_Desktop);
    page.CheckBox_PasswordsInKeyring->setToolTip(
        Caption("パスワードをアカウントファイルではなくデスクトップのキーリングに保存します。"
                "OKを押すと、すべてのパスワードを移動します"));
    // Hidden and empty when built; its text and visibility are set outside this builder.
    page.Label_KeyringNote = new QLabel(page.GroupBox_Desktop);
    page.Label_KeyringNote->setWordWrap(true);
    page.Label_KeyringNote->setVisible(false);
    auto* desktop = new QVBoxLayout(page.GroupBox_Desktop);
    desktop->addWidget(page.CheckBox_StartAtLogin);
    desktop->addWidget(page.CheckBox_DesktopNotification);
    desktop->addWidget(page.CheckBox_MailDetails);
    desktop->addWidget(page.CheckBox_PasswordsInKeyring);
    desktop->addWidget(page.Label_KeyringNote);
    page.GroupBox_Push = new QGroupBox(Caption("新着メールをすぐに知らせる（IMAP IDLE）"), sheet);
    page.GroupBox_Push->setToolTip(
        Caption("サーバーがIDLEに対応するIMAPアカウントは、メールが届くとすぐ確認します（上から16アカウントまで）"));
    page.Label_Push = new QLabel(page.GroupBox_Push);
    page.Label_Push->setWordWrap(true);
    // Plain text, so whatever text the label is given shows as typed and is never read as rich
    // text.
    page.Label_Push->setTextFormat(Qt::PlainText);
    auto* push = new QVBoxLayout(page.GroupBox_Push);
    push->addWidget(page.Label_Push);
    auto* layout = new QVBoxLayout(sheet);
    layout->addWidget(page.CheckBox2);
    layout->addWidget(page.Label7);
    layout->addSpacing(4);  // little room: the page holds two groups below the note
    layout->addWidget(page.GroupBox_Desktop);
    layout->addWidget(page.GroupBox_Push);
    layout->addStretch(1);
    tabs.addTab(sheet, Caption("特殊"));
}

void BuildConfigPages(TConfigPages& pages, QDialog& dialog)
{
    pages.PageControl1 = new QTabWidget(&dialog);
    // The order of these calls is the tab order; TForm2 switches to a tab through the sheet
    // widget, not by index.
    BuildGeneralPage(pages.General, *pages.PageControl1);
    BuildNavigatorPage(pages.Navigator, *pages.PageControl1);
    BuildMailerPage(pages.Mailer, *pages.PageControl1);
    BuildAccountPage(pages.Account, *pages.PageControl1);
    BuildLogPage(pages.Log, *pages.PageControl1);
    BuildSpecialPage(pages.Special, *pages.PageControl1);

    pages.Button5 = new QPushButton(QStringLiteral("OK"), &dialog);
    // As the default button, OK is pressed by Enter in any line edit. Its handler accepts the
    // dialog only when CheckFields passes.
    pages.Button5->setDefault(true);
    pages.Button6 = new QPushButton(QStringLiteral("Cancel"), &dialog);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(pages.Button5);
    buttons->addWidget(pages.Button6);

    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(8, 8, 8, 8);
    // Stretch factor 1 gives any extra dialog height to the tabs, not to the button row.
    layout->addWidget(pages.PageControl1, 1);
    layout->addLayout(buttons);
}
