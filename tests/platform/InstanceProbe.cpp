// A stand-in for the program in the single-copy tests: takes the guard for the data folder of its
// environment (or the one given), with the socket in the runtime folder of its environment (or the
// folder given), prints its outcome, and, as the first copy, answers show
// requests after an optional start-up delay and runs until a stop signal. One line per event on
// standard output:
//   first | handed-over | unguarded <problem> | show | signal <n>
//
//   instance_probe [--data-folder D] [--folder F] [--serve-after MS] [--hand-over-ms MS]
#include "platform/desktop/SignalPipe.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/loop/PollEventLoop.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    // The signals are taken first, before anything else, as the program does.
    auto signals = TSignalPipe::Install();
    if (!signals) return 3;
    TInstanceOptions options;
    int serveAfter = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--folder") options.Folders.push_back(argv[i + 1]);
        if (option == "--data-folder") options.DataFolder = argv[i + 1];
        if (option == "--serve-after") serveAfter = std::atoi(argv[i + 1]);
        if (option == "--hand-over-ms") options.HandOverTimeout = std::chrono::milliseconds(std::atoi(argv[i + 1]));
    }
    auto guard = TSingleInstance::Acquire(options);
    switch (guard->Outcome()) {
        case TSingleInstance::TOutcome::HandedOver:
            std::printf("handed-over\n");
            return 0;
        case TSingleInstance::TOutcome::Unguarded:
            std::printf("unguarded %s\n", guard->Problem().c_str());
            return 0;
        case TSingleInstance::TOutcome::First:
            std::printf("first\n");
            break;
    }
    std::fflush(stdout);
    PollEventLoop loop;
    int stopped = 0;
    auto start = [&] {
        guard->Serve(loop, [] {
            std::printf("show\n");
            std::fflush(stdout);
        });
        (*signals)->Watch(loop, [&](int number) {
            std::printf("signal %d\n", number);
            std::fflush(stdout);
            stopped = number;
            loop.Quit();
        });
    };
    if (serveAfter > 0) {
        // Still "starting": show requests and signals wait until this is over.
        loop.RunFor(static_cast<std::uint32_t>(serveAfter));
    }
    start();
    loop.Run();
    guard.reset();
    signals->reset();
    return stopped ? 0 : 1;
}
