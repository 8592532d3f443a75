/*
 * Runs external tools as child processes and hands back their success, exit status, text or raw
 * bytes, either blocking, blocking with a time-out, or asynchronously in chunks. The blocking
 * forms end in a few shared helpers that test the path, publish the child's record, start it and
 * wait. A timed run adds a runner object: a detached watcher thread sleeps for the time-out and
 * then has the main thread end whatever child the runner holds. An asynchronous run gets its own
 * state object, shared by the runner and a reader thread that polls the child's output and a wake
 * descriptor. The task mutex guards which child and which asynchronous run are current; a second
 * mutex in each state guards its handler.
 */
#include "TWTaskEx.h"

#include "ChildProcess.h"
#include "MainThread.h"
#include "SystemTools.h"
#include "TWLog.h"
#include "Workspace.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <utility>

using platform::ChildProcess;

namespace {

using Publish = std::function<void(const TWTaskRef &)>;

// Makes the callback that stores the child's record in the caller's variable. The pointer may be
// null, and it must stay valid until the child is about to start. When the path is refused the
// callback is not called, so the variable keeps its old value.
Publish toOutParam(TWTaskRef *task)
{
    return [task](const TWTaskRef &record) {
        if (task)
            *task = record;
    };
}

// On the main thread of a timed run the wait keeps dispatching events, so that the time-out watcher's
// step, which runs there, can end the child.
std::function<void()> idleFor(bool dispatchEvents)
{
    if (dispatchEvents && platform::MainThread::isMainThread())
        return [] { platform::MainThread::pumpEvents(); };
    // Off the main thread no events are pumped: the main thread is then a different one and can
    // run the time-out step while this one blocks.
    return {};
}

// True means the run must not go on; the reason has then been logged.
bool refuse(const QString &path)
{
    if (TWTaskEx::isExecutablePath(path))
        return false;
    TWLog::appendLogAndPrint(QStringLiteral("Error: %@ is not executable"), path);
    return true;
}

// The program started can differ from the path asked for, since the path goes through the system
// tool lookup first. Streams and environment stay at their defaults for the caller to change.
ChildProcess::Options optionsFor(const QString &path, const QStringList &arguments)
{
    const platform::SystemTools::Command command = platform::SystemTools::resolve(path, arguments);
    ChildProcess::Options options;
    options.program = command.program;
    options.arguments = command.arguments;
    return options;
}

// Starts a child, throwing the reason when it cannot start.
TWTaskRef startChild(const QString &path, const ChildProcess::Options &options, const Publish &publish)
{
    auto task = std::make_shared<ChildProcess>(path);
    // The record is published before the start, so the time-out step can find the child as soon as
    // it runs. It also means that a caller's out parameter is set even when the start then fails.
    if (publish)
        publish(task);
    QString error;
    if (!task->start(options, &error))
        throw std::runtime_error(error.toStdString());
    return task;
}

// Standard error counts only when standard output is empty: with "a" on output and "b" on error
// the result is "a". A silent child gives an empty but non-null array, which keeps it apart from a
// failed run.
QByteArray outputData(const QByteArray &standardOutput, const QByteArray &standardError)
{
    if (!standardOutput.isEmpty())
        return standardOutput;
    if (!standardError.isEmpty())
        return standardError;
    return QByteArray("");
}

// Empty input gives an empty, non-null string; bytes that don't fit the encoding, or an encoding
// not listed here, give a null one. Callers can tell the two apart with isNull, not with isEmpty.
QString decode(const QByteArray &data, unsigned long encoding)
{
    if (data.isEmpty())
        return QStringLiteral("");
    switch (encoding) {
    case TWASCIIStringEncoding:
        for (const char c : data) {
            // One byte above 127 rejects the whole output: 0xE9 (233) gives a null string here,
            // while the Latin-1 case below turns it into "é".
            if (static_cast<unsigned char>(c) > 127)
                return QString();
        }
        return QString::fromLatin1(data);
    case TWISOLatin1StringEncoding:
        return QString::fromLatin1(data);
    case TWUTF8StringEncoding:
    case TWUnicodeStringEncoding: {
        QStringDecoder decoder(encoding == TWUTF8StringEncoding ? QStringConverter::Utf8 : QStringConverter::Utf16);
        // The decoder converts only when its result is turned into a QString, so the type must be
        // spelled out and the error test must come after this line.
        QString text = decoder.decode(data);
        if (decoder.hasError())
            return QString();
        return text;
    }
    case TWMacOSRomanStringEncoding: {
        QStringDecoder decoder("macintosh");
        // This encoding is looked up by name, and a Qt build without a converter for it gives an
        // invalid decoder.
        if (!decoder.isValid())
            return QString();
        QString text = decoder.decode(data);
        return decoder.hasError() ? QString() : text;
    }
    default:
        return QString();
    }
}

// The collecting run shared by the data and string forms; throws when the child cannot start.
QByteArray collect(const QString &path,
                   const QStringList &arguments,
                   const Publish &publish,
                   const TWTaskEx::Environment &environment,
                   bool collectStandardOutput,
                   bool dispatchEvents)
{
    ChildProcess::Options options = optionsFor(path, arguments);
    options.environment = environment;
    options.standardInput = ChildProcess::Stream::Pipe;
    // Without collection the child writes straight to this process's standard output, and the
    // result can only hold what it wrote to standard error.
    options.standardOutput = collectStandardOutput ? ChildProcess::Stream::Pipe : ChildProcess::Stream::Inherit;
    options.standardError = ChildProcess::Stream::Pipe;
    const TWTaskRef task = startChild(path, options, publish);
    QByteArray out;
    QByteArray err;
    if (!task->collectOutput(&out, &err, idleFor(dispatchEvents)))
        throw std::runtime_error("reading the task's output failed");
    return outputData(out, err);
}

// No value means the path was refused, the start failed or reading failed. An empty array means
// the child ran and wrote nothing. The exit status is not looked at.
std::optional<QByteArray> dataRun(const QString &path,
                                  const QStringList &arguments,
                                  const Publish &publish,
                                  const TWTaskEx::Environment &environment,
                                  bool logOutput,
                                  bool dispatchEvents)
{
    if (refuse(path))
        return std::nullopt;
    try {
        return collect(path, arguments, publish, environment, logOutput, dispatchEvents);
    } catch (const std::exception &e) {
        TWLog::appendLogAndPrint(
            QStringLiteral("Exception running task %@: %@"), path, QString::fromStdString(e.what()));
        return std::nullopt;
    }
}

// A refused path and a failed run both give an empty string, so only the log tells them from a
// silent child. Output that cannot be decoded gives a null string.
QString stringRun(const QString &path,
                  const QStringList &arguments,
                  unsigned long encoding,
                  const Publish &publish,
                  bool dispatchEvents)
{
    if (refuse(path))
        return QStringLiteral("");
    try {
        return decode(collect(path, arguments, publish, std::nullopt, true, dispatchEvents), encoding);
    } catch (const std::exception &e) {
        TWLog::appendLogAndPrint(
            QStringLiteral("Exception running task %@: %@"), path, QString::fromStdString(e.what()));
        return QStringLiteral("");
    }
}

// True says that the child started and was waited for, not that it succeeded; its exit status is
// not examined.
bool plainRun(const QString &path, const QStringList &arguments, const Publish &publish, bool dispatchEvents)
{
    if (refuse(path))
        return false;
    try {
        const TWTaskRef task = startChild(path, optionsFor(path, arguments), publish);
        task->waitUntilExit(idleFor(dispatchEvents));
        return true;
    } catch (const std::exception &e) {
        TWLog::appendLogAndPrint(
            QStringLiteral("Exception running task %@: %@"), path, QString::fromStdString(e.what()));
        return false;
    }
}

// Here -1 stands for a refused path. Unlike the other helpers this one catches nothing, so a
// failed start reaches the caller as a std::runtime_error.
int codeRun(const QString &path, const QStringList &arguments, const Publish &publish, bool dispatchEvents)
{
    if (refuse(path))
        return -1;
    const TWTaskRef task = startChild(path, optionsFor(path, arguments), publish);
    task->waitUntilExit(idleFor(dispatchEvents));
    return task->terminationStatus();
}

// Whole seconds of a time-out; the fraction is dropped.
std::chrono::seconds wholeSeconds(double timeoutSeconds)
{
    // The negated comparison also catches NaN, for which every ordering test is false.
    if (!(timeoutSeconds > 0) || !std::isfinite(timeoutSeconds))
        return std::chrono::seconds(0);
    // 59.9 becomes 59, and 0.5 becomes 0, which lets the watcher wake at once.
    return std::chrono::seconds(static_cast<long long>(std::floor(std::min(timeoutSeconds, 1e12))));
}

} // namespace

