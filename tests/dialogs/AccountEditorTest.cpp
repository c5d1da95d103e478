// The account editor, alone and through the settings dialog's account buttons: what it shows and
// stores, the server controls, the checks at OK, and the table operations the buttons use.

#include "tests/dialogs/DialogFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTreeWidget>

#include <gmock/gmock.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace dialogtest {
namespace {

QString Q(std::string_view utf8)
{
    // The explicit size is used because a string_view need not end in a zero byte.
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QStringList Items(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
}

// The text of the label that names `field`.
QString LabelOf(const QWidget& form, const QWidget* field)
{
    for (const QLabel* label : form.findChildren<QLabel*>())
        if (label->buddy() == field) return label->text();
    return {};
}

// Chooses a protocol or a security by its name as the user sees it.
void Pick(QComboBox* box, const char* utf8)
{
    const int item = box->findText(Q(utf8));
    // ASSERT returns from this helper alone: the test is marked failed, but the caller goes on.
    ASSERT_GE(item, 0) << utf8;
    box->setCurrentIndex(item);
}

class AccountEditor : public DialogFixture {
protected:
    TForm4& editor() { return dialog->AccountEditor(); }

    // Runs the editor from one of the dialog's buttons, filling it with `fill` and closing it
    // with OK (or Cancel when `ok` is false). Returns the messages the editor showed on the way.
    void RunEditor(QPushButton* button, std::function<void(TForm4&)> fill, bool ok = true)
    {
        // The handler is registered before the click that shows the editor. It fills the editor,
        // presses OK or Cancel, and closes an editor that refused OK.
        WhenShown(editor(), [this, fill, ok] {
            fill(editor());
            (ok ? editor().Button1 : editor().Button2)->click();
            // A refused OK keeps the editor open: the test then ends it.
            if (editor().isVisible()) editor().reject();
        });
        button->click();
    }
    // Makes the row current, which the Edit and Remove buttons act on.
    void Select(int row) { Pages().Account.ListView1->setCurrentItem(Pages().Account.ListView1->topLevelItem(row)); }
    QString Row(int i, int column = 0) const { return Pages().Account.ListView1->topLevelItem(i)->text(column); }
};

TEST_F(AccountEditor, AddStoresTheFieldsSavesAndShowsTheRow)
{
    Open();
    // Button2 of the account page is Add, and the editor opens with the default texts for a new
    // account.
    RunEditor(Pages().Account.Button2, [](TForm4& form) {
        EXPECT_EQ(form.LabeledEdit_AccountName->text(), Q("新規アカウント"));
        EXPECT_EQ(form.LabeledEdit_UserName->text(), Q("UserName"));
        EXPECT_EQ(form.LabeledEdit_Password->echoMode(), QLineEdit::Password);
        form.LabeledEdit_Password->setText(QStringLiteral("secret"));
        // The password field shows one '#' per character, so "secret" shows six.
        EXPECT_EQ(form.LabeledEdit_Password->displayText(), QStringLiteral("######"));
        form.LabeledEdit_AccountName->setText(Q("仕事"));
        form.LabeledEdit_POPServer->setText(Q("mail.example.jp"));
        form.ComboBox_Security->setCurrentIndex(1);
        form.LabeledEdit_UserName->setText(Q("taro"));
        form.LabeledEdit_Password->setText(Q("pass word"));
        form.CheckBox_APOPAuth->setChecked(true);
        form.ComboBox_DigestMode->setCurrentIndex(1);
    });
    ASSERT_EQ(AccountCount, 1);
    EXPECT_EQ(Accounts[0].AccountName.Text(), cp932::Text("仕事"));
    EXPECT_EQ(Accounts[0].POPServer.Text(), "pop3s://mail.example.jp");
    EXPECT_EQ(Accounts[0].UserName.Text(), "taro");
    EXPECT_EQ(Accounts[0].Password.Text(), "pass word");
    EXPECT_EQ(Accounts[0].APOPAuth, 1);
    EXPECT_EQ(Accounts[0].DigestMode, 1);
    // The host records each call it receives, so the test can check that Add reached it exactly
    // once, named by the account.
    EXPECT_THAT(host->CallsStartingWith("AddAccount"), ElementsAre("AddAccount 仕事"));
    EXPECT_THAT(host->CallsStartingWith("SaveAccounts"), ElementsAre("SaveAccounts 1"));
    EXPECT_TRUE(::FileExists(folder / "account.dat"));
    ASSERT_EQ(Pages().Account.ListView1->topLevelItemCount(), 1);
    // Column 1 shows the server text as stored, and column 2 notes APOP use.
    EXPECT_EQ(Row(0, 1), QStringLiteral("pop3s://mail.example.jp"));
    EXPECT_EQ(Row(0, 2), Q("APOPで認証します"));

    // The next Add shows what the form holds, password included.
    RunEditor(Pages().Account.Button2, [](TForm4& form) {
        EXPECT_EQ(form.LabeledEdit_AccountName->text(), Q("仕事"));
        EXPECT_EQ(form.LabeledEdit_Password->text(), Q("pass word"));
        EXPECT_EQ(form.ComboBox_Security->currentIndex(), 1);
    }, false);
    // The second run ends with Cancel, so the count stays at one.
    EXPECT_EQ(AccountCount, 1);
}

// An account moved to IMAP keeps its APOP setting unused; the list does not claim it.
TEST_F(AccountEditor, TheListNamesApopForPop3AccountsOnly)
{
    // All three accounts have APOP set. The scheme is recognised in either case, as "IMAPS" shows.
    SetOwnAccounts({MakeAccount("p", "pop.example.com", "u", "p", 1), MakeAccount("i", "imap://mail.example.com", "u", "p", 1),
                    MakeAccount("s", "IMAPS://mail.example.com", "u", "p", 1)});
    Open();
    EXPECT_EQ(Row(0, 2), Q("APOPで認証します"));
    EXPECT_EQ(Row(1, 2), QString());
    EXPECT_EQ(Row(2, 2), QString());
}

TEST_F(AccountEditor, EditShowsTheAccountAndStoresOnlyOnOk)
{
    // The sixth argument is the digest mode; the second account loads as "Binary String" with APOP
    // checked.
    SetOwnAccounts({MakeAccount("一", "pop.one.example", "u1", "p1", 0, 0),
                    MakeAccount("二", "POP.Two.Example:110", "u2", "p2", 1, 1)});
    Open();
    EXPECT_EQ(Row(1, 2), Q("APOPで認証します"));
    Select(1);
    // Button3 is Edit. After Cancel the changed password is not stored and nothing is saved.
    RunEditor(Pages().Account.Button3, [](TForm4& form) {
        EXPECT_EQ(form.LabeledEdit_AccountName->text(), Q("二"));
        EXPECT_EQ(form.ComboBox_DigestMode->currentText(), Q("Binary String"));
        EXPECT_TRUE(form.CheckBox_APOPAuth->isChecked());
        form.LabeledEdit_Password->setText(QStringLiteral("changed"));
    }, false);
    EXPECT_EQ(Accounts[1].Password.Text(), "p2");
    EXPECT_TRUE(host->CallsStartingWith("SaveAccounts").empty());

    // With OK, only the digest mode changes; the existing comment notes the server text is kept.
    RunEditor(Pages().Account.Button3, [](TForm4& form) { form.ComboBox_DigestMode->setCurrentIndex(0); });
    EXPECT_EQ(Accounts[1].DigestMode, 0);
    EXPECT_EQ(Accounts[1].POPServer.Text(), "POP.Two.Example:110");  // untouched: byte for byte
    // ReplaceAccount names the position and the account, and the save covers both accounts.
    EXPECT_THAT(host->CallsStartingWith("ReplaceAccount"), ElementsAre("ReplaceAccount 1 二"));
    EXPECT_THAT(host->CallsStartingWith("SaveAccounts"), ElementsAre("SaveAccounts 2"));
}

// A text left in the form by a cancelled use is checked like a typed one at the next OK: one
// that code page 932 cannot hold is refused, never stored as an empty text.
TEST_F(AccountEditor, ATextACancelledUseLeftIsCheckedAtTheNextOk)
{
    SetOwnAccounts({MakeAccount("a", "pop.a.example", "u", "good")});
    Open();
    Select(0);
    // The emoji is outside code page 932. Cancel leaves it in the password field, and the next Add
    // shows it.
    RunEditor(Pages().Account.Button3, [](TForm4& form) { form.LabeledEdit_Password->setText(Q("pass😀")); }, false);
    // Only the messages of the following Add are counted.
    prompts.messages.clear();
    RunEditor(Pages().Account.Button2, [](TForm4& form) { form.LabeledEdit_AccountName->setText(QStringLiteral("b")); });
    // The OK is refused, so no account is added, and the one message names the password.
    EXPECT_EQ(AccountCount, 1);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_THAT(prompts.messages[0].text, HasSubstr("パスワード"));
}

TEST_F(AccountEditor, RemoveMovesLaterAccountsWithTheirListsAndCounts)
{
    SetOwnAccounts({MakeAccount("a", "pop.a.example"), MakeAccount("b", "pop.b.example"), MakeAccount("c", "pop.c.example")});
    host->lists[0] = "list of a";
    host->lists[1] = "list of b";
    host->lists[2] = "list of c";
    // Each account has a seen list and a mail count, and both must follow their account when the
    // positions shift.
    host->mailCounts = {1, 2, 3};
    Open();
    Select(0);
    // Answering No to the confirmation keeps all three accounts.
    prompts.answers = {TMessageAnswer::No};
    Pages().Account.Button4->click();
    EXPECT_EQ(AccountCount, 3);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, "選択されたアカウントを消去します。よろしいですか？");
    EXPECT_EQ(prompts.messages[0].buttons, TMessageButtons::YesNo);
    EXPECT_EQ(prompts.messages[0].icon, TMessageIcon::Warning);

    prompts.answers = {TMessageAnswer::Yes};
    Select(0);
    // Button4 is Remove; answered Yes, it removes account "a".
    Pages().Account.Button4->click();
    ASSERT_EQ(AccountCount, 2);
    EXPECT_EQ(Accounts[0].AccountName.Text(), "b");
    EXPECT_EQ(Accounts[1].AccountName.Text(), "c");
    // Later lists move up one position, and the freed last position is emptied.
    EXPECT_EQ(host->lists[0], "list of b");
    EXPECT_EQ(host->lists[1], "list of c");
    EXPECT_TRUE(host->lists[2].empty());
    EXPECT_EQ(host->mailCounts[0], 2);
    // Mail counts shift the same way, and the last count becomes zero.
    EXPECT_EQ(host->mailCounts[2], 0);
    EXPECT_EQ(Row(0), QStringLiteral("b"));
    EXPECT_EQ(Pages().Account.ListView1->topLevelItemCount(), 2);
    EXPECT_THAT(host->CallsStartingWith("SaveAccounts"), ElementsAre("SaveAccounts 2"));
}

TEST_F(AccountEditor, EditOrRemoveWithoutASelectedRowDoesNothing)
{
    SetOwnAccounts({MakeAccount("a", "pop.a.example")});
    Open();
    // With no row selected, Edit and Remove must neither open the editor nor ask anything.
    Pages().Account.ListView1->clearSelection();
    Pages().Account.Button3->click();
    Pages().Account.Button4->click();
    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_FALSE(editor().isVisible());
    EXPECT_EQ(AccountCount, 1);
}

TEST_F(AccountEditor, RemovingTheOnlyAccountDeletesTheFile)
{
    SetOwnAccounts({MakeAccount("a", "pop.a.example")});
    // The file is saved first, so the removal has a file to delete.
    ASSERT_TRUE(::SaveAccounts(std::span<const TAccountRecord>(Accounts), 1, folder.path(), host->key));
    Open();
    Select(0);
    prompts.answers = {TMessageAnswer::Yes};
    Pages().Account.Button4->click();
    EXPECT_EQ(AccountCount, 0);
    // Removing the last account deletes the file rather than leaving it behind.
    EXPECT_FALSE(::FileExists(folder / "account.dat"));
}

TEST_F(AccountEditor, AFailedSaveSaysWhyAndKeepsTheChange)
{
    // A save failing with ENOKEY must show the key-problem text, and the added account stays in
    // the table.
    host->saveFailure = Error{ENOKEY, "no key"};
    Open();
    RunEditor(Pages().Account.Button2, [](TForm4& form) { form.LabeledEdit_AccountName->setText(QStringLiteral("kept")); });
    EXPECT_EQ(AccountCount, 1);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, cp932::ToUtf8(ScrambleKeyProblemText()));

