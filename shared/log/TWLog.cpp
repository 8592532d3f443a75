/*
 * Turns log calls into lines in a rotating file, with one background queue doing the writing. A
 * call is formatted, offered to the calling thread's LineCapture, trimmed and queued by
 * appendTextToLog; appendLogOnThread later stamps it with the date and writes it, starting a new
 * generation once the size limit is reached. The name, the descriptor and the queue pointer each
 * have their own mutex, while the counters are atomic. willTerminate drains or cancels the queue
 * and then closes the file, after which new lines are dropped. TWException builds its exception
 * reports on top of this.
 */
#include "TWLog.h"

#include "Bundle.h"
#include "Machine.h"
#include "MainThread.h"
#include "OperationQueue.h"
#include "TWLocalPaths.h"
#include "TWOSDetect.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cxxabi.h>
#include <exception>
#include <fcntl.h>
#include <typeinfo>
#include <unistd.h>

namespace {

std::once_flag g_once;
TWLog *g_shared = nullptr;
std::terminate_handler g_previousTerminate = nullptr;

void printOut(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void printOut(const QString &text)
{
    printOut(text.toUtf8());
}

QString trimmed(const QString &text)
{
    return text.trimmed();
}

// The switch counts as on only for the string "1" or a number equal to 1. A missing key or a
// string such as "yes" leaves logging enabled.
bool loggingSwitchedOff()
{
    const QVariant v = TWLocalPaths::globalSwitches().value(QStringLiteral("disable-logging"));
    if (v.typeId() == QMetaType::QString)
        return v.toString() == QLatin1String("1");
    if (platform::UserDefaults::isNumber(v))
        return v.toDouble() == 1.0;
    return false;
}

// Rethrowing the current exception is the way to reach its what() text; one not derived from
// std::exception keeps the default reason. The log is flushed before the previous handler runs,
// because that handler normally ends the process.
[[noreturn]] void terminateHandler()
{
    QString reason = QStringLiteral("Unknown exception");
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception &e) {
            reason = QString::fromUtf8(e.what());
        } catch (...) {
        }
    }
    TWLog::uncaughtExceptionHandler(reason);
    if (g_previousTerminate)
        g_previousTerminate();
    std::abort();
}

} // namespace

TWLog::TWLog()
    : m_writeQueue(std::make_unique<platform::OperationQueue>(1))
{}

TWLog::~TWLog() = default;

TWLog *TWLog::sharedController()
{
    std::call_once(g_once, [] {
        // Qt makes what a date needs to print itself (locale, time zone) on first use and tears it down at exit
        // in the reverse order. Print one date before the log exists, so that it outlives the log's writer,
        // which may still stamp a line while the process exits.
        (void)platform::describeDate(QDateTime::currentDateTime());
        // Lives for the whole process, like every shared controller.
        static TWLog instance;
        g_shared = &instance;
        // Only an application object that exists at the first sharedController() call gets
        // connected; without one, willTerminate() has to be called by other means.
        if (QCoreApplication *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [] { TWLog::willTerminate(); });
        g_previousTerminate = std::set_terminate(terminateHandler);
    });
    return g_shared;
}

QString TWLog::appName() const
{
    std::lock_guard lock(m_nameMutex);
    // Null means no name was set, so the executable's base name is used. An empty but non-null
    // name is returned as it is.
    if (!m_appName.isNull())
        return m_appName;
    return QFileInfo(platform::Bundle::mainBundle().executablePath()).completeBaseName();
}

void TWLog::setAppName(const QString &name)
{
    std::lock_guard lock(m_nameMutex);
    m_appName = name;
}

bool TWLog::hasOpenFile() const
{
    std::lock_guard lock(m_fileMutex);
    return m_fd >= 0;
}

QString TWLog::logFolder()
{
    return TWLocalPaths::logDirectory(!platform::Machine::isRoot()) + QStringLiteral("/Tarnwell");
}

QString TWLog::currentPath() const
{
    return logFolder() + QLatin1Char('/') + appName() + QStringLiteral(".1.log");
}

