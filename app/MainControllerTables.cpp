// TMainController's edits of the account table (from the settings dialog and the account editor)
// and the saving of the seen-mail lists. The tables themselves live in TAccountTables; what is
// here keeps a cycle under way following its accounts and tells the user when lists cannot be
// saved.
#include "app/MainController.h"

#include "log/EventLog.h"
#include "platform/text/Cp932.h"

#include <algorithm>
#include <utility>

namespace {

const std::string& SeenListsUnsavedText()
{
    static const std::string text = cp932::Text("受信済みメールの一覧を保存できません / ");
    return text;
}

}  // namespace

// ---- Saving the seen-mail lists ----

Status TMainController::SaveSeenListsNow()
{
    tables_.MarkAllUnsaved();
    // The exit reports a failure itself; nothing is shown any more.
    const bool reported = std::exchange(saveFailureReported_, true);
    Status saved = SaveChangedSeenLists();
    if (!saved) saveFailureReported_ = reported;
    return saved;
}

Status TMainController::SaveChangedSeenLists()
{
    std::string firstFailure;
    Status saved = tables_.SaveChanged(dataFolder_, *calls_, firstFailure);
    if (saved) {
        // Saved after all: a notice still waiting would be out of date.
        saveFailureReported_ = false;
        saveNotice_.clear();
        return saved;
    }
    // A list that stays unsaved would bring acknowledged mail back after a crash: the user hears
    // of it once (until the lists can be saved again), and every later save tries again.
    if (!saveFailureReported_) {
        saveFailureReported_ = true;
        saveNotice_ = SeenListsUnsavedText() + cp932::FromUtf8Lossy(firstFailure);
        AddLog(kLevelError, CategoryError(), saveNotice_);
        ShowSaveNotice();
    }
    return saved;
}

void TMainController::ShowSaveNotice()
{
    // Not over a check's own texts or an announcement: it waits for the end of either.
    if (saveNotice_.empty() || currentAccount_ != -1 || announcing_ || settingsOpen_) return;
    presentation_.SetNavigatorState(NS_ERROR);
    presentation_.ShowMessageWindow();
    presentation_.TalkMessage(saveNotice_);
    // It stays until the user closes the bubble.
    timerCloseMessage_.SetEnabled(false);
    saveNotice_.clear();
}

// ---- The account table ----

bool TMainController::AddAccount(const TAccountRecord& account)
{
    return tables_.Add(account);
}

bool TMainController::ReplaceAccount(std::int32_t position, const TAccountRecord& account)
{
    return tables_.Replace(position, account);
}

bool TMainController::RemoveAccount(std::int32_t position)
{
    if (!tables_.Remove(position)) return false;
    // What this cycle read of each account's new mail moves up with the account.
    std::move(details_.begin() + position + 1, details_.end(), details_.begin() + position);
    details_.back() = TAccountDetails{};

    // A cycle under way keeps following its accounts: positions behind the removed one moved up.
    if (currentAccount_ > position) {
        if (session_.id != 0 && session_.account == currentAccount_) --session_.account;
        --currentAccount_;
    } else if (currentAccount_ == position && !announcing_) {
        // The account being checked is gone: its connection no longer counts, and the account
        // that took its position follows as usual.
        if (session_.id != 0 && session_.account == position) {
            AbandonSession(CloseConnection::Yes);
            if (!halted_) timerCheckAccount_.SetEnabled(true);
        }
        --currentAccount_;
    }
    PublishMenuState();
    return true;
}

void TMainController::ReplaceAccounts(std::span<const TAccountRecord> accounts, std::int32_t count)
{
    tables_.ReplaceAll(accounts, count);

    // A cycle over the old table cannot go on over the new one: it starts afresh.
    if (currentAccount_ >= 0 && !announcing_) {
        SetCurrentAccount(-1);
        timerCheckAccount_.SetEnabled(false);
        if (!halted_) timerWait_.SetEnabled(true);
    }
    PublishMenuState();
}

void TMainController::ClearComparisonLists()
{
    tables_.ClearComparison();
}

// ---- What the cycle found ----

void TMainController::CommitListing(std::int32_t position, std::string listing)
{
    if (tables_.Commit(position, std::move(listing))) (void)SaveChangedSeenLists();
}

void TMainController::CommitAnnounced()
{
    tables_.CommitAnnounced();
    (void)SaveChangedSeenLists();
}
