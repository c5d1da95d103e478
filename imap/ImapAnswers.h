#pragma once
// What the IMAP session reads in a response's text (see ImapResponses.h) and how it writes the
// arguments of its commands: the status word and response code of a status response, the
// capability list, the numbers of a SEARCH answer, the UID and header data of a FETCH answer;
// quoted strings or literals for the login, the SASL PLAIN message, and UID sets. Pure functions
// over text: nothing here knows sockets, states or limits.

#include "imap/ImapResponses.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace imap {

enum class Status : std::uint8_t { None, Ok, No, Bad, PreAuth, Bye };

// The status word that begins a status response's text ("OK [...] text"), compared without
// regard to case; None for any other response ("CAPABILITY ...", "3 EXISTS").
Status StatusOf(std::string_view text);

// The response code in brackets right after the status word ("UIDVALIDITY 3857529045",
// "CAPABILITY IMAP4rev1 STARTTLS"), without its brackets; empty when there is none.
std::string_view ResponseCode(std::string_view text);

// The first atom of a response code, upper-cased ("UNAVAILABLE", "CAPABILITY").
std::string ResponseCodeName(std::string_view code);

// The capability names of a CAPABILITY answer or response code, upper-cased.
class Capabilities {
public:
    // Replaces the set by the atoms of `names` ("IMAP4rev1 STARTTLS AUTH=PLAIN").
    void Take(std::string_view names);
    void Clear() { names_.clear(); }
    bool Has(std::string_view name) const;
    bool Empty() const noexcept { return names_.empty(); }

private:
    std::set<std::string, std::less<>> names_;
};

// The word after "* " of an untagged answer that is not a status ("CAPABILITY", "SEARCH"), or
// the word after its leading number ("FETCH", "EXISTS"), upper-cased.
std::string AnswerName(std::string_view text);

// The text after the answer's name ("SEARCH 1 2 3" -> "1 2 3").
std::string_view AfterName(std::string_view text);

// A non-zero 32-bit number written in decimal digits only.
std::optional<std::uint32_t> ParseNumber(std::string_view digits);

// Appends the numbers of a SEARCH answer (`text` after "SEARCH"); false when one is not a number.
// A trailing "(MODSEQ n)" is passed over.
bool ParseSearch(std::string_view numbers, std::vector<std::uint32_t>& into);

// The parts of an untagged FETCH answer the session asks for.
struct FetchedHeader {
    std::uint32_t uid = 0;  // 0 when the answer names no UID
    bool hasBody = false;   // a BODY[...] item came
    std::string body;       // its data: a literal's kept bytes, a quoted string, or empty for NIL
    bool bodyCut = false;   // the literal was longer than what the reader kept
};

// Reads "<n> FETCH (<item> <value> ...)" with the literals of `response`. Nothing when it is not
// of that form.
std::optional<FetchedHeader> ParseFetch(const Response& response);

// A command argument: a quoted string ("alice", with \ and " escaped) when the text is all 7-bit
// characters, or the size of a literal ("{6}") when it must be sent as one. Nothing for a text
// with CR, LF or NUL, which neither form may carry.
enum class ArgumentForm : std::uint8_t { Quoted, Literal };
std::optional<ArgumentForm> FormOf(std::string_view text);
std::string Quoted(std::string_view text);

// Base64 (RFC 4648, with padding).
std::string Base64(std::string_view bytes);

// The UIDs as a UID set, ascending, each run of consecutive numbers as "a:b" ("1:3,7,9:10");
// zeros and repeats dropped. Empty when nothing is left.
std::string UidSet(std::vector<std::uint32_t> uids);

}  // namespace imap