// Takes m_fileMutex, which is not recursive, so the caller must not hold it. With m_fd back at -1,
// the next line written reopens the file through openCurrentForAppend().
void TWLog::closeFile()
{
    std::lock_guard lock(m_fileMutex);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void TWLog::createNewLog()
{
    sharedController()->createNewLogImpl(QString());
}

void TWLog::createNewLog(const QString &name)
{
    sharedController()->createNewLogImpl(name);
}

// Runs on the caller's thread, or on the writer's when a generation is full. The file is closed
// first because an open descriptor would follow the renamed file and keep writing to the old
// generation. After an early return for a failed step m_fd stays -1, and the next line tries to
// open the current path again.
void TWLog::createNewLogImpl(const QString &name)
{
    closeFile();
    if (loggingSwitchedOff()) {
        printOut(QByteArrayLiteral("Logging is disabled\n"));
        m_loggingDisabled = true;
        return;
    }
    // The given name matters only when appName() is empty; a name already set, or one taken from
    // the executable, wins.
    if (!name.isEmpty() && appName().isEmpty())
        setAppName(name);
    m_bytesWritten = 0;
    if (appName().isEmpty())
        setAppName(QStringLiteral("Unknown"));

    const QString folder = logFolder();
    const QString base = folder + QLatin1Char('/') + appName();
    const QString current = base + QStringLiteral(".1.log");
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        printOut(platform::format(QStringLiteral("Unable to create folder %s.\n"), folder));
        return;
    }
    if (QFileInfo::exists(current)) {
        const QString oldest = base + QStringLiteral(".5.log");
        if (QFileInfo::exists(oldest))
            QFile::remove(oldest);
        // Goes from the highest number down, so each target has already been vacated: 4 to 5, 3 to
        // 4, 2 to 3, 1 to 2. Counting upwards would rename 1 over 2 and lose a generation. Gaps in
        // the numbering are skipped.
        for (long n = kGenerations - 1; n >= 1; --n) {
            const QString from = platform::format(QStringLiteral("%@.%li.log"), base, n);
            const QString to = platform::format(QStringLiteral("%@.%li.log"), base, n + 1);
            if (!QFileInfo::exists(from))
                continue;
            if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
                printOut(platform::format(QStringLiteral("Unable to move file %s to %s.\n"), from, to));
                return;
            }
        }
    }
    {
        // Creates the empty current file, which the open() below relies on since it does not pass
        // O_CREAT.
        QSaveFile empty(current);
        if (!empty.open(QIODevice::WriteOnly) || !empty.commit()) {
            printOut(
                platform::format(QStringLiteral("Unable to create log file %s - %s\n"), current, empty.errorString()));
            return;
        }
    }
    {
        // The lock ends with this block. The appendLog() further down may wait for the writer,
        // which needs m_fileMutex, so holding it until then would deadlock.
        std::lock_guard lock(m_fileMutex);
        m_fd = ::open(QFile::encodeName(current).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (m_fd < 0)
            return;
    }
    const platform::Bundle &bundle = platform::Bundle::mainBundle();
    const QString now = platform::describeDate(QDateTime::currentDateTime());
    fastAppendLog(QStringLiteral("Log started: %@\n"), now);
    const QVariant version = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion"));
    if (version.isValid())
        fastAppendLog(QStringLiteral("Version: %@\n"), version);
    fastAppendLog(QStringLiteral("Path: %@\n"), bundle.executablePath());
    // Pages times page size, in units of 1024 cubed: 4194304 pages of 4096 bytes give 16.00.
    // Multiplying as double keeps the product from overflowing a long.
    const double memoryGB = static_cast<double>(::sysconf(_SC_PHYS_PAGES))
                            * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0 / 1024.0 / 1024.0;
    appendLog(QStringLiteral("System: %@, %li CPU(s), %0.2f GB RAM\n"),
              TWOSDetect::systemDescription(),
              static_cast<long>(QThread::idealThreadCount()),
              memoryGB);
    if constexpr (sizeof(void *) == 8)
        fastAppendLog(QStringLiteral("Running in 64-bit mode\n"));
    else
        fastAppendLog(QStringLiteral("Running in 32-bit mode\n"));
}

