// lumiquill-probe as a user runs it, against Dovecot: its lines, its exit status, its dump.

#include "tests/support/dovecot/Dovecot.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

// What one run of the probe gave back: everything it printed on stdout and stderr, and its exit
// code, or -1 when it could not be started or did not exit normally.
struct Outcome {
    std::string output;
    int status = -1;
};

Outcome RunProbe(const std::string& arguments)
{
    Outcome outcome;
    const std::string command = std::string(LUMIQUILL_PROBE) + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return outcome;
    char buffer[4096];
    while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe)) outcome.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // pclose gives a wait status, and only a normal exit yields a code. A probe killed by a signal
    // therefore reads as -1 and fails every status check.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

std::string ReadFile(const std::string& path)
{
    // Binary mode keeps the dump's \r\n as written; a missing file reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Exit status 0 is a finished check, 1 a refusal or a failed connection, and 2 an argument list
// the probe will not run.
TEST(Probe, ChecksAMailboxAndSaysWhatWentWrong)
{
    std::string failure;
    auto server = testsupport::Dovecot::Start(testsupport::DovecotConfig{}, &failure);
    ASSERT_NE(server, nullptr) << failure;
    ASSERT_TRUE(server->AddUser("carol", "open sesame"));
    ASSERT_TRUE(server->DeliverMessage("carol", "5000.one", "Subject: one\r\n\r\nbody\r\n"));
    const std::string passwordFile = server->Folder() + "/carol.password";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the probe reads it.
    std::ofstream(passwordFile) << "open sesame\n";
    const std::string account = "--host 127.0.0.1 --port " + std::to_string(server->Pop3Port()) + " --user carol --password-file " + passwordFile;
    const std::string dump = server->Folder() + "/dump";

    // With no step options the probe logs in and runs UIDL, then reports the close as an OnError
    // with ErrorCode=2 before OnDisConnect. The dump holds the raw UIDL reply.
    auto ok = RunProbe(account + " --dump " + dump);
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_EQ(ok.output, "OnConnect\nOnLoginSuccess\nOnUidlSuccess MailCount=1\n"
                         "OnError ErrorCode=2 ErrorMessage=強制切断をしました LastError=0\nOnDisConnect\n");
    EXPECT_EQ(ReadFile(dump), "+OK\r\n1 5000.one\r\n.\r\n");

    // With --quit the close is not reported as an OnError. HeaderBytes=16 is "Subject: one\r\n"
    // (14 bytes) plus the blank line (2), and BodyBytes=6 is "body\r\n".
    ok = RunProbe(account + " --list --retr 1 --quit");
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_EQ(ok.output, "OnConnect\nOnLoginSuccess\nOnListSuccess MailCount=1\nOnGetMail HeaderBytes=16 BodyBytes=6\nOnDisConnect\n");

    // Overwriting the file, without a newline, changes only the password the next run sends.
    std::ofstream(passwordFile) << "wrong";
    const auto refused = RunProbe(account);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output, "OnConnect\nOnAuthenticationFailed\nOnError ErrorCode=2 ErrorMessage=強制切断をしました LastError=0\nOnDisConnect\n");

    // Empty arguments, a missing password file, --apop md5 and a password given on the command
    // line all end with status 2.
    for (const char* bad : {"", "--host 127.0.0.1 --user x", "--host h --user u --password-file f --apop md5", "--password secret"}) {
        EXPECT_EQ(RunProbe(bad).status, 2) << bad;
    }
}

TEST(Probe, SpeaksImapWithTheServerText)
{
    testsupport::DovecotConfig config;
    config.tls = true;
    std::string failure;
    auto server = testsupport::Dovecot::Start(config, &failure);
    ASSERT_NE(server, nullptr) << failure;
    ASSERT_TRUE(server->AddUser("dave", "pw"));
    ASSERT_TRUE(server->DeliverMessage("dave", "1.one", "From: a@example.jp\r\nSubject: one\r\n\r\nbody\r\n"));
    ASSERT_TRUE(server->DeliverMessage("dave", "2.two", "From: b@example.jp\r\nSubject: two\r\n\r\nbody\r\n"));
    // Only message 1 is seen, so the mailbox reports one unseen message and the dump marks only
    // UID 2.
    ASSERT_TRUE(server->MarkSeen("dave", "1.one"));
    const std::string passwordFile = server->Folder() + "/dave.password";
    std::ofstream(passwordFile) << "pw\n";
    const std::string dump = server->Folder() + "/dump";
    const std::string tail = " --user dave --password-file " + passwordFile + " --ca-file " + server->CaFile();

    for (const std::string server_text : {"imap://127.0.0.1:" + std::to_string(server->ImapPort()),
                                          "imaps://127.0.0.1:" + std::to_string(server->ImapsPort())}) {
        SCOPED_TRACE(server_text);
        const auto ok = RunProbe("--server " + server_text + tail + " --headers 1 --dump " + dump);
        EXPECT_EQ(ok.status, 0) << ok.output;
        // rfind at position 0 tests for a prefix. The UidValidity value comes from the server, so
        // only the text before it is fixed.
        EXPECT_EQ(ok.output.rfind("OnConnect\nOnMailboxListed UidValidity=", 0), 0u) << ok.output;
        // --headers 1 fetched the headers of one message, and the one reported is UID 2.
        EXPECT_NE(ok.output.find(" MailCount=2 UnseenCount=1\nOnHeaders Uid=2 Bytes="), std::string::npos) << ok.output;
        EXPECT_NE(ok.output.find("\nOnFetchDone Refused=0\n"), std::string::npos) << ok.output;
        EXPECT_EQ(ReadFile(dump), "1\n2 unseen\n");
    }
    // Reading headers marked nothing read.
    EXPECT_EQ(server->Flags("dave", "2.two"), std::optional<std::string>(""));
    // POP3's steps are not IMAP's.
    EXPECT_EQ(RunProbe("--server imaps://127.0.0.1" + tail + " --retr 1").status, 2);
}

