#pragma once
// An IMAP account's mailbox kept as a seen-mail list. The lists and their files hold listing
// answers in the UIDL form, so an IMAP mailbox is written in that form too: a first line naming
// the mailbox's UIDVALIDITY, one "n key" line per message (n its sequence number, key the
// UIDVALIDITY and the UID: "v.uid"), and ".". A list therefore also tells which protocol wrote it,
// and whether its UIDs still mean the same messages.
//
// What is new on IMAP is not what POP3 calls new: a message already read on another device is
// not news. New mail is the unseen messages whose keys the list does not hold.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The list of a mailbox whose UIDs (ascending) are `uids`.
std::string FormatImapListing(std::uint32_t uidValidity, std::span<const std::uint32_t> uids);

// Who wrote a seen-mail list: nobody (no line but blanks), the IMAP form, or else a POP3 answer
// (even one without entries: that account was checked over POP3).
struct TListingOrigin {
    enum class Kind { Empty, Pop3, Imap } kind = Kind::Empty;
    std::uint32_t uidValidity = 0;  // for Imap
};
TListingOrigin ListingOrigin(std::string_view listing);

// How a new IMAP listing stands to the list it is compared with.
enum class TImapComparison {
    Comparable,       // an IMAP list of the same UIDVALIDITY, or no list yet
    ValidityChanged,  // the server renumbered the mailbox: its UIDs no longer mean the same messages
    ProtocolChanged,  // a POP3 account's list: the account was switched to IMAP at this position
};
TImapComparison CompareImapListing(std::string_view previous, std::uint32_t uidValidity);

// The new mail of an IMAP mailbox: the UIDs of `unseen` that are also in `all` (both ascending)
// and whose keys `previous` does not hold. Returned as sequence numbers (the position in `all`,
// from 1), the highest first. `previous` must be Comparable; an empty one holds nothing.
std::vector<std::int32_t> NewUnseenMessages(std::string_view previous, std::uint32_t uidValidity,
                                            std::span<const std::uint32_t> all, std::span<const std::uint32_t> unseen);
