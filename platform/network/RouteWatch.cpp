#include "platform/network/RouteWatch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

Error SystemError(int code, const std::string& what)
{
    return Error{code, what + ": " + std::strerror(code)};
}

// The routing table a route belongs to: the attribute when there is one (tables above 255 only
// have it), else the header's field.
std::uint32_t TableOf(const rtmsg& route, std::size_t length)
{
    std::uint32_t table = route.rtm_table;
    auto attributeLength = static_cast<int>(length);
    for (const rtattr* attribute = RTM_RTA(&route); RTA_OK(attribute, attributeLength);
         attribute = RTA_NEXT(attribute, attributeLength)) {
        if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t)) {
            std::memcpy(&table, RTA_DATA(attribute), sizeof table);
        }
    }
    return table;
}

class OwnedFd {
public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const noexcept { return fd_; }
    int release() noexcept
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace

Result<RouteWatch::DumpPart> RouteWatch::ReadDumpAnswer(const void* data, std::size_t size)
{
    DumpPart part;
    // Counted in unsigned sizes rather than with NLMSG_NEXT, whose int count goes below zero after
    // a last message of odd length (and, compared as unsigned, lets the reading run past the end).
    const auto* at = static_cast<const char*>(data);
    std::size_t remaining = size;
    for (std::size_t step = 0; remaining >= sizeof(nlmsghdr); at += step, remaining -= step) {
        const auto* message = reinterpret_cast<const nlmsghdr*>(at);
        if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > remaining) break;
        step = std::min<std::size_t>(NLMSG_ALIGN(message->nlmsg_len), remaining);
        if (message->nlmsg_type == NLMSG_DONE) {
            part.done = true;
            break;
        }
        if (message->nlmsg_type == NLMSG_ERROR) {
            int code = EIO;
            if (message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
                code = error->error < 0 ? -error->error : error->error;
            }
            return SystemError(code == 0 ? EIO : code, "the routing table cannot be read");
        }
        if (message->nlmsg_type != RTM_NEWROUTE || message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) continue;
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
        // A pulled cable leaves the route in the table, marked as on a link that is down; such a
        // route (or one through a dead next hop) reaches nothing.
        const bool usable = (route->rtm_flags & (RTNH_F_LINKDOWN | RTNH_F_DEAD)) == 0;
        if (route->rtm_dst_len == 0 && route->rtm_type == RTN_UNICAST && usable &&
            TableOf(*route, RTM_PAYLOAD(message)) == RT_TABLE_MAIN) {
            part.hasDefault = true;
        }
    }
    return part;
}

Result<std::unique_ptr<RouteWatch>> RouteWatch::Open()
{
    OwnedFd notify(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (notify.get() < 0) return SystemError(errno, "cannot open a routing socket");
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Links too: a link taken down or removed takes its IPv4 routes along without a route notice,
    // and a pulled cable only marks them. A link notice costs one reading of a small table.
    address.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_LINK;
    if (::bind(notify.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return SystemError(errno, "cannot listen to route changes");
    }
    std::unique_ptr<RouteWatch> watch(new RouteWatch(notify.release()));
    if (Status read = watch->ReadTable(); !read) return read.error();
    return watch;
}

RouteWatch::~RouteWatch()
{
    if (notify_ >= 0) ::close(notify_);
}

Status RouteWatch::Update()
{
    // What changed does not matter, only what the table says now; an overrun (ENOBUFS) lost some
    // notices, which reading the table makes up for.
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::recv(notify_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) continue;
        if (got < 0 && (errno == EINTR || errno == ENOBUFS)) continue;
        break;
    }
    return ReadTable();
}

Status RouteWatch::ReadTable()
{
    // A socket of its own for each reading, so that notices and the dump's answers never mix.
    OwnedFd dump(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (dump.get() < 0) return SystemError(errno, "cannot open a routing socket");
    struct {
        nlmsghdr header;
        rtmsg route;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_UNSPEC;
    if (::send(dump.get(), &request, request.header.nlmsg_len, 0) < 0) {
        return SystemError(errno, "cannot ask for the routing table");
    }
    bool hasDefault = false;
    alignas(nlmsghdr) char buffer[32768];
    // The kernel answers at once; the bounds only keep a broken answer from holding the program.
    for (int answers = 0; answers < 4096; ++answers) {
        pollfd ready{dump.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, 1000);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return SystemError(polled == 0 ? ETIMEDOUT : errno, "the routing table did not come");
        const ssize_t got = ::recv(dump.get(), buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return SystemError(errno, "cannot read the routing table");
        }
        const auto part = ReadDumpAnswer(buffer, static_cast<std::size_t>(got));
        if (!part) return part.error();
        hasDefault = hasDefault || part.value().hasDefault;
        if (part.value().done) {
            hasDefault_ = hasDefault;
            return {};
        }
    }
    return SystemError(EMSGSIZE, "the routing table has no end");
}
