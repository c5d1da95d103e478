#include "app/KeyringSetting.h"

#include "platform/text/Cp932.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>
#include <vector>

namespace {

std::span<TAccountRecord> InUse()
{
    return std::span<TAccountRecord>(Accounts, static_cast<std::size_t>(std::clamp<std::int32_t>(AccountCount, 0, kMaxAccounts)));
}

const char* StatusText(TKeyringStatus status)
{
    switch (status) {
    case TKeyringStatus::Ok: return "";
    case TKeyringStatus::NotFound: return "キーリングにパスワードがありません";
    case TKeyringStatus::Unavailable: return "キーリングがロックされているか、アクセスが拒否されました";
    case TKeyringStatus::Failed: break;
    }
    return "キーリングがエラーを返しました";
}

}  // namespace

TKeyringSetting::TKeyringSetting(TKeyringAccounts& accounts, Hooks hooks) : accounts_(accounts), hooks_(std::move(hooks))
{
    // A password written by an edit (or found in the file at start) leaves the records, and the
    // file, only once the keyring has it.
    accounts_.OnStored = [this](const TKeyringKey& key, const std::string& password) {
        if (!On() || !hooks_.TableFromAccountFile()) return;
        bool emptied = false;
        for (TAccountRecord& account : InUse()) {
            if (KeyringKeyOf(account) != key || account.Password.Text() != password) continue;
            account.Password.Assign(std::string());
            emptied = true;
        }
        if (emptied) (void)hooks_.SaveAccountFile();
    };
}

void TKeyringSetting::Start(std::optional<bool> stored)
{
    if (!stored) {
        accounts_.SetMode(TKeyringAccounts::TMode::Unknown);
        return;
    }
    accounts_.SetMode(*stored ? TKeyringAccounts::TMode::On : TKeyringAccounts::TMode::Off);
    if (!*stored || !hooks_.TableFromAccountFile()) return;
    // Each leaves the record and the file once the keyring has it (OnStored).
    for (const TAccountRecord& account : InUse()) accounts_.AccountAdded(account);
    accounts_.Prefetch(InUse());
}

Status TKeyringSetting::Change(bool on, TFinished finished)
{
    if (on == On()) return {};
    if (!hooks_.TableFromAccountFile()) {
        return Error{EPERM, "起動時にアカウントファイルを読み込んでいないため、パスワードの保存先は変えられません"};
    }
    if (accounts_.Mode() == TKeyringAccounts::TMode::Unknown) {
        return Error{EIO, "ユーザー設定を読み込めないため、パスワードの保存先は変えられません"};
    }
    if (accounts_.Moving()) return Error{EBUSY, "パスワードの移動がまだ終わっていません"};
    if (on && !hooks_.KeyringAvailable()) {
        return Error{ENOENT, "デスクトップのキーリング (Secret Service) が見つかりません"};
    }
    std::vector<TAccountRecord> snapshot(InUse().begin(), InUse().end());
    if (on) {
        // Accounts of one server and user name share an entry: with different passwords one of
        // them would be lost.
        std::map<TKeyringKey, std::string> seen;
        for (const TAccountRecord& account : snapshot) {
            const auto [at, added] = seen.try_emplace(KeyringKeyOf(account), account.Password.Text());
            if (!added && at->second != account.Password.Text()) {
                return Error{EINVAL, "同じサーバーとユーザー名で違うパスワードのアカウントがあります: " +
                                         cp932::ToUtf8(account.POPServer.Text()) + " / " + cp932::ToUtf8(account.UserName.Text())};
            }
        }
        accounts_.MoveIn(snapshot, [this, snapshot, finished](TKeyringStatus status) {
            if (status != TKeyringStatus::Ok) {
                finished(Error{EIO, std::string("パスワードをキーリングに保存できませんでした: ") + StatusText(status)});
                return;
            }
            MovedIn(snapshot, finished);
        });
    } else {
        accounts_.MoveOut(snapshot, [this, snapshot, finished](TKeyringStatus status, const std::vector<std::string>& passwords) {
            if (status != TKeyringStatus::Ok) {
                finished(Error{EIO, std::string("キーリングからパスワードを読み出せませんでした: ") + StatusText(status)});
                return;
            }
            MovedOut(snapshot, passwords, finished);
        });
    }
    return {};
}

void TKeyringSetting::MovedIn(const std::vector<TAccountRecord>& written, TFinished finished)
{
    // Stored first: a file written without passwords must never meet a setting that says off.
    if (Status stored = hooks_.StoreSetting(true); !stored) {
        accounts_.MoveAbandoned();
        finished(stored);
        return;
    }
    // Only the passwords that went in leave the records (the table may have changed meanwhile).
    std::map<TKeyringKey, std::string> went;
    for (const TAccountRecord& account : written) went.try_emplace(KeyringKeyOf(account), account.Password.Text());
    std::vector<std::pair<TAccountRecord*, std::string>> emptied;
    for (TAccountRecord& account : InUse()) {
        const auto found = went.find(KeyringKeyOf(account));
        if (found == went.end() || found->second != account.Password.Text()) continue;
        emptied.emplace_back(&account, account.Password.Text());
        account.Password.Assign(std::string());
    }
    if (Status saved = hooks_.SaveAccountFile(); !saved) {
        for (auto& [account, password] : emptied) account->Password.Assign(password);
        (void)hooks_.StoreSetting(false);
        accounts_.MoveAbandoned();
        finished(saved);
        return;
    }
    accounts_.MovedIn();
    finished({});
}

void TKeyringSetting::MovedOut(const std::vector<TAccountRecord>& read, const std::vector<std::string>& passwords,
                               TFinished finished)
{
    std::map<TKeyringKey, std::string> came;
    for (std::size_t i = 0; i < read.size() && i < passwords.size(); ++i) came.try_emplace(KeyringKeyOf(read[i]), passwords[i]);
    std::vector<std::pair<TAccountRecord*, std::string>> filled;
    for (TAccountRecord& account : InUse()) {
        const auto found = came.find(KeyringKeyOf(account));
        // A field that holds a password was typed while the move went on: it is the newer one.
        if (found == came.end() || !account.Password.Text().empty()) continue;
        filled.emplace_back(&account, account.Password.Text());
        account.Password.Assign(found->second);
    }
    const auto undo = [&] {
        for (auto& [account, password] : filled) account->Password.Assign(password);
    };
    if (Status saved = hooks_.SaveAccountFile(); !saved) {
        undo();
        accounts_.MoveAbandoned();
        finished(saved);
        return;
    }
    if (Status stored = hooks_.StoreSetting(false); !stored) {
        // The setting still says on: the entries stay, and the file goes back to holding none.
        undo();
        (void)hooks_.SaveAccountFile();
        accounts_.MoveAbandoned();
        finished(stored);
        return;
    }
    accounts_.MovedOut();
    finished({});
}