// The state of one asynchronous run, held by both the runner and the reader thread. The mutex
// guards the handler, the object and the terminated flag; the options and the descriptor are set
// before the thread starts and only read after that. The descriptor is closed with the last
// reference, so neither side can poll or write a closed one.
struct TWTaskEx::AsyncState
{
    std::mutex mutex;
    AsyncHandler handler;
    QVariant object;
    ChildProcess::Options options;
    int wakeFd = -1; // written by terminateAsyncTask to stop the reader
    bool terminated = false;

    ~AsyncState()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
};

// Runners must be owned by a shared_ptr, because the watcher and reader threads take their own
// reference through shared_from_this.
std::shared_ptr<TWTaskEx> TWTaskEx::create()
{
    return std::make_shared<TWTaskEx>(Passkey{});
}

TWTaskEx::TWTaskEx(Passkey) {}

TWTaskEx::~TWTaskEx() = default;

bool TWTaskEx::isExecutablePath(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString program = platform::SystemTools::programForPath(path);
    if (program.isEmpty())
        return false;
    const QFileInfo info(program);
    if (!info.exists())
        return false;
    // Search permission on a directory satisfies this test too, so an application package would
    // pass without the package test that follows.
    if (::access(QFile::encodeName(program).constData(), X_OK) != 0)
        return false;
    return !platform::Workspace::isFilePackageAtPath(program);
}

