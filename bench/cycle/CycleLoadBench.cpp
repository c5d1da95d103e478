// The largest load the program allows: 256 accounts of 100,000 messages each, with unique ids of
// 16 characters (about 0.6 GB of listings for one copy of every account's list), 10 of them new
// since the previous check, on the in-memory transport in virtual time. The servers write each
// answer as it is asked for, so that they hold no copy of their own.
//
//   check_cycle_256x100k         one whole cycle's CPU time, against collecting the same
//                                listings with one TKorvanePOP3 and comparing them with
//                                CountNewEntries alone (goal ratio <= 1.3)
//   check_cycle_256x100k_memory  the peak resident memory of the process during the first
//                                cycle, against the bytes of the listings the program then holds
//                                (the seen-mail lists and the listings waiting for OK; goal <= 1.3)
//   check_cycle_256x100k_save    the time the OK takes to write the 256 changed lists, against
//                                writing the same bytes to the same number of files plainly (one
//                                open, write and close each)
//
// The list files go to a folder in /dev/shm when there is one. The memory figure is measured
// first, from a process that holds nothing else of size; Linux's VmHWM is reset just before.
//
// Prints  BENCH <name> value=<v> baseline=<b> ratio=<v/b>  (ns for times, KiB for memory).

#include "app/MainController.h"
#include "app/NewMail.h"
#include "app/SeenLists.h"
#include "bench/support/QuietPresentation.h"
#include "store/ConfigRecord.h"
#include "testdoubles/InMemoryTransport.h"
#include "testdoubles/VirtualEventLoop.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kAccounts = 256;
constexpr int kMessages = 100'000;
constexpr int kNew = 10;

// Message ids first..first+count-1 of account `account` as one UIDL answer, written into `out`.
void UidlAnswer(std::string& out, int account, int first, int count)
{
    out.clear();
    out.reserve(static_cast<std::size_t>(count) * 26 + 32);
    out += "+OK " + std::to_string(count) + " messages\r\n";
    char line[64];
    for (int i = 0; i < count; ++i) {
        const int n = std::snprintf(line, sizeof line, "%d %04X%012X\r\n", i + 1, static_cast<unsigned>(account),
                                    static_cast<unsigned>(first + i) * 2654435761u);
        out.append(line, static_cast<std::size_t>(n));
    }
    out += ".\r\n";
}

// Serves connection i as account i % 256 would: the answer to UIDL is made when it is asked for
// and handed over in receives of 1 KB.
class Servers {
public:
    void Accept(std::shared_ptr<inmemory::InMemoryPeer> peer)
    {
        const int account = connections_++ % kAccounts;
        peer_ = std::move(peer);
        pending_.clear();
        peer_->OnData = [this, account](std::string_view bytes) {
            pending_.append(bytes);
            for (auto end = pending_.find("\r\n"); end != std::string::npos; end = pending_.find("\r\n")) {
                const std::string command = pending_.substr(0, end);
                pending_.erase(0, end + 2);
                if (command == "UIDL") {
                    UidlAnswer(answer_, account, kNew, kMessages);
                    for (std::size_t at = 0; at < answer_.size(); at += 1024) peer_->Write(answer_.substr(at, 1024));
                } else {
                    peer_->Write("+OK\r\n");
                }
            }
        };
        peer_->Write("+OK ready\r\n");
    }

private:
    std::shared_ptr<inmemory::InMemoryPeer> peer_;
    std::string pending_;
    std::string answer_;
    int connections_ = 0;
};

void Fail(const char* what)
{
    std::fprintf(stderr, "bench_cycle_load: %s\n", what);
    std::exit(1);
}

std::string BenchFolder()
{
    const std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/lumiquill-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot make a folder");
    return pattern;
}

double CpuNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// VmHWM of this process in KiB; ResetPeak makes it start again from what is resident now.
long PeakKib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The seen-mail lists as the previous check left them.
void PreviousLists()
{
    for (int i = 0; i < kAccounts; ++i) UidlAnswer(LastListings[static_cast<std::size_t>(i)], i, 0, kMessages);
}

}  // namespace