    host->saveFailure = Error{ENOSPC, "account.dat: No space left on device"};
    Select(0);
    prompts.answers = {TMessageAnswer::Yes};
    Pages().Account.Button4->click();
    EXPECT_EQ(AccountCount, 0);
    // Three messages: the key problem from the Add, the confirmation of the removal, and the
    // failure carrying the error text.
    ASSERT_EQ(prompts.messages.size(), 3u);
    EXPECT_THAT(prompts.messages[2].text, HasSubstr("No space left on device"));
}

TEST_F(AccountEditor, NoAccountBeyondTheTable)
{
    // The table is filled to kMaxAccounts, so one more account has no place.
    AccountCount = kMaxAccounts;
    for (int i = 0; i < kMaxAccounts; ++i) Accounts[i] = MakeAccount("n", "pop.example.com");
    Open();
    EXPECT_EQ(Pages().Account.ListView1->topLevelItemCount(), kMaxAccounts);
    // Add refuses before opening the editor, with a message giving the limit of 256.
    Pages().Account.Button2->click();
    EXPECT_FALSE(editor().isVisible());
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_THAT(prompts.messages[0].text, HasSubstr("256"));
    EXPECT_EQ(AccountCount, kMaxAccounts);
}

TEST_F(AccountEditor, OwnListEditedWhileTheOtherListIsInUse)
{
    // The table in use is the other program's list (one account); the own file is empty.
    Config.AccountMode = 1;
    SetOwnAccounts({MakeAccount("ext", "pop.ext.example")});
    Open();
    // Item 0 of ComboBox1 shows the own list, which holds no account here.
    Choose(Pages().Account.ComboBox1, 0);
    EXPECT_EQ(Pages().Account.ListView1->topLevelItemCount(), 0);
    RunEditor(Pages().Account.Button2, [](TForm4& form) { form.LabeledEdit_AccountName->setText(QStringLiteral("mine")); });
    EXPECT_EQ(Pages().Account.ListView1->topLevelItemCount(), 1);
    // Saved to the own file at once; the table in use is not touched.
    EXPECT_THAT(host->CallsStartingWith("SaveAccounts"), ElementsAre("SaveAccounts 1"));
    // No AddAccount call goes to the host, so the table in use keeps "ext" at position 0.
    EXPECT_TRUE(host->CallsStartingWith("AddAccount").empty());
    EXPECT_EQ(Accounts[0].AccountName.Text(), "ext");
    // Cancelling the whole dialog does not undo the own-file save, as the reload below shows.
    ClickCancel();
    EXPECT_EQ(Accounts[0].AccountName.Text(), "ext");
    TAccountRecord loaded[kMaxAccounts];
    std::int32_t count = 0;
    // Reading the own file back finds only the account added in the editor.
    ASSERT_TRUE(LoadAccounts(TAccountTable(loaded), count, folder.path(), host->key));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(loaded[0].AccountName.Text(), "mine");
}

