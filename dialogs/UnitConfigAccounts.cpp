#include "dialogs/UnitConfig.h"

#include "dialogs/DialogTexts.h"
#include "dialogs/UnitAccount.h"
#include "pop3/ServerAddress.h"
#include "store/AccountListImport.h"
#include "store/ScrambleKey.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <cerrno>

// The account page: which list the chosen source shows, and adding, editing and removing the
// accounts of the own list (saved at once, whichever table holds it).

namespace {

// A store error's message (UTF-8) under a first line of our own; the key file's own text when
// the installation's key is missing.
std::string StoreProblem(const char* headUtf8, const Error& error)
{
    if (error.code == ENOKEY) return ScrambleKeyProblemText();
    return cp932::Text(headUtf8) + "\n" + cp932::FromUtf8Lossy(error.message);
}

}  // namespace

bool TForm2::ReadExternalList(TAccountList& into)
{
    into.Count = 0;
    const auto path = StoredTextOf(listFile_);
    if (!path) return false;
    return ReadAccountListFile(*path, TAccountTable(into.Accounts), into.Count).ok();
}

namespace {

// An IMAP account keeps the APOP setting it had as a POP3 account, unused: the list does not
// claim it.
bool UsesApop(const TAccountRecord& account)
{
    if (account.APOPAuth != 1) return false;
    const auto server = ParseServerAddress(account.POPServer.Text());
    return !server || server->protocol == MailProtocol::Pop3;
}

}  // namespace

void TForm2::ComboBox1Change()
{
    const TAccountPage& accountPage = pages_.Account;

    const int item = accountPage.ComboBox1->currentIndex();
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
    accountPage.LabeledEdit2->setEnabled(!own);
    accountPage.Button1->setEnabled(!own);
    accountPage.Button2->setEnabled(own);
    accountPage.Button3->setEnabled(own);
    accountPage.Button4->setEnabled(own);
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
    const TAccountPage& accountPage = pages_.Account;

    accountPage.ListView1->clear();
    const std::int32_t count = ShownCount();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(count);
    static const QString apop = Caption("APOPで認証します");
    for (int i = 0; i < count; ++i) {
        const TAccountRecord& account = ShownAccount(i);
        rows.append(new QTreeWidgetItem(QStringList{cp932::ToQString(account.AccountName.Text()),
                                                    cp932::ToQString(account.POPServer.Text()),
                                                    UsesApop(account) ? apop : QString()}));
    }
    accountPage.ListView1->addTopLevelItems(rows);
}

int TForm2::SelectedAccount() const
{
    const TAccountPage& accountPage = pages_.Account;

    const auto selected = accountPage.ListView1->selectedItems();
    if (selected.isEmpty()) return -1;
    const int index = accountPage.ListView1->indexOfTopLevelItem(selected.front());
    return index < ShownCount() ? index : -1;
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
    Form4->PrepareForUse(pages_.General.ComboBox2->currentIndex() == 0);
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
    Form4->PrepareForUse(pages_.General.ComboBox2->currentIndex() == 0);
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
