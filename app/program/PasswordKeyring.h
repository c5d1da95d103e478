#pragma once
// The program's own accounts' passwords and the desktop's keyring: the controller's password
// source, the setting "パスワードをキーリングに保存する" (kept in the per-user store) with its moves,
// and the account editor's changes, joined to the account file and the per-user store.

#include "app/KeyringAccounts.h"
#include "app/KeyringSetting.h"
#include "platform/desktop/qt/Keyring.h"
#include "platform/loop/EventLoop.h"

#include <functional>
#include <optional>
#include <string>

class TPasswordKeyring {
public:
    // `tableFromAccountFile`: whether the table in use is the own file's as read at start;
    // `saveAccountFile` writes "account.dat" from it; `configFolder` holds the per-user store.
    TPasswordKeyring(EventLoop& loop, std::function<bool()> tableFromAccountFile, std::function<Status()> saveAccountFile,
                     std::string configFolder);

    TPasswordSource& Source() noexcept { return accounts_; }
    // After the accounts were read at start.
    void Start();

    // What the settings dialog shows: the setting, and whether it can be changed now (else the
    // reason, code page 932).
    bool On() const noexcept { return setting_.On(); }
    std::string WhyNotChangeable() const;
    // The dialog's OK changed it: refused at once with a reason (UTF-8), or started; OnFinished
    // tells the end.
    Status Change(bool on);
    std::function<void(const Status& outcome, bool on)> OnFinished;
    // A keyring request of an edit failed, or a leftover entry could not be deleted (code page 932).
    std::function<void(const std::string& message)> OnProblem;
    // A password was read from the keyring (the idling connections may now open for its account).
    void SetOnRead(std::function<void()> onRead) { accounts_.OnRead = std::move(onRead); }

    // The account editor's changes to the table in use; the record keeps a typed password until
    // the keyring has it (then the table's field is emptied and the file written again).
    void AccountAdded(const TAccountRecord& account) { accounts_.AccountAdded(account); }
    void AccountEdited(const TAccountRecord& before, const TAccountRecord& after) { accounts_.AccountEdited(before, after); }
    void AccountRemoved(const TAccountRecord& removed) { accounts_.AccountRemoved(removed); }
    // A copy of a list not in use about to be written to "account.dat" (the own list the dialog
    // edits while the other program's list is in use): its passwords go to the keyring and leave
    // the copy.
    void PrepareForFile(std::span<TAccountRecord> accounts);

private:
    // The stored setting; nothing when the store cannot be read.
    std::optional<bool> Stored() const;
    Status Store(bool on) const;

    std::string configFolder_;
    std::function<bool()> tableFromAccountFile_;
    TQtKeyring keyring_;
    TKeyringAccounts accounts_;
    TKeyringSetting setting_;
};
