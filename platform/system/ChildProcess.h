#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

namespace platform {

// One child process started with posix_spawn. The record may be shared between threads: one thread waits
// for the child while another asks whether it still runs or asks it to end; the child is reaped exactly
// once, under the record's lock, so a signal is never sent to a recycled process id.
class ChildProcess
{
public:
    // Pipe on standard input is an empty pipe (the child reads its end at once); Descriptor hands the child
    // a descriptor of the caller's (standardInputDescriptor) as its standard input.
    enum class Stream { Invalid = 0, Null, Inherit, Pipe, Descriptor };

    struct Options
    {
        QString program;                        // the file that is executed
        QStringList arguments;                  // without the program name
        std::optional<QVariantMap> environment; // replaces the whole environment when set
        Stream standardInput = Stream::Inherit;
        Stream standardOutput = Stream::Null;
        Stream standardError = Stream::Null;
        int standardInputDescriptor = -1;
    };

    // launchPath is the path the caller asked for (what messages name); the options say what really runs.
    explicit ChildProcess(const QString &launchPath);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts the child; false with the reason in error when it could not be started.
    bool start(const Options &options, QString *error = nullptr);

    QString launchPath() const { return m_launchPath; }
    pid_t processIdentifier() const;
    bool isRunning();
    // Blocks until the child has ended. idle, when given, is called about every 10 ms meanwhile (the main
    // thread dispatches its events there).
    void waitUntilExit(const std::function<void()> &idle = {});
    // How the child ended. A status alone cannot tell "exit 139" from a crash with SIGSEGV: ask the reason.
    enum class TerminationReason {
        NotEnded = 0,   // not started, or still running
        Exit,           // it exited; terminationStatus() is its exit status
        UncaughtSignal, // a signal ended it (a crash, a kill); terminationSignal() names the signal
        Unknown,        // somebody else reaped it, so how it ended is lost
    };
    TerminationReason terminationReason();
    // The signal that ended the child; 0 unless the reason is UncaughtSignal.
    int terminationSignal();
    // The exit status, or 128 + the signal number for a child ended by a signal (as the shell reports
    // it); -1 while it runs or when the reason is Unknown.
    int terminationStatus();
    // Sends a termination request (SIGTERM) when the child still runs.
    void terminate();

    // Reads the piped output streams until both have reached their end, draining both at once so that a
    // child filling one never blocks. idle as for waitUntilExit. False when reading failed.
    bool collectOutput(QByteArray *standardOutput, QByteArray *standardError, const std::function<void()> &idle = {});

    // The read end of the standard output pipe, for a caller that reads it itself (-1 when none). The
    // caller takes it over and closes it.
    int takeStandardOutputFd();

private:
    bool reapLocked(bool block);
    static void closeFd(int &fd);

    QString m_launchPath;
    mutable std::mutex m_mutex;
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = -1;
    TerminationReason m_reason = TerminationReason::NotEnded;
    int m_signal = 0;
    int m_outFd = -1;
    int m_errFd = -1;
};

} // namespace platform