// ---- the editor alone ----

class EditorForm : public DialogFixture {
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        form = &dialog->AccountEditor();
        // The editor is shown alone, without the dialog's buttons.
        form->show();
    }
    // OK on the form; true when it accepted. Refusals are collected in prompts.messages.
    bool Ok()
    {
        form->Button1->click();
        // A refused OK leaves the form visible, so a hidden form means accepted.
        const bool accepted = !form->isVisible();
        // The form is shown again so the next case can use it.
        form->show();
        return accepted;
    }
    TForm4* form = nullptr;
};

// A test's result of several lines is read whole: the form grows to hold it, keeps its width,
// and is back to its own height at the next use.
TEST_F(EditorForm, TheConnectionTestsResultIsNeverClipped)
{
    // The size before any result is the size the form must return to.
    const QSize empty = form->size();
    const auto fits = [this] {
        // Pending events are processed first, so the label's geometry reflects its new text.
        QApplication::processEvents();
        const QLabel* label = form->Label_TestResult;
        // The label must be tall enough for its text wrapped at its width, and it must end above
        // the OK button.
        return label->height() >= label->heightForWidth(label->width()) &&
               label->geometry().bottom() < form->Button1->geometry().top();
    };
    const char* results[] = {
        "接続できませんでした",
        "ログインできませんでした\nサーバーの応答: -ERR [AUTH] Authentication failed\n"
        "ユーザーネームとパスワードを確認してください",
        "サーバーの証明書を確認できませんでした: 証明書の名前がサーバーの名前と一致しません "
        "(pop.example.jp に対して mail.example.net の証明書が示されました)。"
        "接続先の名前が正しいか、サーバーの管理者に確認してください",
    };
    for (const char* text : results) {
        TConnectionTestResult result;
        result.Text = cp932::Text(text);
        // The result is handed straight to the test's finish handler, so no connection is made.
        form->ConnectionTest().OnFinished(result);
        EXPECT_TRUE(fits()) << text;
        EXPECT_EQ(form->width(), empty.width()) << text;
    }
    EXPECT_GT(form->height(), empty.height());
    // Preparing the form for its next use brings it back to its first size.
    form->PrepareForUse(true);
    EXPECT_EQ(form->size(), empty);
}

