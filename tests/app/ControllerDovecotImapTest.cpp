// IMAP accounts in the check cycle against Dovecot's IMAP server (on the mailboxes its POP3 server
// serves), on the poll loop in real time: a POP3 account and IMAP accounts over STARTTLS and TLS
// in one cycle, mail read on another device, flags left alone, a renumbered mailbox, an account
// switched between the protocols, and the failures that must never send a login.

#include "app/ImapListing.h"
#include "tests/app/DovecotControllerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace dovecottest;

std::string Message(const std::string& from, const std::string& subject)
{
    return "From: " + from + "\r\nSubject: " + subject + "\r\n\r\nAbout " + subject + ".\r\n";
}

class ControllerDovecotImap : public DovecotControllerTest {
protected:
    ControllerDovecotImap() { dovecotConfig.tls = true; }
    void SetUp() override
    {
        DovecotControllerTest::SetUp();
        if (HasFatalFailure()) return;
        for (const char* user : {"pop", "imap", "imaps"}) ASSERT_TRUE(server->AddUser(user, "pw"));
        Config.CheckInterval = 0.05;  // 3 s
    }
    std::string Imap() const { return "imap://127.0.0.1:" + std::to_string(server->ImapPort()); }
    std::string Imaps() const { return "imaps://127.0.0.1:" + std::to_string(server->ImapsPort()); }
    void Make()
    {
        MakeController();
        controller->OnSummary = [this](TMainController*, const std::array<std::int32_t, kMaxAccounts>& counts) {
            summaries.push_back(std::vector<std::int32_t>(counts.begin(), counts.begin() + AccountCount));
        };
    }
    bool Logged(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }
    // Runs until the next summary, and returns what it reported per account.
    std::vector<std::int32_t> NextSummary(int seconds = 30)
    {
        const std::size_t before = summaries.size();
        if (!RunUntil([&] { return summaries.size() > before; }, seconds)) return {-1};
        return summaries.back();
    }

    std::vector<std::vector<std::int32_t>> summaries;
};

