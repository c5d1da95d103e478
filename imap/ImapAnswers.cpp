/*
 * Reads the text of IMAP responses and writes command arguments, using functions that keep no
 * state between calls. FetchScanner walks a FETCH item list from left to right, holding a
 * position, the index of the next literal in the Response and the depth of open lists. ParseFetch
 * drives the scanner one item at a time, taking a name and then a value. Each "{n}" met in the
 * text takes the next literal in order, so values that are skipped must still be scanned to keep
 * that index in step.
 */
#include "imap/ImapAnswers.h"

#include <algorithm>
#include <cctype>

namespace imap {

namespace {

std::string Upper(std::string_view text)
{
    std::string upper(text);
    // Bytes are cast to unsigned char before toupper, because passing a negative char other than
    // EOF is undefined.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// The text up to the first space, and what follows that space.
std::string_view FirstWord(std::string_view text)
{
    // With no space, find returns npos and substr keeps the whole text.
    return text.substr(0, text.find(' '));
}

std::string_view AfterFirstWord(std::string_view text)
{
    const auto space = text.find(' ');
    // With no space the rest is empty, which ends the word loops in Capabilities::Take and
    // ParseSearch; "a  b" gives " b", whose first word is empty and is skipped there.
    return space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
}

bool AllDigits(std::string_view text)
{
    // Empty text is not all digits, so AnswerName treats "SEARCH 1" as named SEARCH rather than
    // taking the second word.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads the parts of a FETCH answer's item list, one at a time, taking literals in order.
class FetchScanner {
public:
    // Checked before each opening parenthesis in Value, so at most this many lists are open at
    // once.
    static constexpr int kMaxListDepth = 32;

    FetchScanner(std::string_view text, const std::vector<Literal>& literals) : text_(text), literals_(literals) {}

    bool AtEnd() const { return pos_ >= text_.size(); }
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
    bool Take(char c)
    {
        if (Peek() != c) return false;
        ++pos_;
        return true;
    }
    void SkipSpaces()
    {
        while (Peek() == ' ') ++pos_;
    }

    // An item name with its section and partial ("BODY[HEADER.FIELDS (FROM SUBJECT)]<0>").
    bool ItemName(std::string& name)
    {
        // The name stops at a space, a parenthesis or '['. Any section collapses to "[]" and a
        // partial is dropped, so "body[header]<0>" becomes "BODY[]", which is what ParseFetch
        // compares against.
        const auto begin = pos_;
        while (!AtEnd() && Peek() != ' ' && Peek() != '(' && Peek() != ')' && Peek() != '[') ++pos_;
        if (pos_ == begin) return false;
        name = Upper(text_.substr(begin, pos_ - begin));
        if (Peek() == '[') {
            if (!SkipSection()) return false;
            name += "[]";
            if (Take('<')) {
                while (!AtEnd() && Peek() != '>') ++pos_;
                if (!Take('>')) return false;
            }
        }
        return true;
    }

    // A value: NIL, an atom or number, a quoted string, a literal, or a parenthesised list.
    // `string` is set for a string value (NIL counts as an empty one).
    bool Value(std::string* string, bool* cut)
    {
        if (Peek() == '"') {
            std::string value;
            if (!QuotedString(value)) return false;
            if (string) *string = std::move(value);
            return true;
        }
        if (Peek() == '{') {
            // The digits between the braces are not read again, because the Literal already
            // carries its announced size.
            const auto close = text_.find('}', pos_);
            if (close == std::string_view::npos || next_ >= literals_.size()) return false;
            const Literal& literal = literals_[next_++];
            pos_ = close + 1;
            if (string) *string = literal.kept;
            // For example, an announced size of 100000 with 65536 bytes kept sets cut.
            if (cut) *cut = literal.kept.size() < literal.size;
            return true;
        }
        if (Peek() == '(') {
            // Lists nest by recursion: a server could nest thousands deep within one response's
            // size limit and exhaust the stack. A FETCH answer nests a few levels at most.
            if (depth_ >= kMaxListDepth) return false;
            ++pos_;
            ++depth_;
            for (;;) {
                SkipSpaces();
                if (Take(')')) {
                    --depth_;
                    return true;
                }
                if (AtEnd()) return false;
                if (!Value(nullptr, nullptr)) return false;
            }
        }
        // An atom runs to a space or a parenthesis. A '[' section is skipped whole, so a space
        // inside "BODY[HEADER.FIELDS (FROM)]" does not end it.
        const auto begin = pos_;
        while (!AtEnd() && Peek() != ' ' && Peek() != ')' && Peek() != '(') {
            if (Peek() == '[') {
                // An atom with a section, as inside a list ("BODY[TEXT]").
                if (!SkipSection()) return false;
                continue;
            }
            ++pos_;
        }
        if (pos_ == begin) return false;
        atom_ = text_.substr(begin, pos_ - begin);
        // NIL matches in any case and gives an empty string; any other atom leaves *string as it
        // was.
        if (string && Upper(atom_) == "NIL") string->clear();
        return true;
    }

    std::string_view LastAtom() const { return atom_; }

private:
    // From "[" to its matching "]", quoted strings inside passed over whole.
    bool SkipSection()
    {
        // The first '[' brings depth to 1, and nested brackets are counted. Quoted strings are
        // passed over so a ']' inside quotes does not close the section. Reaching the end of the
        // text first is a failure.
        int depth = 0;
        while (!AtEnd()) {
            const char c = text_[pos_];
            if (c == '"') {
                std::string ignored;
                if (!QuotedString(ignored)) return false;
                continue;
            }
            ++pos_;
            if (c == '[') ++depth;
            if (c == ']' && --depth == 0) return true;
        }
        return false;
    }

    bool QuotedString(std::string& value)
    {
        if (!Take('"')) return false;
        while (!AtEnd()) {
            // A backslash takes the next byte as it is, so the input "a\"b" yields a"b. A text
            // that ends right after a backslash fails.
            char c = text_[pos_++];
            if (c == '"') return true;
            if (c == '\\') {
                if (AtEnd()) return false;
                c = text_[pos_++];
            }
            value.push_back(c);
        }
        return false;
    }

    std::string_view text_;
    const std::vector<Literal>& literals_;
    std::size_t pos_ = 0;
    std::size_t next_ = 0;  // the next literal to take
    int depth_ = 0;         // lists open around the value being read
    std::string_view atom_;
};

}  // namespace

Status StatusOf(std::string_view text)
{
    const auto word = Upper(FirstWord(text));
    if (word == "OK") return Status::Ok;
    if (word == "NO") return Status::No;
    if (word == "BAD") return Status::Bad;
    if (word == "PREAUTH") return Status::PreAuth;
    if (word == "BYE") return Status::Bye;
    return Status::None;
}

std::string_view ResponseCode(std::string_view text)
{
    const auto rest = AfterFirstWord(text);
    // Only a bracket directly after the status word counts: "OK [ALERT] x" gives "ALERT", while
    // "OK [ALERT" with no closing bracket gives empty.
    if (rest.empty() || rest.front() != '[') return {};
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return {};
    return rest.substr(1, close - 1);
}

std::string ResponseCodeName(std::string_view code)
{
    return Upper(FirstWord(code));
}

void Capabilities::Take(std::string_view names)
{
    // The old set is cleared first, so each call replaces the set rather than adding to it.
    names_.clear();
    while (!names.empty()) {
        const auto word = FirstWord(names);
        if (!word.empty()) names_.insert(Upper(word));
        names = AfterFirstWord(names);
    }
}

bool Capabilities::Has(std::string_view name) const
{
    return names_.find(Upper(name)) != names_.end();
}

std::string AnswerName(std::string_view text)
{
    const auto first = FirstWord(text);
    // "3 EXISTS" gives "EXISTS"; "search 1 2" gives "SEARCH".
    return Upper(AllDigits(first) ? FirstWord(AfterFirstWord(text)) : first);
}

std::string_view AfterName(std::string_view text)
{
    return AllDigits(FirstWord(text)) ? AfterFirstWord(AfterFirstWord(text)) : AfterFirstWord(text);
}

std::optional<std::uint32_t> ParseNumber(std::string_view digits)
{
    // The limit of 10 digits keeps stoull within 64 bits. Zero and values above 4294967295 are
    // then rejected, so "4294967296" fails; leading zeros are allowed, and "007" gives 7.
    if (!AllDigits(digits) || digits.size() > 10) return std::nullopt;
    const auto value = std::stoull(std::string(digits));
    if (value == 0 || value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

bool ParseSearch(std::string_view numbers, std::vector<std::uint32_t>& into)
{
    while (!numbers.empty()) {
        const auto word = FirstWord(numbers);
        numbers = AfterFirstWord(numbers);
        if (word.empty()) continue;
        // A word starting with '(' ends the parse. It succeeds only for "(MODSEQ" when the
        // remaining text ends in ')', and whatever lies inside is not checked.
        if (word.front() == '(') return Upper(word) == "(MODSEQ" && !numbers.empty() && numbers.back() == ')';
        const auto number = ParseNumber(word);
        if (!number) return false;
        into.push_back(*number);
    }
    return true;
}

std::optional<FetchedHeader> ParseFetch(const Response& response)
{
    const std::string_view text = response.text;
    // A leading number is required, which is the message sequence number, so "FETCH (...)" without
    // one is rejected.
    if (!AllDigits(FirstWord(text)) || AnswerName(text) != "FETCH") return std::nullopt;
    FetchScanner scan(AfterName(text), response.literals);
    if (!scan.Take('(')) return std::nullopt;
    FetchedHeader fetched;
    for (;;) {
        scan.SkipSpaces();
        if (scan.Take(')')) break;
        std::string name;
        if (!scan.ItemName(name)) return std::nullopt;
        scan.SkipSpaces();
        // The UID value is read as an atom through LastAtom; a value that is not a non-zero number
        // rejects the whole answer.
        if (name == "UID") {
            if (!scan.Value(nullptr, nullptr)) return std::nullopt;
            const auto uid = ParseNumber(scan.LastAtom());
            if (!uid) return std::nullopt;
            fetched.uid = *uid;
        } else if (name == "BODY[]" && !fetched.hasBody) {
            if (!scan.Value(&fetched.body, &fetched.bodyCut)) return std::nullopt;
            fetched.hasBody = true;
        } else if (!scan.Value(nullptr, nullptr)) {
            return std::nullopt;
        }
    }
    return fetched;
}

std::optional<ArgumentForm> FormOf(std::string_view text)
{
    // The view is given an explicit length of 3 so that the NUL is part of the set to find.
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return std::nullopt;
    const bool eightBit = std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    return eightBit ? ArgumentForm::Literal : ArgumentForm::Quoted;
}

std::string Quoted(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

std::string Base64(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each group of 3 input bytes becomes 4 output characters. For "M", group is 0x4D0000 with
    // n=1, so k=0 and k=1 give "TQ" and the last two positions are '='.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            out.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
        }
    }
    return out;
}

std::string UidSet(std::vector<std::uint32_t> uids)
{
    // Sorting puts 0 first, and unique leaves at most one 0, so the remove drops only that front
    // element.
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    uids.erase(std::remove(uids.begin(), uids.end(), 0u), uids.end());
    std::string set;
    for (std::size_t i = 0; i < uids.size();) {
        std::size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
        if (!set.empty()) set += ',';
        set += std::to_string(uids[i]);
        if (j > i) set += ':' + std::to_string(uids[j]);
        i = j + 1;
    }
    return set;
}

}  // namespace imap
