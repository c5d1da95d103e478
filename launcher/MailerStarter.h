#pragma once
// TMailerStarter: starts the mail program without holding up the loop. The desktop's mailto:
// handler is found through xdg-mime, which can take seconds (a shell script that reads the
// desktop's settings); it is asked on a thread of its own, and the program is started from the
// loop once the answer is there, so the check that found mail never waits for it. The other
// mailer modes (a program of the user's choice, a web address) start at once.

#include "launcher/KorvaneMailControl.h"
#include "platform/loop/EventLoop.h"

#include <memory>
#include <thread>

struct TConfigRecord;

class TMailerStarter {
public:
    // `loop` and `control` must outlive the starter; failures are reported through the control's
    // OnLaunchFailure, on the loop's thread.
    TMailerStarter(EventLoop& loop, TKorvaneMailControl& control);
    // Waits for a lookup under way (xdg-mime's own time-out bounds it); its answer is dropped.
    ~TMailerStarter();
    TMailerStarter(const TMailerStarter&) = delete;
    TMailerStarter& operator=(const TMailerStarter&) = delete;

    // What StartMailer(control, config) does, with the default client's lookup off the loop's
    // thread. Requests made while a lookup is under way are served by its answer, one start each.
    void Start(const TConfigRecord& config);

private:
    struct Shared;
    void Launch(const Result<TMailtoHandler>& handler);

    EventLoop& loop_;
    TKorvaneMailControl& control_;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
    int waiting_ = 0;  // starts asked for while the lookup runs
};
