/*
 * Keeps account passwords in the desktop keyring instead of the record, according to a mode: Off
 * and Unknown answer from the record, On from a cache of keyring answers, filled by asynchronous
 * reads. Every keyring call runs as a step of one serial queue: Enqueue adds a step, RunNext
 * starts one at a time, and each step must call its `next` once so the following step starts.
 * Callbacks hold a weak pointer to `self_`, which the destructor nulls, so answers that arrive
 * after destruction do nothing. MoveIn and MoveOut copy all passwords into or out of the keyring;
 * MovedIn and MovedOut then switch the mode and cache.
 */
#include "app/KeyringAccounts.h"

#include "platform/text/Cp932.h"

#include <utility>

TKeyringKey KeyringKeyOf(const TAccountRecord& account)
{
    // The key uses the record's server and user name texts, so accounts that share both share one
    // entry.
    return TKeyringKey{account.POPServer.Text(), account.UserName.Text()};
}

// A shared box holding `this`; callbacks test it through weak pointers to learn whether the object
// still exists.
TKeyringAccounts::TKeyringAccounts(TKeyring& keyring, EventLoop& loop)
    : keyring_(keyring), loop_(loop), self_(std::make_shared<TKeyringAccounts*>(this))
{
}

TKeyringAccounts::~TKeyringAccounts()
{
    *self_ = nullptr;
}

std::optional<std::string> TKeyringAccounts::Password(const TAccountRecord& account)
{
    // Off returns the record's field even when empty; Unknown treats an empty field as no
    // password.
    switch (mode_) {
    case TMode::Off: return account.Password.Text();
    case TMode::Unknown: {
        std::string field = account.Password.Text();
        if (field.empty()) return std::nullopt;
        return field;
    }
    case TMode::On: break;
    }
    // A password typed in this run, or left in the file by a copy without the setting, stays in
    // the record until the keyring has it.
    if (std::string field = account.Password.Text(); !field.empty()) return field;
    // In On mode, a cached password is returned at once; otherwise a read starts and OnRead
    // reports when all outstanding reads have finished.
    const TKeyringKey key = KeyringKeyOf(account);
    if (const auto found = known_.find(key); found != known_.end()) return found->second;
    StartRead(key);
    return std::nullopt;
}

void TKeyringAccounts::Prefetch(std::span<const TAccountRecord> accounts)
{
    if (mode_ != TMode::On) return;
    for (const TAccountRecord& account : accounts) {
        const TKeyringKey key = KeyringKeyOf(account);
        // Keys already cached are skipped; StartRead itself skips keys being read.
        if (!known_.contains(key)) StartRead(key);
    }
}

bool TKeyringAccounts::Refusing() const
{
    // After an Unavailable answer no new read starts until kRetryAfterRefusalMs has passed on the
    // loop's clock.
    return refusedAt_ && loop_.NowMs() - *refusedAt_ < kRetryAfterRefusalMs;
}

void TKeyringAccounts::StartRead(const TKeyringKey& key)
{
    // At most one read per key is in flight, and none starts during the refusal window.
    if (reading_.contains(key) || Refusing()) return;
    reading_.insert(key);
    Enqueue([this, key](TNext next) {
        // Refused meanwhile (an earlier read of this round): this one would only prompt again.
        if (Refusing() || mode_ != TMode::On) {
            reading_.erase(key);
            next();
            return;
        }
        std::weak_ptr<TKeyringAccounts*> alive = self_;
        keyring_.Read(key, [this, alive, key, next](TKeyringStatus status, const std::string& password) {
            // After destruction the callback returns without calling `next`, leaving the queue to
            // die with the object.
            if (alive.expired() || !*alive.lock()) return;
            reading_.erase(key);
            if (status == TKeyringStatus::Ok) {
                refusedAt_.reset();
                // A password typed meanwhile is newer than the stored one.
                if (mode_ == TMode::On) known_.try_emplace(key, password);
                // Once for the reads asked for together (at the start, after an unlock).
                if (OnRead && reading_.empty()) OnRead();
            } else if (status == TKeyringStatus::Unavailable) {
                // NotFound and Failed cache nothing, so a later Password call asks again.
                refusedAt_ = loop_.NowMs();
            }
            next();
        });
    });
}

void TKeyringAccounts::Enqueue(TStep step)
{
    Enqueue(false, std::move(step));
}

void TKeyringAccounts::Enqueue(bool first, TStep step)
{
    if (first) {
        queue_.push_front(std::move(step));
    } else {
        queue_.push_back(std::move(step));
    }
    RunNext();
}

