// The check cycle against a real Dovecot on loopback, on the poll loop in real time: a good
// account, one on a closed port and one with a wrong password, in notify mode 1, over two checks
// with mail delivered between them, each resumed with RestartChecking after the refused login.

#include "app/MainController.h"
#include "platform/loop/PollEventLoop.h"
#include "platform/network/Resolver.h"
#include "platform/network/TcpTransport.h"
#include "platform/text/Cp932.h"
#include "store/ConfigRecord.h"
#include "tests/support/dovecot/Dovecot.h"
#include "tests/support/fakes/RecordingPresentation.h"
#include "tests/support/files/TestFiles.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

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

TAccountRecord Account(const std::string& name, const std::string& server, const std::string& user, const std::string& password)
{
    TAccountRecord record{};
    record.AccountName.Assign(cp932::Text(name));
    record.POPServer.Assign(server);
    record.UserName.Assign(user);
    record.Password.Assign(password);
    return record;
}

class ControllerDovecot : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string failure;
        server = testsupport::Dovecot::Start({}, &failure);
        ASSERT_NE(server, nullptr) << failure;
        ASSERT_TRUE(server->AddUser("good", "right"));
        ASSERT_TRUE(server->AddUser("other", "right"));
        const std::uint16_t closed = ClosedPort();
        ASSERT_NE(closed, 0);

        Config = TConfigRecord{};
        Config.NotifyMode = 1;
        Config.LogMode = 0;
        Config.CheckInterval = 0.05;  // 3 s
        AccountCount = 0;
        for (auto& list : LastListings) list.clear();
        const std::string dovecot = "127.0.0.1:" + std::to_string(server->Pop3Port());
        Accounts[AccountCount++] = Account("良", dovecot, "good", "right");
        Accounts[AccountCount++] = Account("閉", "127.0.0.1:" + std::to_string(closed), "good", "right");
        Accounts[AccountCount++] = Account("誤", dovecot, "other", "wrong");

        controller = std::make_unique<TMainController>(loop, screen, folder.path(), tcp);
        controller->ApplyCheckInterval();
        controller->KorvanePOP31().SetConnectTimeout(std::chrono::seconds(5));
        controller->KorvanePOP31().SetResponseTimeout(std::chrono::seconds(5));
        controller->OnAddLog = [this](TMainController*, std::int32_t level, const std::string& category, const std::string& message) {
            log.push_back(std::to_string(level) + " " + cp932::ToUtf8(category) + " " + cp932::ToUtf8(message));
        };
    }
    void TearDown() override
    {
        controller.reset();
        AccountCount = 0;
        for (auto& list : LastListings) list.clear();
        Config = TConfigRecord{};
    }

    // Runs the loop until `done` holds, for at most `seconds`.
    bool RunUntil(const std::function<bool()>& done, int seconds = 20)
    {
        for (int i = 0; i < seconds * 20 && !done(); ++i) loop.RunFor(50);
        return done();
    }
    Lines Typed() const
    {
        Lines typed;
        for (const auto& call : screen.Matching("Talk ")) typed.push_back(call.substr(5));
        return typed;
    }

    std::unique_ptr<testsupport::Dovecot> server;
    PollEventLoop loop;
    transport::SystemResolver resolver{loop};
    transport::TcpTransport tcp{loop, resolver};
    testsupport::TempFolder folder{"lumiquill-cycle-dovecot"};
    testsupport::RecordingPresentation screen;
    std::unique_ptr<TMainController> controller;
    Lines log;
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
