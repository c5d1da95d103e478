/*
 * Copies account texts from another program's fixed-size list records into the shared account
 * table. ReadAccountListFile converts the stored path, reads at most one record more than the
 * table holds, and hands those bytes to ReadAccountListBytes, which fills entries in order and
 * resets their two flags.
 */
#include "store/AccountListImport.h"

#include "platform/files/Paths.h"
#include "store/DataFiles.h"

#include <cstring>

namespace {
// Copies the whole field image from `offset` in one record, length byte and tail bytes alike.
void CopyText(ShortString& field, std::string_view record, std::size_t offset)
{
    std::memcpy(field.bytes, record.data() + offset, sizeof field.bytes);
}
}  // namespace

Status ReadAccountListBytes(std::string_view bytes, TAccountTable accounts, std::int32_t& count)
{
    const std::size_t records = bytes.size() / kExternalAccountRecordSize;
    // Only the table's 256 slots are filled; entries from `taken` on keep what they held before.
    const std::size_t taken = std::min<std::size_t>(records, kMaxAccounts);
    for (std::size_t slot = 0; slot < taken; ++slot) {
        const std::string_view record = bytes.substr(slot * kExternalAccountRecordSize, kExternalAccountRecordSize);
        TAccountRecord& entry = accounts[slot];
        CopyText(entry.AccountName, record, kExternalAccountNameOffset);
        CopyText(entry.POPServer, record, kExternalServerOffset);
        CopyText(entry.UserName, record, kExternalUserNameOffset);
        CopyText(entry.Password, record, kExternalPasswordOffset);
        // Left as they were, they would carry the settings of whichever account stood in this
        // slot before.
        entry.APOPAuth = 0;
        entry.DigestMode = 0;
    }
    // `count` is set before the over-limit error is returned, so a caller that gets that error
    // still has 256 usable entries.
    count = static_cast<std::int32_t>(taken);
    if (records > kMaxAccounts)
        return Error{0, "the account list holds more than " + std::to_string(kMaxAccounts) +
                            " accounts; only the first " + std::to_string(kMaxAccounts) + " were taken"};
    return {};
}

Status ReadAccountListFile(std::string_view storedPath, TAccountTable accounts, std::int32_t& count)
{
    const std::string path = paths::ToFileSystem(storedPath);
    // One record more than the table holds is enough to tell that the file has too many.
    auto content = ReadFileStart(path, (kMaxAccounts + 1) * kExternalAccountRecordSize);
    if (!content) return content.error();
    Status read = ReadAccountListBytes(*content, accounts, count);
    // Only this message gets the path in front; a read error from ReadFileStart already names it.
    if (!read) return Error{read.error().code, path + ": " + read.error().message};
    return {};
}

Status ReadAccountListFile(std::string_view storedPath)
{
    return ReadAccountListFile(storedPath, Accounts, AccountCount);
}
