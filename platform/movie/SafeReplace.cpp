/*
 * Puts a newly written file under a name that may already be in use, working on directory entries
 * and leaving the content to the caller's writer. replaceFile drives it: createTemporary opens a
 * free hidden name found by uniqueFilename, the writer fills that descriptor, and uniqueFilename
 * then picks the name the old file waits under. Whether the old file was linked or moved there
 * decides how the new one is moved in and how a failure is undone. On the successful path the
 * folder is synced before the hook hears of a step.
 */
#include "SafeReplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

void setError(QString *errorText, const QString &text)
{
    if (errorText)
        *errorText = text;
}

bool exists(const QString &path)
{
    // lstat does not follow links, so a dangling symbolic link counts as a taken name.
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// A move that never replaces an existing file.
bool moveNoReplace(const QString &from, const QString &to)
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (::syscall(SYS_renameat2, AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // These two errors mean that the file system or the kernel lacks the no-replace rename;
    // others, such as EEXIST, are final. The fallback link also fails on an existing name, so it
    // overwrites nothing either.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::link(a.constData(), b.constData()) != 0)
        return false;
    return ::unlink(a.constData()) == 0;
}

// Makes a changed name durable by syncing the directory that holds it. A failure is ignored.
void syncFolder(const QString &path)
{
    const int fd
        = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

QString SafeReplace::uniqueFilename(const QString &path)
{
    if (!exists(path))
        return path;
    const QFileInfo info(path);
    // Only the last extension is split off: "a.tar.gz" becomes "a.tar 2.gz".
    const QString suffix = info.fileName().contains(QLatin1Char('.')) ? info.suffix() : QString();
    QString stem = path;
    if (!suffix.isEmpty())
        stem.chop(suffix.size() + 1);
    for (long number = 2;; ++number) {
        QString candidate = stem + QStringLiteral(" %1").arg(number);
        if (!suffix.isEmpty())
            candidate += QLatin1Char('.') + suffix;
        if (!exists(candidate))
            return candidate;
    }
}

int SafeReplace::createTemporary(const QString &destination, QString *temporaryPath)
{
    const QFileInfo info(destination);
    const QString hidden = QStringLiteral("%1/.%2").arg(info.absolutePath(), info.fileName());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Taken names (a file, a link, anything) are left alone: the next free one is tried.
        const QString candidate = uniqueFilename(hidden);
        const int fd = ::open(
            QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *temporaryPath = candidate;
            return fd;
        }
        // EEXIST means the name was taken after the check, so the search runs again; other errors
        // end it.
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

bool SafeReplace::replaceFile(const QString &destination, const Writer &write, QString *errorText, const StepHook &hook)
{
    const auto step = [&hook](const char *name) {
        if (hook)
            hook(name);
    };
    const QString target = QFileInfo(destination).absoluteFilePath();
    QString temporary;
    const int fd = createTemporary(target, &temporary);
    if (fd < 0) {
        setError(errorText,
                 QStringLiteral("Cannot create a temporary file beside %1: %2")
                     .arg(target, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    QString writeError;
    // The descriptor is closed here afterwards, so the writer must leave it open.
    const bool written = write(temporary, fd, &writeError);
    ::close(fd);
    if (!written) {
        QFile::remove(temporary);
        setError(errorText, writeError.isEmpty() ? QStringLiteral("Cannot write %1").arg(temporary) : writeError);
        return false;
    }
    syncFolder(temporary);
    step("written");

    QString aside;
    bool linked = false;
    if (exists(target)) {
        aside = uniqueFilename(target);
        const QByteArray from = QFile::encodeName(target);
        const QByteArray to = QFile::encodeName(aside);
        linked = ::link(from.constData(), to.constData()) == 0;
        if (!linked && !moveNoReplace(target, aside)) {
            // The destination is untouched; the hidden temporary file stays for the user.
            setError(errorText, QStringLiteral("Failed to move existing file."));
            return false;
        }
        syncFolder(target);
        step("set-aside");
    }
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(target);
    // A plain rename may replace the target only while the old content has a second name.
    // Otherwise the target should be vacant, and a file that appeared there meanwhile is kept.
    const bool moved = linked ? ::rename(from.constData(), to.constData()) == 0 : moveNoReplace(temporary, target);
    if (!moved) {
        // When linked, the target still names the old file, so dropping the extra name is enough.
        if (!aside.isEmpty()) {
            if (linked)
                ::unlink(QFile::encodeName(aside).constData());
            else
                moveNoReplace(aside, target);
        }
        setError(errorText, QStringLiteral("Failed to move file."));
        return false;
    }
    syncFolder(target);
    step("moved-in");
    if (!aside.isEmpty()) {
        ::unlink(QFile::encodeName(aside).constData());
        syncFolder(target);
    }
    step("removed");
    return true;
}

} // namespace platform
