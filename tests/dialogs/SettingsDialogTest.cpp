// The settings dialog driven offscreen through the fake host: every setting into the controls
// and back, the refused inputs, the account-source switch, and what OK and Cancel do to the rest
// of the program.

#include "dialogs/SettingsFields.h"
#include "store/AccountListImport.h"
#include "tests/dialogs/DialogFixture.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <gmock/gmock.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace dialogtest {
namespace {

// Passes the view's size explicitly, so the UTF-8 bytes need not end in a null character.
QString Q(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Text tails that an earlier, longer value left behind: they must survive an OK.
void FillTails(ShortString& text, std::uint8_t byte)
{
    // The text starts at bytes[1], after its length byte, so the fill begins just past the last
    // character and runs to index 255. For a 10-character text it starts at index 11 and writes
    // 245 bytes.
    std::memset(text.bytes + 1 + text.Length(), byte, 255 - text.Length());
}

// Adds nothing to DialogFixture. The tests use its Config, host, prompts, dialog and helpers such
// as Open, Choose, ClickOk and ClickCancel.
class SettingsDialog : public DialogFixture {};

TEST_F(SettingsDialog, CreatingTheDialogChangesNothing)
{
    SetOwnAccounts({MakeAccount("一", "pop.one.example")});
    // Byte image of the whole record, so any change counts, including padding and unused text
    // bytes.
    const std::string before = ConfigImage(Config);
    // A second dialog that is only constructed and never shown: construction alone must not reach
    // the host, the account table or Config.
    TForm2 another(*host, prompts);
    EXPECT_TRUE(host->calls.empty());
    EXPECT_EQ(AccountCount, 1);
    EXPECT_EQ(ConfigImage(Config), before);
    EXPECT_EQ(TForm2Controls::Of(another).PageControl1->currentIndex(), 0);
}

TEST_F(SettingsDialog, EverySettingShowsInItsControlAndOkWithoutChangesKeepsEveryByte)
{
    Config.NotifyMode = 2;
    Config.CheckInterval = 0.1 + 0.2;  // 0.30000000000000004: shown as 0.3, kept exactly
    Config.AccountMode = 0;
    Config.AccountListFile.Assign(cp932::Text("/home/利用者/メール/accounts.kvmadat"));
    Config.CheckNewMail = 1;
    Config.SoundFile.Assign(cp932::Text("/home/利用者/音/ベル.wav"));
    Config.ColorTheme = 2;
    Config.FontName.Assign(cp932::Text("ＭＳ Ｐゴシック"));
    Config.FontSize = 11;
    Config.Placement = 3;
    Config.NavigatorId.Assign("OWL");
    Config.ForceActive = 1;
    Config.CharacterTranslucency = 25;
    Config.MessageTranslucency = 70;
    Config.SoundStop = 1;
    Config.SoundCount = 3;
    Config.MailerMode = 1;
    Config.AutoMailerExec = 1;
    Config.ExecApp.Assign("/usr/bin/mailer");
    Config.StartURL.Assign("https://mail.example.com/");
    Config.Silent = 1;
    Config.LogMode = 0;
    Config.LogCut = 0;
    // Stored in bytes and shown in kilobytes, so 2048 × 1024 shows as 2048.
    Config.MaxLogSize = 2048 * 1024;
    // Gives every text a non-zero tail, so that if OK rewrote a text's whole buffer, the image
    // compared after OK would differ.
    for (ShortString* text : {&Config.AccountListFile, &Config.SoundFile, &Config.FontName, &Config.NavigatorId,
                              &Config.ExecApp, &Config.StartURL}) {
        FillTails(*text, 0xA5);
    }
    // A padding byte that no control shows, set so that the byte comparison proves OK leaves it
    // alone.
    Config.pad1[3] = 0x5A;
    const std::string before = ConfigImage(Config);

    Open();
    // Each row pairs a control's shown text with the expected text under a name, so a failure
    // names its control.
    const struct {
        const char* what;
        QString shown;
        QString expected;
    } shown[] = {
        {"interval", Pages().General.LabeledEdit1->text(), FormatCheckInterval(0.3, QLocale::system())},
        {"list file", Pages().Account.LabeledEdit2->text(), Q("/home/利用者/メール/accounts.kvmadat")},
        {"sound file", Pages().General.LabeledEdit3->text(), Q("/home/利用者/音/ベル.wav")},
        {"font", Pages().General.LabeledEdit4->text(), Q("ＭＳ Ｐゴシック / 11pt")},
        {"theme", Pages().General.ComboBox4->currentText(), Q("スカイブルー")},
        {"placement", Pages().General.ComboBox5->currentText(), Q("左下")},
        {"notify mode", Pages().General.ComboBox2->currentText(), Q("前回チェックと比較し、新着メールがあるときに通知する (古いPOPサーバ用)")},
        {"sound count", Pages().General.LabeledEdit_SoundCount->text(), Q("3")},
        {"exec app", Pages().Mailer.LabeledEdit_ExecApp->text(), Q("/usr/bin/mailer")},
        {"start url", Pages().Mailer.LabeledEdit_StartURL->text(), Q("https://mail.example.com/")},
        {"log size", Pages().Log.Edit_MaxLogSize->text(), Q("2048")},
        {"navigator", Pages().Navigator.ComboBox3->currentText(), Q("ふくろう")},
        {"account mode", Pages().Account.ComboBox1->currentText(), Q("設定したアカウントを利用する")},
    };
    // The streamed name of the row turns a bare string mismatch into a named failure.
    for (const auto& row : shown) EXPECT_EQ(row.shown, row.expected) << row.what;
    EXPECT_TRUE(Pages().General.CheckBox1->isChecked());
    // CheckBox1 holds CheckNewMail and is checked, but it is hidden inside the dialog, so the user
    // never sees it.
    EXPECT_FALSE(Pages().General.CheckBox1->isVisibleTo(dialog.get()));
    // Special.CheckBox2 stands for ForceActive, as the next test stores 1 from it.
    EXPECT_TRUE(Pages().Special.CheckBox2->isChecked());
    EXPECT_TRUE(Pages().General.CheckBox_SoundStop->isChecked());
    EXPECT_TRUE(Pages().Navigator.CheckBox_Silent->isChecked());
    EXPECT_TRUE(Pages().Mailer.CheckBox_AutoMailerExec->isChecked());
    EXPECT_FALSE(Pages().Log.CheckBox_LogCut->isChecked());
    // MailerMode 1 maps to RadioButton2, the second of the three mailer buttons.
    EXPECT_TRUE(Pages().Mailer.RadioButton2->isChecked());
    // LogMode 0 maps to RadioButton4, which the log buttons list second (5, 4, 6).
    EXPECT_TRUE(Pages().Log.RadioButton4->isChecked());
    // The two track bars show the character and message translucency unchanged.
    EXPECT_EQ(Pages().General.TrackBar1->value(), 25);
    EXPECT_EQ(Pages().General.TrackBar2->value(), 70);

    // At OK the interval reaches the host in milliseconds: 0.3 minutes × 60000 = 18000. The
    // translucency calls appear twice, once from opening (the preview) and once from OK.
    ASSERT_TRUE(ClickOk());
    // Equal although the edit showed 0.3: an unchanged text keeps the stored 0.30000000000000004.
    // The filled tails and the padding byte survive as well.
    EXPECT_EQ(ConfigImage(Config), before);
    EXPECT_TRUE(prompts.messages.empty());
    // OK without a change still applies the theme, but leaves the character where it stands.
    EXPECT_THAT(host->calls, ElementsAre("BeginSettings", "CharacterTranslucency 25", "MessageTranslucency 70",
                                         "WaitInterval 18000", "CharacterTranslucency 25", "MessageTranslucency 70",
                                         "ApplyColorTheme", "NavigatorState 0", "EndSettings"));
}

TEST_F(SettingsDialog, ChangedControlsAreStoredAndAppliedInOrder)
{
    const std::string listTail = std::string(reinterpret_cast<const char*>(Config.SoundFile.bytes), 256);
    Open();
    // Placement item 4, which the assertion after OK expects to be stored as 4.
    Choose(Pages().General.ComboBox5, 4);
    // Item 1 of the notify list stands for stored mode 0, as ModeMappingsBothWays shows, so 0 is
    // expected after OK.
    Choose(Pages().General.ComboBox2, 1);
    Pages().General.LabeledEdit1->setText(QStringLiteral("1.5"));
    Pages().General.LabeledEdit3->setText(Q("/home/利用者/音/新着.mp3"));
    Pages().General.LabeledEdit_SoundCount->setText(Q("１２"));  // full-width digits from an input method
    Pages().General.CheckBox_SoundStop->setChecked(true);
    Choose(Pages().General.ComboBox4, 1);
    Pages().General.TrackBar1->setValue(30);
    Pages().General.TrackBar2->setValue(50);
    // Navigator item 1 carries the id OWL. The stored id is OWL after OK, and the host loads item
    // 1.
    Choose(Pages().Navigator.ComboBox3, 1);
    Pages().Navigator.CheckBox_Silent->setChecked(true);
    // The third mailer button stores MailerMode 2.
    Pages().Mailer.RadioButton3->setChecked(true);
    Pages().Mailer.LabeledEdit_StartURL->setText(QStringLiteral("https://webmail.example.org/"));
    Pages().Mailer.CheckBox_AutoMailerExec->setChecked(true);
    // The third log button, RadioButton6, stores LogMode 2.
    Pages().Log.RadioButton6->setChecked(true);
    Pages().Log.CheckBox_LogCut->setChecked(false);
    // The surrounding spaces are trimmed: 512 kilobytes is stored as 512 × 1024 bytes.
    Pages().Log.Edit_MaxLogSize->setText(QStringLiteral(" 512 "));
    Pages().Special.CheckBox2->setChecked(true);
    // The fake font prompt returns this font when Button8 opens it. The edit then shows "name /
    // size pt".
    prompts.chosenFont = QFont(QStringLiteral("IPAPGothic"), 14);
    Pages().General.Button8->click();
    EXPECT_EQ(Pages().General.LabeledEdit4->text(), QStringLiteral("IPAPGothic / 14pt"));
    EXPECT_EQ(Config.FontSize, 9);  // the font reaches Config only at OK
    // Cleared so that the list below holds only what OK does.
    host->calls.clear();

    ASSERT_TRUE(ClickOk());
    EXPECT_EQ(Config.Placement, 4);
    EXPECT_EQ(Config.NotifyMode, 0);
    EXPECT_EQ(Config.CheckInterval, 1.5);
    EXPECT_EQ(Config.SoundFile.Text(), cp932::Text("/home/利用者/音/新着.mp3"));
    EXPECT_EQ(Config.SoundCount, 12);
    EXPECT_EQ(Config.SoundStop, 1);
    EXPECT_EQ(Config.ColorTheme, 1);
    EXPECT_EQ(Config.CharacterTranslucency, 30);
    EXPECT_EQ(Config.MessageTranslucency, 50);
    EXPECT_EQ(Config.NavigatorId.Text(), "OWL");
    EXPECT_EQ(Config.Silent, 1);
    EXPECT_EQ(Config.MailerMode, 2);
    EXPECT_EQ(Config.StartURL.Text(), "https://webmail.example.org/");
    EXPECT_EQ(Config.AutoMailerExec, 1);
    EXPECT_EQ(Config.LogMode, 2);
    EXPECT_EQ(Config.LogCut, 0);
    EXPECT_EQ(Config.MaxLogSize, 512 * 1024);
    EXPECT_EQ(Config.ForceActive, 1);
    EXPECT_EQ(Config.FontName.Text(), "IPAPGothic");
    EXPECT_EQ(Config.FontSize, 14);
    // 1.5 minutes reaches the host as WaitInterval 90000 (1.5 × 60000). The new navigator is
    // loaded after the theme and before the navigator state.
    EXPECT_THAT(host->calls, ElementsAre("WaitInterval 90000", "CharacterTranslucency 30", "MessageTranslucency 50",
                                         "ApplyColorTheme", "LoadNavigator 1", "NavigatorState 0", "EndSettings"));
}

// Each stored mode shows as its item or button, and each item or button stores its mode.
TEST_F(SettingsDialog, ModeMappingsBothWays)
{
    struct Mapping {
        const char* what;
        // A member pointer, so one loop reads and writes NotifyMode, MailerMode or LogMode through
        // Config.*field.
        std::uint8_t TConfigRecord::*field;
        std::function<int()> shown;             // the item or button showing
        std::function<void(int)> choose;        // the user picks item or button
        std::vector<std::pair<std::uint8_t, int>> pairs;  // stored value, item or button
    };
    // The buttons are in item order. For the log, RadioButton5 is item 0 and RadioButton4 is item
    // 1.
    const std::vector<QAbstractButton*> mailer = {Pages().Mailer.RadioButton1, Pages().Mailer.RadioButton2, Pages().Mailer.RadioButton3};
    const std::vector<QAbstractButton*> log = {Pages().Log.RadioButton5, Pages().Log.RadioButton4, Pages().Log.RadioButton6};
    // Returns the index of the first checked button, or -1 when none is checked, which matches a
    // combo box with no current item.
    auto checked = [](const std::vector<QAbstractButton*>& buttons) {
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            if (buttons[i]->isChecked()) return static_cast<int>(i);
        }
        return -1;
    };
    // Notify and log swap stored 0 and 1 against their items; the mailer maps each value to the
    // same index.
    const Mapping mappings[] = {
        {"notify", &TConfigRecord::NotifyMode, [&] { return Pages().General.ComboBox2->currentIndex(); },
         [&](int item) { Choose(Pages().General.ComboBox2, item); }, {{1, 0}, {0, 1}, {2, 2}}},
        {"mailer", &TConfigRecord::MailerMode, [&] { return checked(mailer); },
         [&](int button) { mailer[static_cast<std::size_t>(button)]->setChecked(true); }, {{0, 0}, {1, 1}, {2, 2}}},
        {"log", &TConfigRecord::LogMode, [&] { return checked(log); },
         [&](int button) { log[static_cast<std::size_t>(button)]->setChecked(true); }, {{1, 0}, {0, 1}, {2, 2}}},
    };
    for (const auto& mapping : mappings) {
        for (const auto& [stored, item] : mapping.pairs) {
            // Opening after the write is what fills the controls from the stored value.
            Config.*mapping.field = stored;
            Open();
            EXPECT_EQ(mapping.shown(), item) << mapping.what << " stored " << int(stored);
            // The pairs are listed in item order, so this takes the next item round. For notify
            // with item 0 (stored 1) it takes pairs[1], choosing item 1 and expecting stored 0;
            // item 2 wraps to pairs[0].
            const auto [otherStored, otherItem] = mapping.pairs[(static_cast<std::size_t>(item) + 1) % 3];
            mapping.choose(otherItem);
            ASSERT_TRUE(ClickOk());
            EXPECT_EQ(Config.*mapping.field, otherStored) << mapping.what << " item " << otherItem;
        }
        // A value no item stands for shows none and is kept by OK.
        Config.*mapping.field = 7;
        Open();
        EXPECT_EQ(mapping.shown(), -1) << mapping.what;
        ASSERT_TRUE(ClickOk());
        EXPECT_EQ(Config.*mapping.field, 7) << mapping.what;
    }
}

TEST_F(SettingsDialog, LogSizeShowsWholeKilobytesAndStoresThem)
{
    // 1500 bytes is 1 whole kilobyte with 476 bytes over. Unlike an unchanged text elsewhere, OK
    // stores the shown 1 back as 1 × 1024 = 1024, so the 476 bytes are lost.
    Config.MaxLogSize = 1500;
    Open();
    EXPECT_EQ(Pages().Log.Edit_MaxLogSize->text(), QStringLiteral("1"));
    ASSERT_TRUE(ClickOk());
    EXPECT_EQ(Config.MaxLogSize, 1024);
}

TEST_F(SettingsDialog, DecimalsFollowTheLocaleAndAlsoTakeAPoint)
{
    // German uses a comma as its decimal sign and a point to group digits, which is what the cases
    // below play against.
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(FormatCheckInterval(0.5, german), QStringLiteral("0,5"));
    EXPECT_EQ(FormatCheckInterval(0.5, QLocale::c()), QStringLiteral("0.5"));
    // Large values keep all their decimals instead of being rounded.
    EXPECT_EQ(FormatCheckInterval(71582.78825, QLocale::c()), QStringLiteral("71582.78825"));
    // A point is always taken as a decimal sign. So "1.000,5" has two decimal signs and is
    // refused, while "1.500" is 1.5. Full-width characters are accepted, and a value that
    // overflows a double or is not finite is refused.
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"1,5", 1.5}, {"1.5", 1.5}, {" 2 ", 2.0}, {"１．５", 1.5}, {"1.500", 1.5},  // "." is never a group separator
        {"1.000,5", std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt}, {"1e400", std::nullopt},
        {"nan", std::nullopt}, {"inf", std::nullopt},
    };
    // Every text is parsed under the German locale. std::nullopt stands for a refused input.
    for (const auto& row : cases) EXPECT_EQ(ParseDecimal(Q(row.text), german), row.value) << row.text;
}

