/*
 * Starts one program with posix_spawn, connects its standard streams, and records how it ends.
 * start fills in the process id and the read ends of the output pipes; collectOutput or
 * takeStandardOutputFd then takes those descriptors over, and the status queries find out through
 * reapLocked whether the child has ended. The mutex guards the id, the result and the handover of
 * the descriptors. A caller that pipes output should drain it before waitUntilExit, because a
 * child blocked on a full pipe does not exit.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace platform {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Owns the C strings handed to posix_spawn.
struct CStringArray
{
    std::vector<QByteArray> storage;
    std::vector<char *> pointers;

    void add(const QByteArray &bytes) { storage.push_back(bytes); }
    char **data()
    {
        // Rebuilt on each call, after the strings are complete. The closing null pointer is how
        // posix_spawn finds the end of the array.
        pointers.clear();
        for (QByteArray &b : storage)
            pointers.push_back(b.data());
        pointers.push_back(nullptr);
        return pointers.data();
    }
};

} // namespace

ChildProcess::ChildProcess(const QString &launchPath)
    : m_launchPath(launchPath)
{}

ChildProcess::~ChildProcess()
{
    closeFd(m_outFd);
    closeFd(m_errFd);
    std::lock_guard lock(m_mutex);
    if (m_pid <= 0 || m_reaped)
        return;
    // Does not block: a child that still runs is left to the thread below, which holds the id by
    // value because this record will be gone.
    if (reapLocked(false))
        return;
    // Nobody waits for this child any more: reap it when it ends so that it leaves no zombie.
    const pid_t pid = m_pid;
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

void ChildProcess::closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    // Marking the descriptor as closed makes a second call harmless and keeps a reused number from
    // being closed.
    fd = -1;
}

bool ChildProcess::start(const Options &options, QString *error)
{
    auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    {
        std::lock_guard lock(m_mutex);
        if (m_pid > 0)
            return fail(QStringLiteral("the task has already been launched"));
    }

    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    auto closeAll = [&] {
        for (int *p : {inPipe, outPipe, errPipe}) {
            closeFd(p[0]);
            closeFd(p[1]);
        }
    };
    // O_CLOEXEC keeps the original pipe ends out of the started program, and out of others started
    // meanwhile, while the copies that dup2 makes for the standard streams stay open across the
    // exec.
    if ((options.standardInput == Stream::Pipe && ::pipe2(inPipe, O_CLOEXEC) != 0)
        || (options.standardOutput == Stream::Pipe && ::pipe2(outPipe, O_CLOEXEC) != 0)
        || (options.standardError == Stream::Pipe && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
        // Saved first, since closing the pipes can change errno.
        const int e = errno;
        closeAll();
        return fail(errnoText(e));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    auto setStream = [&](Stream stream, int target, int pipeEnd, int openFlags) {
        switch (stream) {
        case Stream::Null:
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", openFlags, 0);
            break;
        case Stream::Pipe:
            posix_spawn_file_actions_adddup2(&actions, pipeEnd, target);
            break;
        case Stream::Descriptor:
            if (target == STDIN_FILENO && options.standardInputDescriptor >= 0)
                posix_spawn_file_actions_adddup2(&actions, options.standardInputDescriptor, target);
            break;
        case Stream::Inherit:
        case Stream::Invalid:
            break;
        }
    };
    setStream(options.standardInput, STDIN_FILENO, inPipe[0], O_RDONLY);
    setStream(options.standardOutput, STDOUT_FILENO, outPipe[1], O_WRONLY);
    setStream(options.standardError, STDERR_FILENO, errPipe[1], O_WRONLY);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    // A signal that this process ignores would stay ignored in the new program, and a blocked one
    // would stay blocked. These four go back to their default action and the mask is emptied, so
    // that SIGTERM from terminate() is not held back by inherited settings.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    CStringArray argv;
    const QByteArray program = options.program.toLocal8Bit();
    argv.add(program);
    for (const QString &a : options.arguments)
        argv.add(a.toLocal8Bit());
    CStringArray envp;
    // A map that is set but empty gives the child an empty environment; only an unset one passes
    // on this process's own.
    if (options.environment) {
        for (auto it = options.environment->cbegin(); it != options.environment->cend(); ++it)
            envp.add((it.key() + QLatin1Char('=') + it.value().toString()).toLocal8Bit());
    }

    pid_t pid = -1;
    const int rc = ::posix_spawn(
        &pid, program.constData(), &actions, &attributes, argv.data(), options.environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so errno is not consulted here.
    if (rc != 0) {
        closeAll();
        return fail(errnoText(rc));
    }
    // The child holds its own copies; an input pipe stays empty and reads as ended at once.
    closeFd(inPipe[0]);
    closeFd(inPipe[1]);
    // While this process kept a write end open, the reader would never see the end of the stream
    // and collectOutput would not return.
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    std::lock_guard lock(m_mutex);
    m_pid = pid;
    m_outFd = outPipe[0];
    m_errFd = errPipe[0];
    return true;
}

pid_t ChildProcess::processIdentifier() const
{
    std::lock_guard lock(m_mutex);
    return m_pid;
}

// The caller holds m_mutex. Returns true once the end of the child is recorded, and false when it
// was never started or still runs. A successful waitpid releases the process id for reuse, so
// m_reaped must be set under the same lock and checked before the id is used again.
bool ChildProcess::reapLocked(bool block)
{
    if (m_pid <= 0)
        return false;
    if (m_reaped)
        return true;
    int status = 0;
    pid_t r = -1;
    do {
        r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == m_pid) {
        m_reaped = true;
        if (WIFSIGNALED(status)) {
            m_reason = TerminationReason::UncaughtSignal;
            m_signal = WTERMSIG(status);
            // SIGSEGV is 11 on Linux, so a crash gives 139, and SIGTERM (15) gives 143.
            m_status = 128 + m_signal;
        } else {
            m_reason = TerminationReason::Exit;
            m_status = WEXITSTATUS(status);
        }
        return true;
    }
    if (r < 0 && errno == ECHILD) {
        // Reaped by someone else (a handler of the application); the status is lost.
        m_reaped = true;
        m_reason = TerminationReason::Unknown;
        m_status = -1;
        return true;
    }
    return false;
}

bool ChildProcess::isRunning()
{
    std::lock_guard lock(m_mutex);
    if (m_pid <= 0)
        return false;
    return !reapLocked(false);
}

void ChildProcess::waitUntilExit(const std::function<void()> &idle)
{
    pid_t pid = -1;
    {
        std::lock_guard lock(m_mutex);
        if (m_pid <= 0 || m_reaped)
            return;
        pid = m_pid;
    }
    if (idle) {
        // idle runs without the lock, so it may call this object's other methods. isRunning does
        // the reaping, so nothing is left to collect when the loop ends.
        while (isRunning()) {
            idle();
            ::usleep(10000);
        }
        return;
    }
    // Wait without reaping, so that the record's lock is not held while blocking; then reap under it.
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    // WNOWAIT leaves the ended child unreaped, so its id stays reserved until the lock is taken.
    // If another thread reaps it first, waitid fails with ECHILD, the loop ends, and reapLocked
    // finds the result already recorded.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(m_mutex);
    reapLocked(true);
}

int ChildProcess::terminationStatus()
{
    std::lock_guard lock(m_mutex);
    // Asking for the status reaps a child that has just ended, so no earlier wait is needed.
    if (m_pid <= 0 || !reapLocked(false))
        return -1;
    return m_status;
}

ChildProcess::TerminationReason ChildProcess::terminationReason()
{
    std::lock_guard lock(m_mutex);
    if (m_pid <= 0 || !reapLocked(false))
        return TerminationReason::NotEnded;
    return m_reason;
}

int ChildProcess::terminationSignal()
{
    std::lock_guard lock(m_mutex);
    if (m_pid <= 0 || !reapLocked(false))
        return 0;
    return m_signal;
}

void ChildProcess::terminate()
{
    std::lock_guard lock(m_mutex);
    // An ended child is reaped here and gets no signal. One that still runs cannot lose its id
    // before the kill, because reaping needs the lock held here.
    if (m_pid <= 0 || reapLocked(false))
        return;
    ::kill(m_pid, SIGTERM);
}

int ChildProcess::takeStandardOutputFd()
{
    std::lock_guard lock(m_mutex);
    const int fd = m_outFd;
    m_outFd = -1;
    return fd;
}

bool ChildProcess::collectOutput(QByteArray *standardOutput,
                                 QByteArray *standardError,
                                 const std::function<void()> &idle)
{
    int outFd = -1;
    int errFd = -1;
    {
        // The descriptors move to this call, so the lock is not needed while reading, and a second
        // call finds -1 and reads nothing.
        std::lock_guard lock(m_mutex);
        outFd = m_outFd;
        errFd = m_errFd;
        m_outFd = -1;
        m_errFd = -1;
    }
    bool ok = true;
    char buffer[65536];
    auto lastIdle = std::chrono::steady_clock::now();
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[2];
        int count = 0;
        if (outFd >= 0)
            fds[count++] = pollfd{outFd, POLLIN, 0};
        if (errFd >= 0)
            fds[count++] = pollfd{errFd, POLLIN, 0};
        // With idle given, poll wakes after 10 ms at the latest, so idle runs even while the child
        // is silent.
        const int ready = ::poll(fds, static_cast<nfds_t>(count), idle ? 10 : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        // A child that writes without pause must not starve the idle step.
        const auto now = std::chrono::steady_clock::now();
        if (idle && now - lastIdle >= std::chrono::milliseconds(10)) {
            lastIdle = now;
            idle();
        }
        if (ready == 0)
            continue;
        for (int i = 0; i < count; ++i) {
            // A closed write end may show as POLLHUP without POLLIN. It must still be read, as
            // only a read of 0 bytes closes the descriptor and lets the loop end.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const bool isOut = fds[i].fd == outFd;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                // Output without a target is still read and dropped, so that the child does not
                // block on a full pipe.
                QByteArray *target = isOut ? standardOutput : standardError;
                if (target)
                    target->append(buffer, static_cast<qsizetype>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                if (n < 0)
                    ok = false;
                closeFd(isOut ? outFd : errFd);
            }
        }
    }
    // Only has something to close when a failed poll left the loop early.
    closeFd(outFd);
    closeFd(errFd);
    return ok;
}

} // namespace platform
