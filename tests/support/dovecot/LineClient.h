#pragma once
// A blocking loopback POP3 line client with a receive time-out, for tests that talk to the test
// Dovecot directly (launcher checks, APOP digests). Not the program's client.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class LineClient {
public:
    explicit LineClient(std::uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval timeout{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~LineClient() { close(fd_); }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool Connected() const { return connected_; }

    // One line without its CR LF; empty on time-out or close.
    std::string Line() {
        for (;;) {
            auto end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return line;
            }
            char chunk[512];
            ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    // Sends `command` + CR LF and returns the answer's first line.
    std::string Command(const std::string& command) {
        std::string line = command + "\r\n";
        send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
        return Line();
    }
    // The lines of a multi-line answer up to (not including) the "." line.
    std::vector<std::string> MultiLine() {
        std::vector<std::string> lines;
        for (std::string line = Line(); line != "." && !line.empty(); line = Line()) lines.push_back(line);
        return lines;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
};

}  // namespace testsupport
