#pragma once

#include <QList>
#include <QString>

#include <csignal>
#include <sys/types.h>

namespace platform {

// This user's running processes found by the file they execute, and ended by a signal: what the programs
// do where the old system ended helper programs "by name" (the scanners a document started, the suite's
// programs before an uninstall). A name can be anybody's; a file is the program itself.
//
// A process counts when its real user is this process's user, it is not this process, and the kernel's
// record of its executable (/proc/<pid>/exe) is the file asked for: the same file however it is reached
// (a link, another name of the same file), or, for a program removed or replaced since it started, a file
// that had that path. A process inside a bundle is one whose executable lies anywhere under the bundle's
// folder. Processes of other users, kernel threads and processes already ended are never listed.
//
// Ending goes through a process descriptor (pidfd) taken before the process is checked once more, so a
// process that ended after it was listed, and a new process that took its number, are never signalled.
// Every call reads /proc afresh; all are thread-safe.
class RunningProcesses
{
public:
    struct Process
    {
        pid_t pid = 0;
        QString executable;     // the path the kernel gives, without " (deleted)"
        quint64 startTicks = 0; // when it started, in clock ticks after boot: tells a reused number
    };

    static QList<Process> runningExecutable(const QString &path);
    static QList<Process> runningInsideBundle(const QString &bundlePath);

    // Sends the signal to each process still running as listed; answers how many were signalled.
    static int signalProcesses(const QList<Process> &processes, int signal = SIGTERM);

    // Both steps at once.
    static int terminateExecutable(const QString &path, int signal = SIGTERM)
    {
        return signalProcesses(runningExecutable(path), signal);
    }
    static int terminateInsideBundle(const QString &bundlePath, int signal = SIGTERM)
    {
        return signalProcesses(runningInsideBundle(bundlePath), signal);
    }
};

} // namespace platform
