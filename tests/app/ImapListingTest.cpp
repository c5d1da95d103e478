// An IMAP mailbox as a seen-mail list, and what counts as new mail on IMAP.

#include "app/ImapListing.h"
#include "app/NewMail.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Uids = std::vector<std::uint32_t>;
using Numbers = std::vector<std::int32_t>;

// The listing is built in the shape of a POP3 UIDL answer, so ParseListing reads IMAP and POP3
// lists alike. The header line carries the validity, and each key joins validity and UID with a
// dot. For example, validity 1700000000 and UID 7 at the second position give the line "2
// 1700000000.7".
TEST(ImapListing, IsAUidlFormListWhoseKeysCarryTheUidValidity)
{
    // 4294967295 is the largest 32-bit UID. It must print in full, with no sign or wrap-around.
    const Uids uids{3, 7, 4294967295u};
    const std::string listing = FormatImapListing(1700000000u, uids);
    EXPECT_EQ(listing, "+OK IMAP UIDVALIDITY 1700000000\r\n"
                       "1 1700000000.3\r\n2 1700000000.7\r\n3 1700000000.4294967295\r\n.\r\n");
    // The comparison of listings reads it like any UIDL answer.
    EXPECT_EQ(ParseListing(listing), (std::vector<std::string_view>{"1700000000.3", "1700000000.7", "1700000000.4294967295"}));
    // An empty mailbox still gives the header and the terminating dot, so its validity is kept
    // even with no keys.
    EXPECT_EQ(FormatImapListing(9, {}), "+OK IMAP UIDVALIDITY 9\r\n.\r\n");
}

// ListingOrigin tells from a stored list's header which protocol wrote it, and with which
// validity.
TEST(ImapListing, TellsWhoWroteAList)
{
    using K = TListingOrigin::Kind;
    const struct {
        const char* name;
        std::string list;
        K kind;
        std::uint32_t validity;
    } cases[] = {
        {"nothing", "", K::Empty, 0},
        {"blanks only", "\r\n \r\n", K::Empty, 0},
        {"IMAP", FormatImapListing(42, Uids{1, 2}), K::Imap, 42},
        {"IMAP, empty mailbox", FormatImapListing(42, {}), K::Imap, 42},
        {"POP3 UIDL", "+OK\r\n1 abc\r\n.\r\n", K::Pop3, 0},
        {"POP3, empty mailbox", "+OK 0 messages\r\n.\r\n", K::Pop3, 0},
        {"POP3 LIST", "+OK 2 messages\r\n1 120\r\n2 300\r\n.\r\n", K::Pop3, 0},
        {"a damaged validity", "+OK IMAP UIDVALIDITY 12x\r\n1 12.1\r\n.\r\n", K::Pop3, 0},
        {"a validity beyond 32 bits", "+OK IMAP UIDVALIDITY 4294967296\r\n.\r\n", K::Pop3, 0},
    };
    // Blank lines alone count as empty. A header whose validity is not plain digits, or does not
    // fit 32 bits (4294967296 is one past the limit), is read as an ordinary POP3 answer with
    // validity 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TListingOrigin origin = ListingOrigin(c.list);
        EXPECT_EQ(origin.kind, c.kind);
        EXPECT_EQ(origin.uidValidity, c.validity);
    }
    // An empty list compares with any validity. A list made under validity 5 is only comparable
    // with 5, and a POP3 list never is.
    EXPECT_EQ(CompareImapListing("", 5), TImapComparison::Comparable);
    EXPECT_EQ(CompareImapListing(FormatImapListing(5, Uids{1}), 5), TImapComparison::Comparable);
    EXPECT_EQ(CompareImapListing(FormatImapListing(5, Uids{1}), 6), TImapComparison::ValidityChanged);
    EXPECT_EQ(CompareImapListing("+OK\r\n1 abc\r\n.\r\n", 5), TImapComparison::ProtocolChanged);
}

TEST(ImapListing, NewMailIsUnseenAndNotInTheList)
{
    // UIDs 10 to 14 sit at sequence numbers 1 to 5, so UID 11 is number 2 and UID 14 is number 5.
    const Uids all{10, 11, 12, 13, 14};
    const struct {
        const char* name;
        std::string previous;
        Uids unseen;
        Numbers expected;  // sequence numbers, newest first
    } cases[] = {
        {"first check: every unseen message", "", {11, 14}, {5, 2}},
        {"read elsewhere is not news", FormatImapListing(7, Uids{10, 11, 12}), {12}, {}},
        {"arrived since, unseen", FormatImapListing(7, Uids{10, 11, 12}), {11, 13, 14}, {5, 4}},
        {"arrived since, already read elsewhere", FormatImapListing(7, Uids{10, 11, 12}), {}, {}},
        {"keys of another validity are not ours", FormatImapListing(8, Uids{10, 11, 12, 13, 14}), {13}, {4}},
        {"unseen but not listed yet: the next check", FormatImapListing(7, Uids{10}), {14, 15}, {5}},
    };
    // In "arrived since, unseen", UID 11 was already listed and drops out, while 13 and 14 give
    // {5, 4}. Under another validity no old key matches, so only unseen 13 counts. UID 15 is not
    // yet in the mailbox's list and is skipped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NewUnseenMessages(c.previous, 7, all, c.unseen), c.expected);
    }
}

// The mailbox holds UIDs 3, 6, ... 300000, and the stored list covers the first 99990 of them. Of
// the last 50000 unseen messages, only the 10 unlisted ones are new: sequence numbers 100000 down
// to 99991.
TEST(ImapListing, ComparesALargeMailboxInOnePass)
{
    Uids all;
    for (std::uint32_t uid = 1; uid <= 100000; ++uid) all.push_back(uid * 3);
    const std::string previous = FormatImapListing(1, std::span(all).first(99990));
    const Uids unseen(all.begin() + 50000, all.end());
    const Numbers fresh = NewUnseenMessages(previous, 1, all, unseen);
    ASSERT_EQ(fresh.size(), 10u);
    EXPECT_EQ(fresh.front(), 100000);
    EXPECT_EQ(fresh.back(), 99991);
}

}  // namespace
