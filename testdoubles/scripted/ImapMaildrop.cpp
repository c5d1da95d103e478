/*
 * Implements a scripted IMAP server that holds one read-only INBOX, for tests of a mail client.
 * Tests deliver, mark, remove and renumber messages through the public methods, which change
 * messages_. Serve starts a Session per connection, whose bytes go through Take, which splits
 * lines and literals, then Command, which dispatches to Login, Search, Fetch and Idle. Each
 * session works on its own copy of the mailbox taken at EXAMINE, and TellNews adds later
 * deliveries to that copy only while the session idles. Counters and optional flooding or refusal
 * of IDLE let tests observe and provoke client behaviour.
 */
#include "testdoubles/scripted/ImapMaildrop.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>

namespace scripted {

namespace {

// A command line with its literals; the component's longest is a LOGIN with two literal texts of
// at most 255 bytes each, or a UID FETCH of a few UIDs.
constexpr std::size_t kMaxLine = 8 * 1024;
// Largest literal Take accepts; a bigger one is answered with BAD literal too large.
constexpr std::size_t kMaxLiteral = 1024;

std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Only plain decimal digits; a sign, a leading space or a value beyond 32 bits gives nothing, e.g.
// "4294967296" fails with a range error.
std::optional<std::uint32_t> Number(std::string_view text)
{
    std::uint32_t value = 0;
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool ValidTag(std::string_view tag)
{
    // A tag is printable ASCII without space or the list, quote and wildcard specials, e.g. "a1"
    // passes, "a(1" and "" fail.
    if (tag.empty()) return false;
    return std::all_of(tag.begin(), tag.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 32 && u < 127 && std::string_view("(){%*\"\\+]").find(c) == std::string_view::npos;
    });
}

// The arguments of a command: atoms (a bracketed or parenthesised part, spaces and all, belongs
// to its atom), quoted strings without their quotes and escapes, literals ("{n}\r\n" and n bytes)
// as their bytes. Nothing when the text is no such list.
std::optional<std::vector<std::string>> Arguments(std::string_view text)
{
    // Example: text `"a\"b" {3}` CRLF `xyz (X Y)` gives the arguments a"b, xyz and (X Y); an empty
    // text gives an empty list.
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        std::string argument;
        if (text[at] == '"') {
            for (++at;; ++at) {
                if (at >= text.size()) return std::nullopt;
                if (text[at] == '"') break;
                if (text[at] == '\\') {
                    if (++at >= text.size() || (text[at] != '"' && text[at] != '\\')) return std::nullopt;
                }
                argument += text[at];
            }
            ++at;
        } else if (text[at] == '{') {
            const auto close = text.find("}\r\n", at);
            if (close == std::string_view::npos) return std::nullopt;
            std::string_view digits = text.substr(at + 1, close - at - 1);
            // A trailing + marks a non-synchronising literal, whose size is read the same way.
            if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
            const auto size = Number(digits);
            const std::size_t start = close + 3;
            // The size may not run past the end of the text, which Take makes hold the whole
            // literal.
            if (!size || *size > text.size() - start) return std::nullopt;
            argument = text.substr(start, *size);
            at = start + *size;
        } else {
            int depth = 0;
            for (; at < text.size() && (depth > 0 || text[at] != ' '); ++at) {
                if (text[at] == '(' || text[at] == '[') ++depth;
                // A closing bracket without an opener makes depth negative and rejects the list.
                if ((text[at] == ')' || text[at] == ']') && --depth < 0) return std::nullopt;
                argument += text[at];
            }
            if (depth != 0) return std::nullopt;
        }
        out.push_back(std::move(argument));
    }
    return out;
}

std::optional<std::string> Base64Decoded(std::string_view text)
{
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=') {
            // Padding is allowed only in the last two positions, and no data character may follow
            // it.
            if (i + 2 < text.size() || ++padding > 2) return std::nullopt;
            continue;
        }
        const auto value = kAlphabet.find(text[i]);
        if (value == std::string_view::npos || padding > 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if ((count += 6) >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// The UIDs a UID set names ("1,4:7,9:*") among `uids` (ascending); nothing when it is no set.
std::optional<std::vector<std::uint32_t>> InSet(std::string_view set, const std::vector<std::uint32_t>& uids)
{
    // Example: uids {3,5,8} and set "4:*" make * stand for 8, so the range 4 to 8 yields {5,8};
    // "5:1" is read as 1 to 5, and 0 or a trailing comma makes the set invalid.
    const std::uint32_t largest = uids.empty() ? 0 : uids.back();
    auto value = [&](std::string_view text) { return text == "*" ? std::optional<std::uint32_t>(largest) : Number(text); };
    std::vector<bool> chosen(uids.size(), false);
    while (!set.empty()) {
        const auto comma = set.find(',');
        const std::string_view range = set.substr(0, comma);
        set = comma == std::string_view::npos ? std::string_view() : set.substr(comma + 1);
        if (comma != std::string_view::npos && set.empty()) return std::nullopt;
        const auto colon = range.find(':');
        const auto first = value(range.substr(0, colon));
        const auto last = colon == std::string_view::npos ? first : value(range.substr(colon + 1));
        if (!first || !last || *first == 0 || *last == 0) return std::nullopt;
        const auto [low, high] = std::minmax(*first, *last);
        // A UID matched by several ranges is marked once, so the output has no duplicates and
        // keeps the order of uids.
        for (std::size_t i = 0; i < uids.size(); ++i) chosen[i] = chosen[i] || (uids[i] >= low && uids[i] <= high);
    }
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < uids.size(); ++i)
        if (chosen[i]) out.push_back(uids[i]);
    return out;
}

// The header fields of `message` named in `names` (upper case), each with its folded lines, and
// the blank line after them.
std::string HeaderFields(const std::string& message, const std::vector<std::string>& names)
{
    const auto blank = message.find("\r\n\r\n");
    // The header ends with the CRLF before the blank line, or is the whole message when there is
    // no blank line.
    const std::string_view header = std::string_view(message).substr(0, blank == std::string::npos ? message.size() : blank + 2);
    std::string out;
    bool keep = false;
    for (std::size_t at = 0; at < header.size();) {
        const auto end = std::min(header.find("\r\n", at), header.size());
        const std::string_view line = header.substr(at, end - at);
        // Lines beginning with a space or tab continue the previous field and follow its keep
        // decision. Example: names {SUBJECT} on "Subject: hi", " x", "From: a" keeps the first two
        // lines.
        if (!line.empty() && line.front() != ' ' && line.front() != '\t') {
            const std::string name = Upper(line.substr(0, line.find(':')));
            keep = std::find(names.begin(), names.end(), name) != names.end();
        }
        if (keep) {
            out += line;
            out += "\r\n";
        }
        at = end + 2;
    }
    return out + "\r\n";
}

}  // namespace

// Sessions are held through unique_ptr so their address stays fixed; the connection callbacks and
// flood timers capture references to them.
struct ImapMaildrop::Session {
    std::unique_ptr<Connection> connection;
    std::string pending;   // received, not yet taken
    std::string line;      // the command so far, literals included
    std::size_t literal = 0;  // bytes of a literal still to come
    std::string authenticateTag;  // awaiting the response to AUTHENTICATE PLAIN
    bool tls = false;
    bool loggedIn = false;
    bool selected = false;
    bool ended = false;
    // The mailbox as it was at EXAMINE, and what IDLE told of since.
    std::uint32_t uidValidity = 0;
    std::vector<Message> messages;
    std::uint32_t uidNext = 0;    // the first UID this view has not taken in
    std::size_t recent = 0;       // messages taken in since EXAMINE
    std::string idleTag;          // the IDLE under way, from its go-ahead to DONE
    EventLoop::TimerId floodTimer = 0;
    bool Idling() const noexcept { return !idleTag.empty() && !ended; }
};

// A UIDVALIDITY of 0 is replaced by 1, here and in SetUidValidity.
ImapMaildrop::ImapMaildrop(std::string user, std::string password, std::uint32_t uidValidity)
    : user_(std::move(user)), password_(std::move(password)), uidValidity_(uidValidity == 0 ? 1 : uidValidity)
{
}

ImapMaildrop::~ImapMaildrop()
{
    for (auto& session : sessions_) {
        // The callbacks and timers capture this and the session, so they are removed before the
        // maildrop goes away.
        StopIdling(*session);
        session->connection->onData = nullptr;
        session->connection->onClientClosed = nullptr;
    }
}

std::uint32_t ImapMaildrop::Deliver(std::string message)
{
    // Messages stay in ascending UID order because each gets the next value of nextUid_; Fetch's
    // binary search relies on that.
    messages_.push_back({nextUid_, false, std::move(message)});
    const std::uint32_t uid = nextUid_++;
    // Idling sessions hear of the new message at once; others only at their next EXAMINE or IDLE.
    for (auto& session : sessions_)
        if (session->Idling()) TellNews(*session);
    return uid;
}

bool ImapMaildrop::MarkSeen(std::uint32_t uid)
{
    const auto found = std::find_if(messages_.begin(), messages_.end(), [uid](const Message& m) { return m.uid == uid; });
    if (found == messages_.end()) return false;
    // Changes only the shared mailbox; a session's copy taken at EXAMINE keeps its old seen flag
    // until it examines again.
    found->seen = true;
    return true;
}

bool ImapMaildrop::Remove(std::uint32_t uid)
{
    const auto found = std::find_if(messages_.begin(), messages_.end(), [uid](const Message& m) { return m.uid == uid; });
    if (found == messages_.end()) return false;
    messages_.erase(found);
    return true;
}

void ImapMaildrop::SetUidValidity(std::uint32_t uidValidity)
{
    uidValidity_ = uidValidity == 0 ? 1 : uidValidity;
    // Renumbers every message from 1 in order; sessions that examined under the old value no
    // longer get news, as TellNews shows.
    nextUid_ = 1;
    for (Message& message : messages_) message.uid = nextUid_++;
}

std::vector<std::uint32_t> ImapMaildrop::Uids() const
{
    std::vector<std::uint32_t> uids;
    for (const Message& message : messages_) uids.push_back(message.uid);
    return uids;
}

std::vector<std::uint32_t> ImapMaildrop::UnseenUids() const
{
    std::vector<std::uint32_t> uids;
    for (const Message& message : messages_)
        if (!message.seen) uids.push_back(message.uid);
    return uids;
}

void ImapMaildrop::Serve(std::unique_ptr<Connection> connection, Security security)
{
    // Sessions that ended are kept until the next one starts: a connection must not be
    // destroyed from inside its own data handler.
    sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(), [](const auto& s) { return s->ended; }), sessions_.end());
    auto session = std::make_unique<Session>();
    Session& current = *session;
    current.connection = std::move(connection);
    current.tls = security == Security::Tls;
    current.connection->onData = [this, &current](std::string_view bytes) { Take(current, bytes); };
    current.connection->onClientClosed = [this, &current] { End(current); };
    sessions_.push_back(std::move(session));
    current.connection->Write("* OK [" + Capabilities(current) + "] in-memory IMAP server ready\r\n");
}

