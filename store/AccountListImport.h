#pragma once
// Reading the account list file of the maker's mail client (".kvmadat"): 2576-byte records, no
// header, read only. Four texts of each record become an entry of the account table, byte for
// byte (length byte and the bytes behind it included), without unscrambling or any check.

#include "platform/Result.h"
#include "store/AccountFile.h"

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::size_t kExternalAccountRecordSize = 2576;

// Where the four texts this program reads stand in an external record.
inline constexpr std::size_t kExternalAccountNameOffset = 0;
inline constexpr std::size_t kExternalServerOffset = 772;
inline constexpr std::size_t kExternalUserNameOffset = 1284;
inline constexpr std::size_t kExternalPasswordOffset = 1540;

// Takes the whole records of `bytes` (a shorter tail is ignored) into entries 0, 1, ... of
// `accounts` and sets `count` to their number. Records with an empty name are taken like any
// other. APOPAuth and DigestMode of every taken entry become 0 (USER and PASS, hex digest): the
// file carries no setting of its own for them. More than 256 records: the first 256 are taken,
// `count` is 256, and the result is an error.
Status ReadAccountListBytes(std::string_view bytes, TAccountTable accounts, std::int32_t& count);

// ReadAccountListBytes on the file at `storedPath` (a stored path, code page 932). A file that
// cannot be opened or read is an error, and `accounts` and `count` are unchanged. Success is what
// callers that want a number know as 0, an error as −1. Messages are UTF-8.
Status ReadAccountListFile(std::string_view storedPath, TAccountTable accounts, std::int32_t& count);
// The same for Accounts and AccountCount.
Status ReadAccountListFile(std::string_view storedPath);
