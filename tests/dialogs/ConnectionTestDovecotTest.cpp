// The account editor's connection test against the project's Dovecot on loopback: one real check
// with the values as typed, its result shown in the editor, cancellable, nothing stored.

#include "tests/dialogs/DialogFixture.h"
#include "tests/support/dovecot/Dovecot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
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

QString Q(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A loopback port that accepts connections (the kernel completes them) and never says a word.
class SilentServer {
public:
    SilentServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot listen on loopback";
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

class ConnectionTestDovecot : public DialogFixture {
protected:
    static void SetUpTestSuite()
    {
        DovecotConfig config;
        config.apop = true;
        config.tls = true;
        std::string failure;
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
        form = &dialog->AccountEditor();
        form->show();
        form->PrepareForUse(true);
    }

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
        form->Button_Test->click();
        EXPECT_TRUE(form->ConnectionTest().Running());
        WaitWhile([this] { return form->ConnectionTest().Running(); });
        EXPECT_FALSE(form->ConnectionTest().Running());
        return form->Label_TestResult->text();
    }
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
    const std::string configBefore = ConfigImage(Config);
    for (const auto& row : cases) {
        form->ConnectionTest().SetCaFile(row.caFile);
        Fill(row.server, "probe", row.password, row.apop);
        EXPECT_THAT(RunTest().toStdString(), HasSubstr(row.shown)) << row.what;
        EXPECT_EQ(form->Button_Test->text(), Q("接続テスト")) << row.what;
    }
    // The test stores nothing.
    EXPECT_EQ(AccountCount, 0);
    EXPECT_EQ(ConfigImage(Config), configBefore);
    EXPECT_TRUE(host->calls.empty());
}

TEST_F(ConnectionTestDovecot, ListsWithListWhenTheNotifyModeDoes)
{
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
    WaitWhile([] { return true; }, 200);
    form->Button_Test->click();
    EXPECT_FALSE(form->ConnectionTest().Running());
    EXPECT_EQ(form->Label_TestResult->text(), Q("接続テストを中止しました"));

    form->Button_Test->click();
    ASSERT_TRUE(form->ConnectionTest().Running());
    form->Button2->click();  // Cancel closes the editor
    EXPECT_FALSE(form->ConnectionTest().Running());
    EXPECT_FALSE(form->isVisible());
}

TEST_F(ConnectionTestDovecot, ASilentServerEndsAtTheResponseTimeout)
{
    SilentServer silent;
    form->ConnectionTest().SetTimeouts(std::chrono::seconds(5), std::chrono::milliseconds(300));
    Fill("127.0.0.1:" + std::to_string(silent.port()), "probe", "right pass");
    EXPECT_THAT(RunTest().toStdString(), HasSubstr("サーバーからの応答がタイムアウトしました"));
}

TEST_F(ConnectionTestDovecot, AServerTextThatDoesNotParseIsRefusedBeforeConnecting)
{
    Fill("bad host", "probe", "right pass");
    form->Button_Test->click();
    EXPECT_FALSE(form->ConnectionTest().Running());
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_THAT(prompts.messages[0].text, HasSubstr("POPサーバー"));
}

}  // namespace
}  // namespace dialogtest
