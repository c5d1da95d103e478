#pragma once
// The desktop's keyring as the account logic sees it: entries found by an account's server text
// and user name, read, written and deleted asynchronously. Every answer arrives later from the
// loop, never inside the call that asked; nothing here ever waits for the keyring (a locked one
// may keep an answer back while the desktop asks the user to unlock it).
//
// Plain C++: the program's implementation sits in platform/desktop/qt (over QtKeychain), the
// tests' in tests/app.

#include "store/AccountRecord.h"

#include <compare>
#include <functional>
#include <string>

// Which entry holds an account's password. Two accounts with the same server text and user name
// share it. Texts are code page 932, as in the account record.
struct TKeyringKey {
    std::string Server;
    std::string User;
    auto operator<=>(const TKeyringKey&) const = default;
};

TKeyringKey KeyringKeyOf(const TAccountRecord& account);

enum class TKeyringStatus {
    Ok,
    NotFound,     // no such entry
    Unavailable,  // locked and not unlocked (a declined prompt), access refused, or no keyring service
    Failed,       // anything else
};

class TKeyring {
public:
    virtual ~TKeyring() = default;
    using TReadDone = std::function<void(TKeyringStatus status, const std::string& password)>;
    using TDone = std::function<void(TKeyringStatus status)>;
    virtual void Read(const TKeyringKey& key, TReadDone done) = 0;
    // Replaces an entry of the same key.
    virtual void Write(const TKeyringKey& key, const std::string& password, TDone done) = 0;
    virtual void Delete(const TKeyringKey& key, TDone done) = 0;
};
