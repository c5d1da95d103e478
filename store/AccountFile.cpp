#include "store/AccountFile.h"

#include "platform/files/Paths.h"
#include "store/DataFiles.h"
#include "store/KorvaneCrypt.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace {

constexpr std::size_t kRecordSize = sizeof(TAccountRecord);

// The fields in the order they are unscrambled.
constexpr ShortString TAccountRecord::* kTextFields[] = {
    &TAccountRecord::Password, &TAccountRecord::UserName, &TAccountRecord::POPServer, &TAccountRecord::AccountName};

const char* FieldName(ShortString TAccountRecord::* field)
{
    if (field == &TAccountRecord::Password) return "password";
    if (field == &TAccountRecord::UserName) return "user name";
    if (field == &TAccountRecord::POPServer) return "server";
    return "account name";
}

// The record with its texts unscrambled; nothing when a field is not what EncodeText writes.
std::optional<TAccountRecord> Unscramble(const TAccountRecord& stored, const TScrambleKey& key)
{
    TAccountRecord plain = stored;
    for (const auto field : kTextFields) {
        const std::string scrambled = (stored.*field).Text();
        if (scrambled.size() % 2 != 0) return std::nullopt;
        auto text = TKorvane_Crypt::DecodeText(key, scrambled);
        if (!text) return std::nullopt;
        (plain.*field).Assign(*text);
    }
    return plain;
}

std::string AccountFilePath(const std::string& dataFolder)
{
    return dataFolder + "/" + kAccountFileName;
}

}  // namespace

TAccountFileDamage LoadAccountsBytes(std::string_view bytes, const TScrambleKey& key, TAccountTable accounts,
                                     std::int32_t& count)
{
    TAccountFileDamage damage;
    std::int32_t slot = 0;
    for (std::size_t offset = 0; offset + kRecordSize <= bytes.size(); offset += kRecordSize) {
        TAccountRecord stored;
        std::memcpy(&stored, bytes.data() + offset, kRecordSize);
        // A record without a name is a removed one, whatever its other fields hold.
        if (stored.AccountName.Length() == 0) continue;
        auto plain = Unscramble(stored, key);
        if (!plain) {
            ++damage.DamagedRecords;
            continue;
        }
        if (slot == kMaxAccounts) {
            ++damage.RecordsBeyondLimit;
            continue;
        }
        accounts[static_cast<std::size_t>(slot++)] = *plain;
    }
    count = slot;
    return damage;
}

Result<std::string> AccountsFileBytes(std::span<const TAccountRecord> accounts, std::int32_t count,
                                      const TScrambleKey& key)
{
    if (count > kMaxAccounts || static_cast<std::size_t>(std::max(count, 0)) > accounts.size())
        return Error{EINVAL, "cannot save " + std::to_string(count) + " accounts: at most " +
                                 std::to_string(kMaxAccounts) + " fit the table"};
    std::string bytes;
    bytes.reserve(kRecordSize * static_cast<std::size_t>(std::max(count, 0)));
    for (std::int32_t slot = 0; slot < count; ++slot) {
        TAccountRecord stored = accounts[static_cast<std::size_t>(slot)];
        for (const auto field : kTextFields) {
            const std::string text = (stored.*field).Text();
            if (text.size() > kMaxAccountTextLength)
                return Error{EINVAL, "account " + std::to_string(slot + 1) + ": the " + FieldName(field) + " is " +
                                         std::to_string(text.size()) + " bytes long; the account file holds at most " +
                                         std::to_string(kMaxAccountTextLength)};
            // The field is built afresh: behind a text's length the record in memory holds what
            // an earlier, longer plain text left there, and a file written by an earlier version
            // holds old scrambled text. Neither may reach the file.
            ShortString scrambled{};
            scrambled.Assign(TKorvane_Crypt::EncodeText(key, text));
            stored.*field = scrambled;
        }
        bytes.append(reinterpret_cast<const char*>(&stored), kRecordSize);
    }
    return bytes;
}

Status LoadAccounts(TAccountTable accounts, std::int32_t& count, const std::string& dataFolder,
                    const Result<TScrambleKey>& key)
{
    const std::string path = AccountFilePath(dataFolder);
    if (!key) {
        // Accounts that were not read must not be replaced later in the run either, by a table
        // that holds only what was added since (the key may come back meanwhile).
        if (FileExists(path)) RefuseSavesOf(path, Error{EACCES, "the accounts were not loaded: " + key.error().message});
        return Error{key.error().code, "the accounts were not loaded: " + key.error().message};
    }
    auto content = ReadWholeFile(path);
    if (!content) {
        if (content.error().code == ENOENT) {
            AllowSavesOf(path);
            return {};
        }
        // Accounts that may only be unreadable for now are neither moved, nor deleted, nor
        // replaced by the save at exit.
        RefuseSavesOf(path, content.error());
        return Error{content.error().code, content.error().message +
                                               "; no accounts were loaded, and the file is left as it is and not saved "
                                               "over until the next start"};
    }
    AllowSavesOf(path);
    const TAccountFileDamage damage = LoadAccountsBytes(*content, key.value(), accounts, count);
    if (!damage.Any()) return {};
    // The next save writes only the loaded accounts; the copy keeps what was left out.
    auto aside = CopyDamagedFileAside(path, *content, FileAccess::UserOnly);
    std::string message = path + ": ";
    if (damage.DamagedRecords > 0)
        message += std::to_string(damage.DamagedRecords) + " damaged account records were left out; ";
    if (damage.RecordsBeyondLimit > 0)
        message += std::to_string(damage.RecordsBeyondLimit) + " accounts beyond the first " +
                   std::to_string(kMaxAccounts) + " were left out; ";
    message += aside ? "a copy of the file was kept as " + *aside : aside.error().message;
    return Error{0, message};
}

Status LoadAccounts()
{
    return LoadAccounts(Accounts, AccountCount, paths::DataFolder(), LoadScrambleKey(paths::ProgramFolder()));
}

Status SaveAccounts(std::span<const TAccountRecord> accounts, std::int32_t count, const std::string& dataFolder,
                    const Result<TScrambleKey>& key, FileSystemCalls& calls)
{
    // Without the key nothing was loaded either; deleting or rewriting the file now would lose
    // the user's accounts.
    if (!key) return Error{key.error().code, "the accounts were not saved: " + key.error().message};
    const std::string path = AccountFilePath(dataFolder);
    if (const auto refused = SavesRefused(path))
        return Error{refused->code, "the accounts were not saved: " + path + " could not be read at start (" +
                                        refused->message + ")"};
    if (count <= 0) {
        if (calls.Unlink(path.c_str()) != 0 && errno != ENOENT) {
            const int code = errno;
            return Error{code, "cannot delete " + path + ": " + std::strerror(code)};
        }
        return {};
    }
    auto bytes = AccountsFileBytes(accounts, count, key.value());
    if (!bytes) return Error{bytes.error().code, "the accounts were not saved: " + bytes.error().message};
    if (Status folder = PrepareDataFolder(dataFolder); !folder) return folder;
    return WriteFileAtomically(path, *bytes, FileAccess::UserOnly, calls);
}

Status SaveAccounts()
{
    return SaveAccounts(Accounts, AccountCount, paths::DataFolder(), LoadScrambleKey(paths::ProgramFolder()));
}