std::string ImapMaildrop::Capabilities(const Session& session) const
{
    // STARTTLS is offered only before TLS, and IDLE only when enabled, so the greeting, CAPABILITY
    // and LOGIN answers change with session state.
    return std::string("CAPABILITY IMAP4rev1") + (!session.tls && offerStartTls_ ? " STARTTLS" : "") + " AUTH=PLAIN" +
           (offerIdle_ ? " IDLE" : "");
}

void ImapMaildrop::End(Session& session)
{
    // End is idempotent; the session stays in sessions_ until the next Serve prunes it.
    if (session.ended) return;
    StopIdling(session);
    session.ended = true;
    session.connection->Close();
}

std::size_t ImapMaildrop::Idling() const noexcept
{
    return static_cast<std::size_t>(std::count_if(sessions_.begin(), sessions_.end(), [](const auto& s) { return s->Idling(); }));
}

void ImapMaildrop::FloodIdle(EventLoop& loop, IdleFlood flood)
{
    loop_ = &loop;
    idleFlood_ = flood;
}

std::size_t ImapMaildrop::KeepIdlersAlive()
{
    std::size_t told = 0;
    for (auto& session : sessions_) {
        if (!session->Idling()) continue;
        session->connection->Write("* OK Still here\r\n");
        ++told;
    }
    return told;
}

