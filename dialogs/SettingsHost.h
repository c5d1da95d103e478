#pragma once
// What the settings dialog and the account editor need from the rest of the program: the
// character window's themes, navigators and translucency, the check cycle's pause while the
// dialog is open, and the operations on the account table that keep every per-position table
// (seen-mail list, mail count) with its account. The program implements it by wiring these calls
// to the controller and the windows; tests implement it with a recording fake.
//
// The dialogs read and write `Config` themselves and read `Accounts` and `AccountCount`, but they
// never change the account table except through the operations below. All texts are code page
// 932. Every call is made on the loop's thread while the dialog is open.

#include "app/Presentation.h"
#include "platform/Result.h"
#include "platform/loop/EventLoop.h"
#include "store/AccountFile.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// One entry of the navigator table, as the dialog lists it.
struct TNavigatorChoice {
    std::string Name;  // shown in the list
    std::string Id;    // compared byte for byte with Config.NavigatorId
};

// The desktop settings of the special page. They live in the per-user settings store, never in
// Config.
struct TDesktopOptions {
    bool StartAtLogin = false;         // the session starts the program at login
    bool DesktopNotification = false;  // new mail is also told by a desktop notification while the character is hidden
    bool MailDetails = true;           // new mail's senders and subjects are shown below the summary
    bool PasswordsInKeyring = false;   // the own accounts' passwords are kept in the desktop's keyring
    // Why PasswordsInKeyring cannot be changed now (code page 932; empty: it can). Read only.
    std::string KeyringNote;
};

// The accounts' names as the special page shows them.
struct TPushStatus {
    std::vector<std::string> pushed;
    std::vector<std::string> intervalOnly;
    // The connections are closed for now (sleep, no network): nobody is pushed until they return.
    bool paused = false;
};

class TSettingsHost {
public:
    virtual ~TSettingsHost() = default;

    // The names of the colour themes, index = theme number (ColorThemes 0 to ColorThemeLastIndex).
    virtual std::vector<std::string> ColorThemeNames() const = 0;
    // The navigator table in order (entries 0 to NavigatorCount − 1).
    virtual std::vector<TNavigatorChoice> Navigators() const = 0;

    // The check cycle while the dialog is open. BeginSettings: Timer_Wait, Timer_CheckAccount and
    // the sound timer off, CurrentAccount := −1. EndSettings: RestartChecking when CheckHalted is
    // set, then Timer_Wait on. EndSettings is not called after a failed read of the other
    // program's account list at OK: checking then stays stopped, as the user was told.
    virtual void BeginSettings() = 0;
    virtual void EndSettings() = 0;

    // Translucency in percent (0 to 100) of the character window and of the speech bubble; called
    // live while the sliders move, at OK with the stored values, and at Cancel to take a preview
    // back.
    virtual void SetCharacterTranslucency(int percent) = 0;
    virtual void SetMessageTranslucency(int percent) = 0;

    // Apply steps at OK, in the order the dialog calls them:
    // the wait timer's interval in ms (1 to 4294967295), from the new CheckInterval;
    virtual void SetWaitInterval(std::uint32_t milliseconds) = 0;
    // theme Config.ColorTheme into the character window's colours, the bubble's background and
    // text colours from it, and the bubble repainted (Config.ColorTheme is always a listed index
    // when the dialog calls this, unless the stored one was already outside the table);
    virtual void ApplyColorTheme() = 0;
    // the navigator table's entry `index` loaded, which also places the character by
    // Config.Placement (only with a listed index, and only when the navigator or the placement
    // changed: otherwise the character stays where the user put it);
    virtual void LoadNavigator(int index) = 0;
    // the navigator state set (NS_NORMAL at OK).
    virtual void SetNavigatorState(TNavigatorState state) = 0;

    // The account table in use. Each operation keeps the per-position tables (LastListings and
    // MailCounts) with their accounts:
    // AddAccount appends at position AccountCount (AccountCount < 256) with an empty list and a
    // count of 0;
    virtual void AddAccount(const TAccountRecord& account) = 0;
    // ReplaceAccount changes the account at `index` in place; its list and count stay;
    virtual void ReplaceAccount(int index, const TAccountRecord& account) = 0;
    // RemoveAccount removes `index`: later accounts move up one place and their lists and counts
    // with them; the vacated last position is emptied;
    virtual void RemoveAccount(int index) = 0;
    // ReplaceAccountTable puts a whole table in place when the account source changes at OK (or
    // the other program's list is read again); lists and counts are left as they are: the dialog
    // calls ClearSeenLists right after it when the source changed;
    virtual void ReplaceAccountTable(std::span<const TAccountRecord> accounts, std::int32_t count) = 0;
    // ClearSeenLists empties the seen-mail lists and sets the mail counts to 0, so the next
    // summary never shows an old account's count under a new account's name.
    virtual void ClearSeenLists() = 0;

    // The program's own account file "account.dat" in the data folder, with the installation's
    // key. LoadOwnAccounts fills `accounts` and `count` (a missing file leaves them as they are);
    // SaveAccounts writes entries 0 to count − 1 (count 0 deletes the file). Errors as the stores
    // give them (UTF-8 messages; the code ENOKEY for a missing or short key file).
    virtual Status LoadOwnAccounts(TAccountTable accounts, std::int32_t& count) = 0;
    virtual Status SaveAccounts(std::span<const TAccountRecord> accounts, std::int32_t count) = 0;

    // The loop the account editor's connection test runs on (the program's own).
    virtual EventLoop& Loop() = 0;
    // The file of servers the user trusts on purpose by their certificate's key
    // (TrustedServersFile of the data folder): the editor's connection test consults it as every
    // connection does, and the editor adds and removes its entries.
    virtual std::string TrustedServersFile() const = 0;

    // The desktop settings as stored, read when the dialog opens; nothing when this program has
    // none, and the special page then does not offer them.
    virtual std::optional<TDesktopOptions> DesktopOptions() const { return std::nullopt; }
    // Stores the options and makes them take effect (writes or removes the autostart entry; the
    // others are read where they are used). A change of PasswordsInKeyring starts moving the
    // passwords, which goes on after the dialog has closed and tells its own end; its refusal is
    // this call's failure.
    // Called at OK after every other apply step, only when the user changed one of them. A
    // failure is told to the user with its message (UTF-8); whatever was stored stays stored,
    // and DesktopOptions says afterwards what is in effect.
    virtual Status ApplyDesktopOptions(const TDesktopOptions& options)
    {
        (void)options;
        return Error{ENOTSUP, "this program keeps no desktop settings"};
    }

    // Which IMAP accounts are told of new mail at once (their connections idle) and which are
    // checked at the interval only, by name (code page 932), when the dialog opens; nothing when
    // this program does not push, and the special page then says nothing of it.
    virtual std::optional<TPushStatus> PushStatus() const { return std::nullopt; }
};
