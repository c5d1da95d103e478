#pragma once
// The lines that tell the user who wrote the new mail and about what, built from what a check
// fetched of each account's new mail. Plain C++: the bubble, the tray and the desktop
// notification show the same lines.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// What was read of one new mail's header: the sender (display name, else address) and the
// subject, UTF-8, either may be empty.
struct TNewMailHeader {
    std::int32_t MessageNumber = 0;
    std::string Sender;
    std::string Subject;
};

// One account's new mail: how many the check found, and the headers read of some of them.
struct TAccountDetails {
    std::int32_t NewCount = 0;
    std::vector<TNewMailHeader> Headers;
};

// The most lines one account gets; the rest of its new mail is counted in one line.
inline constexpr std::size_t kMailDetailsPerAccount = 10;

// The detail lines, UTF-8 plain text, in display order: accounts in the order given (the account
// table's), within an account one line per header, highest message number (newest) first, at most
// kMailDetailsPerAccount of them, then "ほか N 通" when the account's NewCount exceeds the lines
// shown for it by N. An account with no headers gets no line at all: a server that gave none
// leaves its mail to the summary alone. A line is "sender — subject"; with one of them empty, the other alone; with
// both empty, "—". Texts pass through mail::PlainText, so no line holds a control character or a
// line break.
std::vector<std::string> MailDetailLines(std::span<const TAccountDetails> accountsInTableOrder);
