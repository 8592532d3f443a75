// The privileged helper: started once through pkexec by a program that holds the administrator right, it
// runs tools as root for that program alone. Its only channel is the socket pair it got as standard
// input from its parent; it answers nobody else and ends when the parent closes the channel.
#include "PrivilegedProtocol.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using platform::privileged::readMessage;
using platform::privileged::writeMessage;

// Starts a tool with /dev/null as its input; with wait, reads its output until the tool closes it.
int runTool(const std::vector<std::string> &command, bool wait)
{
    int out[2] = {-1, -1};
    if (wait && ::pipe2(out, O_CLOEXEC) != 0)
        return errno;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (wait) {
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    for (const std::string &s : command)
        argv.push_back(const_cast<char *>(s.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, command[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (wait)
        ::close(out[1]);
    if (rc != 0) {
        if (wait)
            ::close(out[0]);
        return rc;
    }
    if (wait) {
        char buffer[4096];
        while (true) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n > 0 || (n < 0 && errno == EINTR))
                continue;
            break;
        }
        ::close(out[0]);
    }
    return 0;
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
    // Children are reaped by the system; the helper never asks for their status.
    std::signal(SIGCHLD, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    if (!writeMessage(channel, {"ready"}))
        return 1;
    std::vector<std::string> request;
    while (readMessage(channel, &request)) {
        int status = EINVAL;
        if (request.size() >= 3 && request[0] == "run" && (request[1] == "wait" || request[1] == "start")
            && !request[2].empty() && request[2][0] == '/') {
            status = runTool(std::vector<std::string>(request.begin() + 2, request.end()), request[1] == "wait");
        }
        if (!writeMessage(channel, {"status", std::to_string(status)}))
            break;
    }
    return 0;
}
