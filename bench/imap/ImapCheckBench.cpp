// One IMAP check of a large INBOX by the program's IMAP component, against Python's imaplib doing
// the same commands on the same server in the same run (goal: ratio ≤ 1.2).
//
// The server is a private Dovecot on loopback (bench/imap/ImapBenchMailbox.h) whose INBOX holds
// 20,000 messages, the newest 20 unread. A check, on either side: connect, STARTTLS trusting only
// the test CA, LOGIN, EXAMINE INBOX, UID SEARCH ALL, UID SEARCH UNSEEN, LOGOUT. A figure runs from
// the connect until the connection is closed after the server answered LOGOUT, and counts only
// when both searches returned what the mailbox holds. The component runs on the poll loop over
// the real TCP transport and TLS, as the program's check does; one component serves every run,
// as in the program. Each side: an untimed warm-up check, then `--runs` timed ones, the sides
// taking turns; the medians count. The client's own work is a few milliseconds of a check of
// 30 to 40 (on an idle machine): most of it is the server's login and search.
//
// Prints  BENCH imap_check_<size> value=<ms> baseline=<ms> ratio=<v/b>
// (<size>: 20k for 20,000 messages; --messages, --unseen and --runs make a smaller run.)

#include "bench/imap/ImapBenchMailbox.h"
#include "imap/KorvaneIMAP.h"
#include "platform/loop/PollEventLoop.h"
#include "platform/network/Resolver.h"
#include "platform/network/TcpTransport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Far beyond any check of the mailbox: a run this long has hung.
constexpr std::uint32_t kRunLimitMs = 60'000;

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "bench_imap: %s\n", what.c_str());
    std::exit(1);
}

[[noreturn]] void Usage()
{
    std::fprintf(stderr, "usage: bench_imap [--messages N] [--unseen N] [--runs N]\n");
    std::exit(2);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// UIDs first to last, as the mailbox was filled.
bool IsRange(const std::vector<std::uint32_t>& uids, std::size_t first, std::size_t last)
{
    if (uids.size() != (last >= first ? last - first + 1 : 0)) return false;
    for (std::size_t i = 0; i < uids.size(); ++i)
        if (uids[i] != first + i) return false;
    return true;
}

// Whether the server's bytes hold a tagged OK, the answer that completes a command.
bool HoldsTaggedOk(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find("\r\n", at);
        const std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        const auto space = line.find(' ');
        if (!line.empty() && line[0] != '*' && line[0] != '+' && space != std::string_view::npos &&
            line.substr(space + 1, 3) == "OK ")
            return true;
        if (end == std::string_view::npos) break;
        at = end + 2;
    }
    return false;
}

std::string FigureName(std::size_t messages)
{
    if (messages >= 1000 && messages % 1000 == 0) return "imap_check_" + std::to_string(messages / 1000) + "k";
    return "imap_check_" + std::to_string(messages);
}

// The program's side: the IMAP component on the poll loop, over TCP.
class ComponentCheck {
public:
    explicit ComponentCheck(const ImapBenchMailbox& mailbox) : mailbox_(mailbox)
    {
        imap_.SetHost("imap://127.0.0.1:" + std::to_string(mailbox.server->ImapPort()));
        imap_.SetUsername(mailbox.user);
        imap_.SetPassword(mailbox.password);
        imap_.SetCaFile(mailbox.CaFile());
        imap_.SetConnectTimeout(std::chrono::seconds(10));
        imap_.SetResponseTimeout(std::chrono::seconds(10));

        imap_.OnConnectionFailed = [this](TKorvaneIMAP*, int code, const std::string& message) {
            failure_ = "connection failed (" + std::to_string(code) + "): " + message;
        };
        imap_.OnAuthenticationFailed = [this](TKorvaneIMAP*) { failure_ = "login refused"; };
        imap_.OnSocketError = [this](void*, int code, const std::string& message, std::uint32_t) {
            failure_ = "socket error (" + std::to_string(code) + "): " + message;
        };
        imap_.OnMailboxListed = [this](TKorvaneIMAP*, const TImapMailbox& listed, TKorvaneIMAPHandleMode& mode,
                                       std::vector<std::uint32_t>&) {
            all_ = listed.All.size();
            unseen_ = listed.Unseen.size();
            listedRight_ = IsRange(listed.All, 1, mailbox_.messages) &&
                           IsRange(listed.Unseen, mailbox_.messages - mailbox_.unseen + 1, mailbox_.messages);
            mode = KvIHM_LOGOUT;
        };
        // Only the answer to LOGOUT is kept, to see it was answered before the close.
        imap_.OnSocketMessage = [this](TKorvaneClientSocketAPC*, std::string_view text) {
            if (imap_.State() == TIMAPState::WaitLogout) logoutAnswer_.append(text);
        };
        imap_.OnDisConnect = [this](TKorvaneClientSocketAPC*) {
            ended_ = Clock::now();
            loop_.Quit();
        };
    }

