#pragma once
// A POP3 component on the in-memory transport in virtual time, against the scripted server, with
// every event recorded as one line and handlers that steer the session from a plan.

#include "net/InMemoryTransport.h"
#include "platform/Cp932.h"
#include "platform/VirtualEventLoop.h"
#include "pop3/KorvanePOP3.h"
#include "tests/support/scripted/FrontEnds.h"
#include "tests/support/scripted/ScriptedServer.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

class Pop3Fixture : public ::testing::Test {
protected:
    struct Step {
        TKorvanePOP3HandleMode mode = KvPHM_WAIT;
        std::int32_t index = 0;
    };

    void Serve(std::vector<scripted::Script> scripts)
    {
        frontEnd.reset();
        server = std::make_unique<scripted::ScriptedServer>(loop, std::move(scripts));
        frontEnd = std::make_unique<scripted::InMemoryFrontEnd>(transport, *server);
    }

    void SetUp() override
    {
        pop.SetHost("mail.example");
        pop.SetUsername("alice");
        pop.SetPassword("secret");
        pop.OnConnect = [this](TKorvaneClientSocketAPC* sender, TPOPConnectionInfo) {
            EXPECT_EQ(sender, &pop.Socket());
            events.push_back("OnConnect");
        };
        pop.OnDisConnect = [this](TKorvaneClientSocketAPC* sender) {
            EXPECT_EQ(sender, &pop.Socket());
            events.push_back("OnDisConnect");
        };
        pop.OnConnectionFailed = [this](TKorvanePOP3* sender, int code, const std::string& message) {
            EXPECT_EQ(sender, &pop);
            EXPECT_EQ(message, TKorvanePOP3::ConnectionFailedText(code));
            events.push_back("OnConnectionFailed ErrorCode=" + std::to_string(code));
        };
        pop.OnFailLookup = [this](void* sender, int code, const std::string&, std::uint32_t) {
            EXPECT_EQ(sender, &pop.Socket());
            events.push_back("OnFailLookup ErrorCode=" + std::to_string(code));
        };
        pop.OnError = [this](void* sender, int code, const std::string& message, std::uint32_t) {
            if (code < 4000) {
                EXPECT_EQ(sender, &pop);
                EXPECT_EQ(message, TKorvanePOP3::ErrorText(code));
            } else {
                EXPECT_EQ(sender, &pop.Socket());
            }
            events.push_back("OnError ErrorCode=" + std::to_string(code));
        };
        pop.OnSocketError = [this](void* sender, int code, const std::string&, std::uint32_t) {
            EXPECT_EQ(sender, &pop.Socket());
            events.push_back("OnSocketError ErrorCode=" + std::to_string(code));
        };
        pop.OnAuthenticationFailed = [this](TKorvanePOP3*) { events.push_back("OnAuthenticationFailed"); };
        pop.OnLoginSuccess = [this](TKorvanePOP3*, TKorvanePOP3HandleMode& mode, std::int32_t& index) {
            events.push_back("OnLoginSuccess");
            Steer(mode, index);
        };
        auto listing = [this](const char* name) {
            return [this, name](TKorvanePOP3*, std::int32_t count, const std::string& list, TKorvanePOP3HandleMode& mode,
                                std::int32_t& index) {
                events.push_back(std::string(name) + " MailCount=" + std::to_string(count));
                lists.push_back(list);
                Steer(mode, index);
            };
        };
        pop.OnListSuccess = listing("OnListSuccess");
        pop.OnUidlSuccess = listing("OnUidlSuccess");
        pop.OnGetMail = [this](TKorvanePOP3*, const TKorvaneMail& mail, TKorvanePOP3HandleMode& mode, std::int32_t& index) {
            events.push_back("OnGetMail");
            mails.push_back(mail);
            Steer(mode, index);
        };
        pop.OnDeleteMailSuccess = [this](TKorvanePOP3*, std::int32_t deleted, TKorvanePOP3HandleMode& mode, std::int32_t& index) {
            events.push_back("OnDeleteMailSuccess DeletedIndex=" + std::to_string(deleted));
            Steer(mode, index);
        };
    }

    // The next planned step, or Disconnect when the plan says so.
    void Steer(TKorvanePOP3HandleMode& mode, std::int32_t& index)
    {
        EXPECT_EQ(mode, KvPHM_WAIT);
        if (plan.empty()) return;
        const auto step = plan.front();
        plan.pop_front();
        if (step.mode == disconnectInHandler) {
            pop.Disconnect();
            return;
        }
        mode = step.mode;
        index = step.index;
    }

    void Run() { loop.Advance(1000); }

    std::string Sent() const { return server ? server->ClientSent() : std::string(); }

    static constexpr auto disconnectInHandler = static_cast<TKorvanePOP3HandleMode>(200);

    VirtualEventLoop loop;
    inmemory::InMemoryTransport transport{loop};
    std::unique_ptr<scripted::ScriptedServer> server;
    std::unique_ptr<scripted::InMemoryFrontEnd> frontEnd;
    std::vector<std::string> events;
    std::vector<std::string> lists;
    std::vector<TKorvaneMail> mails;
    std::deque<Step> plan;
    TKorvanePOP3 pop{loop, transport};
};

using Events = std::vector<std::string>;
