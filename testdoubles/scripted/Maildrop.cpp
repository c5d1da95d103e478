/*
 * Serves POP3 sessions over a mailbox held in memory. Serve attaches handlers to a connection, and
 * the data handler buffers bytes, cuts them into lines ending in LF or CRLF and hands each line to
 * Command, which answers one command and may end the session through End. A successful PASS copies
 * the mailbox into the session, and DELE only marks entries in a vector that runs alongside that
 * copy. Only QUIT applies the marks to the shared mailbox, matching messages by UID. Sessions that
 * ended stay in sessions_ until the next Serve removes them.
 */
#include "testdoubles/scripted/Maildrop.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace scripted {

namespace {

// RFC 1939 allows 255 octets of command line; anything much longer is no POP3 client.
constexpr std::size_t kMaxLine = 512;

std::string Upper(std::string text)
{
    // The cast to unsigned char keeps bytes above 0x7F out of the negative range, where
    // std::toupper is undefined.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A message number of the session: 1-based, within `count`; 0 when the text is none.
std::size_t Number(const std::string& text, std::size_t count)
{
    // At most nine digits keeps the value below 10^9, so strtoul cannot overflow; empty text,
    // signs and any other character give 0. With a count of 5, "2" gives 2, while "0" and "7" give
    // 0.
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    const auto number = static_cast<std::size_t>(std::strtoul(text.c_str(), nullptr, 10));
    return number >= 1 && number <= count ? number : 0;
}

// The message as a multi-line answer's body: "." doubled at line starts, the terminator after it.
std::string DotStuffed(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 8);
    bool lineStart = true;
    for (const char c : text) {
        // A body line ".x" goes out as "..x", so the client does not read it as the terminator.
        if (lineStart && c == '.') out += '.';
        out += c;
        lineStart = c == '\n';
    }
    // A text with no final newline gets a CRLF, so the terminator starts a line of its own; an
    // empty text yields only ".\r\n".
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    return out + ".\r\n";
}

// The header, the blank line and the first `lines` lines of the body.
std::string Top(const std::string& text, std::size_t lines)
{
    const auto blank = text.find("\r\n\r\n");
    // Without a blank line the whole text counts as header and is returned unchanged.
    if (blank == std::string::npos) return text;
    std::size_t end = blank + 4;
    // Each pass moves end past one body line, and a last line with no CRLF takes the rest. For
    // "H\r\n\r\nA\r\nB" and 1 line, end goes from 5 to 8, giving "H\r\n\r\nA\r\n"; with 0 lines
    // only the header and the blank line remain.
    for (std::size_t line = 0; line < lines && end < text.size(); ++line) {
        const auto next = text.find("\r\n", end);
        end = next == std::string::npos ? text.size() : next + 2;
    }
    return text.substr(0, end);
}

}  // namespace

// pending holds the bytes after the last newline, and user holds what USER gave. deleted has one
// entry per message of the snapshot, indexed by message number minus one.
struct Maildrop::Session {
    std::unique_ptr<Connection> connection;
    std::string pending;
    std::string user;
    bool loggedIn = false;
    bool ended = false;
    std::vector<Message> messages;  // the mailbox as it was at login
    std::vector<bool> deleted;
};

Maildrop::Maildrop(std::string user, std::string password) : user_(std::move(user)), password_(std::move(password)) {}

Maildrop::~Maildrop() = default;

void Maildrop::Deliver(std::string uid, std::string message)
{
    messages_.push_back({std::move(uid), std::move(message)});
}

void Maildrop::Serve(std::unique_ptr<Connection> connection)
{
    // Sessions that ended are kept until the next one starts: a connection must not be
    // destroyed from inside its own data handler.
    sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(), [](const auto& s) { return s->ended; }),
                    sessions_.end());
    auto session = std::make_unique<Session>();
    Session& current = *session;
    current.connection = std::move(connection);
    // The Session sits on the heap behind a unique_ptr, so the reference captured here stays valid
    // while the session is in sessions_.
    current.connection->onData = [this, &current](std::string_view bytes) {
        if (current.ended) return;
        current.pending.append(bytes);
        std::size_t end;
        // Rechecking ended means nothing that follows QUIT in the same read gets an answer.
        while (!current.ended && (end = current.pending.find('\n')) != std::string::npos) {
            std::string line = current.pending.substr(0, end);
            current.pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            Command(current, line);
        }
        // Only the unterminated remainder counts against the limit, after every complete line has
        // been answered.
        if (!current.ended && current.pending.size() > kMaxLine) {
            current.connection->Write("-ERR line too long\r\n");
            End(current);
        }
    };
    current.connection->onClientClosed = [this, &current] { End(current); };
    sessions_.push_back(std::move(session));
    current.connection->Write("+OK demo POP3 server ready\r\n");
}

void Maildrop::End(Session& session)
{
    // QUIT followed by the client closing calls End twice; the second call returns here.
    if (session.ended) return;
    session.ended = true;
    session.connection->Close();
}

