// An owner may destroy the component, or assign the event that is running, from inside any of
// its events. Each scenario below is run once to learn its events, then once more for each of
// them with the handler destroying the component there, and once with it assigning a new
// function to its own event. Under AddressSanitizer any touch of freed memory fails the run; the
// witness below catches a running handler destroyed under its own feet in any build.

#include "pop3/KorvanePOP3.h"
#include "testdoubles/InMemoryTransport.h"
#include "testdoubles/VirtualEventLoop.h"
#include "testdoubles/scripted/FrontEnds.h"
#include "testdoubles/scripted/ScriptedServer.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace scripted;

namespace {

const std::string kGreeting = "+OK POP3 ready <1.2@host>\r\n";

Script Login()
{
    return {Send(kGreeting), Expect("USER alice\r\n"), Send("+OK\r\n"), Expect("PASS secret\r\n"), Send("+OK\r\n")};
}

constexpr auto kDisconnect = static_cast<TKorvanePOP3HandleMode>(200);

struct Scenario {
    const char* name;
    Script script;
    std::deque<TKorvanePOP3HandleMode> plan;  // the steps the steering events choose, in order
    inmemory::InMemoryTransport::ConnectBehaviour connect = inmemory::InMemoryTransport::ConnectBehaviour::Accept;
    bool reconnect = false;  // Connect again once the session stands
    transport::CloseErrors closeErrors{};  // what closing the connection reports
};

class Pop3Teardown : public ::testing::Test {
protected:
    enum class Act { None, Destroy, Reassign };

    // Lives in each handler's closure; notices when the closure of the running call is destroyed.
    struct Witness {
        Pop3Teardown* test = nullptr;
        ~Witness()
        {
            if (test != nullptr && test->running_ == this) test->destroyedWhileRunning_ = true;
        }
    };

    // Plays `scenario` with `act` at the first `target` event; the events seen, in order.
    std::vector<std::string> Play(const Scenario& scenario, Act act, const std::string& target)
    {
        seen_.clear();
        acted_ = false;
        act_ = act;
        target_ = target;
        plan_ = scenario.plan;
        server_ = std::make_unique<ScriptedServer>(loop_, std::vector<Script>{scenario.script});
        frontEnd_ = std::make_unique<InMemoryFrontEnd>(transport_, *server_);
        transport_.SetConnectBehaviour(scenario.connect);
        transport_.SetCloseErrors(scenario.closeErrors);
        pop_ = std::make_unique<TKorvanePOP3>(loop_, transport_);
        pop_->SetHost("mail.example");
        pop_->SetUsername("alice");
        pop_->SetPassword("secret");
        InstallAll();
        pop_->Connect();
        loop_.Advance(1000);
        if (scenario.reconnect && pop_) pop_->Connect();
        loop_.Advance(10 * 60 * 1000);
        EXPECT_FALSE(destroyedWhileRunning_) << "a running handler was destroyed at " << target;
        if (act == Act::Destroy) {
            EXPECT_EQ(pop_, nullptr) << target;
        }
        pop_.reset();
        frontEnd_.reset();
        server_.reset();
        return seen_;
    }

    std::unique_ptr<TKorvanePOP3> pop_;

private:
    void InstallAll()
    {
        auto& pop = *pop_;
        Install(pop.OnConnect, "OnConnect");
        Install(pop.OnDisConnect, "OnDisConnect");
        Install(pop.OnConnectionFailed, "OnConnectionFailed");
        Install(pop.OnFailLookup, "OnFailLookup");
        Install(pop.OnError, "OnError");
        Install(pop.OnSocketError, "OnSocketError");
        Install(pop.OnAuthenticationFailed, "OnAuthenticationFailed");
        Install(pop.OnLoginSuccess, "OnLoginSuccess");
        Install(pop.OnListSuccess, "OnListSuccess");
        Install(pop.OnUidlSuccess, "OnUidlSuccess");
        Install(pop.OnGetMail, "OnGetMail");
        Install(pop.OnDeleteMailSuccess, "OnDeleteMailSuccess");
        Install(pop.OnRead, "OnRead");
        Install(pop.OnSocketMessage, "OnSocketMessage");
        Install(pop.OnWrite, "OnWrite");
    }

    template <typename R, typename... Args>
    void Install(std::function<R(Args...)>& event, const std::string& name)
    {
        // The name is long enough to live on the heap, where a freed closure shows.
        event = [this, &event, name = name + std::string(40, '.'), witness = Witness{this}](Args... args) {
            const Witness* outer = running_;
            running_ = &witness;
            const std::string eventName = name.substr(0, name.find('.'));
            seen_.push_back(eventName);
            const bool now = !acted_ && eventName == target_;
            if (now) acted_ = true;
            if (now && act_ == Act::Destroy) {
                pop_.reset();
            } else {
                if (now && act_ == Act::Reassign) event = [](Args...) {};
                (SteerArg(args), ...);
            }
            // The closure must still be there: its capture is read after the act.
            EXPECT_EQ(name.substr(0, eventName.size()), eventName);
            running_ = outer;
        };
    }

    void SteerArg(TKorvanePOP3HandleMode& mode)
    {
        if (plan_.empty()) return;
        const auto step = plan_.front();
        plan_.pop_front();
        if (step == kDisconnect) {
            pop_->Disconnect();
        } else {
            mode = step;
        }
    }
    void SteerArg(std::int32_t& index) { index = 1; }
    template <typename T>
    void SteerArg(T&)
    {
    }

