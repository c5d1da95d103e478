// An owner may destroy the component, or assign the event that is running, from inside any of
// its events. Each scenario below is run once to learn its events, then once more for each of
// them with the handler destroying the component there, and once with it assigning a new
// function to its own event. Under AddressSanitizer any touch of freed memory fails the run; the
// witness catches a running handler destroyed under its own feet in any build.

#include "imap/KorvaneIMAP.h"
#include "testdoubles/InMemoryTransport.h"
#include "testdoubles/VirtualEventLoop.h"
#include "testdoubles/scripted/FrontEnds.h"
#include "testdoubles/scripted/ScriptedServer.h"
#include "tests/imap/ImapFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace scripted;
using namespace imapscript;

namespace {

constexpr auto kDisconnect = static_cast<TKorvaneIMAPHandleMode>(200);

struct Scenario {
    const char* name;
    Script script;
    std::deque<TKorvaneIMAPHandleMode> plan;  // the steps the steering events choose, in order
    inmemory::InMemoryTransport::ConnectBehaviour connect = inmemory::InMemoryTransport::ConnectBehaviour::Accept;
    bool reconnect = false;                // Connect again once the session stands
    transport::CloseErrors closeErrors{};  // what closing the connection reports
};

class ImapTeardown : public ::testing::Test {
protected:
    enum class Act { None, Destroy, Reassign };

    // Lives in each handler's closure; notices when the closure of the running call is destroyed.
    struct Witness {
        ImapTeardown* test = nullptr;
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
        imap_ = std::make_unique<TKorvaneIMAP>(loop_, transport_);
        imap_->SetHost("imap://mail.example");
        imap_->SetUsername("alice");
        imap_->SetPassword("secret");
        InstallAll();
        imap_->Connect();
        loop_.Advance(1000);
        if (scenario.reconnect && imap_) imap_->Connect();
        loop_.Advance(10 * 60 * 1000);
        EXPECT_FALSE(destroyedWhileRunning_) << "a running handler was destroyed at " << target;
        if (act == Act::Destroy) {
            EXPECT_EQ(imap_, nullptr) << target;
        }
        imap_.reset();
        frontEnd_.reset();
        server_.reset();
        return seen_;
    }

private:
    void InstallAll()
    {
        auto& imap = *imap_;
        Install(imap.OnConnect, "OnConnect");
        Install(imap.OnDisConnect, "OnDisConnect");
        Install(imap.OnConnectionFailed, "OnConnectionFailed");
        Install(imap.OnFailLookup, "OnFailLookup");
        Install(imap.OnError, "OnError");
        Install(imap.OnSocketError, "OnSocketError");
        Install(imap.OnAuthenticationFailed, "OnAuthenticationFailed");
        Install(imap.OnMailboxListed, "OnMailboxListed");
        Install(imap.OnHeaders, "OnHeaders");
        Install(imap.OnFetchDone, "OnFetchDone");
        Install(imap.OnIdleNews, "OnIdleNews");
        Install(imap.OnRead, "OnRead");
        Install(imap.OnSocketMessage, "OnSocketMessage");
        Install(imap.OnWrite, "OnWrite");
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
                imap_.reset();
            } else {
                if (now && act_ == Act::Reassign) event = [](Args...) {};
                (SteerArg(args), ...);
            }
            // The closure must still be there: its capture is read after the act.
            EXPECT_EQ(name.substr(0, eventName.size()), eventName);
            running_ = outer;
        };
    }

    void SteerArg(TKorvaneIMAPHandleMode& mode)
    {
        if (plan_.empty()) return;
        const auto step = plan_.front();
        plan_.pop_front();
        if (step == kDisconnect) {
            imap_->Disconnect();
        } else {
            mode = step;
        }
    }
    void SteerArg(std::vector<std::uint32_t>& uids) { uids = {17, 4391}; }
    template <typename T>
    void SteerArg(T&)
    {
    }

    VirtualEventLoop loop_;
    inmemory::InMemoryTransport transport_{loop_};
    std::unique_ptr<ScriptedServer> server_;
    std::unique_ptr<InMemoryFrontEnd> frontEnd_;
    std::unique_ptr<TKorvaneIMAP> imap_;
    std::vector<std::string> seen_;
    std::deque<TKorvaneIMAPHandleMode> plan_;
    Act act_ = Act::None;
    std::string target_;
    bool acted_ = false;
    const Witness* running_ = nullptr;
    bool destroyedWhileRunning_ = false;
};

TEST_F(ImapTeardown, AHandlerMayDestroyTheComponentOrAssignItsOwnEventInEveryEvent)
{
    using B = inmemory::InMemoryTransport::ConnectBehaviour;
    const std::string header = "Subject: hi\r\n\r\n";
    const Script fetch = {Expect("a8 UID FETCH 17,4391 (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])\r\n"),
                          Send("* 1 FETCH (UID 17 BODY[HEADER.FIELDS (FROM SUBJECT)] {15}\r\n" + header + ")\r\n"
                               "* 3 FETCH (UID 4391 BODY[HEADER.FIELDS (FROM SUBJECT)] {15}\r\n" + header + ")\r\na8 OK\r\n")};
    const Script idling = StartTls("IMAP4rev1 AUTH=PLAIN IDLE") +
                          Script{Expect("a4 LOGIN \"alice\" \"secret\"\r\n"), Send("a4 OK\r\n")} + Listing() +
                          Script{Expect("a8 IDLE\r\n"), Send("+ idling\r\n* 4 EXISTS\r\n* 1 RECENT\r\n"), Pause(1000), Send("* 5 EXISTS\r\n")};
    const Scenario scenarios[] = {
        {"idling with news", idling, {KvIHM_IDLE}},
        {"idling, then BYE", idling + Script{Send("* BYE\r\n")}, {KvIHM_IDLE}},
        {"check, fetch and logout", Login() + Listing() + fetch + Logout("a9"), {KvIHM_FETCHHEADERS, KvIHM_LOGOUT}},
        {"check, disconnected in the listing event", Login() + Listing(), {kDisconnect}},
        {"fetch refused, then disconnect", Login() + Listing() + Script{Expect("a8 UID FETCH 17,4391 (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])\r\n"),
                                                                         Send("a8 NO\r\n")},
         {KvIHM_FETCHHEADERS, KvIHM_DISCONNECT}},
        {"login refused", StartTls() + Script{Expect("a4 LOGIN \"alice\" \"secret\"\r\n"), Send("a4 NO\r\n")}, {}},
        {"listing cut", Login() + Examine() + Script{Expect("a6 UID SEARCH ALL\r\n"), Send("* SEARCH 1\r\n"), Reset()}, {}},
        {"BYE", Login() + Script{Expect("a5 EXAMINE INBOX\r\n"), Send("* BYE shutting down\r\n")}, {}},
        {"silent server", Login() + Script{Expect("a5 EXAMINE INBOX\r\n")}, {}},
        {"unknown host", {}, {}, B::FailLookup},
        {"no socket", {}, {}, B::FailSocket},
        {"connect while connected", Login(), {}, B::Accept, true},
        {"close fails", Login() + Listing(), {kDisconnect}, B::Accept, false, {EIO, EBADF}},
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
    EXPECT_EQ(covered.size(), 14u) << "every event of the component";
}

}  // namespace
