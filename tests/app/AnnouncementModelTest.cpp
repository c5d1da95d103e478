// The announcement contract against a reference model. Random, seeded sequences of what happens to
// a user's mailboxes, network and program (mail arriving and deleted, every kind of failed check,
// the bubble's OK, the settings dialog with and without changes to the account table, halts,
// wakes, exits, kills and restarts) run against the real controller in virtual time. The model
// watches what the servers listed and says, in a few rules, what every summary must announce:
//
//   - a mail is new for an account when a successful listing shows a key (unique id in mode 1,
//     size in mode 2) that the account's seen-mail list does not hold;
//   - a listing with nothing new becomes the account's list at once;
//   - the bubble's OK makes every announced listing its account's list; nothing else does;
//   - a summary announces, per account listed successfully in its cycle, its new mail (mode 0:
//     the server's count); an account whose check failed adds nothing;
//   - the lists survive an exit, a kill and a restart as they are; clearing them, or a list file
//     the user deleted, empties them.
//
// After every summary the announced counts must be the model's, and after every restart the lists
// the program loaded must be the model's. RC_PARAMS sets the number of sequences (ctest runs a
// bounded number; tools/announcement-soak.sh runs many more and prints what it checked).

#include "app/MainController.h"
#include "app/NewMail.h"
#include "app/SeenLists.h"
#include "platform/text/Cp932.h"
#include "store/ConfigRecord.h"
#include "testdoubles/InMemoryTransport.h"
#include "testdoubles/VirtualEventLoop.h"
#include "tests/support/fakes/RecordingPresentation.h"

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>
#include <rapidcheck/state.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

namespace announcementmodel {
namespace {

using Keys = std::vector<std::string>;

// How a server fails its next checks, until told otherwise.
enum class Fault {
    None,
    Refused,
    Silent,
    WrongPassword,
    MailboxInUse,
    Lookup,
    LookupTemporary,
    ConnectHangs,
    CutOffListing,
    OverlongStatus,
    SlowListing,  // the listing comes seconds after it was asked for
};
const std::vector<Fault> kFaults = {Fault::None,         Fault::Refused,       Fault::Silent,          Fault::WrongPassword,
                                    Fault::MailboxInUse, Fault::Lookup,        Fault::LookupTemporary, Fault::ConnectHangs,
                                    Fault::CutOffListing, Fault::OverlongStatus, Fault::SlowListing};
const char* FaultName(Fault fault)
{
    switch (fault) {
    case Fault::None: return "none";
    case Fault::Refused: return "refused";
    case Fault::Silent: return "silent";
    case Fault::WrongPassword: return "wrong password";
    case Fault::MailboxInUse: return "mailbox in use";
    case Fault::SlowListing: return "slow listing";
    case Fault::Lookup: return "lookup fails";
    case Fault::LookupTemporary: return "lookup fails for now";
    case Fault::ConnectHangs: return "connect hangs";
    case Fault::CutOffListing: return "listing cut off";
    case Fault::OverlongStatus: return "status line too long";
    }
    return "?";
}

// What happened, in the order it happened.
struct Attempt {
    std::string host;
};
struct Listed {
    std::string host;
    Keys keys;
    int era;  // of the connection it was sent on
};
struct Summary {
    std::array<std::int32_t, kMaxAccounts> counts;
    // What the user saw at that moment.
    bool okButtonShown;
    bool bubbleShown;
    bool soundStarted;  // since the summary before
};
using Event = std::variant<Attempt, Listed, Summary>;

struct Mail {
    std::string uid;
    int size;
};

// One mailbox on one host, listed as it stands when the client asks. Every listing it sent whole
// is reported as an event.
class MailboxServer {
public:
    MailboxServer(EventLoop& loop, std::string host, std::vector<Event>& events)
        : loop_(loop), host_(std::move(host)), events_(events), transport_(loop)
    {
        transport_.SetAcceptor([this](std::shared_ptr<inmemory::InMemoryPeer> peer) { Accept(std::move(peer)); });
    }
    ~MailboxServer()
    {
        for (auto& session : sessions_) {
            session->peer->OnData = nullptr;
            session->peer->OnClientClosed = nullptr;
            loop_.StopTimer(session->timer);
        }
    }