// Every refused input names its field, keeps the dialog open on its page and stores nothing.
TEST_F(SettingsDialog, RefusedInputsStoreNothing)
{
    // 256 characters, one more than the 255 that the "too long" cases name in their message.
    const std::string tooLong(256, 'a');
    struct Case {
        const char* what;
        std::function<QLineEdit*()> field;
        QString text;
        // The tab that the refusal must bring forward, so the user sees the field.
        QWidget* page;
        // A substring of the message box text; it names the field or the limit that was broken.
        const char* named;  // part of the message
    };
    // Each case breaks one field. The interval's upper limit is just above 71582.788, the sound
    // count's is 2147483647 and the log size's is 2097151 kilobytes.
    const Case cases[] = {
        {"interval not a number", [&] { return Pages().General.LabeledEdit1; }, Q("abc"), Pages().General.TabSheet1, "メールの確認時間"},
        {"interval zero", [&] { return Pages().General.LabeledEdit1; }, Q("0"), Pages().General.TabSheet1, "メールの確認時間"},
        {"interval negative", [&] { return Pages().General.LabeledEdit1; }, Q("-1"), Pages().General.TabSheet1, "メールの確認時間"},
        {"interval beyond the timer", [&] { return Pages().General.LabeledEdit1; }, Q("71583"), Pages().General.TabSheet1, "71582.788"},
        {"interval infinite", [&] { return Pages().General.LabeledEdit1; }, Q("1e999"), Pages().General.TabSheet1, "メールの確認時間"},
        {"sound count not whole", [&] { return Pages().General.LabeledEdit_SoundCount; }, Q("1.5"), Pages().General.TabSheet1, "サウンド再生回数"},
        {"sound count negative", [&] { return Pages().General.LabeledEdit_SoundCount; }, Q("-1"), Pages().General.TabSheet1, "サウンド再生回数"},
        {"sound count beyond int32", [&] { return Pages().General.LabeledEdit_SoundCount; }, Q("2147483648"), Pages().General.TabSheet1, "2147483647"},
        {"log size zero", [&] { return Pages().Log.Edit_MaxLogSize; }, Q("0"), Pages().Log.TabSheet5, "キロバイト"},
        {"log size overflowing", [&] { return Pages().Log.Edit_MaxLogSize; }, Q("2097152"), Pages().Log.TabSheet5, "2097151"},
        {"log size empty", [&] { return Pages().Log.Edit_MaxLogSize; }, Q(""), Pages().Log.TabSheet5, "キロバイト"},
        {"sound file not code page 932", [&] { return Pages().General.LabeledEdit3; }, Q("/home/u/🔔.wav"), Pages().General.TabSheet1, "新着メールサウンドファイル"},
        {"sound file too long", [&] { return Pages().General.LabeledEdit3; }, Q(tooLong), Pages().General.TabSheet1, "255"},
        {"application too long", [&] { return Pages().Mailer.LabeledEdit_ExecApp; }, Q(tooLong), Pages().Mailer.TabSheet3, "起動するアプリケーション"},
        {"address not code page 932", [&] { return Pages().Mailer.LabeledEdit_StartURL; }, Q("https://例え.example/😀"), Pages().Mailer.TabSheet3, "表示URL"},
        {"list file too long", [&] { return Pages().Account.LabeledEdit2; }, Q(tooLong), Pages().Account.TabSheet4, "アカウントリストファイル"},
        // Typed paths with characters that code page 932 takes one way only: their bytes would
        // name another file.
        {"sound file with a wave dash", [&] { return Pages().General.LabeledEdit3; }, Q("/home/u/〜/bell.wav"), Pages().General.TabSheet1, "新着メールサウンドファイル"},
        {"application with a minus sign", [&] { return Pages().Mailer.LabeledEdit_ExecApp; }, Q("/opt/mail−reader"), Pages().Mailer.TabSheet3, "起動するアプリケーション"},
        {"list file with a pound sign", [&] { return Pages().Account.LabeledEdit2; }, Q("/home/u/£/a.kvmadat"), Pages().Account.TabSheet4, "アカウントリストファイル"},
    };
    // Taken once: every case must leave the record exactly as it was before all cases.
    const std::string before = ConfigImage(Config);
    for (const auto& row : cases) {
        Open();
        // Each case starts on the same page, because the dialog reopens on the page shown last.
        // The page compared below then comes from the refusal, not from the previous case.
        Pages().PageControl1->setCurrentIndex(1);
        row.field()->setText(row.text);
        // A live preview change, so that a refused OK can be seen to leave the preview alone and
        // Cancel to take it back.
        Pages().General.TrackBar1->setValue(40);
        // Cleared so that an empty call list proves the refused OK applied nothing.
        host->calls.clear();
        prompts.messages.clear();
        // False means the dialog was not accepted.
        EXPECT_FALSE(ClickOk()) << row.what;
        EXPECT_TRUE(dialog->isVisible()) << row.what;
        EXPECT_EQ(Pages().PageControl1->currentWidget(), row.page) << row.what;
        // The named field can be corrected, even the list file's while the own list is chosen.
        EXPECT_TRUE(row.field()->isEnabled()) << row.what;
        ASSERT_EQ(prompts.messages.size(), 1u) << row.what;
        EXPECT_THAT(prompts.messages[0].text, HasSubstr(row.named)) << row.what;
        EXPECT_TRUE(host->calls.empty()) << row.what;
        EXPECT_EQ(ConfigImage(Config), before) << row.what;
        // Cancel after it takes the preview back and stores nothing either.
        ClickCancel();
        // Cancel restores the stored translucencies (0 here) and ends the settings session without
        // setting a wait interval.
        EXPECT_THAT(host->calls, ElementsAre("CharacterTranslucency 0", "MessageTranslucency 0", "EndSettings")) << row.what;
        EXPECT_EQ(ConfigImage(Config), before) << row.what;
    }
}

