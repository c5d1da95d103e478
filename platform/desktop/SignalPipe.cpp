/*
 * Turns SIGTERM, SIGHUP and SIGINT into bytes in a non-blocking pipe, which the event loop reads
 * so the callback given to Watch runs outside signal context. The handler reaches the pipe only
 * through the writeEnd global, which Install sets and the destructor clears, so only one
 * TSignalPipe works at a time.
 */
#include "platform/desktop/SignalPipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

std::atomic<int> writeEnd{-1};
struct sigaction previous[kSignalCount];

extern "C" void WriteSignal(int number)
{
    // A handler interrupts arbitrary code, so the errno that write may change is put back.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds enough stop signals; this one may go.
    (void)!::write(writeEnd.load(), &byte, 1);
    errno = saved;
}

}  // namespace

Result<std::unique_ptr<TSignalPipe>> TSignalPipe::Install()
{
    if (writeEnd.load() >= 0) return Error{EBUSY, "the signal pipe is already installed"};
    int fds[2];
    // O_NONBLOCK keeps the handler from blocking on a full pipe; O_CLOEXEC keeps both ends out of
    // started programs.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return Error{errno, std::string("pipe: ") + std::strerror(errno)};
    std::unique_ptr<TSignalPipe> pipe(new TSignalPipe());
    pipe->readFd_ = fds[0];
    pipe->writeFd_ = fds[1];
    writeEnd.store(fds[1]);
    struct sigaction action {};
    action.sa_handler = WriteSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls the signal interrupted resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i) {
        ::sigaction(kSignals[i], nullptr, &previous[i]);
        // Started to outlive its terminal ("nohup lumiquill &"): the hang-up stays ignored.
        if (kSignals[i] == SIGHUP && previous[i].sa_handler == SIG_IGN) continue;
        ::sigaction(kSignals[i], &action, nullptr);
    }
    return pipe;
}

TSignalPipe::~TSignalPipe()
{
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
    if (loop_) loop_->UnwatchFd(watch_);
    writeEnd.store(-1);
    ::close(readFd_);
    ::close(writeFd_);
}

void TSignalPipe::Watch(EventLoop& loop, std::function<void(int)> onSignal)
{
    if (loop_) loop_->UnwatchFd(watch_);
    loop_ = &loop;
    onSignal_ = std::move(onSignal);
    watch_ = loop.WatchFd(readFd_, EventLoop::IoInterest::Read, [this] { Drain(); });
}

void TSignalPipe::Drain()
{
    unsigned char numbers[16];
    // One read takes up to 16 queued signal numbers per wake-up.
    const ssize_t got = ::read(readFd_, numbers, sizeof numbers);
    // The handler may end the program's objects, this one included.
    const auto handler = onSignal_;
    for (ssize_t i = 0; i < got; ++i)
        if (handler) handler(numbers[i]);
}
