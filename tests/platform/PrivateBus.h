#pragma once
// A private D-Bus daemon for one test: its own socket in a temporary folder, a policy that lets
// every connection own any name (so a test can play the login manager or the notification
// service), optionally with services it can start on demand, stopped with the object.

#include "tests/support/files/TestFiles.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>
#include <stdexcept>
#include <string>

namespace testsupport {

class PrivateBus {
public:
    // `servicesFolder`: a folder of activatable services (".service" files) the daemon may start.
    explicit PrivateBus(const std::string& servicesFolder = {}) : folder_("lumiquill-dbus")
    {
        const std::string config = folder_ / "bus.conf";
        WriteBytes(config,
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n"
                   "  <type>session</type>\n"
                   "  <listen>unix:path=" + folder_.path() + "/socket</listen>\n"
                   "  <auth>EXTERNAL</auth>\n"
                   "  <policy context=\"default\">\n"
                   "    <allow send_destination=\"*\"/>\n"
                   "    <allow receive_sender=\"*\"/>\n"
                   "    <allow own=\"*\"/>\n"
                   "  </policy>\n" +
                   (servicesFolder.empty() ? std::string() : "  <servicedir>" + servicesFolder + "</servicedir>\n") +
                   "</busconfig>\n");
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            const std::string option = "--config-file=" + config;
            ::execlp("dbus-daemon", "dbus-daemon", option.c_str(), "--nofork", "--print-address=1",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // The daemon prints its address once it listens.
        std::string line;
        pollfd watch{out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&watch, 1, 10000) > 0) {
            char buffer[256];
            const ssize_t got = ::read(out[0], buffer, sizeof buffer);
            if (got <= 0) break;
            line.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(out[0]);
        if (line.find('\n') == std::string::npos) {
            Stop();
            throw std::runtime_error("dbus-daemon did not start (is the package dbus-daemon installed?)");
        }
        address_ = line.substr(0, line.find('\n'));
    }
    ~PrivateBus() { Stop(); }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }

private:
    void Stop()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    TempFolder folder_;
    pid_t pid_ = -1;
    std::string address_;
};

// Runs the Qt event loop until `done` holds or `ms` milliseconds have passed; returns `done()`.
inline bool SpinUntil(const std::function<bool()>& done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return done();
}

// Runs the Qt event loop for `ms` milliseconds (to show that something does not happen).
inline void SpinFor(int ms)
{
    SpinUntil([] { return false; }, ms);
}

}  // namespace testsupport
