// The check cycle against a real Dovecot on loopback, on the poll loop in real time: a good
// account, one on a closed port and one with a wrong password, in notify mode 1, over two checks
// with mail delivered between them, each resumed with RestartChecking after the refused login.

#include "tests/app/DovecotControllerFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace dovecottest;

// A loopback port that nothing listens on: bound, read back, closed.
std::uint16_t ClosedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    ::close(fd);
    return ntohs(address.sin_port);
}

class ControllerDovecot : public DovecotControllerTest {
protected:
    void SetUp() override
    {
        DovecotControllerTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(server->AddUser("good", "right"));
        ASSERT_TRUE(server->AddUser("other", "right"));
        const std::uint16_t closed = ClosedPort();
        ASSERT_NE(closed, 0);
        Config.CheckInterval = 0.05;  // 3 s
        Accounts[AccountCount++] = Account("良", Address(), "good", "right");
        Accounts[AccountCount++] = Account("閉", "127.0.0.1:" + std::to_string(closed), "good", "right");
        Accounts[AccountCount++] = Account("誤", Address(), "other", "wrong");
        MakeController();
    }
    Lines Typed() const
    {
        Lines typed;
        for (const auto& call : screen.Matching("Talk ")) typed.push_back(call.substr(5));
        return typed;
    }
};

TEST_F(ControllerDovecot, TwoChecksOverAGoodAClosedAndARefusedAccount)
{
    ASSERT_TRUE(server->DeliverMessage("good", "1000.first", "Subject: one\r\n\r\nOne.\r\n"));
    ASSERT_TRUE(server->DeliverMessage("good", "1001.second", "Subject: two\r\n\r\nTwo.\r\n"));
    const Lines cycleLog = {"1000 動作情報 メール一覧を確認 / 良", "1001 メール情報 新着メールを確認 / 2 :良",
                            "10 エラー サーバー接続に失敗 / 閉", "10 エラー サーバーの認証に失敗 / 誤"};

    controller->FirstShow();
    ASSERT_TRUE(RunUntil([&] { return controller->Halted(); }));
    EXPECT_EQ(log, cycleLog);
    EXPECT_EQ(Typed(), (Lines{"良 に2通の新着メールがあります！",
                              "サーバーの認証に失敗しました、ユーザーID、パスワードが正しいか確認してください"}));
    EXPECT_EQ(screen.Matching("Set サーバーへの接続に失敗しました").size(), 1u);
    EXPECT_EQ(screen.state, NS_ERROR);
    EXPECT_EQ(screen.Matching("Menu").back(), "Menu restart=1 start=1");
    ASSERT_NE(controller->PendingListing(0), nullptr);
    EXPECT_EQ(*controller->PendingListing(0), "+OK\r\n1 1000.first\r\n2 1001.second\r\n.\r\n");

    controller->RestartChecking();
    ASSERT_TRUE(RunUntil([&] { return controller->Announcing(); }, 5));
    EXPECT_EQ(Typed().back(), "良に2通のメールが来ています");
    EXPECT_EQ(screen.state, NS_NEWMAIL);
    EXPECT_TRUE(screen.okButtonVisible);
    controller->StopSound();
    EXPECT_EQ(LastListings[0], "+OK\r\n1 1000.first\r\n2 1001.second\r\n.\r\n");
    EXPECT_EQ(testsupport::ReadBytes(SeenListFileName(folder.path(), 0)), LastListings[0]);

    // The second check, after OK and the wait, finds the one message delivered meanwhile; the log
    // names the server's count, the bubble the new one.
    ASSERT_TRUE(server->DeliverMessage("good", "1002.third", "Subject: three\r\n\r\nThree.\r\n"));
    log.clear();
    screen.Take();
    controller->StopSound();
    ASSERT_TRUE(RunUntil([&] { return controller->Halted(); }));
    EXPECT_EQ(log, (Lines{cycleLog[0], "1001 メール情報 新着メールを確認 / 3 :良", cycleLog[2], cycleLog[3]}));
    controller->RestartChecking();
    ASSERT_TRUE(RunUntil([&] { return controller->Announcing(); }, 5));
    const Lines typed = Typed();
    EXPECT_EQ(Lines(typed.end() - 3, typed.end()),
              (Lines{"良 に1通の新着メールがあります！", "サーバーの認証に失敗しました、ユーザーID、パスワードが正しいか確認してください",
                     "良に1通のメールが来ています"}));
    EXPECT_EQ(screen.Matching("StartSound").size(), 2u);

    // Every entry reached the log file (LogMode 0 keeps them all).
    TEventArray events;
    ASSERT_TRUE(controller->EventLog().ReadEvents(events).ok());
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(cp932::ToUtf8(events[5].Message.Text()), "新着メールを確認 / 3 :良");
    EXPECT_EQ(cp932::ToUtf8(events[7].Category.Text()), "エラー");
}

}  // namespace