std::size_t ImapMaildrop::DropIdlers()
{
    std::size_t dropped = 0;
    for (auto& session : sessions_) {
        if (!session->Idling()) continue;
        End(*session);
        ++dropped;
    }
    return dropped;
}

void ImapMaildrop::Idle(Session& session, const std::string& tag)
{
    Connection& out = *session.connection;
    if (!session.loggedIn) {
        out.Write(tag + " BAD log in first\r\n");
    } else if (!session.selected) {
        out.Write(tag + " BAD no mailbox selected\r\n");
    } else if (refuseIdle_) {
        out.Write(tag + " NO IDLE not allowed now\r\n");
    } else {
        session.idleTag = tag;
        out.Write("+ idling\r\n");
        TellNews(session);
        // Flooding starts only when FloodIdle gave a loop; the timer captures the session by
        // reference, and StopFlood stops it.
        if (idleFlood_ != IdleFlood::None && loop_ != nullptr)
            session.floodTimer = loop_->StartTimer(kIdleFloodTickMs, [this, &session] { Flood(session); });
    }
}

void ImapMaildrop::WhileIdling(Session& session, const std::string& line)
{
    // RFC 2177: the only thing a client may send while idling is DONE; anything else means it
    // lost track of the session, and it is not served further.
    const std::string tag = session.idleTag;
    StopIdling(session);
    if (Upper(line) == "DONE") {
        session.connection->Write(tag + " OK IDLE terminated\r\n");
        return;
    }
    session.connection->Write(tag + " BAD expected DONE\r\n");
    End(session);
}

