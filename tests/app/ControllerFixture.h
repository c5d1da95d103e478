#pragma once
// The controller in virtual time: every account's server is reached through the in-memory
// transport, routed by host name to its own scripted server or to a connection fault, and the
// windows are a recorder. Log entries are kept as "level category message" (UTF-8).

#include "app/MainController.h"
#include "app/SeenLists.h"
#include "platform/text/Cp932.h"
#include "store/ConfigRecord.h"
#include "testdoubles/InMemoryTransport.h"
#include "testdoubles/VirtualEventLoop.h"
#include "testdoubles/scripted/FrontEnds.h"
#include "testdoubles/scripted/ScriptedServer.h"
#include "tests/support/fakes/RecordingPresentation.h"
#include "tests/support/files/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cycletest {

using Lines = std::vector<std::string>;
using scripted::Script;

// Connections by host name: each host has its own in-memory transport (so its own connect and TLS
// behaviour) and, when it serves, its own scripted server. An unknown host does not resolve.
class HostRoutes final : public transport::Transport {
public:
    explicit HostRoutes(EventLoop& loop) : loop_(loop) {}

    void Serve(const std::string& host, std::vector<Script> scripts)
    {
        Route& route = At(host);
        route.transport->SetConnectBehaviour(inmemory::InMemoryTransport::ConnectBehaviour::Accept);
        route.frontEnd.reset();
        route.server = std::make_unique<scripted::ScriptedServer>(loop_, std::move(scripts));
        route.frontEnd = std::make_unique<scripted::InMemoryFrontEnd>(*route.transport, *route.server);
    }
    void Behave(const std::string& host, inmemory::InMemoryTransport::ConnectBehaviour connect,
                inmemory::InMemoryTransport::TlsBehaviour tls = inmemory::InMemoryTransport::TlsBehaviour::Accept)
    {
        At(host).transport->SetConnectBehaviour(connect);
        At(host).transport->SetTlsBehaviour(tls);
    }
    scripted::ScriptedServer& Server(const std::string& host) { return *At(host).server; }
    int Attempts(const std::string& host) { return At(host).transport->Attempts(); }
    // Loop time of every connection attempt to `host`.
    const std::vector<std::int64_t>& Times(const std::string& host) { return At(host).times; }

    std::unique_ptr<transport::Stream> Connect(const transport::ConnectTarget& target, transport::ConnectHandlers handlers) override
    {
        Route& route = At(target.hostName);
        route.times.push_back(loop_.NowMs());
        return route.transport->Connect(target, std::move(handlers));
    }

private:
    struct Route {
        std::unique_ptr<inmemory::InMemoryTransport> transport;
        std::unique_ptr<scripted::ScriptedServer> server;
        std::unique_ptr<scripted::InMemoryFrontEnd> frontEnd;
        std::vector<std::int64_t> times;
    };
    Route& At(const std::string& host)
    {
        auto [it, added] = routes_.try_emplace(host);
        if (added) {
            it->second.transport = std::make_unique<inmemory::InMemoryTransport>(loop_);
            it->second.transport->SetConnectBehaviour(inmemory::InMemoryTransport::ConnectBehaviour::FailLookup);
        }
        return it->second;
    }

    EventLoop& loop_;
    std::map<std::string, Route> routes_;
};

// "+OK\r\n1 <id>\r\n...\r\n.\r\n"
inline std::string Uidl(const std::vector<std::string>& ids)
{
    std::string text = "+OK\r\n";
    for (std::size_t i = 0; i < ids.size(); ++i) text += std::to_string(i + 1) + " " + ids[i] + "\r\n";
    return text + ".\r\n";
}

// Greeting, USER/PASS of user "u" with password "p", then `command` answered by `answer`.
inline Script Check(const std::string& answer, const std::string& command = "UIDL")
{
    using namespace scripted;
    return {Send("+OK ready\r\n"), Expect("USER u\r\n"), Send("+OK\r\n"), Expect("PASS p\r\n"), Send("+OK\r\n"),
            Expect(command + "\r\n"), Send(answer)};
}

inline Script LoginOnly()
{
    using namespace scripted;
    return {Send("+OK ready\r\n"), Expect("USER u\r\n"), Send("+OK\r\n"), Expect("PASS p\r\n"), Send("+OK\r\n")};
}

// Records the moment of every account check's start.
class TimedPresentation : public testsupport::RecordingPresentation {
public:
    explicit TimedPresentation(const EventLoop& loop) : loop_(loop) {}
    void SetNavigatorState(TNavigatorState newState) override
    {
        if (newState == NS_CHECKING) checkStarts.push_back(loop_.NowMs());
        RecordingPresentation::SetNavigatorState(newState);
    }
    std::vector<std::int64_t> checkStarts;

private:
    const EventLoop& loop_;
};

class ControllerTest : public ::testing::Test {
public:  // table-driven cases set the fixture up through lambdas
    void SetUp() override
    {
        loop = std::make_unique<VirtualEventLoop>();
        routes = std::make_unique<HostRoutes>(*loop);
        folder = std::make_unique<testsupport::TempFolder>("lumiquill-cycle");
        screen = std::make_unique<TimedPresentation>(*loop);
        log.clear();
        logTimes.clear();
        Config = TConfigRecord{};
        Config.NotifyMode = 1;
        Config.LogMode = 0;
        Config.CheckInterval = 1.0;  // 60 s
        std::fill(std::begin(Accounts), std::end(Accounts), TAccountRecord{});
        AccountCount = 0;
        for (auto& list : LastListings) list.clear();
        controller = std::make_unique<TMainController>(*loop, *screen, folder->path(), *routes);
        controller->ApplyCheckInterval();
        controller->OnAddLog = [this](TMainController*, std::int32_t level, const std::string& category, const std::string& message) {
            log.push_back(std::to_string(level) + " " + cp932::ToUtf8(category) + " " + cp932::ToUtf8(message));
            logTimes.push_back(loop->NowMs());
        };
    }
    void TearDown() override
    {
        controller.reset();
        screen.reset();
        routes.reset();
        loop.reset();
        folder.reset();
        AccountCount = 0;
        for (auto& list : LastListings) list.clear();
        Config = TConfigRecord{};
    }

    // Adds an account named `name` (UTF-8) on `server`, user "u", password "p".
    void Account(const std::string& name, const std::string& server, std::uint8_t digestMode = 0)
    {
        TAccountRecord record{};
        record.AccountName.Assign(cp932::Text(name));
        record.POPServer.Assign(server);
        record.UserName.Assign("u");
        record.Password.Assign("p");
        record.DigestMode = digestMode;
        Accounts[AccountCount++] = record;
    }

    void Run(std::int64_t ms) { loop->Advance(ms); }
    // The lines the bubble typed (without the "Talk " prefix).
    Lines Typed() const
    {
        Lines typed;
        for (const auto& call : screen->Matching("Talk ")) typed.push_back(call.substr(5));
        return typed;
    }
    std::string SeenFile(int position) const { return testsupport::ReadBytes(SeenListFileName(folder->path(), position)); }
    bool SeenFileExists(int position) const { return FileExists(SeenListFileName(folder->path(), position)); }

    // Made afresh for every test, and for every case of a table (TearDown, then SetUp).
    std::unique_ptr<VirtualEventLoop> loop;
    std::unique_ptr<HostRoutes> routes;
    std::unique_ptr<testsupport::TempFolder> folder;
    std::unique_ptr<TimedPresentation> screen;
    std::unique_ptr<TMainController> controller;
    Lines log;
    std::vector<std::int64_t> logTimes;
};

}  // namespace cycletest