TEST_F(SettingsDialog, AFileChosenWithANameCodePage932CannotHoldIsRefused)
{
    // The fake file prompt returns prompts.chosenFile, or nothing when it is std::nullopt.
    Open();
    prompts.chosenFile = Q("/home/u/sounds/ding.wav");
    Pages().General.Button7->click();
    EXPECT_EQ(Pages().General.LabeledEdit3->text(), Q("/home/u/sounds/ding.wav"));
    // The file filter offered for the sound lists WAV and MP3 files.
    EXPECT_THAT(prompts.filters.back().toStdString(), HasSubstr("*.wav *.mp3"));
    // An emoji has no code page 932 form, so this choice is refused. The edit keeps its previous
    // path, and one message is shown.
    prompts.chosenFile = Q("/home/u/sounds/🔔.wav");
    Pages().General.Button7->click();
    EXPECT_EQ(Pages().General.LabeledEdit3->text(), Q("/home/u/sounds/ding.wav"));
    ASSERT_EQ(prompts.messages.size(), 1u);
    // "/home/u/" (8) + 250 + ".wav" (4) = 262 characters, past the 255 limit, so this choice is
    // refused with a second message.
    prompts.chosenFile = Q("/home/u/" + std::string(250, 'x') + ".wav");
    Pages().General.Button7->click();
    EXPECT_EQ(Pages().General.LabeledEdit3->text(), Q("/home/u/sounds/ding.wav"));
    EXPECT_EQ(prompts.messages.size(), 2u);
    prompts.chosenFile = std::nullopt;  // the user cancelled: nothing changes
    // Button9 browses for the mailer application. With the prompt cancelled, the edit stays empty.
    Pages().Mailer.Button9->click();
    EXPECT_TRUE(Pages().Mailer.LabeledEdit_ExecApp->text().isEmpty());
}

