#pragma once
// TKeyringAccounts: the own accounts' passwords in the desktop's keyring. It is the controller's
// password source, and it carries out the moves between "account.dat" and the keyring and the
// account editor's changes, one keyring request at a time, in the order they were asked for.
//
// The modes:
// - Off: the record's own field, as without a keyring.
// - On: the keyring. The records in memory (and so "account.dat") keep empty password fields; the
//   passwords read or written in this run are kept in memory, so asking is cheap. A password not
//   known yet is asked of the keyring in the background and is "not available" until it comes
//   (a locked keyring unlocks through the desktop's own prompt meanwhile). After a refusal (a
//   declined prompt, a keyring that stays locked) the keyring is not asked again for
//   kRetryAfterRefusalMs, so that one check of many accounts does not raise a prompt for each.
// - Unknown: the per-user store that says which mode is in effect could not be read. The record's
//   field when it holds a password; an empty field counts as "not available", never as an empty
//   password to send.
//
// Moves (the caller writes "account.dat" between the steps):
// - MoveIn writes every account's password; its answer is Ok only when every write went in. Only
//   then may the caller empty the fields and write the file, and call MovedIn. A failed write
//   stops the move: the file and the mode stay as they were.
// - MoveOut reads every password back (an entry that is gone comes back empty: there is nothing
//   of it to keep); its answer is Ok only when every one was read. The caller fills the fields and
//   writes the file, then calls MovedOut, which deletes the entries and turns the mode off.
//
// Edits (mode On): AccountAdded / AccountEdited write the password typed into the record; the
// record keeps it (and so may the file) until the keyring has it, then OnStored tells, so that
// the table's field can be emptied: a write the keyring refuses loses nothing. An empty field
// keeps the stored password, which follows the account when its server or user name changed. The old entry is
// deleted only after the new one went in, and only when no account still uses it (asked through
// InUse when the delete is due). AccountRemoved deletes the entry likewise.
//
// Everything runs on the loop's thread. The keyring and the loop must outlive this object.

#include "app/Keyring.h"
#include "app/PasswordSource.h"
#include "platform/loop/EventLoop.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

class TKeyringAccounts final : public TPasswordSource {
public:
    enum class TMode { Off, On, Unknown };
    static constexpr std::int64_t kRetryAfterRefusalMs = 60000;

    TKeyringAccounts(TKeyring& keyring, EventLoop& loop);
    ~TKeyringAccounts() override;
    TKeyringAccounts(const TKeyringAccounts&) = delete;
    TKeyringAccounts& operator=(const TKeyringAccounts&) = delete;

    void SetMode(TMode mode) noexcept { mode_ = mode; }
    TMode Mode() const noexcept { return mode_; }
    // A move is under way (another one is refused until it ended).
    bool Moving() const noexcept { return moving_; }

    std::optional<std::string> Password(const TAccountRecord& account) override;
    // Mode On: starts reading the password of every account not known yet.
    void Prefetch(std::span<const TAccountRecord> accounts);

    using TMoveDone = std::function<void(TKeyringStatus status)>;
    using TMoveOutDone = std::function<void(TKeyringStatus status, const std::vector<std::string>& passwords)>;
    // False (and `done` never called) while another move is under way.
    bool MoveIn(std::span<const TAccountRecord> accounts, TMoveDone done);
    // The file holds no password any more: mode On, with the written passwords known.
    void MovedIn();
    // `passwords` in the answer: one per account, in order.
    bool MoveOut(std::span<const TAccountRecord> accounts, TMoveOutDone done);
    // The file holds the passwords again: mode Off, and the entries are deleted.
    void MovedOut();
    // The move ended without the file step (it failed, or the file could not be written).
    void MoveAbandoned() noexcept { moving_ = false; moved_.clear(); }

    // Mode On only (otherwise nothing happens and the record is left as it is).
    void AccountAdded(const TAccountRecord& account);
    void AccountEdited(const TAccountRecord& before, const TAccountRecord& after);
    // A record of a list not in use (written to the file as it is): its password is written to
    // the keyring, and the record keeps it (the next start with that list in use moves it).
    void EmptyIntoKeyring(TAccountRecord& account);
    void AccountRemoved(const TAccountRecord& removed);

    // Whether an account of the table in use has this key (set by the program; without it no
    // entry is ever deleted by an edit).
    std::function<bool(const TKeyringKey& key)> InUse;
    // A password an edit wrote is in the keyring now.
    std::function<void(const TKeyringKey& key, const std::string& password)> OnStored;
    // Passwords asked for were read from the keyring (once no read is waiting): whoever went
    // without them may ask again.
    std::function<void()> OnRead;
    // An edit's keyring request failed (code page 932 text, with the account's server and user
    // name); the password stays known for this run.
    std::function<void(const std::string& message)> OnProblem;

private:
    using TNext = std::function<void()>;
    using TStep = std::function<void(TNext next)>;
    void Enqueue(TStep step);
    // `first`: ahead of every step still waiting.
    void Enqueue(bool first, TStep step);
    void RunNext();
    void StartRead(const TKeyringKey& key);
    // Writes `password` under `to`, then deletes `from` when it differs and is no longer used.
    void Store(const TKeyringKey& to, std::string password, std::optional<TKeyringKey> from, bool first = false);
    void DeleteUnlessUsed(const TKeyringKey& key);
    void Problem(const char* whatUtf8, const TKeyringKey& key);
    bool Refusing() const;

    TKeyring& keyring_;
    EventLoop& loop_;
    TMode mode_ = TMode::Off;
    std::map<TKeyringKey, std::string> known_;
    std::set<TKeyringKey> reading_;
    std::optional<std::int64_t> refusedAt_;
    bool moving_ = false;
    std::map<TKeyringKey, std::string> moved_;  // what a move in wrote, or a move out read
    std::deque<TStep> queue_;
    bool running_ = false;
    // Answers that come after this object is gone find it expired.
    std::shared_ptr<TKeyringAccounts*> self_;
};
