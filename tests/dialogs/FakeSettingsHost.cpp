/*
 * Records each settings-host call as a line of text in calls, then carries it out on the global
 * Accounts and AccountCount and on lists and mailCounts, which are indexed by account position, so
 * that each list moves with its account. Loading and saving the own accounts go to the account
 * file functions in dataFolder, scrambled with a key made from a fixed text. CallsStartingWith
 * filters the record for tests, and MakeAccount builds a zeroed record holding only names and
 * flags.
 */
#include "tests/dialogs/FakeSettingsHost.h"

#include <algorithm>
#include <cstring>

namespace dialogtest {

namespace {
// Only the scrambling needs a key; these tests' files never leave their folder.
constexpr std::string_view kTestKey = "test#_key#_for#_dialogs";
}  // namespace

FakeSettingsHost::FakeSettingsHost(std::string folder)
    : dataFolder(std::move(folder)), key(TScrambleKey::FromText(kTestKey))
{
}

// The new account goes at position AccountCount, and that slot's list and count are cleared first,
// so nothing left there by an earlier account shows with it.
void FakeSettingsHost::AddAccount(const TAccountRecord& account)
{
    calls.push_back("AddAccount " + cp932::ToUtf8(account.AccountName.Text()));
    Accounts[AccountCount] = account;
    lists[static_cast<std::size_t>(AccountCount)].clear();
    mailCounts[static_cast<std::size_t>(AccountCount)] = 0;
    ++AccountCount;
}

void FakeSettingsHost::ReplaceAccount(int index, const TAccountRecord& account)
{
    calls.push_back("ReplaceAccount " + std::to_string(index) + " " + cp932::ToUtf8(account.AccountName.Text()));
    Accounts[index] = account;
}

void FakeSettingsHost::RemoveAccount(int index)
{
    calls.push_back("RemoveAccount " + std::to_string(index));
    // Each later account, list and count moves down one place: removing 1 of 4 moves 2 to 1 and 3
    // to 2, then clears slot 3 once the count drops to 3.
    for (int i = index; i + 1 < AccountCount; ++i) {
        Accounts[i] = Accounts[i + 1];
        lists[static_cast<std::size_t>(i)] = std::move(lists[static_cast<std::size_t>(i + 1)]);
        mailCounts[static_cast<std::size_t>(i)] = mailCounts[static_cast<std::size_t>(i + 1)];
    }
    --AccountCount;
    lists[static_cast<std::size_t>(AccountCount)].clear();
    mailCounts[static_cast<std::size_t>(AccountCount)] = 0;
}

void FakeSettingsHost::ReplaceAccountTable(std::span<const TAccountRecord> accounts, std::int32_t count)
{
    calls.push_back("ReplaceAccountTable " + std::to_string(count));
    // Only the table and the count change; lists and mailCounts stay where they were.
    std::copy_n(accounts.begin(), count, Accounts);
    AccountCount = count;
}

void FakeSettingsHost::ClearSeenLists()
{
    calls.push_back("ClearSeenLists");
    for (auto& list : lists) list.clear();
    mailCounts.fill(0);
}

Status FakeSettingsHost::LoadOwnAccounts(TAccountTable accounts, std::int32_t& count)
{
    calls.push_back("LoadOwnAccounts");
    return LoadAccounts(accounts, count, dataFolder, key);
}

Status FakeSettingsHost::SaveAccounts(std::span<const TAccountRecord> accounts, std::int32_t count)
{
    calls.push_back("SaveAccounts " + std::to_string(count));
    // The call is recorded before the failure, so tests see the attempt either way.
    if (saveFailure) return *saveFailure;
    return ::SaveAccounts(accounts, count, dataFolder, key);
}

std::vector<std::string> FakeSettingsHost::CallsStartingWith(std::string_view prefix) const
{
    std::vector<std::string> found;
    for (const auto& call : calls) {
        // rfind from position 0 is a starts-with test; an empty prefix matches every call.
        if (call.rfind(prefix, 0) == 0) found.push_back(call);
    }
    return found;
}

TAccountRecord MakeAccount(std::string_view nameUtf8, std::string_view server, std::string_view user,
                           std::string_view password, std::uint8_t apop, std::uint8_t digest)
{
    TAccountRecord account;
    std::memset(&account, 0, sizeof account);
    account.AccountName.Assign(cp932::Text(nameUtf8));
    account.POPServer.Assign(server);
    account.UserName.Assign(user);
    account.Password.Assign(password);
    account.APOPAuth = apop;
    account.DigestMode = digest;
    return account;
}

}  // namespace dialogtest
