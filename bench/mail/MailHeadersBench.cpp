// SummariseHeaders on header blocks as large as it reads (64 KB), made of values that GMime's
// decoders take time growing with the square of their length for, against a baseline measured
// in the same run: an ordinary block of the same size (a From of 1,000 addresses and a long
// subject in encoded words). The limits on From and Subject keep the hostile blocks within a
// small multiple of the ordinary one.
//
// Prints  BENCH mail_headers_<kind> value=<ns> baseline=<ns> ratio=<v/b>  per hostile kind.

#include "mail/HeaderSummary.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

// `field` followed by `unit` over and over, as one header of a block of about 64 KB.
std::string Block(std::string_view field, std::string_view unit)
{
    std::string block(field);
    while (block.size() + unit.size() + 4 < mail::kHeaderBlockLimit) block += unit;
    return block + "\r\n\r\n";
}

std::string OrdinaryBlock()
{
    std::string block = "From: =?UTF-8?B?5pel5pys?= <first@example.jp>";
    for (int i = 1; i < 1000; ++i) {
        block += ",\r\n Person " + std::to_string(i) + " <p" + std::to_string(i) + "@example.jp>";
    }
    block += "\r\nSubject: ";
    while (block.size() + 60 < mail::kHeaderBlockLimit) block += "=?UTF-8?B?44GC44GC44GC44GC?=\r\n ";
    return block + "\r\n\r\n";
}

double BestNanoseconds(const std::string& block)
{
    double best = 1e300;
    for (int round = 0; round < 7; ++round) {
        const auto start = Clock::now();
        const mail::HeaderSummary summary = mail::SummariseHeaders(block);
        const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
        if (summary.sender.size() + summary.subject.size() > block.size() * 3) std::puts("?");
        best = std::min(best, elapsed.count());
    }
    return best;
}

}  // namespace

int main()
{
    struct Kind {
        const char* name;
        std::string block;
    };
    const Kind kinds[] = {
        {"mail_headers_from_bare_words", Block("From: ", "a,")},
        {"mail_headers_from_phrases", Block("From: ", "a b, ")},
        {"mail_headers_subject_unfinished_words", Block("Subject: ", "=?UTF-8?B?a ")},
        {"mail_headers_subject_unreadable_iso2022jp", Block("Subject: \x1b$B", ")!")},  // row 9: not in code page 932
    };
    const std::string ordinary = OrdinaryBlock();
    for (const Kind& kind : kinds) {
        // Alternate the two, so that both see the same machine load.
        double value = 1e300;
        double baseline = 1e300;
        for (int pass = 0; pass < 3; ++pass) {
            value = std::min(value, BestNanoseconds(kind.block));
            baseline = std::min(baseline, BestNanoseconds(ordinary));
        }
        std::printf("BENCH %s value=%.0f baseline=%.0f ratio=%.3f\n", kind.name, value, baseline, value / baseline);
    }
}
