#pragma once
// The controls of the settings dialog (TForm2), one struct per page, and the functions that build
// them. Building makes the widgets, lays them out and adds the page to the dialog's tabs; it
// connects nothing to the dialog's handlers and reads no setting: TForm2 does both.

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabWidget;
class QTreeWidget;
class QWidget;

// 一般: placement, notification, interval, sound, theme, font and translucency.
struct TGeneralPage {
    QWidget* TabSheet1 = nullptr;
    QComboBox* ComboBox5 = nullptr;             // placement
    QComboBox* ComboBox2 = nullptr;             // notify mode
    QLineEdit* LabeledEdit1 = nullptr;          // check interval
    QLineEdit* LabeledEdit3 = nullptr;          // sound file
    QPushButton* Button7 = nullptr;             // chooses the sound file
    QLineEdit* LabeledEdit_SoundCount = nullptr;
    QCheckBox* CheckBox_SoundStop = nullptr;
    QComboBox* ComboBox4 = nullptr;             // colour theme
    QLineEdit* LabeledEdit4 = nullptr;          // font (read-only)
    QPushButton* Button8 = nullptr;             // chooses the font
    QSlider* TrackBar1 = nullptr;               // character translucency
    QSlider* TrackBar2 = nullptr;               // message translucency
    QCheckBox* CheckBox1 = nullptr;             // reserved flag, never visible
    // The sliders' positions as text; building keeps them in step with the sliders.
    QLabel* CharacterPercent = nullptr;
    QLabel* MessagePercent = nullptr;
};

// ナビゲーター: which navigator, and whether it speaks when there is no mail.
struct TNavigatorPage {
    QWidget* TabSheet2 = nullptr;
    QComboBox* ComboBox3 = nullptr;             // navigator
    QCheckBox* CheckBox_Silent = nullptr;
};

// メーラー: which mail program opens, and whether it opens by itself on new mail.
struct TMailerPage {
    QWidget* TabSheet3 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QRadioButton* RadioButton1 = nullptr;       // the desktop's mail program
    QRadioButton* RadioButton2 = nullptr;       // the application named below
    QRadioButton* RadioButton3 = nullptr;       // the web browser at the address below
    QLineEdit* LabeledEdit_ExecApp = nullptr;
    QPushButton* Button9 = nullptr;             // chooses the application
    QLineEdit* LabeledEdit_StartURL = nullptr;
    QCheckBox* CheckBox_AutoMailerExec = nullptr;
    // The three buttons with the stored mail program mode as their ids (0, 1, 2).
    QButtonGroup* Buttons = nullptr;
};

// アカウント: the account source and the list it shows, with the buttons that edit the own list.
struct TAccountPage {
    QWidget* TabSheet4 = nullptr;
    QComboBox* ComboBox1 = nullptr;             // account source
    QLineEdit* LabeledEdit2 = nullptr;          // the other program's account list file
    QPushButton* Button1 = nullptr;             // chooses that file
    QTreeWidget* ListView1 = nullptr;
    QPushButton* Button2 = nullptr;             // add
    QPushButton* Button3 = nullptr;             // edit
    QPushButton* Button4 = nullptr;             // delete
};

// ログ: what the log keeps, and when the log file starts again.
struct TLogPage {
    QWidget* TabSheet5 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QRadioButton* RadioButton5 = nullptr;       // errors and system entries
    QRadioButton* RadioButton4 = nullptr;       // everything
    QRadioButton* RadioButton6 = nullptr;       // nothing
    QCheckBox* CheckBox_LogCut = nullptr;
    QLineEdit* Edit_MaxLogSize = nullptr;
    // The three buttons in the order shown, with ids 0, 1, 2 (see LogModeButton).
    QButtonGroup* Buttons = nullptr;
};

// 特殊: forcing the window active, and the desktop settings.
struct TSpecialPage {
    QWidget* TabSheet6 = nullptr;
    QCheckBox* CheckBox2 = nullptr;             // force active
    QLabel* Label7 = nullptr;
    QGroupBox* GroupBox_Desktop = nullptr;      // shown only when the host keeps desktop settings
    QCheckBox* CheckBox_StartAtLogin = nullptr;
    QCheckBox* CheckBox_DesktopNotification = nullptr;
    QCheckBox* CheckBox_MailDetails = nullptr;
    QCheckBox* CheckBox_PasswordsInKeyring = nullptr;
    QLabel* Label_KeyringNote = nullptr;        // why the keyring setting cannot be changed now
    QGroupBox* GroupBox_Push = nullptr;         // shown only when the host pushes
    QLabel* Label_Push = nullptr;
};

// Every control of the dialog: the tabs, the six pages in the order shown, OK and Cancel.
struct TConfigPages {
    QTabWidget* PageControl1 = nullptr;
    TGeneralPage General;
    TNavigatorPage Navigator;
    TMailerPage Mailer;
    TAccountPage Account;
    TLogPage Log;
    TSpecialPage Special;
    QPushButton* Button5 = nullptr;             // OK
    QPushButton* Button6 = nullptr;             // Cancel
};

// Each adds its page as the next tab of `tabs`.
void BuildGeneralPage(TGeneralPage& page, QTabWidget& tabs);
void BuildNavigatorPage(TNavigatorPage& page, QTabWidget& tabs);
void BuildMailerPage(TMailerPage& page, QTabWidget& tabs);
void BuildAccountPage(TAccountPage& page, QTabWidget& tabs);
void BuildLogPage(TLogPage& page, QTabWidget& tabs);
void BuildSpecialPage(TSpecialPage& page, QTabWidget& tabs);

// The whole client area of `dialog`: the tabs with the six pages above OK and Cancel.
void BuildConfigPages(TConfigPages& pages, QDialog& dialog);