TEST_F(SettingsDialog, CancelStoresNothingTakesThePreviewBackAndResumesChecking)
{
    // A non-zero stored value, so the restored 10 can be told apart from the previewed 60.
    Config.CharacterTranslucency = 10;
    const std::string before = ConfigImage(Config);
    Open();
    Pages().General.TrackBar1->setValue(60);
    Pages().General.TrackBar2->setValue(35);
    Pages().General.LabeledEdit1->setText(QStringLiteral("5"));
    host->calls.clear();
    ClickCancel();
    EXPECT_EQ(ConfigImage(Config), before);
    // No WaitInterval: the typed 5 is dropped, and only the preview is restored before the session
    // ends.
    EXPECT_THAT(host->calls, ElementsAre("CharacterTranslucency 10", "MessageTranslucency 0", "EndSettings"));
}

TEST_F(SettingsDialog, NoNavigatorOrThemeSelectedKeepsTheStoredOnes)
{
    // None of these three values matches an item, so each combo box shows no selection.
    Config.NavigatorId.Assign("GONE");
    Config.ColorTheme = 20;
    Config.Placement = 9;
    Open();
    EXPECT_EQ(Pages().Navigator.ComboBox3->currentIndex(), -1);
    EXPECT_EQ(Pages().General.ComboBox4->currentIndex(), -1);
    EXPECT_EQ(Pages().General.ComboBox5->currentIndex(), -1);
    host->calls.clear();
    ASSERT_TRUE(ClickOk());
    EXPECT_EQ(Config.NavigatorId.Text(), "GONE");
    EXPECT_EQ(Config.ColorTheme, 20);
    EXPECT_EQ(Config.Placement, 9);
    // The navigator and the placement are both unchanged, so nothing is loaded, but the navigator
    // state is still set once.
    EXPECT_TRUE(host->CallsStartingWith("LoadNavigator").empty());
    EXPECT_THAT(host->CallsStartingWith("NavigatorState"), ElementsAre("NavigatorState 0"));
}

