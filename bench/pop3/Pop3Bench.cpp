// Collecting a UIDL answer through the real components (socket, POP3 session) on the in-memory
// transport, in receives of 1024 bytes, against a baseline measured in the same run: a memchr line
// count over the same bytes. Both must grow linearly with the answer.
//
// Prints  BENCH uidl_collect_<n> value=<ns> baseline=<ns> ratio=<v/b>  for 10k and 100k messages,
//         BENCH uidl_collect_linearity value=<ns at 100k> baseline=<10 x ns at 10k> ratio=<v/b>.

#include "pop3/KorvanePOP3.h"
#include "testdoubles/InMemoryTransport.h"
#include "testdoubles/VirtualEventLoop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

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

// The answer as the server writes it: one piece per 1024 bytes.
std::vector<std::string> Pieces(const std::string& answer)
{
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < answer.size(); at += 1024) pieces.push_back(answer.substr(at, 1024));
    return pieces;
}

// A server that logs the client in and answers UIDL with the pieces, one write each (prepared
// before the clock starts, so that the figure is the client's).
class Server {
public:
    explicit Server(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}

    void Accept(std::shared_ptr<inmemory::InMemoryPeer> peer)
    {
        peer_ = std::move(peer);
        peer_->OnData = [this](std::string_view bytes) {
            pending_.append(bytes);
            for (auto end = pending_.find("\r\n"); end != std::string::npos; end = pending_.find("\r\n")) {
                const std::string command = pending_.substr(0, end);
                pending_.erase(0, end + 2);
                if (command == "UIDL") {
                    for (auto& piece : pieces_) peer_->Write(std::move(piece));
                } else {
                    peer_->Write("+OK\r\n");
                }
            }
        };
        peer_->Write("+OK ready\r\n");
    }

private:
    std::vector<std::string> pieces_;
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
    client.server = std::make_unique<Server>(Pieces(answer));
    client.count = -1;
    const auto start = Clock::now();
    client.pop.Connect();
    client.loop.RunPosted();
    const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
    if (client.count != expected) {
        std::fprintf(stderr, "bench_pop3: counted %d of %d messages\n", client.count, expected);
        std::exit(1);
    }
    return elapsed.count();
}

double CountLinesOnce(const std::string& answer, int expected)
{
    const auto start = Clock::now();
    int lines = 0;
    const char* at = answer.data();
    const char* end = at + answer.size();
    while (const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
        ++lines;
        at = static_cast<const char*>(found) + 1;
    }
    const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
    if (lines != expected + 2) {  // the status line and the terminator
        std::fprintf(stderr, "bench_pop3: baseline counted %d lines\n", lines);
        std::exit(1);
    }
    return elapsed.count();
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
    struct Figure {
        double value;
        double baseline;
    };
    Client client;
    auto measure = [&client](int messages) {
        const std::string answer = UidlAnswer(messages);
        const int runs = messages >= 100'000 ? 7 : 30;
        return Figure{Best(runs, [&] { return CollectOnce(client, answer, messages); }),
                      Best(runs * 5, [&] { return CountLinesOnce(answer, messages); })};
    };
    const Figure small = measure(10'000);
    Report("uidl_collect_10k", small.value, small.baseline);
    const Figure large = measure(100'000);
    Report("uidl_collect_100k", large.value, large.baseline);
    Report("uidl_collect_linearity", large.value, 10 * small.value);
    return 0;
}
