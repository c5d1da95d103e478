// The account editor's connection test against the project's Dovecot on loopback: one real check
// with the values as typed, its result shown in the editor, cancellable, nothing stored; and a
// self-signed server trusted from the editor by its certificate's key.

#include "tests/dialogs/DialogFixture.h"
#include "dialogs/CertificateTrust.h"
#include "tests/support/dovecot/Dovecot.h"
#include "tests/support/dovecot/TestCertificates.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>

using ::testing::HasSubstr;
using testsupport::Dovecot;
using testsupport::DovecotConfig;

namespace dialogtest {
namespace {

// Builds a QString from the view's explicit size, so the text need not be NUL-terminated. Every
// expected Japanese text in this file is a UTF-8 literal passed through here.
QString Q(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A loopback port that accepts connections (the kernel completes them) and never says a word.
class SilentServer {
public:
    // The zeroed address leaves sin_port at 0, so bind lets the kernel choose a free loopback
    // port, which getsockname then reads back. A failed step marks the test failed, but
    // construction still finishes.
    SilentServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The calls run in order and stop at the first failure. The backlog of 4 lets the kernel
        // complete handshakes without accept ever being called, which is why clients connect and
        // then hear nothing.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot listen on loopback";
        }
        port_ = ntohs(address.sin_port);
    }
    // Closing the listening socket ends the port, so the object must outlive any check aimed at
    // port().
    ~SilentServer() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Every test in the suite shares one Dovecot, started once and deleted in TearDownTestSuite. Tests
// must therefore leave its mailbox as they found it.
class ConnectionTestDovecot : public DialogFixture {
protected:
    static void SetUpTestSuite()
    {
        // APOP and TLS are enabled so that one server answers the plain, STARTTLS, implicit-TLS
        // and APOP cases. User probe gets exactly two messages, which is where every expected
        // count of 2 comes from.
        DovecotConfig config;
        config.apop = true;
        config.tls = true;
        std::string failure;
        // release() moves ownership into the static pointer so the server lives across tests. A
        // failed ASSERT here only returns from this static function, so SetUp checks the pointer
        // again.
        server = Dovecot::Start(config, &failure).release();
        ASSERT_NE(server, nullptr) << failure;
        ASSERT_TRUE(server->AddUser("probe", "right pass"));
        ASSERT_TRUE(server->DeliverMessage("probe", "1000.one", "Subject: one\r\n\r\nBody.\r\n"));
        ASSERT_TRUE(server->DeliverMessage("probe", "1001.two", "Subject: two\r\n\r\nBody.\r\n"));
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        DialogFixture::SetUp();
        ASSERT_NE(server, nullptr);
        // form points into the dialog held by DialogFixture, so it is valid only between SetUp and
        // the fixture's teardown.
        form = &dialog->AccountEditor();
        form->show();
        form->PrepareForUse(true);
    }

