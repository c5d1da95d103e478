#pragma once
// The program's own account file "account.dat": the account records in table order, each text
// field scrambled with the installation's key.
//
// Failures are values (Status from platform/Result.h); nothing here throws. Error messages are
// UTF-8 texts for the event log.

#include "platform/Result.h"
#include "platform/files/Files.h"
#include "store/AccountRecord.h"
#include "store/ScrambleKey.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// A text field holds at most 255 scrambled characters, two per byte: a longer text cannot be
// carried through the file. The account editor refuses longer texts at entry.
inline constexpr std::size_t kMaxAccountTextLength = 127;

using TAccountTable = std::span<TAccountRecord, kMaxAccounts>;

// What the reading of an account file had to leave out.
struct TAccountFileDamage {
    int DamagedRecords = 0;      // named records with a text field EncodeText cannot have written
                                 // (odd length, a character that is not a hexadecimal digit)
    int RecordsBeyondLimit = 0;  // named records after the 256th
    bool Any() const noexcept { return DamagedRecords > 0 || RecordsBeyondLimit > 0; }
};

// Fills `accounts` and `count` from the bytes of an account file: each whole 1026-byte record in
// turn (a shorter tail is ignored) with its four texts unscrambled; a record whose name is empty
// is dropped, and so are damaged records and named records beyond the 256th (counted in the
// result). The flags are copied as stored.
TAccountFileDamage LoadAccountsBytes(std::string_view bytes, const TScrambleKey& key, TAccountTable accounts,
                                     std::int32_t& count);

// The bytes of an account file holding entries 0 to count − 1, each text scrambled and followed
// by zeros to the end of its field (the flags are those of the entry in memory). An error, naming the account and
// the field, when a text is longer than 127 bytes or `count` is above 256.
Result<std::string> AccountsFileBytes(std::span<const TAccountRecord> accounts, std::int32_t count,
                                      const TScrambleKey& key);

// Loads dataFolder + "/account.dat".
// - `key` is an error (the key file is missing or too short): refused, the error says why, and
//   nothing changes; an existing file is then not saved over for the run, as one that cannot be
//   read (below), even once the key is back.
// - No account file: success, `accounts` and `count` keep their values.
// - A file that cannot be read (whatever the reason): left as it is, nothing changes, every later
//   SaveAccounts into this folder is refused for the run, error.
// - Damaged records or more than 256 named records: the good records (the first 256) are loaded,
//   a copy of the file is kept as "account.dat.damaged" (user-only), and the error says how many
//   records were left out and where the copy is.
Status LoadAccounts(TAccountTable accounts, std::int32_t& count, const std::string& dataFolder,
                    const Result<TScrambleKey>& key);
// The same for Accounts and AccountCount, paths::DataFolder() and the key file beside the program.
Status LoadAccounts();

// Saves entries 0 to count − 1 to dataFolder + "/account.dat" (user-only, 0600, in a user-only
// data folder), replacing the file atomically; with count 0 or less the file is deleted instead.
// Refused, with nothing written or deleted, when `key` is an error, when the file could not be
// read by LoadAccounts in this run, and when a text is too long for the file (AccountsFileBytes). On failure the old file stays whole and the error says why
// (its code is the errno, ENOSPC for a full disk).
Status SaveAccounts(std::span<const TAccountRecord> accounts, std::int32_t count, const std::string& dataFolder,
                    const Result<TScrambleKey>& key, FileSystemCalls& calls = FileSystemCalls::Real());
// The same for Accounts and AccountCount, paths::DataFolder() and the key file beside the program.
Status SaveAccounts();
