/*
 * Carries out file work on Linux: tests, trash, removal, creation, copies, moves, replacement,
 * locks, attributes, names, wildcards and waiting for other writers. No state is kept here between
 * calls; results come back as return values, with many failures also logged. Trashing, removing,
 * copying and moving first clear an immutable flag that would stand in the way, then try the
 * direct system call. Where that is refused for lack of rights and the caller allows it, the work
 * passes to TWAuthorization. The forms that take Seconds run the plain operation and then wait
 * until its effect can be seen on disk.
 */
#include "TWFileManager.h"

#include "Bundle.h"
#include "DesktopEntry.h"
#include "DiskInfo.h"
#include "FileTree.h"
#include "MainThread.h"
#include "PropertyList.h"
#include "SafeFile.h"
#include "StandardFolders.h"
#include "SystemLog.h"
#include "TWAuthorization.h"
#include "TWFinderInfo.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "TWTaskEx.h"
#include "Workspace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

QByteArray local(const QString &path)
{
    // The bytes live in a temporary, so constData() of the result may be used only within the same
    // full expression, as the system calls below do.
    return QFile::encodeName(path);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool lexists(const QString &path)
{
    struct stat st;
    // lstat does not follow a link, so a dangling link counts as present. That is what matters
    // when asking whether a name is taken or an item is gone; fileExistsAtPath follows the link
    // instead.
    return ::lstat(local(path).constData(), &st) == 0;
}

QString appendComponent(const QString &folder, const QString &component)
{
    // Joins with a single slash between the parts: "/a" and "b", or "/a/" and "/b", both give
    // "/a/b". A component that starts with "/" is still put below the folder and does not replace
    // it.
    if (folder.isEmpty())
        return component;
    if (component.isEmpty())
        return folder;
    if (folder.endsWith(QLatin1Char('/')))
        return folder + (component.startsWith(QLatin1Char('/')) ? component.mid(1) : component);
    return folder + (component.startsWith(QLatin1Char('/')) ? component : QLatin1Char('/') + component);
}

// Folder listings come back sorted by name, hidden items included.
QStringList listing(const QString &folder, bool *readable = nullptr)
{
    QDir dir(folder);
    const bool ok = dir.exists() && dir.isReadable();
    if (readable)
        *readable = ok;
    if (!ok)
        return {};
    // System is needed for broken links, sockets and pipes, which Qt leaves out otherwise; without
    // it a removal or an emptiness test would overlook them.
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Waits until the awaited state holds or the whole seconds pass: on the main thread events are dispatched
// every 0.01 s meanwhile, elsewhere the thread sleeps 0.3 s between checks.
bool waitFor(const std::function<bool()> &done, std::chrono::seconds timeout)
{
    // The upper limit keeps the milliseconds within an int: 1000000 s is 1000000000 ms, below
    // 2147483647. A negative timeout becomes 0.
    const qint64 seconds = std::clamp<qint64>(timeout.count(), 0, 1000000);
    const int intervalMs = platform::MainThread::isMainThread() ? 10 : 300;
    platform::MainThread::runUntil(done, intervalMs, static_cast<int>(seconds * 1000));
    // The state is asked for once more, so the answer reflects how things stand at the end of the
    // wait and not whether the time ran out.
    return done();
}

// The names of extended attributes live in the "user." namespace unless one is named.
QByteArray attributeName(const QString &key)
{
    static const QStringList namespaces
        = {QStringLiteral("user."), QStringLiteral("trusted."), QStringLiteral("security."), QStringLiteral("system.")};
    // A key that already names its namespace stays as it is, so "trusted.x" is unchanged while
    // "comment" becomes "user.comment".
    for (const QString &ns : namespaces) {
        if (key.startsWith(ns))
            return key.toUtf8();
    }
    return QByteArrayLiteral("user.") + key.toUtf8();
}

// The label sits in bits 1 to 3 of the Finder flags. The masked value is not shifted down, so a
// label read from a file is an even number from 0 to 14.
constexpr int kLabelMask = 0x000E;

// The folder that holds a path, opened for the *at calls; the links of the path's folders are followed, as
// a user's own paths may hold them, but nothing below is.
class OpenedParent
{
public:
    explicit OpenedParent(const QString &path)
    {
        // Cleaning drops a trailing slash, so "/a/b/" splits into the folder "/a" and the name
        // "b". "/" leaves no name and ends as EINVAL, which keeps the root itself from being
        // removed, copied or moved through this class.
        const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
        m_name = local(info.fileName());
        if (m_name.isEmpty()) {
            m_error = EINVAL;
            return;
        }
        // O_PATH asks for no read right on the folder, as the descriptor serves only as a starting
        // point for the *at calls. Callers must look at error() first, since fd() is -1 after a
        // failure.
        m_fd = ::open(local(info.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        m_error = m_fd < 0 ? errno : 0;
    }
    ~OpenedParent()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor twice, the second time perhaps one that has since
    // been given to another file.
    OpenedParent(const OpenedParent &) = delete;
    OpenedParent &operator=(const OpenedParent &) = delete;
    int fd() const { return m_fd; }
    const char *name() const { return m_name.constData(); }
    int error() const { return m_error; }

private:
    int m_fd = -1;
    int m_error = 0;
    QByteArray m_name;
};

// Removes an item and all it holds, without following links.
bool removeTree(const QString &path, int *error)
{
    // The open descriptor pins the parent folder while the tree is removed, so a rename of a
    // folder further up does not lead the work elsewhere. The error is 0 on success.
    const OpenedParent parent(path);
    *error = parent.error() ? parent.error() : platform::filetree::removeAt(parent.fd(), parent.name());
    return *error == 0;
}

// Copies an item (a folder with all it holds) to a path where nothing may exist yet: nothing is replaced.
bool copyTree(const QString &source, const QString &destination, int *error)
{
    const OpenedParent from(source);
    const OpenedParent to(destination);
    *error = from.error() ? from.error()
             : to.error() ? to.error()
                          : platform::filetree::copyAt(from.fd(), from.name(), to.fd(), to.name());
    return *error == 0;
}

// Renames without ever replacing an existing item; across file systems the item is copied and the
// original removed.
bool renameNoReplace(const QString &source, const QString &destination, int *error)
{
    // Both parents stay open until the move ends. If both fail to open, the source's error is the
    // one reported.
    const OpenedParent from(source);
    const OpenedParent to(destination);
    *error = from.error() ? from.error()
             : to.error() ? to.error()
                          : platform::filetree::moveAt(from.fd(), from.name(), to.fd(), to.name());
    return *error == 0;
}

// Only a refusal of rights is worth an administrator's password: an existing destination or a missing
// source is not, and a retry would only hide it.
bool isRightsProblem(int error)
{
    return error == EACCES || error == EPERM;
}

bool sameItem(const QString &a, const QString &b)
{
    struct stat sa;
    struct stat sb;
    if (::stat(local(a).constData(), &sa) != 0 || ::stat(local(b).constData(), &sb) != 0)
        return false;
    // Device and inode together identify an item. stat follows links, so a link and its target
    // count as the same item, as do two hard links. If either path is missing the answer is false.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The roots under which volumes are mounted: the old "/Volumes" and this machine's roots.
QStringList volumeRoots()
{
    QStringList roots{QStringLiteral("/Volumes")};
    // The roots are cleaned because volumeFolderFor appends its own "/" when it compares; a
    // trailing slash here would keep any path from matching.
    for (const QString &root : platform::StandardFolders::volumeRoots())
        roots << QDir::cleanPath(root);
    return roots;
}

// The volume folder that holds a path under a volume root: the root followed by the path's next component.
// An empty answer when the path is under no root or names no volume.
QString volumeFolderFor(const QString &path, bool *underRoot)
{
    *underRoot = false;
    for (const QString &root : volumeRoots()) {
        if (path == root || path.startsWith(root + QLatin1Char('/'))) {
            *underRoot = true;
            // For "/Volumes/Disk/a" the rest is "Disk/a" and the answer "/Volumes/Disk". For
            // "/Volumes" itself the rest is empty, so underRoot is true while the answer stays
            // empty; callers need both to tell this case from a path under no root.
            const QString rest = path.mid(root.size() + 1);
            const QString name = rest.section(QLatin1Char('/'), 0, 0, QString::SectionSkipEmpty);
            if (name.isEmpty())
                return {};
            return root + QLatin1Char('/') + name;
        }
    }
    return {};
}

bool wildcardMatch(const QString &pattern, const QString &name)
{
    // Matches without recursion by remembering the latest star and how much of the name it has
    // taken. On a mismatch the star takes one more character and matching resumes after it. With
    // "*.mov" and "a.b.mov" the first dot matches, "m" fails against "b", and the star grows until
    // it covers "a.b". Letter case counts.
    qsizetype p = 0;
    qsizetype n = 0;
    qsizetype star = -1;
    qsizetype mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == QLatin1Char('?') || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            star = p++;
            mark = n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    // Stars left at the end match nothing at all, so "a*" accepts "a".
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

QStringList pathComponents(const QString &path)
{
    QStringList components;
    // The leading slash becomes a component of its own, so "/a//b" gives "/", "a", "b".
    // filesMatchingWildcardPath uses it as the sign to begin at its start folder.
    if (path.startsWith(QLatin1Char('/')))
        components << QStringLiteral("/");
    for (const QString &c : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        components << c;
    return components;
}

// Unique name for an item in a trash folder.
QString freeTrashName(const QString &name, const QString &filesFolder, const QString &infoFolder)
{
    // A name is free only when neither the item nor its record exists, since the two are tied
    // together by the name alone.
    auto taken = [&](const QString &n) {
        return lexists(filesFolder + QLatin1Char('/') + n)
               || lexists(infoFolder + QLatin1Char('/') + n + QStringLiteral(".trashinfo"));
    };
    if (!taken(name))
        return name;
    const QString dated = TWAuthorization::trashNameForTakenName(name);
    const qsizetype dot = dated.lastIndexOf(QLatin1Char('.'));
    QString candidate = dated;
    // If the dated name is taken too, a number goes in before its last dot, so a dated name
    // "x.mov" would be followed by "x 2.mov" and "x 3.mov".
    for (int i = 2; taken(candidate); ++i)
        candidate = dated.left(dot) + QStringLiteral(" %1").arg(i) + dated.mid(dot);
    return candidate;
}

// Moves an item into one trash (the folder holding "files" and "info"); false when it cannot go there. As
// root the trash may be the console user's: its folders are then made for that user and opened without
// following a link, so the item and its record never land anywhere else.
bool moveToTrash(const QString &path, const QString &trash, QString *trashedName, int *error)
{
    const QString files = trash + QStringLiteral("/files");
    const QString info = trash + QStringLiteral("/info");
    const platform::SafeFile::Folder infoFolder = platform::SafeFile::openFolder(info, true, error);
    if (infoFolder.fd < 0)
        return false;
    ::close(infoFolder.fd);
    // This descriptor stays open as the target of the rename below, so each way out from here has
    // to close it.
    const platform::SafeFile::Folder filesFolder = platform::SafeFile::openFolder(files, true, error);
    if (filesFolder.fd < 0)
        return false;
    ::fchmodat(AT_FDCWD, local(trash).constData(), 0700, AT_SYMLINK_NOFOLLOW);
    const QString name = freeTrashName(QFileInfo(path).fileName(), files, info);
    const QString infoPath = info + QLatin1Char('/') + name + QStringLiteral(".trashinfo");
    // Percent encoding keeps the record to one line per field even when a name holds a line break;
    // "/" is left alone, so "/u/a b.mov" is written as "/u/a%20b.mov".
    const QByteArray text = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(path, "/") + "\nDeletionDate="
                            + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1()
                            + "\n";
    // Creating the record exclusively claims the name. The check in freeTrashName may be outdated
    // by now, and without this two programs trashing the same name could overwrite each other's
    // record.
    platform::SafeFile::Options once;
    once.exclusive = true;
    if (!platform::SafeFile::write(infoPath, text, nullptr, once)) {
        ::close(filesFolder.fd);
        *error = EEXIST;
        return false;
    }
    const QByteArray to = local(name);
    // A plain rename works only within one file system; across two it fails with EXDEV, which
    // recycleItem takes as the cue for another trash. The error is copied before close, which may
    // change errno.
    const int moved = ::renameat2(AT_FDCWD, local(path).constData(), filesFolder.fd, to.constData(), RENAME_NOREPLACE);
    *error = moved == 0 ? 0 : errno;
    ::close(filesFolder.fd);
    if (moved != 0) {
        // Without its item the record would show something in the trash that is not there, and it
        // would keep the name taken.
        QFile::remove(infoPath);
        return false;
    }
    if (trashedName)
        *trashedName = name;
    return true;
}

// The mount point of the file system that holds a path.
QString mountPointOf(const QString &path)
{
    struct stat target;
    if (::lstat(local(path).constData(), &target) != 0)
        return {};
    QString best;
    for (const platform::DiskInfo::Mount &m : platform::DiskInfo::mounts()) {
        // The added slash keeps a mount at "/mnt/a" from claiming "/mnt/ab/x". The comparison is
        // on text alone, so the path must be absolute and cleaned, as recycleItem makes it.
        const bool under = m.mountPoint == QLatin1String("/") || path == m.mountPoint
                           || path.startsWith(m.mountPoint + QLatin1Char('/'));
        // The longest mount point is the innermost one. With equal length the later entry wins, as
        // a later mount on the same folder covers the earlier one.
        if (under && m.mountPoint.size() >= best.size())
            best = m.mountPoint;
    }
    return best;
}

int flagsOf(const QString &path, int *flags)
{
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer, and O_NOFOLLOW makes a
    // link fail instead of reporting its target's flags.
    const int fd = ::open(local(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    int value = 0;
    const int rc = ::ioctl(fd, FS_IOC_GETFLAGS, &value);
    // Saved before close, which may change errno.
    const int e = errno;
    ::close(fd);
    if (rc != 0)
        return e;
    *flags = value;
    return 0;
}

// Sets or clears the immutable flag; 0 or the error.
int setImmutable(const QString &path, bool on)
{
    int flags = 0;
    const int fd = ::open(local(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    int result = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        // A file system without the flag holds nothing locked.
        result = (errno == ENOTTY || errno == ENOTSUP || errno == EOPNOTSUPP) && !on ? 0 : errno;
    } else if (((flags & FS_IMMUTABLE_FL) != 0) != on) {
        // Reached only when the flag differs from what is wanted. Changing it takes a special
        // right, so unlocking a file that is not locked succeeds for an ordinary user because
        // nothing is written.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            result = errno;
    }
    ::close(fd);
    return result;
}

} // namespace

int SendFinderSyncEvent(const TWFileRef &)
{
    // Does nothing and reports 0, so notifyFileSystemChanged has no effect beyond looking up the
    // path.
    return 0;
}

// Tests and volumes.

bool TWFileManager::fileExistsAtPath(const QString &path)
{
    struct stat st;
    // stat follows links, so a link whose target is gone does not exist by this test, although
    // lexists finds it.
    return !path.isEmpty() && ::stat(local(path).constData(), &st) == 0;
}

bool TWFileManager::isDirectoryAtPath(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && ::stat(local(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool TWFileManager::isPackageAtPath(const QString &path)
{
    return platform::Workspace::isFilePackageAtPath(path);
}

bool TWFileManager::isSymbolicLinkAtPath(const QString &path)
{
    struct stat st;
    if (path.isEmpty() || ::lstat(local(path).constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    // The text of the link is not used, and readlink does not terminate it; what counts is that
    // the link can be read.
    char target[PATH_MAX];
    return ::readlink(local(path).constData(), target, sizeof target) >= 0;
}

bool TWFileManager::isVolumeMountedForPath(const QString &path)
{
    bool underRoot = false;
    const QString volume = volumeFolderFor(path, &underRoot);
    // A path outside the volume roots, or a root itself, depends on no volume and counts as
    // mounted. "/Volumes/Disk/a" counts as mounted when "/Volumes/Disk" exists.
    if (!underRoot || volume.isEmpty())
        return true;
    return fileExistsAtPath(volume);
}

bool TWFileManager::isDriveMountedForPath(const QString &path)
{
    return isVolumeMountedForPath(path);
}

QString TWFileManager::volumeMountPointForPath(const QString &path)
{
    for (const QString &volume : platform::DiskInfo::localVolumePaths()) {
        // "/" is left to the last line, which gives it for paths outside the volume roots. A path
        // under a root whose volume is not in the list gets an empty answer: "/Volumes/Gone/a"
        // does not fall back to "/".
        if (volume == QLatin1String("/"))
            continue;
        if (path == volume || path.startsWith(volume + QLatin1Char('/')))
            return volume;
    }
    bool underRoot = false;
    volumeFolderFor(path, &underRoot);
    return underRoot ? QString() : QStringLiteral("/");
}

bool TWFileManager::isFolderEmpty(const QString &path)
{
    const QStringList names = listing(path);
    if (names.isEmpty())
        return true;
    const auto ignorable
        = [](const QString &name) { return name == QLatin1String(".DS_Store") || name == QLatin1String("Icon\r"); };
    if (names.size() == 1 && ignorable(names.first()))
        return true;
    // A folder counts as empty when it holds nothing but the ignorable names and folders that are
    // empty in the same sense. If "a" holds just "b", and "b" just ".DS_Store", both are empty.
    for (const QString &name : names) {
        if (ignorable(name))
            continue;
        const QString item = appendComponent(path, name);
        if (!isDirectoryAtPath(item) || !isFolderEmpty(item))
            return false;
    }
    return true;
}

bool TWFileManager::isFileLocked(const QString &path)
{
    int flags = 0;
    // A file whose flags cannot be read counts as not locked, so false does not prove that the
    // flag is clear.
    return flagsOf(path, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0;
}

// Trash.

namespace {
// Into the user's trash, or on another file system into its own trash at its top (".Trash-<uid>"); false with the
// error of the last try.
bool recycleItem(const QString &path, int *error)
{
    // The absolute form is needed twice: it is written into the trash record as the place to
    // restore to, and mountPointOf compares it with the mount points.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (moveToTrash(absolute, TWLocalPaths::trashDirectory(), nullptr, error))
        return true;
    // Only a different file system justifies the second trash. Other errors are passed on as they
    // are, so that trashFile can still recognise a refusal of rights.
    if (*error != EXDEV)
        return false;
    const QString top = mountPointOf(absolute);
    if (top.isEmpty())
        return false;
    // For user id 1000 and the mount point "/mnt/disk" this is "/mnt/disk/.Trash-1000", on the
    // item's own file system, where a rename can work.
    const QString trash = appendComponent(top, QStringLiteral(".Trash-%1").arg(::getuid()));
    return moveToTrash(absolute, trash, nullptr, error);
}
} // namespace

bool TWFileManager::recycle(const QString &path)
{
    int error = 0;
    return recycleItem(path, &error);
}

bool TWFileManager::trashFile(const QString &path, bool shouldAuth)
{
    // An immutable item cannot be renamed, so the flag goes first. The result is not looked at: if
    // the lock stays, the move fails and reports its own error.
    unlockFile(path);
    // An item that is already gone counts as trashed.
    if (!lexists(path))
        return true;
    int error = 0;
    if (recycleItem(path, &error))
        return true;
    if (shouldAuth && isRightsProblem(error))
        return TWAuthorization::sharedController()->authTrashFile(path);
    return false;
}

bool TWFileManager::trashFile(const QString &path, Seconds timeout)
{
    if (!trashFile(path))
        return false;
    return waitFor([&] { return !lexists(path); }, timeout);
}

bool TWFileManager::trashDirectoryContents(const QString &folder, bool shouldAuth)
{
    bool all = true;
    for (const QString &name : listing(folder)) {
        // The call stands on its own line so that && cannot skip it: after one failure the
        // remaining items are still tried, and the answer is false in the end.
        const bool ok = trashFile(appendComponent(folder, name), shouldAuth);
        all = all && ok;
    }
    return all;
}

namespace {
template<typename Match>
void trashMatching(const QString &folder, const Match &match, QStringList *found)
{
    for (const QString &name : listing(folder)) {
        const QString item = appendComponent(folder, name);
        // Folders are searched but not matched themselves, even when their name fits. The names
        // were read before the loop, so trashing items does not disturb it. A match is listed in
        // found whether or not it could be trashed.
        if (TWFileManager::isDirectoryAtPath(item)) {
            trashMatching(item, match, found);
        } else if (match(name)) {
            found->append(item);
            TWFileManager::trashFile(item);
        }
    }
}
} // namespace

QStringList TWFileManager::trashFilesOfType(const QString &extension, const QString &folder)
{
    QStringList found;
    const QString wanted = extension.toLower();
    trashMatching(
        folder,
        [&](const QString &name) {
            // A dot in first place starts a hidden name and not an extension, so ".mov" has none,
            // while "A.MOV" matches "mov". The wanted extension is given without a dot; an empty
            // one matches names without an extension.
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            const QString ext = dot > 0 ? name.mid(dot + 1) : QString();
            return ext.toLower() == wanted;
        },
        &found);
    return found;
}

QStringList TWFileManager::trashFilesNamed(const QString &name, const QString &folder)
{
    QStringList found;
    trashMatching(
        folder, [&](const QString &itemName) { return itemName == name; }, &found);
    return found;
}

// Remove.

bool TWFileManager::removeFile(const QString &path, bool shouldAuth)
{
    unlockFile(path);
    if (!lexists(path))
        return true;
    int error = 0;
    // Without a trailing "/": a link to a folder is removed itself, never what it points to.
    if (removeTree(QDir::cleanPath(path), &error))
        return true;
    // Logged for each failure, though the authorized attempt follows only when the caller allows
    // it and the error is one of rights.
    TWLog::appendLog(QStringLiteral("Error removing file: %@. Authorizing..."),
                     QStringLiteral("“%1” couldn’t be removed: %2").arg(QFileInfo(path).fileName(), errorText(error)));
    if (shouldAuth && isRightsProblem(error))
        return TWAuthorization::sharedController()->authRemoveFile(path);
    return false;
}

bool TWFileManager::removeFile(const QString &path, Seconds timeout)
{
    if (!removeFile(path))
        return false;
    // The result is false when the item is still seen at the end of the time, even though the
    // removal itself reported success.
    return waitFor([&] { return !lexists(path); }, timeout);
}

bool TWFileManager::removeFolderIfEmpty(const QString &folder)
{
    if (!isFolderEmpty(folder))
        return false;
    // removeFile takes the whole tree, so the ignorable files and nested empty folders that
    // isFolderEmpty passed over go with it.
    return removeFile(folder);
}

// Create.

bool TWFileManager::createDirectory(const QString &path, bool shouldAuth)
{
    // Without this check a path on an absent volume would be built as ordinary folders under the
    // mount root, and files meant for the volume would land on the system disk.
    if (!isDriveMountedForPath(path)) {
        platform::SystemLog::write(QStringLiteral("Unable to create directory. Drive is not mounted."));
        return false;
    }
    QString failure;
    int error = 0;
    if (isDirectoryAtPath(path))
        return true;
    // Every missing folder above it too; an item that is not a folder in the way is a failure.
    QStringList missing;
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Climbs to the nearest item that exists. If only "/a" exists, "/a/b/c" gives missing as
    // "/a/b", "/a/b/c" and current as "/a". Prepending puts the outermost first, the order in
    // which mkdir needs them.
    while (!lexists(current) && current != QLatin1String("/")) {
        missing.prepend(current);
        current = QFileInfo(current).path();
    }
    if (!isDirectoryAtPath(current)) {
        // ENOTDIR is not a problem of rights, so this failure does not lead to a request for
        // authorization.
        error = ENOTDIR;
        failure = QStringLiteral("“%1” is not a folder").arg(current);
    } else {
        for (const QString &folder : missing) {
            // EEXIST is accepted when a folder is there, as another program may have made it since
            // the climb. The process's umask narrows the 0777.
            if (::mkdir(local(folder).constData(), 0777) != 0 && !(errno == EEXIST && isDirectoryAtPath(folder))) {
                error = errno;
                failure = QStringLiteral("You can’t save the file “%1”: %2")
                              .arg(QFileInfo(folder).fileName(), errorText(error));
                // The deeper folders would fail as well, and their errors would hide the one that
                // matters.
                break;
            }
        }
    }
    if (failure.isEmpty())
        return true;
    TWLog::appendLog(QStringLiteral("Error creating folder: %@. Authorizing..."), failure);
    if (shouldAuth && isRightsProblem(error))
        return TWAuthorization::sharedController()->authCreateDir(path);
    return false;
}

bool TWFileManager::createDirectory(const QString &path, Seconds timeout)
{
    if (!createDirectory(path))
        return false;
    return waitFor([&] { return fileExistsAtPath(path); }, timeout);
}

QString TWFileManager::createDirectoryStructure(const QString &path, const QString &destination)
{
    // A package counts as a file here, so its parent folder is used. "/src/a/clip.mov" with the
    // destination "/dst" gives "/dst/src/a". The path is returned whether or not it could be
    // created.
    const QString folderPart = isDirectoryAtPath(path) && !isPackageAtPath(path) ? path : QFileInfo(path).path();
    const QString folder = appendComponent(destination, folderPart);
    if (!fileExistsAtPath(folder))
        createDirectory(folder);
    return folder;
}

// Copy.

bool TWFileManager::copyFile(const QString &source, const QString &destination, bool shouldAuth)
{
    if (source.isNull()) {
        TWLog::appendLogAndPrint(QStringLiteral("Error copying file: source path is nil"));
        return false;
    }
    if (destination.isNull()) {
        TWLog::appendLogAndPrint(QStringLiteral("Error copying file %@: destination path is nil"), source);
        return false;
    }
    // An immutable folder accepts no new entries, so the folder that receives the copy is
    // unlocked, not the copy itself.
    unlockFile(QFileInfo(destination).path());
    int error = 0;
    if (copyTree(source, destination, &error))
        return true;
    TWLog::appendLog(QStringLiteral("Error copying file: %@. Authorizing..."),
                     QStringLiteral("“%1” couldn’t be copied to “%2”: %3")
                         .arg(QFileInfo(source).fileName(), QFileInfo(destination).path(), errorText(error)));
    if (shouldAuth && isRightsProblem(error))
        return TWAuthorization::sharedController()->authCopyFile(source, destination);
    return false;
}

bool TWFileManager::copyFile(const QString &source, const QString &destination, Seconds timeout)
{
    if (!copyFile(source, destination))
        return false;
    return waitFor([&] { return fileExistsAtPath(destination); }, timeout);
}

bool TWFileManager::copyContentsOfDirectory(const QString &source, const QString &destination, Seconds timeout)
{
    for (const QString &name : listing(source)) {
        TWLog::fastAppendLog(QStringLiteral("File: %@"), name);
        // Stops at the first failure and leaves what was already copied. copyFile creates no
        // folders above its destination, so the destination folder must exist beforehand.
        if (!copyFile(appendComponent(source, name), appendComponent(destination, name), timeout))
            return false;
    }
    return true;
}

// Move.

TWFileManager::MoveResult TWFileManager::moveItem(const QString &source, const QString &destination, bool shouldAuth)
{
    if (lexists(destination))
        unlockFile(destination);
    int error = 0;
    // A rename that changes only letter case goes through a free name, for file systems that ignore case.
    // It is taken only when the destination is absent or is the source itself; a distinct item that
    // differs only in case is never touched.
    if (source.compare(destination, Qt::CaseInsensitive) == 0
        && (!lexists(destination) || sameItem(source, destination))) {
        // On a file system that tells case apart, "clip.mov" is absent when "Clip.mov" is renamed
        // to it, so between equals the destination and one rename does. Where case is ignored the
        // name is found as the source itself, and the way leads through "clip 2.mov". The result
        // is a separate value because moveFile must not wait after it.
        const QString between = uniqueFilename(destination);
        if (between == destination) {
            if (renameNoReplace(source, destination, &error))
                return MoveResult::CaseRenamed;
        } else if (renameNoReplace(source, between, &error) && renameNoReplace(between, destination, &error)) {
            return MoveResult::CaseRenamed;
        }
    }
    if (renameNoReplace(source, destination, &error))
        return MoveResult::Moved;
    TWLog::appendLog(QStringLiteral("Error moving file: %@."),
                     QStringLiteral("“%1” couldn’t be moved to “%2”: %3")
                         .arg(QFileInfo(source).fileName(), QFileInfo(destination).path(), errorText(error)));
    // An occupied destination or a missing source ends here; authorization would not help with
    // either.
    if (!shouldAuth || !isRightsProblem(error))
        return MoveResult::Failed;
    TWLog::appendLog(QStringLiteral("Authorizing..."));
    return TWAuthorization::sharedController()->authMoveFile(source, destination) ? MoveResult::Moved
                                                                                  : MoveResult::Failed;
}

bool TWFileManager::moveFile(const QString &source, const QString &destination, bool shouldAuth)
{
    return moveItem(source, destination, shouldAuth) != MoveResult::Failed;
}

bool TWFileManager::moveFile(const QString &source, const QString &destination, Seconds timeout)
{
    const MoveResult result = moveItem(source, destination, true);
    if (result == MoveResult::Failed)
        return false;
    // On a file system that ignores case the old name still finds the renamed item, so waiting for
    // the source to vanish would use up the whole timeout and report a failure.
    if (result == MoveResult::CaseRenamed) {
        ::usleep(500);
        return true;
    }
    return waitFor([&] { return !lexists(source); }, timeout);
}

// Safe replacement.

namespace {
bool trashSetAside(const QString &setAside)
{
    TWLog::appendLog(QStringLiteral("Removing existing file at %@"), setAside);
    // Handed to SafeReplace as the way to dispose of the item set aside, which thus goes to the
    // trash and is not deleted outright. Up to 20 seconds are allowed for it to disappear.
    return TWFileManager::trashFile(setAside, TWFileManager::Seconds(20));
}
} // namespace

bool TWFileManager::replaceItemAtPath(const QString &destination,
                                      const QString &newItem,
                                      ReplaceTransfer transfer,
                                      QString *errorText,
                                      const platform::SafeReplace::StepHook &hook)
{
    // Asked first because unlockFile fails and logs an error when there is no file, which is an
    // ordinary case here.
    if (lexists(destination))
        unlockFile(destination);
    return platform::SafeReplace::replaceItem(destination, newItem, transfer, errorText, hook, trashSetAside);
}

bool TWFileManager::replaceFileAtPath(const QString &destination,
                                      const platform::SafeReplace::Writer &write,
                                      QString *errorText,
                                      const platform::SafeReplace::StepHook &hook)
{
    if (lexists(destination))
        unlockFile(destination);
    return platform::SafeReplace::replaceFile(destination, write, errorText, hook, trashSetAside);
}

bool TWFileManager::createEmptyFile(const QString &path)
{
    const QString temporary = TWLocalPaths::tempFile();
    if (temporary.isEmpty()) {
        TWLog::appendLog(QStringLiteral("Error creating file %@: no private temporary folder"), path);
        return false;
    }
    QSaveFile file(temporary);
    // QSaveFile puts the file in place only on commit. The move that follows does not replace
    // anything, so a path already in use makes the whole call fail.
    if (!file.open(QIODevice::WriteOnly) || !file.commit())
        return false;
    return moveFile(temporary, path);
}

// Archives.

bool TWFileManager::compressFile(const QString &source, const QString &zipPath, bool includeParent)
{
    // Success is judged below by whether the archive exists, so an old archive left in place would
    // pass for a new one.
    if (fileExistsAtPath(zipPath))
        trashFile(zipPath);
    QStringList arguments{QStringLiteral("-ck")};
    if (includeParent)
        arguments << QStringLiteral("--keepParent");
    arguments << source << zipPath;
    TWTaskEx::runTask(QStringLiteral("/usr/bin/ditto"), arguments);
    return fileExistsAtPath(zipPath);
}

bool TWFileManager::decompressFile(const QString &zipPath, const QString &folder)
{
    // The same reason as in compressFile: the folder's existence is the sign of success, so an
    // earlier folder is put into the trash first.
    if (fileExistsAtPath(folder))
        recycle(folder);
    TWTaskEx::runTask(QStringLiteral("/usr/bin/ditto"), {QStringLiteral("-xk"), zipPath, folder});
    return fileExistsAtPath(folder);
}

// Sizes and disks.

std::uint64_t TWFileManager::fileSize(const QString &path)
{
    struct stat st;
    // lstat counts a link by its own small size, and the recursion does not enter the folder it
    // points to. A folder is the sum of what it holds, so files of 100 and 50 bytes give 150; a
    // missing item gives 0.
    if (::lstat(local(path).constData(), &st) != 0)
        return 0;
    if (!S_ISDIR(st.st_mode))
        return static_cast<std::uint64_t>(st.st_size);
    std::uint64_t total = 0;
    for (const QString &name : listing(path))
        total += fileSize(appendComponent(path, name));
    return total;
}

QString TWFileManager::formatFileSize(double bytes)
{
    // The steps are powers of 1024: 1023 gives "1023 B" and 1536 gives "1.50 KB". The unit is
    // chosen before rounding, so 1048575 still shows as "1024.00 KB".
    if (bytes < 1024.0)
        return platform::format(QStringLiteral("%0.0f B"), bytes);
    if (bytes < 1048576.0)
        return platform::format(QStringLiteral("%0.2f KB"), bytes / 1024.0);
    if (bytes < 1073741824.0)
        return platform::format(QStringLiteral("%0.2f MB"), bytes / 1048576.0);
    return platform::format(QStringLiteral("%0.2f GB"), bytes / 1073741824.0);
}

std::optional<QVariantMap> TWFileManager::infoForDiskAtMountpoint(const QString &mountPoint)
{
    const std::optional<QByteArray> output = TWTaskEx::dataFromTask(
        QStringLiteral("/usr/sbin/diskutil"), {QStringLiteral("info"), QStringLiteral("-plist"), mountPoint}, 5.0);
    if (!output || output->isEmpty())
        return std::nullopt;
    QString error;
    const std::optional<QVariant> value = platform::PropertyList::fromData(*output, &error);
    if (!value) {
        platform::SystemLog::write(platform::format(QStringLiteral("Error converting diskutil output: %@"), error));
        return std::nullopt;
    }
    // A property list may hold another type at the top. toMap would turn that into an empty map,
    // which a caller could not tell from a disk without details.
    if (value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value->toMap();
}

// Locking, permissions, dates, attributes.

bool TWFileManager::lockFile(const QString &path)
{
    const int error = setImmutable(path, true);
    if (error != 0)
        TWLog::fastAppendLog(QStringLiteral("Unable to lock file %@: %@"), path, errorText(error));
    return error == 0;
}

bool TWFileManager::unlockFile(const QString &path)
{
    // Succeeds for a file that is not locked and on a file system without the flag. A missing path
    // or a link fails and is logged, which callers such as trashFile disregard.
    const int error = setImmutable(path, false);
    if (error != 0)
        TWLog::fastAppendLog(QStringLiteral("Unable to unlock file %@: %@"), path, errorText(error));
    return error == 0;
}

void TWFileManager::lockFolder(const QString &folder)
{
    for (const QString &name : listing(folder)) {
        const QString item = appendComponent(folder, name);
        // Only the files inside are locked, at every depth; the folders themselves are not, so
        // items can still be added to them.
        if (isDirectoryAtPath(item))
            lockFolder(item);
        else
            lockFile(item);
    }
}

void TWFileManager::unlockFolder(const QString &folder)
{
    for (const QString &name : listing(folder)) {
        const QString item = appendComponent(folder, name);
        if (isDirectoryAtPath(item))
            unlockFolder(item);
        else
            unlockFile(item);
    }
}

void TWFileManager::setPosixPermissions(unsigned permissions, const QString &path)
{
    if (::chmod(local(path).constData(), static_cast<mode_t>(permissions)) != 0)
        TWLog::appendLog(QStringLiteral("Error setting permissions for file %@: %@"), path, errorText(errno));
}

bool TWFileManager::setModificationDate(const QDateTime &date, const QString &path)
{
    if (!date.isValid())
        return false;
    const qint64 ms = date.toMSecsSinceEpoch();
    timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access date as it is.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(ms / 1000);
    times[1].tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    // Division rounds toward zero, so dates before 1970 can leave a negative remainder, which
    // utimensat rejects. For -1 ms the parts are 0 s and -1000000 ns, corrected to -1 s and
    // 999000000 ns.
    if (times[1].tv_nsec < 0) {
        times[1].tv_sec -= 1;
        times[1].tv_nsec += 1000000000;
    }
    return ::utimensat(AT_FDCWD, local(path).constData(), times, 0) == 0;
}

bool TWFileManager::touchFile(const QString &path, bool setCreationDate)
{
    if (path.isNull())
        return false;
    // The creation date of a file cannot be set on this system; the flag changes nothing here.
    (void)setCreationDate;
    // The destructor runs on both ways out below, after the touch is done, so the notice cannot be
    // forgotten on one of them.
    struct Notify
    {
        QString path;
        ~Notify() { TWFileManager::notifyFileSystemChanged(path); }
    } notify{path};
    // A file the user cannot write is touched through authorization. "-c" keeps touch from
    // creating a missing file. On the direct way true means that the task was run, not that the
    // date was seen to change.
    if (::access(local(path).constData(), W_OK) == 0) {
        TWTaskEx::runTask(QStringLiteral("/usr/bin/touch"), {QStringLiteral("-c"), path}, 5.0);
        return true;
    }
    return TWAuthorization::sharedController()->authExecTask(
               QStringLiteral("/usr/bin/touch"), {QStringLiteral("-c"), path}, false)
           == 0;
}

QString TWFileManager::metadataValueForKey(const QString &key, const QString &path)
{
    const QByteArray name = attributeName(key);
    const QByteArray p = local(path);
    // The first call asks only for the size. A missing attribute and an empty value both end as a
    // null string, but only the failed call is logged.
    const ssize_t size = ::getxattr(p.constData(), name.constData(), nullptr, 0);
    if (size < 0) {
        platform::SystemLog::write(platform::format(QStringLiteral("Error retrieving file attribute: %i"), errno));
        return QString();
    }
    if (size == 0)
        return QString();
    QByteArray value(size, '\0');
    // The value may have changed since its size was read: a shorter one is cut to n below, and one
    // that has outgrown the buffer fails and gives a null string.
    const ssize_t n = ::getxattr(p.constData(), name.constData(), value.data(), static_cast<size_t>(size));
    if (n <= 0)
        return QString();
    value.truncate(n);
    return QString::fromUtf8(value);
}

bool TWFileManager::setMetadataValue(const QString &value, const QString &key, const QString &path)
{
    const QByteArray bytes = value.toUtf8();
    // The last argument 0 lets the call both create the attribute and replace an existing value.
    // The key gets the same prefix as in metadataValueForKey, so the two find each other's values.
    return ::setxattr(local(path).constData(),
                      attributeName(key).constData(),
                      bytes.constData(),
                      static_cast<size_t>(bytes.size()),
                      0)
           == 0;
}

void TWFileManager::disableFileSystemCachingForFile(const QString &) {}

// Names and wildcards.

QString TWFileManager::validateFilename(const QString &name)
{
    if (name == QLatin1String("."))
        return QString(QLatin1String(""));
    QString result = name;
    // One leading dot goes so that the file is not hidden, then outer spaces, then both
    // separators: ".Reel 1/2: A " becomes "Reel 12 A". An empty result means that nothing usable
    // is left, so callers have to test for it.
    if (result.startsWith(QLatin1Char('.')))
        result.remove(0, 1);
    result = result.trimmed();
    result.remove(QLatin1Char('/'));
    result.remove(QLatin1Char(':'));
    // A name made only of dots ("..", "...") names no file of its own.
    if (!result.isEmpty() && std::all_of(result.cbegin(), result.cend(), [](QChar c) { return c == QLatin1Char('.'); }))
        return QString(QLatin1String(""));
    return result;
}

QString TWFileManager::uniqueFilename(const QString &path)
{
    if (!lexists(path))
        return path;
    const QFileInfo info(path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at the start or the end makes no extension. "/a/clip.mov" has the stem "/a/clip" and
    // continues with "/a/clip 2.mov", while ".profile" continues with ".profile 2".
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString extension = hasExtension ? name.mid(dot + 1) : QString();
    const QString stem = hasExtension ? path.left(path.size() - extension.size() - 1) : path;
    for (long number = 2;; ++number) {
        QString candidate = stem + platform::format(QStringLiteral(" %li"), number);
        if (hasExtension)
            candidate += QLatin1Char('.') + extension;
        // The name is free only at the moment of the check. Another program may take it before the
        // caller does, so it should be used with a call that refuses to replace.
        if (!lexists(candidate))
            return candidate;
    }
}

QStringList TWFileManager::filesMatchingWildcardPath(const QString &path, const QString &basePath, bool)
{
    // Without a star nothing is looked up, so the one path returned need not exist.
    if (!path.contains(QLatin1Char('*')))
        return {basePath.isEmpty() ? path : appendComponent(basePath, path)};
    const QString start = basePath.isEmpty() ? QStringLiteral("/") : basePath;
    QStringList candidates{start};
    for (const QString &component : pathComponents(path)) {
        QStringList next;
        // "?" works as a wildcard only in a component that also holds a star; elsewhere it is
        // taken literally. Hidden items match too, as the listing includes them.
        if (component.contains(QLatin1Char('*'))) {
            for (const QString &candidate : candidates) {
                for (const QString &name : listing(candidate)) {
                    const QString item = appendComponent(candidate, name);
                    if (wildcardMatch(component, name) && fileExistsAtPath(item))
                        next << item;
                }
            }
        } else if (component == QLatin1String("/")) {
            // The leading slash means the start folder, so an absolute pattern given with a base
            // path is searched below that base.
            next << start;
        } else {
            for (const QString &candidate : candidates) {
                const QString item = appendComponent(candidate, component);
                if (fileExistsAtPath(item))
                    next << item;
            }
        }
        candidates = next;
    }
    return candidates;
}

QString TWFileManager::decodeWildcardPath(const QString &path, const QString &basePath)
{
    const QStringList matches = filesMatchingWildcardPath(path, basePath);
    // The listings are sorted by name, so with several matches the choice is repeatable. Without a
    // match the pattern itself comes back, stars included.
    if (!matches.isEmpty())
        return matches.first();
    return appendComponent(basePath, path);
}

// The desktop and labels.

void TWFileManager::notifyFileSystemChanged(const QString &path)
{
    if (const std::optional<TWFileRef> ref = stringToFSRef(path))
        SendFinderSyncEvent(*ref);
}

std::optional<TWFileRef> TWFileManager::stringToFSRef(const QString &path)
{
    struct stat st;
    if (path.isEmpty() || ::stat(local(path).constData(), &st) != 0)
        return std::nullopt;
    // Device and inode come from stat and so belong to a link's target, while the path stays that
    // of the link.
    return TWFileRef{QFileInfo(path).absoluteFilePath(), st.st_dev, st.st_ino};
}

QString TWFileManager::stringWithFSRef(const TWFileRef &ref)
{
    // The stored path is returned without a new lookup, so it does not follow an item renamed
    // since the reference was made.
    return ref.path;
}

bool TWFileManager::registerApplicationWithLaunchServices(const QString &bundlePath)
{
    // Registering an application here is writing its desktop entry into the user's applications folder
    // ($XDG_DATA_HOME/applications; the console user's as root).
    return platform::DesktopEntry::registerApplication(
        bundlePath, TWLocalPaths::appSupportDirectory(true) + QStringLiteral("/applications"));
}

int TWFileManager::finderColorIndexForPath(const QString &path)
{
    if (path.isEmpty() || !lexists(path))
        return 0;
    return TWFinderInfo::finderFlags(path) & kLabelMask;
}

void TWFileManager::setFinderColorIndex(int index, const QString &path)
{
    if (path.isNull() || !lexists(path))
        return;
    // Replaces the three label bits and keeps the other flags: 0x2004 with index 12 becomes
    // 0x200C. An odd index loses its lowest bit, so 13 stores the same label as 12.
    TWFinderInfo::setFinderFlags(path, (TWFinderInfo::finderFlags(path) & ~kLabelMask) | (index & kLabelMask));
}

std::optional<QColor> TWFileManager::finderColorForColorIndex(int index)
{
    struct Label
    {
        double hue;
        double saturation;
        double brightness;
    };
    static const Label labels[] = {
        {0.0, 0.0, 0.72},     // 2-3 grey
        {0.2056, 0.5, 0.85},  // 4-5 green
        {0.7917, 0.26, 0.86}, // 6-7 purple
        {0.5789, 0.56, 0.98}, // 8-9 blue
        {0.1388, 0.54, 0.95}, // 10-11 yellow
        {0.0083, 0.54, 1.0},  // 12-13 red
        {0.0888, 0.52, 0.98}, // 14-15 orange
    };
    // 0 and 1 mean no label. The check also guards the table, as index 0 would lead to position
    // -1.
    if (index < 2 || index > 15)
        return std::nullopt;
    // Two neighbouring numbers share an entry: 2 and 3 give position 0, 14 and 15 give position 6,
    // the last one.
    const Label &l = labels[index / 2 - 1];
    return QColor::fromHsvF(
        static_cast<float>(l.hue), static_cast<float>(l.saturation), static_cast<float>(l.brightness), 1.0f);
}

std::optional<QColor> TWFileManager::finderColorForPath(const QString &path)
{
    return finderColorForColorIndex(finderColorIndexForPath(path));
}

// Waiting for other writers.

void TWFileManager::waitForFileCreation(const QString &path, std::int64_t timeoutSeconds)
{
    const auto ready = [&] {
        struct stat st;
        // An empty file is not ready yet, since a writer may have created it without putting
        // anything in.
        return ::stat(local(path).constData(), &st) == 0 && st.st_size > 0;
    };
    QElapsedTimer elapsed;
    elapsed.start();
    if (ready())
        return;
    const qint64 limitMs = std::clamp<std::int64_t>(timeoutSeconds, 0, 1000000) * 1000;
    // A timeout of zero or less ends here after the single check, without a log line. The function
    // returns nothing, so callers must look for the file themselves afterwards.
    if (elapsed.elapsed() >= limitMs)
        return;
    TWLog::appendLog(QStringLiteral("File %@ is not yet created. Waiting..."), path);
    // Sleeps half a millisecond between checks and, unlike waitFor, dispatches no events, so the
    // main thread stands still meanwhile.
    while (!ready() && elapsed.elapsed() < limitMs)
        ::usleep(500);
}

void TWFileManager::waitForFileWrites(const QString &path)
{
    waitForFileWrites(path, QString());
}

void TWFileManager::waitForFileWrites(const QString &path, const QString &lockFile)
{
    // Age of the modification date in seconds; none when the file or its date is gone.
    const auto age = [&]() -> std::optional<double> {
        struct stat st;
        if (::stat(local(path).constData(), &st) != 0)
            return std::nullopt;
        timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        // The nanosecond part may be negative and the sum is still right: 10.2 s now and 7.9 s for
        // the file give 3 - 0.7 = 2.3 s.
        return static_cast<double>(now.tv_sec - st.st_mtim.tv_sec)
               + static_cast<double>(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
    };
    std::optional<double> current = age();
    if (current && *current < 4.0) {
        TWLog::appendLog(QStringLiteral("File %@ is currently being written to. Waiting..."), path);
        // Each new write resets the age, so the loop ends when the file has been left alone for 4
        // seconds or is gone. There is no other time limit, and a modification date in the future
        // lengthens the wait.
        while ((current = age()) && *current < 4.0)
            ::usleep(500);
        TWLog::appendLog(QStringLiteral("File %@ finished writing."), path);
        return;
    }
    // A lock file of another writer is reported; the wait itself follows the modification date alone.
    if (!lockFile.isEmpty() && lexists(appendComponent(QFileInfo(path).path(), lockFile))) {
        TWLog::appendLog(QStringLiteral("File %@ is currently being written to. Waiting..."), path);
        TWLog::appendLog(QStringLiteral("File %@ finished writing."), path);
    }
}

namespace {
bool createCopyFolder(const QString &folder)
{
    // Gives the timed createDirectory the plain one-argument form that the copy functions take, so
    // that missing destination folders are made by the same rules as elsewhere here.
    return TWFileManager::createDirectory(folder, TWFileManager::Seconds(10));
}
} // namespace

bool TWFileManager::copyFileWithProgress(const QString &source,
                                         const QStringList &destinations,
                                         int verificationType,
                                         TWFileCopyDelegate *delegate,
                                         const QVariant &object,
                                         const QVariant &object2)
{
    return TWVerifiedCopy::copyFileWithProgress(
        source, destinations, verificationType, delegate, object, object2, createCopyFolder);
}

bool TWFileManager::copyFileWithProgress(const QString &source,
                                         const QString &destination,
                                         TWFileCopyDelegate *delegate,
                                         const QVariant &object,
                                         const QVariant &object2)
{
    // A single destination travels as a list of one, without verification, so that all these forms
    // share one copy routine.
    return copyFileWithProgress(
        source, QStringList{destination}, TWVerifiedCopy::kVerificationNone, delegate, object, object2);
}

bool TWFileManager::copyFileWithProgress(const QString &source,
                                         const QString &destination,
                                         TWFileCopyDelegate *delegate,
                                         const QVariant &object)
{
    return copyFileWithProgress(source, destination, delegate, object, QVariant());
}

bool TWFileManager::copyFileWithProgressOld(const QString &source,
                                            const QString &destination,
                                            TWFileOperationDelegate *delegate,
                                            const QVariant &object,
                                            const QVariant &object2)
{
    return TWVerifiedCopy::copyFileWithProgressOld(source, destination, delegate, object, object2, createCopyFolder);
}

void TWFileManager::cancelFileOperation(const std::shared_ptr<platform::AsyncFileOperation> &fileOperation)
{
    TWVerifiedCopy::cancelFileOperation(fileOperation);
}

QString TWFileManager::md5HashWithContext(TWDigestContext context)
{
    // The context is taken by value and moved on, which spares a second copy.
    return TWVerifiedCopy::md5HashWithContext(std::move(context));
}

QString TWFileManager::sha1HashWithContext(TWDigestContext context)
{
    return TWVerifiedCopy::sha1HashWithContext(std::move(context));
}