namespace {
// The innermost capture of this thread, or null. Being per thread, it needs no lock and does not
// see lines logged by other threads.
thread_local TWLog::LineCapture *t_lineCapture = nullptr;
}

TWLog::LineCapture::LineCapture()
    : m_outer(t_lineCapture)
{
    t_lineCapture = this;
}

// Restores the enclosing capture, so captures must be destroyed in reverse order of construction
// and on the thread that made them.
TWLog::LineCapture::~LineCapture()
{
    t_lineCapture = m_outer;
}

void TWLog::appendFormatted(const QString &text, bool mayWait)
{
    // Captured before queueing, so a capture receives its lines even when logging is disabled or
    // the queue is gone.
    if (t_lineCapture) {
        const QString line = trimmed(text);
        if (!line.isEmpty())
            t_lineCapture->m_lines.append(line);
    }
    TWLog *log = sharedController();
    log->appendTextToLog(text);
    if (!mayWait)
        return;
    // The counter normally includes the line just queued: a 40-character line behind 80 queued
    // characters makes 120, so the caller does not wait. The main thread is never held up here.
    if (!platform::MainThread::isMainThread() && text.size() >= 1 && text.size() <= 99
        && log->m_bytesInQueue.load() <= 99)
        finishWriting();
}

void TWLog::logAndPrint(const QString &text)
{
    const QString line = trimmed(text);
    // Passed as an argument to "%@" rather than as the format, so percent signs within the text
    // are not read as specifiers.
    appendLog(QStringLiteral("%@"), line);
    QString printed = line;
    printed.remove(QStringLiteral("%@"));
    printed.remove(QChar(0));
    printOut(printed + QLatin1Char('\n'));
}

void TWLog::appendTextToLog(const QString &text)
{
    const QString line = trimmed(text);
    if (line.isEmpty())
        return;
    // Held across both the check and addOperation(), so willTerminate() cannot take the queue away
    // in between.
    std::lock_guard lock(m_queueMutex);
    if (!m_writeQueue)
        return;
    // Added before the operation is queued; otherwise the writer could subtract first and wrap the
    // unsigned counter. It counts characters of the trimmed line, the same size
    // appendLogOnThread() subtracts.
    m_bytesInQueue += static_cast<std::uint64_t>(line.size());
    m_writeQueue->addOperation([this, line] { appendLogOnThread(line); });
}

// Creates the folder and file if needed, so logging works without a prior createNewLog().
// currentPath() locks m_nameMutex while m_fileMutex is held; code needing both must keep that
// order.
bool TWLog::openCurrentForAppend()
{
    std::lock_guard lock(m_fileMutex);
    if (m_fd >= 0)
        return true;
    const QString path = currentPath();
    QDir().mkpath(logFolder());
    m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    return m_fd >= 0;
}

void TWLog::appendLogOnThread(const QString &text)
{
    try {
        if (!m_loggingDisabled) {
            if (!openCurrentForAppend()) {
                printOut(platform::format(QStringLiteral("Unable to log the following information: %s\n"), text));
                printOut(QByteArrayLiteral("Unable to open log for output\n"));
            } else {
                const QByteArray line = platform::format(QStringLiteral("%@ - %@\n"),
                                                         platform::describeDate(QDateTime::currentDateTime()),
                                                         text)
                                            .toUtf8();
                qsizetype written = 0;
                {
                    std::lock_guard lock(m_fileMutex);
                    // write() may accept only part of the line: if 25 of 60 bytes go out, the next
                    // pass sends the remaining 35. An interrupted call is retried and any other
                    // error abandons the rest. m_fd is checked again because another thread may
                    // have closed the file since it was opened.
                    while (written < line.size() && m_fd >= 0) {
                        const ssize_t n
                            = ::write(m_fd, line.constData() + written, static_cast<size_t>(line.size() - written));
                        if (n < 0) {
                            if (errno == EINTR)
                                continue;
                            break;
                        }
                        written += n;
                    }
                }
                m_bytesWritten += static_cast<std::uint64_t>(written);
                // Checked after a line is written, so a generation can slightly exceed the limit:
                // 499990 bytes plus a 60-byte line ends at 500050. This must stay outside the lock
                // above, since createNewLogImpl() takes m_fileMutex itself.
                if (m_bytesWritten.load() >= kMaxGenerationBytes) {
                    createNewLogImpl(appName());
                    appendLog(QStringLiteral("Log truncated at 500KB"));
                }
            }
        }
    } catch (const std::exception &e) {
        if (!m_loggingDisabled)
            printOut(platform::format(QStringLiteral("Exception writing to log: %s\n"), e.what()));
    }
    // Reached also when logging is disabled, the open fails or a standard exception was caught, so
    // the counter does not keep characters of lines already handled.
    m_bytesInQueue -= static_cast<std::uint64_t>(text.size());
}

