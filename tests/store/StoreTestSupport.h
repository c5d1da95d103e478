#pragma once
// Helpers for the store tests: hand-written byte images, file modes, and the failures a save must
// survive (the file helpers themselves come from tests/support/files).

#include "platform/Files.h"
#include "tests/support/files/TestFiles.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace storetest {

using testsupport::FailingCalls;
using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

// Each write of a save passes at most this many bytes, so that a record takes several calls and
// a failure can strike in the middle of one.
inline constexpr std::size_t kWriteCut = 700;

// Bytes from hexadecimal digits; spaces are ignored.
inline std::string Hex(std::string_view digits)
{
    std::string bytes;
    int high = -1;
    for (const char c : digits) {
        if (c == ' ') continue;
        const int value = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
        if (high < 0) {
            high = value;
        } else {
            bytes += static_cast<char>(high * 16 + value);
            high = -1;
        }
    }
    return bytes;
}

// Writes `bytes` into `image` at `offset`.
inline void Put(std::string& image, std::size_t offset, std::string_view bytes)
{
    ASSERT_LE(offset + bytes.size(), image.size());
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

// For EXPECT_PRED_FORMAT2: on a mismatch, names the first differing offset instead of printing
// kilobytes of both.
inline ::testing::AssertionResult SameBytes(const char* actualText, const char* expectedText, std::string_view actual,
                                            std::string_view expected)
{
    if (actual == expected) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    auto byteAt = [at](std::string_view bytes) {
        if (at >= bytes.size()) return std::string("(end)");
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(bytes[at]));
        return std::string(hex);
    };
    return ::testing::AssertionFailure() << actualText << " (" << actual.size() << " bytes) differs from "
                                         << expectedText << " (" << expected.size() << " bytes) first at offset " << at
                                         << ": " << byteAt(actual) << " instead of " << byteAt(expected);
}
#define EXPECT_SAME_BYTES(actual, expected) EXPECT_PRED_FORMAT2(::storetest::SameBytes, actual, expected)

inline unsigned Mode(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 0777;
}

inline std::size_t EntriesIn(const std::string& folder)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

struct FailureCase {
    const char* name;
    FailingCalls::Step step;
    int nth;
    int error;
};

// Every step of an atomic replacement, a failure in the middle of the bytes and a full disk.
inline constexpr FailureCase kSaveFailures[] = {
    {"create", FailingCalls::Step::Open, 1, EACCES},     {"first write", FailingCalls::Step::Write, 1, EIO},
    {"middle write", FailingCalls::Step::Write, 2, EIO}, {"disk full", FailingCalls::Step::Write, 3, ENOSPC},
    {"flush", FailingCalls::Step::Sync, 1, EIO},         {"close", FailingCalls::Step::Close, 1, EIO},
    {"rename", FailingCalls::Step::Rename, 1, EXDEV},
};

}  // namespace storetest
