#pragma once
// The session's end and the stop signals as events of the loop: SIGTERM (logout, shutdown, kill),
// SIGHUP (the terminal or session went away) and SIGINT (Ctrl-C) are caught by a handler that only
// writes the signal's number into a pipe; the loop reads the pipe and runs the handler given to
// Watch on its own thread, where the exit sequence can run safely. A SIGHUP that the program
// inherited as ignored (started with nohup) stays ignored: whoever started it so asked it to
// outlive the terminal.
//
// Signals caught before Watch wait in the pipe and are delivered once it is called, so a program
// can take the signals from its first moment and act on them only when it is ready. One
// TSignalPipe exists at a time; its destruction puts the previous handlers back.

#include "platform/Result.h"
#include "platform/loop/EventLoop.h"

#include <functional>
#include <memory>

class TSignalPipe {
public:
    static Result<std::unique_ptr<TSignalPipe>> Install();
    ~TSignalPipe();
    TSignalPipe(const TSignalPipe&) = delete;
    TSignalPipe& operator=(const TSignalPipe&) = delete;

    // `onSignal` gets each caught signal's number, in the order they came. The loop must outlive
    // this object.
    void Watch(EventLoop& loop, std::function<void(int signal)> onSignal);

private:
    TSignalPipe() = default;
    void Drain();

    int readFd_ = -1;
    int writeFd_ = -1;
    EventLoop* loop_ = nullptr;
    EventLoop::WatchId watch_ = 0;
    std::function<void(int)> onSignal_;
};
