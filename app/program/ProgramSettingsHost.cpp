#include "app/program/ProgramSettingsHost.h"

#include "platform/desktop/Autostart.h"
#include "platform/desktop/DesktopSettings.h"
#include "platform/files/Paths.h"
#include "platform/files/UserSettings.h"
#include "pop3/ServerAddress.h"
#include "store/ConfigRecord.h"
#include "store/ScrambleKey.h"
#include "ui/character/ColorThemes.h"

#include <algorithm>

std::vector<std::string> TProgramSettingsHost::ColorThemeNames() const
{
    std::vector<std::string> names;
    for (int i = 0; i <= ColorThemeLastIndex; ++i) names.push_back(ColorThemes[i].Name.Text());
    return names;
}

std::vector<TNavigatorChoice> TProgramSettingsHost::Navigators() const
{
    std::vector<TNavigatorChoice> list;
    for (int i = 0; i < NavigatorCount; ++i) list.push_back({NavigatorTable[i].Name.Text(), NavigatorTable[i].Id.Text()});
    return list;
}

Status TProgramSettingsHost::LoadOwnAccounts(TAccountTable accounts, std::int32_t& count)
{
    return LoadAccounts(accounts, count, dataFolder_, LoadScrambleKey(programFolder_));
}

Status TProgramSettingsHost::SaveAccounts(std::span<const TAccountRecord> accounts, std::int32_t count)
{
    // The table in use keeps a typed password until the keyring has it; another list is written
    // without.
    if (keyring_ && keyring_->On() && accounts.data() != Accounts) {
        std::vector<TAccountRecord> copy(accounts.begin(), accounts.end());
        keyring_->PrepareForFile(copy);
        return ::SaveAccounts(copy, count, dataFolder_, LoadScrambleKey(programFolder_));
    }
    return ::SaveAccounts(accounts, count, dataFolder_, LoadScrambleKey(programFolder_));
}

void TProgramSettingsHost::AddAccount(const TAccountRecord& account)
{
    if (keyring_) keyring_->AccountAdded(account);
    controller_.AddAccount(account);
}

void TProgramSettingsHost::ReplaceAccount(int index, const TAccountRecord& account)
{
    if (keyring_ && index >= 0 && index < AccountCount && index < kMaxAccounts) keyring_->AccountEdited(Accounts[index], account);
    controller_.ReplaceAccount(index, account);
}

void TProgramSettingsHost::RemoveAccount(int index)
{
    if (index < 0 || index >= AccountCount || index >= kMaxAccounts) return;
    const TAccountRecord removed = Accounts[index];
    controller_.RemoveAccount(index);
    // Asked after the removal, so that only the accounts left count as using the entry.
    if (keyring_) keyring_->AccountRemoved(removed);
}

std::optional<TDesktopOptions> TProgramSettingsHost::DesktopOptions() const
{
    const DesktopSettings stored = ReadDesktopSettings(UserSettings(paths::ConfigFolder()));
    TDesktopOptions options{stored.StartAtLogin, stored.DesktopNotification, stored.MailDetails};
    if (keyring_) {
        options.PasswordsInKeyring = keyring_->On();
        options.KeyringNote = keyring_->WhyNotChangeable();
    }
    return options;
}

std::optional<TPushStatus> TProgramSettingsHost::PushStatus() const
{
    TPushStatus status;
    // The other program's list is checked over POP3 only: no account of it is IMAP.
    if (Config.AccountMode == 1) return status;
    const std::vector<std::int32_t> pushed = controller_.PushWatch().PushedPositions();
    status.paused = controller_.PushWatch().Paused();
    const std::int32_t inUse = std::clamp<std::int32_t>(AccountCount, 0, kMaxAccounts);
    for (std::int32_t i = 0; i < inUse; ++i) {
        const auto address = ParseServerAddress(Accounts[i].POPServer.Text());
        if (!address || address->protocol != MailProtocol::Imap) continue;
        const bool isPushed = std::find(pushed.begin(), pushed.end(), i) != pushed.end();
        (isPushed ? status.pushed : status.intervalOnly).push_back(Accounts[i].AccountName.Text());
    }
    return status;
}

Status TProgramSettingsHost::ApplyDesktopOptions(const TDesktopOptions& options)
{
    UserSettings store(paths::ConfigFolder());
    // A store that could not be read shows defaults, not the user's choices: nothing of it is
    // applied, not even the login entry, and the save's refusal says why.
    if (Status readable = store.ReadStatus(); !readable) return readable;
    DesktopSettings stored = ReadDesktopSettings(store);
    stored.DesktopNotification = options.DesktopNotification;
    // Read at each announcement, so storing it is all it takes.
    stored.MailDetails = options.MailDetails;
    const Status entry = ApplyStartAtLogin(options.StartAtLogin, programPath_);
    // Only what is in effect is stored, so the next opening shows the truth.
    if (entry) stored.StartAtLogin = options.StartAtLogin;
    WriteDesktopSettings(store, stored);
    const Status saved = store.Save();
    // Last: the move writes the store again when it ends.
    Status keyring;
    if (keyring_ && options.PasswordsInKeyring != keyring_->On()) keyring = keyring_->Change(options.PasswordsInKeyring);
    if (!entry) return entry;
    return saved ? keyring : saved;
}
