/*
 * Keeps the per-position state of the account table in step: account records, seen-mail lists,
 * pending listings, counts and the pending, announced and unsaved bitsets. Add, Remove and
 * ReplaceAll keep the positions they vacate, shift or newly use in line with the accounts through
 * Empty, moves and NoteChanged, so a list never follows the wrong account. Any step that changes a
 * position's seen-mail list calls NoteChanged, and SaveChanged later writes just those list files.
 * DropPending clears the pending and the announced bit together.
 */
#include "app/AccountTables.h"

#include "app/SeenLists.h"

#include <algorithm>
#include <cerrno>
#include <utility>

bool TAccountTables::Add(const TAccountRecord& account)
{
    // A negative AccountCount is refused as well as a full table, so `position` is always a valid
    // array index.
    if (AccountCount < 0 || AccountCount >= kMaxAccounts) return false;
    const std::int32_t position = AccountCount;
    Accounts[position] = account;
    // Whatever an earlier, longer table left at this position (in memory or on disk) belongs to
    // another account.
    Empty(position);
    ++AccountCount;
    return true;
}

bool TAccountTables::Replace(std::int32_t position, const TAccountRecord& account)
{
    if (position < 0 || position >= AccountCount) return false;
    Accounts[position] = account;
    return true;
}

bool TAccountTables::Remove(std::int32_t position)
{
    // The extra bound keeps `last` inside the arrays even when AccountCount was set out of range.
    if (position < 0 || position >= AccountCount || AccountCount > kMaxAccounts) return false;
    const std::int32_t last = AccountCount - 1;
    // Each later position takes its successor's state and is marked unsaved, since its file must
    // now hold the moved list; with 5 accounts, removing 1 moves 2..4 to 1..3 and empties 4.
    for (std::int32_t i = position; i < last; ++i) {
        Accounts[i] = Accounts[i + 1];
        LastListings[i] = std::move(LastListings[i + 1]);
        pendingListings_[i] = std::move(pendingListings_[i + 1]);
        pending_[static_cast<std::size_t>(i)] = pending_[static_cast<std::size_t>(i) + 1];
        mailCounts_[i] = mailCounts_[i + 1];
        NoteChanged(i);
    }
    Accounts[last] = TAccountRecord{};
    Empty(last);
    AccountCount = last;
    return true;
}

void TAccountTables::ReplaceAll(std::span<const TAccountRecord> accounts, std::int32_t count)
{
    // Count is clamped to 0..min(size, kMaxAccounts); with 3 records and a count of 10 it becomes
    // 3, and a negative count becomes 0.
    count = std::clamp<std::int32_t>(count, 0, static_cast<std::int32_t>(std::min<std::size_t>(accounts.size(), kMaxAccounts)));
    // Clamped so the loop below stays inside the arrays whatever AccountCount held.
    const std::int32_t before = std::clamp<std::int32_t>(AccountCount, 0, kMaxAccounts);
    std::copy_n(accounts.begin(), count, Accounts);
    std::fill(Accounts + count, Accounts + kMaxAccounts, TAccountRecord{});
    // Counts below `count` stay; only positions beyond the new table are zeroed.
    std::fill(mailCounts_.begin() + count, mailCounts_.end(), 0);
    // A position that leaves the table, or joins it, belongs to no account of the old table: its
    // list (in memory now, on disk at the next save) starts empty, so that an account that takes
    // it later is never compared with another's list.
    for (std::int32_t position = std::min(before, count); position < std::max(before, count); ++position) Empty(position);
    AccountCount = count;
}

void TAccountTables::ClearComparison()
{
    ClearSeenLists();
    // The loop covers positions 0 through AccountCount, capped at the last index: AccountCount 3
    // clears 0..3, AccountCount 0 clears position 0, and -1 clears none.
    const std::int32_t last = std::min<std::int32_t>(std::max<std::int32_t>(AccountCount, -1), kMaxAccounts - 1);
    for (std::int32_t position = 0; position <= last; ++position) {
        mailCounts_[position] = 0;
        DropPending(position);
        NoteChanged(position);
    }
}