TEST_F(SettingsDialog, TheLastNavigatorWithTheStoredIdIsSelected)
{
    // Adds a second navigator with the id OWL after the fake host's existing one at index 1.
    host->navigators.push_back({cp932::Text("二番目のふくろう"), "OWL"});
    Config.NavigatorId.Assign("OWL");
    Open();
    // With two matches, the later one (index 2) is selected.
    EXPECT_EQ(Pages().Navigator.ComboBox3->currentIndex(), 2);
    // A new placement forces a load, which shows that the index passed to the host is the selected
    // 2.
    Choose(Pages().General.ComboBox5, 1);
    ASSERT_TRUE(ClickOk());
    EXPECT_THAT(host->CallsStartingWith("LoadNavigator"), ElementsAre("LoadNavigator 2"));
}

// The tray menu stays usable under the modal dialog: a second request must not refill the
// controls (the user's edits) or resume checking under the open dialog.
TEST_F(SettingsDialog, ASecondRequestWhileOpenOnlyBringsTheDialogForward)
{
    Config.CheckInterval = 10;
    bool secondReturned = false;
    QString typedAfter;
    std::vector<std::string> callsOfTheSecond;
    // This block runs while the dialog from the outer EditSettings call is open.
    WhenShown(*dialog, [&] {
        // The user's edit that the second request must not overwrite.
        Pages().General.LabeledEdit1->setText(QStringLiteral("3"));
        host->calls.clear();
        // Without the fix the second request runs a dialog of its own: end it, so that the test
        // fails instead of waiting.
        QTimer::singleShot(300, dialog.get(), [&] {
            // Acts only if the second call has not returned and the dialog is still up.
            if (!secondReturned && dialog->isVisible()) dialog->reject();
        });
        // InUse reports true while the dialog is open.
        EXPECT_TRUE(dialog->InUse());
        // The second request must return at once, only bringing the open dialog forward.
        dialog->EditSettings();
        secondReturned = true;
        typedAfter = Pages().General.LabeledEdit1->text();
        callsOfTheSecond = host->calls;
        // Button5 accepts the dialog, which is why the typed 3 is stored after the outer call
        // returns.
        if (dialog->isVisible()) Pages().Button5->click();
    });
    dialog->EditSettings();
    EXPECT_EQ(typedAfter, QStringLiteral("3"));
    // The second request made no host calls at all: no BeginSettings and no WaitInterval.
    EXPECT_TRUE(callsOfTheSecond.empty());
    EXPECT_EQ(Config.CheckInterval, 3);
    EXPECT_FALSE(dialog->InUse());
    // Once closed, the dialog is neither in use nor raised by a request.
    EXPECT_FALSE(dialog->RaiseIfInUse());
}

