#include "mail/HeaderText.h"

#include "mail/Gmime.h"
#include "mail/PlainText.h"

#include <gmime/gmime.h>

#include <cerrno>
#include <iterator>

namespace mail {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool HasIso2022JpEscape(std::string_view raw) {
    for (std::string_view escape : {"\x1b$B", "\x1b$@", "\x1b(J"}) {
        if (raw.find(escape) != std::string_view::npos) return true;
    }
    return false;
}

bool HasC1Control(std::string_view utf8) {
    for (std::size_t i = 0; i + 1 < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i + 1]);
        if (utf8[i] == '\xC2' && byte >= 0x80 && byte <= 0x9F) return true;
    }
    return false;
}

// How many bytes an ISO-2022-JP character that iconv refused takes, so that the conversion
// resumes at the next character rather than in the middle of a two-byte one. Follows the
// designations from where it last stopped, so a whole conversion scans the text once.
class Iso2022JpCharacters {
public:
    explicit Iso2022JpCharacters(std::string_view text) : text_(text) {}

    std::size_t LengthAt(std::size_t at) {
        for (; scanned_ < at; ++scanned_) {
            if (text_[scanned_] != '\x1b' || scanned_ + 2 >= text_.size()) continue;
            const char first = text_[scanned_ + 1];
            const char second = text_[scanned_ + 2];
            if (first == '$' && (second == 'B' || second == '@')) twoBytes_ = true;
            if (first == '(') twoBytes_ = false;
        }
        if (!twoBytes_ || text_[at] == '\x1b') return 1;
        return text_.size() - at >= 2 ? 2 : 1;
    }

private:
    std::string_view text_;
    std::size_t scanned_ = 0;
    bool twoBytes_ = false;
};

struct Conversion {
    std::string text;
    bool clean = true;  // nothing was replaced
};

// Converts `input` from `charset` to UTF-8 with GMime's iconv; a sequence the charset refuses
// becomes U+FFFD and the conversion goes on after it.
Conversion Convert(std::string_view input, const char* charset) {
    // Without it GMime's charset names are made afresh, and lost, at every call.
    InitialiseGmimeOnce();
    Conversion result;
    iconv_t converter = g_mime_iconv_open("UTF-8", charset);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        result.clean = false;
        return result;
    }
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    const bool iso2022Jp = g_ascii_strcasecmp(charset, "ISO-2022-JP") == 0;
    Iso2022JpCharacters characters(input);

    std::string& out = result.text;
    out.resize(input.size() * 3 + 16);
    std::size_t written = 0;
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    bool inputDone = inLeft == 0;
    for (;;) {
        if (out.size() - written < 16) out.resize(out.size() * 2);
        char* outPtr = out.data() + written;
        std::size_t outLeft = out.size() - written;
        // Once the input is used up, one more call ends the last shift state.
        const std::size_t rc = inputDone ? iconv(converter, nullptr, nullptr, &outPtr, &outLeft)
                                         : iconv(converter, &in, &inLeft, &outPtr, &outLeft);
        const int error = errno;
        written = static_cast<std::size_t>(outPtr - out.data());
        if (rc != static_cast<std::size_t>(-1)) {
            if (inputDone) break;
            inputDone = true;
            continue;
        }
        if (error == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        if (inputDone) break;
        // EILSEQ: a sequence the charset does not have; EINVAL: one cut off at the end.
        result.clean = false;
        out.replace(written, kReplacement.size(), kReplacement);
        written += kReplacement.size();
        const std::size_t at = input.size() - inLeft;
        const std::size_t skip = error == EINVAL ? inLeft : (iso2022Jp ? characters.LengthAt(at) : 1);
        in += skip;
        inLeft -= skip;
        inputDone = inLeft == 0;
    }
    g_mime_iconv_close(converter);
    out.resize(written);
    return result;
}

}  // namespace

std::string RawHeaderToUtf8(std::string_view raw) {
    if (HasIso2022JpEscape(raw)) return Convert(raw, "ISO-2022-JP").text;
    if (IsValidUtf8(raw)) return std::string(raw);
    const char* const last = std::end(kRawHeaderCharsets)[-1];
    for (const char* charset : kRawHeaderCharsets) {
        Conversion converted = Convert(raw, charset);
        if (charset == last || (converted.clean && !HasC1Control(converted.text))) {
            return std::move(converted.text);
        }
    }
    return {};
}

}  // namespace mail