void TKeyringAccounts::RunNext()
{
    // Only one step runs at a time; the others wait in the queue.
    if (running_ || queue_.empty()) return;
    running_ = true;
    TStep step = std::move(queue_.front());
    queue_.pop_front();
    std::weak_ptr<TKeyringAccounts*> alive = self_;
    // The `next` given to the step clears running_ and starts the following step; a step that
    // never calls it stalls the queue.
    step([this, alive] {
        if (alive.expired() || !*alive.lock()) return;
        running_ = false;
        RunNext();
    });
}

bool TKeyringAccounts::MoveIn(std::span<const TAccountRecord> accounts, TMoveDone done)
{
    // Only one move at a time; a second one while the first is open is refused.
    if (moving_) return false;
    moving_ = true;
    moved_.clear();
    // Accounts that share an entry share its password: the first one's is kept.
    std::vector<std::pair<TKeyringKey, std::string>> writes;
    for (const TAccountRecord& account : accounts) {
        TKeyringKey key = KeyringKeyOf(account);
        // The first account of each key decides the password; later accounts with the same key add
        // no write.
        if (moved_.try_emplace(key, account.Password.Text()).second) writes.emplace_back(key, account.Password.Text());
    }
    // Shared by all steps of this move: after the first failed write the remaining writes are
    // skipped but still call `next`.
    auto failed = std::make_shared<std::optional<TKeyringStatus>>();
    for (auto& [key, password] : writes) {
        Enqueue([this, key, password, failed](TNext next) {
            if (*failed) {
                next();
                return;
            }
            std::weak_ptr<TKeyringAccounts*> alive = self_;
            keyring_.Write(key, password, [alive, failed, next](TKeyringStatus status) {
                if (alive.expired() || !*alive.lock()) return;
                if (status != TKeyringStatus::Ok) *failed = status;
                next();
            });
        });
    }
    // `next` is called before `done`, so the queue moves on before the caller hears the result.
    Enqueue([this, failed, done = std::move(done)](TNext next) {
        const TKeyringStatus status = failed->value_or(TKeyringStatus::Ok);
        if (status != TKeyringStatus::Ok) MoveAbandoned();
        next();
        done(status);
    });
    return true;
}

void TKeyringAccounts::MovedIn()
{
    // The moved passwords become the cache, and the refusal window is cleared.
    for (auto& [key, password] : moved_) known_[key] = std::move(password);
    moved_.clear();
    refusedAt_.reset();
    mode_ = TMode::On;
    moving_ = false;
}

bool TKeyringAccounts::MoveOut(std::span<const TAccountRecord> accounts, TMoveOutDone done)
{
    if (moving_) return false;
    moving_ = true;
    moved_.clear();
    std::vector<TKeyringKey> keys;
    for (const TAccountRecord& account : accounts) keys.push_back(KeyringKeyOf(account));
    auto failed = std::make_shared<std::optional<TKeyringStatus>>();
    // Each key is read once, while `keys` keeps one entry per account so the passwords below line
    // up with `accounts`.
    std::set<TKeyringKey> asked;
    for (const TKeyringKey& key : keys) {
        if (!asked.insert(key).second) continue;
        Enqueue([this, key, failed](TNext next) {
            if (*failed) {
                next();
                return;
            }
            // A cached password is used without asking the keyring.
            if (const auto found = known_.find(key); found != known_.end()) {
                moved_[key] = found->second;
                next();
                return;
            }
            std::weak_ptr<TKeyringAccounts*> alive = self_;
            keyring_.Read(key, [this, alive, key, failed, next](TKeyringStatus status, const std::string& password) {
                if (alive.expired() || !*alive.lock()) return;
                if (status == TKeyringStatus::Ok) {
                    moved_[key] = password;
                } else if (status == TKeyringStatus::NotFound) {
                    // A missing entry is an empty password, not a failure.
                    moved_[key] = std::string();
                } else {
                    *failed = status;
                }
                next();
            });
        });
    }
    Enqueue([this, keys, failed, done = std::move(done)](TNext next) {
        const TKeyringStatus status = failed->value_or(TKeyringStatus::Ok);
        std::vector<std::string> passwords;
        if (status == TKeyringStatus::Ok) {
            // One password per account in the order of `accounts`, duplicates included.
            for (const TKeyringKey& key : keys) passwords.push_back(moved_[key]);
        } else {
            MoveAbandoned();
        }
        next();
        done(status, passwords);
    });
    return true;
}

