#include "mail/HeaderText.h"

#include "mail/Gmime.h"
#include "mail/PlainText.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace mail {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// A byte code page 932 never reads: the ISO-2022-JP reader puts it where a character cannot be
// read, so that the one conversion that follows shows U+FFFD there.
constexpr char kUnreadable = '\xFF';

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return g_ascii_tolower(x) == g_ascii_tolower(y);
           });
}

bool IsOneOf(std::string_view label, std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return EqualsIgnoringCase(label, name); });
}

bool IsCp932(std::string_view charset) { return EqualsIgnoringCase(charset, "CP932"); }
bool IsEucJpMs(std::string_view charset) { return EqualsIgnoringCase(charset, "EUC-JP-MS"); }

bool InRange(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// How many bytes the character that iconv refused at `at` takes in `charset`, so that the
// conversion resumes at the next character rather than inside a two-byte one (which would show
// its second byte as ASCII: "?@" for an unknown "\x85\x40").
std::size_t RefusedLength(std::string_view charset, std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const std::size_t left = text.size() - at;
    if (IsCp932(charset)) {
        const bool lead = InRange(byte(0), 0x81, 0x9F) || InRange(byte(0), 0xE0, 0xFC);
        if (lead && left >= 2 && (InRange(byte(1), 0x40, 0x7E) || InRange(byte(1), 0x80, 0xFC))) return 2;
    } else if (IsEucJpMs(charset)) {
        if (byte(0) == 0x8E && left >= 2 && InRange(byte(1), 0xA1, 0xDF)) return 2;
        if (byte(0) == 0x8F && left >= 3 && InRange(byte(1), 0xA1, 0xFE) && InRange(byte(2), 0xA1, 0xFE)) return 3;
        if (InRange(byte(0), 0xA1, 0xFE) && left >= 2 && InRange(byte(1), 0xA1, 0xFE)) return 2;
    }
    return 1;
}

bool HasIso2022JpDesignation(std::string_view raw) {
    for (std::string_view escape : {"\x1b$B", "\x1b$@", "\x1b$(", "\x1b(J", "\x1b(I"}) {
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

struct Conversion {
    std::string text;
    bool clean = true;  // nothing was replaced
};

// Converts `input` from `charset` (an iconv name) to UTF-8 with GMime's iconv; a character the
// charset refuses becomes U+FFFD and the conversion goes on after it. Nothing when iconv does
// not know the charset.
std::optional<Conversion> Convert(std::string_view input, const char* charset) {
    // Without it GMime's charset names are made afresh, and lost, at every call.
    InitialiseGmimeOnce();
    iconv_t converter = g_mime_iconv_open("UTF-8", charset);
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);

    Conversion result;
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
        const std::size_t skip = error == EINVAL ? inLeft : RefusedLength(charset, input, at);
        in += skip;
        inLeft -= skip;
        inputDone = inLeft == 0;
    }
    g_mime_iconv_close(converter);
    out.resize(written);
    return result;
}

// The Shift_JIS reading of a Japanese EUC-JP value's 8-bit bytes pairs them up differently;
// Shift_JIS half-width katakana (0xA1..0xDF) is the one run of Shift_JIS bytes that EUC-JP also
// reads without error, as kanji. True when `raw` looks like that: all of its 8-bit bytes lie in
// 0xA1..0xDF and no EUC-JP character among them is a symbol or kana (rows 1..5, leads 0xA1..0xA5),
// which real EUC-JP text of those bytes nearly always has.
bool LooksLikeHalfWidthKatakana(std::string_view raw) {
    bool lead = true;
    bool any = false;
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            lead = true;
            continue;
        }
        if (!InRange(byte, 0xA1, 0xDF)) return false;
        if (lead && byte <= 0xA5) return false;
        lead = !lead;
        any = true;
    }
    return any;
}

// ISO-2022-JP's sets, as far as they are read here.
enum class Iso2022JpSet {
    Ascii,         // ESC ( B and ESC ( J (read as ASCII, as code page 932 reads 0x5C and 0x7E)
    Katakana,      // ESC ( I: JIS X 0201 half-width katakana
    Jis0208,       // ESC $ B, ESC $ @, ESC $ ( B
    OtherDouble,   // any other two-byte set (JIS X 0212, JIS X 0213, ...): not read
    OtherSingle,   // any other one-byte set: not read
};

// The code page 932 bytes of JIS X 0208 row/cell bytes j1, j2 (0x21..0x7E): the standard
// arithmetic from JIS to Shift_JIS codes, with no table.
void AppendShiftJis(std::string& out, unsigned char j1, unsigned char j2) {
    const unsigned s1 = ((j1 + 1u) >> 1) + (j1 <= 0x5E ? 0x70u : 0xB0u);
    const unsigned s2 = j2 + ((j1 & 1u) != 0 ? (j2 < 0x60 ? 0x1Fu : 0x20u) : 0x7Eu);
    out += static_cast<char>(s1);
    out += static_cast<char>(s2);
}

