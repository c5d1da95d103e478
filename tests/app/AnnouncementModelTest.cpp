// The announcement contract against a reference model. Random, seeded sequences of what happens to
// a user's mailboxes, network and program (mail arriving, deleted and read on another device,
// mailboxes renumbered, every kind of failed check, the bubble's OK, the settings dialog with and
// without changes to the account table, accounts switched between POP3 and IMAP, halts, wakes,
// exits, kills and restarts) run against the real controller in virtual time, on POP3 and IMAP
// servers held in memory. The model watches what the servers listed and says, in a few rules,
// what every summary must announce:
//
//   - a mail is new for a POP3 account when a successful listing shows a key (unique id in mode
//     1, size in mode 2) that the account's seen-mail list does not hold;
//   - a mail is new for an IMAP account (in modes 1 and 2) when it is unseen and its UID is not
//     in the account's list; the list holds every UID of the INBOX, so mail read on another
//     device before it was listed is never news;
//   - a listing with nothing new becomes the account's list at once;
//   - two exceptions: a listing the list cannot be compared with (the account was switched
//     between POP3 and IMAP at its position, or the IMAP server renumbered its mailbox under a
//     new UIDVALIDITY) announces nothing new for its account and becomes its list at once (mode
//     0 still reports the server's count, which no list decides);
//   - the bubble's OK makes every announced listing its account's list; nothing else does;
//   - a summary announces, per account listed successfully in its cycle, its new mail (mode 0:
//     the server's count, of unseen mail for IMAP); an account whose check failed adds nothing;
//   - the lists survive an exit, a kill and a restart as they are; clearing them, or a list file
//     the user deleted, empties them.
//
// After every summary the announced counts must be the model's, after every restart the lists the
// program loaded must be the model's (the same keys, written by the same protocol), and no IMAP
// server may ever read a login outside TLS. RC_PARAMS sets the number of sequences (ctest runs a
// bounded number; tools/announcement-soak.sh runs many more and prints what it checked).

#include "app/ImapListing.h"
#include "app/MainController.h"
#include "app/NewMail.h"
#include "app/SeenLists.h"
#include "platform/text/Cp932.h"
#include "store/ConfigRecord.h"
#include "testdoubles/InMemoryTransport.h"
#include "testdoubles/VirtualEventLoop.h"
#include "testdoubles/scripted/ImapMaildrop.h"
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
// What an IMAP session listed: every UID of the INBOX and the unseen ones.
struct ImapListed {
    std::string host;
    std::uint32_t uidValidity;
    std::vector<std::uint32_t> all;
    std::vector<std::uint32_t> unseen;
    int era;
};
struct Summary {
    std::array<std::int32_t, kMaxAccounts> counts;
    // What the user saw at that moment.
    bool okButtonShown;
    bool bubbleShown;
    bool soundStarted;  // since the summary before
};
using Event = std::variant<Attempt, Listed, ImapListed, Summary>;

struct Mail {
    std::string uid;
    int size;
};

// One mailbox on one host, POP3 or IMAP, failing as it is told. Every listing it sent whole is
// reported as an event. Mail is named by the number it arrived with, so a mailbox can be copied to
// a server of the other protocol (an account switched between them keeps its mail).
class Server {
public:
    virtual ~Server() = default;
    virtual void SetFault(Fault fault) = 0;
    // The era the next connection belongs to.
    virtual void ExpectConnection(int era) = 0;
    virtual inmemory::InMemoryTransport& Transport() = 0;
    virtual void Arrive(int number) = 0;
    virtual void Delete(int index) = 0;
    // Mail read on another device; POP3 knows nothing of it.
    virtual void ReadElsewhere(int) {}
    // The server renumbers its mailbox (IMAP only).
    virtual void Renumber(std::uint32_t) {}
    virtual std::vector<int> MailNumbers() const = 0;
    // Logins the server read before the connection was TLS.
    virtual std::size_t LoginsInClearText() const { return 0; }
};

// POP3: the mailbox listed as it stands when the client asks.
class MailboxServer final : public Server {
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

