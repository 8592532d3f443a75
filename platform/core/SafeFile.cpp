/*
 * Creates or replaces a whole file through an open descriptor of its folder, so the later steps
 * name the file relative to that folder even if the path above it changes meanwhile. write() opens
 * the folder, then either creates the file in place or fills a temporary one and renames it over
 * the target. Under root the folder is reached one component at a time, and its owner comes back
 * in Folder to decide who gets the new file. Helpers pass errors on as errno values; fail() turns
 * them into text. Whoever calls openFolder() or createTemporary() closes the descriptor returned.
 */
#include "SafeFile.h"

#include "FileModes.h"
#include "Machine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Only root (or nobody) can change it: a link in it was put there by root.
bool isTrusted(const struct stat &st)
{
    // A root-owned folder of mode 0755 passes; one of 0775 or 1777 does not, since the sticky bit
    // is not considered.
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens a folder as root: links are followed only inside folders nobody but root can change; inside any
// other folder a link on the way is refused (ELOOP). Missing folders are made, each for the owner of the
// folder it is made in.
int openAsRoot(const QString &folder, bool makeFolders, int *error, struct stat *last)
{
    int current = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (current < 0 || ::fstat(current, last) != 0) {
        *error = errno;
        return -1;
    }
    for (const QString &component : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QByteArray name = QFile::encodeName(component);
        // At this point *last still describes the folder that holds this component, not the
        // component itself.
        const bool trusted = isTrusted(*last);
        const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (trusted ? 0 : O_NOFOLLOW);
        int next = ::openat(current, name.constData(), flags);
        if (next < 0 && errno == ENOENT && makeFolders) {
            const bool forUser = last->st_uid != 0;
            if (::mkdirat(current, name.constData(), forUser ? 0700 : 0777) == 0 && forUser)
                ::fchownat(current, name.constData(), last->st_uid, last->st_gid, AT_SYMLINK_NOFOLLOW);
            // O_NOFOLLOW applies here even in a root-only folder: the name was missing a moment
            // ago, so a link found now is refused.
            next = ::openat(current, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        // With O_PATH, O_DIRECTORY and O_NOFOLLOW together, a link fails with ENOTDIR like a plain
        // file would; the fstatat tells the two apart so that a refused link is reported as ELOOP.
        if (next < 0 && errno == ENOTDIR && !trusted) {
            struct stat st
            {
            };
            if (::fstatat(current, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                errno = ELOOP;
        }
        *error = next < 0 ? errno : 0;
        ::close(current);
        if (next < 0)
            return -1;
        current = next;
        // Refreshes *last for the next round, so folders made below a user's folder are given to
        // that user in turn.
        if (::fstat(current, last) != 0) {
            *error = errno;
            ::close(current);
            return -1;
        }
    }
    return current;
}

// Returns 0 or an errno value. A write may take only part of the data: if 4 of 10 bytes are
// accepted, the next round starts at byte 4 with 6 left.
int writeAll(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    size_t left = static_cast<size_t>(data.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

bool fail(QString *error, const QString &path, int code)
{
    if (error)
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)));
    return false;
}

} // namespace

mode_t SafeFile::newFilePermissions()
{
    return FileModes::plainFileMode();
}

SafeFile::Folder SafeFile::openFolder(const QString &folder, bool makeFolders, int *error)
{
    Folder opened;
    // ".." is resolved in the text of the path here, before any link is looked at.
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (::geteuid() == 0 && Machine::isRoot()) {
        struct stat last
        {
        };
        opened.fd = openAsRoot(clean, makeFolders, error, &last);
        if (opened.fd >= 0 && last.st_uid != 0) {
            opened.owner = last.st_uid;
            opened.group = last.st_gid;
        }
        return opened;
    }
    // A failure to make the folders shows up as the errno of the open below.
    if (makeFolders)
        QDir().mkpath(clean);
    opened.fd = ::open(QFile::encodeName(clean).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    *error = opened.fd < 0 ? errno : 0;
    return opened;
}

int SafeFile::createTemporary(int folder, const QString &name, QString *temporaryName, int *error)
{
    // 62 characters, matching bounded(62), so the terminating null is never picked.
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString candidate = QLatin1Char('.') + name + QLatin1Char('.');
        for (int i = 0; i < 8; ++i)
            candidate += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(62)]);
        const int fd = ::openat(folder,
                                QFile::encodeName(candidate).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0600);
        if (fd >= 0) {
            *temporaryName = candidate;
            return fd;
        }
        if (errno != EEXIST) {
            *error = errno;
            return -1;
        }
    }
    *error = EEXIST;
    return -1;
}

bool SafeFile::write(const QString &path, const QByteArray &data, QString *error, Options options)
{
    // Cleaning drops a trailing slash, which would otherwise leave fileName() empty.
    const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const QByteArray name = QFile::encodeName(info.fileName());
    int code = 0;
    const Folder folder = openFolder(info.path(), options.makeFolders, &code);
    if (folder.fd < 0)
        return fail(error, path, code);
    const auto giveAway = [&folder](int fd) {
        return folder.owner == static_cast<uid_t>(-1) || ::fchown(fd, folder.owner, folder.group) == 0;
    };

    if (options.exclusive) {
        const int fd
            = ::openat(folder.fd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // A failed open leaves code nonzero, so the steps below never run on a descriptor of -1.
        code = fd < 0 ? errno : writeAll(fd, data);
        if (code == 0 && (!giveAway(fd) || ::fsync(fd) != 0))
            code = errno;
        if (fd >= 0) {
            ::close(fd);
            // Reached only when this call created the file, so one that already existed (EEXIST)
            // is not removed.
            if (code != 0)
                ::unlinkat(folder.fd, name.constData(), 0);
        }
        ::close(folder.fd);
        return code == 0 || fail(error, path, code);
    }

    struct stat existing
    {
    };
    const bool replacing
        = ::fstatat(folder.fd, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode);
    // Masking drops the file type: 0100640 becomes 0640.
    const mode_t mode = replacing ? (existing.st_mode & 07777) : newFilePermissions();
    QString temporary;
    const int fd = createTemporary(folder.fd, info.fileName(), &temporary, &code);
    if (fd < 0) {
        ::close(folder.fd);
        return fail(error, path, code);
    }
    const QByteArray temporaryName = QFile::encodeName(temporary);
    code = writeAll(fd, data);
    // The order matters: a change of owner can clear the set-user-ID and set-group-ID bits, so the
    // mode is set after it, and fsync comes last to cover both.
    if (code == 0 && (!giveAway(fd) || ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0))
        code = errno;
    ::close(fd);
    if (code == 0 && ::renameat(folder.fd, temporaryName.constData(), folder.fd, name.constData()) != 0)
        code = errno;
    // Until the rename succeeds the target is untouched, so removing the temporary file is all the
    // cleanup a failure needs.
    if (code != 0)
        ::unlinkat(folder.fd, temporaryName.constData(), 0);
    ::close(folder.fd);
    return code == 0 || fail(error, path, code);
}

} // namespace platform
