#pragma once
// A resolver for tests (there is no DNS here): answers with the addresses it was given, fails,
// fails only for now, or never answers. Answers come from the loop, like the real one's.

#include "platform/loop/EventLoop.h"
#include "platform/network/Resolver.h"

#include <memory>
#include <string>
#include <vector>

namespace scripted {

class FakeResolver final : public transport::Resolver {
public:
    enum class Mode { Answer, Fail, FailTemporarily, Hang };

    explicit FakeResolver(EventLoop& loop) : loop_(loop) {}

    void SetMode(Mode mode) { mode_ = mode; }
    // Numeric addresses ("127.0.0.1", "::1") to answer with, in order; the port is the lookup's.
    void SetAnswer(std::vector<std::string> addresses) { answer_ = std::move(addresses); }
    int Lookups() const noexcept { return lookups_; }
    const std::string& LastHost() const noexcept { return lastHost_; }

    std::unique_ptr<transport::ResolveHandle> Resolve(const std::string& host, std::uint16_t port, Done done) override
    {
        ++lookups_;
        lastHost_ = host;
        auto handle = std::make_unique<Handle>();
        if (mode_ == Mode::Hang) return handle;
        transport::ResolveResult result;
        if (mode_ == Mode::Answer) {
            for (const auto& text : answer_) {
                transport::SocketAddress address;
                if (transport::ParseNumericAddress(text, port, address)) result.addresses.push_back(address);
            }
            result.status = transport::ResolveResult::Status::Ok;
        } else {
            result.status = mode_ == Mode::Fail ? transport::ResolveResult::Status::NotFound : transport::ResolveResult::Status::Temporary;
            result.error = -2;
        }
        loop_.Post([alive = handle->alive, result, done = std::move(done)] {
            if (*alive) done(result);
        });
        return handle;
    }

private:
    struct Handle final : transport::ResolveHandle {
        std::shared_ptr<bool> alive = std::make_shared<bool>(true);
        ~Handle() override { *alive = false; }
    };

    EventLoop& loop_;
    Mode mode_ = Mode::Answer;
    std::vector<std::string> answer_;
    int lookups_ = 0;
    std::string lastHost_;
};

}  // namespace scripted
