// The controller's side of push: which accounts idle, and what their news does to the cycle.

#include "app/ImapListing.h"
#include "app/MainController.h"
#include "app/SeenLists.h"
#include "pop3/ServerAddress.h"
#include "store/ConfigRecord.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {
// The own IMAP accounts in table order, and which of them have their passwords now.
std::vector<std::int32_t> ImapPositions()
{
    std::vector<std::int32_t> positions;
    if (Config.AccountMode == 1) return positions;
    const std::int32_t inUse = std::clamp<std::int32_t>(AccountCount, 0, kMaxAccounts);
    for (std::int32_t i = 0; i < inUse; ++i) {
        const auto address = ParseServerAddress(Accounts[i].POPServer.Text());
        if (address && address->protocol == MailProtocol::Imap) positions.push_back(i);
    }
    return positions;
}
}  // namespace

void TMainController::PasswordsArrived()
{
    if (passwordsLookPending_) return;
    passwordsLookPending_ = true;
    loop_.Post([this] {
        passwordsLookPending_ = false;
        // Only when an account the watch went without can be given its password now: reopening
        // costs every idling connection a moment.
        for (const std::int32_t position : ImapPositions()) {
            if (std::find(pushPositions_.begin(), pushPositions_.end(), position) != pushPositions_.end()) continue;
            if (passwords_->Password(Accounts[position])) {
                WatchPush();
                return;
            }
        }
    });
}

void TMainController::WatchPush()
{
    // After the exit began nothing opens again (a password read meanwhile included).
    if (pushClosed_) return;
    std::vector<TPushAccount> accounts;
    // The other program's list is checked over POP3 only.
    if (Config.AccountMode != 1) {
        const std::int32_t inUse = std::clamp<std::int32_t>(AccountCount, 0, kMaxAccounts);
        for (std::int32_t i = 0; i < inUse; ++i) {
            const TAccountRecord& record = Accounts[i];
            const auto address = ParseServerAddress(record.POPServer.Text());
            if (!address || address->protocol != MailProtocol::Imap) continue;
            // Without its password an account cannot idle; it is checked at the interval, which
            // says why.
            std::optional<std::string> password = passwords_->Password(record);
            if (!password) continue;
            accounts.push_back(TPushAccount{i, record.POPServer.Text(), record.UserName.Text(), std::move(*password)});
        }
    }
    pushPositions_.clear();
    for (const TPushAccount& account : accounts) pushPositions_.push_back(account.position);
    push_.SetCaFile(imap_.CaFile());
    push_.Watch(std::move(accounts));
}

void TMainController::ClosePush()
{
    pushClosed_ = true;
    push_.Close();
}

void TMainController::SetSleeping(bool sleeping)
{
    push_.SetPaused(TPushWatch::Pause::Sleep, sleeping);
}

std::string TMainController::PushSnapshot() const
{
    static_assert(std::is_trivially_copyable_v<TConfigRecord> && std::is_trivially_copyable_v<TAccountRecord>);
    const std::int32_t inUse = std::clamp<std::int32_t>(AccountCount, 0, kMaxAccounts);
    std::string bytes(sizeof(Config) + sizeof(AccountCount) + sizeof(TAccountRecord) * static_cast<std::size_t>(inUse), '\0');
    char* at = bytes.data();
    std::memcpy(at, &Config, sizeof(Config));
    at += sizeof(Config);
    std::memcpy(at, &AccountCount, sizeof(AccountCount));
    at += sizeof(AccountCount);
    if (inUse > 0) std::memcpy(at, Accounts, sizeof(TAccountRecord) * static_cast<std::size_t>(inUse));
    return bytes;
}

void TMainController::PushOpened(std::int32_t position, const TImapMailbox& mailbox)
{
    if (position < 0 || position >= AccountCount || position >= kMaxAccounts) return;
    // What the user has been told of (or is being told of) is the standard; an account never
    // checked yet has none, and its first check comes by itself.
    const std::string* pending = tables_.PendingListing(position);
    const std::string& known = pending ? *pending : LastListings[static_cast<std::size_t>(position)];
    if (ListingOrigin(known).kind != TListingOrigin::Kind::Imap) return;
    if (CompareImapListing(known, mailbox.UidValidity) != TImapComparison::Comparable) return;
    if (!NewUnseenMessages(known, mailbox.UidValidity, mailbox.All, mailbox.Unseen).empty()) checkSoon_->Pushed();
}