TEST_F(EditorForm, ChecksEveryFieldAtOk)
{
    struct Case {
        const char* what;
        std::function<void(TForm4&)> set;
        bool accepted;
        const char* named;
    };
    // Limits are 127 bytes of code page 932, where U+3042 takes two bytes, so 64 of them make 128
    // bytes and 63 plus "a" make 127. The server case is 120 letters plus ".example", 128 bytes.
    // textEdited is emitted because setText does not emit it, so the server controls learn of the
    // new text.
    const Case cases[] = {
        {"a good account", [](TForm4&) {}, true, ""},
        {"empty name", [](TForm4& f) { f.LabeledEdit_AccountName->clear(); }, false, "アカウント名"},
        {"name of 128 bytes", [](TForm4& f) { f.LabeledEdit_AccountName->setText(QString(64, QChar(0x3042))); }, false, "127"},
        {"name of 127 bytes", [](TForm4& f) { f.LabeledEdit_AccountName->setText(QString(63, QChar(0x3042)) + "a"); }, true, ""},
        {"name outside code page 932", [](TForm4& f) { f.LabeledEdit_AccountName->setText(Q("仕事😀")); }, false, "アカウント名"},
        {"server with a space", [](TForm4& f) { f.LabeledEdit_POPServer->setText(Q("mail example")); emit f.LabeledEdit_POPServer->textEdited({}); }, false, "POPサーバー"},
        {"server with a path", [](TForm4& f) { f.LabeledEdit_POPServer->setText(Q("mail.example/x")); emit f.LabeledEdit_POPServer->textEdited({}); }, false, "POPサーバー"},
        {"empty server", [](TForm4& f) { f.LabeledEdit_POPServer->clear(); emit f.LabeledEdit_POPServer->textEdited({}); }, false, "POPサーバー"},
        {"server text of 128 bytes", [](TForm4& f) { f.LabeledEdit_POPServer->setText(QString(128 - 8, 'a') + ".example"); emit f.LabeledEdit_POPServer->textEdited({}); }, false, "127"},
        {"tab in the user name", [](TForm4& f) { f.LabeledEdit_UserName->setText(QStringLiteral("a\tb")); }, false, "ユーザーネーム"},
        {"escape in the password", [](TForm4& f) { f.LabeledEdit_Password->setText(QStringLiteral("a\x1b")); }, false, "パスワード"},
        {"password of 128 bytes", [](TForm4& f) { f.LabeledEdit_Password->setText(QString(128, 'p')); }, false, "127"},
    };
    for (const auto& row : cases) {
        // Each row starts from an account that passes every check.
        form->LoadAccount(MakeAccount("ok", "pop.example.com"));
        form->PrepareForUse(true);
        row.set(*form);
        prompts.messages.clear();
        EXPECT_EQ(Ok(), row.accepted) << row.what;
        if (row.accepted) {
            EXPECT_TRUE(prompts.messages.empty()) << row.what;
        } else {
            ASSERT_EQ(prompts.messages.size(), 1u) << row.what;
            EXPECT_THAT(prompts.messages[0].text, HasSubstr(row.named)) << row.what;
        }
    }
}

