// Collecting a UIDL answer through the real components (socket, POP3 session) on the in-memory
// transport, in receives of 1024 bytes, against two baselines measured in the same run over the
// same bytes: a memchr line count (the old floor), and memchr plus one append of every receive
// into one buffer (the least any collector must do: find the line ends and keep the bytes).
// Collecting must grow linearly with the answer.
//
// Prints  BENCH uidl_collect_<n> value=<ns> baseline=<ns> ratio=<v/b>  for 10k and 100k messages
//         (baseline: the memchr count),
//         BENCH uidl_collect_100k_copy value=<ns> baseline=<ns> ratio=<v/b>  (baseline: memchr
//         and one append per receive),
//         BENCH uidl_collect_linearity value=<ns at 100k> baseline=<10 x ns at 10k> ratio=<v/b>.
//
// Every figure is the thread's CPU time, the best of several runs. Each run's buffers keep their
// capacity from the run before (the session's collector is reused by every check, and so is the
// baseline's buffer), so no figure pays for fresh pages, which cost tens of microseconds each on
// a virtual machine.

#include "pop3/KorvanePOP3.h"
#include "testdoubles/InMemoryTransport.h"
#include "testdoubles/VirtualEventLoop.h"

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The thread's CPU time in ns: a run that the shared machine preempts is not charged for the
// time it waited.
double CpuNowNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

std::string UidlAnswer(int count)
{
    std::string text = "+OK " + std::to_string(count) + " messages\r\n";
    char line[48];
    for (int i = 1; i <= count; ++i) {
        const int n = std::snprintf(line, sizeof line, "%d %08X%08X\r\n", i, 0x5F3A1B2Cu, static_cast<unsigned>(i * 7919));
        text.append(line, static_cast<std::size_t>(n));
    }
    return text + ".\r\n";
}

// The size of every receive: the socket component's default buffer size.
constexpr std::size_t kReceive = 1024;

// A server that logs the client in and answers UIDL with the whole answer in one write, which
// the client receives in pieces of kReceive bytes. The answer is copied before the clock starts,
// and a write is handed over without a copy, so that the figure is the client's; a server writing
// one string per piece would add an allocation and a free of its own to every receive.
class Server {
public:
    explicit Server(std::string answer) : answer_(std::move(answer)) {}

    void Accept(std::shared_ptr<inmemory::InMemoryPeer> peer)
    {
        peer_ = std::move(peer);
        peer_->OnData = [this](std::string_view bytes) {
            pending_.append(bytes);
            for (auto end = pending_.find("\r\n"); end != std::string::npos; end = pending_.find("\r\n")) {
                const std::string command = pending_.substr(0, end);
                pending_.erase(0, end + 2);
                if (command == "UIDL") {
                    peer_->Write(std::move(answer_));
                } else {
                    peer_->Write("+OK\r\n");
                }
            }
        };
        peer_->Write("+OK ready\r\n");
    }

private:
    std::string answer_;
    std::shared_ptr<inmemory::InMemoryPeer> peer_;
    std::string pending_;
};

// The check cycle's component lives as long as the program and serves every session, so one
// component (and its socket) serves every run here too.
struct Client {
    VirtualEventLoop loop;
    inmemory::InMemoryTransport transport{loop};
    std::unique_ptr<Server> server;
    TKorvanePOP3 pop{loop, transport};
    int count = -1;

    Client()
    {
        transport.SetAcceptor([this](std::shared_ptr<inmemory::InMemoryPeer> peer) { server->Accept(std::move(peer)); });
        pop.SetAddress("192.0.2.1");
        pop.SetUsername("bench");
        pop.SetPassword("bench");
        pop.OnLoginSuccess = [](TKorvanePOP3*, TKorvanePOP3HandleMode& mode, std::int32_t&) { mode = KvPHM_GETUIDL; };
        pop.OnUidlSuccess = [this](TKorvanePOP3* sender, std::int32_t mailCount, const std::string&, TKorvanePOP3HandleMode&,
                                   std::int32_t&) {
            count = mailCount;
            sender->Disconnect();
        };
    }
};

