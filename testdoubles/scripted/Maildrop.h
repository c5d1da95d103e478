#pragma once
// A POP3 server over one mailbox held in memory, for the demo and for tests that need a server
// answering whatever a client asks rather than a fixed transcript. It serves the connections a
// front end hands it (TcpFrontEnd, InMemoryFrontEnd's transport) with RFC 1939's USER/PASS
// login and STAT, LIST, UIDL, TOP, RETR, DELE, NOOP, RSET and QUIT (CAPA names them). APOP and
// STLS are refused with -ERR.
//
// Each session sees the mailbox as it was when it logged in; messages delivered meanwhile appear
// in the next session. Messages marked with DELE leave the mailbox at QUIT.

#include "testdoubles/scripted/ScriptedServer.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace scripted {

class Maildrop {
public:
    Maildrop(std::string user, std::string password);
    ~Maildrop();
    Maildrop(const Maildrop&) = delete;
    Maildrop& operator=(const Maildrop&) = delete;

    // Adds a message (CRLF line ends, without the terminating "."); `uid` is its UIDL answer.
    void Deliver(std::string uid, std::string message);
    std::size_t Messages() const noexcept { return messages_.size(); }

    // Starts a session on a new connection: the greeting now, the answers as commands come.
    void Serve(std::unique_ptr<Connection> connection);

private:
    struct Message {
        std::string uid;
        std::string text;
    };
    struct Session;
    void Command(Session& session, const std::string& line);
    void End(Session& session);

    std::string user_;
    std::string password_;
    std::vector<Message> messages_;
    std::vector<std::unique_ptr<Session>> sessions_;
};

}  // namespace scripted
