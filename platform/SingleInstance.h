#pragma once
// One running copy per user: the stand-in for the named mutex and the search for the first copy's
// window.
//
// The first copy holds an exclusive flock on "lumiquill.lock" in the user's runtime folder (the
// lock ends with the process, however it ends) and listens on the local socket "lumiquill.sock"
// beside it. A second copy finds the lock taken, connects, asks the first to show and restore
// itself, and then ends. A socket left by a copy that died is replaced by the next first copy;
// the lock file itself is never removed (removing it would let two copies lock two files).
//
// A runtime folder is used only when it is ours alone: a real folder (not a link), owned by this
// user, with no access for anyone else (mode 0700 or narrower). Otherwise the next candidate is
// tried ("/tmp/lumiquill-<uid>", created 0700 when missing); when none qualifies the program runs
// unguarded and Problem() says why.

#include "platform/EventLoop.h"
#include "platform/Result.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct TInstanceOptions {
    // Folders to try in order; empty: $XDG_RUNTIME_DIR, then FallbackFolder.
    std::vector<std::string> Folders;
    // The last resort when Folders is empty; created (0700) only when it is reached, so that a
    // usable runtime folder leaves nothing in /tmp. Empty: "/tmp/lumiquill-<uid>".
    std::string FallbackFolder;
    // How long a second copy keeps trying to reach the first (which may still be starting: it
    // answers only once Serve is called).
    std::chrono::milliseconds HandOverTimeout{10000};
    // How long the first copy gives one connection to say what it wants.
    std::chrono::milliseconds RequestTimeout{2000};
};

class TSingleInstance {
public:
    enum class TOutcome {
        First,       // this process is the running copy; call Serve once it has started
        HandedOver,  // another copy runs and was asked to show itself (or did not answer): end with 0
        Unguarded,   // no folder could be used: run without the guard
    };

    // Never fails: every problem becomes an outcome and a Problem() text. A second copy returns
    // only after the first answered, or after HandOverTimeout; when the first copy ends meanwhile
    // this process takes its place (First).
    static std::unique_ptr<TSingleInstance> Acquire(const TInstanceOptions& options = {});

    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    TOutcome Outcome() const noexcept { return outcome_; }
    // UTF-8, for the event log: folders refused, a socket that could not be made, a first copy
    // that did not answer. Empty when all went well.
    const std::string& Problem() const noexcept { return problem_; }
    // The folder in use (First), or the one the first copy was found in (HandedOver).
    const std::string& Folder() const noexcept { return folder_; }

    // First copy: answers show requests from now on, each by calling `onShowRequest` on the
    // loop's thread. Requests that came earlier wait in the socket's queue until then. Only
    // connections of this user are served. Does nothing for the other outcomes. The loop must
    // outlive this object.
    void Serve(EventLoop& loop, std::function<void()> onShowRequest);

private:
    TSingleInstance() = default;
    bool TryFolder(const std::string& folder, const TInstanceOptions& options);
    void BecomeFirst();
    void Accept();
    void Drop(int fd);
    void Read(int fd);

    struct Connection {
        EventLoop::WatchId watch = 0;
        EventLoop::TimerId timer = 0;
        std::string received;
    };

    TOutcome outcome_ = TOutcome::Unguarded;
    std::string problem_;
    std::string folder_;
    std::string socketPath_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    unsigned long long socketInode_ = 0;
    std::chrono::milliseconds requestTimeout_{2000};
    EventLoop* loop_ = nullptr;
    EventLoop::WatchId listenWatch_ = 0;
    std::function<void()> onShowRequest_;
    std::map<int, Connection> connections_;
};

// Checks that `folder` is ours alone: a folder, not a link, owned by this user, mode 0700 or
// narrower. The error says what is wrong.
Status CheckPrivateFolder(const std::string& folder);
