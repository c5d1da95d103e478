// lumiquill-route-probe: run inside a network namespace of its own (`unshare -n`), it watches the
// routes with RouteWatch while it adds a default route and takes it away again, then loses it
// with its link (taken down, then a cable pulled: a virtual pair's other end going down), and
// prints what the watch said after each step ("start no", "added yes", "removed no", ...), each
// only after the watch's descriptor became readable. IPv6 is off, so that no IPv6 notice of its
// own can stand in for the IPv4 one the kernel does not send. Exit 2 when the namespace cannot be
// changed (not allowed); "cable unavailable" where no virtual pair can be made.
#include "platform/network/RouteWatch.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

int Run(const char* const* argv)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Say(const char* step, RouteWatch& watch, bool waitForNotice)
{
    if (waitForNotice) {
        pollfd ready{watch.Descriptor(), POLLIN, 0};
        if (::poll(&ready, 1, 5000) != 1) {
            std::printf("%s no-notice\n", step);
            return false;
        }
        // One change can come as several notices (a pulled cable: the peer's link first, this
        // end's carrier a moment later), and the table is read at each: what the step left is
        // what stands once the notices stop.
        do {
            if (Status updated = watch.Update(); !updated) {
                std::printf("%s error %s\n", step, updated.error().message.c_str());
                return false;
            }
        } while (::poll(&ready, 1, 300) == 1);
    }
    std::printf("%s %s\n", step, watch.HasDefaultRoute() ? "yes" : "no");
    std::fflush(stdout);
    return true;
}

// Off where the kernel has IPv6; a kernel without it is as good.
bool Ipv6Off()
{
    for (const char* name : {"all", "default", "lo"}) {
        const std::string path = std::string("/proc/sys/net/ipv6/conf/") + name + "/disable_ipv6";
        FILE* file = std::fopen(path.c_str(), "w");
        if (file == nullptr) {
            if (errno == ENOENT) continue;
            return false;
        }
        const bool written = std::fputs("1\n", file) >= 0;
        if (std::fclose(file) != 0 || !written) return false;
    }
    return true;
}

}  // namespace

int main()
{
    const char* const up[] = {"ip", "link", "set", "lo", "up", nullptr};
    if (Run(up) != 0 || !Ipv6Off()) return 2;
    auto watch = RouteWatch::Open();
    if (!watch) {
        std::printf("open error %s\n", watch.error().message.c_str());
        return 1;
    }
    RouteWatch& routes = *watch.value();
    if (!Say("start", routes, false)) return 1;
    const char* const add[] = {"ip", "route", "add", "default", "dev", "lo", nullptr};
    if (Run(add) != 0) return 2;
    if (!Say("added", routes, true)) return 1;
    const char* const remove[] = {"ip", "route", "del", "default", "dev", "lo", nullptr};
    if (Run(remove) != 0) return 2;
    if (!Say("removed", routes, true)) return 1;

    // The link taken down takes its routes along without a word about them.
    if (Run(add) != 0) return 2;
    if (!Say("again", routes, true)) return 1;
    const char* const down[] = {"ip", "link", "set", "lo", "down", nullptr};
    if (Run(down) != 0) return 2;
    if (!Say("link-down", routes, true)) return 1;

    // A pulled cable leaves the route in the table, marked as on a link that is down.
    const char* const pair[] = {"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1", nullptr};
    if (Run(pair) != 0) {
        std::printf("cable unavailable\n");
        return 0;
    }
    const char* const steps[][8] = {
        {"ip", "link", "set", "v1", "up", nullptr},
        {"ip", "address", "add", "10.9.0.2/24", "dev", "v0", nullptr},
        {"ip", "link", "set", "v0", "up", nullptr},
        {"ip", "route", "add", "default", "via", "10.9.0.1", nullptr},
    };
    for (const auto& step : steps) {
        if (Run(step) != 0) return 2;
    }
    if (!Say("cable", routes, true)) return 1;
    const char* const pull[] = {"ip", "link", "set", "v1", "down", nullptr};
    if (Run(pull) != 0) return 2;
    if (!Say("cable-pulled", routes, true)) return 1;
    return 0;
}