// Plain runs.

bool TWTaskEx::runTask(const QString &path, const QStringList &arguments)
{
    return plainRun(path, arguments, {}, false);
}

bool TWTaskEx::runTask(const QString &path, const QStringList &arguments, TWTaskRef *task)
{
    return plainRun(path, arguments, toOutParam(task), false);
}

// Returns as soon as the child has started, without waiting for it. Null means a refused path or a
// failed start; the reason for a failed start is not logged here.
TWTaskRef TWTaskEx::runTaskAndReturn(const QString &path, const QStringList &arguments)
{
    if (refuse(path))
        return nullptr;
    auto task = std::make_shared<ChildProcess>(path);
    if (!task->start(optionsFor(path, arguments)))
        return nullptr;
    return task;
}

void TWTaskEx::runTask(const QString &path, const QStringList &arguments, double timeoutSeconds)
{
    create()->runTimed(path, arguments, timeoutSeconds);
}

// String forms.

QString TWTaskEx::stringFromTask(const QString &path, const QStringList &arguments)
{
    return stringRun(path, arguments, TWASCIIStringEncoding, {}, false);
}

QString TWTaskEx::stringFromTask(const QString &path, const QStringList &arguments, TWTaskRef *task)
{
    return stringRun(path, arguments, TWASCIIStringEncoding, toOutParam(task), false);
}

QString TWTaskEx::stringFromTask(const QString &path,
                                 const QStringList &arguments,
                                 unsigned long encoding,
                                 TWTaskRef *task)
{
    return stringRun(path, arguments, encoding, toOutParam(task), false);
}

QString TWTaskEx::stringFromTask(const QString &path, const QStringList &arguments, double timeoutSeconds)
{
    return stringFromTask(path, arguments, TWASCIIStringEncoding, timeoutSeconds);
}

QString TWTaskEx::stringFromTask(const QString &path,
                                 const QStringList &arguments,
                                 unsigned long encoding,
                                 double timeoutSeconds)
{
    // The temporary runner lives until the call returns, and the watcher thread holds its own
    // reference for as long as it needs one.
    const std::optional<QByteArray> data = create()->dataTimed(path, arguments, timeoutSeconds);
    if (!data)
        return QStringLiteral("");
    return decode(*data, encoding);
}

// Data forms.

std::optional<QByteArray> TWTaskEx::dataFromTask(const QString &path, const QStringList &arguments, TWTaskRef *task)
{
    return dataRun(path, arguments, toOutParam(task), std::nullopt, true, false);
}