// Loading the navigator places the character by its placement: only a new navigator or a new
// placement may move it from where the user dragged it.
TEST_F(SettingsDialog, TheCharacterIsPlacedAgainOnlyForANewNavigatorOrPlacement)
{
    struct Case {
        const char* what;
        int navigator;  // -1: untouched
        int placement;  // -1: untouched
        std::vector<std::string> loads;
    };
    // Item 0 is the stored navigator and item 4 is the stored placement, so choosing them again
    // loads nothing. A placement change reloads the selected navigator, index 0.
    const Case cases[] = {
        {"nothing changed", -1, -1, {}},
        {"the same items chosen again", 0, 4, {}},
        {"another navigator", 1, -1, {"LoadNavigator 1"}},
        {"another placement", -1, 2, {"LoadNavigator 0"}},
        {"both", 1, 0, {"LoadNavigator 1"}},
    };
    for (const auto& row : cases) {
        Config.NavigatorId.Assign("MAIL-ICON-KORVANE");
        Config.Placement = 4;
        Open();
        if (row.navigator >= 0) Choose(Pages().Navigator.ComboBox3, row.navigator);
        if (row.placement >= 0) Choose(Pages().General.ComboBox5, row.placement);
        // Some other change, so OK has work to do in every case.
        Pages().General.LabeledEdit1->setText(QStringLiteral("7"));
        host->calls.clear();
        ASSERT_TRUE(ClickOk()) << row.what;
        EXPECT_EQ(host->CallsStartingWith("LoadNavigator"), row.loads) << row.what;
        // The navigator state is set exactly once per OK, whether or not a load happened.
        EXPECT_THAT(host->CallsStartingWith("NavigatorState"), ElementsAre("NavigatorState 0")) << row.what;
    }
}

