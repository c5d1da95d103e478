// One whole check cycle over 256 accounts, each answering UIDL with 10,000 messages of which 10
// are new since the previous check, on the in-memory transport in virtual time: the controller
// with everything it does (bubble texts, log entries, the comparison, the seen-mail lists kept
// and written after the check), against a baseline measured in the same run: the same listings
// collected by one TKorvanePOP3 and compared with CountNewEntries, without the cycle.
//
// The seen-mail list files go to a folder in /dev/shm when there is one, so that the figure is
// the program's work and not the speed of the disk under the benchmark.
//
// Prints  BENCH check_cycle_256 value=<ns> baseline=<ns> ratio=<v/b>

#include "app/MainController.h"
#include "app/NewMail.h"
#include "bench/support/QuietPresentation.h"
#include "store/ConfigRecord.h"
#include "testdoubles/InMemoryTransport.h"
#include "testdoubles/VirtualEventLoop.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kAccounts = 256;
constexpr int kMessages = 10'000;
constexpr int kNew = 10;

// Message ids first..first+count-1 of account `account`, as one UIDL answer.
std::string UidlAnswer(int account, int first, int count)
{
    std::string text = "+OK " + std::to_string(count) + " messages\r\n";
    char line[64];
    for (int i = 0; i < count; ++i) {
        const int n = std::snprintf(line, sizeof line, "%d %04X%012X\r\n", i + 1, static_cast<unsigned>(account),
                                    static_cast<unsigned>(first + i) * 2654435761u);
        text.append(line, static_cast<std::size_t>(n));
    }
    return text + ".\r\n";
}

std::vector<std::string> Pieces(const std::string& answer)
{
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < answer.size(); at += 1024) pieces.push_back(answer.substr(at, 1024));
    return pieces;
}

// Serves connection i with the pieces of account i % 256: the cycle and the baseline both visit
// the accounts in table order.
class Servers {
public:
    explicit Servers(const std::vector<std::vector<std::string>>& answers) : answers_(answers) {}

    void Accept(std::shared_ptr<inmemory::InMemoryPeer> peer)
    {
        const auto& pieces = answers_[static_cast<std::size_t>(connections_++ % kAccounts)];
        peer_ = std::move(peer);
        pending_.clear();
        peer_->OnData = [this, &pieces](std::string_view bytes) {
            pending_.append(bytes);
            for (auto end = pending_.find("\r\n"); end != std::string::npos; end = pending_.find("\r\n")) {
                const std::string command = pending_.substr(0, end);
                pending_.erase(0, end + 2);
                if (command == "UIDL") {
                    for (const auto& piece : pieces) peer_->Write(piece);
                } else {
                    peer_->Write("+OK\r\n");
                }
            }
        };
        peer_->Write("+OK ready\r\n");
    }

private:
    const std::vector<std::vector<std::string>>& answers_;
    std::shared_ptr<inmemory::InMemoryPeer> peer_;
    std::string pending_;
    int connections_ = 0;
};

void Fail(const char* what)
{
    std::fprintf(stderr, "bench_cycle: %s\n", what);
    std::exit(1);
}

std::string BenchFolder()
{
    const std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/lumiquill-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot make a folder");
    return pattern;
}

}  // namespace

int main()
{
    std::vector<std::string> previous(kAccounts);
    std::vector<std::vector<std::string>> answers(kAccounts);
    for (int i = 0; i < kAccounts; ++i) {
        previous[static_cast<std::size_t>(i)] = UidlAnswer(i, 0, kMessages);
        answers[static_cast<std::size_t>(i)] = Pieces(UidlAnswer(i, kNew, kMessages));
    }
    const std::string folder = BenchFolder();

    Config = TConfigRecord{};
    Config.NotifyMode = 1;
    Config.LogMode = 1;  // the default: errors and system entries only
    Config.CheckInterval = 0.5;
    AccountCount = kAccounts;
    for (int i = 0; i < kAccounts; ++i) {
        Accounts[i] = TAccountRecord{};
        Accounts[i].AccountName.Assign("account" + std::to_string(i));
        Accounts[i].POPServer.Assign("192.0.2.1");
        Accounts[i].UserName.Assign("bench");
        Accounts[i].Password.Assign("bench");
    }

    // The cycle.
    VirtualEventLoop loop;
    inmemory::InMemoryTransport transport(loop);
    Servers cycleServers(answers);
    transport.SetAcceptor([&](std::shared_ptr<inmemory::InMemoryPeer> peer) { cycleServers.Accept(std::move(peer)); });
    TQuietPresentation screen;
    TMainController controller(loop, screen, folder, transport);
    controller.ApplyCheckInterval();
    auto cycleOnce = [&] {
        for (int i = 0; i < kAccounts; ++i) LastListings[i] = previous[static_cast<std::size_t>(i)];
        const auto start = Clock::now();
        controller.CheckNow();
        for (int step = 0; step <= kAccounts + 1 && !controller.Announcing(); ++step) loop.Advance(kCheckAccountIntervalMs);
        const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
        if (!controller.Announcing()) Fail("the cycle did not end in an announcement");
        for (int i = 0; i < kAccounts; ++i)
            if (controller.MailCounts()[static_cast<std::size_t>(i)] != kNew) Fail("the cycle missed an account's new mail");
        controller.StopSound();
        return elapsed.count();
    };

    // The baseline: the same sessions and comparisons, nothing else.
    inmemory::InMemoryTransport baseTransport(loop);
    Servers baseServers(answers);
    baseTransport.SetAcceptor([&](std::shared_ptr<inmemory::InMemoryPeer> peer) { baseServers.Accept(std::move(peer)); });
    TKorvanePOP3 pop(loop, baseTransport);
    std::vector<std::string> seen(kAccounts);
    int current = 0;
    std::int32_t newCount = 0;
    int found = 0;  // accounts whose listing arrived and showed the new mail
    pop.SetAddress("192.0.2.1");
    pop.SetUsername("bench");
    pop.SetPassword("bench");
    pop.OnLoginSuccess = [](TKorvanePOP3*, TKorvanePOP3HandleMode& mode, std::int32_t&) { mode = KvPHM_GETUIDL; };
    pop.OnUidlSuccess = [&](TKorvanePOP3* sender, std::int32_t, const std::string& list, TKorvanePOP3HandleMode&, std::int32_t&) {
        std::string old = std::exchange(seen[static_cast<std::size_t>(current)], list);
        CountNewEntries(seen[static_cast<std::size_t>(current)], old, newCount);
        if (newCount == kNew) ++found;
        sender->Disconnect();
    };
    auto baselineOnce = [&] {
        seen = previous;
        found = 0;
        const auto start = Clock::now();
        for (current = 0; current < kAccounts; ++current) {
            pop.Connect();
            loop.RunPosted();
        }
        const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
        if (found != kAccounts) Fail("the baseline missed an account's new mail");
        return elapsed.count();
    };

    double value = 1e300;
    double baseline = 1e300;
    for (int run = 0; run < 3; ++run) {
        baseline = std::min(baseline, baselineOnce());
        value = std::min(value, cycleOnce());
    }
    std::filesystem::remove_all(folder);
    std::printf("BENCH check_cycle_256 value=%.0f baseline=%.0f ratio=%.3f\n", value, baseline, value / baseline);
    return 0;
}
