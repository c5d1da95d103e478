// The demo's POP3 server: a client's session over loopback TCP, as the notifier and a person with
// a terminal would talk to it.
#include "platform/loop/PollEventLoop.h"
#include "testdoubles/scripted/FrontEnds.h"
#include "testdoubles/scripted/Maildrop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// Its socket is non-blocking, so connect returns before the server has accepted; the connection
// completes while Ask runs the server's loop.
class Client {
public:
    Client(PollEventLoop& loop, std::uint16_t port) : loop_(loop)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~Client() { ::close(fd_); }

    // The answer to `line` (nothing sent when empty): one line, or a whole multi-line answer.
    std::string Ask(const std::string& line, bool multiLine = false)
    {
        if (!line.empty()) {
            const std::string bytes = line + "\r\n";
            EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        }
        std::string answer;
        // Each round runs the server's loop, then reads whatever has arrived, for at most 200
        // rounds. A recv with nothing waiting returns -1 and is skipped, and 0 means the server
        // closed.
        for (int round = 0; round < 200; ++round) {
            loop_.RunFor(10);
            char buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got > 0) answer.append(buffer, static_cast<std::size_t>(got));
            if (got == 0) break;
            // Only a "+OK" reply gets the dot terminator. An "-ERR" to a multi-line command is one
            // line, and waiting for "\r\n.\r\n" would use up all 200 rounds.
            const bool multi = multiLine && answer.rfind("+OK", 0) == 0;
            const std::string end = multi ? "\r\n.\r\n" : "\r\n";
            if (answer.size() >= end.size() && answer.compare(answer.size() - end.size(), end.size(), end) == 0) break;
        }
        return answer;
    }

private:
    PollEventLoop& loop_;
    int fd_ = -1;
};

struct Server {
    PollEventLoop loop;
    // These are the credentials the sessions below log in with.
    scripted::Maildrop maildrop{"demo", "secret phrase"};
    scripted::TcpFrontEnd frontEnd{loop, [this](std::unique_ptr<scripted::Connection> connection) {
                                       maildrop.Serve(std::move(connection));
                                   }};
};

// This body line begins with ".", so RETR must send it as "..".
const std::string kFirst = "Subject: One\r\n\r\n.hidden dot\r\nbody\r\n";
const std::string kSecond = "Subject: Two\r\nFrom: x\r\n\r\nline 1\r\nline 2\r\n";

TEST(Maildrop, ServesASessionAndDeletesOnlyAtQuit)
{
    Server server;
    server.maildrop.Deliver("uid-1", kFirst);
    server.maildrop.Deliver("uid-2", kSecond);
    {
        Client client(server.loop, server.frontEnd.Port());
        // An empty line sends nothing and only reads the greeting.
        EXPECT_EQ(client.Ask("").substr(0, 3), "+OK");
        EXPECT_EQ(client.Ask("STAT").substr(0, 4), "-ERR");
        EXPECT_EQ(client.Ask("USER demo"), "+OK\r\n");
        EXPECT_EQ(client.Ask("PASS wrong").substr(0, 4), "-ERR");
        // After a failed PASS, the USER is forgotten and must be sent again.
        EXPECT_EQ(client.Ask("PASS secret phrase").substr(0, 4), "-ERR") << "PASS without USER";
        EXPECT_EQ(client.Ask("USER demo"), "+OK\r\n");
        EXPECT_EQ(client.Ask("PASS secret phrase").substr(0, 3), "+OK");
        // The two sizes are 35 and 41, so the reply is "+OK 2 76".
        EXPECT_EQ(client.Ask("STAT"), "+OK 2 " + std::to_string(kFirst.size() + kSecond.size()) + "\r\n");
        EXPECT_EQ(client.Ask("UIDL", true), "+OK\r\n1 uid-1\r\n2 uid-2\r\n.\r\n");
        EXPECT_EQ(client.Ask("LIST 2"), "+OK 2 " + std::to_string(kSecond.size()) + "\r\n");
        // The octet count is the stored size (35), not the dot-stuffed size on the wire.
        EXPECT_EQ(client.Ask("RETR 1", true),
                  "+OK " + std::to_string(kFirst.size()) + " octets\r\nSubject: One\r\n\r\n..hidden dot\r\nbody\r\n.\r\n");
        // TOP 2 1 sends the headers, the blank line and one body line, yet still reports the full
        // size of 41.
        EXPECT_EQ(client.Ask("TOP 2 1", true),
                  "+OK " + std::to_string(kSecond.size()) + " octets\r\nSubject: Two\r\nFrom: x\r\n\r\nline 1\r\n.\r\n");
        for (const char* bad : {"RETR 3", "RETR 0", "RETR x", "TOP 1", "DELE 9", "APOP demo 0123", "STLS"})
            EXPECT_EQ(client.Ask(bad).substr(0, 4), "-ERR") << bad;
        // DELE only marks the message: RETR 1 now fails, and UIDL keeps uid-2 under number 2.
        EXPECT_EQ(client.Ask("DELE 1"), "+OK marked\r\n");
        EXPECT_EQ(client.Ask("RETR 1").substr(0, 4), "-ERR");
        EXPECT_EQ(client.Ask("UIDL", true), "+OK\r\n2 uid-2\r\n.\r\n");
        // Delivered during the session: seen by the next one.
        server.maildrop.Deliver("uid-3", kSecond);
        // STAT counts only uid-2, since uid-1 is marked and uid-3 arrived after the session began.
        EXPECT_EQ(client.Ask("STAT").substr(0, 6), "+OK 1 ");
        EXPECT_EQ(client.Ask("QUIT"), "+OK bye\r\n");
    }
    // QUIT removed the marked uid-1, leaving uid-2 and uid-3.
    EXPECT_EQ(server.maildrop.Messages(), 2u);
    {
        Client client(server.loop, server.frontEnd.Port());
        client.Ask("");
        client.Ask("USER demo");
        client.Ask("PASS secret phrase");
        // A new session numbers the messages from 1 again.
        EXPECT_EQ(client.Ask("UIDL", true), "+OK\r\n1 uid-2\r\n2 uid-3\r\n.\r\n");
        EXPECT_EQ(client.Ask("DELE 1"), "+OK marked\r\n");
        // A session that ends without QUIT deletes nothing.
    }
    // Running the loop lets the server process the dropped connection before the count is checked.
    server.loop.RunFor(50);
    EXPECT_EQ(server.maildrop.Messages(), 2u);
}

}  // namespace
