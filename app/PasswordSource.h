#pragma once
// Where the password of an own account comes from when a connection needs it. By default it is
// the account record's own field (the scrambled "account.dat"); a program that keeps passwords
// elsewhere (the desktop's keyring) gives the controller another source. A source that cannot
// give the password now (a keyring still locked) answers nothing: the check fails with its own
// code rather than sending an empty password.

#include "store/AccountRecord.h"

#include <optional>
#include <string>

// The failure code and text (code page 932) of a check whose password is not available now.
inline constexpr int kFailPasswordUnavailable = 30;
const std::string& PasswordUnavailableText();

class TPasswordSource {
public:
    virtual ~TPasswordSource() = default;
    // The password to send for `account`, or nothing when it is not available now.
    virtual std::optional<std::string> Password(const TAccountRecord& account) = 0;

    // The record's own field, always available.
    static TPasswordSource& RecordField();
};