    void SetFault(Fault fault)
    {
        fault_ = fault;
        using Connect = inmemory::InMemoryTransport::ConnectBehaviour;
        switch (fault) {
        case Fault::Refused: transport_.SetConnectBehaviour(Connect::Refuse); break;
        case Fault::Lookup: transport_.SetConnectBehaviour(Connect::FailLookup); break;
        case Fault::LookupTemporary: transport_.SetConnectBehaviour(Connect::FailLookupTemporary); break;
        case Fault::ConnectHangs: transport_.SetConnectBehaviour(Connect::Hang); break;
        default: transport_.SetConnectBehaviour(Connect::Accept); break;
        }
    }
    std::vector<Mail>& Mailbox() { return mailbox_; }
    // The era the next connection belongs to.
    void ExpectConnection(int era) { era_ = era; }
    inmemory::InMemoryTransport& Transport() { return transport_; }

private:
    struct Session {
        std::shared_ptr<inmemory::InMemoryPeer> peer;
        std::string pending;
        bool done = false;
        int era = 0;
        EventLoop::TimerId timer = 0;
    };

    void Accept(std::shared_ptr<inmemory::InMemoryPeer> peer)
    {
        auto session = std::make_unique<Session>();
        session->peer = std::move(peer);
        session->era = era_;
        Session* s = session.get();
        s->peer->OnData = [this, s](std::string_view bytes) { Data(*s, bytes); };
        sessions_.push_back(std::move(session));
        if (fault_ == Fault::Silent) return;
        if (fault_ == Fault::OverlongStatus) {
            s->peer->Write("+OK " + std::string(kPop3StatusLineLimit + 16, 'x') + "\r\n");
            return;
        }
        s->peer->Write("+OK ready\r\n");
    }

    void Data(Session& s, std::string_view bytes)
    {
        s.pending += bytes;
        for (std::size_t end; !s.done && (end = s.pending.find("\r\n")) != std::string::npos;) {
            const std::string line = s.pending.substr(0, end);
            s.pending.erase(0, end + 2);
            Answer(s, line);
        }
    }

    void Answer(Session& s, const std::string& line)
    {
        if (line.starts_with("USER ")) {
            s.peer->Write("+OK\r\n");
        } else if (line.starts_with("PASS ")) {
            s.peer->Write(fault_ == Fault::WrongPassword  ? "-ERR invalid login\r\n"
                          : fault_ == Fault::MailboxInUse ? "-ERR [IN-USE] mailbox locked\r\n"
                                                          : "+OK\r\n");
        } else if ((line == "UIDL" || line == "LIST") && fault_ == Fault::SlowListing) {
            s.timer = loop_.StartTimer(3000, [this, &s, line] {
                loop_.StopTimer(s.timer);
                if (!s.peer->ClientClosed()) List(s, line);
            });
        } else if (line == "UIDL" || line == "LIST") {
            List(s, line);
        } else {
            s.peer->Write("-ERR unknown command\r\n");
        }
    }

    void List(Session& s, const std::string& line)
    {
        std::string text = "+OK\r\n";
        Keys keys;
        for (std::size_t i = 0; i < mailbox_.size(); ++i) {
            const std::string key = line == "UIDL" ? mailbox_[i].uid : std::to_string(mailbox_[i].size);
            text += std::to_string(i + 1) + " " + key + "\r\n";
            keys.push_back(key);
        }
        text += ".\r\n";
        if (fault_ == Fault::CutOffListing) {
            s.peer->Write(text.substr(0, text.size() / 2));
            s.peer->Close();
            s.done = true;
            return;
        }
        s.peer->Write(text);
        events_.push_back(Listed{host_, std::move(keys), s.era});
    }

