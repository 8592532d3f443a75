#include "RunningProcesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

const QString kDeletedSuffix = QStringLiteral(" (deleted)");

QString procPath(pid_t pid, const char *entry)
{
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(entry));
}

// The real user id of a process ("Uid:" of its status, the first of four); none when it cannot be read.
std::optional<uid_t> realUser(pid_t pid)
{
    QFile status(procPath(pid, "status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        bool ok = false;
        const uint uid = fields.value(0).toUInt(&ok);
        return ok ? std::optional<uid_t>(uid) : std::nullopt;
    }
    return std::nullopt;
}

// Field 22 of /proc/<pid>/stat, counted after the command name, which may hold blanks and parentheses.
std::optional<quint64> startTicks(pid_t pid)
{
    QFile record(procPath(pid, "stat"));
    if (!record.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = record.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // After ") " come the fields from the third on: state is field 3, start time field 22.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    bool ok = false;
    const quint64 ticks = fields.value(22 - 3).toULongLong(&ok);
    return ok ? std::optional<quint64>(ticks) : std::nullopt;
}

// The executable as the kernel names it, without the mark of a removed file; empty for kernel threads,
// ended processes and processes this user may not look into.
QString executableOf(pid_t pid)
{
    QString target = QFile::symLinkTarget(procPath(pid, "exe"));
    if (target.endsWith(kDeletedSuffix))
        target.chop(kDeletedSuffix.size());
    return target;
}

// A path with the links of its folders resolved; the last component is kept as it is named, so that a
// removed file still has a path to compare with.
QString resolvedPath(const QString &path)
{
    const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
}

QList<RunningProcesses::Process> processesWhere(const std::function<bool(pid_t, const QString &)> &matches)
{
    QList<RunningProcesses::Process> found;
    const uid_t user = ::getuid();
    const pid_t self = ::getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isNumber = false;
        const pid_t pid = pid_t(entry.toInt(&isNumber));
        if (!isNumber || pid <= 0 || pid == self || realUser(pid) != user)
            continue;
        const QString executable = executableOf(pid);
        if (executable.isEmpty() || !matches(pid, executable))
            continue;
        const std::optional<quint64> ticks = startTicks(pid);
        if (ticks)
            found.append({pid, executable, *ticks});
    }
    return found;
}

int openProcess(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

bool sendSignal(int processFd, pid_t pid, int signal)
{
#ifdef SYS_pidfd_send_signal
    if (processFd >= 0)
        return ::syscall(SYS_pidfd_send_signal, processFd, signal, nullptr, 0) == 0;
#endif
    return ::kill(pid, signal) == 0;
}

} // namespace

QList<RunningProcesses::Process> RunningProcesses::runningExecutable(const QString &path)
{
    const QString wanted = resolvedPath(path);
    struct stat file = {};
    const bool exists = ::stat(QFile::encodeName(path).constData(), &file) == 0;
    return processesWhere([&](pid_t pid, const QString &executable) {
        if (executable == wanted)
            return true;
        // Another name of the same file.
        struct stat running = {};
        return exists && ::stat(QFile::encodeName(procPath(pid, "exe")).constData(), &running) == 0
               && running.st_dev == file.st_dev && running.st_ino == file.st_ino;
    });
}

QList<RunningProcesses::Process> RunningProcesses::runningInsideBundle(const QString &bundlePath)
{
    QString folder = QFileInfo(bundlePath).canonicalFilePath();
    if (folder.isEmpty())
        folder = resolvedPath(bundlePath);
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return processesWhere([&](pid_t, const QString &executable) { return executable.startsWith(prefix); });
}

int RunningProcesses::signalProcesses(const QList<Process> &processes, int signal)
{
    int signalled = 0;
    for (const Process &process : processes) {
        const int processFd = openProcess(process.pid);
        if (processFd < 0 && errno != ENOSYS)
            continue; // ended meanwhile
        // Checked through the descriptor's process: the same start and the same file, still this user's.
        const bool same = startTicks(process.pid) == process.startTicks
                          && executableOf(process.pid) == process.executable && realUser(process.pid) == ::getuid();
        if (same && sendSignal(processFd, process.pid, signal))
            ++signalled;
        if (processFd >= 0)
            ::close(processFd);
    }
    return signalled;
}

} // namespace platform