TEST_F(EditorForm, ServerControlsComposeAndSplitTheServerText)
{
    struct Case {
        const char* what;
        std::string loaded;
        std::function<void(TForm4&)> act;
        std::string stored;
    };
    // Sets the text and emits textEdited and editingFinished, as typing and then leaving the field
    // would.
    auto typeHost = [](const char* text) {
        return [text](TForm4& f) {
            f.LabeledEdit_POPServer->setText(Q(text));
            emit f.LabeledEdit_POPServer->textEdited(f.LabeledEdit_POPServer->text());
            emit f.LabeledEdit_POPServer->editingFinished();
        };
    };
    const Case cases[] = {
        {"untouched, kept byte for byte", "POP.Example.COM:110", [](TForm4&) {}, "POP.Example.COM:110"},
        {"untouched scheme case kept", "POP3S://mail.example.com:995", [](TForm4&) {}, "POP3S://mail.example.com:995"},
        {"TLS chosen moves the usual port", "mail.example.com", [](TForm4& f) { f.ComboBox_Security->setCurrentIndex(1); }, "pop3s://mail.example.com"},
        {"STARTTLS keeps 110", "mail.example.com", [](TForm4& f) { f.ComboBox_Security->setCurrentIndex(2); }, "pop3+starttls://mail.example.com"},
        {"own port kept with TLS", "mail.example.com:1110", [](TForm4& f) { f.ComboBox_Security->setCurrentIndex(1); }, "pop3s://mail.example.com:1110"},
        {"port changed", "mail.example.com", [](TForm4& f) { f.SpinEdit_Port->setValue(2110); }, "mail.example.com:2110"},
        {"IPv6 literal as host", "mail.example.com", typeHost("::1"), "[::1]"},
        {"whole text pasted is split", "mail.example.com", typeHost("pop3+starttls://[2001:db8::1]:1100"), "pop3+starttls://[2001:db8::1]:1100"},
        {"host:port pasted keeps the security", "pop3s://old.example", typeHost("new.example:9950"), "pop3s://new.example:9950"},
        {"scheme pasted without port", "mail.example.com:2110", typeHost("pop3s://new.example"), "pop3s://new.example"},
        {"a host named imap.* is POP3", "imap.example.com", [](TForm4&) {}, "imap.example.com"},
        {"untouched IMAP kept byte for byte", "IMAP://Mail.Example.com:143", [](TForm4&) {}, "IMAP://Mail.Example.com:143"},
        {"IMAP chosen over plain: STARTTLS, 143", "mail.example.com", [](TForm4& f) { Pick(f.ComboBox_Protocol, "IMAP"); }, "imap://mail.example.com"},
        {"IMAP chosen over TLS: TLS, 993", "pop3s://mail.example.com", [](TForm4& f) { Pick(f.ComboBox_Protocol, "IMAP"); }, "imaps://mail.example.com"},
        {"IMAP chosen over STARTTLS: 143", "pop3+starttls://mail.example.com", [](TForm4& f) { Pick(f.ComboBox_Protocol, "IMAP"); }, "imap://mail.example.com"},
        {"own port kept with IMAP", "mail.example.com:1110", [](TForm4& f) { Pick(f.ComboBox_Protocol, "IMAP"); }, "imap://mail.example.com:1110"},
        {"IMAP from TLS to STARTTLS: 143", "imaps://mail.example.com", [](TForm4& f) { Pick(f.ComboBox_Security, "STARTTLS"); }, "imap://mail.example.com"},
        {"IMAP port changed", "imaps://mail.example.com", [](TForm4& f) { f.SpinEdit_Port->setValue(143); }, "imaps://mail.example.com:143"},
        {"back to POP3 keeps TLS: 995", "imaps://mail.example.com", [](TForm4& f) { Pick(f.ComboBox_Protocol, "POP3"); }, "pop3s://mail.example.com"},
        {"back to POP3 keeps STARTTLS: 110", "imap://mail.example.com", [](TForm4& f) { Pick(f.ComboBox_Protocol, "POP3"); }, "pop3+starttls://mail.example.com"},
        {"imaps text pasted", "mail.example.com", typeHost("imaps://[2001:db8::1]:9993"), "imaps://[2001:db8::1]:9993"},
        {"host:port pasted keeps IMAP", "imap://old.example", typeHost("new.example:1143"), "imap://new.example:1143"},
        {"pop3s text pasted over IMAP", "imap://old.example", typeHost("pop3s://new.example"), "pop3s://new.example"},
    };
    for (const auto& row : cases) {
        form->LoadAccount(MakeAccount("n", row.loaded));
        form->PrepareForUse(true);
        row.act(*form);
        // The composed text shown before OK must equal what OK stores.
        EXPECT_EQ(form->ComposedServer(), row.stored) << row.what;
        ASSERT_TRUE(Ok()) << row.what;
        // A record with an empty server shows that StoreInto writes the composed text.
        TAccountRecord stored = MakeAccount("n", "");
        form->StoreInto(stored);
        EXPECT_EQ(stored.POPServer.Text(), row.stored) << row.what;
    }
    // A pasted text is split into the three controls once the field is left.
    form->LoadAccount(MakeAccount("n", "mail.example.com"));
    // After leaving the field, the host loses its brackets, the port takes 9950, and security
    // moves to item 1, TLS.
    typeHost("pop3s://[2001:db8::1]:9950")(*form);
    EXPECT_EQ(form->LabeledEdit_POPServer->text(), QStringLiteral("2001:db8::1"));
    EXPECT_EQ(form->SpinEdit_Port->value(), 9950);
    EXPECT_EQ(form->ComboBox_Security->currentIndex(), 1);
}