    // setText alone emits neither textEdited nor editingFinished, so both are emitted by hand.
    // Slots tied to them then see the text as if typed. Digest mode is reset on every call so one
    // row's choice never carries into the next.
    void Fill(const std::string& serverText, const char* user, const char* password, bool apop = false)
    {
        form->LabeledEdit_POPServer->setText(Q(serverText));
        emit form->LabeledEdit_POPServer->textEdited(form->LabeledEdit_POPServer->text());
        emit form->LabeledEdit_POPServer->editingFinished();
        form->LabeledEdit_UserName->setText(Q(user));
        form->LabeledEdit_Password->setText(Q(password));
        form->CheckBox_APOPAuth->setChecked(apop);
        form->ComboBox_DigestMode->setCurrentIndex(0);
    }
    // Clicks the test button and waits (bounded) for the result shown in the form.
    QString RunTest()
    {
        // The check must start synchronously on click. If Running() were false here, the wait
        // below would return at once and the label read would be stale.
        form->Button_Test->click();
        EXPECT_TRUE(form->ConnectionTest().Running());
        WaitWhile([this] { return form->ConnectionTest().Running(); });
        EXPECT_FALSE(form->ConnectionTest().Running());
        return form->Label_TestResult->text();
    }
    // Pumps events in slices of at most 20 ms until condition turns false or limitMs passes. It
    // never fails by itself, so callers check Running() afterwards. With an always-true condition
    // and 200 ms, it simply pumps for about 200 ms.
    static void WaitWhile(const std::function<bool()>& condition, int limitMs = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        while (condition() && clock.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    static Dovecot* server;
    TForm4* form = nullptr;
};

Dovecot* ConnectionTestDovecot::server = nullptr;

TEST_F(ConnectionTestDovecot, ShowsTheOutcomeOfOneRealCheck)
{
    // All three texts reach the same server. The first is a bare host:port. The second uses the
    // pop3s scheme on the implicit-TLS port. The third asks for STARTTLS by name on the plain
    // port.
    const std::string plain = "127.0.0.1:" + std::to_string(server->Pop3Port());
    const std::string tls = "pop3s://127.0.0.1:" + std::to_string(server->Pop3sPort());
    const std::string starttls = "pop3+starttls://localhost:" + std::to_string(server->Pop3Port());
    struct Case {
        const char* what;
        std::string server;
        const char* password;
        bool apop;
        std::string caFile;
        const char* shown;
    };
    // Each row's shown text is matched as a substring of the result label. The TLS rows with an
    // empty caFile expect the certificate failure, because the test CA is then not trusted.
    const Case cases[] = {
        {"plain login and UIDL", plain, "right pass", false, "", "接続テストに成功しました。サーバーにあるメール: 2通"},
        {"wrong password", plain, "wrong pass", false, "", "認証に失敗しました"},
        {"certificate no trusted CA issued", tls, "right pass", false, "", "サーバー証明書を確認できませんでした"},
        {"STARTTLS and APOP with the CA trusted", starttls, "right pass", true, server->CaFile(), "サーバーにあるメール: 2通"},
        {"IMAP with STARTTLS", "imap://127.0.0.1:" + std::to_string(server->ImapPort()), "right pass", false, server->CaFile(),
         "接続テストに成功しました。サーバーにあるメール: 2通"},
        {"IMAP over TLS, wrong password", "imaps://127.0.0.1:" + std::to_string(server->ImapsPort()), "wrong pass", false,
         server->CaFile(), "認証に失敗しました"},
        {"IMAP, certificate no trusted CA issued", "imaps://127.0.0.1:" + std::to_string(server->ImapsPort()), "right pass", false,
         "", "サーバー証明書を確認できませんでした"},
    };
    // A snapshot taken before any row runs; comparing it after the loop shows that no check wrote
    // configuration.
    const std::string configBefore = ConfigImage(Config);
    for (const auto& row : cases) {
        // The CA file is set on every row, even to empty, so no row depends on what an earlier row
        // set.
        form->ConnectionTest().SetCaFile(row.caFile);
        Fill(row.server, "probe", row.password, row.apop);
        EXPECT_THAT(RunTest().toStdString(), HasSubstr(row.shown)) << row.what;
        // Once a run ends, the button must read its start label again; while a run is in flight it
        // reads the cancel label, as checked in the silent-server test.
        EXPECT_EQ(form->Button_Test->text(), Q("接続テスト")) << row.what;
    }
    // The test stores nothing.
    EXPECT_EQ(AccountCount, 0);
    EXPECT_EQ(ConfigImage(Config), configBefore);
    // No call reached the host during any of the checks.
    EXPECT_TRUE(host->calls.empty());
}

TEST_F(ConnectionTestDovecot, ListsWithListWhenTheNotifyModeDoes)
{
    // Prepares the form again with false, after SetUp passed true. The same two-message mailbox
    // must still yield 2.
    form->PrepareForUse(false);
    Fill("127.0.0.1:" + std::to_string(server->Pop3Port()), "probe", "right pass");
    EXPECT_THAT(RunTest().toStdString(), HasSubstr("2通"));
}

TEST_F(ConnectionTestDovecot, ASilentServerCanBeCancelledAndClosingTheEditorCancels)
{
    SilentServer silent;
    Fill("127.0.0.1:" + std::to_string(silent.port()), "probe", "right pass");
    form->Button_Test->click();
    ASSERT_TRUE(form->ConnectionTest().Running());
    EXPECT_EQ(form->Button_Test->text(), Q("中止"));
    // Pumps events for 200 ms so the check is waiting on the silent port before it is cancelled.
    WaitWhile([] { return true; }, 200);
    // The same button now cancels, and Running() must already be false when click() returns, with
    // no further events processed.
    form->Button_Test->click();
    EXPECT_FALSE(form->ConnectionTest().Running());
    EXPECT_EQ(form->Label_TestResult->text(), Q("接続テストを中止しました"));

    form->Button_Test->click();
    ASSERT_TRUE(form->ConnectionTest().Running());
    // Closing the editor with a check in flight must stop it synchronously as well.
    form->Button2->click();  // Cancel closes the editor
    EXPECT_FALSE(form->ConnectionTest().Running());
    EXPECT_FALSE(form->isVisible());
}

TEST_F(ConnectionTestDovecot, ASilentServerEndsAtTheResponseTimeout)
{
    SilentServer silent;
    // The kernel completes the connection, so no connect limit applies; only the 300 ms value can
    // end the wait for a greeting that never comes. That keeps the run far inside WaitWhile's 20 s
    // bound.
    form->ConnectionTest().SetTimeouts(std::chrono::seconds(5), std::chrono::milliseconds(300));
    Fill("127.0.0.1:" + std::to_string(silent.port()), "probe", "right pass");
    EXPECT_THAT(RunTest().toStdString(), HasSubstr("サーバーからの応答がタイムアウトしました"));
}

TEST_F(ConnectionTestDovecot, AServerTextThatDoesNotParseIsRefusedBeforeConnecting)
{
    // The space makes the text unparseable, so no check may start. Exactly one prompt is expected,
    // and it names the POP server field.
    Fill("bad host", "probe", "right pass");
    form->Button_Test->click();
    EXPECT_FALSE(form->ConnectionTest().Running());
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_THAT(prompts.messages[0].text, HasSubstr("POPサーバー"));
}

// A home server with a certificate of its own making, trusted through the editor's functions.
class EditorTrustDovecot : public ConnectionTestDovecot {
protected:
    // Static functions are not virtual; gtest calls the one declared for this suite, which hides
    // the base version. It fills the same static pointer, and the inherited TearDownTestSuite
    // deletes it. One delivered message makes the expected count 1.
    static void SetUpTestSuite()
    {
        DovecotConfig config;
        config.tls = true;
        config.certificate = DovecotConfig::Certificate::SelfSigned;
        std::string failure;
        server = Dovecot::Start(config, &failure).release();
        ASSERT_NE(server, nullptr) << failure;
        ASSERT_TRUE(server->AddUser("probe", "right pass"));
        ASSERT_TRUE(server->DeliverMessage("probe", "1000.one", "Subject: one\r\n\r\nBody.\r\n"));
    }
    void SetUp() override
    {
        ConnectionTestDovecot::SetUp();
        // Every test starts with a newly made self-signed certificate, so a key trusted in one
        // test never matches in the next.
        ASSERT_TRUE(server->ReplaceCertificate(DovecotConfig::Certificate::SelfSigned));
    }
    std::string TrustFile() const { return host->TrustedServersFile(); }
    // Trusts what the last test refused, and waits for the test that follows by itself.
    QString TrustShown()
    {
        // The trust button is expected only after a refused check. Clicking it must start a new
        // run at once, which is awaited here just as in RunTest.
        EXPECT_TRUE(form->Button_TrustCertificate->isVisible());
        form->Button_TrustCertificate->click();
        EXPECT_TRUE(form->ConnectionTest().Running()) << "trusting runs the test again";
        WaitWhile([this] { return form->ConnectionTest().Running(); });
        return form->Label_TestResult->text();
    }
};

TEST_F(EditorTrustDovecot, ASelfSignedServerIsShownRefusedThenTrustedOnEveryTlsPath)
{
    // The key fingerprint of the certificate the server presents. It is expected both in the
    // label, through FingerprintText, and in every stored trust entry.
    const std::string key = testsupport::KeyFingerprintOf(server->CertFile());
    const std::string paths[] = {
        "pop3s://localhost:" + std::to_string(server->Pop3sPort()),
        "pop3+starttls://localhost:" + std::to_string(server->Pop3Port()),
        "imaps://localhost:" + std::to_string(server->ImapsPort()),
        "imap://localhost:" + std::to_string(server->ImapPort()),  // STARTTLS
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        Fill(path, "probe", "right pass");
        // Each path is a new host and port with no entry yet, so the forget button must stay
        // hidden before trusting.
        EXPECT_FALSE(form->Button_ForgetTrust->isVisible());
        EXPECT_THAT(RunTest().toStdString(), HasSubstr("サーバー証明書を確認できませんでした"));
        ASSERT_TRUE(form->Label_Certificate->isVisible());
        const std::string shown = form->Label_Certificate->text().toStdString();
        EXPECT_THAT(shown, HasSubstr("自己署名の証明書です"));
        EXPECT_THAT(shown, HasSubstr("CN=localhost"));
        EXPECT_THAT(shown, HasSubstr(FingerprintText(key).toStdString()));
        EXPECT_THAT(shown, HasSubstr("この証明書はサーバー名「localhost」のために作られています"));

        EXPECT_THAT(TrustShown().toStdString(), HasSubstr("接続テストに成功しました。サーバーにあるメール: 1通"));
        EXPECT_FALSE(form->Button_TrustCertificate->isVisible());
        EXPECT_TRUE(form->Button_ForgetTrust->isVisible());
        EXPECT_THAT(form->Label_Certificate->text().toStdString(), HasSubstr("の証明書を信頼しています"));
    }
    // One entry per host and port tried, each for the key shown, the name checked.
    const auto trusted = transport::ReadTrustedServers(TrustFile());
    ASSERT_TRUE(trusted.ok());
    // Four entries, because entries are kept per host and port and the four paths use four
    // distinct ports.
    ASSERT_EQ(trusted->size(), 4u);
    for (const auto& entry : *trusted) {
        EXPECT_EQ(entry.host, "localhost");
        EXPECT_EQ(entry.keySha256, key);
        // anyName stays false because the certificate names localhost, the host that was checked.
        EXPECT_FALSE(entry.anyName);
    }
    // Plain POP3 has no certificate: nothing about trust is shown for it.
    Fill("localhost:" + std::to_string(server->Pop3Port()), "probe", "right pass");
    // The protocol and security fields are set explicitly. ComposedServer must then equal the bare
    // host:port, confirming plain POP3 before the trust widgets are checked.
    form->ComboBox_Protocol->setCurrentIndex(0);
    form->ComboBox_Security->setCurrentIndex(form->ComboBox_Security->findData(static_cast<int>(ConnectionSecurity::Plain)));
    ASSERT_EQ(form->ComposedServer(), "localhost:" + std::to_string(server->Pop3Port()));
    EXPECT_FALSE(form->Label_Certificate->isVisible());
    EXPECT_FALSE(form->Button_ForgetTrust->isVisible());
    // Nothing of the account was stored by trusting.
    EXPECT_EQ(AccountCount, 0);
    EXPECT_TRUE(host->calls.empty());
}

TEST_F(EditorTrustDovecot, AReplacedCertificateIsRefusedAsChangedUntilTrustedAgainAndTrustCanBeForgotten)
{
    const std::string path = "pop3s://localhost:" + std::to_string(server->Pop3sPort());
    Fill(path, "probe", "right pass");
    RunTest();
    // The first run is refused; trusting it then succeeds with the single message.
    ASSERT_THAT(TrustShown().toStdString(), HasSubstr("1通"));

    // The new certificate carries a different key on the same host and port. The stored entry no
    // longer matches, so the result turns from unverified to changed.
    ASSERT_TRUE(server->ReplaceCertificate(DovecotConfig::Certificate::SelfSigned));
    EXPECT_THAT(RunTest().toStdString(), HasSubstr("サーバーの証明書が変わりました"));
    EXPECT_THAT(form->Label_Certificate->text().toStdString(), HasSubstr("サーバーの証明書が変わりました。信頼している証明書とは別の鍵です"));
    EXPECT_TRUE(form->Button_ForgetTrust->isVisible());
    // Trusting the new certificate replaces the old trust.
    EXPECT_THAT(TrustShown().toStdString(), HasSubstr("1通"));
    const auto trusted = transport::ReadTrustedServers(TrustFile());
    ASSERT_TRUE(trusted.ok());
    // Still one entry: trusting the new key replaced the old entry for this host and port instead
    // of adding a second.
    ASSERT_EQ(trusted->size(), 1u);
    EXPECT_EQ(trusted->front().keySha256, testsupport::KeyFingerprintOf(server->CertFile()));

    form->Button_ForgetTrust->click();
    EXPECT_FALSE(form->Button_ForgetTrust->isVisible());
    // Forgetting removes the entry from the file at once, so the next run falls back to the
    // unverified result.
    EXPECT_FALSE(transport::FindTrustedServer(TrustFile(), "localhost", server->Pop3sPort()));
    EXPECT_THAT(RunTest().toStdString(), HasSubstr("サーバー証明書を確認できませんでした"));

    // The server moved to a certificate that verifies normally: it simply works.
    ASSERT_TRUE(server->ReplaceCertificate(DovecotConfig::Certificate::Valid));
    // With a normally verifying certificate and its CA file, the run succeeds and no certificate
    // label appears. The CA file is cleared afterwards so later runs go without it.
    form->ConnectionTest().SetCaFile(server->CaFile());
    EXPECT_THAT(RunTest().toStdString(), HasSubstr("1通"));
    EXPECT_FALSE(form->Label_Certificate->isVisible());
    form->ConnectionTest().SetCaFile("");
}

TEST_F(EditorTrustDovecot, ACertificateForAnotherNameIsShownSoAndTrustedWithoutItsName)
{
    // The certificate names other-host.invalid while the check connects as localhost, so the label
    // must warn of the mismatch and show that name.
    ASSERT_TRUE(server->ReplaceCertificate(DovecotConfig::Certificate::SelfSignedOtherHost));
    Fill("imaps://localhost:" + std::to_string(server->ImapsPort()), "probe", "right pass");
    RunTest();
    EXPECT_THAT(form->Label_Certificate->text().toStdString(),
                HasSubstr("注意: この証明書はサーバー名「localhost」のために作られたものではありません"));
    EXPECT_THAT(form->Label_Certificate->text().toStdString(), HasSubstr("CN=other-host.invalid"));
    EXPECT_THAT(TrustShown().toStdString(), HasSubstr("1通"));
    const auto entry = transport::FindTrustedServer(TrustFile(), "localhost", server->ImapsPort());
    ASSERT_TRUE(entry);
    // anyName is set because the trusted certificate does not name localhost; the entry trusts the
    // key whatever name it carries.
    EXPECT_TRUE(entry->anyName);
    EXPECT_THAT(form->Label_Certificate->text().toStdString(), HasSubstr("サーバー名のために作られていない証明書として信頼しています"));
}

}  // namespace
}  // namespace dialogtest
