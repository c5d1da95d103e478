#pragma once
// The POP3 session's framing: received bytes in, whole status lines and complete multi-line
// answers out, each within a size limit. Nothing here knows sockets, timers, session states or
// events; the session (KorvanePOP3.h) decides which reader gets the bytes and what an answer
// means. Every reader takes its input however the receives split it and never scans a byte
// twice, so an answer's cost stays proportional to its size.
//
// A new multi-line command reuses one of the collectors: a listing (one item per line, ended by
// a "." line) or a message (raw text ended by CR LF "." CR LF).

#include <cstddef>
#include <string>
#include <string_view>

namespace pop3 {

// Whether the server has closed: then no more bytes can come, and what is held is all there is.
enum class EndOfStream : bool { No = false, Yes = true };

// Assembles one status line from receives that may split it anywhere.
class StatusLineReader {
public:
    enum class Result {
        NeedMore,  // all of the input was taken; the line has not ended yet
        Line,      // a line ended by a line feed is complete
        TooLong,   // the line would pass the limit; what was held is dropped
    };

    explicit StatusLineReader(std::size_t limit) noexcept : limit_(limit) {}

    // Takes bytes from the front of `input` through the first line feed. On Line, `line` is the
    // whole line with its line end and `input` is what follows it; on NeedMore `input` is empty.
    // On TooLong nothing is taken.
    Result Take(std::string_view& input, std::string& line);
    // The bytes of a line not ended yet.
    const std::string& Pending() const noexcept { return pending_; }
    // Hands over the pending bytes and forgets them.
    std::string TakePending();
    void Clear() noexcept { pending_.clear(); }

private:
    std::size_t limit_;
    std::string pending_;
};

// Collects a listing answer (LIST, UIDL): the status line, one line per message, then ".".
// A line ends at CR LF, a lone CR or a lone LF. Message lines are those that are not empty and
// begin with neither "+" nor "-" (spaces and control characters around a line ignored).
class ListingCollector {
public:
    enum class Result {
        Incomplete,  // the "." line has not come yet
        Complete,    // the "." line came: Text and MessageLines hold the answer
        TooLarge,    // the input would pass the limit; nothing of it was taken
        Cut,         // the server closed before the "." line: part of a listing is no listing
    };

    explicit ListingCollector(std::size_t limit) noexcept : limit_(limit) {}

    // Begins a new answer.
    void Start();
    Result Feed(std::string_view bytes, EndOfStream end);
    // The answer's bytes as received, status line included; kept until the next Start.
    const std::string& Text() const noexcept { return text_; }
    // The message lines of the answer Feed last reported Complete.
    std::size_t MessageLines() const noexcept { return messageLines_; }

private:
    std::size_t limit_;
    std::string text_;
    std::size_t lineStart_ = 0;  // where the line not yet ended begins
    std::size_t examined_ = 0;   // how far that line has been searched for its end
    std::size_t counted_ = 0;
    std::size_t messageLines_ = 0;
};

// Collects a message answer (RETR): the status line, the message, then CR LF "." CR LF. The
// terminator may be split across any two receives.
class MessageCollector {
public:
    enum class Result {
        Incomplete,  // no terminator yet
        Complete,    // Message holds the answer; bytes after the terminator were dropped
        TooLarge,    // the input would pass the limit; nothing of it was taken
    };

    explicit MessageCollector(std::size_t limit) noexcept : limit_(limit) {}

    void Start();
    Result Feed(std::string_view bytes);
    // The message of the completed answer: without the status line (through its CR LF) and
    // without the closing ".\r\n"; the lines stay as the server sent them.
    std::string Message() const;

private:
    std::size_t limit_;
    std::string text_;
    std::size_t scanned_ = 0;
};

// Collects a header answer (TOP n 0): the status line, the header lines, then CR LF "." CR LF.
// Only the first `limit` bytes of the message are kept; the rest is read to its terminator and
// dropped, so a huge header costs time (which the session's deadlines bound), never memory.
class HeaderCollector {
public:
    enum class Result {
        Incomplete,  // no terminator yet
        Complete,    // Header holds the answer; bytes after the terminator were dropped
    };

    explicit HeaderCollector(std::size_t limit) noexcept : limit_(limit) {}

    void Start();
    Result Feed(std::string_view bytes);
    // The header lines of the completed answer, without the status line and the closing ".";
    // lines the server began with "." have that added "." removed. A header beyond the limit
    // is cut after its last whole line within it.
    std::string Header() const;

private:
    std::size_t limit_;
    std::string kept_;             // the answer from its status line on, as far as it is kept
    std::string tail_;             // the last bytes seen, where a terminator may have begun
    std::size_t received_ = 0;     // bytes of the answer seen so far
    std::size_t messageEnd_ = 0;   // where the message ends (before "." CR LF), once complete
};

}  // namespace pop3