// What the protocol decides besides the server text: the securities offered (IMAP never plain),
// the server's label, and the APOP controls, which IMAP leaves disabled with their values kept.
TEST_F(EditorForm, TheProtocolDecidesTheSecuritiesAndTheApopControls)
{
    const QStringList pop3Securities{Q("なし (POP3)"), Q("TLS (POP3S)"), Q("STARTTLS")};
    // IMAP offers two securities and POP3 three; each is a full list, compared item by item.
    const QStringList imapSecurities{Q("TLS (IMAPS)"), Q("STARTTLS")};
    struct Case {
        const char* what;
        std::string loaded;
        std::function<void(TForm4&)> act;
        const char* protocol;
        QStringList securities;
        const char* security;
        int port;
    };
    const Case cases[] = {
        {"POP3 loaded", "pop.example.com", [](TForm4&) {}, "POP3", pop3Securities, "なし (POP3)", 110},
        {"imap loaded", "imap://mail.example.com", [](TForm4&) {}, "IMAP", imapSecurities, "STARTTLS", 143},
        {"imaps loaded with its port", "imaps://[::1]:9993", [](TForm4&) {}, "IMAP", imapSecurities, "TLS (IMAPS)", 9993},
        {"IMAP chosen", "pop.example.com", [](TForm4& f) { Pick(f.ComboBox_Protocol, "IMAP"); }, "IMAP", imapSecurities, "STARTTLS", 143},
        {"POP3 chosen again", "imaps://mail.example.com", [](TForm4& f) { Pick(f.ComboBox_Protocol, "POP3"); }, "POP3", pop3Securities, "TLS (POP3S)", 995},
    };
    for (const auto& row : cases) {
        // APOP on and digest mode 1 are loaded, so the test can check that IMAP keeps these
        // values.
        form->LoadAccount(MakeAccount("n", row.loaded, "u", "p", 1, 1));
        form->PrepareForUse(true);
        row.act(*form);
        const bool pop3 = std::string_view(row.protocol) == "POP3";
        EXPECT_EQ(form->ComboBox_Protocol->currentText(), Q(row.protocol)) << row.what;
        EXPECT_EQ(Items(form->ComboBox_Security), row.securities) << row.what;
        EXPECT_EQ(form->ComboBox_Security->currentText(), Q(row.security)) << row.what;
        EXPECT_EQ(form->SpinEdit_Port->value(), row.port) << row.what;
        EXPECT_EQ(form->CheckBox_APOPAuth->isEnabled(), pop3) << row.what;
        EXPECT_EQ(form->ComboBox_DigestMode->isEnabled(), pop3) << row.what;
        EXPECT_TRUE(form->Button_Test->isEnabled()) << row.what;  // the test speaks both
        EXPECT_EQ(LabelOf(*form, form->LabeledEdit_POPServer), Q(pop3 ? "POPサーバー" : "IMAPサーバー")) << row.what;
        // APOP's values are left as loaded, whichever protocol is shown.
        EXPECT_TRUE(form->CheckBox_APOPAuth->isChecked()) << row.what;
        EXPECT_EQ(form->ComboBox_DigestMode->currentIndex(), 1) << row.what;
    }
}

