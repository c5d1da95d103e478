#pragma once
// The IMAP session's framing: received bytes in, whole server responses out, each within its
// bounds. A response is one line, or a line broken by literals: a line that ends in "{n}" (or
// "{n+}") before its CR LF is followed by exactly n bytes of data, after which the line goes on.
// Nothing here knows sockets, timers, session states or what a response means (ImapAnswers.h
// reads them); the session decides which bounds apply. The input may be split anywhere across
// receives, and no byte is scanned twice.
//
// Bounds: a response's lines (literal data not counted) have a size limit, and an
// untagged SEARCH answer may have a larger one when the session allows it; a literal whose size
// would take the response's literal bytes beyond their limit is refused as soon as its size is
// read, before any of its bytes; of each literal only the first bytes up to a keep limit are
// held, the rest is read and dropped; and a response holds a bounded number of literals.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace imap {

enum class ResponseKind : std::uint8_t {
    Tagged,        // "<tag> ..."; the completion of the command with that tag
    Untagged,      // "* ..."
    Continuation,  // "+ ...": the server waits for the rest of a command
};

struct Literal {
    std::size_t size = 0;  // the byte count the server announced, and sent
    std::string kept;      // its first bytes, at most the reader's keep limit
};

struct Response {
    ResponseKind kind = ResponseKind::Untagged;
    std::string tag;   // Tagged only
    // What follows the tag, "*" or "+" and the one space after it, without the final line end.
    // Each literal stands in it as "{n}" (a "+" after n removed) where the line broke for it, and
    // its data is in `literals`, in order.
    std::string text;
    std::vector<Literal> literals;
};

struct ResponseLimits {
    // Sizes of a response count its lines as received, line ends included, literal data not.
    std::size_t text = 4 * 1024;                  // a response
    std::size_t searchText = 16 * 1024 * 1024;    // an untagged SEARCH answer, when allowed
    std::size_t literalBytes = 16 * 1024 * 1024;  // all literals of one response together
    std::size_t literalKept = 64 * 1024;          // kept of each literal
    std::size_t literals = 16;                    // literals in one response
};

class ResponseReader {
public:
    enum class Result {
        NeedMore,         // all of the input was taken; the response has not ended yet
        Complete,         // a response is complete; the input is what follows it
        TooLong,          // the text or the number of literals would pass its limit
        LiteralTooLarge,  // a literal announced a size beyond the limit (or not a number)
        Malformed,        // a line that is no response: empty, or without a tag, "*" or "+"
    };

    explicit ResponseReader(ResponseLimits limits = {}) noexcept : limits_(limits) {}

    // Takes bytes from the front of `input` up to the end of the next complete response. On
    // Complete `response` holds it and `input` is what follows it; on NeedMore `input` is empty.
    // After TooLong, LiteralTooLarge or Malformed the reader is cleared and must not be fed the
    // same connection again (nothing after a broken response can be framed).
    Result Take(std::string_view& input, Response& response);
    // Whether an untagged "SEARCH" answer may grow to the larger limit.
    void AllowLongSearch(bool allow) noexcept { longSearch_ = allow; }
    // Forgets any response begun.
    void Clear();
    // True while part of a response has been taken.
    bool Pending() const noexcept { return !text_.empty() || !literals_.empty(); }

private:
    std::size_t TextLimit(std::string_view next) const;
    Result FinishLine(Response& response);

    ResponseLimits limits_;
    bool longSearch_ = false;
    std::string text_;               // the response's text so far, line ends and literals removed
    std::vector<Literal> literals_;
    std::size_t literalBytes_ = 0;   // announced sizes of the literals so far
    bool inLiteral_ = false;
    std::size_t literalLeft_ = 0;    // bytes of the current literal still to come
    std::size_t segment_ = 0;        // where the text after the last literal begins
    std::size_t lineBytes_ = 0;      // the response's bytes as received, literal data not counted
};

}  // namespace imap