    // One check; its wall time in milliseconds. Exits the program when the check is not complete.
    double Run()
    {
        failure_.clear();
        logoutAnswer_.clear();
        ended_.reset();
        listedRight_ = false;
        all_ = unseen_ = 0;
        const auto start = Clock::now();
        imap_.Connect();
        if (!ended_) loop_.RunFor(kRunLimitMs);
        if (!failure_.empty()) Fail("the component's check failed: " + failure_);
        if (!ended_) Fail("the component's check did not end");
        if (!listedRight_)
            Fail("the component listed " + std::to_string(all_) + " UIDs, " + std::to_string(unseen_) + " unseen, not " +
                 std::to_string(mailbox_.messages) + " and " + std::to_string(mailbox_.unseen));
        if (!HoldsTaggedOk(logoutAnswer_)) Fail("the session ended before the server answered LOGOUT");
        return std::chrono::duration<double, std::milli>(*ended_ - start).count();
    }

private:
    const ImapBenchMailbox& mailbox_;
    PollEventLoop loop_;
    transport::SystemResolver resolver_{loop_};
    transport::TcpTransport tcp_{loop_, resolver_};
    TKorvaneIMAP imap_{loop_, tcp_};
    std::string failure_;
    std::string logoutAnswer_;
    std::optional<Clock::time_point> ended_;
    bool listedRight_ = false;
    std::size_t all_ = 0;
    std::size_t unseen_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    std::size_t messages = 20000;
    std::size_t unseen = 20;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) Usage();
        char* end = nullptr;
        const unsigned long long value = std::strtoull(argv[++i], &end, 10);
        if (*end != '\0') Usage();
        if (option == "--messages" && value >= 1 && value <= 1'000'000) {
            messages = value;
        } else if (option == "--unseen") {
            unseen = value;
        } else if (option == "--runs" && value >= 1 && value <= 1000) {
            runs = static_cast<int>(value);
        } else {
            Usage();
        }
    }

    std::string failure;
    auto mailbox = StartImapBenchMailbox(messages, unseen, &failure);
    if (!mailbox) Fail("the mailbox did not start: " + failure);

    // The sides take turns, so that a busy moment of the machine (the server's login is most of a
    // check, and its time moves with the load) falls on both alike. Each of the baseline's turns
    // is one run of the script: its own warm-up check, then one timed.
    ComponentCheck component(*mailbox);
    component.Run();
    std::vector<double> values;
    std::vector<double> baselines;
    for (int run = 0; run < runs; ++run) {
        values.push_back(component.Run());
        const auto baseline = RunImaplibBaseline(*mailbox, 1, &failure);
        if (!baseline) Fail("the baseline failed: " + failure);
        baselines.push_back(*baseline);
    }
    const double value = Median(values);
    const double baseline = Median(baselines);
    std::printf("BENCH %s value=%.1f baseline=%.1f ratio=%.3f\n", FigureName(messages).c_str(), value, baseline,
                value / baseline);
    return 0;
}
