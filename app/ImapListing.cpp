/*
 * Writes IMAP mailboxes as UIDL-form seen-mail lists and reads them back. FormatImapListing builds
 * a list from the UIDVALIDITY and ascending UIDs; ListingOrigin classifies a stored list by its
 * first non-blank line; CompareImapListing turns that origin into whether the new listing may be
 * compared. NewUnseenMessages then takes the keys carrying the current validity prefix from the
 * stored list and reports the unseen messages it lacks.
 */
#include "app/ImapListing.h"

#include "app/NewMail.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr std::string_view kValidityLine = "+OK IMAP UIDVALIDITY ";

std::string ValidityPrefix(std::uint32_t uidValidity)
{
    // A validity of 7 gives the key prefix "7.", so "7.12" is UID 12 under validity 7.
    return std::to_string(uidValidity) + '.';
}

// The UIDs of the keys of `previous` that carry `prefix`, ascending.
std::vector<std::uint32_t> KnownUids(std::string_view previous, const std::string& prefix)
{
    std::vector<std::uint32_t> uids;
    for (const std::string_view key : ParseListing(previous)) {
        // A key must be longer than the prefix, so a bare "7." is skipped, as is every key of
        // another validity.
        if (key.size() <= prefix.size() || key.substr(0, prefix.size()) != prefix) continue;
        std::uint32_t uid = 0;
        const char* first = key.data() + prefix.size();
        const char* last = key.data() + key.size();
        const auto [end, error] = std::from_chars(first, last, uid);
        // Only an all-digit tail that fits in 32 bits counts; "7.12x" or an overflowing number is
        // ignored.
        if (error == std::errc{} && end == last) uids.push_back(uid);
    }
    // Sorted so that NewUnseenMessages can use binary_search.
    std::sort(uids.begin(), uids.end());
    return uids;
}

}  // namespace

std::string FormatImapListing(std::uint32_t uidValidity, std::span<const std::uint32_t> uids)
{
    const std::string prefix = ValidityPrefix(uidValidity);
    std::string text;
    // Only a size estimate; the string still grows if the UIDs are longer.
    text.reserve(32 + uids.size() * (prefix.size() + 20));
    text += kValidityLine;
    text += std::to_string(uidValidity);
    text += "\r\n";
    std::size_t number = 0;
    for (const std::uint32_t uid : uids) {
        // Lines are numbered from 1; validity 7 and UIDs {3, 9} give "+OK IMAP UIDVALIDITY 7", "1
        // 7.3", "2 7.9" and ".", each ending in CRLF.
        text += std::to_string(++number);
        text += ' ';
        text += prefix;
        text += std::to_string(uid);
        text += "\r\n";
    }
    text += ".\r\n";
    return text;
}

TListingOrigin ListingOrigin(std::string_view listing)
{
    // Only the first line that is not blank tells.
    for (std::string_view rest = listing; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        while (!line.empty() && static_cast<unsigned char>(line.front()) <= 32) line.remove_prefix(1);
        while (!line.empty() && static_cast<unsigned char>(line.back()) <= 32) line.remove_suffix(1);
        if (!line.empty()) {
            // The IMAP form needs the exact first-line text followed by digits only that fit in 32
            // bits.
            if (line.substr(0, kValidityLine.size()) == kValidityLine) {
                const std::string_view number = line.substr(kValidityLine.size());
                std::uint32_t validity = 0;
                const auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), validity);
                if (error == std::errc{} && stop == number.data() + number.size()) return {TListingOrigin::Kind::Imap, validity};
            }
            // Any other first line, including a malformed validity line, counts as POP3.
            return {TListingOrigin::Kind::Pop3, 0};
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    // No line but blanks, or an empty string: no protocol wrote it.
    return {};
}

TImapComparison CompareImapListing(std::string_view previous, std::uint32_t uidValidity)
{
    const TListingOrigin origin = ListingOrigin(previous);
    switch (origin.kind) {
    case TListingOrigin::Kind::Empty: return TImapComparison::Comparable;
    case TListingOrigin::Kind::Pop3: return TImapComparison::ProtocolChanged;
    case TListingOrigin::Kind::Imap:
        return origin.uidValidity == uidValidity ? TImapComparison::Comparable : TImapComparison::ValidityChanged;
    }
    // Reached only for a value outside the enum, which is then treated as another protocol.
    return TImapComparison::ProtocolChanged;
}

std::vector<std::int32_t> NewUnseenMessages(std::string_view previous, std::uint32_t uidValidity,
                                            std::span<const std::uint32_t> all, std::span<const std::uint32_t> unseen)
{
    const std::vector<std::uint32_t> known = KnownUids(previous, ValidityPrefix(uidValidity));
    std::vector<std::int32_t> fresh;
    // Walking `unseen` backwards yields the highest sequence numbers first.
    for (auto it = unseen.rbegin(); it != unseen.rend(); ++it) {
        const auto at = std::lower_bound(all.begin(), all.end(), *it);
        // A message that arrived between the two searches is left to the next check, which lists it.
        if (at == all.end() || *at != *it) continue;
        if (std::binary_search(known.begin(), known.end(), *it)) continue;
        // The sequence number is the index in `all` plus 1: with all {3, 5, 9}, unseen {5, 9} and
        // known {5}, the result is {3}.
        fresh.push_back(static_cast<std::int32_t>(at - all.begin() + 1));
    }
    return fresh;
}