TEST_F(SettingsDialog, ReopensOnThePageShownLast)
{
    Open();
    // Picked directly, then left by Cancel, which must still remember it.
    Pages().PageControl1->setCurrentWidget(Pages().Log.TabSheet5);
    ClickCancel();
    Open();
    EXPECT_EQ(Pages().PageControl1->currentWidget(), Pages().Log.TabSheet5);
}

// Both dialogs open in the middle of the desktop, not over the character in its corner (where a
// dialog's own placement would put them).
TEST_F(SettingsDialog, BothDialogsOpenInTheMiddleOfTheDesktop)
{
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget character;
    // A 96 × 96 widget in the desktop's top-right corner, used as the parent that a dialog would
    // otherwise be centred over.
    character.setGeometry(desktop.right() - 96, desktop.top(), 96, 96);
    character.show();
    TForm2 settings(*host, prompts, &character);
    QPoint settingsCentre, editorCentre;
    // Runs once EditSettings has shown the dialog, so its frame geometry is real.
    QTimer::singleShot(0, &settings, [&] {
        settingsCentre = settings.frameGeometry().center();
        // Prepares the account editor so that its geometry can be read in the same way.
        settings.AccountEditor().PrepareForUse(true);
        editorCentre = settings.AccountEditor().frameGeometry().center();
        // Button6 closes the dialog, so EditSettings returns and the checks run.
        TForm2Controls::Of(settings).Button6->click();
    });
    settings.EditSettings();
    // Within the few pixels of a window frame, which is not known before the window is shown.
    EXPECT_LE((settingsCentre - desktop.center()).manhattanLength(), 8);
    EXPECT_LE((editorCentre - desktop.center()).manhattanLength(), 8);
}

// ---- the account source ----

std::string ExternalRecord(std::string_view name, std::string_view server)
{
    // The record has a fixed size and is filled with zeros, so bytes that the test does not set
    // are zero.
    std::string record(kExternalAccountRecordSize, '\0');
    // Writes a length byte and then the text. "ext-1" writes 5 at the offset and the five
    // characters just after it.
    auto put = [&](std::size_t offset, std::string_view text) {
        record[offset] = static_cast<char>(text.size());
        record.replace(offset + 1, text.size(), text);
    };
    put(kExternalAccountNameOffset, name);
    put(kExternalServerOffset, server);
    put(kExternalUserNameOffset, "other");
    put(kExternalPasswordOffset, "pw");
    return record;
}

class AccountSource : public DialogFixture {
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        // Three records of the other program's list, named ext-1 to ext-3, in the list file that
        // Config points at.
        externalFile = folder / "list.kvmadat";
        testsupport::WriteBytes(externalFile, ExternalRecord("ext-1", "pop.ext.example") +
                                                  ExternalRecord("ext-2", "pop.ext.example") +
                                                  ExternalRecord("ext-3", "pop.ext.example"));
        Config.AccountListFile.Assign(externalFile);
        // The own table holds two accounts and is the one in use, with AccountMode at its stored
        // 0.
        SetOwnAccounts({MakeAccount("own-1", "pop.own.example"), MakeAccount("own-2", "pop.own.example")});
        // A seen list and a mail count for account 0, so the tests can tell whether a source
        // switch clears them.
        host->lists[0] = "+OK\r\n1 a\r\n.\r\n";
        host->mailCounts[0] = 4;
    }
    // Reads the text of a row in the list view, in column 0 unless told otherwise.
    QString Row(int i, int column = 0) const { return Pages().Account.ListView1->topLevelItem(i)->text(column); }

    std::string externalFile;
};

TEST_F(AccountSource, SwitchThenCancelLeavesTheTableInUse)
{
    Open();
    EXPECT_EQ(Pages().Account.ListView1->topLevelItemCount(), 2);
    EXPECT_FALSE(Pages().Account.LabeledEdit2->isEnabled());
    // Item 1 shows the other program's list. The list file edit becomes editable, and Button2 is
    // disabled while that list is shown.
    Choose(Pages().Account.ComboBox1, 1);
    EXPECT_EQ(Pages().Account.ListView1->topLevelItemCount(), 3);
    EXPECT_EQ(Row(2), QStringLiteral("ext-3"));
    EXPECT_TRUE(Pages().Account.LabeledEdit2->isEnabled());
    EXPECT_FALSE(Pages().Account.Button2->isEnabled());
    EXPECT_EQ(AccountCount, 2);  // only shown so far
    // Cancel drops the switch: the own table, its seen list and its count stay as they were.
    ClickCancel();
    EXPECT_EQ(AccountCount, 2);
    EXPECT_EQ(Accounts[0].AccountName.Text(), "own-1");
    EXPECT_EQ(Config.AccountMode, 0);
    EXPECT_TRUE(host->CallsStartingWith("ReplaceAccountTable").empty());
    EXPECT_EQ(host->lists[0], "+OK\r\n1 a\r\n.\r\n");
    EXPECT_EQ(host->mailCounts[0], 4);
}