void Maildrop::Command(Session& session, const std::string& line)
{
    // The command word is matched without regard to case. Arguments are split on spaces, and empty
    // runs are skipped, so "LIST  2" gives {"2"}. argument keeps the raw rest of the line, so PASS
    // compares it whole, spaces included.
    const auto space = line.find(' ');
    const std::string command = Upper(line.substr(0, space));
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    std::vector<std::string> arguments;
    for (std::size_t at = 0; at < argument.size();) {
        // std::min turns npos into the end of the text, so the last argument is taken too.
        const auto next = std::min(argument.find(' ', at), argument.size());
        if (next > at) arguments.push_back(argument.substr(at, next - at));
        at = next + 1;
    }
    Connection& out = *session.connection;

    if (command == "QUIT") {
        if (session.loggedIn) {
            // Only what this session marked goes, found by its UIDL (the mailbox may have grown).
            for (std::size_t i = 0; i < session.messages.size(); ++i) {
                if (!session.deleted[i]) continue;
                const auto found = std::find_if(messages_.begin(), messages_.end(),
                                                [&](const Message& m) { return m.uid == session.messages[i].uid; });
                if (found != messages_.end()) messages_.erase(found);
            }
        }
        out.Write("+OK bye\r\n");
        End(session);
        return;
    }
    if (command == "CAPA") {
        out.Write("+OK capabilities follow\r\nUSER\r\nUIDL\r\nTOP\r\n.\r\n");
        return;
    }
    if (!session.loggedIn) {
        if (command == "USER" && arguments.size() == 1) {
            session.user = arguments[0];
            out.Write("+OK\r\n");
        } else if (command == "PASS" && !session.user.empty()) {
            if (session.user == user_ && argument == password_) {
                session.loggedIn = true;
                // The session works on this copy from now on, so later deliveries show only in the
                // next session.
                session.messages = messages_;
                session.deleted.assign(session.messages.size(), false);
                out.Write("+OK logged in\r\n");
            } else {
                session.user.clear();
                out.Write("-ERR [AUTH] authentication failed\r\n");
            }
        } else {
            out.Write("-ERR not possible now\r\n");
        }
        return;
    }

    // Message numbers are positions in the snapshot; a marked message keeps its number but is
    // answered as missing.
    const std::size_t count = session.messages.size();
    auto size = [&](std::size_t i) { return session.messages[i].text.size(); };
    if (command == "STAT") {
        std::size_t number = 0, octets = 0;
        for (std::size_t i = 0; i < count; ++i)
            if (!session.deleted[i]) ++number, octets += size(i);
        out.Write("+OK " + std::to_string(number) + " " + std::to_string(octets) + "\r\n");
    } else if (command == "LIST" || command == "UIDL") {
        auto entry = [&](std::size_t i) {
            // LIST gives the octet size of the stored text; UIDL gives the uid string passed to
            // Deliver.
            return std::to_string(i + 1) + " " + (command == "LIST" ? std::to_string(size(i)) : session.messages[i].uid);
        };
        if (!arguments.empty()) {
            const std::size_t number = Number(arguments[0], count);
            if (number == 0 || session.deleted[number - 1])
                out.Write("-ERR no such message\r\n");
            else
                out.Write("+OK " + entry(number - 1) + "\r\n");
            return;
        }
        std::string answer = "+OK\r\n";
        for (std::size_t i = 0; i < count; ++i)
            if (!session.deleted[i]) answer += entry(i) + "\r\n";
        out.Write(answer + ".\r\n");
    } else if (command == "RETR" || command == "TOP" || command == "DELE") {
        const std::size_t number = arguments.empty() ? 0 : Number(arguments[0], count);
        // For RETR and DELE this is always true. TOP needs a second argument of 1 to 9 digits, so
        // "TOP 1 x" and "TOP 1" are answered -ERR.
        const bool topLines = command != "TOP" ||
                              (arguments.size() == 2 && !arguments[1].empty() && arguments[1].size() <= 9 &&
                               std::all_of(arguments[1].begin(), arguments[1].end(), [](char c) { return c >= '0' && c <= '9'; }));
        if (number == 0 || session.deleted[number - 1] || !topLines) {
            out.Write("-ERR no such message\r\n");
        } else if (command == "DELE") {
            session.deleted[number - 1] = true;
            out.Write("+OK marked\r\n");
        } else {
            const std::string& text = session.messages[number - 1].text;
            const std::string body = command == "RETR" ? text : Top(text, std::strtoul(arguments[1].c_str(), nullptr, 10));
            // The octet count in the answer is the size of the whole message, even when TOP sends
            // only part of it.
            out.Write("+OK " + std::to_string(text.size()) + " octets\r\n" + DotStuffed(body));
        }
    } else if (command == "NOOP") {
        out.Write("+OK\r\n");
    } else if (command == "RSET") {
        // RSET unmarks every message of the snapshot, so a later QUIT removes nothing.
        session.deleted.assign(count, false);
        out.Write("+OK\r\n");
    } else {
        out.Write("-ERR unknown command\r\n");
    }
}

}  // namespace scripted
