// The stop signals as loop events, in this process: which signals are taken, and that one the
// program inherited as ignored stays so.

#include "platform/desktop/SignalPipe.h"
#include "platform/loop/PollEventLoop.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <vector>

namespace {

// Sets a signal's disposition for one test and puts the old one back.
class ScopedDisposition {
public:
    ScopedDisposition(int number, void (*handler)(int)) : number_(number)
    {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        ::sigaction(number, &action, &saved_);
    }
    ~ScopedDisposition() { ::sigaction(number_, &saved_, nullptr); }

private:
    int number_;
    struct sigaction saved_ {};
};

void (*Disposition(int number))(int)
{
    struct sigaction current {};
    ::sigaction(number, nullptr, &current);
    return current.sa_handler;
}

// "nohup lumiquill &": the hang-up must not end the program that was asked to outlive its
// terminal; the other stop signals still do. Without nohup the hang-up is a stop signal too.
TEST(SignalPipe, AnInheritedIgnoredHangUpStaysIgnored)
{
    for (const bool nohup : {true, false}) {
        SCOPED_TRACE(nohup ? "started with nohup" : "started normally");
        ScopedDisposition hangUp(SIGHUP, nohup ? SIG_IGN : SIG_DFL);
        ScopedDisposition terminate(SIGTERM, SIG_DFL);
        {
            PollEventLoop loop;  // outlives the pipe that watches on it
            auto pipe = TSignalPipe::Install();
            ASSERT_TRUE(pipe) << pipe.error().message;
            EXPECT_EQ(Disposition(SIGHUP) == SIG_IGN, nohup);
            std::vector<int> caught;
            (*pipe)->Watch(loop, [&](int number) { caught.push_back(number); });
            ::raise(SIGHUP);
            ::raise(SIGTERM);
            for (int i = 0; i < 50 && caught.size() < (nohup ? 1u : 2u); ++i) loop.RunFor(10);
            loop.RunFor(20);
            EXPECT_EQ(caught, nohup ? std::vector<int>{SIGTERM} : (std::vector<int>{SIGHUP, SIGTERM}));
        }
        // Gone, the pipe puts back what it found.
        EXPECT_EQ(Disposition(SIGHUP), nohup ? SIG_IGN : SIG_DFL);
    }
}

}  // namespace
