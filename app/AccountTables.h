#pragma once
// TAccountTables: what the check cycle keeps per account position beside the account table
// (Accounts, AccountCount) and the seen-mail lists (LastListings), and keeps in step with them
// when accounts are added, replaced, removed or the whole table is replaced:
//  - the mail count each position reported in the current cycle;
//  - the listing that showed mail not yet in the seen-mail list, held until the bubble's OK
//    acknowledges it (the pending listing), and which of those the announcement on screen reported;
//  - which positions' list files no longer hold their lists, so that saving writes only those.
//
// A seen-mail list changes only in two ways: a listing with nothing new replaces it at once
// (Commit), and the bubble's OK replaces it with the pending listing the summary announced
// (CommitAnnounced). Mail the user has not acknowledged is therefore found again by every later
// check, and acknowledged mail is never announced again.
//
// Plain data over the globals; it knows nothing of the cycle, the timers or the presentation.

#include "platform/Result.h"
#include "platform/files/Files.h"
#include "store/AccountRecord.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <span>
#include <string>

class TAccountTables {
public:
    using Counts = std::array<std::int32_t, kMaxAccounts>;

    // ---- The account table ----

    // Appends an account; its position starts with an empty list, nothing pending and a count of
    // 0 (its list file is written empty at the next save). False when the table is full.
    bool Add(const TAccountRecord& account);
    // Replaces the account at `position`; its list, pending listing and count stay. False when
    // `position` is not in use.
    bool Replace(std::int32_t position, const TAccountRecord& account);
    // Removes the account at `position`: the later accounts move up one position with their
    // lists, pending listings and counts; the vacated last position is emptied. False when
    // `position` is not in use.
    bool Remove(std::int32_t position);
    // The whole table from entries 0 to count - 1 of `accounts` (count clamped to what `accounts`
    // holds and to 0..256). Positions in use before and after keep their lists; positions that
    // leave or join the table start empty.
    void ReplaceAll(std::span<const TAccountRecord> accounts, std::int32_t count);
    // Empties the seen-mail lists (ClearSeenLists) and, for the same positions, the counts and
    // pending listings.
    void ClearComparison();

    // ---- Counts ----

    const Counts& MailCounts() const noexcept { return mailCounts_; }
    void SetMailCount(std::int32_t position, std::int32_t count) { mailCounts_[position] = count; }
    void ClearMailCounts() { mailCounts_.fill(0); }

    // ---- Listings waiting for the OK ----

    // The pending listing of `position`, or null when none waits.
    const std::string* PendingListing(std::int32_t position) const noexcept;
    // `listing` showed mail not in the seen-mail list: it waits for the OK.
    void HoldPending(std::int32_t position, std::string listing);
    // `listing` becomes the seen-mail list of `position`, and nothing waits there any more.
    // True when the list changed (it then counts as unsaved).
    bool Commit(std::int32_t position, std::string listing);
    // The summary announces the positions below `inUse` that counted mail and hold a pending
    // listing.
    void MarkAnnounced(std::int32_t inUse);
    // The announcement ended without an OK: nothing was acknowledged.
    void ForgetAnnounced() { announced_.reset(); }
    // The OK acknowledged the announcement: its pending listings become seen-mail lists.
    void CommitAnnounced();

    // ---- The list files ----

    // Every position in use counts as unsaved.
    void MarkAllUnsaved();
    // Writes the list file (atomically) of every unsaved position into `folder`. A position whose
    // file could not be written stays unsaved, so the next save tries it again. The error names
    // every file that failed; `firstFailure` receives the first one's message.
    Status SaveChanged(const std::string& folder, FileSystemCalls& calls, std::string& firstFailure);

private:
    void Empty(std::int32_t position);
    void DropPending(std::int32_t position);
    void NoteChanged(std::int32_t position) { unsaved_.set(static_cast<std::size_t>(position)); }

    Counts mailCounts_{};
    // Per position, the last listing that showed mail not in its seen-mail list (pending_ says
    // which entries hold one).
    std::array<std::string, kMaxAccounts> pendingListings_;
    std::bitset<kMaxAccounts> pending_;
    // The positions whose pending listing the announcement on screen reported.
    std::bitset<kMaxAccounts> announced_;
    // Positions whose list file does not hold their current list.
    std::bitset<kMaxAccounts> unsaved_;
};
