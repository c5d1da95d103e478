/*
 * Builds script steps and plays them against connections. Serve gives the i-th connection script
 * i, and every later connection the last script. It expands each Send that has split points into
 * separate writes, with optional pauses between them. Run then walks the steps until it must wait
 * for client bytes or a timer. Client bytes accumulate in received, and consumed marks how far
 * Expect steps have matched. A mismatch is stored as readable text and stops that session; the
 * queries take a connection index, negative for the latest.
 */
#include "testdoubles/scripted/ScriptedServer.h"

#include <algorithm>
#include <cstdio>

namespace scripted {

Step Send(std::string bytes, std::vector<std::size_t> splitAt)
{
    Step step;
    step.kind = Step::Kind::Send;
    step.bytes = std::move(bytes);
    step.splitAt = std::move(splitAt);
    return step;
}

Step SendInPieces(std::string bytes, std::size_t size)
{
    std::vector<std::size_t> splits;
    // 10 bytes in pieces of 4 give splits {4, 8}, that is writes of 4, 4 and 2 bytes.
    for (std::size_t at = size; at < bytes.size(); at += size) splits.push_back(at);
    return Send(std::move(bytes), std::move(splits));
}

Step SendBytewise(std::string bytes)
{
    return SendInPieces(std::move(bytes), 1);
}

Step Expect(std::string bytes)
{
    Step step;
    step.kind = Step::Kind::Expect;
    step.bytes = std::move(bytes);
    return step;
}

Step Pause(std::uint32_t ms)
{
    Step step;
    step.kind = Step::Kind::Pause;
    step.ms = ms;
    return step;
}

Step Close()
{
    Step step;
    step.kind = Step::Kind::Close;
    return step;
}

Step Reset()
{
    Step step;
    step.kind = Step::Kind::Reset;
    return step;
}

std::string Printable(std::string_view bytes)
{
    std::string out;
    // Reading bytes as unsigned char shows values from 0x80 upwards as hex escapes rather than as
    // negative numbers.
    for (const unsigned char c : bytes) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

struct ScriptedServer::Session {
    std::unique_ptr<Connection> connection;
    Script steps;  // the script with every split Send expanded into writes and pauses
    std::size_t next = 0;
    std::string received;
    std::size_t consumed = 0;
    bool stopped = false;
    bool clientClosed = false;
    EventLoop::TimerId timer = 0;
};

ScriptedServer::ScriptedServer(EventLoop& loop, std::vector<Script> scripts, std::uint32_t splitPauseMs)
    : loop_(loop), scripts_(std::move(scripts)), splitPauseMs_(splitPauseMs)
{
}

ScriptedServer::~ScriptedServer()
{
    // Pending timers are stopped and the handlers cleared before the sessions and their
    // connections are destroyed.
    for (auto& session : sessions_) {
        if (session->timer != 0) loop_.StopTimer(session->timer);
        session->connection->onData = nullptr;
        session->connection->onClientClosed = nullptr;
    }
}

void ScriptedServer::Serve(std::unique_ptr<Connection> connection)
{
    auto session = std::make_unique<Session>();
    // With two scripts, the third connection plays scripts_[1]; with none, each connection gets an
    // empty script.
    const auto& script = scripts_.empty() ? Script{} : scripts_[std::min(sessions_.size(), scripts_.size() - 1)];
    for (const auto& step : script) {
        if (step.kind != Step::Kind::Send || step.splitAt.empty()) {
            session->steps.push_back(step);
            continue;
        }
        std::size_t from = 0;
        for (const auto at : step.splitAt) {
            // Split points out of order, repeated, 0, or at or beyond the end are skipped.
            // "abcdef" split at {2, 2, 9} gives "ab" and "cdef".
            if (at <= from || at >= step.bytes.size()) continue;
            session->steps.push_back(Send(step.bytes.substr(from, at - from)));
            // Pauses go only between pieces, never after the last one.
            if (splitPauseMs_ > 0) session->steps.push_back(Pause(splitPauseMs_));
            from = at;
        }
        session->steps.push_back(Send(step.bytes.substr(from)));
    }
    session->connection = std::move(connection);
    Session& s = *session;
    sessions_.push_back(std::move(session));
    s.connection->onData = [this, &s](std::string_view bytes) {
        s.received.append(bytes);
        Run(s);
    };
    // A client close is only recorded; the script keeps going.
    s.connection->onClientClosed = [&s] { s.clientClosed = true; };
    // Running at once sends any leading Send steps, such as a greeting, before the client writes.
    Run(s);
}

void ScriptedServer::Run(Session& s)
{
    // The walk stops when the session is stopped, a pause is waiting on its timer, or the steps
    // are done.
    while (!s.stopped && s.timer == 0 && s.next < s.steps.size()) {
        const Step& step = s.steps[s.next];
        switch (step.kind) {
        case Step::Kind::Send:
            ++s.next;
            s.connection->Write(step.bytes);
            break;
        case Step::Kind::Expect: {
            // With too few bytes, only the prefix received so far is compared. Expecting "USER
            // a\r\n" after receiving "USER" waits for more data, while receiving "PASS" records a
            // mismatch at once.
            if (s.received.size() - s.consumed < step.bytes.size()) {
                // A client that sends something else may never send enough: compare what is there.
                const std::string_view got = std::string_view(s.received).substr(s.consumed);
                if (step.bytes.compare(0, got.size(), got) != 0) {
                    mismatches_.push_back("expected \"" + Printable(step.bytes) + "\", got \"" + Printable(got) + "\"");
                    s.stopped = true;
                }
                return;
            }
            const std::string_view got = std::string_view(s.received).substr(s.consumed, step.bytes.size());
            if (got != step.bytes) {
                mismatches_.push_back("expected \"" + Printable(step.bytes) + "\", got \"" + Printable(got) + "\"");
                s.stopped = true;
                return;
            }
            // Advancing consumed makes the next Expect start right after the bytes this one
            // matched.
            s.consumed += step.bytes.size();
            ++s.next;
            break;
        }
        case Step::Kind::Pause:
            ++s.next;
            // A pause is at least 1 ms, so even Pause(0) returns to the loop. The callback stops
            // the timer itself, so it fires only once.
            s.timer = loop_.StartTimer(std::max<std::uint32_t>(step.ms, 1), [this, &s] {
                loop_.StopTimer(s.timer);
                s.timer = 0;
                Run(s);
            });
            return;
        case Step::Kind::Close:
            ++s.next;
            s.stopped = true;
            // Close and Reset stop the session, so no step after them ever runs.
            s.connection->Close();
            return;
        case Step::Kind::Reset:
            ++s.next;
            s.stopped = true;
            s.connection->Reset();
            return;
        }
    }
}

const ScriptedServer::Session* ScriptedServer::At(int connection) const
{
    // Shared lookup for the queries: a negative index means the latest session, and an index past
    // the end gives null.
    if (sessions_.empty()) return nullptr;
    if (connection < 0) return sessions_.back().get();
    if (connection >= static_cast<int>(sessions_.size())) return nullptr;
    return sessions_[static_cast<std::size_t>(connection)].get();
}

std::string ScriptedServer::ClientSent(int connection) const
{
    const auto* s = At(connection);
    return s ? s->received : std::string();
}

bool ScriptedServer::Finished(int connection) const
{
    const auto* s = At(connection);
    // A session stopped by a mismatch has steps left, so it never counts as finished.
    return s && s->next >= s->steps.size();
}

bool ScriptedServer::ClientClosed(int connection) const
{
    const auto* s = At(connection);
    return s && s->clientClosed;
}

}  // namespace scripted
