// The other program's account list as it may be found: any bytes. Whole records only, never more
// than the table holds, and success exactly when the table held them all.
#include "store/AccountListImport.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::vector<TAccountRecord> table(kMaxAccounts);
    std::int32_t count = -1;
    const Status status = ReadAccountListBytes(std::string_view(reinterpret_cast<const char*>(data), size),
                                               TAccountTable(table.data(), kMaxAccounts), count);
    const std::size_t records = size / kExternalAccountRecordSize;
    if (static_cast<std::size_t>(count) != std::min<std::size_t>(records, kMaxAccounts)) __builtin_trap();
    if (status.ok() != (records <= kMaxAccounts)) __builtin_trap();
    return 0;
}