// ISO-2022-JP bytes as code page 932 bytes, kUnreadable where a character cannot be read.
std::string Iso2022JpToCp932(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    Iso2022JpSet set = Iso2022JpSet::Ascii;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = byte(at);
        if (c == 0x1B) {
            // ESC, intermediate bytes 0x20..0x2F, one final byte 0x30..0x7E.
            std::size_t end = at + 1;
            while (end < text.size() && InRange(byte(end), 0x20, 0x2F)) ++end;
            if (end >= text.size() || !InRange(byte(end), 0x30, 0x7E)) {
                out += kUnreadable;
                at = end;
                continue;
            }
            const std::string_view escape = text.substr(at + 1, end - at);
            if (escape == "(B" || escape == "(J") {
                set = Iso2022JpSet::Ascii;
            } else if (escape == "(I") {
                set = Iso2022JpSet::Katakana;
            } else if (escape == "$B" || escape == "$@" || escape == "$(B") {
                set = Iso2022JpSet::Jis0208;
            } else if (escape.front() == '$') {
                set = Iso2022JpSet::OtherDouble;
            } else if (escape.front() == '(') {
                set = Iso2022JpSet::OtherSingle;
            } else {
                out += kUnreadable;
            }
            at = end + 1;
            continue;
        }
        // Controls and spaces stand for themselves in every set; 8-bit bytes in none.
        if (c <= 0x20) {
            out += static_cast<char>(c);
            ++at;
            continue;
        }
        if (c >= 0x7F) {
            out += kUnreadable;
            ++at;
            continue;
        }
        switch (set) {
        case Iso2022JpSet::Ascii:
            out += static_cast<char>(c);
            ++at;
            break;
        case Iso2022JpSet::Katakana:
            out += c <= 0x5F ? static_cast<char>(c + 0x80) : kUnreadable;
            ++at;
            break;
        case Iso2022JpSet::Jis0208:
        case Iso2022JpSet::OtherDouble:
            if (at + 1 < text.size() && InRange(byte(at + 1), 0x21, 0x7E)) {
                if (set == Iso2022JpSet::Jis0208) {
                    AppendShiftJis(out, c, byte(at + 1));
                } else {
                    out += kUnreadable;
                }
                at += 2;
            } else {
                out += kUnreadable;
                ++at;
            }
            break;
        case Iso2022JpSet::OtherSingle:
            out += kUnreadable;
            ++at;
            break;
        }
    }
    return out;
}

}  // namespace

std::string Iso2022JpToUtf8(std::string_view text) {
    // CP932 is always there: the program's own texts depend on it.
    return Convert(Iso2022JpToCp932(text), "CP932").value_or(Conversion{}).text;
}

std::string ReadingCharset(std::string_view label) {
    if (IsOneOf(label, {"Shift_JIS", "Shift-JIS", "SJIS", "x-sjis", "x-shift_jis", "Windows-31J", "MS_Kanji",
                        "csShiftJIS", "csWindows31J", "MS932", "CP932"})) {
        return "CP932";
    }
    if (IsOneOf(label, {"EUC-JP", "EUCJP", "x-euc-jp", "x-euc", "csEUCPkdFmtJapanese"})) return "EUC-JP-MS";
    if (IsOneOf(label, {"ISO-2022-JP", "csISO2022JP", "CP50220", "CP50221", "CP50222"})) return "ISO-2022-JP";
    return std::string(label);
}

std::optional<std::string> CharsetToUtf8(std::string_view bytes, std::string_view label) {
    const std::string charset = ReadingCharset(label);
    if (charset == "ISO-2022-JP") return Iso2022JpToUtf8(bytes);
    std::optional<Conversion> converted = Convert(bytes, charset.c_str());
    if (!converted) return std::nullopt;
    return std::move(converted->text);
}

std::string RawHeaderToUtf8(std::string_view raw) {
    if (HasIso2022JpDesignation(raw)) return Iso2022JpToUtf8(raw);
    if (IsValidUtf8(raw)) return std::string(raw);
    const char* const last = std::end(kRawHeaderCharsets)[-1];
    for (const char* charset : kRawHeaderCharsets) {
        std::optional<Conversion> converted = Convert(raw, charset);
        if (!converted) continue;
        if (charset == last) return std::move(converted->text);
        if (!converted->clean || HasC1Control(converted->text)) continue;
        if (IsEucJpMs(charset) && LooksLikeHalfWidthKatakana(raw)) {
            std::optional<Conversion> katakana = Convert(raw, "CP932");
            if (katakana && katakana->clean) return std::move(katakana->text);
        }
        return std::move(converted->text);
    }
    return {};
}

}  // namespace mail
