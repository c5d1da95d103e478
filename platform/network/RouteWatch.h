#pragma once
// Whether the system has a default route, learnt from the kernel's own routing notifications
// (netlink): the network state on a system where no NetworkManager reports one. A default route
// is the sign that the network beyond this machine can be reached; without one (or with one only
// on a link that is down) it is down.
// Linux only.

#include "platform/Result.h"

#include <cstddef>
#include <memory>

class RouteWatch {
public:
    // Subscribes to the kernel's route changes (IPv4 and IPv6) and link changes, and reads the
    // table once.
    static Result<std::unique_ptr<RouteWatch>> Open();
    ~RouteWatch();
    RouteWatch(const RouteWatch&) = delete;
    RouteWatch& operator=(const RouteWatch&) = delete;

    // Readable when routes or links have changed; then call Update.
    int Descriptor() const noexcept { return notify_; }
    // Takes the pending notifications and reads the table again. When the table cannot be read,
    // the last state stays and the error is returned.
    Status Update();
    bool HasDefaultRoute() const noexcept { return hasDefault_; }

    // One answer of a route dump: whether it holds a default route of the main table, and whether
    // it ends the dump (`done`). An error answer from the kernel is returned as an error.
    struct DumpPart {
        bool hasDefault = false;
        bool done = false;
    };
    static Result<DumpPart> ReadDumpAnswer(const void* data, std::size_t size);

private:
    explicit RouteWatch(int notify) : notify_(notify) {}
    Status ReadTable();

    int notify_ = -1;
    bool hasDefault_ = false;
};
