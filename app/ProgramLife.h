#pragma once
// TProgramLife: what the program does with its files between start and exit, apart from the
// windows: the data folder, the settings, the accounts and the seen-mail lists read at start, and
// the one exit sequence that writes them back.
//
// Two rules protect the user's files:
// - "account.dat" is written at exit only when the table in memory came from it (read at start
//   in the own-accounts mode, or put in place from it by the settings dialog). A table read from
//   the other program's list is never saved over the user's own accounts, whatever the settings
//   say by then.
// - Every step of the exit sequence runs even when an earlier one failed, so one full disk
//   cannot lose the other files; each failure is logged and returned for the caller to show.
//
// Plain C++; everything runs on the loop's thread.

#include "platform/Result.h"
#include "platform/files/Files.h"
#include "store/AccountRecord.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

class TMainController;

// The character window's left and top edges, in screen pixels.
struct TWindowPlace {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
};

class TProgramLife {
public:
    // `programFolder` native with its trailing "/"; `dataFolder` native without one; `configFolder`
    // holds the settings store that stands in for the registry key; `programPath` is the program
    // file ("Path"). The controller must outlive this object.
    TProgramLife(TMainController& controller, std::string programFolder, std::string dataFolder,
                 std::string configFolder, std::string programPath);

    // Start-up, from the data folder to the wait interval: creates the data folder (user-only),
    // sets the settings defaults, AccountCount := 0, reads "config.cfg", the accounts by
    // Config.AccountMode (0: "account.dat", 1: the other program's list, else none), every
    // seen-mail list file there is (list_0 to list_255, whatever the accounts did), and gives the
    // wait timer its interval. Nothing stops on a failure: each one (an unreadable list of the
    // other program's included) becomes a text (code page 932) in the result, for the log and a
    // message to the user, and the loaders keep their defaults.
    std::vector<std::string> LoadState();

    // The settings dialog puts a whole account table in place (TMainController::ReplaceAccounts).
    // One exception to the controller's rule that a joining position starts with an empty list:
    // when the other program's list could not be read at start, the seen-mail lists loaded then
    // belong to its accounts, so the first table read afterwards keeps them (a position that joins
    // through the account editor's add starts empty, as ever).
    void ReplaceAccounts(std::span<const TAccountRecord> accounts, std::int32_t count);
    // The settings dialog put a new account table in place. Afterwards the table counts as the
    // own file's exactly when Config.AccountMode is 0.
    void AccountTableReplaced();
    bool TableFromAccountFile() const noexcept { return tableFromAccountFile_; }

    // The exit sequence, once: the window position and the program's path ("Left", "Top",
    // "Path"; without a place, as when the program ends before the character was ever placed,
    // the stored position stays as it was), "config.cfg", "account.dat" (only under the rule above), the seen-mail lists,
    // the tray icon removed (`removeTray`), and the log entry "アプリケーション終了". Each failure
    // is logged (level 10, "エラー") and its text (code page 932) returned. A second call does
    // nothing and returns nothing.
    std::vector<std::string> RunExitSequence(const std::optional<TWindowPlace>& place,
                                             const std::function<void()>& removeTray);
    bool Exited() const noexcept { return exited_; }

    // The calls the settings and accounts are written through (tests make them fail).
    void SetFileSystemCalls(FileSystemCalls& calls) { calls_ = &calls; }

private:
    std::string Failure(const char* whatUtf8, const Error& error);

    TMainController& controller_;
    std::string programFolder_;
    std::string dataFolder_;
    std::string configFolder_;
    std::string programPath_;
    FileSystemCalls* calls_ = &FileSystemCalls::Real();
    bool tableFromAccountFile_ = false;
    // The other program's list could not be read at start; the lists loaded then wait for it.
    bool listsAwaitTable_ = false;
    bool exited_ = false;
};