// A server text refused at OK is named by the label the user sees.
TEST_F(EditorForm, ARefusedImapServerIsNamedAsSuch)
{
    // An IMAPS account is given a host with a space; the message must name the field by its IMAP
    // label and show the scheme.
    form->LoadAccount(MakeAccount("n", "imaps://mail.example.com"));
    form->PrepareForUse(true);
    form->LabeledEdit_POPServer->setText(Q("mail example"));
    emit form->LabeledEdit_POPServer->textEdited({});
    prompts.messages.clear();
    EXPECT_FALSE(Ok());
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_THAT(prompts.messages[0].text, HasSubstr("「IMAPサーバー」"));
    EXPECT_THAT(prompts.messages[0].text, HasSubstr("imaps://"));
}

// The connection test drives the POP3 component, which would refuse an IMAP server as a bad server
// text: it is never handed one, not even a whole text pasted into the host field and not yet split.
// An account opened and closed with OK, nothing changed, is stored exactly as it was, IMAP ones
// (whose APOP controls are disabled) included.
TEST_F(EditorForm, AnAccountLeftAloneIsStoredByteForByte)
{
    for (const char* server : {"pop.example.com", "POP3S://Pop.Example.com:995", "pop3+starttls://[::1]:1100",
                               "imap://mail.example.com", "IMAPS://Mail.Example.com:993"}) {
        TAccountRecord account = MakeAccount("名前", server, "u", "p", 1, 1);
        std::memset(account.UserName.bytes + 2, 0xEE, 100);  // bytes behind the length
        // A copy of the whole record, taken before the form sees it.
        const TAccountRecord before = account;
        form->LoadAccount(account);
        form->PrepareForUse(true);
        ASSERT_TRUE(Ok()) << server;
        form->StoreInto(account);
        // The whole record is compared byte for byte, including the bytes behind the text length,
        // so StoreInto must leave untouched fields as they were.
        EXPECT_EQ(std::memcmp(&account, &before, sizeof account), 0) << server;
    }
}

TEST_F(EditorForm, AnUnknownDigestModeIsKeptWhenUntouched)
{
    // Digest mode 7 matches no item, so the combo box shows none, with index -1, and OK keeps the
    // 7.
    TAccountRecord account = MakeAccount("n", "pop.example.com", "u", "p", 1, 7);
    std::memset(account.Password.bytes + 2, 0xEE, 200);  // bytes behind the length
    const TAccountRecord before = account;
    form->LoadAccount(account);
    form->PrepareForUse(true);
    EXPECT_EQ(form->ComboBox_DigestMode->currentIndex(), -1);
    ASSERT_TRUE(Ok());
    form->StoreInto(account);
    EXPECT_EQ(std::memcmp(&account, &before, sizeof account), 0);
}


