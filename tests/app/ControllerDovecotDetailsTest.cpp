// Who wrote the new mail and about what, read from a real Dovecot on loopback with TOP n 0: the
// header lines mail clients and servers actually produce, in the charsets and shapes Japanese mail
// comes in, decoded into the detail lines that follow the summary; and a large first check that
// asks for the newest few headers only.

#include "tests/app/DovecotControllerFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace dovecottest;

// A subject of exactly 10,000 characters, words and spaces.
std::string LongSubject()
{
    std::string text;
    while (text.size() < 10'000) text += "lorem ";
    text.resize(10'000);
    text.back() = 'x';
    return text;
}

// A From naming 1,000 mailboxes, one per folded line.
std::string ThousandSenders()
{
    std::string from = "From: First Sender <a0@example>";
    for (int i = 1; i < 1000; ++i) from += ",\r\n a" + std::to_string(i) + "@example";
    return from + "\r\n";
}

// A header block of about 80 KB whose From comes after the first 64 KB.
std::string OversizedHeader()
{
    std::string header = "Subject: before the cap\r\n";
    for (int i = 0; i < 80; ++i) header += "X-Pad: " + std::string(1000, 'p') + "\r\n";
    return header + "From: late@example\r\n";
}

struct Fixture {
    const char* name;
    std::string header;  // the header lines; a blank line and a body follow
    std::string line;    // the detail line it gives
};

class ControllerDovecotDetails : public DovecotControllerTest {
protected:
    void SetUp() override
    {
        DovecotControllerTest::SetUp();
        if (HasFatalFailure()) return;
        MakeController();
        controller->SetMailDetails(true);
    }

    void AddAccount(const std::string& name, const std::string& user)
    {
        ASSERT_TRUE(server->AddUser(user, "right"));
        Accounts[AccountCount++] = Account(name, Address(), user, "right");
    }
    // Delivers the fixtures oldest first, so the last one is the highest message number.
    void Deliver(const std::string& user, const std::vector<Fixture>& fixtures)
    {
        int uidl = 1000;
        for (const auto& fixture : fixtures)
            ASSERT_TRUE(server->DeliverMessage(user, std::to_string(uidl++) + "." + user, fixture.header + "\r\nBody.\r\n"))
                << fixture.name;
    }
};

TEST_F(ControllerDovecotDetails, HeadersInTheShapesMailComesInGiveOneLineEachNewestFirst)
{
    // Two accounts, so that every fixture is among the ten newest of its account and fetched.
    const std::vector<Fixture> first = {
        {"ISO-2022-JP encoded words",
         "From: =?ISO-2022-JP?B?GyRCOzNFREJATzobKEI=?= <yamada@example>\r\nSubject: =?ISO-2022-JP?B?GyRCMnE1RCRON28bKEI=?=\r\n",
         "山田太郎 — 会議の件"},
        {"raw ISO-2022-JP", "From: \x1b$B:4F#\x1b(B <sato@example>\r\nSubject: \x1b$B8+@Q=q$NAwIU\x1b(B\r\n", "佐藤 — 見積書の送付"},
        {"raw EUC-JP", "From: \xce\xeb\xcc\xda <suzuki@example>\r\nSubject: \xc0\xc1\xb5\xe1\xbd\xf1\xa4\xcb\xa4\xc4\xa4\xa4\xa4\xc6\r\n",
         "鈴木 — 請求書について"},
        // Two of these Shift_JIS characters end in the byte of a backslash.
        {"raw Shift_JIS", "From: \x8d\x82\x8b\xb4 <takahashi@example>\r\nSubject: \x83\x5c\x83t\x83g\x95\x5c\x8e\xa6\r\n",
         "高橋 — ソフト表示"},
        {"UTF-8 B", "From: =?UTF-8?B?55Sw5Lit?= <tanaka@example>\r\nSubject: =?UTF-8?B?44GT44KT44Gr44Gh44Gv8J+MuA==?=\r\n",
         "田中 — こんにちは🌸"},
        {"UTF-8 Q", "From: =?UTF-8?Q?Ren=C3=A9?= <rene@example>\r\nSubject: =?UTF-8?Q?Caf=C3=A9_=E3=81=82?=\r\n", "René — Café あ"},
        {"charsets mixed in one subject",
         "From: mix@example\r\nSubject: Re: =?ISO-2022-JP?B?GyRCSnM5cBsoQg==?= =?UTF-8?B?5a6M5LqG?= ok\r\n",
         "mix@example — Re: 報告完了 ok"},
    };
    const std::vector<Fixture> second = {
        {"folded lines", "From: \"Folded\r\n Name\" <folded@example>\r\nSubject: first part\r\n second part\r\n third part\r\n",
         "Folded Name — first part second part third part"},
        {"no Subject", "From: Nakamura <nakamura@example>\r\n", "Nakamura"},
        {"no display name", "From: <plain@example>\r\nSubject: address only\r\n", "plain@example — address only"},
        {"a 10,000-character subject", "From: long@example\r\nSubject: " + LongSubject() + "\r\n", "long@example — " + LongSubject()},
        {"a From with 1,000 addresses", ThousandSenders() + "Subject: to many\r\n", "First Sender — to many"},
        {"a subject made of tags", "From: tags@example\r\nSubject: <b>太字</b><script>alert(1)</script>\r\n",
         "tags@example — <b>太字</b><script>alert(1)</script>"},
        {"a header block over 64 KB", OversizedHeader(), "before the cap"},
    };
    AddAccount("甲", "first");
    AddAccount("乙", "second");
    Deliver("first", first);
    Deliver("second", second);

    controller->FirstShow();
    ASSERT_TRUE(RunUntil([&] { return controller->Announcing(); }));

    // Account by account in table order, each newest first.
    std::vector<const Fixture*> shown;
    for (auto it = first.rbegin(); it != first.rend(); ++it) shown.push_back(&*it);
    for (auto it = second.rbegin(); it != second.rend(); ++it) shown.push_back(&*it);
    Lines expected;
    for (const Fixture* fixture : shown) expected.push_back(fixture->line);
    ASSERT_EQ(screen.mailDetails.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(screen.mailDetails[i], expected[i]) << shown[i]->name;
    EXPECT_EQ(controller->AnnouncedDetails(), expected);
    // The check is a success: both accounts listed, no error logged, the summary shown.
    EXPECT_EQ(log, (Lines{"1000 動作情報 メール一覧を確認 / 甲", "1001 メール情報 新着メールを確認 / 7 :甲",
                          "1000 動作情報 メール一覧を確認 / 乙", "1001 メール情報 新着メールを確認 / 7 :乙"}));
    EXPECT_EQ(screen.state, NS_NEWMAIL);
}

TEST_F(ControllerDovecotDetails, AFirstCheckOfAThousandMailsFetchesTenHeadersAndStillAnnounces)
{
    AddAccount("大", "big");
    for (int n = 1; n <= 1000; ++n)
        ASSERT_TRUE(server->DeliverMessage("big", std::to_string(100000 + n) + ".big", "Subject: " + std::to_string(n) + "\r\n\r\nx\r\n"));

    controller->FirstShow();
    ASSERT_TRUE(RunUntil([&] { return controller->Announcing(); }));
    ASSERT_EQ(screen.mailDetails.size(), 11u);
    EXPECT_EQ(screen.mailDetails.front(), "1000");
    EXPECT_EQ(screen.mailDetails[9], "991");
    EXPECT_EQ(screen.mailDetails.back(), "ほか 990 通");

    // The server counts what the session asked for in its logout line: ten TOP commands, no RETR.
    ASSERT_TRUE(RunUntil([&] { return server->Log().find("top=") != std::string::npos; }, 5)) << server->Log();
    const std::string serverLog = server->Log();
    EXPECT_NE(serverLog.find("top=10/"), std::string::npos) << serverLog;
    EXPECT_NE(serverLog.find("retr=0/"), std::string::npos) << serverLog;
}

}  // namespace