    void SetFault(Fault fault) override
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
    void Arrive(int number) override
    {
        // Sizes repeat now and then, as they do: in mode 2 two mails may share a key.
        mailbox_.push_back(Mail{"m" + std::to_string(number), 100 + number % 23});
    }
    void Delete(int index) override
    {
        if (mailbox_.empty()) return;
        mailbox_.erase(mailbox_.begin() + index % static_cast<int>(mailbox_.size()));
    }
    std::vector<int> MailNumbers() const override
    {
        std::vector<int> numbers;
        for (const Mail& mail : mailbox_) numbers.push_back(std::stoi(mail.uid.substr(1)));
        return numbers;
    }
    void ExpectConnection(int era) override { era_ = era; }
    inmemory::InMemoryTransport& Transport() override { return transport_; }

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
        } else if (line.starts_with("TOP ")) {
            // The header of new mail, when the program asks for its sender and subject.
            const std::size_t number = std::strtoul(line.c_str() + 4, nullptr, 10);
            s.peer->Write(number >= 1 && number <= mailbox_.size()
                              ? "+OK\r\nFrom: sender@example.org\r\nSubject: " + mailbox_[number - 1].uid + "\r\n\r\n.\r\n"
                              : std::string("-ERR no such message\r\n"));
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

// One connection of the IMAP server, between the transport's peer and the maildrop: the faults
// that are the network's or a broken server's are played here, so that the maildrop stays an
// honest server.
class FaultyImapConnection final : public scripted::Connection {
public:
    FaultyImapConnection(EventLoop& loop, std::shared_ptr<inmemory::InMemoryPeer> peer, Fault fault, int era)
        : loop_(loop), peer_(std::move(peer)), fault_(fault), era_(era)
    {
        peer_->OnData = [this](std::string_view bytes) { Data(bytes); };
        peer_->OnClientClosed = [this] {
            if (onClientClosed) onClientClosed();
        };
    }
    ~FaultyImapConnection() override
    {
        peer_->OnData = nullptr;
        peer_->OnClientClosed = nullptr;
        if (timer_ != 0) loop_.StopTimer(timer_);
    }
    void Write(std::string bytes) override
    {
        if (cut_) return;
        if (fault_ == Fault::CutOffListing && bytes.starts_with("* SEARCH")) {
            peer_->Write(bytes.substr(0, bytes.size() / 2));
            peer_->Close();
            cut_ = true;
            return;
        }
        if (fault_ == Fault::MailboxInUse && bytes.find(" OK [CAPABILITY") != std::string::npos && bytes.ends_with("logged in\r\n")) {
            bytes = bytes.substr(0, bytes.find(' ')) + " NO [INUSE] mailbox in use on another device\r\n";
        }
        peer_->Write(std::move(bytes));
    }
    void Close() override { peer_->Close(); }
    void Reset() override { peer_->Reset(); }
    int Era() const { return era_; }
    // The listing did not reach the client whole.
    bool Cut() const { return cut_; }

private:
    void Data(std::string_view bytes)
    {
        if (fault_ != Fault::SlowListing || (held_.empty() && bytes.find("UID SEARCH") == std::string_view::npos)) {
            if (onData) onData(bytes);
            return;
        }
        // The searches are answered seconds after they were asked for.
        held_ += bytes;
        if (timer_ != 0) return;
        timer_ = loop_.StartTimer(3000, [this] {
            loop_.StopTimer(timer_);
            timer_ = 0;
            std::string bytes;
            bytes.swap(held_);
            if (!peer_->ClientClosed() && onData) onData(bytes);
        });
    }

    EventLoop& loop_;
    std::shared_ptr<inmemory::InMemoryPeer> peer_;
    Fault fault_;
    int era_;
    bool cut_ = false;
    std::string held_;
    EventLoop::TimerId timer_ = 0;
};

// IMAP: an in-memory INBOX, listed as it stands when the client examines it.
class ImapServer final : public Server {
public:
    ImapServer(EventLoop& loop, std::string host, std::vector<Event>& events)
        : loop_(loop), host_(std::move(host)), events_(events), transport_(loop)
    {
        transport_.SetAcceptor([this](std::shared_ptr<inmemory::InMemoryPeer> peer) { Accept(std::move(peer)); });
        maildrop_.onListed = [this](const scripted::Connection& connection, std::uint32_t validity, const std::vector<std::uint32_t>& all,
                                    const std::vector<std::uint32_t>& unseen) {
            const auto& faulty = static_cast<const FaultyImapConnection&>(connection);
            if (!faulty.Cut()) events_.push_back(ImapListed{host_, validity, all, unseen, faulty.Era()});
        };
    }

    void SetFault(Fault fault) override
    {
        fault_ = fault;
        // A password changed on another device, until the account is told it.
        maildrop_.SetPassword(fault == Fault::WrongPassword ? "changed" : "p");
        using Connect = inmemory::InMemoryTransport::ConnectBehaviour;
        switch (fault) {
        case Fault::Refused: transport_.SetConnectBehaviour(Connect::Refuse); break;
        case Fault::Lookup: transport_.SetConnectBehaviour(Connect::FailLookup); break;
        case Fault::LookupTemporary: transport_.SetConnectBehaviour(Connect::FailLookupTemporary); break;
        case Fault::ConnectHangs: transport_.SetConnectBehaviour(Connect::Hang); break;
        default: transport_.SetConnectBehaviour(Connect::Accept); break;
        }
    }
    void ExpectConnection(int era) override { era_ = era; }
    inmemory::InMemoryTransport& Transport() override { return transport_; }
    void Arrive(int number) override
    {
        const std::uint32_t uid = maildrop_.Deliver("From: sender" + std::to_string(number) + "@example.org\r\nSubject: mail " +
                                                    std::to_string(number) + "\r\n\r\nbody\r\n");
        numbers_[uid] = number;
    }
    void Delete(int index) override
    {
        const auto uids = maildrop_.Uids();
        if (!uids.empty()) maildrop_.Remove(uids[static_cast<std::size_t>(index) % uids.size()]);
    }
    void ReadElsewhere(int index) override
    {
        const auto uids = maildrop_.Uids();
        if (!uids.empty()) maildrop_.MarkSeen(uids[static_cast<std::size_t>(index) % uids.size()]);
    }
    void Renumber(std::uint32_t uidValidity) override
    {
        std::vector<int> numbers = MailNumbers();
        maildrop_.SetUidValidity(uidValidity);
        numbers_.clear();
        const auto uids = maildrop_.Uids();
        for (std::size_t i = 0; i < uids.size(); ++i) numbers_[uids[i]] = numbers[i];
    }
    std::vector<int> MailNumbers() const override
    {
        std::vector<int> numbers;
        for (const std::uint32_t uid : maildrop_.Uids()) numbers.push_back(numbers_.at(uid));
        return numbers;
    }
    std::size_t LoginsInClearText() const override { return maildrop_.LoginsInClearText(); }

private:
    void Accept(std::shared_ptr<inmemory::InMemoryPeer> peer)
    {
        auto connection = std::make_unique<FaultyImapConnection>(loop_, peer, fault_, era_);
        if (fault_ == Fault::Silent || fault_ == Fault::OverlongStatus) {
            if (fault_ == Fault::OverlongStatus) peer->Write("* OK " + std::string(kImapResponseLimit + 16, 'x') + "\r\n");
            unserved_.push_back(std::move(connection));
            return;
        }
        maildrop_.Serve(std::move(connection),
                        transport_.LastTarget().tls ? scripted::ImapMaildrop::Security::Tls : scripted::ImapMaildrop::Security::Plain);
    }

    EventLoop& loop_;
    std::string host_;
    std::vector<Event>& events_;
    inmemory::InMemoryTransport transport_;
    scripted::ImapMaildrop maildrop_{"u", "p"};
    std::map<std::uint32_t, int> numbers_;  // the arrival number of each UID
    std::vector<std::unique_ptr<FaultyImapConnection>> unserved_;
    Fault fault_ = Fault::None;
    int era_ = 0;
};

// An account's server text names its host and protocol: "hN.example" is POP3,
// "imap://hN.example" and "imaps://hN.example" IMAP.
std::string HostOf(const std::string& serverText)
{
    const auto scheme = serverText.find("://");
    return scheme == std::string::npos ? serverText : serverText.substr(scheme + 3);
}
bool IsImap(const std::string& serverText)
{
    return serverText.starts_with("imap");
}

// Routes every connection to its host's server and notes the attempt.
class Hosts final : public transport::Transport {
public:
    // `era` counts the checks the program gave up (see Reference::CycleEnded).
    Hosts(EventLoop& loop, std::vector<Event>& events, const int& era) : loop_(loop), events_(events), era_(era) {}
    // The server of an account's server text, made on first use.
    Server& ServerOf(const std::string& serverText)
    {
        auto [it, added] = servers_.try_emplace(HostOf(serverText));
        if (added && IsImap(serverText)) it->second = std::make_unique<ImapServer>(loop_, it->first, events_);
        if (added && !IsImap(serverText)) it->second = std::make_unique<MailboxServer>(loop_, it->first, events_);
        return *it->second;
    }
    std::size_t LoginsInClearText() const
    {
        std::size_t logins = 0;
        for (const auto& [host, server] : servers_) logins += server->LoginsInClearText();
        return logins;
    }
    std::unique_ptr<transport::Stream> Connect(const transport::ConnectTarget& target, transport::ConnectHandlers handlers) override
    {
        events_.push_back(Attempt{target.hostName});
        Server& server = *servers_.at(target.hostName);
        server.ExpectConnection(era_);
        return server.Transport().Connect(target, std::move(handlers));
    }

private:
    EventLoop& loop_;
    std::vector<Event>& events_;
    const int& era_;
    std::map<std::string, std::unique_ptr<Server>> servers_;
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
        for (auto& list : seen_) list = SeenList{};
    }
    void ForgetList(std::size_t position) { seen_[position] = SeenList{}; }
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
        for (const auto& [position, listing] : announced_) seen_[position] = listing.AsList();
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
            Listing listing;
            listing.keys = listed->keys;
            Take(listed->host, listed->era, std::move(listing));
            return std::nullopt;
        }
        if (const auto* listed = std::get_if<ImapListed>(&event)) {
            Listing listing;
            listing.imap = true;
            listing.uidValidity = listed->uidValidity;
            const std::string prefix = std::to_string(listed->uidValidity) + ".";
            for (const std::uint32_t uid : listed->all) listing.keys.push_back(prefix + std::to_string(uid));
            for (const std::uint32_t uid : listed->unseen) listing.unseen.push_back(prefix + std::to_string(uid));
            Take(listed->host, listed->era, std::move(listing));
            return std::nullopt;
        }
        const auto& summary = std::get<Summary>(event);
        std::map<std::size_t, Listing> announced;
        std::ostringstream disagreement;
        for (std::size_t position = 0; position < hosts_.size(); ++position) {
            std::int32_t expected = 0;
            if (const auto it = listed_.find(position); it != listed_.end()) expected = Announces(position, it->second);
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

    // The lists the program loaded at a restart must be the model's: the same keys, written by
    // the same protocol (and for IMAP, of the same UIDVALIDITY).
    std::optional<std::string> CheckLoaded() const
    {
        for (std::size_t position = 0; position < hosts_.size(); ++position) {
            const auto parsed = ParseListing(LastListings[position]);
            const std::set<std::string> loaded(parsed.begin(), parsed.end());
            const TListingOrigin origin = ListingOrigin(LastListings[position]);
            const SeenList& model = seen_[position];
            if (loaded != model.keys || origin.kind != model.origin ||
                (origin.kind == TListingOrigin::Kind::Imap && origin.uidValidity != model.uidValidity))
                return "restart: the list of account " + std::to_string(position) + " holds " + Described(origin, loaded) +
                       ", the model's " + Described({model.origin, model.uidValidity}, model.keys);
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
    long Replacements() const { return replacements_; }

private:
    // An account's seen-mail list: its keys, and which protocol wrote it.
    struct SeenList {
        TListingOrigin::Kind origin = TListingOrigin::Kind::Empty;
        std::uint32_t uidValidity = 0;  // IMAP
        std::set<std::string> keys;
    };
    // A listing of this cycle. IMAP keys are "UIDVALIDITY.UID"; `unseen` holds those of unseen mail.
    struct Listing {
        bool imap = false;
        std::uint32_t uidValidity = 0;
        Keys keys;
        Keys unseen;
        // It replaced a list it could not be compared with, and announces nothing new.
        bool replacing = false;
        SeenList AsList() const
        {
            return {imap ? TListingOrigin::Kind::Imap : TListingOrigin::Kind::Pop3, uidValidity, std::set<std::string>(keys.begin(), keys.end())};
        }
    };

    void Take(const std::string& host, int era, Listing listing)
    {
        const auto position = PositionOf(host);
        if (!position || era != era_) return;
        SeenList& seen = seen_[*position];
        // A list written by the other protocol, or by IMAP before the mailbox was renumbered,
        // names other mail: the listing takes its place and nothing is new.
        using Kind = TListingOrigin::Kind;
        listing.replacing = listing.imap ? seen.origin == Kind::Pop3 || (seen.origin == Kind::Imap && seen.uidValidity != listing.uidValidity)
                                         : seen.origin == Kind::Imap;
        if (listing.replacing) ++replacements_;
        if (listing.replacing || NewCount(*position, listing) == 0) seen = listing.AsList();
        listed_[*position] = std::move(listing);
    }
    // What a summary announces for an account listed in its cycle.
    std::int32_t Announces(std::size_t position, const Listing& listing) const
    {
        // Counting on the server compares nothing, so a replaced list changes nothing there.
        if (mode_ == 0) return static_cast<std::int32_t>(listing.imap ? listing.unseen.size() : listing.keys.size());
        if (listing.replacing) return 0;
        return NewCount(position, listing);
    }
    // POP3: keys not in the list; IMAP: unseen mail whose key is not in the list.
    std::int32_t NewCount(std::size_t position, const Listing& listing) const
    {
        const Keys& candidates = listing.imap ? listing.unseen : listing.keys;
        return static_cast<std::int32_t>(
            std::count_if(candidates.begin(), candidates.end(), [&](const std::string& key) { return !seen_[position].keys.contains(key); }));
    }
    static std::string Described(TListingOrigin origin, const std::set<std::string>& keys)
    {
        std::string text = origin.kind == TListingOrigin::Kind::Empty ? "(empty) {"
                           : origin.kind == TListingOrigin::Kind::Pop3
                               ? "(POP3) {"
                               : "(IMAP " + std::to_string(origin.uidValidity) + ") {";
        bool first = true;
        for (const auto& key : keys) {
            text += (first ? "" : " ") + key;
            first = false;
        }
        return text + "}";
    }
    std::optional<std::size_t> PositionOf(const std::string& host) const
    {
        const auto it = std::find(hosts_.begin(), hosts_.end(), host);
        if (it == hosts_.end()) return std::nullopt;
        return static_cast<std::size_t>(it - hosts_.begin());
    }

    int mode_;
    std::vector<std::string> hosts_;
    std::vector<SeenList> seen_;
    std::map<std::size_t, Listing> listed_;     // this cycle's successful listings
    std::map<std::size_t, Listing> announced_;  // what the announcement on screen reported
    bool announcing_ = false;
    bool coveredAll_ = false;
    int era_ = 0;
    long replacements_ = 0;
};

// Figures of all sequences run by this process, printed at its end.
struct Totals {
    long sequences = 0;
    long commands = 0;
    long summaries = 0;
    long announcements = 0;
    long restarts = 0;
    long imapListings = 0;
    long replacements = 0;  // listings that replaced a list of the other protocol or UIDVALIDITY
    ~Totals()
    {
        if (sequences > 0)
            std::printf("announcement model: %ld sequences, %ld commands, %ld summaries (%ld announcing mail), %ld restarts, "
                        "%ld IMAP listings, %ld lists replaced checked\n",
                        sequences, commands, summaries, announcements, restarts, imapListings, replacements);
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
    // `protocols` says what each account of the table starts with (see NewServerText); with
    // `details`, the program asks for the sender and subject of new mail after each listing.
    World(int mode, const std::vector<int>& protocols, bool details)
        : reference_(mode), hosts_(loop_, events_, reference_.Era()), folder_(MakeFolder()), details_(details)
    {
        Config = TConfigRecord{};
        Config.NotifyMode = static_cast<std::uint8_t>(mode);
        Config.LogMode = 2;
        Config.CheckInterval = 1.0;
        std::fill(std::begin(Accounts), std::end(Accounts), TAccountRecord{});
        AccountCount = 0;
        for (auto& list : LastListings) list.clear();
        for (const int protocol : protocols) AddAccount(protocol);
        Start();
        ++totals.sequences;
    }
    ~World()
    {
        totals.replacements += reference_.Replacements();
        controller_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        AccountCount = 0;
        for (auto& list : LastListings) list.clear();
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // ---- What the commands do ----

    void Arrive(int position) { ServerAt(position).Arrive(nextMail_++); }
    void DeleteMail(int position, int index) { ServerAt(position).Delete(index); }
    void ReadElsewhere(int position, int index) { ServerAt(position).ReadElsewhere(index); }
    // A new UIDVALIDITY, never one the server had.
    void Renumber(int position) { ServerAt(position).Renumber(static_cast<std::uint32_t>(1000 + nextValidity_++)); }
    void SetFault(int position, Fault fault) { ServerAt(position).SetFault(fault); }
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
    enum class TableChange { None, Add, Remove, ChangeServer, Rename, ClearLists, NewSource, SwitchProtocol };
    // `protocol` chooses the protocol of a server that the change brings (see NewServerText).
    void SettingsDialog(TableChange change, int position, int protocol)
    {
        controller_->BeginSettingsDialog();
        reference_.CycleEnded();
        position = AccountCount > 0 ? position % AccountCount : 0;
        switch (change) {
        case TableChange::None: break;
        case TableChange::Add:
            if (AccountCount < 6) {
                const std::string server = NewServerText(protocol);
                RC_ASSERT(controller_->AddAccount(Record(server)));
                reference_.AddAccount(HostOf(server));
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
            const std::string server = NewServerText(protocol);
            RC_ASSERT(controller_->ReplaceAccount(position, Record(server)));
            reference_.ChangeHost(static_cast<std::size_t>(position), HostOf(server));
            break;
        }
        case TableChange::SwitchProtocol: {
            // The same mailbox read over the other protocol (another host here, holding the same
            // mail): the position keeps its list, which that protocol cannot compare with.
            const std::string before = Accounts[position].POPServer.Text();
            const std::string server = NewServerText(IsImap(before) ? 0 : 1 + protocol % 2);
            const std::vector<int> mail = ServerAt(position).MailNumbers();
            for (const int number : mail) hosts_.ServerOf(server).Arrive(number);
            RC_ASSERT(controller_->ReplaceAccount(position, Record(server)));
            reference_.ChangeHost(static_cast<std::size_t>(position), HostOf(server));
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
                const std::string server = NewServerText(protocol + i);
                hosts.push_back(HostOf(server));
                table.push_back(Record(server));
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
        for (int position = 0; position < AccountCount; ++position) ServerAt(position).SetFault(Fault::None);
        // Whatever failed on the way, no IMAP server ever read a login outside TLS.
        RC_ASSERT(hosts_.LoginsInClearText() == 0u);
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
        // Idling connections would list the mailboxes beside the checks the model follows; what
        // a push does to the cycle has tests of its own.
        noPush_.SetConnectBehaviour(inmemory::InMemoryTransport::ConnectBehaviour::FailLookup);
        controller_->PushWatch().SetTransport(noPush_);
        controller_->ApplyCheckInterval();
        controller_->SetMailDetails(details_);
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
            if (std::holds_alternative<ImapListed>(event)) ++totals.imapListings;
            if (auto wrong = reference_.Take(event)) RC_FAIL(*wrong);
        }
        RC_ASSERT(controller_->Announcing() == reference_.Announcing());
    }

    // The server text of a new host: POP3 (protocol 0 modulo 3), IMAP with STARTTLS (1) or
    // IMAP over TLS (2). Its server is made at once, so that its mail can arrive before any check.
    std::string NewServerText(int protocol)
    {
        static const char* schemes[] = {"", "imap://", "imaps://"};
        const std::string server = schemes[protocol % 3] + ("h" + std::to_string(nextHost_++) + ".example");
        hosts_.ServerOf(server);
        return server;
    }
    TAccountRecord Record(const std::string& server)
    {
        TAccountRecord record{};
        record.AccountName.Assign("a" + std::to_string(nextHost_));
        record.POPServer.Assign(server);
        record.UserName.Assign("u");
        record.Password.Assign("p");
        return record;
    }
    void AddAccount(int protocol)
    {
        const std::string server = NewServerText(protocol);
        Accounts[AccountCount++] = Record(server);
        reference_.AddAccount(HostOf(server));
    }
    Server& ServerAt(int position) { return hosts_.ServerOf(Accounts[position % std::max(1, AccountCount)].POPServer.Text()); }

    VirtualEventLoop loop_;
    std::vector<Event> events_;
    Reference reference_;
    Hosts hosts_;
    inmemory::InMemoryTransport noPush_{loop_};
    std::string folder_;
    bool details_;
    Screen screen_;
    int soundStartsSeen_ = 0;
    long summariesSeen_ = 0;
    std::unique_ptr<TMainController> controller_;
    int nextMail_ = 0;
    int nextHost_ = 0;
    int nextValidity_ = 0;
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
struct ReadElsewhere final : Command {
    int position = *rc::gen::inRange(0, 6);
    int index = *rc::gen::inRange(0, 8);
    void run(const Table&, World& world) const override { world.CountCommand(); world.ReadElsewhere(position, index); }
    void show(std::ostream& os) const override { os << "mail " << index << " of account " << position << " read on another device"; }
};
struct Renumber final : Command {
    int position = *rc::gen::inRange(0, 6);
    void run(const Table&, World& world) const override { world.CountCommand(); world.Renumber(position); }
    void show(std::ostream& os) const override { os << "server of account " << position << " renumbers its mailbox"; }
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
                                                  World::TableChange::ClearLists, World::TableChange::NewSource,
                                                  World::TableChange::SwitchProtocol);
    int position = *rc::gen::inRange(0, 6);
    int protocol = *rc::gen::inRange(0, 3);
    void apply(Table& table) const override
    {
        if (change == World::TableChange::Add && table.accounts < 6) ++table.accounts;
        if (change == World::TableChange::Remove && table.accounts > 1) --table.accounts;
        if (change == World::TableChange::NewSource) table.accounts = 1 + position % 3;
    }
    void run(const Table&, World& world) const override { world.CountCommand(); world.SettingsDialog(change, position, protocol); }
    void show(std::ostream& os) const override
    {
        static const char* names[] = {"closed with Cancel", "an account added", "an account removed",
                                      "a server changed",   "an account renamed", "lists cleared",
                                      "another account source", "an account switched between POP3 and IMAP"};
        static const char* protocols[] = {"POP3", "IMAP", "IMAP over TLS"};
        os << "settings dialog: " << names[static_cast<int>(change)] << " (position " << position << ", new servers "
           << protocols[protocol] << ")";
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
    // POP3 (0), IMAP with STARTTLS (1) or IMAP over TLS (2), per account.
    const auto protocols = *rc::gen::container<std::vector<int>>(static_cast<std::size_t>(*rc::gen::inRange(1, 4)), rc::gen::inRange(0, 3));
    World world(mode, protocols, *rc::gen::arbitrary<bool>());
    rc::state::check(Table{static_cast<int>(protocols.size())}, world,
                     rc::state::gen::execOneOfWithArgs<ArriveMail, ArriveMail, DeleteMail, ReadElsewhere, Renumber, ServerFault, TimePasses,
                                                       MoreTimePasses, MoreTimePasses, PressOk, PressCheckNow, Settings, HaltOrResume,
                                                       DesktopSign, StopAndStart>());
    world.Drain();
}

RC_GTEST_PROP(AnnouncementModel, ModeOneByUniqueIds, ()) { RunSequences(1); }
RC_GTEST_PROP(AnnouncementModel, ModeTwoBySizes, ()) { RunSequences(2); }
RC_GTEST_PROP(AnnouncementModel, ModeZeroByServerCounts, ()) { RunSequences(0); }

}  // namespace
}  // namespace announcementmodel
