// imap_bench_mailbox: the server side of the IMAP check benchmark on its own. Starts a private
// Dovecot whose user "bench" holds a large INBOX (20,000 messages, the newest 20 unread), then
// either runs the imaplib baseline against it and prints its median, or (--serve) prints where
// the server is and runs until Ctrl-C or SIGTERM, for checks by hand:
//
//   imap_bench_mailbox [--messages N] [--unseen N] [--runs N]
//     ready_ms=<start and fill> messages=N unseen=N
//     imaplib_check median_ms=<m> runs=<n> all=N unseen=N
//   imap_bench_mailbox --serve [--messages N] [--unseen N]
//     host=127.0.0.1 imap_port=P imaps_port=Q user=bench password_file=PATH ca_file=PATH
//
// Everything (server, mailbox, files) is removed at the end.

#include "bench/imap/ImapBenchMailbox.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: imap_bench_mailbox [--serve] [--messages N] [--unseen N] [--runs N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t messages = 20000;
    std::size_t unseen = 20;
    int runs = 5;
    bool serve = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--serve") {
            serve = true;
            continue;
        }
        if (i + 1 >= argc) return Usage();
        char* end = nullptr;
        const unsigned long long value = std::strtoull(argv[++i], &end, 10);
        if (*end != '\0') return Usage();
        if (option == "--messages") {
            messages = value;
        } else if (option == "--unseen") {
            unseen = value;
        } else if (option == "--runs" && value >= 1 && value <= 1000) {
            runs = static_cast<int>(value);
        } else {
            return Usage();
        }
    }

    // Ctrl-C and SIGTERM are waited for, so that the server and its folder go at the end.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    if (serve) sigprocmask(SIG_BLOCK, &stop, nullptr);

    const auto start = std::chrono::steady_clock::now();
    std::string failure;
    auto mailbox = StartImapBenchMailbox(messages, unseen, &failure);
    if (!mailbox) {
        std::fprintf(stderr, "imap_bench_mailbox: %s\n", failure.c_str());
        return 1;
    }
    const std::chrono::duration<double, std::milli> ready = std::chrono::steady_clock::now() - start;

    if (serve) {
        std::printf("host=127.0.0.1 imap_port=%u imaps_port=%u user=%s password_file=%s ca_file=%s\n",
                    mailbox->server->ImapPort(), mailbox->server->ImapsPort(), mailbox->user.c_str(),
                    mailbox->passwordFile.c_str(), mailbox->CaFile().c_str());
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stop, &signal);
        return 0;
    }
    std::printf("ready_ms=%.0f messages=%zu unseen=%zu\n", ready.count(), messages, unseen);
    std::fflush(stdout);
    const auto median = RunImaplibBaseline(*mailbox, runs, &failure);
    if (!median) {
        std::fprintf(stderr, "imap_bench_mailbox: %s\n", failure.c_str());
        return 1;
    }
    std::printf("imaplib_check median_ms=%.3f runs=%d all=%zu unseen=%zu\n", *median, runs, messages, unseen);
    return 0;
}
