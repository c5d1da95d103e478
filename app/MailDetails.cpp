/*
 * Turns each account's fetched headers into display lines: it sorts pointers to the headers by
 * message number, descending, keeps the first kMailDetailsPerAccount, and adds a count line for
 * the remainder.
 */
#include "app/MailDetails.h"

#include "mail/PlainText.h"

#include <algorithm>

namespace {

constexpr const char* kDash = "—";

std::string DetailLine(const TNewMailHeader& header)
{
    const std::string sender = mail::PlainText(header.Sender);
    const std::string subject = mail::PlainText(header.Subject);
    if (sender.empty() && subject.empty()) return kDash;
    if (sender.empty()) return subject;
    if (subject.empty()) return sender;
    return sender + " " + kDash + " " + subject;
}

}  // namespace

std::vector<std::string> MailDetailLines(std::span<const TAccountDetails> accountsInTableOrder)
{
    std::vector<std::string> lines;
    for (const TAccountDetails& account : accountsInTableOrder) {
        // Skipped even when NewCount is positive, so no count line appears without headers.
        if (account.Headers.empty()) continue;
        // Pointers, so sorting moves no header strings.
        std::vector<const TNewMailHeader*> newestFirst;
        newestFirst.reserve(account.Headers.size());
        for (const TNewMailHeader& header : account.Headers) newestFirst.push_back(&header);
        // Stable, so two headers of one number keep the order they came in.
        std::stable_sort(newestFirst.begin(), newestFirst.end(),
                         [](const TNewMailHeader* a, const TNewMailHeader* b) { return a->MessageNumber > b->MessageNumber; });
        const std::size_t shown = std::min(newestFirst.size(), kMailDetailsPerAccount);
        for (std::size_t i = 0; i < shown; ++i) lines.push_back(DetailLine(*newestFirst[i]));
        // Signed, so headers beyond NewCount give a negative rest and no line. Example: NewCount
        // 14 with 12 headers shows 10, rest 4.
        const std::int64_t rest = static_cast<std::int64_t>(account.NewCount) - static_cast<std::int64_t>(shown);
        if (rest > 0) lines.push_back("ほか " + std::to_string(rest) + " 通");
    }
    return lines;
}
