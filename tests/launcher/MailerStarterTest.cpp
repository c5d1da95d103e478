// The mail program's start never waits on the loop's thread for the desktop's answer: the lookup
// runs beside the loop and the program starts from the loop once the answer is there.

#include "launcher/MailerStarter.h"
#include "platform/loop/PollEventLoop.h"
#include "store/ConfigRecord.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A desktop whose mailto: lookup waits until the test lets it answer.
class HeldDesktop final : public DesktopCalls {
public:
    Status StartProgram(const std::string& program, const std::vector<std::string>&) override
    {
        std::lock_guard lock(mutex);
        started.push_back(program);
        return {};
    }
    Status OpenWithDesktop(const std::string& target) override
    {
        std::lock_guard lock(mutex);
        started.push_back("open " + target);
        return {};
    }
    Result<TMailtoHandler> MailtoHandler() override
    {
        ++lookups;
        // Bounded, so that a start that waits for the answer fails the test instead of hanging it.
        answer.wait_for(std::chrono::seconds(10));
        return TMailtoHandler{"mail.desktop", "Mail", "\"/usr/bin/mail\" -compose"};
    }
    std::vector<std::string> Started()
    {
        std::lock_guard lock(mutex);
        return started;
    }

    std::promise<void> release;
    std::shared_future<void> answer = release.get_future().share();
    std::atomic<int> lookups = 0;

private:
    std::mutex mutex;
    std::vector<std::string> started;
};

void RunUntil(PollEventLoop& loop, const std::function<bool()>& done)
{
    for (int turn = 0; turn < 200 && !done(); ++turn) loop.RunFor(10);
}

TEST(MailerStarter, TheDefaultClientStartsFromTheLoopOnceTheDesktopAnswered)
{
    PollEventLoop loop;
    HeldDesktop desktop;
    TKorvaneMailControl control(desktop);
    TMailerStarter starter(loop, control);
    TConfigRecord config{};
    config.MailerMode = 0;

    starter.Start(config);
    starter.Start(config);  // asked again while the desktop has not answered: one lookup serves both
    EXPECT_TRUE(desktop.Started().empty());
    desktop.release.set_value();
    RunUntil(loop, [&] { return desktop.Started().size() == 2; });
    EXPECT_EQ(desktop.Started(), (std::vector<std::string>{"/usr/bin/mail", "/usr/bin/mail"}));
    EXPECT_EQ(desktop.lookups, 1);

    // The other modes start at once.
    config.MailerMode = 2;
    config.StartURL.Assign("https://mail.example/");
    starter.Start(config);
    EXPECT_EQ(desktop.Started().back(), "open https://mail.example/");
}

TEST(MailerStarter, AnAnswerAfterTheStarterIsGoneStartsNothing)
{
    PollEventLoop loop;
    HeldDesktop desktop;
    TKorvaneMailControl control(desktop);
    {
        TMailerStarter starter(loop, control);
        TConfigRecord config{};
        starter.Start(config);
        desktop.release.set_value();
    }
    loop.RunFor(50);
    EXPECT_TRUE(desktop.Started().empty());
}

}  // namespace