void ImapMaildrop::StopIdling(Session& session)
{
    session.idleTag.clear();
    StopFlood(session);
}

void ImapMaildrop::StopFlood(Session& session)
{
    if (session.floodTimer != 0 && loop_ != nullptr) loop_->StopTimer(session.floodTimer);
    session.floodTimer = 0;
}

void ImapMaildrop::TellNews(Session& session)
{
    // A renumbered mailbox has no UIDs in common with the session's view.
    if (session.uidValidity != uidValidity_) return;
    std::size_t added = 0;
    for (const Message& message : messages_) {
        if (message.uid < session.uidNext) continue;
        session.messages.push_back(message);
        ++added;
    }
    // Example: a view of 2 messages with uidNext 3 and delivery of UID 3 gives a view of 3
    // messages, "* 3 EXISTS" and recent 1.
    session.uidNext = nextUid_;
    if (added == 0) return;
    session.recent += added;
    std::string news = "* " + std::to_string(session.messages.size()) + " EXISTS\r\n";
    if (reportRecent_) news += "* " + std::to_string(session.recent) + " RECENT\r\n";
    session.connection->Write(news);
}

void ImapMaildrop::Flood(Session& session)
{
    if (idleFlood_ == IdleFlood::None || !session.Idling()) {
        StopFlood(session);
        return;
    }
    // One chunk at a time: the next only once the client has taken this one.
    if (session.connection->Unread() > 0) return;
    // The chunk is kIdleFloodChunk copies of one untagged line, and idleFloodLines_ counts every
    // line sent.
    const std::string line = idleFlood_ == IdleFlood::KeepAlives ? std::string("* OK Still here\r\n")
                                                                 : "* " + std::to_string(session.messages.size()) + " EXISTS\r\n";
    std::string chunk;
    chunk.reserve(line.size() * kIdleFloodChunk);
    for (std::size_t i = 0; i < kIdleFloodChunk; ++i) chunk += line;
    idleFloodLines_ += kIdleFloodChunk;
    session.connection->Write(std::move(chunk));
}

