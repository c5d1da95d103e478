#pragma once
// The check cycle against a private Dovecot on loopback, on the poll loop in real time, with the
// windows a recorder. SetUp starts the server and clears the settings and the account table; a
// test's own SetUp adds its users and accounts and then makes the controller.

#include "app/MainController.h"
#include "platform/loop/PollEventLoop.h"
#include "platform/network/Resolver.h"
#include "platform/network/TcpTransport.h"
#include "platform/network/TrustedServers.h"
#include "platform/text/Cp932.h"
#include "store/ConfigRecord.h"
#include "tests/support/dovecot/Dovecot.h"
#include "tests/support/fakes/RecordingPresentation.h"
#include "tests/support/files/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dovecottest {

using Lines = std::vector<std::string>;

inline TAccountRecord Account(const std::string& name, const std::string& server, const std::string& user,
                              const std::string& password)
{
    TAccountRecord record{};
    record.AccountName.Assign(cp932::Text(name));
    record.POPServer.Assign(server);
    record.UserName.Assign(user);
    record.Password.Assign(password);
    return record;
}

class DovecotControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string failure;
        server = testsupport::Dovecot::Start(dovecotConfig, &failure);
        ASSERT_NE(server, nullptr) << failure;
        Config = TConfigRecord{};
        Config.NotifyMode = 1;
        Config.LogMode = 0;
        AccountCount = 0;
        for (auto& list : LastListings) list.clear();
    }
    void TearDown() override
    {
        controller.reset();
        AccountCount = 0;
        for (auto& list : LastListings) list.clear();
        Config = TConfigRecord{};
    }

    // The server's POP3 address for an account.
    std::string Address() const { return "127.0.0.1:" + std::to_string(server->Pop3Port()); }

    // Made once the accounts are in place; log entries are kept as "level category message".
    void MakeController()
    {
        controller = std::make_unique<TMainController>(loop, screen, folder.path(), tcp);
        controller->ApplyCheckInterval();
        controller->KorvanePOP31().SetConnectTimeout(std::chrono::seconds(5));
        controller->KorvanePOP31().SetResponseTimeout(std::chrono::seconds(5));
        controller->KorvaneIMAP1().SetConnectTimeout(std::chrono::seconds(5));
        controller->KorvaneIMAP1().SetResponseTimeout(std::chrono::seconds(5));
        if (!server->CaFile().empty()) controller->KorvaneIMAP1().SetCaFile(server->CaFile());
        controller->OnAddLog = [this](TMainController*, std::int32_t level, const std::string& category, const std::string& message) {
            log.push_back(std::to_string(level) + " " + cp932::ToUtf8(category) + " " + cp932::ToUtf8(message));
        };
    }

    // Runs the loop until `done` holds, for at most `seconds`.
    bool RunUntil(const std::function<bool()>& done, int seconds = 20)
    {
        for (int i = 0; i < seconds * 20 && !done(); ++i) loop.RunFor(50);
        return done();
    }

    // What the server offers; a test's constructor may change it (TLS, for IMAP).
    testsupport::DovecotConfig dovecotConfig;
    std::unique_ptr<testsupport::Dovecot> server;
    PollEventLoop loop;
    transport::SystemResolver resolver{loop};
    testsupport::TempFolder folder{"lumiquill-cycle-dovecot"};
    // The program's transport: it consults the servers trusted on purpose in the data folder.
    transport::TcpTransport tcp{loop, resolver, transport::TrustedServersFile(folder.path())};
    testsupport::RecordingPresentation screen;
    std::unique_ptr<TMainController> controller;
    Lines log;
};

}  // namespace dovecottest
