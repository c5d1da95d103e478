#pragma once
// A scripted POP3 server for tests: each connection plays a transcript of exact bytes, waits for
// the exact bytes the client must send, splits its answers at chosen points, pauses, closes,
// resets, or stays silent (a script that simply ends). Everything the client sent is recorded.
//
// Two front ends feed it connections: InMemoryFrontEnd (the in-memory transport, virtual time)
// and TcpFrontEnd (loopback TCP on a real-time loop).

#include "platform/loop/EventLoop.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace scripted {

struct Step {
    enum class Kind : std::uint8_t { Send, Expect, Pause, Close, Reset };
    Kind kind = Kind::Send;
    std::string bytes;                 // Send: what to write; Expect: what the client must send
    std::vector<std::size_t> splitAt;  // Send: offsets where one write ends and the next begins
    std::uint32_t ms = 0;              // Pause
};

Step Send(std::string bytes, std::vector<std::size_t> splitAt = {});
// Sends `bytes` one byte per write.
Step SendBytewise(std::string bytes);
// Splits `bytes` into writes of `size` bytes.
Step SendInPieces(std::string bytes, std::size_t size);
Step Expect(std::string bytes);
Step Pause(std::uint32_t ms);
Step Close();
Step Reset();

using Script = std::vector<Step>;

// One script followed by another.
inline Script operator+(Script first, const Script& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// One connection as the server sees it; front ends implement it.
class Connection {
public:
    virtual ~Connection() = default;
    virtual void Write(std::string bytes) = 0;
    virtual void Close() = 0;
    virtual void Reset() = 0;
    // Bytes written that the client has not taken yet, where the front end can tell (0 where it
    // cannot): lets a server pace an answer without end by the client's reading.
    virtual std::size_t Unread() const { return 0; }
    // Set by the server: bytes from the client, and the client's close.
    std::function<void(std::string_view)> onData;
    std::function<void()> onClientClosed;
};

class ScriptedServer {
public:
    // Connection i plays scripts[i], the last script for every further connection.
    ScriptedServer(EventLoop& loop, std::vector<Script> scripts, std::uint32_t splitPauseMs = 0);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // Starts playing on a new connection.
    void Serve(std::unique_ptr<Connection> connection);

    int Connections() const noexcept { return static_cast<int>(sessions_.size()); }
    // What the client sent on connection i (default: the last one).
    std::string ClientSent(int connection = -1) const;
    // True when connection i has played its whole script.
    bool Finished(int connection = -1) const;
    bool ClientClosed(int connection = -1) const;
    // Every Expect that the client did not meet, as readable text; the script stops there.
    const std::vector<std::string>& Mismatches() const noexcept { return mismatches_; }

private:
    struct Session;
    void Run(Session& session);
    const Session* At(int connection) const;

    EventLoop& loop_;
    std::vector<Script> scripts_;
    std::uint32_t splitPauseMs_;
    std::vector<std::unique_ptr<Session>> sessions_;
    std::vector<std::string> mismatches_;
};

// Shows bytes readably in failure messages: CR, LF and other control bytes escaped.
std::string Printable(std::string_view bytes);

}  // namespace scripted