void TWLog::finishWriting()
{
    TWLog *log = sharedController();
    platform::OperationQueue *queue = nullptr;
    {
        // Only the pointer is read under the lock. Waiting while holding it would deadlock with a
        // writer that starts a new generation, because its header lines go through
        // appendTextToLog().
        std::lock_guard lock(log->m_queueMutex);
        queue = log->m_writeQueue.get();
    }
    if (queue)
        queue->waitUntilAllOperationsAreFinished();
}

QStringList TWLog::availableLogs()
{
    const QString folder = TWLocalPaths::logDirectory(true) + QStringLiteral("/Tarnwell");
    const QString name = sharedController()->appName();
    QStringList out;
    for (long n = 1; n <= kGenerations; ++n) {
        const QString path = platform::format(QStringLiteral("%@/%@.%li.log"), folder, name, n);
        if (QFileInfo::exists(path))
            out << path;
    }
    return out;
}

// A second call finds no queue and returns at once. The name and descriptor are reset last, since
// a line still being written uses both.
void TWLog::willTerminate()
{
    TWLog *log = sharedController();
    platform::OperationQueue *queue = nullptr;
    {
        std::lock_guard lock(log->m_queueMutex);
        queue = log->m_writeQueue.get();
    }
    if (!queue)
        return;
    // With 20 or more lines waiting the program does not wait for them.
    if (queue->waitingCount() < 20)
        queue->waitUntilAllOperationsAreFinished();
    else
        queue->cancelAllOperations();
    // The queue is moved out under the lock but destroyed after it is released, so a last
    // operation can still call appendTextToLog(), which then finds no queue and drops its line.
    std::unique_ptr<platform::OperationQueue> released;
    {
        std::lock_guard lock(log->m_queueMutex);
        released = std::move(log->m_writeQueue);
    }
    released.reset(); // lets a line being written finish
    // Cancelled operations never subtract their size, so the counter is cleared here.
    log->m_bytesInQueue = 0;
    log->setAppName(QString());
    log->closeFile();
}

void TWLog::uncaughtExceptionHandler(const QString &reason)
{
    appendLogAndPrint(QStringLiteral("%@"), reason);
    finishWriting();
}

QString TWException::nameOf(const std::exception &exception)
{
    if (const auto *named = dynamic_cast<const TWNamedException *>(&exception))
        return named->name();
    int status = 0;
    const char *mangled = typeid(exception).name();
    // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter. If demangling
    // fails, the mangled name is returned instead.
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                      std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

QString TWException::logException(const QString &name, const QString &reason, const char *method)
{
    const QString text
        = platform::format(QStringLiteral("Exception in %s. %@ - %@."), method ? method : "", name, reason);
    TWLog::appendLogAndPrint(QStringLiteral("%@"), text);
    return text;
}

QString TWException::logException(const std::exception &exception, const char *method)
{
    return logException(nameOf(exception), QString::fromUtf8(exception.what()), method);
}

// Compares names, not C++ types, so a TWNamedException matches only if it was built with exactly
// this name.
bool TWException::didTimeout(const std::exception &exception)
{
    return nameOf(exception) == QLatin1String("NSPortTimeoutException");
}
