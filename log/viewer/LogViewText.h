#pragma once
// The texts of the event log viewer's rows, in code page 932, and the viewer's text export built
// from them. Both the list and the export use these, so a saved text file reads exactly as the
// list does.

#include "log/EventRecord.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// An entry's date column: "2008年03月05日 14時07分09秒" (four-digit year, every other number two
// digits, 24-hour clock), code page 932.
std::string FormatEventDateTime(double dateTime);

// The list as a text file: one line per entry, newest first (the list's order), each the date
// column, " --- ", the category, " --- ", the message, ended by CR LF. The texts are the stored
// bytes as they are; no header line. An empty array gives an empty text.
std::string EventLogText(const TEventArray& events);

// The same text in pieces, so that the export never holds the whole of it (8 MB for 100,000
// entries: fresh memory that costs more to fault in than the text costs to write). Each Next
// points `piece` at the lines of the next entries (at least `size` bytes unless the entries run
// out first), valid until the next call, and returns false once every entry is out.
class TEventLogTextPieces {
public:
    // `events` must outlive the pieces.
    TEventLogTextPieces(const TEventArray& events, std::size_t size);
    ~TEventLogTextPieces();
    TEventLogTextPieces(const TEventLogTextPieces&) = delete;
    TEventLogTextPieces& operator=(const TEventLogTextPieces&) = delete;

    bool Next(std::string_view& piece);

private:
    struct State;

    const TEventArray& events_;
    std::size_t size_;
    std::vector<char> buffer_;
    std::size_t done_ = 0;  // entries out so far, newest first
    std::unique_ptr<State> state_;
};
