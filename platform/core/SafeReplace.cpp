#include "SafeReplace.h"

#include "FileDescriptor.h"
#include "FileTree.h"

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

void setReplaceError(QString *errorText, const QString &text)
{
    if (errorText)
        *errorText = text;
}

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool exists(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool isFolder(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A move that never replaces an existing item.
bool moveNoReplace(const QString &from, const QString &to)
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (::syscall(SYS_renameat2, AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::link(a.constData(), b.constData()) != 0)
        return false;
    return ::unlink(a.constData()) == 0;
}

void syncFolder(const QString &path)
{
    const int fd
        = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The folder holding a path, opened for the *at calls of FileTree, and the path's last component.
struct Parent
{
    FileDescriptor folder;
    QByteArray name;
};

Parent parentOf(const QString &path)
{
    const QFileInfo info(path);
    return Parent{
        FileDescriptor(::open(QFile::encodeName(info.absolutePath()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
        QFile::encodeName(info.fileName())};
}

// Renames (move) or copies an item to a path where nothing is (EEXIST otherwise); 0 or an errno value (EXDEV: a
// rename across file systems, which is left to the caller).
int transferItem(const QString &from, const QString &to, SafeReplace::Transfer transfer)
{
    const Parent source = parentOf(from);
    const Parent target = parentOf(to);
    if (!source.folder.isOpen() || !target.folder.isOpen())
        return errno ? errno : ENOENT;
    if (transfer == SafeReplace::Transfer::Copy)
        return filetree::copyAt(
            source.folder.get(), source.name.constData(), target.folder.get(), target.name.constData());
    if (::renameat2(source.folder.get(),
                    source.name.constData(),
                    target.folder.get(),
                    target.name.constData(),
                    RENAME_NOREPLACE)
        == 0)
        return 0;
    const int error = errno;
    if (error == EXDEV)
        return EXDEV;
    // File systems that cannot rename without replacing: FileTree's own way round.
    return filetree::moveAt(source.folder.get(), source.name.constData(), target.folder.get(), target.name.constData());
}

int removeItem(const QString &path)
{
    const Parent parent = parentOf(path);
    return parent.folder.isOpen() ? filetree::removeAt(parent.folder.get(), parent.name.constData()) : errno;
}

// The hidden name beside the destination where new items go: ".name".
QString hiddenBeside(const QString &target)
{
    const QFileInfo info(target);
    return QStringLiteral("%1/.%2").arg(info.absolutePath(), info.fileName());
}

// Steps 2 to 4: the new item, already at `beside`, takes the target's place. undo takes the new item away again
// when it could not take that place.
bool swapIn(const QString &target,
            const QString &beside,
            QString *errorText,
            const SafeReplace::StepHook &hook,
            const SafeReplace::Disposal &dispose,
            const std::function<void()> &undo)
{
    const auto step = [&hook](const char *name) {
        if (hook)
            hook(name);
    };
    QString aside;
    bool linked = false;
    bool exchanged = false;
    if (exists(target)) {
        aside = SafeReplace::uniqueFilename(target);
        // A file replaced by a file keeps its name all along: a second link is made aside and the new file is
        // renamed over the old one. Anything else is exchanged with the new item in one step where the file
        // system can (the old item then leaves the hidden name for the numbered one), else renamed aside.
        if (!isFolder(target) && !isFolder(beside))
            linked = ::link(QFile::encodeName(target).constData(), QFile::encodeName(aside).constData()) == 0;
        if (!linked
            && ::renameat2(AT_FDCWD,
                           QFile::encodeName(beside).constData(),
                           AT_FDCWD,
                           QFile::encodeName(target).constData(),
                           RENAME_EXCHANGE)
                   == 0) {
            exchanged = true;
            syncFolder(target);
            if (!moveNoReplace(beside, aside))
                aside = beside;
        } else if (!linked && !moveNoReplace(target, aside)) {
            setReplaceError(errorText, QStringLiteral("Failed to move existing file."));
            if (undo)
                undo();
            return false;
        }
        syncFolder(target);
        step("set-aside");
    }
    if (!exchanged) {
        const QByteArray from = QFile::encodeName(beside);
        const QByteArray to = QFile::encodeName(target);
        const bool moved = linked ? ::rename(from.constData(), to.constData()) == 0 : moveNoReplace(beside, target);
        if (!moved) {
            if (!aside.isEmpty()) {
                if (linked)
                    ::unlink(QFile::encodeName(aside).constData());
                else
                    moveNoReplace(aside, target);
            }
            setReplaceError(errorText, QStringLiteral("Failed to move file."));
            if (undo)
                undo();
            return false;
        }
    }
    syncFolder(target);
    step("moved-in");
    if (!aside.isEmpty()) {
        const bool disposed = dispose ? dispose(aside) : removeItem(aside) == 0;
        if (!disposed)
            setReplaceError(errorText, QStringLiteral("Failed to remove old file"));
        syncFolder(target);
    }
    step("removed");
    return true;
}

} // namespace

QString SafeReplace::uniqueFilename(const QString &path)
{
    if (!exists(path))
        return path;
    const QFileInfo info(path);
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
    const QString hidden = hiddenBeside(destination);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Taken names (a file, a link, anything) are left alone: the next free one is tried.
        const QString candidate = uniqueFilename(hidden);
        const int fd = ::open(
            QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *temporaryPath = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

bool SafeReplace::replaceFile(
    const QString &destination, const Writer &write, QString *errorText, const StepHook &hook, const Disposal &dispose)
{
    const QString target = QFileInfo(destination).absoluteFilePath();
    QString temporary;
    const int fd = createTemporary(target, &temporary);
    if (fd < 0) {
        setReplaceError(errorText,
                        QStringLiteral("Cannot create a temporary file beside %1: %2").arg(target, reason(errno)));
        return false;
    }
    QString writeError;
    const bool written = write(temporary, fd, &writeError);
    ::close(fd);
    if (!written) {
        QFile::remove(temporary);
        setReplaceError(errorText,
                        writeError.isEmpty() ? QStringLiteral("Cannot write %1").arg(temporary) : writeError);
        return false;
    }
    syncFolder(temporary);
    if (hook)
        hook("written");
    // When the old file cannot be set aside, the new one stays under its hidden name for the user.
    return swapIn(target, temporary, errorText, hook, dispose, {});
}

bool SafeReplace::replaceItem(const QString &destination,
                              const QString &source,
                              Transfer transfer,
                              QString *errorText,
                              const StepHook &hook,
                              const Disposal &dispose)
{
    const QString target = QDir::cleanPath(QFileInfo(destination).absoluteFilePath());
    const QString from = QDir::cleanPath(QFileInfo(source).absoluteFilePath());
    if (transfer == Transfer::Invalid || !exists(from)) {
        setReplaceError(errorText, QStringLiteral("There is no item at %1").arg(from));
        return false;
    }
    if (from == target || target.startsWith(from + QLatin1Char('/'))) {
        setReplaceError(errorText, QStringLiteral("%1 cannot take the place of %2").arg(from, target));
        return false;
    }
    // A move across file systems copies the item beside the destination and removes the original only once the
    // copy has taken the destination's place, so a failure on the way leaves the original where it was.
    Transfer way = transfer;
    const QString hidden = hiddenBeside(target);
    QString beside;
    int error = EEXIST;
    for (int attempt = 0; attempt < 1000 && (error == EEXIST || error == EXDEV); ++attempt) {
        // A name taken in the moment between the choice and the transfer is left alone: the next one is tried.
        beside = uniqueFilename(hidden);
        error = transferItem(from, beside, way);
        if (error == EXDEV)
            way = Transfer::Copy;
    }
    if (error != 0) {
        if (way == Transfer::Copy && error != EEXIST)
            removeItem(beside); // what the copy made before it failed
        setReplaceError(errorText, QStringLiteral("Cannot put %1 beside %2: %3").arg(from, target, reason(error)));
        return false;
    }
    syncFolder(beside);
    if (hook)
        hook("written");
    const bool replaced = swapIn(target, beside, errorText, hook, dispose, [&] {
        if (way == Transfer::Move)
            transferItem(beside, from, Transfer::Move);
        else
            removeItem(beside);
    });
    if (replaced && transfer == Transfer::Move && way == Transfer::Copy) {
        if (const int removeError = removeItem(from))
            setReplaceError(errorText, QStringLiteral("Cannot remove %1: %2").arg(from, reason(removeError)));
    }
    return replaced;
}

} // namespace platform
