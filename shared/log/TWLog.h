#pragma once

#include "Format.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace platform {
class OperationQueue;
}

// The program's own log: "<Logs>/Tarnwell/<name>.1.log", generations 1 to 5 rotated at each start, a
// generation cut at 500000 bytes. Lines are "<date> - <text>", written by one serial background writer so that
// callers on any thread never touch the file. "disable-logging" in "com.tarnwell.global.plist" turns it off.
class TWLog
{
public:
    static constexpr std::uint64_t kMaxGenerationBytes = 500000;
    static constexpr int kGenerations = 5;

    static TWLog *sharedController();

    static void createNewLog();
    static void createNewLog(const QString &name);

    // Formats the text ("%@" for any object, the C specifiers for numbers and C strings) and queues it. Off the
    // main thread, a short line (under 100 characters) logged while little is queued waits until it is written.
    template<typename... Args>
    static void appendLog(const QString &format, const Args &...args)
    {
        if (format.isNull())
            return;
        appendFormatted(platform::format(format, args...), true);
    }
    // The same, never waits.
    template<typename... Args>
    static void fastAppendLog(const QString &format, const Args &...args)
    {
        if (format.isNull())
            return;
        appendFormatted(platform::format(format, args...), false);
    }
    // Logs the formatted text literally and prints it on standard output as one line (without "%@" and NULs).
    template<typename... Args>
    static void appendLogAndPrint(const QString &format, const Args &...args)
    {
        if (format.isNull())
            return;
        logAndPrint(platform::format(format, args...));
    }

    // Blocks until every queued line has been handled. From the writer itself it only returns.
    static void finishWriting();
    // Paths of the generations 1 to 5 that exist in the user's log folder, the current one first.
    static QStringList availableLogs();
    // The program is ending: waits for the queued lines unless 20 or more wait, then closes the log.
    static void willTerminate();
    // Logs an exception that nobody caught, then waits for the log.
    static void uncaughtExceptionHandler(const QString &reason);

    // The folder of the log: the user's, or the local domain's when running as root.
    static QString logFolder();

    // While it lives, keeps a copy of every line the constructing thread logs (captures nest: the innermost
    // one gets the lines). A caller that reports why an operation failed takes the reason from the log.
    class LineCapture
    {
    public:
        LineCapture();
        ~LineCapture();
        LineCapture(const LineCapture &) = delete;
        LineCapture &operator=(const LineCapture &) = delete;
        const QStringList &lines() const { return m_lines; }

    private:
        friend class TWLog;
        LineCapture *m_outer = nullptr;
        QStringList m_lines;
    };

    void appendTextToLog(const QString &text);
    void appendLogOnThread(const QString &text);

    QString appName() const;
    void setAppName(const QString &name);
    bool hasOpenFile() const;
    std::uint64_t bytesWritten() const { return m_bytesWritten.load(); }
    std::uint64_t bytesInQueue() const { return m_bytesInQueue.load(); }
    bool loggingDisabled() const { return m_loggingDisabled.load(); }

    ~TWLog();

private:
    TWLog();
    TWLog(const TWLog &) = delete;
    TWLog &operator=(const TWLog &) = delete;

    static void appendFormatted(const QString &text, bool mayWait);
    static void logAndPrint(const QString &text);
    void createNewLogImpl(const QString &name);
    void closeFile();
    bool openCurrentForAppend();
    QString currentPath() const;

    mutable std::mutex m_nameMutex;
    QString m_appName;
    mutable std::mutex m_fileMutex;
    int m_fd = -1;
    std::atomic<std::uint64_t> m_bytesWritten{0};
    std::atomic<std::uint64_t> m_bytesInQueue{0};
    std::atomic<bool> m_loggingDisabled{false};
    std::mutex m_queueMutex;
    std::unique_ptr<platform::OperationQueue> m_writeQueue;
};

// A caught exception written to the log with the name of the method that caught it.
class TWException
{
public:
    // "Exception in <method>. <name> - <reason>." logged and printed literally; returns the text.
    static QString logException(const std::exception &exception, const char *method);
    static QString logException(const QString &name, const QString &reason, const char *method);
    // True for the timeout of a connection to another process ("NSPortTimeoutException").
    static bool didTimeout(const std::exception &exception);
    // The name an exception carries: a TWNamedException's own name, else its C++ type.
    static QString nameOf(const std::exception &exception);
};

// An exception that carries a name as well as a reason, for the places that tell exceptions apart by name.
class TWNamedException : public std::runtime_error
{
public:
    TWNamedException(const QString &name, const QString &reason)
        : std::runtime_error(reason.toStdString())
        , m_name(name)
    {}
    QString name() const { return m_name; }

private:
    QString m_name;
};