std::optional<QByteArray> TWTaskEx::dataFromTask(const QString &path,
                                                 const QStringList &arguments,
                                                 TWTaskRef *task,
                                                 const Environment &environment)
{
    return dataRun(path, arguments, toOutParam(task), environment, true, false);
}

std::optional<QByteArray> TWTaskEx::dataFromTask(
    const QString &path, const QStringList &arguments, TWTaskRef *task, const Environment &environment, bool logOutput)
{
    return dataRun(path, arguments, toOutParam(task), environment, logOutput, false);
}

std::optional<QByteArray> TWTaskEx::dataFromTask(const QString &path,
                                                 const QStringList &arguments,
                                                 double timeoutSeconds)
{
    return create()->dataTimed(path, arguments, timeoutSeconds);
}

// Exit-status forms.

int TWTaskEx::terminationCodeFromTask(const QString &path, const QStringList &arguments)
{
    return codeRun(path, arguments, {}, false);
}

int TWTaskEx::terminationCodeFromTask(const QString &path, const QStringList &arguments, TWTaskRef *task)
{
    return codeRun(path, arguments, toOutParam(task), false);
}

int TWTaskEx::terminationCodeFromTask(const QString &path, const QStringList &arguments, double timeoutSeconds)
{
    return create()->terminationCodeTimed(path, arguments, timeoutSeconds);
}

// Timed runs.

TWTaskRef TWTaskEx::theTask() const
{
    // The copy is made under the lock, so the caller keeps a valid record even if the run ends and
    // clears the member right after.
    std::lock_guard lock(m_taskMutex);
    return m_task;
}

void TWTaskEx::setTheTask(TWTaskRef task)
{
    std::lock_guard lock(m_taskMutex);
    m_task = std::move(task);
}

// Must come before the child is started: it clears the cancel flag that finishTimedRun sets at the
// end. The time therefore counts from before the start.
void TWTaskEx::setupTimeout(double timeoutSeconds)
{
    {
        std::lock_guard lock(m_watchMutex);
        m_watchCancelled = false;
    }
    const std::chrono::seconds delay = wholeSeconds(timeoutSeconds);
    // The watcher keeps the runner until it has woken.
    std::thread([self = shared_from_this(), delay] {
        {
            std::unique_lock lock(self->m_watchMutex);
            // The predicate covers a spurious wake-up as well as a run that ended before this wait
            // began, when the notification would otherwise be missed.
            self->m_watchWake.wait_for(lock, delay, [&] { return self->m_watchCancelled; });
            if (self->m_watchCancelled)
                return; // the run ended first: nothing to do
        }
        // The watch lock is released by now. A run that ends on the main thread needs that lock in
        // finishTimedRun and would be stuck if it were held while the main thread is asked to
        // work.
        platform::MainThread::perform([self] { self->timeout(); }, true);
    }).detach();
}

// Only signals the child. The blocked run notices through its own wait that the child has ended
// and returns in the usual way. A null task means that the run is over or that no child was
// published yet.
void TWTaskEx::timeout()
{
    std::lock_guard lock(m_taskMutex);
    if (m_task && m_task->isRunning()) {
        TWLog::appendLogAndPrint(QStringLiteral("Task %@ timed out. Terminating..."), m_task->launchPath());
        m_task->terminate();
    }
}

// The task is cleared first, so a watcher that has already passed its cancel test finds nothing to
// terminate. The two locks are taken one after the other, never nested.
void TWTaskEx::finishTimedRun()
{
    {
        std::lock_guard lock(m_taskMutex);
        m_task.reset();
    }
    std::lock_guard lock(m_watchMutex);
    m_watchCancelled = true;
    m_watchWake.notify_all();
}

namespace {
// Ends the timed run on every way out of the scope, including the exception that codeRun lets
// through when the child cannot start.
struct TimedRunEnd
{
    std::function<void()> finish;
    ~TimedRunEnd() { finish(); }
};
} // namespace

void TWTaskEx::runTimed(const QString &path, const QStringList &arguments, double timeoutSeconds)
{
    setupTimeout(timeoutSeconds);
    const TimedRunEnd end{[this] { finishTimedRun(); }};
    // The callback stores the child in the runner, which is where the time-out step looks for it.
    plainRun(
        path, arguments, [this](const TWTaskRef &t) { setTheTask(t); }, true);
}

