#include "imap/ImapResponses.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace imap {

namespace {

constexpr std::string_view kSearch = "* SEARCH";

// A byte that may stand in a tag: an atom's, but not "+" (RFC 3501's tag).
bool IsTagChar(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return false;
    return std::string_view("(){%*\"\\]+").find(c) == std::string_view::npos;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// The most digits a literal's size may have; more is a size no bound allows.
constexpr std::size_t kSizeDigits = 10;

}  // namespace

void ResponseReader::Clear()
{
    text_.clear();
    literals_.clear();
    literalBytes_ = 0;
    inLiteral_ = false;
    literalLeft_ = 0;
    segment_ = 0;
    lineBytes_ = 0;
}

std::size_t ResponseReader::TextLimit(std::string_view next) const
{
    if (!longSearch_) return limits_.text;
    // Enough of the response to tell whether it is a SEARCH answer; shorter ones are far from
    // the ordinary limit anyway.
    std::string head = text_.substr(0, kSearch.size() + 1);
    if (head.size() < kSearch.size() + 1) head.append(next.substr(0, kSearch.size() + 1 - head.size()));
    if (head.size() < kSearch.size() || !EqualNoCase(std::string_view(head).substr(0, kSearch.size()), kSearch)) return limits_.text;
    if (head.size() > kSearch.size() && head[kSearch.size()] != ' ' && head[kSearch.size()] != '\r' && head[kSearch.size()] != '\n') {
        return limits_.text;
    }
    return std::max(limits_.text, limits_.searchText);
}

ResponseReader::Result ResponseReader::Take(std::string_view& input, Response& response)
{
    while (!input.empty()) {
        if (inLiteral_) {
            const std::size_t taken = std::min(literalLeft_, input.size());
            std::string& kept = literals_.back().kept;
            if (kept.size() < limits_.literalKept) kept.append(input.substr(0, std::min(taken, limits_.literalKept - kept.size())));
            input.remove_prefix(taken);
            literalLeft_ -= taken;
            if (literalLeft_ == 0) inLiteral_ = false;
            continue;
        }
        const auto lineFeed = input.find('\n');
        const std::size_t text = lineFeed == std::string_view::npos ? input.size() : lineFeed;
        if (lineBytes_ + text + (lineFeed == std::string_view::npos ? 0 : 1) > TextLimit(input)) {
            // No response this long is one a client asked for; a server that sends one will not stop.
            Clear();
            return Result::TooLong;
        }
        text_.append(input.substr(0, text));
        lineBytes_ += text;
        if (lineFeed == std::string_view::npos) {
            input = {};
            return Result::NeedMore;
        }
        input.remove_prefix(lineFeed + 1);
        ++lineBytes_;
        const Result result = FinishLine(response);
        if (result != Result::NeedMore) return result;
    }
    return Result::NeedMore;
}

// A line has ended: either a literal follows it, or the response is complete.
ResponseReader::Result ResponseReader::FinishLine(Response& response)
{
    if (text_.size() > segment_ && text_.back() == '\r') text_.pop_back();

    // Only the part of the line after the last literal can announce the next one.
    if (text_.size() > segment_ && text_.back() == '}') {
        const auto open = text_.rfind('{');
        if (open != std::string::npos && open >= segment_) {
            std::string_view size = std::string_view(text_).substr(open + 1, text_.size() - open - 2);
            const bool nonSynchronizing = !size.empty() && size.back() == '+';
            if (nonSynchronizing) size.remove_suffix(1);
            const bool digits = !size.empty() && std::all_of(size.begin(), size.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (digits) {
                if (size.size() > kSizeDigits) {
                    Clear();
                    return Result::LiteralTooLarge;
                }
                const std::size_t count = std::stoull(std::string(size));
                if (count > limits_.literalBytes - literalBytes_) {
                    // Refused on its size alone: not one byte of it is read.
                    Clear();
                    return Result::LiteralTooLarge;
                }
                if (literals_.size() >= limits_.literals) {
                    Clear();
                    return Result::TooLong;
                }
                if (nonSynchronizing) text_.erase(text_.size() - 2, 1);
                literalBytes_ += count;
                literals_.push_back(Literal{count, {}});
                literalLeft_ = count;
                inLiteral_ = count > 0;
                segment_ = text_.size();
                return Result::NeedMore;
            }
        }
    }

    Response complete;
    if (text_.empty()) {
        Clear();
        return Result::Malformed;
    }
    if (text_.front() == '*') {
        if (text_.size() < 2 || text_[1] != ' ') {
            Clear();
            return Result::Malformed;
        }
        complete.kind = ResponseKind::Untagged;
        complete.text = text_.substr(2);
    } else if (text_.front() == '+') {
        complete.kind = ResponseKind::Continuation;
        complete.text = text_.substr(text_.size() > 1 && text_[1] == ' ' ? 2 : 1);
    } else {
        const auto space = text_.find(' ');
        const std::string_view tag = std::string_view(text_).substr(0, space);
        if (space == std::string::npos || space == 0 || !std::all_of(tag.begin(), tag.end(), IsTagChar)) {
            Clear();
            return Result::Malformed;
        }
        complete.kind = ResponseKind::Tagged;
        complete.tag = std::string(tag);
        complete.text = text_.substr(space + 1);
    }
    complete.literals = std::move(literals_);
    Clear();
    response = std::move(complete);
    return Result::Complete;
}

}  // namespace imap
