#include "platform/text/Cp932.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace cp932 {
namespace {

// iconv descriptors are stateful, so each conversion opens its own; opening is cheap next to the
// GUI work that needs a conversion.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(::iconv_open(to, from))
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
    }
    ~Converter() { ::iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts as much as possible; returns the number of input bytes consumed and sets `error`
    // to the errno that stopped it (0 when everything was converted).
    std::size_t Run(std::string_view in, std::string& out, int& error)
    {
        char* inPtr = const_cast<char*>(in.data());
        std::size_t inLeft = in.size();
        error = 0;
        while (inLeft > 0) {
            char buffer[1024];
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t result = ::iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
            out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
            if (result == static_cast<std::size_t>(-1)) {
                if (errno == E2BIG) continue;
                error = errno;
                break;
            }
        }
        ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        return in.size() - inLeft;
    }

private:
    iconv_t cd_;
};

}  // namespace

std::size_t CharLength(std::string_view text, std::size_t pos) noexcept
{
    if (pos < text.size() && IsLeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size()) return 2;
    return 1;
}

std::string ToUtf8(std::string_view text)
{
    Converter converter("UTF-8", "CP932");
    std::string out;
    out.reserve(text.size() * 3 / 2);
    while (!text.empty()) {
        int error = 0;
        const std::size_t used = converter.Run(text, out, error);
        text.remove_prefix(used);
        if (error == 0) break;
        out += "\xEF\xBF\xBD";  // U+FFFD for the first byte that is not a character
        text.remove_prefix(1);
    }
    return out;
}

namespace {
std::optional<std::string> Encode(std::string_view utf8, bool lossy)
{
    Converter converter("CP932", "UTF-8");
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        int error = 0;
        const std::size_t used = converter.Run(utf8, out, error);
        utf8.remove_prefix(used);
        if (error == 0) break;
        if (!lossy) return std::nullopt;
        // Skip the whole UTF-8 sequence of the character that has no code page 932 form.
        std::size_t skip = 1;
        while (skip < utf8.size() && (static_cast<unsigned char>(utf8[skip]) & 0xC0) == 0x80) ++skip;
        out += '?';
        utf8.remove_prefix(skip);
    }
    return out;
}
}  // namespace

std::optional<std::string> FromUtf8(std::string_view utf8)
{
    return Encode(utf8, false);
}

std::string FromUtf8Lossy(std::string_view utf8)
{
    return *Encode(utf8, true);
}

std::string Text(std::string_view utf8)
{
    auto converted = FromUtf8(utf8);
    if (!converted) {
        std::fprintf(stderr, "lumiquill: fixed text has no code page 932 form: %.*s\n", static_cast<int>(utf8.size()),
                     utf8.data());
        std::abort();
    }
    return *converted;
}

}  // namespace cp932
