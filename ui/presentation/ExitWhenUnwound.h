#pragma once
// An exit that nobody asked the user about (a stop signal, the end of the desktop session) may
// arrive while a modal window's own loop runs: the settings dialog, the log viewer, a message box,
// a popup menu. Running the exit sequence in there would leave that window's caller to carry on
// afterwards (resuming the check cycle, clearing a list) after everything had been saved. So the
// request first cancels those windows, one by one from the top (a question is answered "no"),
// lets their callers finish, and runs the exit once control is back in the program's own loop.
//
// A nested loop that no window closes (none of ours) is waited for only a bounded time; the exit
// then runs where it is.

#include <QObject>
#include <QTimer>

#include <functional>

class TExitWhenUnwound {
public:
    // `exit` runs at most once; `retryMs` and `tries` bound the wait for nested loops to end.
    explicit TExitWhenUnwound(std::function<void()> exit, int retryMs = 10, int tries = 300);
    TExitWhenUnwound(const TExitWhenUnwound&) = delete;
    TExitWhenUnwound& operator=(const TExitWhenUnwound&) = delete;

    // Exits at once from the program's own loop (or with no loop running); otherwise cancels the
    // topmost modal window or popup and tries again shortly. Asked again once no loop runs (its
    // loop was ended while a request waited), it exits then.
    void Request();
    // A request is waiting for nested loops to end.
    bool Pending() const noexcept { return pending_; }

    // Cancels the topmost popup, else the topmost modal window; false when there was none.
    static bool CancelTopmostModal();

private:
    void Try();

    std::function<void()> exit_;
    QTimer retry_;
    int triesLeft_;
    int tries_;
    bool pending_ = false;
    bool done_ = false;
};
