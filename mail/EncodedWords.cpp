/*
 * Rewrites a header value's encoded words before GMime decodes them. PrepareEncodedWords searches
 * for each "=?" and asks EncodedWordAt whether a well-formed word starts there. If so, it joins
 * the words that follow into a run while their reading charset matches and only spaces or tabs lie
 * between. A run of several words, or a lone ISO-2022-JP word, is decoded by AppendDecoded into
 * one byte string, then turned into a single UTF-8 base64 word by AsOneUtf8Word. Text outside the
 * words is copied unchanged, with `copied` marking how much of the value is already in the result.
 */
#include "mail/EncodedWords.h"

#include "mail/HeaderText.h"

#include <gmime/gmime.h>

#include <memory>
#include <optional>
#include <vector>

namespace mail {
namespace {

struct EncodedWord {
    std::size_t begin = 0;  // at "=?"
    std::size_t end = 0;    // after "?="
    std::string reading;    // ReadingCharset of the label (language suffix left out)
    char encoding = 'B';    // 'B' or 'Q'
    std::string_view payload;
};

bool IsSpaceOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }

// The encoded word "=?charset[*language]?B|Q?payload?=" that starts at `at`, if one does. Each
// part ends at the first "?" (and none holds a space), so a scan never passes more than three
// question marks: trying every "=?" of a value stays linear.
std::optional<EncodedWord> EncodedWordAt(std::string_view text, std::size_t at) {
    if (text.compare(at, 2, "=?") != 0) return std::nullopt;
    std::size_t i = at + 2;
    const std::size_t labelBegin = i;
    while (i < text.size() && text[i] != '?' && text[i] != '=' && !IsSpaceOrControl(text[i])) ++i;
    // The label must be non-empty and end at a "?", and there must be room after it for the
    // encoding letter and its closing "?".
    if (i == labelBegin || i + 2 >= text.size() || text[i] != '?') return std::nullopt;
    std::string_view label = text.substr(labelBegin, i - labelBegin);
    // A language suffix is cut, so "ISO-2022-JP*ja" reads as "ISO-2022-JP"; a label such as "*ja"
    // becomes empty and is rejected below.
    label = label.substr(0, label.find('*'));
    const char encoding = g_ascii_toupper(text[i + 1]);
    if (label.empty() || (encoding != 'B' && encoding != 'Q') || text[i + 2] != '?') return std::nullopt;
    i += 3;
    const std::size_t payloadBegin = i;
    while (i < text.size() && text[i] != '?' && !IsSpaceOrControl(text[i])) ++i;
    if (i + 1 >= text.size() || text[i] != '?' || text[i + 1] != '=') return std::nullopt;
    return EncodedWord{at, i + 2, ReadingCharset(label), encoding, text.substr(payloadBegin, i - payloadBegin)};
}

// The bytes a word's payload stands for.
void AppendDecoded(std::string& out, const EncodedWord& word) {
    std::string input;
    if (word.encoding == 'Q') {
        // In a header, "_" is a space; "=5F" stays "_".
        for (const char c : word.payload) input += c == '_' ? std::string_view("=20") : std::string_view(&c, 1);
    } else {
        input = word.payload;
    }
    const std::size_t before = out.size();
    // The decoder writes straight into `out`, sized for the input plus four bytes, and the string
    // is then cut to the length the decoder reports.
    out.resize(before + input.size() + 4);
    // Each word starts with a fresh decoder state, so no partial group carries over from one word
    // into the next.
    int state = 0;
    guint32 save = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    auto* decoded = reinterpret_cast<unsigned char*>(out.data() + before);
    const std::size_t length = word.encoding == 'Q'
                                   ? g_mime_encoding_quoted_decode_step(in, input.size(), decoded, &state, &save)
                                   : g_mime_encoding_base64_decode_step(in, input.size(), decoded, &state, &save);
    out.resize(before + length);
}

struct TextRelease {
    void operator()(gchar* text) const { g_free(text); }
};

// The run of words as one UTF-8 encoded word; nothing when its charset is unknown.
std::optional<std::string> AsOneUtf8Word(const std::vector<EncodedWord>& run) {
    std::string bytes;
    for (const EncodedWord& word : run) AppendDecoded(bytes, word);
    // The first word's charset serves for the whole run, since every later word matched it without
    // regard to case.
    std::optional<std::string> utf8 = CharsetToUtf8(bytes, run.front().reading);
    if (!utf8) return std::nullopt;
    // An empty conversion gives empty text rather than an empty encoded word.
    if (utf8->empty()) return std::string();
    std::unique_ptr<gchar, TextRelease> base64(
        g_base64_encode(reinterpret_cast<const guchar*>(utf8->data()), utf8->size()));
    return "=?UTF-8?B?" + std::string(base64.get()) + "?=";
}

}  // namespace

std::string PrepareEncodedWords(std::string_view value, StrayStarts stray) {
    std::string out;
    out.reserve(value.size());
    std::size_t copied = 0;  // value[0, copied) is in `out`
    std::size_t at = 0;
    while ((at = value.find("=?", at)) != std::string_view::npos) {
        std::optional<EncodedWord> first = EncodedWordAt(value, at);
        if (!first) {
            // With Mark, the text up to and including the "=" is copied and then the mark, so "=?"
            // becomes "=\x1F?".
            ++at;
            if (stray == StrayStarts::Mark) {
                out.append(value.substr(copied, at - copied));
                out += '\x1F';
                copied = at;
            }
            continue;
        }
        std::vector<EncodedWord> run{*first};
        for (;;) {
            std::size_t next = run.back().end;
            while (next < value.size() && (value[next] == ' ' || value[next] == '\t')) ++next;
            std::optional<EncodedWord> word = next < value.size() ? EncodedWordAt(value, next) : std::nullopt;
            if (!word || g_ascii_strcasecmp(word->reading.c_str(), first->reading.c_str()) != 0) break;
            run.push_back(std::move(*word));
        }
        const std::size_t runEnd = run.back().end;
        out.append(value.substr(copied, first->begin - copied));
        std::optional<std::string> whole;
        if (run.size() > 1 || first->reading == "ISO-2022-JP") whole = AsOneUtf8Word(run);
        if (whole) {
            out += *whole;
        } else if (run.size() == 1) {
            out += "=?" + first->reading + "?" + first->encoding + "?" + std::string(first->payload) + "?=";
        } else {
            // A run in an unknown charset is kept as written, including the blanks between its
            // words.
            out.append(value.substr(first->begin, runEnd - first->begin));
        }
        // Both positions skip past the run, so none of its words is searched again.
        copied = at = runEnd;
    }
    out.append(value.substr(copied));
    return out;
}

}  // namespace mail
