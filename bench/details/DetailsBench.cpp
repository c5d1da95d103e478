// One check of one account whose mailbox holds 10 new mails, on a private Dovecot on loopback, with
// the senders and subjects fetched (TOP n 0 for each, decoded) against the same check without them,
// measured in the same run (goal: ratio ≤ 1.5).
//
// A figure is one session: from CheckNow until the connection to the server has ended, which is
// when the controller has everything it shows. The summary itself follows 2 s later, after the
// pause between accounts; that pause is the same with and without and is left out. Each variant
// runs 9 times after one warm-up check, alternating; the median counts.
//
// Most of a session is Dovecot's login (20 to 30 ms on a busy machine, and its spread is most of
// the spread of the ratio); the ten TOP answers and their decoding add a few milliseconds.
//
// Prints  BENCH top_headers_10 value=<ns> baseline=<ns> ratio=<v/b>

#include "app/MainController.h"
#include "bench/support/QuietPresentation.h"
#include "platform/loop/PollEventLoop.h"
#include "platform/network/Resolver.h"
#include "platform/network/TcpTransport.h"
#include "store/ConfigRecord.h"
#include "tests/support/dovecot/Dovecot.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kNew = 10;
constexpr int kRuns = 9;

void Fail(const std::string& what)
{
    std::fprintf(stderr, "bench_details: %s\n", what.c_str());
    std::exit(1);
}

// A header block as mail arrives: relays, ids, MIME lines, a Japanese sender and subject in
// ISO-2022-JP encoded words. About 1.2 KB.
std::string Message(int n)
{
    std::string header;
    for (int hop = 0; hop < 4; ++hop)
        header += "Received: from relay" + std::to_string(hop) + ".example (relay" + std::to_string(hop) +
                  ".example [192.0.2." + std::to_string(hop + 1) +
                  "])\r\n\tby mx.example with ESMTPS id 4F2A" + std::to_string(n) +
                  "\r\n\tfor <bench@example>; Mon, 14 Dec 2026 20:00:0" + std::to_string(hop) + " +0900 (JST)\r\n";
    header += "Message-ID: <" + std::to_string(n) + ".bench@example>\r\n"
              "Date: Mon, 14 Dec 2026 20:00:00 +0900\r\n"
              "From: =?ISO-2022-JP?B?GyRCOzNFREJATzobKEI=?= <yamada@example>\r\n"
              "To: bench@example\r\n"
              "Subject: =?ISO-2022-JP?B?GyRCMnE1RCRON28bKEI=?= " + std::to_string(n) + "\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=ISO-2022-JP\r\n"
              "Content-Transfer-Encoding: 7bit\r\n";
    return header + "\r\n" + std::string(2000, 'x') + "\r\n";
}

std::string BenchFolder()
{
    const std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/lumiquill-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot make a folder");
    return pattern;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main()
{
    std::string failure;
    auto server = testsupport::Dovecot::Start({}, &failure);
    if (!server) Fail("Dovecot did not start: " + failure);
    if (!server->AddUser("bench", "bench")) Fail("cannot add the user");
    for (int n = 1; n <= kNew; ++n)
        if (!server->DeliverMessage("bench", std::to_string(1000 + n) + ".bench", Message(n))) Fail("cannot deliver");

    const std::string folder = BenchFolder();
    Config = TConfigRecord{};
    Config.NotifyMode = 1;
    Config.LogMode = 1;
    Config.CheckInterval = 60;  // no check of its own during the benchmark
    AccountCount = 1;
    Accounts[0] = TAccountRecord{};
    Accounts[0].AccountName.Assign("bench");
    Accounts[0].POPServer.Assign("127.0.0.1:" + std::to_string(server->Pop3Port()));
    Accounts[0].UserName.Assign("bench");
    Accounts[0].Password.Assign("bench");

    PollEventLoop loop;
    transport::SystemResolver resolver(loop);
    transport::TcpTransport tcp(loop, resolver);
    TQuietPresentation screen;
    TMainController controller(loop, screen, folder, tcp);
    controller.ApplyCheckInterval();
    controller.KorvanePOP31().SetConnectTimeout(std::chrono::seconds(5));
    controller.KorvanePOP31().SetResponseTimeout(std::chrono::seconds(5));

    // The session's end, noted before the controller hears of it.
    std::optional<Clock::time_point> ended;
    auto controllerHears = controller.KorvanePOP31().OnDisConnect;
    controller.KorvanePOP31().OnDisConnect = [&](TKorvaneClientSocketAPC* sender) {
        ended = Clock::now();
        controllerHears(sender);
    };

    auto checkOnce = [&](bool details) {
        LastListings[0].clear();  // all 10 mails are new again
        controller.SetMailDetails(details);
        ended.reset();
        const auto start = Clock::now();
        controller.CheckNow();
        while (!ended && Clock::now() - start < std::chrono::seconds(10)) loop.RunFor(1);
        if (!ended) Fail("the session did not end");
        const std::chrono::duration<double, std::nano> elapsed = *ended - start;
        for (int i = 0; i < 100 && !controller.Announcing(); ++i) loop.RunFor(50);
        if (!controller.Announcing() || controller.MailCounts()[0] != kNew) Fail("the check did not announce 10 new mails");
        if (controller.AnnouncedDetails().size() != (details ? std::size_t{kNew} : 0u))
            Fail("the check announced " + std::to_string(controller.AnnouncedDetails().size()) + " detail lines");
        controller.StopSound();
        return elapsed.count();
    };

    checkOnce(true);
    checkOnce(false);
    std::vector<double> with;
    std::vector<double> without;
    for (int run = 0; run < kRuns; ++run) {
        without.push_back(checkOnce(false));
        with.push_back(checkOnce(true));
    }
    controller.KorvanePOP31().OnDisConnect = controllerHears;
    std::filesystem::remove_all(folder);
    const double value = Median(with);
    const double baseline = Median(without);
    std::printf("BENCH top_headers_10 value=%.0f baseline=%.0f ratio=%.3f\n", value, baseline, value / baseline);
    return 0;
}