TEST(Probe, TakesTheServerTextACaFileAndATimeOut)
{
    std::string failure;
    testsupport::DovecotConfig config;
    config.tls = true;
    auto server = testsupport::Dovecot::Start(config, &failure);
    ASSERT_NE(server, nullptr) << failure;
    ASSERT_TRUE(server->AddUser("dave", "s3cret"));
    const std::string passwordFile = server->Folder() + "/dave.password";
    std::ofstream(passwordFile) << "s3cret\n";
    const std::string login = " --user dave --password-file " + passwordFile;
    const std::string pop3s = "--server pop3s://127.0.0.1:" + std::to_string(server->Pop3sPort());
    const std::string checked =
        "OnConnect\nOnLoginSuccess\nOnUidlSuccess MailCount=0\nOnError ErrorCode=2 ErrorMessage=強制切断をしました LastError=0\nOnDisConnect\n";

    // The CA file from the test server lets both pop3s and STARTTLS check its certificate; the
    // STARTTLS run names the host localhost rather than 127.0.0.1.
    auto run = RunProbe(pop3s + " --ca-file " + server->CaFile() + login);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, checked);
    run = RunProbe("--server pop3+starttls://localhost:" + std::to_string(server->Pop3Port()) + " --ca-file " + server->CaFile() + login);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, checked);

    // Without the test CA the certificate is not trusted.
    run = RunProbe(pop3s + login);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "OnConnectionFailed ErrorCode=7 ErrorMessage=サーバー証明書を確認できませんでした\n"
                          "OnSocketError ErrorCode=4101 ErrorMessage=接続に失敗 LastError=0\n");

    // The single quotes keep the space inside one argument. The bad server text is reported with
    // ErrorCode=9 and nothing else, before any OnConnect.
    run = RunProbe("--server 'pop3s://bad host'" + login);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "OnConnectionFailed ErrorCode=9 ErrorMessage=サーバーの指定が正しくありません\n");

    // A server that accepts and never says a word: --timeout 1 ends it after a second.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets bind pick a free loopback port, which getsockname then reads back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // listen alone is enough: the kernel completes the probe's connection from the backlog while
    // nothing ever calls accept, so no greeting is ever sent.
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    run = RunProbe("--server 127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + " --timeout 1" + login);
    ::close(silent);
    EXPECT_EQ(run.status, 1);
    // The receive that was waiting for the greeting is reported as aborted, as after every close.
    EXPECT_EQ(run.output, "OnConnect\nOnConnectionFailed ErrorCode=5 ErrorMessage=サーバーからの応答がタイムアウトしました\n"
                          "OnError ErrorCode=2 ErrorMessage=強制切断をしました LastError=0\nOnDisConnect\n"
                          "OnError ErrorCode=4102 ErrorMessage=すでに切断されています LastError=125\n"
                          "OnSocketError ErrorCode=4102 ErrorMessage=すでに切断されています LastError=125\n");

    // --server and --host both name the server, and giving both is an argument error.
    EXPECT_EQ(RunProbe("--server a --host b" + login).status, 2);

    // A server that trickles a byte every 100 ms and never ends its greeting: silence never
    // runs out, --deadline 1 ends it.
    const int trickler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Resetting the port to 0 asks bind for a new free port; the rest of address still holds the
    // loopback settings.
    address.sin_port = 0;
    length = sizeof address;
    ASSERT_EQ(::bind(trickler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(trickler, 4), 0);
    ASSERT_EQ(::getsockname(trickler, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Accepts the probe's one connection and sends a byte every 100 ms, at most 100 bytes over
    // about ten seconds. MSG_NOSIGNAL makes a send after the probe has closed return an error
    // instead of raising SIGPIPE, and that error ends the loop early.
    std::thread slow([trickler] {
        const int client = ::accept(trickler, nullptr, nullptr);
        for (int i = 0; client >= 0 && i < 100; ++i) {
            if (::send(client, "x", 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (client >= 0) ::close(client);
    });
    run = RunProbe("--server 127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + " --deadline 1" + login);
    // join waits for the sender to finish before the listening socket is closed.
    slow.join();
    ::close(trickler);
    EXPECT_EQ(run.status, 1);
    // The output matches the --timeout case: the deadline ends the greeting wait with the same
    // ErrorCode=5 report.
    EXPECT_EQ(run.output, "OnConnect\nOnConnectionFailed ErrorCode=5 ErrorMessage=サーバーからの応答がタイムアウトしました\n"
                          "OnError ErrorCode=2 ErrorMessage=強制切断をしました LastError=0\nOnDisConnect\n"
                          "OnError ErrorCode=4102 ErrorMessage=すでに切断されています LastError=125\n"
                          "OnSocketError ErrorCode=4102 ErrorMessage=すでに切断されています LastError=125\n");
    // A deadline of 0 is refused as an argument error.
    EXPECT_EQ(RunProbe("--server 127.0.0.1 --deadline 0" + login).status, 2);
}

}  // namespace