const std::string* TAccountTables::PendingListing(std::int32_t position) const noexcept
{
    // Any array position is accepted, not just those in use; the pointer refers to the member
    // string and stays valid until that position's pending listing changes.
    if (position < 0 || position >= kMaxAccounts || !pending_.test(static_cast<std::size_t>(position))) return nullptr;
    return &pendingListings_[position];
}

void TAccountTables::HoldPending(std::int32_t position, std::string listing)
{
    // No bounds check: `position` must be 0..kMaxAccounts-1; the seen-mail list is untouched, so
    // nothing becomes unsaved.
    pendingListings_[position] = std::move(listing);
    pending_.set(static_cast<std::size_t>(position));
}

bool TAccountTables::Commit(std::int32_t position, std::string listing)
{
    // The pending listing is dropped even when the list is unchanged and false is returned.
    DropPending(position);
    if (LastListings[position] == listing) return false;
    LastListings[position] = std::move(listing);
    NoteChanged(position);
    return true;
}

void TAccountTables::MarkAnnounced(std::int32_t inUse)
{
    for (std::int32_t i = 0; i < inUse; ++i) {
        // A position is announced only when it counted mail in this cycle and holds a pending
        // listing.
        if (mailCounts_[i] > 0 && pending_.test(static_cast<std::size_t>(i))) announced_.set(static_cast<std::size_t>(i));
    }
}

void TAccountTables::CommitAnnounced()
{
    for (int position = 0; position < kMaxAccounts; ++position) {
        // Both bits are needed; DropPending clears announced with pending, so a dropped listing is
        // never committed.
        if (!announced_.test(static_cast<std::size_t>(position)) || !pending_.test(static_cast<std::size_t>(position))) continue;
        LastListings[position] = std::move(pendingListings_[position]);
        DropPending(position);
        NoteChanged(position);
    }
    announced_.reset();
}

void TAccountTables::MarkAllUnsaved()
{
    const int inUse = std::clamp<std::int32_t>(AccountCount, 0, kMaxAccounts);
    for (int position = 0; position < inUse; ++position) unsaved_.set(static_cast<std::size_t>(position));
}

Status TAccountTables::SaveChanged(const std::string& folder, FileSystemCalls& calls, std::string& firstFailure)
{
    std::string failures;
    int code = 0;
    for (int position = 0; position < kMaxAccounts; ++position) {
        if (!unsaved_.test(static_cast<std::size_t>(position))) continue;
        // The file receives the committed seen-mail list, never the pending one.
        const Status written = WriteFileAtomically(SeenListFileName(folder, position), LastListings[position], FileAccess::Shared, calls);
        if (written) {
            unsaved_.reset(static_cast<std::size_t>(position));
            continue;
        }
        if (code == 0) {
            // An error without a code becomes EIO, so that a zero code keeps meaning that nothing
            // failed.
            code = written.error().code != 0 ? written.error().code : EIO;
            firstFailure = written.error().message;
        }
        // With two failures the message reads "cannot save seen-mail lists: first; second".
        failures += failures.empty() ? ": " : "; ";
        failures += written.error().message;
    }
    if (code == 0) return {};
    return Error{code, "cannot save seen-mail lists" + failures};
}

void TAccountTables::Empty(std::int32_t position)
{
    LastListings[position].clear();
    DropPending(position);
    mailCounts_[position] = 0;
    NoteChanged(position);
}

void TAccountTables::DropPending(std::int32_t position)
{
    pending_.reset(static_cast<std::size_t>(position));
    announced_.reset(static_cast<std::size_t>(position));
    pendingListings_[position].clear();
    // The memory of a possibly large listing is released, not just emptied.
    pendingListings_[position].shrink_to_fit();
}