int main()
{
    const std::string folder = BenchFolder();
    Config = TConfigRecord{};
    Config.NotifyMode = 1;
    Config.LogMode = 1;  // the default: errors and system entries only
    Config.CheckInterval = 60;
    AccountCount = kAccounts;
    for (int i = 0; i < kAccounts; ++i) {
        Accounts[i] = TAccountRecord{};
        Accounts[i].AccountName.Assign("account" + std::to_string(i));
        Accounts[i].POPServer.Assign("192.0.2.1");
        Accounts[i].UserName.Assign("bench");
        Accounts[i].Password.Assign("bench");
    }

    VirtualEventLoop loop;
    inmemory::InMemoryTransport transport(loop);
    Servers cycleServers;
    transport.SetAcceptor([&](std::shared_ptr<inmemory::InMemoryPeer> peer) { cycleServers.Accept(std::move(peer)); });
    TQuietPresentation screen;
    auto controller = std::make_unique<TMainController>(loop, screen, folder, transport);
    controller->ApplyCheckInterval();

    struct CycleFigures {
        double cpu = 0;
        double save = 0;
        long peakKib = 0;
        double heldKib = 0;
    };
    auto cycleOnce = [&] {
        CycleFigures figures;
        PreviousLists();
        ResetPeak();
        const double start = CpuNanoseconds();
        controller->CheckNow();
        for (int step = 0; step <= kAccounts + 1 && !controller->Announcing(); ++step) loop.Advance(kCheckAccountIntervalMs);
        figures.cpu = CpuNanoseconds() - start;
        figures.peakKib = PeakKib();
        if (!controller->Announcing()) Fail("the cycle did not end in an announcement");
        double held = 0;
        for (int i = 0; i < kAccounts; ++i) {
            if (controller->MailCounts()[static_cast<std::size_t>(i)] != kNew) Fail("the cycle missed an account's new mail");
            held += static_cast<double>(LastListings[static_cast<std::size_t>(i)].size());
            if (const std::string* pending = controller->PendingListing(i)) held += static_cast<double>(pending->size());
        }
        figures.heldKib = held / 1024;
        const auto saveStart = Clock::now();
        controller->StopSound();  // the OK: the announced listings become the lists, written at once
        figures.save = std::chrono::duration<double, std::nano>(Clock::now() - saveStart).count();
        return figures;
    };

    // The memory first, while nothing else of size lives in the process.
    const CycleFigures first = cycleOnce();

    // The baseline: the same sessions and comparisons, nothing else.
    inmemory::InMemoryTransport baseTransport(loop);
    Servers baseServers;
    baseTransport.SetAcceptor([&](std::shared_ptr<inmemory::InMemoryPeer> peer) { baseServers.Accept(std::move(peer)); });
    TKorvanePOP3 pop(loop, baseTransport);
    int current = 0;
    std::int32_t newCount = 0;
    int found = 0;
    pop.SetAddress("192.0.2.1");
    pop.SetUsername("bench");
    pop.SetPassword("bench");
    pop.OnLoginSuccess = [](TKorvanePOP3*, TKorvanePOP3HandleMode& mode, std::int32_t&) { mode = KvPHM_GETUIDL; };
    pop.OnUidlSuccess = [&](TKorvanePOP3* sender, std::int32_t, const std::string& list, TKorvanePOP3HandleMode&, std::int32_t&) {
        CountNewEntries(list, LastListings[static_cast<std::size_t>(current)], newCount);
        if (newCount == kNew) ++found;
        sender->Disconnect();
    };
    auto baselineOnce = [&] {
        PreviousLists();
        found = 0;
        const double start = CpuNanoseconds();
        for (current = 0; current < kAccounts; ++current) {
            pop.Connect();
            loop.RunPosted();
        }
        const double elapsed = CpuNanoseconds() - start;
        if (found != kAccounts) Fail("the baseline missed an account's new mail");
        return elapsed;
    };
    // Writing the bytes of every list plainly, the least a save of them must do.
    auto plainSaveOnce = [&] {
        const auto start = Clock::now();
        for (int i = 0; i < kAccounts; ++i) {
            const std::string& bytes = LastListings[static_cast<std::size_t>(i)];
            const std::string path = folder + "/plain" + std::to_string(i);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) Fail("cannot write");
            ::close(fd);
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    };

    double value = first.cpu;
    double save = first.save;
    double baseline = 1e300;
    double plainSave = 1e300;
    // CPU time varies little with the machine's load; one more of each keeps the whole run
    // within a couple of minutes.
    for (int run = 0; run < 1; ++run) {
        baseline = std::min(baseline, baselineOnce());
        const CycleFigures again = cycleOnce();
        value = std::min(value, again.cpu);
        save = std::min(save, again.save);
        plainSave = std::min(plainSave, plainSaveOnce());
    }
    controller.reset();
    std::filesystem::remove_all(folder);
    std::printf("BENCH check_cycle_256x100k value=%.0f baseline=%.0f ratio=%.3f\n", value, baseline, value / baseline);
    std::printf("BENCH check_cycle_256x100k_memory value=%ld baseline=%.0f ratio=%.3f\n", first.peakKib, first.heldKib,
                static_cast<double>(first.peakKib) / first.heldKib);
    std::printf("BENCH check_cycle_256x100k_save value=%.0f baseline=%.0f ratio=%.3f\n", save, plainSave, save / plainSave);
    return 0;
}
