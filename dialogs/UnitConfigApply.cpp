#include "dialogs/UnitConfig.h"

#include "dialogs/DialogTexts.h"
#include "dialogs/SettingsFields.h"
#include "store/ConfigFile.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>

#include <algorithm>

// What OK does: every field is checked while the dialog is still open, and after it closed the
// controls are stored into Config and put into effect in a fixed order.

// ---- checks at OK ----

bool TForm2::Refuse(QWidget* page, QLineEdit* field, const std::string& text)
{
    const TAccountPage& accountPage = pages_.Account;

    pages_.PageControl1->setCurrentWidget(page);
    prompts_.MessageBox(this, text, MessageCaption(), TMessageButtons::Ok, TMessageIcon::Warning);
    // The list file's field is disabled while the own list is chosen, but a text typed into it
    // before is still checked: the user must be able to correct the field the message names.
    // The next change of the account source sets its state again.
    field->setEnabled(true);
    if (field == accountPage.LabeledEdit2) accountPage.Button1->setEnabled(true);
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
    const TGeneralPage& generalPage = pages_.General;
    const TMailerPage& mailerPage = pages_.Mailer;
    const TLogPage& logPage = pages_.Log;

    if (interval_.Touched()) {
        const auto minutes = ParseDecimal(generalPage.LabeledEdit1->text(), QLocale::system());
        if (!minutes || *minutes < kMinCheckInterval || *minutes > kMaxCheckInterval) {
            return Refuse(generalPage.TabSheet1, generalPage.LabeledEdit1,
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
    if (!checkText(soundFile_, generalPage.TabSheet1, "新着メールサウンドファイル")) return false;
    const auto count = ParseWholeNumber(generalPage.LabeledEdit_SoundCount->text());
    if (!count || *count < kMinSoundCount || *count > kMaxSoundCount) {
        return Refuse(generalPage.TabSheet1, generalPage.LabeledEdit_SoundCount,
                      cp932::Text("「サウンド再生回数」には 0 から 2147483647 までの整数を入力してください"));
    }
    if (!checkText(execApp_, mailerPage.TabSheet3, "起動するアプリケーション")) return false;
    if (!checkText(startUrl_, mailerPage.TabSheet3, "表示URL")) return false;
    if (!checkText(listFile_, pages_.Account.TabSheet4, "Korvane Ferrowin アカウントリストファイル")) return false;
    const auto kilobytes = ParseWholeNumber(logPage.Edit_MaxLogSize->text());
    if (!kilobytes || *kilobytes < kMinLogSizeKb || *kilobytes > kMaxLogSizeKb) {
        return Refuse(logPage.TabSheet5, logPage.Edit_MaxLogSize,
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

void TForm2::Apply()
{
    const TGeneralPage& generalPage = pages_.General;
    const TNavigatorPage& navigatorPage = pages_.Navigator;
    const TMailerPage& mailerPage = pages_.Mailer;
    const TAccountPage& accountPage = pages_.Account;
    const TLogPage& logPage = pages_.Log;

    // The other program's list is read again and becomes the table in use; when that fails
    // nothing is stored, the table in use stays, and checking stays stopped until the user acts.
    if (accountPage.ComboBox1->currentIndex() == 1) {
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
    // The notify mode.
    if (const auto mode = NotifyModeOfItem(generalPage.ComboBox2->currentIndex())) Config.NotifyMode = *mode;
    // The account source; the own list read into the dialog becomes the table in use. A changed
    // source empties the seen-mail lists (and the mail counts with them).
    const auto tellModeChange = [this] {
        prompts_.MessageBox(this, cp932::Text("アカウントモードが変更されたため、比較バッファが消去されます"), MessageCaption(),
                            TMessageButtons::Ok, TMessageIcon::None);
        host_.ClearSeenLists();
    };
    if (accountPage.ComboBox1->currentIndex() == 0) {
        if (shown_ == TShownList::Own) {
            host_.ReplaceAccountTable(std::span<const TAccountRecord>(own_->Accounts), own_->Count);
        }
        if (Config.AccountMode == 1) tellModeChange();
        Config.AccountMode = 0;
    } else if (accountPage.ComboBox1->currentIndex() == 1) {
        if (Config.AccountMode == 0) tellModeChange();
        Config.AccountMode = 1;
    }
    // The check interval, and the wait timer at once. The timer gets the interval corrected as
    // at start-up, but Config keeps what the user typed.
    if (interval_.Touched()) {
        const auto minutes = ParseDecimal(generalPage.LabeledEdit1->text(), QLocale::system());
        if (minutes) Config.CheckInterval = *minutes;
    }
    TConfigRecord interval = Config;
    host_.SetWaitInterval(CorrectCheckInterval(interval));
    // The other program's list file, the reserved flag and the sound file.
    ApplyStoredText(listFile_, Config.AccountListFile);
    Config.CheckNewMail = generalPage.CheckBox1->isChecked() ? 1 : 0;
    ApplyStoredText(soundFile_, Config.SoundFile);
    // The font (an unchanged name keeps its stored bytes).
    if (fontName_ != Config.FontName.Text()) Config.FontName.Assign(fontName_);
    Config.FontSize = fontSize_;
    // The colour theme, the placement and forcing the window active. No theme or placement
    // selected: the stored one stays.
    if (generalPage.ComboBox4->currentIndex() >= 0) Config.ColorTheme = generalPage.ComboBox4->currentIndex();
    if (generalPage.ComboBox5->currentIndex() >= 0) Config.Placement = generalPage.ComboBox5->currentIndex();
    Config.ForceActive = pages_.Special.CheckBox2->isChecked() ? 1 : 0;
    // The translucencies, shown at once.
    Config.CharacterTranslucency = generalPage.TrackBar1->value();
    host_.SetCharacterTranslucency(Config.CharacterTranslucency);
    Config.MessageTranslucency = generalPage.TrackBar2->value();
    host_.SetMessageTranslucency(Config.MessageTranslucency);
    // The limit on the new-mail sound's repetitions: on or off, and how many.
    Config.SoundStop = generalPage.CheckBox_SoundStop->isChecked() ? 1 : 0;
    if (const auto count = ParseWholeNumber(generalPage.LabeledEdit_SoundCount->text())) {
        Config.SoundCount = static_cast<std::int32_t>(*count);
    }
    // The mail program mode; none checked keeps the stored one.
    if (mailerPage.Buttons->checkedId() >= 0) Config.MailerMode = static_cast<std::uint8_t>(mailerPage.Buttons->checkedId());
    // Silence without mail, starting the mail program by itself, and its application and address.
    Config.Silent = navigatorPage.CheckBox_Silent->isChecked() ? 1 : 0;
    Config.AutoMailerExec = mailerPage.CheckBox_AutoMailerExec->isChecked() ? 1 : 0;
    ApplyStoredText(execApp_, Config.ExecApp);
    ApplyStoredText(startUrl_, Config.StartURL);
    // The log: what it keeps and when it starts again (stored in bytes).
    if (const auto mode = LogModeOfButton(logPage.Buttons->checkedId())) Config.LogMode = *mode;
    Config.LogCut = logPage.CheckBox_LogCut->isChecked() ? 1 : 0;
    if (const auto kilobytes = ParseWholeNumber(logPage.Edit_MaxLogSize->text())) {
        Config.MaxLogSize = static_cast<std::int32_t>(*kilobytes * 1024);
    }
    // The colour theme takes effect in the character window and the bubble.
    host_.ApplyColorTheme();
    // The navigator, back in its normal state. None selected: the stored id and the navigator
    // shown stay. Loading places the character in its corner (or where it stood at the last
    // exit): only a new navigator or a new placement does that, so an OK for anything else
    // leaves it where the user dragged it.
    const int navigator = navigatorPage.ComboBox3->currentIndex();
    const auto navigators = host_.Navigators();
    if (navigator >= 0 && static_cast<std::size_t>(navigator) < navigators.size()) {
        Config.NavigatorId.Assign(navigators[static_cast<std::size_t>(navigator)].Id);
        if (navigator != navigatorShown_ || Config.Placement != placementShown_) host_.LoadNavigator(navigator);
    }
    host_.SetNavigatorState(NS_NORMAL);
    // The desktop settings last, so that a failure here (an autostart entry that cannot be
    // written) leaves every setting above in place.
    ApplyDesktopOptions();

    host_.EndSettings();
}

void TForm2::ApplyDesktopOptions()
{
    const TSpecialPage& specialPage = pages_.Special;

    if (!desktopShown_) return;
    const TDesktopOptions chosen{specialPage.CheckBox_StartAtLogin->isChecked(),
                                 specialPage.CheckBox_DesktopNotification->isChecked(),
                                 specialPage.CheckBox_MailDetails->isChecked(),
                                 specialPage.CheckBox_PasswordsInKeyring->isChecked()};
    // Untouched, nothing is written again: an OK for another setting must not repeat an old
    // failure's message.
    if (chosen.StartAtLogin == desktopShown_->StartAtLogin && chosen.DesktopNotification == desktopShown_->DesktopNotification &&
        chosen.MailDetails == desktopShown_->MailDetails && chosen.PasswordsInKeyring == desktopShown_->PasswordsInKeyring) {
        return;
    }
    const Status applied = host_.ApplyDesktopOptions(chosen);
    if (!applied) {
        Tell(cp932::Text("デスクトップの設定を反映できませんでした。ほかの設定は反映されています。") + "\n" +
                 cp932::FromUtf8Lossy(applied.error().message),
             TMessageIcon::Error);
    }
}
