// An exit requested while modal windows stand: they are cancelled from the top, their callers
// finish, and the exit runs once from the program's own loop.
#include "ui/presentation/ExitWhenUnwound.h"

#include <QDialog>
#include <QEventLoop>
#include <QMenu>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The program's own loop for one test, ended by the exit (or by a watchdog).
struct ProgramLoop {
    QEventLoop loop;
    std::vector<std::string> events;
    int exitLevel = -1;
    int exits = 0;

    std::function<void()> Exit()
    {
        return [this] {
            ++exits;
            exitLevel = QThread::currentThread()->loopLevel();
            events.push_back("exit");
            loop.quit();
        };
    }
    void Run(const std::function<void()>& body)
    {
        QTimer::singleShot(0, &loop, body);
        QTimer::singleShot(5000, &loop, [this] {
            events.push_back("watchdog");
            loop.quit();
        });
        loop.exec();
    }
};

TEST(ExitWhenUnwound, FromTheProgramsOwnLoopItExitsAtOnceAndOnce)
{
    ProgramLoop program;
    TExitWhenUnwound unwound(program.Exit());
    program.Run([&] {
        unwound.Request();
        program.events.push_back("after request");
        unwound.Request();
    });
    EXPECT_EQ(program.events, (std::vector<std::string>{"exit", "after request"}));
    EXPECT_EQ(program.exitLevel, 1);
    EXPECT_EQ(program.exits, 1);
}

TEST(ExitWhenUnwound, ModalWindowsAreCancelledFromTheTopAndTheirCallersFinishFirst)
{
    ProgramLoop program;
    TExitWhenUnwound unwound(program.Exit(), 1);
    program.Run([&] {
        QDialog settings;
        // A question asked from inside the settings dialog, while the stop comes.
        QTimer::singleShot(0, &settings, [&] {
            QMessageBox question(QMessageBox::Question, QStringLiteral("?"), QStringLiteral("?"),
                                 QMessageBox::Yes | QMessageBox::No, &settings);
            QTimer::singleShot(0, &question, [&] {
                unwound.Request();
                program.events.push_back(unwound.Pending() ? "pending" : "not pending");
            });
            const int answer = question.exec();
            program.events.push_back(answer == QMessageBox::Yes ? "question: yes" : "question: not yes");
        });
        const int result = settings.exec();
        program.events.push_back(result == QDialog::Accepted ? "settings: ok" : "settings: cancelled");
    });
    EXPECT_EQ(program.events, (std::vector<std::string>{"pending", "question: not yes", "settings: cancelled", "exit"}));
    EXPECT_EQ(program.exitLevel, 1);
    EXPECT_EQ(program.exits, 1);
}

TEST(ExitWhenUnwound, AnOpenPopupMenuIsClosed)
{
    ProgramLoop program;
    TExitWhenUnwound unwound(program.Exit(), 1);
    program.Run([&] {
        QMenu menu;
        menu.addAction(QStringLiteral("終了"));
        QTimer::singleShot(0, &menu, [&] { unwound.Request(); });
        const QAction* chosen = menu.exec(QPoint(10, 10));
        program.events.push_back(chosen == nullptr ? "menu: nothing chosen" : "menu: chosen");
    });
    EXPECT_EQ(program.events, (std::vector<std::string>{"menu: nothing chosen", "exit"}));
    EXPECT_EQ(program.exitLevel, 1);
}

// The desktop session's end may quit every loop (closing the windows) before the retry comes:
// the request asked again once no loop runs (as the program does when its loop has ended) must
// still exit, or nothing would be saved.
TEST(ExitWhenUnwound, ALoopEndedUnderAWaitingRequestStillExits)
{
    ProgramLoop program;
    TExitWhenUnwound unwound(program.Exit(), 1000);
    program.Run([&] {
        QDialog settings;
        QTimer::singleShot(0, &settings, [&] { unwound.Request(); });
        settings.exec();
        program.events.push_back(unwound.Pending() ? "pending" : "not pending");
        program.loop.quit();
    });
    ASSERT_EQ(program.events, (std::vector<std::string>{"pending"}));
    ASSERT_EQ(QThread::currentThread()->loopLevel(), 0);
    unwound.Request();
    EXPECT_EQ(program.exits, 1);
    EXPECT_EQ(program.exitLevel, 0);
    EXPECT_FALSE(unwound.Pending());
    unwound.Request();
    EXPECT_EQ(program.exits, 1);
}

TEST(ExitWhenUnwound, ALoopNoWindowEndsIsWaitedForOnlySoLong)
{
    ProgramLoop program;
    TExitWhenUnwound unwound(program.Exit(), 1, 5);
    program.Run([&] {
        QEventLoop stubborn;
        QTimer::singleShot(0, &stubborn, [&] { unwound.Request(); });
        QTimer::singleShot(500, &stubborn, [&] { stubborn.quit(); });
        stubborn.exec();
    });
    ASSERT_EQ(program.exits, 1);
    EXPECT_EQ(program.exitLevel, 2);
    EXPECT_EQ(program.events.front(), "exit");
}

}  // namespace
