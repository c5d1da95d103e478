#pragma once
// Helpers for the store tests: a temporary folder, hand-written byte images, file access and a
// FileSystemCalls that fails at a chosen call.

#include "platform/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace storetest {

class TempFolder {
public:
    TempFolder()
    {
        char pattern[] = "/tmp/lumiquill-store-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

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

inline void WriteFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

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

// Fails the n-th call of one kind (1-based) with `error`. Writes are cut to a few bytes each, so
// that a record takes several calls and a failure can strike in the middle of one.
class FailingCalls : public FileSystemCalls {
public:
    enum class Step { Open, Write, Sync, Close, Rename };
    FailingCalls(Step step, int nth, int error) : step_(step), nth_(nth), error_(error) {}

    int Open(const char* p, int f, mode_t m) override { return Fails(Step::Open) ? -1 : FileSystemCalls::Open(p, f, m); }
    ssize_t Write(int fd, const void* d, std::size_t n) override
    {
        return Fails(Step::Write) ? -1 : FileSystemCalls::Write(fd, d, std::min<std::size_t>(n, 700));
    }
    int Sync(int fd) override { return Fails(Step::Sync) ? -1 : FileSystemCalls::Sync(fd); }
    int Close(int fd) override
    {
        const int result = FileSystemCalls::Close(fd);
        return Fails(Step::Close) ? -1 : result;
    }
    int Rename(const char* a, const char* b) override { return Fails(Step::Rename) ? -1 : FileSystemCalls::Rename(a, b); }

private:
    bool Fails(Step step)
    {
        if (step != step_ || ++count_ != nth_) return false;
        errno = error_;
        return true;
    }
    Step step_;
    int nth_;
    int error_;
    int count_ = 0;
};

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
