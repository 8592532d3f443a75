#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {
class ChildProcess;
}

// The child process record of a run: ask whether it still runs, wait for it, take its exit status or ask
// it to end.
using TWTask = platform::ChildProcess;
using TWTaskRef = std::shared_ptr<TWTask>;

// String encodings of the string forms, by the platform's codes.
enum TWStringEncoding : unsigned long {
    TWASCIIStringEncoding = 1,
    TWUTF8StringEncoding = 4,
    TWISOLatin1StringEncoding = 5,
    TWUnicodeStringEncoding = 10,
    TWMacOSRomanStringEncoding = 30,
};

// The one way the suite runs other programs. The synchronous forms are class-level; a timed form makes a
// private runner for its call; an asynchronous run uses a runner the caller makes with create() and keeps.
// Program paths of the old system tools ("/bin/mv", "/usr/bin/ditto", ...) run through the tool table.
//
// Every form checks the path first: it must exist, be executable and not be a package; a refusal logs and
// prints "Error: %@ is not executable" (the asynchronous form logs its own line instead).
class TWTaskEx : public std::enable_shared_from_this<TWTaskEx>
{
    struct Passkey
    {
    };

public:
    // Receives each chunk of standard output of an asynchronous run on the reader thread, the runner and
    // the caller's object (invalid when none was given); an empty chunk marks the end.
    using AsyncHandler = std::function<void(const QByteArray &chunk, TWTaskEx *runner, const QVariant &object)>;
    using Environment = std::optional<QVariantMap>;

    static std::shared_ptr<TWTaskEx> create();
    explicit TWTaskEx(Passkey);
    ~TWTaskEx();
    TWTaskEx(const TWTaskEx &) = delete;
    TWTaskEx &operator=(const TWTaskEx &) = delete;

    // Plain runs: standard output and error to the null device, input inherited. True when the child ran
    // (whatever its exit status). The out-param form stores the record as soon as it exists.
    static bool runTask(const QString &path, const QStringList &arguments);
    static bool runTask(const QString &path, const QStringList &arguments, TWTaskRef *task);
    // Starts and returns the record at once; none when refused or when the child could not start.
    static TWTaskRef runTaskAndReturn(const QString &path, const QStringList &arguments);
    // Runs and ends the child when it still runs after the time-out (whole seconds).
    static void runTask(const QString &path, const QStringList &arguments, double timeoutSeconds);

    // Collecting forms: standard output and error collected, standard input an empty pipe. The text of the
    // output (standard output, else standard error), "" when refused; a null QString when the output is not
    // valid in the encoding (ASCII by default).
    static QString stringFromTask(const QString &path, const QStringList &arguments);
    static QString stringFromTask(const QString &path, const QStringList &arguments, TWTaskRef *task);
    static QString stringFromTask(const QString &path,
                                  const QStringList &arguments,
                                  unsigned long encoding,
                                  TWTaskRef *task);
    static QString stringFromTask(const QString &path, const QStringList &arguments, double timeoutSeconds);
    static QString stringFromTask(const QString &path,
                                  const QStringList &arguments,
                                  unsigned long encoding,
                                  double timeoutSeconds);

    // The output data (standard output, else standard error, else empty); none when refused. The
    // environment, when given, replaces the child's whole environment. With logOutput NO, standard output
    // is inherited and only standard error is collected.
    static std::optional<QByteArray> dataFromTask(const QString &path, const QStringList &arguments, TWTaskRef *task);
    static std::optional<QByteArray> dataFromTask(const QString &path,
                                                  const QStringList &arguments,
                                                  TWTaskRef *task,
                                                  const Environment &environment);
    static std::optional<QByteArray> dataFromTask(const QString &path,
                                                  const QStringList &arguments,
                                                  TWTaskRef *task,
                                                  const Environment &environment,
                                                  bool logOutput);
    static std::optional<QByteArray> dataFromTask(const QString &path,
                                                  const QStringList &arguments,
                                                  double timeoutSeconds);

    // The child's exit status; -1 when refused. A failure to start the child reaches the caller as an
    // exception (std::runtime_error). A literal 0 as time-out is ambiguous with the out-param: write 0.0.
    static int terminationCodeFromTask(const QString &path, const QStringList &arguments);
    static int terminationCodeFromTask(const QString &path, const QStringList &arguments, TWTaskRef *task);
    static int terminationCodeFromTask(const QString &path, const QStringList &arguments, double timeoutSeconds);

    // Asynchronous run: returns at once; standard output reaches the handler chunk by chunk on a reader
    // thread, then exactly one empty chunk, also when the program is refused or fails. Standard error goes
    // to the null device.
    void asyncDataFromTask(const QString &path,
                           const QStringList &arguments,
                           AsyncHandler handler,
                           const QVariant &object);
    void asyncDataFromTask(const QString &path,
                           const QStringList &arguments,
                           AsyncHandler handler,
                           const QVariant &object,
                           const Environment &environment);
    // Stops an asynchronous run: the handler receives nothing more, the child is asked to end when it still
    // runs, and the runner lets go of its task.
    void terminateAsyncTask();
    void terminateTask() { terminateAsyncTask(); }

    TWTaskRef theTask() const;
    void setTheTask(TWTaskRef task);

    // The watcher's step: ends the runner's child when it still runs (on the main thread).
    void timeout();

    // The path test of the synchronous forms.
    static bool isExecutablePath(const QString &path);

private:
    struct AsyncState;

    // The time-out forms on the private runner.
    void runTimed(const QString &path, const QStringList &arguments, double timeoutSeconds);
    std::optional<QByteArray> dataTimed(const QString &path, const QStringList &arguments, double timeoutSeconds);
    int terminationCodeTimed(const QString &path, const QStringList &arguments, double timeoutSeconds);
    void setupTimeout(double timeoutSeconds);
    void finishTimedRun();

    void launchAsyncTask(const std::shared_ptr<AsyncState> &state);
    void asyncTaskReturnData(const QByteArray &data, const std::shared_ptr<AsyncState> &state);
    void endAsyncRun(const std::shared_ptr<AsyncState> &run);

    mutable std::mutex m_taskMutex;
    TWTaskRef m_task;

    std::mutex m_watchMutex;
    std::condition_variable m_watchWake;
    bool m_watchCancelled = false;

    std::shared_ptr<AsyncState> m_async;
};
