// CountNewEntries on two UIDL listings (1% of the new one not in the old one), against a baseline
// measured in the same run: one hash set of the old keys built and probed with the new keys, on
// keys split beforehand. The difference is the cost of reading the responses; both must grow
// linearly with the listing.
//
// Prints  BENCH count_new_<n> value=<ns> baseline=<ns> ratio=<v/b>  per listing size, and
//         BENCH count_new_linearity value=<ns at 100k> baseline=<10 x ns at 10k> ratio=<v/b>,
//         BENCH count_new_growth value=<our time 100k/10k> baseline=<baseline's 100k/10k> ratio=<v/b>.

#include "app/NewMail.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A UIDL id in the form a common server gives: the mailbox's validity and the message's uid, in hex.
std::string Id(int uid)
{
    char id[24];
    std::snprintf(id, sizeof id, "%08X%08X", 0x5F3A1B2Cu, static_cast<unsigned>(uid));
    return id;
}

// The uids first..first+count-1 as a UIDL response, and their ids.
std::string Listing(int first, int count, std::vector<std::string>& ids)
{
    std::string text = "+OK " + std::to_string(count) + " messages\r\n";
    for (int i = 0; i < count; ++i) {
        ids.push_back(Id(first + i));
        text += std::to_string(i + 1) + " " + ids.back() + "\r\n";
    }
    return text + ".\r\n";
}

template <typename Work>
double BestNanoseconds(int rounds, int repeats, Work&& work)
{
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < repeats; ++i) work();
        const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
        best = std::min(best, elapsed.count() / repeats);
    }
    return best;
}

volatile std::int64_t sink;

struct Figures {
    double value;
    double baseline;
};

Figures Measure(int entries)
{
    const int fresh = entries / 100;
    std::vector<std::string> oldIds, newIds;
    const std::string previous = Listing(1, entries, oldIds);
    const std::string now = Listing(1 + fresh, entries, newIds);
    std::vector<std::string_view> oldKeys(oldIds.begin(), oldIds.end());
    std::vector<std::string_view> newKeys(newIds.begin(), newIds.end());

    std::int32_t count = 0;
    CountNewEntries(now, previous, count);
    if (count != fresh) {
        std::fprintf(stderr, "CountNewEntries gave %d, expected %d\n", count, fresh);
        std::exit(1);
    }

    const int repeats = std::max(1, 1'000'000 / entries);
    const int rounds = 15;
    Figures figures{};
    // Alternate the two, so that both see the same machine load.
    figures.value = 1e300;
    figures.baseline = 1e300;
    for (int pass = 0; pass < 3; ++pass) {
        figures.value = std::min(figures.value, BestNanoseconds(rounds, repeats, [&] {
            std::int32_t n = 0;
            CountNewEntries(now, previous, n);
            sink = n;
        }));
        figures.baseline = std::min(figures.baseline, BestNanoseconds(rounds, repeats, [&] {
            std::unordered_set<std::string_view> set;
            set.reserve(oldKeys.size());
            set.insert(oldKeys.begin(), oldKeys.end());
            std::int64_t n = 0;
            for (std::string_view key : newKeys) n += set.contains(key) ? 0 : 1;
            sink = n;
        }));
    }
    return figures;
}

// Times in whole nanoseconds, growth factors to three decimals.
void Print(const char* name, double value, double baseline, int decimals = 0)
{
    std::printf("BENCH %s value=%.*f baseline=%.*f ratio=%.3f\n", name, decimals, value, decimals, baseline,
                value / baseline);
}

}  // namespace

int main()
{
    const Figures small = Measure(10'000);
    Print("count_new_10k", small.value, small.baseline);
    const Figures large = Measure(100'000);
    Print("count_new_100k", large.value, large.baseline);
    Print("count_new_linearity", large.value, 10 * small.value);
    // Past the caches every hash set slows per key; this sets our growth against the baseline's.
    Print("count_new_growth", large.value / small.value, large.baseline / small.baseline, 3);
    return 0;
}