void ImapMaildrop::Take(Session& session, std::string_view bytes)
{
    // Bytes that arrive after End are dropped.
    if (session.ended) return;
    session.pending.append(bytes);
    while (!session.ended) {
        if (session.literal > 0) {
            const std::size_t taken = std::min(session.literal, session.pending.size());
            // Literal bytes are copied raw into the command, newlines and all, and never scanned
            // for line ends.
            session.line.append(session.pending, 0, taken);
            session.pending.erase(0, taken);
            session.literal -= taken;
            if (session.literal > 0) return;
            continue;
        }
        const auto end = session.pending.find('\n');
        if (end == std::string::npos) {
            // The limit also applies to an unfinished line, so a client that never sends a newline
            // is cut off once the buffered text passes kMaxLine.
            if (session.line.size() + session.pending.size() > kMaxLine) {
                session.connection->Write("* BYE line too long\r\n");
                End(session);
            }
            return;
        }
        std::string part = session.pending.substr(0, end);
        session.pending.erase(0, end + 1);
        if (!part.empty() && part.back() == '\r') part.pop_back();
        session.line += part;
        if (session.line.size() > kMaxLine) {
            session.connection->Write("* BYE line too long\r\n");
            End(session);
            return;
        }
        if (session.Idling()) {
            // No command while idling: not even a literal's go-ahead.
            std::string line;
            line.swap(session.line);
            WhileIdling(session, line);
            continue;
        }
        // A literal follows: its bytes belong to this command, and a synchronising one waits for
        // the go-ahead.
        const auto open = session.line.rfind('{');
        // A SASL response line is never taken to announce a literal.
        if (session.authenticateTag.empty() && open != std::string::npos && session.line.back() == '}') {
            std::string_view digits = std::string_view(session.line).substr(open + 1);
            digits.remove_suffix(1);
            const bool synchronising = digits.empty() || digits.back() != '+';
            if (!synchronising) digits.remove_suffix(1);
            const auto size = Number(digits);
            if (size && *size <= kMaxLiteral) {
                // The CRLF stripped above is restored because Arguments finds a literal by "}"
                // followed by CRLF. Example: a LOGIN {4} line, the 4 bytes, " {4}", 4 more bytes
                // and CRLF end up as one command.
                session.line += "\r\n";
                session.literal = *size;
                if (synchronising) session.connection->Write("+ Ready for literal data\r\n");
                continue;
            }
            if (size) {
                const std::string tag = session.line.substr(0, session.line.find(' '));
                session.line.clear();
                session.connection->Write((ValidTag(tag) ? tag : "*") + " BAD literal too large\r\n");
                // A synchronising client waits for the go-ahead it never gets, so the session can
                // go on.
                if (!synchronising) End(session);  // its bytes are on their way and are no command
                continue;
            }
        }
        std::string line;
        line.swap(session.line);
        Command(session, line);
    }
}