    EventLoop& loop_;
    std::string host_;
    std::vector<Event>& events_;
    inmemory::InMemoryTransport transport_;
    Fault fault_ = Fault::None;
    int era_ = 0;
    std::vector<Mail> mailbox_;
    std::vector<std::unique_ptr<Session>> sessions_;
};

// Routes every connection to its host's server and notes the attempt.
class Hosts final : public transport::Transport {
public:
    // `era` counts the checks the program gave up (see Reference::CycleEnded).
    Hosts(EventLoop& loop, std::vector<Event>& events, const int& era) : loop_(loop), events_(events), era_(era) {}
    MailboxServer& Server(const std::string& host)
    {
        auto [it, added] = servers_.try_emplace(host);
        if (added) it->second = std::make_unique<MailboxServer>(loop_, host, events_);
        return *it->second;
    }
    std::unique_ptr<transport::Stream> Connect(const transport::ConnectTarget& target, transport::ConnectHandlers handlers) override
    {
        events_.push_back(Attempt{target.hostName});
        Server(target.hostName).ExpectConnection(era_);
        return Server(target.hostName).Transport().Connect(target, std::move(handlers));
    }

private:
    EventLoop& loop_;
    std::vector<Event>& events_;
    const int& era_;
    std::map<std::string, std::unique_ptr<MailboxServer>> servers_;
};

// The contract, and nothing of how the program keeps it.
class Reference {
public:
    explicit Reference(int mode) : mode_(mode) {}

    void AddAccount(const std::string& host)
    {
        hosts_.push_back(host);
        seen_.emplace_back();
    }
    void RemoveAccount(std::size_t position)
    {
        hosts_.erase(hosts_.begin() + static_cast<std::ptrdiff_t>(position));
        seen_.erase(seen_.begin() + static_cast<std::ptrdiff_t>(position));
    }
    void ChangeHost(std::size_t position, const std::string& host) { hosts_[position] = host; }
    void ClearLists()
    {
        for (auto& keys : seen_) keys.clear();
    }
    void ForgetList(std::size_t position) { seen_[position].clear(); }
    // The announcement, if one stood, and the cycle are over without an acknowledgement. A
    // connection of the check that was given up may still send its listing; the program takes
    // nothing from it, and neither does the model: each give-up starts a new era.
    void CycleEnded()
    {
        ++era_;
        listed_.clear();
        announced_.clear();
        announcing_ = false;
    }
    void Acknowledge()
    {
        if (!announcing_) return;
        for (const auto& [position, keys] : announced_) seen_[position] = std::set<std::string>(keys.begin(), keys.end());
        announced_.clear();
        announcing_ = false;
    }

    // Takes what happened; returns a description of the first disagreement.
    std::optional<std::string> Take(const Event& event)
    {
        if (const auto* attempt = std::get_if<Attempt>(&event)) {
            if (!hosts_.empty() && attempt->host == hosts_[0]) listed_.clear();  // a cycle begins with the first account
            return std::nullopt;
        }
        if (const auto* listed = std::get_if<Listed>(&event)) {
            const auto position = PositionOf(listed->host);
            if (!position || listed->era != era_) return std::nullopt;
            listed_[*position] = listed->keys;
            if (NewCount(*position, listed->keys) == 0)
                seen_[*position] = std::set<std::string>(listed->keys.begin(), listed->keys.end());
            return std::nullopt;
        }
        const auto& summary = std::get<Summary>(event);
        std::map<std::size_t, Keys> announced;
        std::ostringstream disagreement;
        for (std::size_t position = 0; position < hosts_.size(); ++position) {
            std::int32_t expected = 0;
            if (const auto it = listed_.find(position); it != listed_.end())
                expected = mode_ == 0 ? static_cast<std::int32_t>(it->second.size()) : NewCount(position, it->second);
            if (expected > 0) announced[position] = listed_[position];
            if (summary.counts[position] != expected)
                disagreement << "account " << position << " announced " << summary.counts[position] << ", expected " << expected << "; ";
        }
        announcing_ = !announced.empty();
        announced_ = std::move(announced);
        coveredAll_ = listed_.size() == hosts_.size();
        // An announcement is seen and heard; a summary without mail shows no OK button.
        if (announcing_ && !(summary.okButtonShown && summary.bubbleShown && summary.soundStarted))
            disagreement << "the announcement is not on screen with its OK button and sound; ";
        if (!announcing_ && (summary.okButtonShown || summary.soundStarted))
            disagreement << "OK button (" << summary.okButtonShown << ") or sound (" << summary.soundStarted << ") without mail; ";
        if (!disagreement.str().empty()) return "summary: " + disagreement.str();
        return std::nullopt;
    }

