#include "SafeFile.h"

#include "FileTree.h"
#include "Machine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

struct ConsoleHome
{
    QString home;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
};

// Running as root, the user at the console whose home holds the folder.
std::optional<ConsoleHome> consoleHomeHolding(const QString &folder)
{
    if (::geteuid() != 0 || !Machine::isRoot())
        return std::nullopt;
    const std::optional<QString> user = Machine::consoleUser();
    if (!user)
        return std::nullopt;
    const QString home = QDir::cleanPath(Machine::homeOfUser(*user));
    if (home.isEmpty() || home == QLatin1String("/") || (folder != home && !folder.startsWith(home + QLatin1Char('/'))))
        return std::nullopt;
    struct passwd pw
    {
    };
    struct passwd *found = nullptr;
    char buffer[4096];
    const QByteArray name = user->toLocal8Bit();
    if (::getpwnam_r(name.constData(), &pw, buffer, sizeof buffer, &found) != 0 || !found || found->pw_uid == 0)
        return std::nullopt;
    return ConsoleHome{home, found->pw_uid, found->pw_gid};
}

// A folder only the user (or root) can change.
bool closedToOthers(int fd, uid_t uid)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return st.st_uid == uid || (st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0);
}

int openUserFolder(const ConsoleHome &home, const QString &folder, bool makeFolders, int *error)
{
    int current = ::open(QFile::encodeName(home.home).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (current < 0 || !closedToOthers(current, home.uid)) {
        *error = current < 0 ? errno : EPERM;
        if (current >= 0)
            ::close(current);
        return -1;
    }
    const QStringList components = folder.mid(home.home.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &component : components) {
        const std::string name = QFile::encodeName(component).toStdString();
        int next = filetree::openChildFolderNoFollow(current, name);
        if (next < 0 && errno == ENOENT && makeFolders) {
            if (::mkdirat(current, name.c_str(), 0700) == 0)
                ::fchownat(current, name.c_str(), home.uid, home.gid, AT_SYMLINK_NOFOLLOW);
            next = filetree::openChildFolderNoFollow(current, name);
        }
        *error = next < 0 ? errno : 0;
        ::close(current);
        if (next < 0)
            return -1;
        if (!closedToOthers(next, home.uid)) {
            ::close(next);
            *error = EPERM;
            return -1;
        }
        current = next;
    }
    return current;
}

// The process's umask, read without changing it (umask() would, for every thread at once).
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        while (!status.atEnd()) {
            const QByteArray line = status.readLine();
            if (line.startsWith("Umask:"))
                return static_cast<mode_t>(line.mid(6).trimmed().toUInt(nullptr, 8));
        }
    }
    return 022;
}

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
    return 0666 & ~currentUmask();
}

SafeFile::Folder SafeFile::openFolder(const QString &folder, bool makeFolders, int *error)
{
    Folder opened;
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (const std::optional<ConsoleHome> home = consoleHomeHolding(clean)) {
        opened.fd = openUserFolder(*home, clean, makeFolders, error);
        opened.owner = home->uid;
        opened.group = home->gid;
        return opened;
    }
    if (makeFolders)
        QDir().mkpath(clean);
    opened.fd = ::open(QFile::encodeName(clean).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    *error = opened.fd < 0 ? errno : 0;
    return opened;
}

int SafeFile::createTemporary(int folder, const QString &name, QString *temporaryName, int *error)
{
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
        code = fd < 0 ? errno : writeAll(fd, data);
        if (code == 0 && (!giveAway(fd) || ::fsync(fd) != 0))
            code = errno;
        if (fd >= 0) {
            ::close(fd);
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
    const mode_t mode = replacing ? (existing.st_mode & 07777) : newFilePermissions();
    QString temporary;
    const int fd = createTemporary(folder.fd, info.fileName(), &temporary, &code);
    if (fd < 0) {
        ::close(folder.fd);
        return fail(error, path, code);
    }
    const QByteArray temporaryName = QFile::encodeName(temporary);
    code = writeAll(fd, data);
    if (code == 0 && (!giveAway(fd) || ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0))
        code = errno;
    ::close(fd);
    if (code == 0 && ::renameat(folder.fd, temporaryName.constData(), folder.fd, name.constData()) != 0)
        code = errno;
    if (code != 0)
        ::unlinkat(folder.fd, temporaryName.constData(), 0);
    ::close(folder.fd);
    return code == 0 || fail(error, path, code);
}

} // namespace platform