std::optional<QByteArray> TWTaskEx::dataTimed(const QString &path, const QStringList &arguments, double timeoutSeconds)
{
    setupTimeout(timeoutSeconds);
    const TimedRunEnd end{[this] { finishTimedRun(); }};
    return dataRun(
        path, arguments, [this](const TWTaskRef &t) { setTheTask(t); }, std::nullopt, true, true);
}

int TWTaskEx::terminationCodeTimed(const QString &path, const QStringList &arguments, double timeoutSeconds)
{
    setupTimeout(timeoutSeconds);
    const TimedRunEnd end{[this] { finishTimedRun(); }};
    return codeRun(
        path, arguments, [this](const TWTaskRef &t) { setTheTask(t); }, true);
}

// Asynchronous runs.

void TWTaskEx::asyncDataFromTask(const QString &path,
                                 const QStringList &arguments,
                                 AsyncHandler handler,
                                 const QVariant &object)
{
    asyncDataFromTask(path, arguments, std::move(handler), object, std::nullopt);
}

// Returns at once; path problems are found on the reader thread and show up as a log entry and an
// empty delivery. Only standard output is delivered, as standard error is discarded.
void TWTaskEx::asyncDataFromTask(const QString &path,
                                 const QStringList &arguments,
                                 AsyncHandler handler,
                                 const QVariant &object,
                                 const Environment &environment)
{
    auto state = std::make_shared<AsyncState>();
    state->handler = std::move(handler);
    state->object = object;
    state->options = optionsFor(path, arguments);
    state->options.environment = environment;
    state->options.standardInput = ChildProcess::Stream::Inherit;
    state->options.standardOutput = ChildProcess::Stream::Pipe;
    state->options.standardError = ChildProcess::Stream::Null;
    state->wakeFd = ::eventfd(0, EFD_CLOEXEC);
    std::shared_ptr<AsyncState> earlier;
    {
        std::lock_guard lock(m_taskMutex);
        // State and task are replaced under one lock, so the reader thread sees a matching pair.
        // An empty path leaves the task null, which launchAsyncTask reports.
        earlier = std::exchange(m_async, state);
        m_task = path.isEmpty() ? nullptr : std::make_shared<ChildProcess>(path);
    }
    if (earlier) {
        // An earlier run's handler and object are let go; it delivers nothing more.
        std::lock_guard lock(earlier->mutex);
        // The earlier child is not signalled here. Its reader goes on draining the output with no
        // handler to call, and its end leaves the new run alone.
        earlier->handler = nullptr;
        earlier->object = QVariant();
    }
    // The thread's own reference keeps the runner alive until the reader is done, even if the
    // caller lets go of it.
    std::thread([self = shared_from_this(), state] { self->launchAsyncTask(state); }).detach();
}