// One session: connect, USER/PASS, UIDL collected to its end. Returns the time taken in ns.
double CollectOnce(Client& client, const std::string& answer, int expected)
{
    client.server = std::make_unique<Server>(answer);
    client.count = -1;
    const double start = CpuNowNs();
    client.pop.Connect();
    client.loop.RunPosted();
    const double elapsed = CpuNowNs() - start;
    if (client.count != expected) {
        std::fprintf(stderr, "bench_pop3: counted %d of %d messages\n", client.count, expected);
        std::exit(1);
    }
    return elapsed;
}

double CountLinesOnce(const std::string& answer, int expected)
{
    const double start = CpuNowNs();
    int lines = 0;
    const char* at = answer.data();
    const char* end = at + answer.size();
    while (const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
        ++lines;
        at = static_cast<const char*>(found) + 1;
    }
    const double elapsed = CpuNowNs() - start;
    if (lines != expected + 2) {  // the status line and the terminator
        std::fprintf(stderr, "bench_pop3: baseline counted %d lines\n", lines);
        std::exit(1);
    }
    return elapsed;
}

// The least any collector must do with the same receives: find every line end and append each
// receive to one buffer, which keeps its capacity from run to run.
double CopyOnce(const std::string& answer, std::string& buffer, int expected)
{
    const double start = CpuNowNs();
    buffer.clear();
    int lines = 0;
    for (std::size_t at = 0; at < answer.size(); at += kReceive) {
        const std::size_t length = std::min(kReceive, answer.size() - at);
        buffer.append(answer, at, length);
        const char* scan = buffer.data() + buffer.size() - length;
        const char* end = buffer.data() + buffer.size();
        while (const void* found = std::memchr(scan, '\n', static_cast<std::size_t>(end - scan))) {
            ++lines;
            scan = static_cast<const char*>(found) + 1;
        }
    }
    const double elapsed = CpuNowNs() - start;
    if (lines != expected + 2 || buffer.size() != answer.size()) {
        std::fprintf(stderr, "bench_pop3: copy baseline counted %d lines\n", lines);
        std::exit(1);
    }
    return elapsed;
}

// The best of several runs: the figure least disturbed by the machine.
template <typename Run>
double Best(int runs, Run run)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) best = std::min(best, run());
    return best;
}

void Report(const char* name, double value, double baseline)
{
    std::printf("BENCH %s value=%.0f baseline=%.0f ratio=%.3f\n", name, value, baseline, value / baseline);
}

}  // namespace

int main()
{
    // Freed blocks stay in the heap, however large: the transport frees the server's answer as
    // the client takes its last piece, which would otherwise unmap it inside the timed run (and
    // every run's fresh copy would be mapped and faulted in again).
    ::mallopt(M_MMAP_THRESHOLD, 256 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 512 << 20);
    struct Figure {
        double value;
        double lineCount;
        double copy;
    };
    Client client;
    std::string copyBuffer;
    auto measure = [&](int messages) {
        const std::string answer = UidlAnswer(messages);
        const int runs = messages >= 100'000 ? 15 : 30;
        Figure figure{1e300, 1e300, 1e300};
        // Taking turns, so that a busy moment of the machine weighs on every figure alike.
        for (int round = 0; round < runs; ++round) {
            figure.value = std::min(figure.value, CollectOnce(client, answer, messages));
            figure.copy = std::min(figure.copy, Best(3, [&] { return CopyOnce(answer, copyBuffer, messages); }));
            figure.lineCount = std::min(figure.lineCount, Best(3, [&] { return CountLinesOnce(answer, messages); }));
        }
        return figure;
    };
    const Figure small = measure(10'000);
    Report("uidl_collect_10k", small.value, small.lineCount);
    const Figure large = measure(100'000);
    Report("uidl_collect_100k", large.value, large.lineCount);
    Report("uidl_collect_100k_copy", large.value, large.copy);
    Report("uidl_collect_linearity", large.value, 10 * small.value);
    return 0;
}
