// Started by the launch tests: writes what it got from its starter into the file named by its
// first argument (one item a line), then leaves. Written to a temporary name and renamed, so that
// the test sees the whole report or none.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    const std::string target = argv[1];
    std::ofstream out(target + ".tmp");
    for (int i = 2; i < argc; ++i) out << "arg " << argv[i] << "\n";
    char folder[4096] = {};
    if (::getcwd(folder, sizeof folder)) out << "cwd " << folder << "\n";
    out << "sid " << ::getsid(0) << "\n";
    out << "ppid " << ::getppid() << "\n";
    sigset_t mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &mask);
    out << "term-blocked " << ::sigismember(&mask, SIGTERM) << "\n";
    // The descriptors open here, besides the one this stream writes to.
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(fds);
        while (const dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.') continue;
            const int fd = std::stoi(entry->d_name);
            if (fd == own) continue;
            char link[4096] = {};
            const ssize_t length = ::readlink(("/proc/self/fd/" + std::string(entry->d_name)).c_str(), link, sizeof link - 1);
            const std::string where = length > 0 ? std::string(link, static_cast<std::size_t>(length)) : "?";
            if (where.find(target + ".tmp") != std::string::npos) continue;
            out << "fd " << fd << " " << where << "\n";
        }
        ::closedir(fds);
    }
    for (char** entry = environ; *entry; ++entry) out << "env " << *entry << "\n";
    out.close();
    std::rename((target + ".tmp").c_str(), target.c_str());
    return 0;
}
