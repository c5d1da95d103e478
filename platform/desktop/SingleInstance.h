#pragma once
// One running copy per data folder: the stand-in for the named mutex and the search for the first
// copy's window.
//
// What is guarded is the data folder itself, so that copies that see different runtime folders
// (one started without XDG_RUNTIME_DIR) never write the same files, and a copy on a data folder
// of its own (the demo's) is no other copy's business. The first copy holds an exclusive flock on
// "lumiquill.lock" in the data folder (the lock ends with the process, however it ends) and
// listens on a local socket in the user's runtime folder named after the data folder:
// "lumiquill-<16 hex digits of a hash of its real path>.sock", short enough for a socket address
// however deep the data folder lies. A second copy finds the lock taken, connects, asks the first
// to show and restore itself, and then ends. A socket left by a copy that died is replaced by the
// next first copy; the lock file itself is never removed (removing it would let two copies lock
// two files).
//
// The data folder is made (0700) when missing and used only when it is a folder of this user's
// that neither group nor others may write; otherwise the program runs unguarded and Problem()
// says why. A runtime folder is used only when it is ours alone: a real folder (not a link),
// owned by this user, with no access for anyone else (mode 0700 or narrower). Otherwise the next
// candidate is tried ("/tmp/lumiquill-<uid>", created 0700 when missing); when none qualifies the
// lock still guards the data folder, but a second copy cannot reach the first.

#include "platform/Result.h"
#include "platform/loop/EventLoop.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct TInstanceOptions {
    // The folder guarded; empty: paths::DataFolder().
    std::string DataFolder;
    // Runtime folders for the socket, tried in order; empty: $XDG_RUNTIME_DIR, then FallbackFolder.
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
        Unguarded,   // the data folder could not be locked: run without the guard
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
    // The runtime folder of the socket (First), or the one the first copy was found in
    // (HandedOver); empty when there is none.
    const std::string& Folder() const noexcept { return folder_; }
    // The socket's path (First: empty when it could not be made).
    const std::string& SocketPath() const noexcept { return socketPath_; }

    // First copy: answers show requests from now on, each by calling `onShowRequest` on the
    // loop's thread. Requests that came earlier wait in the socket's queue until then. Only
    // connections of this user are served. When no descriptor is left to take a connection with,
    // the socket is left alone for a moment rather than polled again at once. Does nothing for
    // the other outcomes. The loop must outlive this object.
    void Serve(EventLoop& loop, std::function<void()> onShowRequest);

private:
    TSingleInstance() = default;
    void Note(const std::string& problem);
    void Guard(const std::string& lockPath, const std::vector<std::string>& runtimeFolders,
               const std::string& socketName, const TInstanceOptions& options);
    void BecomeFirst(const std::vector<std::string>& runtimeFolders, const std::string& socketName);
    void Accept();
    void PauseAccepting();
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
    EventLoop::TimerId acceptPause_ = 0;
    std::function<void()> onShowRequest_;
    std::map<int, Connection> connections_;
};

// Checks that `folder` is ours alone: a folder, not a link, owned by this user, mode 0700 or
// narrower. The error says what is wrong.
Status CheckPrivateFolder(const std::string& folder);

// The socket's file name for a data folder: "lumiquill-" + 16 hex digits + ".sock", from the
// folder's real path when it exists (so every path to it gives the same name).
std::string InstanceSocketName(const std::string& dataFolder);
