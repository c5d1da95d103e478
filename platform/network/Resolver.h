#pragma once
// Name lookup off the loop's thread. The Resolver interface is the seam tests use for lookups
// that fail, fail only for now, or never answer (there is no DNS in tests).

#include "platform/loop/EventLoop.h"

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace transport {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// A numeric IPv4 or IPv6 address text with a port; nothing when the text is not a numeric address.
bool ParseNumericAddress(const std::string& text, std::uint16_t port, SocketAddress& out);
// "127.0.0.1:110", "[::1]:110", for messages.
std::string DescribeAddress(const SocketAddress& address);

struct ResolveResult {
    enum class Status : std::uint8_t { Ok, NotFound, Temporary };
    Status status = Status::NotFound;
    std::vector<SocketAddress> addresses;  // in the order the system gave them
    int error = 0;                          // the lookup's own code when it failed
};

// How a failed getaddrinfo (its result code, and errno for EAI_SYSTEM) counts: Temporary when
// the name may well exist and a later lookup may succeed (no answer from the name server, no
// network), NotFound otherwise.
ResolveResult::Status ClassifyLookupFailure(int eaiCode, int systemError);

// Destroying the handle cancels the lookup: its callback never runs afterwards.
class ResolveHandle {
public:
    virtual ~ResolveHandle() = default;
};

class Resolver {
public:
    using Done = std::function<void(ResolveResult result)>;
    virtual ~Resolver() = default;
    // `done` runs later on the loop's thread, never inside this call, unless the handle is
    // destroyed first.
    virtual std::unique_ptr<ResolveHandle> Resolve(const std::string& host, std::uint16_t port, Done done) = 0;
};

// The system's resolver (getaddrinfo on a thread of its own per lookup). A lookup that hangs
// keeps only its own thread; its answer is dropped once cancelled. When no thread can be started
// (the process is at its thread limit) the lookup fails for now (Temporary, EAI_AGAIN), answered
// from the loop like every other result, so that nothing is left waiting for an answer.
class SystemResolver final : public Resolver {
public:
    // Runs `work` on a thread of its own, or throws std::system_error (as std::thread does).
    using ThreadStarter = std::function<void(std::function<void()> work)>;
    static void StartDetachedThread(std::function<void()> work);

    explicit SystemResolver(EventLoop& loop, ThreadStarter starter = StartDetachedThread)
        : loop_(loop), starter_(std::move(starter))
    {
    }
    std::unique_ptr<ResolveHandle> Resolve(const std::string& host, std::uint16_t port, Done done) override;

private:
    EventLoop& loop_;
    ThreadStarter starter_;
};

}  // namespace transport
