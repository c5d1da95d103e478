// The default route as the kernel reports it: answers of a route dump read byte by byte, and the
// real kernel in a network namespace of the test's own.
#include "platform/network/RouteWatch.h"

#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One netlink message of `type` with `body` and its attributes, aligned as the kernel sends it.
void Append(std::vector<char>& out, std::uint16_t type, const void* body, std::size_t size,
            const std::vector<std::pair<std::uint16_t, std::uint32_t>>& attributes = {})
{
    std::size_t length = NLMSG_LENGTH(size);
    for (std::size_t i = 0; i < attributes.size(); ++i) length = NLMSG_ALIGN(length) + RTA_LENGTH(sizeof(std::uint32_t));
    const std::size_t start = out.size();
    out.resize(start + NLMSG_ALIGN(length));
    auto* header = reinterpret_cast<nlmsghdr*>(out.data() + start);
    header->nlmsg_len = static_cast<std::uint32_t>(length);
    header->nlmsg_type = type;
    std::memcpy(NLMSG_DATA(header), body, size);
    std::size_t at = start + NLMSG_LENGTH(size);
    for (const auto& [kind, value] : attributes) {
        at = start + NLMSG_ALIGN(at - start);
        auto* attribute = reinterpret_cast<rtattr*>(out.data() + at);
        attribute->rta_type = kind;
        attribute->rta_len = RTA_LENGTH(sizeof value);
        std::memcpy(RTA_DATA(attribute), &value, sizeof value);
        at += RTA_LENGTH(sizeof value);
    }
}

rtmsg Route(unsigned char family, unsigned char prefix, unsigned char table, unsigned char type, unsigned flags = 0)
{
    rtmsg route{};
    route.rtm_flags = flags;
    route.rtm_family = family;
    route.rtm_dst_len = prefix;
    route.rtm_table = table;
    route.rtm_type = type;
    return route;
}

TEST(RouteWatch, OnlyAUsableDefaultRouteOfTheMainTableCounts)
{
    const struct {
        const char* name;
        rtmsg route;
        std::vector<std::pair<std::uint16_t, std::uint32_t>> attributes;
        bool counts;
    } cases[] = {
        {"IPv4 default", Route(AF_INET, 0, RT_TABLE_MAIN, RTN_UNICAST), {}, true},
        {"IPv6 default", Route(AF_INET6, 0, RT_TABLE_MAIN, RTN_UNICAST), {}, true},
        {"a subnet", Route(AF_INET, 24, RT_TABLE_MAIN, RTN_UNICAST), {}, false},
        {"an unreachable default", Route(AF_INET6, 0, RT_TABLE_MAIN, RTN_UNREACHABLE), {}, false},
        {"the local table", Route(AF_INET, 0, RT_TABLE_LOCAL, RTN_UNICAST), {}, false},
        {"a table above 255", Route(AF_INET, 0, RT_TABLE_COMPAT, RTN_UNICAST), {{RTA_TABLE, 1000}}, false},
        {"the main table named by attribute", Route(AF_INET, 0, RT_TABLE_COMPAT, RTN_UNICAST), {{RTA_TABLE, RT_TABLE_MAIN}}, true},
        {"on a link that is down", Route(AF_INET, 0, RT_TABLE_MAIN, RTN_UNICAST, RTNH_F_LINKDOWN), {}, false},
        {"through a dead next hop", Route(AF_INET6, 0, RT_TABLE_MAIN, RTN_UNICAST, RTNH_F_DEAD), {}, false},
        {"flagged otherwise", Route(AF_INET, 0, RT_TABLE_MAIN, RTN_UNICAST, RTNH_F_ONLINK), {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> answer;
        const rtmsg subnet = Route(AF_INET, 24, RT_TABLE_MAIN, RTN_UNICAST);
        Append(answer, RTM_NEWROUTE, &subnet, sizeof subnet);
        Append(answer, RTM_NEWROUTE, &c.route, sizeof c.route, c.attributes);
        const auto part = RouteWatch::ReadDumpAnswer(answer.data(), answer.size());
        ASSERT_TRUE(part);
        EXPECT_EQ(part.value().hasDefault, c.counts);
        EXPECT_FALSE(part.value().done);
    }
}

TEST(RouteWatch, TheDumpsEndAndTheKernelsRefusal)
{
    std::vector<char> end;
    const int nothing = 0;
    Append(end, NLMSG_DONE, &nothing, sizeof nothing);
    const auto done = RouteWatch::ReadDumpAnswer(end.data(), end.size());
    ASSERT_TRUE(done);
    EXPECT_TRUE(done.value().done);

    std::vector<char> refused;
    nlmsgerr error{};
    error.error = -EPERM;
    Append(refused, NLMSG_ERROR, &error, sizeof error);
    const auto failed = RouteWatch::ReadDumpAnswer(refused.data(), refused.size());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, EPERM);

    // A cut message is no route.
    std::vector<char> cut;
    const rtmsg route = Route(AF_INET, 0, RT_TABLE_MAIN, RTN_UNICAST);
    Append(cut, RTM_NEWROUTE, &route, sizeof route);
    const auto partial = RouteWatch::ReadDumpAnswer(cut.data(), 10);
    ASSERT_TRUE(partial);
    EXPECT_FALSE(partial.value().hasDefault);

    // A last message whose length is not a multiple of four ends the answer: the reading stops
    // there and never takes the bytes beyond the answer (here a default route) for a message.
    std::vector<char> odd;
    const char one = 0;
    Append(odd, NLMSG_NOOP, &one, sizeof one);
    const std::size_t answer = NLMSG_LENGTH(sizeof one);
    Append(odd, RTM_NEWROUTE, &route, sizeof route);
    const auto ended = RouteWatch::ReadDumpAnswer(odd.data(), answer);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(ended.value().hasDefault);
}

// The real kernel: a default route added and taken away in a network namespace of the probe's
// own, or lost with its link, is noticed each time through the descriptor. Needs the right to make a namespace: root's,
// or, for a developer without it, a user namespace of their own where the system allows one.
TEST(RouteWatch, NoticesADefaultRouteComingAndGoing)
{
    FILE* probe = ::popen("if unshare -n true 2>/dev/null; then unshare -n '" LUMIQUILL_ROUTE_PROBE "'; "
                          "else unshare -rn '" LUMIQUILL_ROUTE_PROBE "'; fi 2>&1",
                          "r");
    ASSERT_NE(probe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, probe) != nullptr) output += buffer;
    const int status = ::pclose(probe);
    if (output.find("start") == std::string::npos) GTEST_SKIP() << "no network namespace here: " << output;
    const std::string routes = "start no\nadded yes\nremoved no\nagain yes\nlink-down no\n";
    if (output != routes + "cable unavailable\n") {
        EXPECT_EQ(output, routes + "cable yes\ncable-pulled no\n");
    }
    EXPECT_EQ(status, 0);
}

}  // namespace