void TKeyringAccounts::MovedOut()
{
    std::set<TKeyringKey> keys;
    for (const auto& [key, password] : moved_) keys.insert(key);
    moved_.clear();
    // Cache and mode are cleared before the deletes are queued, so Password answers from the
    // records at once.
    known_.clear();
    mode_ = TMode::Off;
    moving_ = false;
    for (const TKeyringKey& key : keys) {
        Enqueue([this, key](TNext next) {
            std::weak_ptr<TKeyringAccounts*> alive = self_;
            keyring_.Delete(key, [this, alive, key, next](TKeyringStatus status) {
                if (alive.expired() || !*alive.lock()) return;
                // The passwords are in the file again: a leftover entry loses nothing, but the
                // user should know it is there.
                if (status != TKeyringStatus::Ok && status != TKeyringStatus::NotFound) {
                    Problem("キーリングのパスワードを削除できません: ", key);
                }
                next();
            });
        });
    }
}

void TKeyringAccounts::Problem(const char* whatUtf8, const TKeyringKey& key)
{
    // The UTF-8 text is converted to code page 932 and followed by "server / user".
    if (OnProblem) OnProblem(cp932::Text(whatUtf8) + key.Server + " / " + key.User);
}

void TKeyringAccounts::Store(const TKeyringKey& to, std::string password, std::optional<TKeyringKey> from, bool first)
{
    // The cache holds the new password at once, before the write completes.
    known_[to] = password;
    // `first` puts the step at the queue's front, ahead of steps already waiting.
    Enqueue(first, [this, to, password = std::move(password), from](TNext next) {
        std::weak_ptr<TKeyringAccounts*> alive = self_;
        keyring_.Write(to, password, [this, alive, to, password, from, next](TKeyringStatus status) {
            if (alive.expired() || !*alive.lock()) return;
            if (status != TKeyringStatus::Ok) {
                // The old entry stays, and so does the password in the record (and the file).
                Problem("キーリングにパスワードを保存できません: ", to);
            } else {
                if (OnStored) OnStored(to, password);
                // The old entry is deleted only after the new one was written and only when the
                // key changed.
                if (from && *from != to) DeleteUnlessUsed(*from);
            }
            next();
        });
    });
}

void TKeyringAccounts::DeleteUnlessUsed(const TKeyringKey& key)
{
    Enqueue([this, key](TNext next) {
        // Checked when the step runs, not when it was queued: without an InUse callback, or
        // outside On mode, nothing is deleted.
        if (!InUse || InUse(key) || mode_ != TMode::On) {
            next();
            return;
        }
        known_.erase(key);
        std::weak_ptr<TKeyringAccounts*> alive = self_;
        keyring_.Delete(key, [this, alive, key, next](TKeyringStatus status) {
            if (alive.expired() || !*alive.lock()) return;
            if (status != TKeyringStatus::Ok && status != TKeyringStatus::NotFound) {
                Problem("キーリングのパスワードを削除できません: ", key);
            }
            next();
        });
    });
}

void TKeyringAccounts::AccountAdded(const TAccountRecord& account)
{
    if (mode_ != TMode::On) return;
    std::string password = account.Password.Text();
    // An empty field stores nothing.
    if (!password.empty()) Store(KeyringKeyOf(account), std::move(password), std::nullopt);
}

void TKeyringAccounts::EmptyIntoKeyring(TAccountRecord& account)
{
    // The copy keeps a typed password: were the keyring to refuse it, it would be nowhere. The
    // next start with this list in use moves it as any password found in the file.
    AccountAdded(account);
}

void TKeyringAccounts::AccountEdited(const TAccountRecord& before, const TAccountRecord& after)
{
    if (mode_ != TMode::On) return;
    const TKeyringKey from = KeyringKeyOf(before);
    const TKeyringKey to = KeyringKeyOf(after);
    std::string password = after.Password.Text();
    // A typed password is stored under the new key, and the old entry goes if no account uses it.
    if (!password.empty()) {
        Store(to, std::move(password), from);
        return;
    }
    // Same key and no typed password: the stored entry already fits.
    if (from == to) return;
    // The stored password follows the account to its new server or user name.
    if (const auto found = known_.find(from); found != known_.end()) {
        Store(to, found->second, from);
        return;
    }
    // Not cached: the old entry is read first and then stored under the new key.
    Enqueue([this, from, to](TNext next) {
        std::weak_ptr<TKeyringAccounts*> alive = self_;
        keyring_.Read(from, [this, alive, from, to, next](TKeyringStatus status, const std::string& password) {
            if (alive.expired() || !*alive.lock()) return;
            if (status == TKeyringStatus::Ok) {
                // Before anything asked meanwhile (a removal of the renamed account, say).
                Store(to, password, from, true);
            } else {
                // When the read fails, the new key receives no password and the old entry stays.
                Problem("キーリングからパスワードを取得できません: ", from);
            }
            next();
        });
    });
}

void TKeyringAccounts::AccountRemoved(const TAccountRecord& removed)
{
    if (mode_ != TMode::On) return;
    // The entry survives while another account still uses the same key.
    DeleteUnlessUsed(KeyringKeyOf(removed));
}
