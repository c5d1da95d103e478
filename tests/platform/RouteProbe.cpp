// lumiquill-route-probe: run inside a network namespace of its own (`unshare -n`), it watches the
// routes with RouteWatch while it adds a default route and takes it away again, and prints what
// the watch said after each step ("start no", "added yes", "removed no"), each only after the
// watch's descriptor became readable. Exit 2 when the namespace cannot be changed (not allowed).
#include "platform/RouteWatch.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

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
        if (Status updated = watch.Update(); !updated) {
            std::printf("%s error %s\n", step, updated.error().message.c_str());
            return false;
        }
    }
    std::printf("%s %s\n", step, watch.HasDefaultRoute() ? "yes" : "no");
    std::fflush(stdout);
    return true;
}

}  // namespace

int main()
{
    const char* const up[] = {"ip", "link", "set", "lo", "up", nullptr};
    if (Run(up) != 0) return 2;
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
    return 0;
}