TEST_F(AccountSource, SwitchThenOkPutsTheOtherListInUseAndClearsListsAndCounts)
{
    Open();
    Choose(Pages().Account.ComboBox1, 1);
    // OK puts the three read accounts in use, shows one message about clearing the comparison
    // buffer, and resets account 0's list and count.
    ASSERT_TRUE(ClickOk());
    EXPECT_EQ(Config.AccountMode, 1);
    EXPECT_EQ(AccountCount, 3);
    EXPECT_EQ(Accounts[1].AccountName.Text(), "ext-2");
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, "アカウントモードが変更されたため、比較バッファが消去されます");
    EXPECT_EQ(prompts.messages[0].caption, "メッセージ");
    EXPECT_THAT(host->CallsStartingWith("ReplaceAccountTable"), ElementsAre("ReplaceAccountTable 3"));
    EXPECT_TRUE(host->lists[0].empty());
    EXPECT_EQ(host->mailCounts[0], 0);
    // The session still ends after the switch.
    EXPECT_EQ(host->calls.back(), "EndSettings");
}

TEST_F(AccountSource, AFailedReadAtOkStoresNothingAndKeepsTheTableInUse)
{
    Open();
    Choose(Pages().Account.ComboBox1, 1);
    // A path that does not exist, so the read at OK fails.
    Pages().Account.LabeledEdit2->setText(QString::fromStdString(folder / "missing.kvmadat"));
    Pages().General.TrackBar2->setValue(80);
    Pages().General.LabeledEdit1->setText(QStringLiteral("3"));
    const std::string before = ConfigImage(Config);
    host->calls.clear();
    // The dialog closes, and the failure is reported by a message instead of a refusal.
    ASSERT_TRUE(ClickOk());
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, "Korvane Ferrowinのアカウントリスト読み込みに失敗しました、設定はリセットされます");
    // Neither the typed interval nor the translucency is stored.
    EXPECT_EQ(ConfigImage(Config), before);
    EXPECT_EQ(AccountCount, 2);
    EXPECT_EQ(Accounts[1].AccountName.Text(), "own-2");
    EXPECT_EQ(host->mailCounts[0], 4);
    // The preview is taken back; checking stays stopped, as the message tells.
    EXPECT_THAT(host->calls, ElementsAre("CharacterTranslucency 0", "MessageTranslucency 0"));
}

TEST_F(AccountSource, BackAndForthBeforeOkIsNoChange)
{
    Open();
    Choose(Pages().Account.ComboBox1, 1);
    Choose(Pages().Account.ComboBox1, 0);
    EXPECT_EQ(Pages().Account.ListView1->topLevelItemCount(), 2);
    EXPECT_TRUE(Pages().Account.Button2->isEnabled());
    ASSERT_TRUE(ClickOk());
    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_TRUE(host->CallsStartingWith("ClearSeenLists").empty());
    EXPECT_TRUE(host->CallsStartingWith("ReplaceAccountTable").empty());
    EXPECT_EQ(host->mailCounts[0], 4);
}

TEST_F(AccountSource, FromTheOtherListBackToTheOwnFile)
{
    // The own file holds one account; the table in use is the other program's list.
    ASSERT_TRUE(::SaveAccounts(std::span<const TAccountRecord>(Accounts), 1, folder.path(), host->key));
    Config.AccountMode = 1;
    // Puts the other program's three accounts in use.
    ASSERT_TRUE(ReadAccountListFile(externalFile));
    Open();
    EXPECT_EQ(Pages().Account.ListView1->topLevelItemCount(), 3);
    Choose(Pages().Account.ComboBox1, 0);
    ASSERT_EQ(Pages().Account.ListView1->topLevelItemCount(), 1);
    EXPECT_EQ(Row(0), QStringLiteral("own-1"));
    // Choosing the own file only shows it; the table in use keeps its three accounts.
    EXPECT_EQ(AccountCount, 3);

    // Cancel: the other list stays in use.
    ClickCancel();
    EXPECT_EQ(AccountCount, 3);
    EXPECT_EQ(Config.AccountMode, 1);

    Open();
    Choose(Pages().Account.ComboBox1, 0);
    // This time OK puts the own file's single account in use and clears the count, as a switch
    // does.
    ASSERT_TRUE(ClickOk());
    EXPECT_EQ(Config.AccountMode, 0);
    EXPECT_EQ(AccountCount, 1);
    EXPECT_EQ(Accounts[0].AccountName.Text(), "own-1");
    EXPECT_THAT(host->CallsStartingWith("ReplaceAccountTable"), ElementsAre("ReplaceAccountTable 1"));
    EXPECT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(host->mailCounts[0], 0);
}

TEST_F(AccountSource, TheOtherListReadAgainAtOkWithTheSameSource)
{
    Config.AccountMode = 1;
    Open();
    // Same source: the list is read again and put in use, but no message is shown and nothing is
    // cleared.
    ASSERT_TRUE(ClickOk());
    EXPECT_EQ(AccountCount, 3);
    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_TRUE(host->CallsStartingWith("ClearSeenLists").empty());
    EXPECT_THAT(host->CallsStartingWith("ReplaceAccountTable"), ElementsAre("ReplaceAccountTable 3"));
}

}  // namespace
}  // namespace dialogtest
