#pragma once
// A POP3 component on the in-memory transport in virtual time, against the scripted server, with
// every event recorded as one line (Pop3EventRecorder) and the steering events taking the next
// step from a plan.

#include "platform/text/Cp932.h"
#include "pop3/KorvanePOP3.h"
#include "testdoubles/InMemoryTransport.h"
#include "testdoubles/VirtualEventLoop.h"
#include "testdoubles/scripted/FrontEnds.h"
#include "testdoubles/scripted/ScriptedServer.h"
#include "tests/pop3/Pop3EventRecorder.h"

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
    std::deque<Step> plan;
    TKorvanePOP3 pop{loop, transport};
    Pop3EventRecorder recorder{
        pop, [this](std::string_view, TKorvanePOP3HandleMode& mode, std::int32_t& index) { Steer(mode, index); },
        Pop3EventRecorder::Senders::Checked};
    Events& events = recorder.events;
    std::vector<std::string>& lists = recorder.lists;
    std::vector<TKorvaneMail>& mails = recorder.mails;
};
