// Push against Dovecot's IMAP server, on the poll loop in real time, with the interval at 60
// minutes so that only a push can explain a check: a delivery while idling is announced (and one
// during that announcement right after its OK), the 17th IMAP account gets no connection,
// sleep and a lost network close every idling connection and open them again, and mail
// delivered while nothing idled is found when the connections come back.

#include "tests/app/DovecotControllerFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace dovecottest;

std::string Message(const std::string& subject)
{
    return "From: Ann <ann@example.jp>\r\nSubject: " + subject + "\r\n\r\n" + subject + "\r\n";
}

class ControllerDovecotPush : public DovecotControllerTest {
protected:
    ControllerDovecotPush() { dovecotConfig.tls = true; }
    void SetUp() override
    {
        DovecotControllerTest::SetUp();
        if (HasFatalFailure()) return;
        Config.CheckInterval = 60;
    }
    // `count` IMAP accounts over STARTTLS, spread over users u0, u1, ... with at most four
    // accounts each (Dovecot lets one user hold ten connections from one address).
    void ImapAccounts(int count)
    {
        for (int i = 0; i < count; ++i) {
            const std::string user = "u" + std::to_string(i / 4);
            if (i % 4 == 0) ASSERT_TRUE(server->AddUser(user, "pw"));
            Accounts[AccountCount++] =
                Account("口座" + std::to_string(i), "imap://127.0.0.1:" + std::to_string(server->ImapPort()), user, "pw");
        }
    }
    void Make()
    {
        MakeController();
        controller->OnSummary = [this](TMainController*, const std::array<std::int32_t, kMaxAccounts>& counts) {
            summaries.push_back(std::vector<std::int32_t>(counts.begin(), counts.begin() + AccountCount));
        };
    }
    // The first check is over (when `wholeCheck`) and every pushed account idles.
    void StartIdling(std::size_t idling, bool wholeCheck = true)
    {
        controller->FirstShow();
        if (wholeCheck) ASSERT_TRUE(RunUntil([&] { return summaries.size() == 1 && controller->CurrentAccount() == -1; }, 60));
        ASSERT_TRUE(RunUntil([&] { return controller->PushWatch().IdlingPositions().size() == idling; }, 30));
    }
    std::vector<std::vector<std::int32_t>> summaries;
};

TEST_F(ControllerDovecotPush, ADeliveryWhileIdlingIsAnnouncedAndOneDuringTheAnnouncementAfterTheOk)
{
    ImapAccounts(2);
    Make();
    StartIdling(2);
    EXPECT_EQ(summaries[0], (std::vector<std::int32_t>{0, 0}));
    ASSERT_TRUE(server->DeliverMessage("u0", "1.pushed", Message("pushed")));
    ASSERT_TRUE(RunUntil([&] { return controller->Announcing(); }, 30));
    EXPECT_EQ(summaries.back(), (std::vector<std::int32_t>{1, 1}));  // both accounts are the same mailbox
    // A second mail while the first is announced: kept until the OK, then checked at once.
    ASSERT_TRUE(server->DeliverMessage("u0", "2.pushed", Message("pushed during the announcement")));
    ASSERT_TRUE(RunUntil([&] { return controller->PushKept(); }, 30));
    EXPECT_EQ(summaries.size(), 2u);
    controller->StopSound();
    ASSERT_TRUE(RunUntil([&] { return controller->Announcing(); }, 30));
    EXPECT_EQ(summaries.size(), 3u);
    EXPECT_EQ(summaries.back(), (std::vector<std::int32_t>{1, 1}));
    controller->StopSound();
    // The OK acknowledges it; nothing more comes until the interval.
    RunUntil([] { return false; }, 3);
    EXPECT_EQ(summaries.size(), 3u);
    EXPECT_FALSE(controller->PushKept());
}

TEST_F(ControllerDovecotPush, SixteenOfSeventeenAccountsIdleAndTheLastWaitsForAPlace)
{
    ImapAccounts(17);
    Make();
    // The first check of 17 accounts takes over half a minute; the connections idle long before.
    StartIdling(16, false);
    std::vector<std::int32_t> first16;
    for (int i = 0; i < 16; ++i) first16.push_back(i);
    EXPECT_EQ(controller->PushWatch().IdlingPositions(), first16);
    EXPECT_EQ(controller->PushWatch().PushedPositions(), first16);
    EXPECT_EQ(controller->PushWatch().StateOf(16), TPushWatch::State::Waiting);
}

TEST_F(ControllerDovecotPush, SleepAndALostNetworkCloseTheConnectionsAndMailMeanwhileIsFoundOnReturn)
{
    ImapAccounts(1);
    Make();
    StartIdling(1);
    const struct {
        const char* name;
        std::function<void(bool)> pause;
    } cases[] = {
        {"sleep", [this](bool on) { controller->SetSleeping(on); }},
        {"no network", [this](bool on) { controller->SetNetworkDown(on); }},
    };
    int delivered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.pause(true);
        EXPECT_TRUE(controller->PushWatch().IdlingPositions().empty());
        EXPECT_EQ(controller->PushWatch().StateOf(0), TPushWatch::State::Waiting);
        ++delivered;
        ASSERT_TRUE(server->DeliverMessage("u0", std::to_string(delivered) + ".while-away", Message("while away")));
        RunUntil([] { return false; }, 2);
        EXPECT_FALSE(controller->Announcing());  // nobody idles to tell
        const std::size_t before = summaries.size();
        c.pause(false);
        // The connection that comes back finds the mail the list does not hold.
        ASSERT_TRUE(RunUntil([&] { return controller->Announcing(); }, 30));
        EXPECT_EQ(summaries.size(), before + 1);
        EXPECT_EQ(summaries.back(), (std::vector<std::int32_t>{1}));
        controller->StopSound();
        ASSERT_TRUE(RunUntil([&] { return controller->PushWatch().IdlingPositions().size() == 1; }, 30));
    }
}

// The settings dialog keeps the connections while open (a push meanwhile is kept) and opens them
// afresh when it changed an account.
TEST_F(ControllerDovecotPush, APushDuringTheSettingsDialogIsActedOnAfterItAndAChangedAccountReopens)
{
    ImapAccounts(2);
    Make();
    StartIdling(2);
    controller->BeginSettingsDialog();
    ASSERT_TRUE(server->DeliverMessage("u0", "1.during", Message("during the dialog")));
    ASSERT_TRUE(RunUntil([&] { return controller->PushKept(); }, 30));
    EXPECT_FALSE(controller->Announcing());
    Accounts[1].AccountName.Assign(cp932::Text("改名"));
    controller->EndSettingsDialog();
    // Reopened: for a moment nothing idles, then both again.
    EXPECT_TRUE(controller->PushWatch().IdlingPositions().empty());
    ASSERT_TRUE(RunUntil([&] { return controller->Announcing(); }, 30));
    controller->StopSound();
    ASSERT_TRUE(RunUntil([&] { return controller->PushWatch().IdlingPositions().size() == 2; }, 30));
}

}  // namespace
