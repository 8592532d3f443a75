/*
 * Reaches files, folders and links below one opened folder by descriptor instead of by absolute
 * path. A relative path is first split and filtered by components(), then opened by openBeneath(),
 * which asks the kernel to refuse links or walks the components itself. Operations on a single
 * name (makeLink, removeEntry, writeWhole) first get the containing folder from parentOf() and
 * then use an "at" call with the bare name. Results travel through errno, so an error is saved
 * before any cleanup call that could overwrite it.
 */
#include "BeneathFolder.h"

#include "SafeFile.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// The components of a path taken relative to the folder; none (and EINVAL) when one is "..".
bool components(const QString &relative, QList<QByteArray> *parts)
{
    parts->clear();
    // Empty parts and "." are dropped, so "/a//./b/" becomes a, b: a leading slash still means
    // below the folder.
    for (const QString &component : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (component == QLatin1String("."))
            continue;
        // Refused wherever it stands: "a/../b" fails too, though it would stay inside.
        if (component == QLatin1String("..")) {
            errno = EINVAL;
            return false;
        }
        parts->append(QFile::encodeName(component));
    }
    return true;
}

QByteArray joined(const QList<QByteArray> &parts)
{
    QByteArray path;
    for (const QByteArray &part : parts) {
        if (!path.isEmpty())
            path += '/';
        path += part;
    }
    // An empty path makes openat fail with ENOENT; "." names the folder itself.
    return path.isEmpty() ? QByteArray(".") : path;
}

