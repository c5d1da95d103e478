#include "mail/HeaderSummary.h"

#include "mail/EncodedWords.h"
#include "mail/Gmime.h"
#include "mail/HeaderText.h"
#include "mail/PlainText.h"

#include <gmime/gmime.h>

#include <memory>
#include <optional>
#include <string_view>

namespace mail {
namespace {

struct ObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectRelease>;

struct TextRelease {
    void operator()(char* text) const { g_free(text); }
};
using TextPtr = std::unique_ptr<char, TextRelease>;

struct OptionsRelease {
    void operator()(GMimeParserOptions* options) const { g_mime_parser_options_free(options); }
};
using OptionsPtr = std::unique_ptr<GMimeParserOptions, OptionsRelease>;

OptionsPtr MakeParserOptions() {
    OptionsPtr options(g_mime_parser_options_new());
    // Broken mailers are the rule in the mail this is for: encoded words inside quotes or
    // inside other words, addresses that do not quite parse. No fallback charsets: values reach
    // GMime in UTF-8 already (RawHeaderToUtf8), since GMime's fallback takes, word by word, the
    // first charset that converts without error, and no order of EUC-JP and CP932 gets both
    // right that way.
    g_mime_parser_options_set_rfc2047_compliance_mode(options.get(), GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_address_compliance_mode(options.get(), GMIME_RFC_COMPLIANCE_LOOSE);
    return options;
}

// The first header called `name`, unfolded and in UTF-8 (encoded words not yet decoded).
std::optional<std::string> HeaderValue(GMimeHeaderList* headers, const char* name) {
    GMimeHeader* header = g_mime_header_list_get_header(headers, name);
    if (header == nullptr) return std::nullopt;
    const char* raw = g_mime_header_get_raw_value(header);
    if (raw == nullptr) return std::nullopt;
    TextPtr unfolded(g_mime_utils_header_unfold(raw));
    return RawHeaderToUtf8(unfolded.get());
}

// The start of `text` (UTF-8) of at most `limit` bytes: up to the last space or tab within the
// limit, so that no encoded word is cut in two, else up to the last whole character.
std::string_view Head(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t cut = text.find_last_of(" \t", limit);
    if (cut == std::string_view::npos || cut == 0) {
        cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    return text.substr(0, cut);
}

// The first mailbox of `list`, looking into groups ("Team: a@example.jp, b@example.jp;").
InternetAddressMailbox* FirstMailbox(InternetAddressList* list) {
    const int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) return INTERNET_ADDRESS_MAILBOX(address);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
            if (InternetAddressMailbox* mailbox = members ? FirstMailbox(members) : nullptr) return mailbox;
        }
    }
    return nullptr;
}

// `value` with its encoded words decoded, as one line of plain text.
std::string DecodedText(GMimeParserOptions* options, const char* value) {
    TextPtr decoded(g_mime_utils_header_decode_text(options, value));
    return PlainText(decoded ? decoded.get() : "");
}

// The start of an address list up to its `count`-th comma between addresses (not in a quoted
// string, a comment or angle brackets), or all of it. Only the first mailbox is shown, and the
// parser's time grows with the number of addresses it is given; a few more than one still find
// the first mailbox behind empty groups ("undisclosed-recipients:;").
std::string_view FirstAddresses(std::string_view list, int count) {
    bool quoted = false;
    int comment = 0;
    bool angle = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        if (c == '\\' && (quoted || comment > 0)) {
            ++i;  // the next character is taken as it is
        } else if (quoted) {
            quoted = c != '"';
        } else if (comment > 0) {
            comment += c == '(' ? 1 : c == ')' ? -1 : 0;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            comment = 1;
        } else if (angle) {
            angle = c != '>';
        } else if (c == '<') {
            angle = true;
        } else if (c == ',' && --count == 0) {
            return list.substr(0, i);
        }
    }
    return list;
}

constexpr int kAddressesRead = 8;

std::string Sender(GMimeParserOptions* options, std::string_view from) {
    const std::string head = PrepareEncodedWords(FirstAddresses(Head(from, kFromLimit), kAddressesRead));
    ObjectPtr<InternetAddressList> list(internet_address_list_parse(options, head.c_str()));
    // A From that is not an address at all ("Taro Yamada") still says who wrote.
    if (!list || internet_address_list_length(list.get()) == 0) return DecodedText(options, head.c_str());
    InternetAddressMailbox* mailbox = FirstMailbox(list.get());
    if (mailbox == nullptr) return {};
    const char* name = internet_address_get_name(INTERNET_ADDRESS(mailbox));
    std::string sender = PlainText(name ? name : "");
    if (sender.empty()) {
        const char* address = internet_address_mailbox_get_addr(mailbox);
        if (address == nullptr) return {};
        // A lone word without "@" is a name that GMime took for a local address; it may be an
        // encoded word.
        sender = std::string_view(address).find('@') == std::string_view::npos ? DecodedText(options, address)
                                                                                : PlainText(address);
    }
    return sender;
}

std::string Subject(GMimeParserOptions* options, std::string_view subject) {
    return DecodedText(options, PrepareEncodedWords(Head(subject, kSubjectLimit), StrayStarts::Mark).c_str());
}

// `block` from its first header line on. GMime ends the headers at the first line that is not
// one, so a stray first line (an mbox "From " line, a broken mailer's junk) would hide them all.
// A blank line ends the headers and is kept; continuation lines go with the line they continue.
std::string_view FromFirstHeaderLine(std::string_view block) {
    std::size_t at = 0;
    while (at < block.size()) {
        const std::size_t lineEnd = block.find('\n', at);
        const std::string_view line =
            block.substr(at, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - at);
        if (line.empty() || line == "\r") break;
        if (line.front() != ' ' && line.front() != '\t') {
            // A field name: printable ASCII but ":", then (obsolete form) spaces before the ":".
            std::size_t i = 0;
            while (i < line.size() && line[i] > ' ' && line[i] < 0x7F && line[i] != ':') ++i;
            std::size_t colon = i;
            while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t')) ++colon;
            if (i > 0 && colon < line.size() && line[colon] == ':') break;
        }
        if (lineEnd == std::string_view::npos) return {};
        at = lineEnd + 1;
    }
    return block.substr(at);
}

}  // namespace

HeaderSummary SummariseHeaders(std::string_view rawHeaderBlock) {
    InitialiseGmimeOnce();
    rawHeaderBlock = FromFirstHeaderLine(rawHeaderBlock.substr(0, kHeaderBlockLimit));
    if (rawHeaderBlock.empty()) return {};

    ObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(rawHeaderBlock.data(), rawHeaderBlock.size()));
    ObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    OptionsPtr options = MakeParserOptions();
    // Read as the headers of a part, not of a message: a message would also parse every
    // address header and date, none of which is shown.
    ObjectPtr<GMimeObject> part(g_mime_parser_construct_part(parser.get(), options.get()));
    if (!part) return {};

    HeaderSummary summary;
    GMimeHeaderList* headers = g_mime_object_get_header_list(part.get());
    if (auto from = HeaderValue(headers, "From")) summary.sender = Sender(options.get(), *from);
    if (auto subject = HeaderValue(headers, "Subject")) summary.subject = Subject(options.get(), *subject);
    return summary;
}

}  // namespace mail

namespace mail {

void InitialiseGmimeOnce() {
    static const bool initialised = [] {
        g_mime_init();
        return true;
    }();
    (void)initialised;
}

}  // namespace mail
