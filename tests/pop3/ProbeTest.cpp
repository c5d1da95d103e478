// lumiquill-probe as a user runs it, against Dovecot: its lines, its exit status, its dump.

#include "tests/support/dovecot/Dovecot.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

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
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Probe, ChecksAMailboxAndSaysWhatWentWrong)
{
    std::string failure;
    auto server = testsupport::Dovecot::Start(testsupport::DovecotConfig{}, &failure);
    ASSERT_NE(server, nullptr) << failure;
    ASSERT_TRUE(server->AddUser("carol", "open sesame"));
    ASSERT_TRUE(server->DeliverMessage("carol", "5000.one", "Subject: one\r\n\r\nbody\r\n"));
    const std::string passwordFile = server->Folder() + "/carol.password";
    std::ofstream(passwordFile) << "open sesame\n";
    const std::string account = "--host 127.0.0.1 --port " + std::to_string(server->Pop3Port()) + " --user carol --password-file " + passwordFile;
    const std::string dump = server->Folder() + "/dump";

    auto ok = RunProbe(account + " --dump " + dump);
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_EQ(ok.output, "OnConnect\nOnLoginSuccess\nOnUidlSuccess MailCount=1\n"
                         "OnError ErrorCode=2 ErrorMessage=強制切断をしました LastError=0\nOnDisConnect\n");
    EXPECT_EQ(ReadFile(dump), "+OK\r\n1 5000.one\r\n.\r\n");

    ok = RunProbe(account + " --list --retr 1 --quit");
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_EQ(ok.output, "OnConnect\nOnLoginSuccess\nOnListSuccess MailCount=1\nOnGetMail HeaderBytes=16 BodyBytes=6\nOnDisConnect\n");

    std::ofstream(passwordFile) << "wrong";
    const auto refused = RunProbe(account);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output, "OnConnect\nOnAuthenticationFailed\nOnError ErrorCode=2 ErrorMessage=強制切断をしました LastError=0\nOnDisConnect\n");

    for (const char* bad : {"", "--host 127.0.0.1 --user x", "--host h --user u --password-file f --apop md5", "--password secret"}) {
        EXPECT_EQ(RunProbe(bad).status, 2) << bad;
    }
}

}  // namespace