// The last component of the path is a symbolic link (the path's folders are not followed either).
bool isLinkAt(int folder, const QByteArray &path)
{
    struct stat info = {};
    return ::fstatat(folder, path.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// openat2 below the folder without following any link; where the kernel lacks openat2, the path is walked one
// component at a time with O_NOFOLLOW.
int openBeneath(int folder, const QByteArray &path, int flags, mode_t mode)
{
    open_how how = {};
    how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    // openat2 answers EINVAL for a nonzero mode when nothing is created, where open(2) ignores it.
    // The O_TMPFILE mask includes the O_DIRECTORY bit, so folder opens also take the first branch
    // and have to pass 0 as their mode.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long opened = ::syscall(SYS_openat2, folder, path.constData(), &how, sizeof how);
    if (opened < 0 && errno == ENOTDIR && (flags & O_DIRECTORY) && isLinkAt(folder, path))
        errno = ELOOP; // a link where a folder was expected: say so
    // Only ENOSYS leads to the walk below; any other error is the answer, so a refused link is not
    // tried again by other means.
    if (opened >= 0 || errno != ENOSYS)
        return static_cast<int>(opened);
    const QList<QByteArray> parts = path.split('/');
    // A duplicate, because the walk closes each folder as it moves on and the caller's descriptor
    // has to stay open.
    int current = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    // Stops before the last component: for "a/b/c" it opens a, then b, and leaves c to the final
    // openat with the caller's flags. A single component skips the loop.
    for (qsizetype index = 0; current >= 0 && index + 1 < parts.size(); ++index) {
        const int next = ::openat(current, parts[index].constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(current);
        errno = saved;
        current = next;
    }
    if (current < 0)
        return -1;
    const int fd = ::openat(current, parts.last().constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    const int saved = errno;
    ::close(current);
    errno = saved;
    return fd;
}

void setError(int *error, int value)
{
    if (error)
        *error = value;
}

} // namespace

BeneathFolder BeneathFolder::open(const QString &path, int *error)
{
    BeneathFolder folder;
    // O_PATH needs no read permission on the folder; the descriptor serves as a starting point for
    // the "at" calls, not for reading entries.
    folder.m_fd = FileDescriptor(::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    folder.m_path = path;
    setError(error, folder.m_fd.isOpen() ? 0 : errno);
    return folder;
}

BeneathFolder BeneathFolder::openSubfolder(const QString &relative, int *error) const
{
    BeneathFolder folder;
    QList<QByteArray> parts;
    if (!components(relative, &parts)) {
        setError(error, errno);
        return folder;
    }
    folder.m_fd = FileDescriptor(openBeneath(m_fd.get(), joined(parts), O_PATH | O_DIRECTORY, 0));
    // Built from the filtered components, so "a/./b" below "/srv" gives "/srv/a/b". It is set even
    // when the opening failed; isValid() tells the two apart.
    folder.m_path = parts.isEmpty() ? m_path : m_path + QLatin1Char('/') + QFile::decodeName(joined(parts));
    setError(error, folder.m_fd.isOpen() ? 0 : errno);
    return folder;
}

int BeneathFolder::openFile(const QString &relative, int flags, mode_t mode) const
{
    QList<QByteArray> parts;
    if (!components(relative, &parts))
        return -1;
    // "" and "." name the folder itself, which is not a file.
    if (parts.isEmpty()) {
        errno = EISDIR;
        return -1;
    }
    return openBeneath(m_fd.get(), joined(parts), flags, mode);
}

int BeneathFolder::createFile(const QString &relative, mode_t mode) const
{
    return openFile(relative, O_RDWR | O_CREAT | O_EXCL, mode);
}

bool BeneathFolder::makeFolders(const QString &relative, mode_t mode) const
{
    QList<QByteArray> parts;
    if (!components(relative, &parts))
        return false;
    // Starts from a duplicate so that replacing current further down leaves m_fd alone. With an
    // empty path the loop does not run and this descriptor alone decides the result.
    FileDescriptor current(::fcntl(m_fd.get(), F_DUPFD_CLOEXEC, 0));
    for (const QByteArray &part : parts) {
        if (!current.isOpen())
            return false;
        int next = openBeneath(current.get(), part, O_PATH | O_DIRECTORY, 0);
        if (next < 0 && errno == ENOENT) {
            // EEXIST means someone else made the entry after the first try; opening it again
            // decides whether it is a folder or something in the way.
            if (::mkdirat(current.get(), part.constData(), mode) != 0 && errno != EEXIST)
                return false;
            next = openBeneath(current.get(), part, O_PATH | O_DIRECTORY, 0);
        }
        if (next < 0)
            return false;
        current = FileDescriptor(next);
    }
    return current.isOpen();
}

// "a/b/c" gives the folder a/b and the name "c"; "c" alone gives this folder, reopened through
// ".". The name holds no slash, so a following "at" call resolves nothing but that one entry. The
// name pointer must not be null.
BeneathFolder BeneathFolder::parentOf(const QString &relative, QByteArray *name, int *error) const
{
    QList<QByteArray> parts;
    if (!components(relative, &parts) || parts.isEmpty()) {
        setError(error, parts.isEmpty() ? EISDIR : EINVAL);
        return {};
    }
    *name = parts.takeLast();
    return openSubfolder(QFile::decodeName(joined(parts)), error);
}

bool BeneathFolder::makeLink(const QString &relative, const QByteArray &target) const
{
    QByteArray name;
    int error = 0;
    const BeneathFolder parent = parentOf(relative, &name, &error);
    if (!parent.isValid()) {
        errno = error;
        return false;
    }
    // The target is stored as given and may point outside the folder; the opening methods here
    // refuse to go through it.
    return ::symlinkat(target.constData(), parent.descriptor(), name.constData()) == 0;
}

bool BeneathFolder::removeEntry(const QString &relative) const
{
    QByteArray name;
    int error = 0;
    const BeneathFolder parent = parentOf(relative, &name, &error);
    if (!parent.isValid()) {
        errno = error;
        // When a folder on the way is missing, the entry cannot exist either, which counts as
        // removed.
        return error == ENOENT;
    }
    return ::unlinkat(parent.descriptor(), name.constData(), 0) == 0 || errno == ENOENT;
}

// Content, mode and fsync go to the temporary file before the rename, so a reader opening the name
// finds the old bytes or the new ones, not a part of them. The first failure sets code, which
// skips the remaining steps and leads to the removal of the temporary file.
bool BeneathFolder::writeWhole(const QString &relative, const QByteArray &data, QString *error) const
{
    const auto fail = [error, &relative](int code) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(relative, QString::fromLocal8Bit(std::strerror(code)));
        return false;
    };
    QByteArray name;
    int code = 0;
    const BeneathFolder parent = parentOf(relative, &name, &code);
    if (!parent.isValid())
        return fail(code);
    struct stat existing = {};
    // Looks at the entry itself: a link is not a regular file, so its target's permissions are not
    // taken over.
    const bool replacing = ::fstatat(parent.descriptor(), name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0
                           && S_ISREG(existing.st_mode);
    // The mask keeps the permission bits and drops set-user-ID, set-group-ID and sticky: 04755
    // becomes 0755.
    const mode_t mode = replacing ? (existing.st_mode & 0777) : SafeFile::newFilePermissions();
    QString temporary;
    FileDescriptor file(SafeFile::createTemporary(parent.descriptor(), QFile::decodeName(name), &temporary, &code));
    if (!file.isOpen())
        return fail(code);
    const QByteArray temporaryName = QFile::encodeName(temporary);
    const char *bytes = data.constData();
    qsizetype left = data.size();
    // write may take fewer bytes than asked, so the rest is offered again; an interrupted call
    // changes nothing and is repeated.
    while (code == 0 && left > 0) {
        const ssize_t written = ::write(file.get(), bytes, static_cast<size_t>(left));
        if (written < 0 && errno != EINTR)
            code = errno;
        else if (written > 0) {
            bytes += written;
            left -= written;
        }
    }
    // A file system without permissions (FAT through FUSE) refuses the mode; the bytes are what counts.
    if (code == 0 && ::fchmod(file.get(), mode) != 0 && errno != ENOSYS && errno != ENOTSUP && errno != EPERM)
        code = errno;
    if (code == 0 && ::fsync(file.get()) != 0)
        code = errno;
    // Closed on failure too, but an earlier error is kept. close can report a write error that had
    // been delayed, so it comes before the rename.
    if (!file.close() && code == 0)
        code = errno;
    if (code == 0
        && ::renameat(parent.descriptor(), temporaryName.constData(), parent.descriptor(), name.constData()) != 0)
        code = errno;
    if (code != 0) {
        ::unlinkat(parent.descriptor(), temporaryName.constData(), 0);
        return fail(code);
    }
    return true;
}

bool BeneathFolder::readWhole(const QString &relative, QByteArray *data, qint64 maxBytes, int *error) const
{
    data->clear();
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before the type check below could
    // reject it.
    const FileDescriptor file(openFile(relative, O_RDONLY | O_NONBLOCK));
    struct stat info = {};
    if (!file.isOpen() || ::fstat(file.get(), &info) != 0) {
        setError(error, errno);
        return false;
    }
    if (!S_ISREG(info.st_mode) || info.st_size > maxBytes) {
        setError(error, S_ISREG(info.st_mode) ? EFBIG : EINVAL);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            setError(error, errno);
            return false;
        }
        data->append(buffer, got);
        // The file may grow after fstat, so the limit is checked again on what was really read.
        // Exactly maxBytes is accepted; on failure data may hold a partial content.
        if (data->size() > maxBytes) {
            setError(error, EFBIG);
            return false;
        }
    }
    setError(error, 0);
    return true;
}

} // namespace platform
