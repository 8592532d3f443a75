// The privileged helper: started once through pkexec by a program that holds the administrator right, it
// performs the fixed operations of PrivilegedOperations.h as root for that program alone. Its only channel
// is the socket pair it got as standard input from its parent; it answers nobody else and ends when the
// parent closes the channel.
//
// It runs only as the one installed file (owned by root and writable by nobody else), so that nobody can
// have pkexec start another file in its name. A test build also accepts its own file in the build tree.
#include "PrivilegedOperations.h"
#include "PrivilegedProtocol.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef TW_PRIVHELPER_INSTALLED_PATH
#error "TW_PRIVHELPER_INSTALLED_PATH must name the installed helper"
#endif
#ifndef TW_LOCAL_ROOT_DEFAULT
#error "TW_LOCAL_ROOT_DEFAULT must name the local domain"
#endif

namespace {

using platform::privileged::readMessage;
using platform::privileged::writeMessage;

constexpr int kRefused = 3;

std::string ownPath()
{
    char target[PATH_MAX + 1] = {};
    const ssize_t n = ::readlink("/proc/self/exe", target, PATH_MAX);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

std::string folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Owned by root and writable by nobody else.
bool heldByRoot(const std::string &path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isTheInstalledHelper(const std::string &self)
{
    bool known = self == TW_PRIVHELPER_INSTALLED_PATH;
#ifdef TW_PRIVHELPER_BUILT_PATH
    known = known || self == TW_PRIVHELPER_BUILT_PATH;
#endif
    return known && heldByRoot(self) && heldByRoot(folderOf(self));
}

// The parent of a process, from /proc (0 when unknown).
pid_t parentOf(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return 0;
    char buffer[1024] = {0};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    const std::string stat(buffer, n);
    // "pid (name) state ppid ...": the name may hold blanks, so look after its closing parenthesis.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2)
        return 0;
    return ppid;
}

} // namespace

int main()
{
    const std::string self = ownPath();
    if (::geteuid() != 0) {
        std::fprintf(stderr, "tw_privhelper: must run as root\n");
        return kRefused;
    }
    if (!isTheInstalledHelper(self)) {
        std::fprintf(stderr,
                     "tw_privhelper: refusing to run as root from %s; only %s, owned by root and writable by "
                     "nobody else, may\n",
                     self.c_str(),
                     TW_PRIVHELPER_INSTALLED_PATH);
        return kRefused;
    }
    const int channel = STDIN_FILENO;
    // The channel must be the socket pair made by our parent, not a terminal or a named socket.
    ucred peer{};
    socklen_t length = sizeof peer;
    // pkexec becomes the helper, so the program is its parent; sudo stays in between as the parent.
    const bool havePeer = ::getsockopt(channel, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
    if (!havePeer || (peer.pid != ::getppid() && peer.pid != parentOf(::getppid()))) {
        std::fprintf(stderr, "tw_privhelper: must be started by the program it serves\n");
        return 2;
    }
    // Nothing is resolved against a working folder (pkexec leaves us in root's home): relative paths are
    // refused anyway, and this keeps tools from starting anywhere else.
    if (::chdir("/") != 0)
        return 1;
    ::umask(022);
    // Children are reaped by the system; the helper never asks for their status.
    std::signal(SIGCHLD, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    const platform::privileged::Context context{TW_LOCAL_ROOT_DEFAULT, folderOf(self), {}};
    if (!writeMessage(channel, {"ready"}))
        return 1;
    std::vector<std::string> request;
    while (readMessage(channel, &request)) {
        int descriptor = -1;
        const int status = platform::privileged::perform(request, context, &descriptor);
        const bool answered
            = platform::privileged::writeMessageWithDescriptor(channel, {"status", std::to_string(status)}, descriptor);
        if (descriptor >= 0)
            ::close(descriptor);
        if (!answered)
            break;
    }
    return 0;
}
