// "account.dat" as it may be found: any bytes. Loading never reads out of bounds, never fills
// more than the table, and what it loads saves and loads again to the same accounts, with nothing
// but zeros behind each saved text.
#include "store/AccountFile.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const TScrambleKey key = TScrambleKey::FromText("Korvane#_Lumiquill#_Lantern#_Moss").value();
    static std::vector<TAccountRecord> table(kMaxAccounts), again(kMaxAccounts);
    std::int32_t count = -1;
    const TAccountFileDamage damage = LoadAccountsBytes(std::string_view(reinterpret_cast<const char*>(data), size),
                                                        key, TAccountTable(table.data(), kMaxAccounts), count);
    if (count < 0 || count > kMaxAccounts || damage.DamagedRecords < 0) __builtin_trap();

    auto saved = AccountsFileBytes(table, count, key);
    if (!saved) __builtin_trap();  // every text that loads fits the file again
    for (std::size_t record = 0; record + sizeof(TAccountRecord) <= saved->size(); record += sizeof(TAccountRecord)) {
        for (std::size_t field = record; field < record + 4 * 256; field += 256) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(saved->data() + field);
            for (std::size_t i = 1u + bytes[0]; i < 256; ++i)
                if (bytes[i] != 0) __builtin_trap();
        }
    }
    std::int32_t countAgain = -1;
    if (LoadAccountsBytes(*saved, key, TAccountTable(again.data(), kMaxAccounts), countAgain).Any()) __builtin_trap();
    if (countAgain != count) __builtin_trap();
    for (std::int32_t i = 0; i < count; ++i) {
        const TAccountRecord& a = table[static_cast<std::size_t>(i)];
        const TAccountRecord& b = again[static_cast<std::size_t>(i)];
        if (a.AccountName.Text() != b.AccountName.Text() || a.POPServer.Text() != b.POPServer.Text() ||
            a.UserName.Text() != b.UserName.Text() || a.Password.Text() != b.Password.Text() ||
            a.APOPAuth != b.APOPAuth || a.DigestMode != b.DigestMode)
            __builtin_trap();
    }
    return 0;
}