void ImapMaildrop::Command(Session& session, const std::string& line)
{
    Connection& out = *session.connection;
    // This branch takes the line after AUTHENTICATE, or the initial response passed in directly.
    if (!session.authenticateTag.empty()) {
        // The response to AUTHENTICATE PLAIN: base64 of "authorisation\0user\0password".
        std::string tag;
        tag.swap(session.authenticateTag);
        if (line == "*") {
            out.Write(tag + " BAD AUTHENTICATE cancelled\r\n");
            return;
        }
        const auto decoded = Base64Decoded(line);
        const auto first = decoded ? decoded->find('\0') : std::string::npos;
        const auto second = first == std::string::npos ? std::string::npos : decoded->find('\0', first + 1);
        if (second == std::string::npos) {
            out.Write(tag + " BAD invalid SASL PLAIN response\r\n");
            return;
        }
        // The first field, the authorisation identity, is ignored; only the user and password are
        // checked.
        Login(session, tag, decoded->substr(first + 1, second - first - 1), decoded->substr(second + 1));
        return;
    }

    const auto space = line.find(' ');
    const std::string tag = line.substr(0, space);
    if (!ValidTag(tag)) {
        out.Write("* BAD invalid tag\r\n");
        return;
    }
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    const auto commandEnd = rest.find(' ');
    std::string command = Upper(rest.substr(0, commandEnd));
    std::string argumentText = commandEnd == std::string::npos ? std::string() : rest.substr(commandEnd + 1);
    // UID commands are named with their subcommand, e.g. "UID FETCH", and the arguments start
    // after it.
    if (command == "UID") {
        const auto subEnd = argumentText.find(' ');
        command += " " + Upper(argumentText.substr(0, subEnd));
        argumentText = subEnd == std::string::npos ? std::string() : argumentText.substr(subEnd + 1);
    }
    const auto arguments = Arguments(argumentText);
    if (!arguments) {
        out.Write(tag + " BAD invalid arguments\r\n");
        return;
    }
    // Writes BAD itself when the count differs, so callers only return on false.
    const auto wants = [&](std::size_t count) {
        if (arguments->size() == count) return true;
        out.Write(tag + " BAD wrong number of arguments\r\n");
        return false;
    };

    if (command == "CAPABILITY") {
        if (wants(0)) out.Write("* " + Capabilities(session) + "\r\n" + tag + " OK CAPABILITY completed\r\n");
    } else if (command == "NOOP") {
        if (wants(0)) out.Write(tag + " OK NOOP completed\r\n");
    } else if (command == "LOGOUT") {
        if (!wants(0)) return;
        out.Write("* BYE logging out\r\n" + tag + " OK LOGOUT completed\r\n");
        End(session);
    } else if (command == "STARTTLS") {
        if (!wants(0)) return;
        if (session.tls || session.loggedIn || !offerStartTls_) {
            out.Write(tag + " BAD STARTTLS not possible now\r\n");
            return;
        }
        out.Write(tag + " OK Begin TLS negotiation now\r\n");
        // From here on STARTTLS is no longer offered and logins stop counting as clear text.
        session.tls = true;
        // What the client sent after STARTTLS and before the handshake is no command.
        session.pending.clear();
    } else if (command == "LOGIN") {
        if (!wants(2)) return;
        if (session.loggedIn) {
            out.Write(tag + " BAD already logged in\r\n");
            return;
        }
        Login(session, tag, (*arguments)[0], (*arguments)[1]);
    } else if (command == "AUTHENTICATE") {
        if (arguments->empty() || arguments->size() > 2) {
            out.Write(tag + " BAD wrong number of arguments\r\n");
        } else if (session.loggedIn) {
            out.Write(tag + " BAD already logged in\r\n");
        } else if (Upper((*arguments)[0]) != "PLAIN") {
            out.Write(tag + " NO unsupported mechanism\r\n");
        } else if (arguments->size() == 2) {
            // The initial response came with the command.
            session.authenticateTag = tag;
            // An initial response of "=" becomes an empty line, which holds no NUL bytes and so is
            // answered BAD invalid SASL PLAIN response.
            Command(session, (*arguments)[1] == "=" ? std::string() : (*arguments)[1]);
        } else {
            session.authenticateTag = tag;
            out.Write("+ \r\n");
        }
    } else if (command == "EXAMINE") {
        if (!wants(1)) return;
        if (!session.loggedIn) {
            out.Write(tag + " BAD log in first\r\n");
            return;
        }
        if (Upper((*arguments)[0]) != "INBOX") {
            session.selected = false;
            out.Write(tag + " NO mailbox does not exist\r\n");
            return;
        }
        session.selected = true;
        session.uidValidity = uidValidity_;
        // Copies the mailbox into the session: later MarkSeen or Remove calls do not reach this
        // view, while deliveries reach it only through TellNews.
        session.messages = messages_;
        session.uidNext = nextUid_;
        session.recent = 0;
        out.Write("* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
                  "* OK [PERMANENTFLAGS ()] read-only mailbox\r\n* " +
                  std::to_string(session.messages.size()) + " EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY " +
                  std::to_string(session.uidValidity) + "] UIDs valid\r\n* OK [UIDNEXT " + std::to_string(nextUid_) +
                  "] predicted next UID\r\n" + tag + " OK [READ-ONLY] EXAMINE completed\r\n");
    } else if (command == "IDLE") {
        // Counted before any check, so refused or malformed IDLE commands count too.
        ++idleCommands_;
        if (!offerIdle_)
            out.Write(tag + " BAD unknown command\r\n");
        else if (wants(0))
            Idle(session, tag);
    } else if (command == "UID SEARCH" || command == "UID FETCH") {
        if (!session.selected) {
            out.Write(tag + " BAD no mailbox selected\r\n");
        } else if (command == "UID SEARCH") {
            if (wants(1)) Search(session, tag, Upper((*arguments)[0]));
        } else if (wants(2)) {
            // Fetch gets the raw argument text, not the parsed list, and re-splits it at the first
            // space.
            Fetch(session, tag, argumentText);
        }
    } else {
        out.Write(tag + " BAD unknown command\r\n");
    }
}

