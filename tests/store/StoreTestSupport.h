#pragma once
// Helpers for the store tests: hand-written byte images, file modes, and the failures a save must
// survive (the file helpers themselves come from tests/support/files).

#include "platform/files/Files.h"
#include "tests/support/files/TestFiles.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// Runs `work` with every file descriptor the process may have in use ("too many open files"),
// then gives them back.
template <typename Work>
void WithoutFreeDescriptors(Work&& work)
{
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> held;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
    const int why = errno;
    work();
    for (const int fd : held) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(why, EMFILE);
}

// The ways a stored file can fail to be read for reasons that say nothing about its content.
enum class Unreadable { FolderAtItsName, TooManyOpenFiles };
inline constexpr Unreadable kUnreadable[] = {Unreadable::FolderAtItsName, Unreadable::TooManyOpenFiles};
inline const char* Name(Unreadable how)
{
    return how == Unreadable::FolderAtItsName ? "a folder at its name" : "too many open files";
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
