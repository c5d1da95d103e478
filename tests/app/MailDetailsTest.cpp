/*
 * Checks MailDetailLines, which turns each account's new-mail count and fetched headers into
 * display lines. Accounts come in table order, and each account's headers are sorted by message
 * number, highest first. At most ten are shown as "sender — subject", followed by a line counting
 * the new mails not shown. The table cases run under SCOPED_TRACE so a failure names its case, and
 * the second test checks that header texts are flattened into one plain line.
 */
#include "app/MailDetails.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Headers numbered first..last (inclusive, either direction), sender "sN", subject "tN".
std::vector<TNewMailHeader> Numbered(int first, int last)
{
    // Stepping by +1 or -1 and breaking only after last is pushed makes the range inclusive in
    // either direction; first equal to last yields one header.
    std::vector<TNewMailHeader> headers;
    const int step = first <= last ? 1 : -1;
    for (int n = first;; n += step) {
        headers.push_back({n, "s" + std::to_string(n), "t" + std::to_string(n)});
        if (n == last) break;
    }
    return headers;
}

// The rest count is the new-mail count minus the lines shown. With 15 new and 12 headers, s12 to
// s3 are shown and 5 are counted; with 1000 new and 10 headers, 990 are counted. An account with
// headers but zero new mail adds nothing.
TEST(MailDetailLines, OrderLimitAndRest)
{
    const struct {
        const char* name;
        std::vector<TAccountDetails> accounts;
        Lines lines;
    } cases[] = {
        {"nothing", {}, {}},
        {"newest first by message number", {{3, {{5, "a", "x"}, {12, "b", "y"}, {7, "c", "z"}}}},
         {"b — y", "c — z", "a — x"}},
        {"one text empty: the other alone; both: a dash", {{3, {{3, "", "only subject"}, {2, "only sender", ""}, {1, "", ""}}}},
         {"only subject", "only sender", "—"}},
        {"ten shown, newest, the rest counted", {{15, Numbered(1, 12)}},
         {"s12 — t12", "s11 — t11", "s10 — t10", "s9 — t9", "s8 — t8", "s7 — t7", "s6 — t6", "s5 — t5",
          "s4 — t4", "s3 — t3", "ほか 5 通"}},
        {"a big mailbox: ten read of a thousand", {{1000, Numbered(991, 1000)}},
         {"s1000 — t1000", "s999 — t999", "s998 — t998", "s997 — t997", "s996 — t996", "s995 — t995",
          "s994 — t994", "s993 — t993", "s992 — t992", "s991 — t991", "ほか 990 通"}},
        {"fewer headers than new mail", {{4, {{8, "a", "x"}, {9, "b", "y"}}}}, {"b — y", "a — x", "ほか 2 通"}},
        {"no rest line when all are shown", {{2, {{1, "a", "x"}, {2, "b", "y"}}}}, {"b — y", "a — x"}},
        {"an account without headers shows nothing", {{3, {}}, {1, {{4, "a", "x"}}}}, {"a — x"}},
        {"accounts in table order, each with its own rest",
         {{3, {{2, "a", "x"}}}, {0, {}}, {1, {{9, "b", "y"}}}},
         {"a — x", "ほか 2 通", "b — y"}},
    };
    // Each case's name is pushed onto the trace, so a mismatch reports which table row failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MailDetailLines(c.accounts), c.lines);
    }
}

// The sender here becomes empty once controls are removed, so the second line is the subject alone
// with no dash.
TEST(MailDetailLines, TextsAreOneLineOfPlainText)
{
    const std::vector<TAccountDetails> accounts{
        {2,
         {{2, "Eve\r\n\tAdmin", "a\x01" "b \xE2\x80\xAE" "gnp.exe"},
          {1, "\xE2\x80\x8F", "<img src=x> & \xF0\x9F\x93\xA7 \xED\x95\x9C"}}}};
    // Line breaks and tabs become one space, controls and bidirectional overrides go, markup stays
    // as characters, and a sender left empty by that leaves the subject alone.
    EXPECT_EQ(MailDetailLines(accounts),
              (Lines{"Eve Admin — ab gnp.exe", "<img src=x> & \xF0\x9F\x93\xA7 \xED\x95\x9C"}));
}

}  // namespace
