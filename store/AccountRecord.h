#pragma once
// TAccountRecord: one POP3 account, 1026 bytes, the same layout in memory and in "account.dat".
// In memory the four text fields always hold plain texts.

#include "store/ShortString.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct TAccountRecord {
    ShortString AccountName;   // an account with an empty name is not loaded
    ShortString POPServer;     // host, host:port, pop3s://host[:port] or pop3+starttls://host[:port]
    ShortString UserName;
    ShortString Password;
    std::uint8_t APOPAuth;     // 1 = APOP, 0 = USER and PASS
    std::uint8_t DigestMode;   // 0 = hex text, 1 = the 16 raw bytes; other values leave the session's setting
};

static_assert(std::is_standard_layout_v<TAccountRecord> && std::is_trivially_copyable_v<TAccountRecord>);
static_assert(sizeof(TAccountRecord) == 1026);
static_assert(offsetof(TAccountRecord, AccountName) == 0);
static_assert(offsetof(TAccountRecord, POPServer) == 256);
static_assert(offsetof(TAccountRecord, UserName) == 512);
static_assert(offsetof(TAccountRecord, Password) == 768);
static_assert(offsetof(TAccountRecord, APOPAuth) == 1024);
static_assert(offsetof(TAccountRecord, DigestMode) == 1025);

constexpr int kMaxAccounts = 256;

// The account list in use; entries from AccountCount on are not in use. Every per-account table
// is indexed by the account's position here.
extern TAccountRecord Accounts[kMaxAccounts];
extern std::int32_t AccountCount;