TEST_F(ControllerDovecotImap, PopAndImapAccountsInOneCycleWhereMailReadElsewhereIsNoNews)
{
    ASSERT_TRUE(server->DeliverMessage("pop", "1.p", Message("Pat <pat@example.jp>", "pop one")));
    ASSERT_TRUE(server->DeliverMessage("imap", "1.a", Message("Ann <ann@example.jp>", "unread on arrival")));
    ASSERT_TRUE(server->DeliverMessage("imap", "2.b", Message("Bob <bob@example.jp>", "read on the phone")));
    ASSERT_TRUE(server->MarkSeen("imap", "2.b"));
    ASSERT_TRUE(server->DeliverMessage("imaps", "1.c", Message("=?UTF-8?B?5bGx55Sw?= <y@example.jp>", "=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=")));
    Accounts[AccountCount++] = Account("P", Address(), "pop", "pw");
    Accounts[AccountCount++] = Account("I", Imap(), "imap", "pw");
    Accounts[AccountCount++] = Account("S", Imaps(), "imaps", "pw");
    Make();
    controller->SetMailDetails(true);

    controller->FirstShow();
    EXPECT_EQ(NextSummary(), (std::vector<std::int32_t>{1, 1, 1}));
    ASSERT_TRUE(controller->Announcing());
    for (const char* entry : {"1000 動作情報 メール一覧を確認 / I", "1001 メール情報 新着メールを確認 / 2 :I",
                              "1001 メール情報 新着メールを確認 / 1 :S", "1001 メール情報 新着メールを確認 / 1 :P"})
        EXPECT_TRUE(Logged(entry)) << entry;
    // Who wrote, read with BODY.PEEK: the mail read elsewhere is not among them.
    EXPECT_EQ(controller->AnnouncedDetails(),
              (Lines{"Pat — pop one", "Ann — unread on arrival", "山田 — テスト"}));
    // Examined, never selected: what was unread is still unread, what was read still read.
    EXPECT_EQ(server->Flags("imap", "1.a"), std::optional<std::string>(""));
    EXPECT_EQ(server->Flags("imap", "2.b"), std::optional<std::string>("S"));
    ASSERT_NE(controller->PendingListing(1), nullptr);
    EXPECT_EQ(ListingOrigin(*controller->PendingListing(1)).kind, TListingOrigin::Kind::Imap);

    // OK. Then two more arrive for I, one of them read on another device before the next check.
    controller->StopSound();
    EXPECT_EQ(ListingOrigin(LastListings[1]).kind, TListingOrigin::Kind::Imap);
    ASSERT_TRUE(server->DeliverMessage("imap", "3.d", Message("Dee <dee@example.jp>", "new and unread")));
    ASSERT_TRUE(server->DeliverMessage("imap", "4.e", Message("Eve <eve@example.jp>", "new and read")));
    ASSERT_TRUE(server->MarkSeen("imap", "4.e"));
    EXPECT_EQ(NextSummary(), (std::vector<std::int32_t>{0, 1, 0}));
    EXPECT_EQ(controller->AnnouncedDetails(), (Lines{"Dee — new and unread"}));

    // Not acknowledged: the next check announces it again; the mail acknowledged before stays quiet
    // though it is still unread.
    controller->BeginSettingsDialog();
    controller->EndSettingsDialog();
    EXPECT_EQ(NextSummary(), (std::vector<std::int32_t>{0, 1, 0}));
    controller->StopSound();
    EXPECT_EQ(NextSummary(), (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_FALSE(controller->Announcing());
}

TEST_F(ControllerDovecotImap, ARenumberedMailboxOrAChangedProtocolReplacesTheListWithoutAnnouncing)
{
    ASSERT_TRUE(server->DeliverMessage("imap", "1.a", Message("a@example.jp", "one")));
    ASSERT_TRUE(server->DeliverMessage("imap", "2.b", Message("b@example.jp", "two")));
    Accounts[AccountCount++] = Account("A", Address(), "imap", "pw");  // POP3 first
    Make();
    controller->FirstShow();
    EXPECT_EQ(NextSummary(), (std::vector<std::int32_t>{2}));
    controller->StopSound();
    EXPECT_EQ(ListingOrigin(LastListings[0]).kind, TListingOrigin::Kind::Pop3);

    // The same mailbox, now over IMAP at the same place: both mails are unread, yet not news.
    controller->BeginSettingsDialog();
    ASSERT_TRUE(controller->ReplaceAccount(0, Account("A", Imap(), "imap", "pw")));
    controller->EndSettingsDialog();
    EXPECT_EQ(NextSummary(), (std::vector<std::int32_t>{0}));
    EXPECT_TRUE(Logged("1000 動作情報 IMAPに切り替えたため既読一覧を作り直し / A"));
    const TListingOrigin first = ListingOrigin(LastListings[0]);
    ASSERT_EQ(first.kind, TListingOrigin::Kind::Imap);

    // The server renumbers the mailbox: the same unread mails under new UIDs are not news either.
    ASSERT_TRUE(RunUntil([&] { return controller->CurrentAccount() == -1; }));
    ASSERT_TRUE(server->ResetUidValidity("imap"));
    EXPECT_EQ(NextSummary(), (std::vector<std::int32_t>{0}));
    EXPECT_TRUE(Logged("1000 動作情報 メールボックスが作り直されたため既読一覧を作り直し / A"));
    EXPECT_NE(ListingOrigin(LastListings[0]).uidValidity, first.uidValidity);

    // What arrives after that is.
    ASSERT_TRUE(server->DeliverMessage("imap", "3.c", Message("c@example.jp", "three")));
    EXPECT_EQ(NextSummary(), (std::vector<std::int32_t>{1}));
    controller->StopSound();

    // And back to POP3: the POP3 list is gone, but the mailbox is not announced again.
    controller->BeginSettingsDialog();
    ASSERT_TRUE(controller->ReplaceAccount(0, Account("A", Address(), "imap", "pw")));
    controller->EndSettingsDialog();
    EXPECT_EQ(NextSummary(), (std::vector<std::int32_t>{0}));
    EXPECT_TRUE(Logged("1000 動作情報 POP3に切り替えたため既読一覧を作り直し / A"));
    EXPECT_EQ(ListingOrigin(LastListings[0]).kind, TListingOrigin::Kind::Pop3);

    // Counting on the server compares nothing: after a switch it reports the unseen mail as always.
    Config.NotifyMode = 0;
    controller->BeginSettingsDialog();
    ASSERT_TRUE(controller->ReplaceAccount(0, Account("A", Imap(), "imap", "pw")));
    controller->EndSettingsDialog();
    EXPECT_EQ(NextSummary(), (std::vector<std::int32_t>{3}));
    EXPECT_EQ(ListingOrigin(LastListings[0]).kind, TListingOrigin::Kind::Imap);
}

TEST_F(ControllerDovecotImap, AWrongPasswordHaltsAsOverPop3)
{
    Accounts[AccountCount++] = Account("W", Imaps(), "imap", "wrong");
    Make();
    controller->FirstShow();
    ASSERT_TRUE(RunUntil([&] { return controller->Halted(); }));
    EXPECT_TRUE(Logged("10 エラー サーバーの認証に失敗 / W"));
}

// A server without STARTTLS never receives the login: the account fails, and checking goes on.
class ControllerDovecotImapPlain : public ControllerDovecotImap {
protected:
    ControllerDovecotImapPlain() { dovecotConfig.tls = false; }
};

TEST_F(ControllerDovecotImapPlain, NoStartTlsNoLogin)
{
    ASSERT_TRUE(server->DeliverMessage("imap", "1.a", Message("a@example.jp", "one")));
    Accounts[AccountCount++] = Account("N", Imap(), "imap", "pw");
    Make();
    controller->FirstShow();
    EXPECT_EQ(NextSummary(), (std::vector<std::int32_t>{0}));
    // Said in the component's words: the server is reachable, it only does not secure the login.
    EXPECT_TRUE(Logged("10 エラー " + cp932::ToUtf8(TKorvaneIMAP::ConnectionFailedText(TKorvaneIMAP::FailStls)) + " / N"));
    EXPECT_FALSE(controller->Halted());
    const std::string serverLog = server->Log();
    EXPECT_EQ(serverLog.find("user=<imap>"), std::string::npos) << serverLog;
}

}  // namespace
