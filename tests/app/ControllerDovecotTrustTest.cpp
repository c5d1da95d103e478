// A home server with a self-signed certificate in the check cycle, on the program's transport
// against Dovecot: refused until its key is trusted, then checked over POP3 and IMAP, implicit TLS
// and STARTTLS alike; once its certificate is replaced by another self-signed one, every account
// on it fails in its own words and is logged, never checked silently.

#include "tests/app/DovecotControllerFixture.h"
#include "tests/support/dovecot/TestCertificates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace dovecottest;

class ControllerDovecotTrust : public DovecotControllerTest {
protected:
    ControllerDovecotTrust()
    {
        dovecotConfig.tls = true;
        dovecotConfig.certificate = testsupport::DovecotConfig::Certificate::SelfSigned;
    }
    void SetUp() override
    {
        DovecotControllerTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(server->AddUser("u", "pw"));
        ASSERT_TRUE(server->DeliverMessage("u", "1.a", "Subject: one\r\n\r\nBody.\r\n"));
        const auto port = [](std::uint16_t value) { return std::to_string(value); };
        servers = {
            {"P", "pop3s://localhost:" + port(server->Pop3sPort()), server->Pop3sPort()},
            {"Q", "pop3+starttls://localhost:" + port(server->Pop3Port()), server->Pop3Port()},
            {"S", "imaps://localhost:" + port(server->ImapsPort()), server->ImapsPort()},
            {"I", "imap://localhost:" + port(server->ImapPort()), server->ImapPort()},
        };
        for (const auto& account : servers) Accounts[AccountCount++] = Account(account.name, account.text, "u", "pw");
        MakeController();
    }
    void TrustCurrentKey()
    {
        const std::string key = testsupport::KeyFingerprintOf(server->CertFile());
        for (const auto& account : servers) {
            ASSERT_TRUE(transport::TrustServer(TrustFile(), {"localhost", account.port, key, false}));
        }
    }
    std::string TrustFile() const { return transport::TrustedServersFile(folder.path()); }
    // One check of every account; what it logged for each, in account order.
    Lines CheckAll()
    {
        log.clear();
        // Mail found by the last check waits for the user's acknowledgement before another begins.
        if (controller->Announcing()) controller->StopSound();
        controller->CheckNow();
        const auto done = [&] {
            return std::all_of(servers.begin(), servers.end(), [&](const auto& account) { return !EntriesOf(account.name).empty(); });
        };
        EXPECT_TRUE(RunUntil(done, 40));
        RunUntil([&] { return controller->CurrentAccount() == -1; }, 10);
        Lines firsts;
        for (const auto& account : servers) {
            const Lines entries = EntriesOf(account.name);
            firsts.push_back(entries.empty() ? "(nothing)" : entries.front());
        }
        return firsts;
    }
    Lines EntriesOf(const std::string& name) const
    {
        Lines lines;
        for (const auto& line : log)
            if (line.ends_with(" / " + name)) lines.push_back(line);
        return lines;
    }
    Lines Each(const std::string& prefix) const
    {
        Lines lines;
        for (const auto& account : servers) lines.push_back(prefix + " / " + account.name);
        return lines;
    }

    struct Server {
        std::string name;
        std::string text;
        std::uint16_t port;
    };
    std::vector<Server> servers;
};

TEST_F(ControllerDovecotTrust, ATrustedSelfSignedServerIsCheckedOnEveryPathAndAReplacedOneIsNot)
{
    EXPECT_EQ(CheckAll(), Each("10 エラー サーバー接続に失敗"));

    TrustCurrentKey();
    EXPECT_EQ(CheckAll(), Each("1000 動作情報 メール一覧を確認"));

    ASSERT_TRUE(server->ReplaceCertificate(testsupport::DovecotConfig::Certificate::SelfSigned));
    EXPECT_EQ(CheckAll(), Each("10 エラー サーバーの証明書が変わりました"));
    EXPECT_FALSE(controller->CheckHalted());
}

}  // namespace
