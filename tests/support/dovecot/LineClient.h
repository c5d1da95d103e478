#pragma once
// A blocking loopback line client with a receive time-out, for tests that talk to the test
// Dovecot directly (launcher checks, APOP digests, IMAP smoke tests). Not the program's client.
// It speaks plain TCP; TlsLineClient.h adds TLS on top.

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
    virtual ~LineClient() { close(fd_); }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool Connected() const { return connected_; }

    // One line without its CR LF; empty on time-out or close.
    std::string Line() {
        std::string line;
        NextLine(line);
        return line;
    }
    // Sends `command` + CR LF and returns the answer's first line.
    std::string Command(const std::string& command) {
        Send(command + "\r\n");
        return Line();
    }
    // The lines of a multi-line answer up to (not including) the "." line.
    std::vector<std::string> MultiLine() {
        std::vector<std::string> lines;
        for (std::string line = Line(); line != "." && !line.empty(); line = Line()) lines.push_back(line);
        return lines;
    }
    // IMAP: sends "<tag> <command>" + CR LF and returns the answer's lines, the tagged status line
    // last (a literal's bytes come as the lines they hold). Stops early, without a tagged line, on
    // time-out or close.
    std::vector<std::string> Tagged(const std::string& tag, const std::string& command) {
        Send(tag + " " + command + "\r\n");
        std::vector<std::string> lines;
        std::string line;
        while (NextLine(line)) {
            lines.push_back(line);
            if (line.rfind(tag + " ", 0) == 0) break;
        }
        return lines;
    }

protected:
    int Fd() const { return fd_; }
    // Forgets what was received and not yet read (what a server sent before a TLS handshake).
    void DropBuffered() { buffer_.clear(); }
    // At most `size` bytes; 0 or less on time-out, close or error.
    virtual long Receive(char* buffer, std::size_t size) { return recv(fd_, buffer, size, 0); }
    virtual void Send(const std::string& bytes) { send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

private:
    // The next line without its CR LF into `line`; false (and `line` empty) on time-out or close.
    bool NextLine(std::string& line) {
        line.clear();
        for (;;) {
            auto end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return true;
            }
            char chunk[512];
            long got = Receive(chunk, sizeof chunk);
            if (got <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
};

}  // namespace testsupport
