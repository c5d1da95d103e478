#pragma once
// TKeyringSetting: turning "passwords in the keyring" on and off for the own account table in
// use (Accounts, AccountCount), with the account file and the stored setting kept in step:
//
// On:  every password written to the keyring; only when all went in, the setting is stored as on,
//      the fields of the records in memory are emptied and "account.dat" is written without them.
//      A failed write leaves the table, the file and the setting as they were.
// Off: every password read back; only when all came, the fields are filled again, "account.dat"
//      is written with them, the setting is stored as off, and then the entries are deleted. A
//      locked keyring or a declined prompt leaves the setting on.
//
// Refused while the table in use is not the own file's as read at start (the other program's
// list, or a file that could not be read), while another change is under way, and (turning on)
// when the desktop has no keyring. Start-up in mode On also moves a password found in the file
// (written by a copy without the setting) into the keyring; it leaves the record and the file
// once the keyring has it, as a password the editor wrote does.
//
// Plain C++ over TKeyringAccounts; the program gives it the file and the per-user store.

#include "app/KeyringAccounts.h"
#include "platform/Result.h"
#include "store/AccountRecord.h"

#include <functional>
#include <span>
#include <string>

class TKeyringSetting {
public:
    struct Hooks {
        // Whether the table in use came from "account.dat" as read at start.
        std::function<bool()> TableFromAccountFile;
        // Whether the desktop has a keyring now.
        std::function<bool()> KeyringAvailable;
        // Writes "account.dat" from the table in use.
        std::function<Status()> SaveAccountFile;
        // Stores the setting in the per-user store.
        std::function<Status(bool on)> StoreSetting;
    };
    TKeyringSetting(TKeyringAccounts& accounts, Hooks hooks);

    // Start-up, after the table was read: the stored setting (nothing: the store could not be
    // read). With it on, passwords still in the records go to the keyring and every account's
    // password is read in the background.
    void Start(std::optional<bool> stored);

    // Starts the change; an error (UTF-8) when it is refused. `finished` gets the outcome once
    // the change has ended (never when it was refused).
    using TFinished = std::function<void(const Status& outcome)>;
    Status Change(bool on, TFinished finished);
    bool On() const noexcept { return accounts_.Mode() == TKeyringAccounts::TMode::On; }
    bool Changing() const noexcept { return accounts_.Moving(); }

private:
    void MovedIn(const std::vector<TAccountRecord>& written, TFinished finished);
    void MovedOut(const std::vector<TAccountRecord>& read, const std::vector<std::string>& passwords, TFinished finished);

    TKeyringAccounts& accounts_;
    Hooks hooks_;
};
