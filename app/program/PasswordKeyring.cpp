/*
 * Joins the keyring-backed account passwords to the per-user store and the account file. The
 * constructor builds the keyring accounts and the setting and installs their hooks. Start must
 * follow reading the accounts, giving the setting its stored value, and Change drives moves whose
 * end reaches OnFinished. Store is the setting's hook for writing the value back.
 */
#include "app/program/PasswordKeyring.h"

#include "platform/desktop/DesktopSettings.h"
#include "platform/files/UserSettings.h"
#include "platform/text/Cp932.h"
#include "store/ConfigRecord.h"

#include <algorithm>
#include <utility>

// Members are built in declaration order, so tableFromAccountFile_ takes its copy before the same
// function is moved into the setting's hooks.
TPasswordKeyring::TPasswordKeyring(EventLoop& loop, std::function<bool()> tableFromAccountFile,
                                   std::function<Status()> saveAccountFile, std::string configFolder)
    : configFolder_(std::move(configFolder)),
      tableFromAccountFile_(tableFromAccountFile),
      accounts_(keyring_, loop),
      setting_(accounts_, TKeyringSetting::Hooks{std::move(tableFromAccountFile), [] { return TQtKeyring::ServiceAvailable(); },
                                                 std::move(saveAccountFile), [this](bool on) { return Store(on); }})
{
    accounts_.InUse = [this](const TKeyringKey& key) {
        // Another source's table, or an account file not read at start, says nothing about the
        // own accounts' entries: nothing is deleted then.
        if (Config.AccountMode != 0 || !tableFromAccountFile_()) return true;
        // A count outside 0..kMaxAccounts is clamped, so -1 searches no records and the key counts
        // as unused.
        const int count = std::clamp<std::int32_t>(AccountCount, 0, kMaxAccounts);
        return std::any_of(Accounts, Accounts + count, [&key](const TAccountRecord& account) { return KeyringKeyOf(account) == key; });
    };
    accounts_.OnProblem = [this](const std::string& message) {
        if (OnProblem) OnProblem(message);
    };
}

std::optional<bool> TPasswordKeyring::Stored() const
{
    const UserSettings store(configFolder_);
    // An unreadable store yields nothing rather than a default, so Start hands the setting an
    // unknown value.
    if (!store.ReadStatus()) return std::nullopt;
    return ReadDesktopSettings(store).PasswordsInKeyring;
}

Status TPasswordKeyring::Store(bool on) const
{
    UserSettings store(configFolder_);
    // Nothing is written over a store that could not be read, so its unread contents are not
    // replaced by defaults.
    if (Status readable = store.ReadStatus(); !readable) return readable;
    DesktopSettings settings = ReadDesktopSettings(store);
    settings.PasswordsInKeyring = on;
    WriteDesktopSettings(store, settings);
    return store.Save();
}

void TPasswordKeyring::Start()
{
    setting_.Start(Stored());
}

std::string TPasswordKeyring::WhyNotChangeable() const
{
    // Checks run in order and the first reason found is returned; an empty string means the
    // setting may change now.
    if (setting_.Changing()) return cp932::Text("パスワードを移動しています");
    // Where the setting is kept cannot be read: which way a move would go is not known.
    if (accounts_.Mode() == TKeyringAccounts::TMode::Unknown) return cp932::Text("ユーザー設定を読み込めないため変更できません");
    if (!tableFromAccountFile_()) return cp932::Text("起動時にアカウントファイルを読み込んでいないため変更できません");
    // The service is required only while the setting is off, since only turning it on needs the
    // keyring.
    if (!On() && !TQtKeyring::ServiceAvailable()) {
        return cp932::Text("デスクトップのキーリング (Secret Service) が見つからないため使えません");
    }
    return {};
}

Status TPasswordKeyring::Change(bool on)
{
    return setting_.Change(on, [this, on](const Status& outcome) {
        if (OnFinished) OnFinished(outcome, on);
    });
}

void TPasswordKeyring::PrepareForFile(std::span<TAccountRecord> accounts)
{
    // Each record is passed separately to EmptyIntoKeyring.
    for (TAccountRecord& account : accounts) accounts_.EmptyIntoKeyring(account);
}
