#include "platform/network/Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace transport {

bool ParseNumericAddress(const std::string& text, std::uint16_t port, SocketAddress& out)
{
    out = SocketAddress{};
    std::string host = text;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        out.length = sizeof(sockaddr_in);
        return true;
    }
    out = SocketAddress{};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        out.length = sizeof(sockaddr_in6);
        return true;
    }
    out = SocketAddress{};
    return false;
}

std::string DescribeAddress(const SocketAddress& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.storage.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
    }
    if (address.storage.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
    }
    return "?";
}

ResolveResult::Status ClassifyLookupFailure(int eaiCode, int systemError)
{
    switch (eaiCode) {
    case EAI_AGAIN:
        // The name server did not answer, or failed for now.
        return ResolveResult::Status::Temporary;
    case EAI_SYSTEM:
        // The lookup could not reach the network at all.
        switch (systemError) {
        case ENETDOWN:
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ECONNREFUSED:
        case ECONNRESET:
        case ETIMEDOUT:
        case EAGAIN:
        case EINTR:
        case ENOBUFS:
        case ENOMEM:
        case EMFILE:
        case ENFILE:
            return ResolveResult::Status::Temporary;
        default:
            return ResolveResult::Status::NotFound;
        }
    default:
        return ResolveResult::Status::NotFound;
    }
}

namespace {

// Shared by the lookup thread and the handle. The thread posts its answer while holding the
// mutex, and cancelling takes the mutex, so once a handle is gone the thread never touches the
// loop again.
struct Lookup {
    std::mutex mutex;
    bool cancelled = false;
};

class SystemHandle final : public ResolveHandle {
public:
    explicit SystemHandle(std::shared_ptr<Lookup> lookup) : lookup_(std::move(lookup)) {}
    ~SystemHandle() override
    {
        std::lock_guard lock(lookup_->mutex);
        lookup_->cancelled = true;
    }

private:
    std::shared_ptr<Lookup> lookup_;
};

ResolveResult LookUp(const std::string& host, std::uint16_t port)
{
    ResolveResult result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // No AI_ADDRCONFIG: it can hide "localhost" on a machine without a network, and an address
    // of a family the machine cannot reach simply fails and the next one is tried.
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = host.empty() ? EAI_NONAME : ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        const int systemError = errno;
        result.error = rc;
        result.status = ClassifyLookupFailure(rc, systemError);
        return result;
    }
    for (auto* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        result.addresses.push_back(address);
    }
    ::freeaddrinfo(list);
    result.status = result.addresses.empty() ? ResolveResult::Status::NotFound : ResolveResult::Status::Ok;
    return result;
}

}  // namespace

void SystemResolver::StartDetachedThread(std::function<void()> work)
{
    std::thread(std::move(work)).detach();
}

std::unique_ptr<ResolveHandle> SystemResolver::Resolve(const std::string& host, std::uint16_t port, Done done)
{
    auto lookup = std::make_shared<Lookup>();
    // Shared by the thread and the failure below: only one of them ever uses it.
    auto answer = std::make_shared<Done>(std::move(done));
    auto deliver = [loop = &loop_, lookup, answer](ResolveResult result) {
        loop->Post([lookup, answer, result = std::move(result)]() mutable {
            {
                std::lock_guard inner(lookup->mutex);
                if (lookup->cancelled) return;
            }
            (*answer)(std::move(result));
        });
    };
    try {
        starter_([lookup, host, port, deliver] {
            auto result = LookUp(host, port);
            std::lock_guard lock(lookup->mutex);
            if (lookup->cancelled) return;
            deliver(std::move(result));
        });
    } catch (const std::system_error&) {
        // No thread to be had: a passing shortage, like a name server that does not answer.
        ResolveResult result;
        result.status = ResolveResult::Status::Temporary;
        result.error = EAI_AGAIN;
        deliver(std::move(result));
    }
    return std::make_unique<SystemHandle>(std::move(lookup));
}

}  // namespace transport