void ImapMaildrop::Login(Session& session, const std::string& tag, const std::string& user, const std::string& password)
{
    // Counted whether or not the credentials match.
    if (!session.tls) ++loginsInClearText_;
    if (user != user_ || password != password_) {
        session.connection->Write(tag + " NO [AUTHENTICATIONFAILED] authentication failed\r\n");
        return;
    }
    session.loggedIn = true;
    session.connection->Write(tag + " OK [" + Capabilities(session) + "] logged in\r\n");
}

void ImapMaildrop::Search(Session& session, const std::string& tag, const std::string& criterion)
{
    if (criterion != "ALL" && criterion != "UNSEEN") {
        session.connection->Write(tag + " BAD unsupported search criterion\r\n");
        return;
    }
    std::vector<std::uint32_t> all;
    std::vector<std::uint32_t> unseen;
    std::string answer = "* SEARCH";
    for (const Message& message : session.messages) {
        all.push_back(message.uid);
        if (message.seen) continue;
        unseen.push_back(message.uid);
    }
    for (const std::uint32_t uid : criterion == "ALL" ? all : unseen) answer += " " + std::to_string(uid);
    session.connection->Write(answer + "\r\n" + tag + " OK SEARCH completed\r\n");
    // onListed receives the session's snapshot, with all UIDs and the unseen ones, only for UNSEEN
    // searches.
    if (criterion == "UNSEEN" && onListed) onListed(*session.connection, session.uidValidity, all, unseen);
}

void ImapMaildrop::Fetch(Session& session, const std::string& tag, const std::string& arguments)
{
    const auto space = arguments.find(' ');
    std::vector<std::uint32_t> uids;
    for (const Message& message : session.messages) uids.push_back(message.uid);
    // The set is resolved against the session's view, so * means its largest UID, not the
    // mailbox's.
    const auto chosen = InSet(std::string_view(arguments).substr(0, space), uids);
    // Only the header fields are served, asked for as the component asks: one item, in
    // parentheses or not.
    std::string items = Upper(arguments.substr(space + 1));
    if (items.size() >= 2 && items.front() == '(' && items.back() == ')') items = items.substr(1, items.size() - 2);
    static constexpr std::string_view kPeek = "BODY.PEEK[HEADER.FIELDS (";
    static constexpr std::string_view kBody = "BODY[HEADER.FIELDS (";
    // Items are compared in upper case, and the field list echoed in the answer is upper case too.
    const std::string_view prefix = items.starts_with(kPeek) ? kPeek : kBody;
    if (!chosen || !items.starts_with(prefix) || !items.ends_with(")]")) {
        session.connection->Write(tag + " BAD unsupported fetch\r\n");
        return;
    }
    const std::string fieldList = items.substr(prefix.size(), items.size() - prefix.size() - 2);
    const auto fields = Arguments(fieldList);
    if (!fields || fields->empty()) {
        session.connection->Write(tag + " BAD unsupported fetch\r\n");
        return;
    }
    std::string answer;
    for (std::size_t i = 0; i < session.messages.size(); ++i) {
        const Message& message = session.messages[i];
        // Messages are numbered by their position in the view, so sequence numbers start at 1 and
        // may differ from UIDs.
        if (!std::binary_search(chosen->begin(), chosen->end(), message.uid)) continue;
        const std::string header = HeaderFields(message.text, *fields);
        // The header goes out as a literal whose size counts its trailing blank line.
        answer += "* " + std::to_string(i + 1) + " FETCH (UID " + std::to_string(message.uid) + " BODY[HEADER.FIELDS (" + fieldList +
                  ")] {" + std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
    }
    session.connection->Write(answer + tag + " OK FETCH completed\r\n");
}

}  // namespace scripted