namespace trust {

transport::ServerCertificate Refused(const std::string& host, std::uint16_t port)
{
    transport::ServerCertificate certificate;
    certificate.host = host;
    certificate.port = port;
    certificate.subject = "CN=" + host;
    certificate.issuer = certificate.subject;
    certificate.notBefore = 1767225600;
    certificate.notAfter = 2082758400;
    // 64 hex digits; the label is expected to show them in pairs as "AA:AA:…:AA:0F".
    certificate.keySha256 = std::string(62, 'a') + "0f";
    // The certificate is made for its host, and the problem given is that it signs itself.
    certificate.madeForHost = true;
    certificate.problem = transport::CertificateProblem::SelfSigned;
    return certificate;
}

}  // namespace trust

// The certificate a test refused is offered for trust only while the controls still name its
// server; the trust given to the server they name is shown with the way to forget it, and a trust
// file that cannot be trusted shows none.
TEST_F(EditorForm, TheRefusedCertificateAndTheTrustFollowTheServerTheControlsName)
{
    form->LoadAccount(MakeAccount("自宅", "imaps://mail.home", "u", "p"));
    form->PrepareForUse(true);
    // Nothing about certificates shows before a test has run.
    EXPECT_FALSE(form->Label_Certificate->isVisible());
    EXPECT_FALSE(form->Button_TrustCertificate->isVisible());
    EXPECT_FALSE(form->Button_ForgetTrust->isVisible());

    TConnectionTestResult result;
    result.Text = cp932::Text("接続テストに失敗しました: サーバー証明書を確認できませんでした");
    result.Certificate = trust::Refused("mail.home", 993);
    // A subject of over 500 characters must still give a label under 600 characters at the fixed
    // width of 454.
    result.Certificate->subject = "CN=" + std::string(500, 'x');  // the server chooses its names
    form->ConnectionTest().OnFinished(result);
    ASSERT_TRUE(form->Label_Certificate->isVisible());
    EXPECT_TRUE(form->Button_TrustCertificate->isVisible());
    EXPECT_THAT(form->Label_Certificate->text().toStdString(), HasSubstr("AA:AA:AA"));
    EXPECT_THAT(form->Label_Certificate->text().toStdString(), HasSubstr("AA:0F"));
    EXPECT_LT(form->Label_Certificate->text().size(), 600);
    EXPECT_EQ(form->width(), 454);

    // Another port is another server: the certificate is no longer offered, and not again when
    // the port is set back (it was shown for the test, which has to run again).
    form->SpinEdit_Port->setValue(994);
    EXPECT_FALSE(form->Label_Certificate->isVisible());
    EXPECT_FALSE(form->Button_TrustCertificate->isVisible());
    form->SpinEdit_Port->setValue(993);
    EXPECT_FALSE(form->Button_TrustCertificate->isVisible());

    const std::string file = host->TrustedServersFile();
    // The trusted key is 64 'b's and differs from the refused key. PrepareForUse reads the trust
    // again and shows it with the Forget button.
    ASSERT_TRUE(transport::TrustServer(file, {"mail.home", 993, std::string(64, 'b'), false}));
    form->PrepareForUse(true);
    EXPECT_TRUE(form->Button_ForgetTrust->isVisible());
    EXPECT_THAT(form->Label_Certificate->text().toStdString(), HasSubstr("このサーバー (mail.home:993) の証明書を信頼しています"));
    // A refused certificate with another key than the trusted one is one that changed.
    form->ConnectionTest().OnFinished(result);
    EXPECT_THAT(form->Label_Certificate->text().toStdString(), HasSubstr("サーバーの証明書が変わりました"));
    // Forgetting removes the trust from the file and hides the button. The refused certificate of
    // the last test is still offered.
    form->Button_ForgetTrust->click();
    EXPECT_FALSE(transport::FindTrustedServer(file, "mail.home", 993));
    EXPECT_FALSE(form->Button_ForgetTrust->isVisible());
    EXPECT_TRUE(form->Button_TrustCertificate->isVisible()) << "the refused certificate is still offered";

    // Plain POP3 has no certificate; a damaged trust file shows no trust.
    ASSERT_TRUE(transport::TrustServer(file, {"mail.home", 993, std::string(64, 'b'), false}));
    // An extra line makes the trust file untrusted, so no trust is shown for the server.
    testsupport::WriteBytes(file, testsupport::ReadBytes(file) + "damaged\n");
    form->PrepareForUse(true);
    EXPECT_FALSE(form->Button_ForgetTrust->isVisible());
    // Without a scheme the text is plain POP3, which has no certificate, even on port 993.
    form->LoadAccount(MakeAccount("自宅", "mail.home:993", "u", "p"));
    form->PrepareForUse(true);
    EXPECT_FALSE(form->Label_Certificate->isVisible());
}

}  // namespace
}  // namespace dialogtest
