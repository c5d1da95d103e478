#pragma once
// File helpers shared by the tests: a temporary folder that removes itself, whole-file reading
// and writing, and a FileSystemCalls that fails at a chosen call.

#include "platform/files/Files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testsupport {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix = "lumiquill-test")
    {
        std::string pattern = "/tmp/" + std::string(prefix) + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
        path_ = pattern;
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

// The whole content of a file; empty when it cannot be read.
inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates or replaces the file with exactly `bytes`.
inline void WriteBytes(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Fails the n-th call of one kind (1-based) with `error`; the other calls are the real ones.
// Each write passes at most `writeCut` bytes, so that a file takes several writes and a failure
// can strike in the middle of it. A failing close still closes the descriptor.
class FailingCalls : public FileSystemCalls {
public:
    enum class Step { Open, Write, Sync, Close, Rename };
    FailingCalls(Step step, int nth, int error, std::size_t writeCut = std::numeric_limits<std::size_t>::max())
        : step_(step), nth_(nth), error_(error), writeCut_(writeCut)
    {
    }

    int Open(const char* p, int f, mode_t m) override { return Fails(Step::Open) ? -1 : FileSystemCalls::Open(p, f, m); }
    ssize_t Write(int fd, const void* d, std::size_t n) override
    {
        return Fails(Step::Write) ? -1 : FileSystemCalls::Write(fd, d, std::min(n, writeCut_));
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
    std::size_t writeCut_;
    int count_ = 0;
};

}  // namespace testsupport