    VirtualEventLoop loop_;
    inmemory::InMemoryTransport transport_{loop_};
    std::unique_ptr<ScriptedServer> server_;
    std::unique_ptr<InMemoryFrontEnd> frontEnd_;
    std::vector<std::string> seen_;
    std::deque<TKorvanePOP3HandleMode> plan_;
    Act act_ = Act::None;
    std::string target_;
    bool acted_ = false;
    const Witness* running_ = nullptr;
    bool destroyedWhileRunning_ = false;
};

TEST_F(Pop3Teardown, AHandlerMayDestroyTheComponentOrAssignItsOwnEventInEveryEvent)
{
    using B = inmemory::InMemoryTransport::ConnectBehaviour;
    const Scenario scenarios[] = {
        {"check, disconnected in the listing event", Login() + Script{Expect("UIDL\r\n"), Send("+OK\r\n1 a\r\n.\r\n")},
         {KvPHM_GETUIDL, kDisconnect}},
        {"list, retrieve, delete, quit",
         Login() + Script{Expect("LIST\r\n"), Send("+OK\r\n1 10\r\n.\r\n"), Expect("RETR 1\r\n"), Send("+OK\r\nS: a\r\n\r\nb\r\n.\r\n"),
                          Expect("DELE 1\r\n"), Send("+OK\r\n"), Expect("QUIT\r\n"), Send("+OK\r\n"), Close()},
         {KvPHM_GETLIST, KvPHM_GETMAIL, KvPHM_DELETEMAIL, KvPHM_QUIT}},
        {"login refused", {Send(kGreeting), Expect("USER alice\r\n"), Send("-ERR\r\n")}, {}},
        {"listing refused", Login() + Script{Expect("UIDL\r\n"), Send("-ERR\r\n")}, {KvPHM_GETUIDL}},
        {"listing reset", Login() + Script{Expect("UIDL\r\n"), Send("+OK\r\n1 a\r\n"), Reset()}, {KvPHM_GETUIDL}},
        {"silent server", Login() + Script{Expect("UIDL\r\n")}, {KvPHM_GETUIDL}},
        {"unknown host", {}, {}, B::FailLookup},
        {"no socket", {}, {}, B::FailSocket},
        {"connect while connected", Login(), {}, B::Accept, true},
        // The socket's own errors while it closes reach the owner in the middle of the close.
        {"close fails", Login() + Script{Expect("UIDL\r\n"), Send("+OK\r\n1 a\r\n.\r\n")}, {KvPHM_GETUIDL, kDisconnect}, B::Accept, false, {EIO, EBADF}},
        {"close fails, silent server", Login() + Script{Expect("UIDL\r\n")}, {KvPHM_GETUIDL}, B::Accept, false, {EIO, EBADF}},
    };
    std::set<std::string> covered;
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        const auto events = Play(scenario, Act::None, "");
        for (const auto& event : std::set<std::string>(events.begin(), events.end())) {
            SCOPED_TRACE(event);
            covered.insert(event);
            Play(scenario, Act::Destroy, event);
            Play(scenario, Act::Reassign, event);
        }
    }
    EXPECT_EQ(covered.size(), 15u) << "every event of the component";
}

// Without MD5 (an OpenSSL restricted to FIPS algorithms) an APOP login ends at once with its own
// failure, instead of an exception inside the socket and a time-out a minute later.
TEST(Pop3WithoutMd5, AnApopLoginFailsAtOnce)
{
    VirtualEventLoop loop;
    inmemory::InMemoryTransport transport(loop);
    ScriptedServer server(loop, {{Send(kGreeting)}});
    InMemoryFrontEnd frontEnd(transport, server);
    TKorvanePOP3 pop(loop, transport);
    pop.SetHost("mail.example");
    pop.SetUsername("alice");
    pop.SetPassword("secret");
    pop.SetAPOPAuthentication(true);
    std::vector<std::string> events;
    pop.OnConnectionFailed = [&](TKorvanePOP3*, int code, const std::string& message) {
        events.push_back("OnConnectionFailed ErrorCode=" + std::to_string(code));
        EXPECT_EQ(message, TKorvanePOP3::ConnectionFailedText(code));
    };
    pop.OnError = [&](void*, int code, const std::string&, std::uint32_t) { events.push_back("OnError ErrorCode=" + std::to_string(code)); };
    pop.OnDisConnect = [&](TKorvaneClientSocketAPC*) { events.push_back("OnDisConnect"); };
    std::vector<std::string> thrown;
    loop.SetExceptionReporter([&](std::string_view what) { thrown.emplace_back(what); });

    // No MD5 to be had, as in such an installation.
    ASSERT_EQ(EVP_set_default_properties(nullptr, "fips=yes"), 1);
    pop.Connect();
    loop.Advance(1000);
    ASSERT_EQ(EVP_set_default_properties(nullptr, ""), 1);

    EXPECT_EQ(events, (std::vector<std::string>{"OnConnectionFailed ErrorCode=13", "OnError ErrorCode=2", "OnDisConnect"}));
    EXPECT_TRUE(thrown.empty());
    EXPECT_EQ(server.ClientSent(), "");
    EXPECT_FALSE(pop.Socket().Active());
}

}  // namespace