    // The lists the program loaded at a restart must be the model's.
    std::optional<std::string> CheckLoaded() const
    {
        for (std::size_t position = 0; position < hosts_.size(); ++position) {
            const auto parsed = ParseListing(LastListings[position]);
            const std::set<std::string> loaded(parsed.begin(), parsed.end());
            if (loaded != seen_[position])
                return "restart: the list of account " + std::to_string(position) + " holds " + Joined(loaded) + ", the model's " +
                       Joined(seen_[position]);
        }
        return std::nullopt;
    }
    bool Announcing() const { return announcing_; }
    const int& Era() const { return era_; }
    // The last summary's cycle listed every account.
    bool CoveredAll() const { return coveredAll_; }
    void ReplaceAll(const std::vector<std::string>& hosts)
    {
        hosts_ = hosts;
        seen_.assign(hosts.size(), {});
    }

private:
    static std::string Joined(const std::set<std::string>& keys)
    {
        std::string text = "{";
        for (const auto& key : keys) text += (text.size() > 1 ? " " : "") + key;
        return text + "}";
    }
    std::optional<std::size_t> PositionOf(const std::string& host) const
    {
        const auto it = std::find(hosts_.begin(), hosts_.end(), host);
        if (it == hosts_.end()) return std::nullopt;
        return static_cast<std::size_t>(it - hosts_.begin());
    }
    std::int32_t NewCount(std::size_t position, const Keys& keys) const
    {
        return static_cast<std::int32_t>(std::count_if(keys.begin(), keys.end(), [&](const std::string& key) { return !seen_[position].contains(key); }));
    }