// The body of the reader thread: starts the child, passes on its output in chunks and closes with
// an empty delivery. A run that was stopped skips that last delivery.
void TWTaskEx::launchAsyncTask(const std::shared_ptr<AsyncState> &state)
{
    TWTaskRef task;
    {
        std::lock_guard lock(m_taskMutex);
        if (m_async != state)
            return; // stopped before it began
        task = m_task;
    }
    auto deliverEnd = [&] { asyncTaskReturnData(QByteArray(), state); };
    if (!task) {
        TWLog::appendLogAndPrint(QStringLiteral("Unable to launch async task - no task set"));
        deliverEnd();
        return;
    }
    // Only existence and the execute right are tested here; a package fails to start below.
    const QString program = state->options.program;
    if (program.isEmpty() || !QFileInfo::exists(program)
        || ::access(QFile::encodeName(program).constData(), X_OK) != 0) {
        TWLog::appendLog(QStringLiteral("Unable to launch async task - task does not exist or is not executable"));
        deliverEnd();
        return;
    }
    QString error;
    if (!task->start(state->options, &error)) {
        TWException::logException(QStringLiteral("NSInvalidArgumentException"), error, "-[TWTaskEx launchAsyncTask]");
        deliverEnd();
        return;
    }
    {
        // Stopped while the child was being started: it must not outlive the run.
        std::lock_guard lock(state->mutex);
        // Together with the process test in endAsyncRun this covers both orders: a stop before
        // this point is seen in the flag, and a later one finds a started child to signal.
        if (state->terminated) {
            task->terminate();
            return;
        }
    }
    // This function owns the descriptor from here on and closes it after the loop.
    const int fd = task->takeStandardOutputFd();
    char buffer[65536];
    bool stopped = false;
    while (fd >= 0) {
        // Both revents start at zero, so the wake test below is false when the eventfd could not
        // be made and only the first entry is polled.
        pollfd fds[2] = {pollfd{fd, POLLIN, 0}, pollfd{state->wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, state->wakeFd >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            TWException::logException(QStringLiteral("NSFileHandleOperationException"),
                                      QString::fromLocal8Bit(std::strerror(errno)),
                                      "-[TWTaskEx launchAsyncTask]");
            break;
        }
        // The wake is tested before the data, so output still waiting in the pipe is dropped once
        // the run is stopped.
        if (fds[1].revents & POLLIN) {
            stopped = true; // terminateAsyncTask: the handler has been let go
            break;
        }
        // A hang-up can arrive while bytes are still in the pipe, so it leads to a read as well;
        // only a read of 0 bytes marks the end.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            TWException::logException(QStringLiteral("NSFileHandleOperationException"),
                                      QString::fromLocal8Bit(std::strerror(errno)),
                                      "-[TWTaskEx launchAsyncTask]");
            break;
        }
        if (n == 0)
            break;
        // Each delivery holds at most 65536 bytes: 150000 bytes arrive in three or more pieces,
        // followed by the empty one. A piece can end in the middle of a multi-byte character.
        asyncTaskReturnData(QByteArray(buffer, static_cast<qsizetype>(n)), state);
    }
    if (fd >= 0)
        ::close(fd);
    if (!stopped)
        deliverEnd();
}

// Runs the handler on the reader thread. An empty array is the end signal and also closes the run,
// so a non-empty chunk must be passed for anything else.
void TWTaskEx::asyncTaskReturnData(const QByteArray &data, const std::shared_ptr<AsyncState> &state)
{
    {
        AsyncHandler handler;
        QVariant object;
        {
            std::lock_guard lock(state->mutex);
            handler = state->handler;
            object = state->object;
        }
        // The copies keep the handler and the object alive while the delivery runs.
        if (handler)
            handler(data, this, object);
    }
    if (data.isEmpty())
        endAsyncRun(state);
}

void TWTaskEx::terminateAsyncTask()
{
    std::shared_ptr<AsyncState> state;
    {
        std::lock_guard lock(m_taskMutex);
        state = m_async;
    }
    // Naming the run that was current means that a newer run started in between is left alone.
    endAsyncRun(state);
}

// Detaches the run under the task mutex, then drops its handler and wakes the reader under the
// run's own mutex. A second call for the same run does no harm: it finds the run no longer current
// and merely clears it again. A null run means whichever one is current.
void TWTaskEx::endAsyncRun(const std::shared_ptr<AsyncState> &run)
{
    std::shared_ptr<AsyncState> state;
    TWTaskRef task;
    {
        std::lock_guard lock(m_taskMutex);
        // A run that has already been replaced by a newer one leaves the newer one alone.
        if (run && m_async != run) {
            state = run;
        } else {
            state = std::move(m_async);
            m_async.reset();
            task = std::move(m_task);
            m_task.reset();
        }
    }
    if (state) {
        std::lock_guard lock(state->mutex);
        state->handler = nullptr;
        state->object = QVariant();
        state->terminated = true;
        if (state->wakeFd >= 0) {
            const std::uint64_t one = 1;
            // An eventfd takes exactly eight bytes. The reader does not read the counter back, so
            // it stays readable and even a wake written before the poll begins is seen.
            [[maybe_unused]] const ssize_t n = ::write(state->wakeFd, &one, sizeof one);
        }
    }
    // The task is set only when the current run was taken, so a replaced run's child gets no
    // signal here. After a normal end of output this also ends a child that closed its output but
    // is still running.
    if (task && task->processIdentifier() > 0)
        task->terminate();
}
