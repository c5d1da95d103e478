#pragma once
// Test fixtures in the charsets mail arrives in, written once in UTF-8 and converted with iconv.

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <string_view>

namespace mail_test {

// `utf8` in `charset`; the fixture fails the test when iconv cannot convert it.
inline std::string Encode(std::string_view utf8, const char* charset) {
    iconv_t converter = iconv_open(charset, "UTF-8");
    EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1)) << charset;
    if (converter == reinterpret_cast<iconv_t>(-1)) return {};
    std::string out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const bool converted = iconv(converter, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) &&
                           iconv(converter, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
    EXPECT_TRUE(converted) << utf8 << " in " << charset;
    iconv_close(converter);
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace mail_test