    int mode_;
    std::vector<std::string> hosts_;
    std::vector<std::set<std::string>> seen_;
    std::map<std::size_t, Keys> listed_;     // this cycle's successful listings
    std::map<std::size_t, Keys> announced_;  // what the announcement on screen reported
    bool announcing_ = false;
    bool coveredAll_ = false;
    int era_ = 0;
};

// Figures of all sequences run by this process, printed at its end.
struct Totals {
    long sequences = 0;
    long commands = 0;
    long summaries = 0;
    long announcements = 0;
    long restarts = 0;
    ~Totals()
    {
        if (sequences > 0)
            std::printf("announcement model: %ld sequences, %ld commands, %ld summaries (%ld announcing mail), %ld restarts checked\n",
                        sequences, commands, summaries, announcements, restarts);
    }
};
Totals totals;

// The recording presentation, counting the sound's starts.
class Screen final : public testsupport::RecordingPresentation {
public:
    void StartSound() override
    {
        ++soundStarts;
        RecordingPresentation::StartSound();
    }
    int soundStarts = 0;
};

// A private folder, on a memory file system where there is one (the lists are written with fsync).
std::string MakeFolder()
{
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/lumiquill-model-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return pattern;
}

// The program, its servers and the model.
class World {
public:
    World(int mode, int accounts) : reference_(mode), hosts_(loop_, events_, reference_.Era()), folder_(MakeFolder())
    {
        Config = TConfigRecord{};
        Config.NotifyMode = static_cast<std::uint8_t>(mode);
        Config.LogMode = 2;
        Config.CheckInterval = 1.0;
        std::fill(std::begin(Accounts), std::end(Accounts), TAccountRecord{});
        AccountCount = 0;
        for (auto& list : LastListings) list.clear();
        for (int i = 0; i < accounts; ++i) AddAccount();
        Start();
        ++totals.sequences;
    }
    ~World()
    {
        controller_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        AccountCount = 0;
        for (auto& list : LastListings) list.clear();
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // ---- What the commands do ----

    void Arrive(int position)
    {
        const int n = nextMail_++;
        // Sizes repeat now and then, as they do: in mode 2 two mails may share a key.
        Server(position).Mailbox().push_back(Mail{"m" + std::to_string(n), 100 + n % 23});
    }
    void DeleteMail(int position, int index)
    {
        auto& mailbox = Server(position).Mailbox();
        if (mailbox.empty()) return;
        mailbox.erase(mailbox.begin() + index % static_cast<int>(mailbox.size()));
    }
    void SetFault(int position, Fault fault) { Server(position).SetFault(fault); }
    void Advance(std::int64_t ms)
    {
        // In steps, so that what happened is taken in order and the model sees each summary.
        loop_.Advance(ms);
        Settle();
    }
    void Ok()
    {
        // As the bubble does: its OK button hides itself and the bubble, then says so.
        screen_.SetOkButtonVisible(false);
        screen_.CloseMessageWindow();
        controller_->StopSound();
        reference_.Acknowledge();
        Settle();
    }
    void CheckNow()
    {
        controller_->CheckNow();
        Settle();
    }
    enum class TableChange { None, Add, Remove, ChangeServer, Rename, ClearLists, NewSource };
    void SettingsDialog(TableChange change, int position)
    {
        controller_->BeginSettingsDialog();
        reference_.CycleEnded();
        position = AccountCount > 0 ? position % AccountCount : 0;
        switch (change) {
        case TableChange::None: break;
        case TableChange::Add:
            if (AccountCount < 6) {
                const std::string host = NewHost();
                RC_ASSERT(controller_->AddAccount(Record(host)));
                reference_.AddAccount(host);
            }
            break;
        case TableChange::Remove:
            if (AccountCount > 1) {
                RC_ASSERT(controller_->RemoveAccount(position));
                reference_.RemoveAccount(static_cast<std::size_t>(position));
            }
            break;
        case TableChange::ChangeServer: {
            // Another server, or the same one under a new account name: either way the position
            // keeps its list.
            const std::string host = NewHost();
            RC_ASSERT(controller_->ReplaceAccount(position, Record(host)));
            reference_.ChangeHost(static_cast<std::size_t>(position), host);
            break;
        }
        case TableChange::Rename:
            RC_ASSERT(controller_->ReplaceAccount(position, Record(Accounts[position].POPServer.Text())));
            break;
        case TableChange::ClearLists:
            controller_->ClearComparisonLists();
            reference_.ClearLists();
            break;
        case TableChange::NewSource: {
            // Another account source: a table of its own, and every list emptied.
            std::vector<TAccountRecord> table;
            std::vector<std::string> hosts;
            for (int i = 0; i < 1 + position % 3; ++i) {
                hosts.push_back(NewHost());
                table.push_back(Record(hosts.back()));
            }
            controller_->ReplaceAccounts(table, static_cast<std::int32_t>(table.size()));
            controller_->ClearComparisonLists();
            reference_.ReplaceAll(hosts);
            break;
        }
        }
        controller_->EndSettingsDialog();
        Settle();
    }
    void Halt()
    {
        controller_->LockChecking();
        Settle();
    }
    void Resume()
    {
        controller_->RestartChecking();
        Settle();
    }
    void Network(bool down)
    {
        controller_->SetNetworkDown(down);
        Settle();
    }
    void Wake()
    {
        controller_->CheckSoon();
        Settle();
    }
    // The user puts the character into the tray; the bubble goes with it.
    void IntoTray()
    {
        screen_.hiddenInTray = true;
        screen_.bubbleVisible = false;
    }
    enum class Stop { Exit, Kill, ExitAndDeleteList };
    void Restart(Stop stop, int position)
    {
        if (stop != Stop::Kill) (void)controller_->SaveSeenListsNow();
        controller_.reset();
        // A new program has new windows.
        screen_.okButtonVisible = false;
        screen_.bubbleVisible = false;
        if (stop == Stop::ExitAndDeleteList && AccountCount > 0) {
            position %= AccountCount;
            std::filesystem::remove(SeenListFileName(folder_, position));
            reference_.ForgetList(static_cast<std::size_t>(position));
        }
        reference_.CycleEnded();
        Start();
        ++totals.restarts;
    }

    void CountCommand() { ++totals.commands; }

    // The end of every sequence: every server answers again and the network is back. A check
    // must then come to a summary over every account, so mail found but never announced cannot
    // hide behind the end of the sequence.
    void Drain()
    {
        for (int position = 0; position < AccountCount; ++position) Server(position).SetFault(Fault::None);
        controller_->SetNetworkDown(false);
        for (int step = 0; step < 200; ++step) {
            if (controller_->Announcing()) Ok();
            if (controller_->CheckHalted()) Resume();
            const long before = summariesSeen_;
            Advance(10'000);
            if (summariesSeen_ > before && reference_.CoveredAll()) return;
        }
        RC_FAIL("no summary over every account once every server answered");
    }

private:
    // What the program's start does with the files: the lists as they are on disk.
    void Start()
    {
        for (auto& list : LastListings) list.clear();
        RC_ASSERT(LoadSeenLists(folder_).ok());
        if (auto wrong = reference_.CheckLoaded()) RC_FAIL(*wrong);
        controller_ = std::make_unique<TMainController>(loop_, screen_, folder_, hosts_);
        controller_->ApplyCheckInterval();
        controller_->SetNetworkDown(false);
        controller_->OnSummary = [this](TMainController*, const std::array<std::int32_t, kMaxAccounts>& counts) {
            events_.push_back(Summary{counts, screen_.okButtonVisible, screen_.bubbleVisible, screen_.soundStarts > soundStartsSeen_});
            soundStartsSeen_ = screen_.soundStarts;
        };
        controller_->FirstShow();
        Settle();
    }

    // The model takes what happened since the last command, and the program's notion of an
    // announcement must match its own.
    void Settle()
    {
        std::vector<Event> events;
        events.swap(events_);
        for (const Event& event : events) {
            if (const auto* summary = std::get_if<Summary>(&event)) {
                ++totals.summaries;
                ++summariesSeen_;
                if (std::any_of(summary->counts.begin(), summary->counts.end(), [](std::int32_t c) { return c > 0; })) ++totals.announcements;
            }
            if (auto wrong = reference_.Take(event)) RC_FAIL(*wrong);
        }
        RC_ASSERT(controller_->Announcing() == reference_.Announcing());
    }

    std::string NewHost() { return "h" + std::to_string(nextHost_++) + ".example"; }
    TAccountRecord Record(const std::string& host)
    {
        TAccountRecord record{};
        record.AccountName.Assign("a" + std::to_string(nextHost_));
        record.POPServer.Assign(host);
        record.UserName.Assign("u");
        record.Password.Assign("p");
        return record;
    }
    void AddAccount()
    {
        const std::string host = NewHost();
        Accounts[AccountCount++] = Record(host);
        reference_.AddAccount(host);
    }
    MailboxServer& Server(int position) { return hosts_.Server(Accounts[position % std::max(1, AccountCount)].POPServer.Text()); }

    VirtualEventLoop loop_;
    std::vector<Event> events_;
    Reference reference_;
    Hosts hosts_;
    std::string folder_;
    Screen screen_;
    int soundStartsSeen_ = 0;
    long summariesSeen_ = 0;
    std::unique_ptr<TMainController> controller_;
    int nextMail_ = 0;
    int nextHost_ = 0;
};

// ---- The commands, as RapidCheck generates them ----

struct Table {
    int accounts;
};
using Command = rc::state::Command<Table, World>;

struct ArriveMail final : Command {
    int position = *rc::gen::inRange(0, 6);
    void run(const Table&, World& world) const override { world.CountCommand(); world.Arrive(position); }
    void show(std::ostream& os) const override { os << "mail arrives for account " << position; }
};
struct DeleteMail final : Command {
    int position = *rc::gen::inRange(0, 6);
    int index = *rc::gen::inRange(0, 8);
    void run(const Table&, World& world) const override { world.CountCommand(); world.DeleteMail(position, index); }
    void show(std::ostream& os) const override { os << "mail " << index << " of account " << position << " deleted"; }
};
struct ServerFault final : Command {
    int position = *rc::gen::inRange(0, 6);
    Fault fault = *rc::gen::elementOf(kFaults);
    void run(const Table&, World& world) const override { world.CountCommand(); world.SetFault(position, fault); }
    void show(std::ostream& os) const override { os << "server of account " << position << ": " << FaultName(fault); }
};
struct TimePasses final : Command {
    std::int64_t ms = *rc::gen::element<std::int64_t>(500, 2000, 4000, 15'000, 60'000, 120'000, 600'000);
    void run(const Table&, World& world) const override { world.CountCommand(); world.Advance(ms); }
    void show(std::ostream& os) const override { os << ms << " ms pass"; }
};
struct MoreTimePasses final : Command {
    std::int64_t ms = *rc::gen::element<std::int64_t>(2000, 60'000);
    void run(const Table&, World& world) const override { world.CountCommand(); world.Advance(ms); }
    void show(std::ostream& os) const override { os << ms << " ms pass"; }
};
struct PressOk final : Command {
    void run(const Table&, World& world) const override { world.CountCommand(); world.Ok(); }
    void show(std::ostream& os) const override { os << "OK"; }
};
struct PressCheckNow final : Command {
    void run(const Table&, World& world) const override { world.CountCommand(); world.CheckNow(); }
    void show(std::ostream& os) const override { os << "check now"; }
};
struct Settings final : Command {
    World::TableChange change = *rc::gen::element(World::TableChange::None, World::TableChange::Add, World::TableChange::Remove,
                                                  World::TableChange::ChangeServer, World::TableChange::Rename,
                                                  World::TableChange::ClearLists, World::TableChange::NewSource);
    int position = *rc::gen::inRange(0, 6);
    void apply(Table& table) const override
    {
        if (change == World::TableChange::Add && table.accounts < 6) ++table.accounts;
        if (change == World::TableChange::Remove && table.accounts > 1) --table.accounts;
        if (change == World::TableChange::NewSource) table.accounts = 1 + position % 3;
    }
    void run(const Table&, World& world) const override { world.CountCommand(); world.SettingsDialog(change, position); }
    void show(std::ostream& os) const override
    {
        static const char* names[] = {"closed with Cancel", "an account added", "an account removed", "a server changed",
                                      "an account renamed", "lists cleared",      "another account source"};
        os << "settings dialog: " << names[static_cast<int>(change)] << " (position " << position << ")";
    }
};
struct HaltOrResume final : Command {
    bool halt = *rc::gen::arbitrary<bool>();
    void run(const Table&, World& world) const override
    {
        world.CountCommand();
        halt ? world.Halt() : world.Resume();
    }
    void show(std::ostream& os) const override { os << (halt ? "halt checking" : "restart checking"); }
};
struct DesktopSign final : Command {
    int what = *rc::gen::inRange(0, 4);
    void run(const Table&, World& world) const override
    {
        world.CountCommand();
        if (what == 3) world.IntoTray();
        else if (what == 2) world.Wake();
        else world.Network(what == 0);
    }
    void show(std::ostream& os) const override
    {
        static const char* names[] = {"network down", "network up", "wake", "character into the tray"};
        os << names[what];
    }
};
struct StopAndStart final : Command {
    World::Stop stop = *rc::gen::element(World::Stop::Exit, World::Stop::Kill, World::Stop::ExitAndDeleteList);
    int position = *rc::gen::inRange(0, 6);
    void run(const Table&, World& world) const override { world.CountCommand(); world.Restart(stop, position); }
    void show(std::ostream& os) const override
    {
        os << (stop == World::Stop::Exit ? "exit and start" : stop == World::Stop::Kill ? "killed and started"
                                                                                         : "exit, list file deleted, start")
           << (stop == World::Stop::ExitAndDeleteList ? " (position " + std::to_string(position) + ")" : std::string());
    }
};

void RunSequences(int mode)
{
    const int accounts = *rc::gen::inRange(1, 4);
    World world(mode, accounts);
    rc::state::check(Table{accounts}, world,
                     rc::state::gen::execOneOfWithArgs<ArriveMail, ArriveMail, DeleteMail, ServerFault, TimePasses, MoreTimePasses,
                                                       MoreTimePasses, PressOk, PressCheckNow, Settings, HaltOrResume, DesktopSign,
                                                       StopAndStart>());
    world.Drain();
}

RC_GTEST_PROP(AnnouncementModel, ModeOneByUniqueIds, ()) { RunSequences(1); }
RC_GTEST_PROP(AnnouncementModel, ModeTwoBySizes, ()) { RunSequences(2); }
RC_GTEST_PROP(AnnouncementModel, ModeZeroByServerCounts, ()) { RunSequences(0); }

}  // namespace
}  // namespace announcementmodel
