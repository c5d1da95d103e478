/*
 * Defines the shared account table and its in-use count, both zero at start.
 */
#include "store/AccountRecord.h"

TAccountRecord Accounts[kMaxAccounts]{};
std::int32_t AccountCount = 0;
