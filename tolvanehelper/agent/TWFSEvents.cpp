/*
 * Watches folder trees through inotify and hands the changes to a delegate in batches, one record
 * per changed folder. Since inotify covers single folders, each folder of a tree gets its own
 * watch, and m_folders leads from the watch number back to the path. A watched path that does not
 * exist waits in m_missing while its nearest existing ancestor is watched through m_parents.
 * Events flow from readEvents through note into m_pending, and deliver sends them, at once or when
 * the latency timer ends. The notifier and the timer both need a running event loop.
 */
#include "TWFSEvents.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSocketNotifier>

#include <mutex>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// What changes a folder: its entries made, removed, renamed, written or touched.
constexpr uint32_t kTreeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO
                               | IN_ATTRIB | IN_ONLYDIR | IN_DONT_FOLLOW;
// On the way to a missing path only new folders matter; added to whatever the folder is watched for already.
constexpr uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD;

QString cleaned(const QString &path)
{
    // For example, "/a//b/../c/" becomes "/a/c", while "/" stays as it is.
    QString clean = QDir::cleanPath(path);
    while (clean.size() > 1 && clean.endsWith(QLatin1Char('/')))
        clean.chop(1);
    return clean;
}

bool isInside(const QString &path, const QString &folder)
{
    // The slash keeps siblings apart: "/a/bc" starts with "/a/b" but does not lie inside it.
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

// The object and its timer belong to the thread that calls this first.
TWFSEvents *TWFSEvents::sharedController()
{
    static std::once_flag once;
    static TWFSEvents *instance = nullptr;
    // Lives until the program ends.
    std::call_once(once, [] { instance = new TWFSEvents(); });
    return instance;
}

TWFSEvents::TWFSEvents()
{
    m_latency.setSingleShot(true);
    connect(&m_latency, &QTimer::timeout, this, &TWFSEvents::latencyEnded);
}

TWFSEvents::~TWFSEvents()
{
    stopWatching();
}

void TWFSEvents::startWatchingPaths(const QStringList &paths)
{
    startWatchingPaths(paths, 1.0);
}

void TWFSEvents::startWatchingPaths(const QStringList &paths, double intervalSeconds)
{
    stopWatching();
    // Seconds become whole milliseconds, so 0.25 gives 250; a negative interval counts as 0.
    m_latencyMs = std::max(0, static_cast<int>(intervalSeconds * 1000.0));
    m_watchPaths = paths;
    m_running = true;
    if (paths.isEmpty())
        return;
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    for (const QString &path : paths) {
        const QString root = cleaned(path);
        if (root.isEmpty() || root == QStringLiteral("/"))
            continue;
        // The trees found here are not reported, as no list is passed: only later changes count. A
        // path that cannot be watched is kept for later instead of failing the start.
        if (!watchTree(root)) {
            m_missing.insert(root);
            watchForCreation(root);
        }
    }
    // Events that arrived while the trees were being walked are queued in the descriptor, so
    // creating the notifier last loses none.
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TWFSEvents::readEvents);
}

void TWFSEvents::addWatchPaths(const QStringList &paths, double intervalSeconds)
{
    // A copy is needed because startWatchingPaths begins with stopWatching, which clears
    // m_watchPaths.
    QStringList all = m_watchPaths;
    for (const QString &path : paths) {
        if (!all.contains(path))
            all << path;
    }
    startWatchingPaths(all, intervalSeconds);
}

void TWFSEvents::removeWatchPaths(const QStringList &paths, double intervalSeconds)
{
    QStringList rest = m_watchPaths;
    for (const QString &path : paths)
        rest.removeAll(path);
    startWatchingPaths(rest, intervalSeconds);
}

void TWFSEvents::stopWatching()
{
    // The notifier must go before the descriptor it listens on is closed. Changes not yet
    // delivered are discarded further down.
    m_notifier.reset();
    if (m_fd >= 0)
        close(m_fd); // drops every watch
    m_fd = -1;
    m_folders.clear();
    m_parents.clear();
    m_missing.clear();
    m_movedFrom.clear();
    m_pending.clear();
    m_pendingIndex.clear();
    m_latency.stop();
    m_windowOpen = false;
    m_running = false;
    m_watchPaths.clear();
}

bool TWFSEvents::watchTree(const QString &folder, QStringList *watched)
{
    const QFileInfo info(folder);
    // isDir follows symbolic links, so links are ruled out separately; following them could lead
    // out of the tree or round in a loop.
    if (!info.isDir() || info.isSymLink())
        return false;
    // The watch is set before the subfolders are listed: one made in between is either listed or
    // reported as an event. Watching a folder again returns the same number and replaces its mask;
    // kTreeMask includes the creation events that a parent watch relies on.
    const int watch = inotify_add_watch(m_fd, folder.toLocal8Bit().constData(), kTreeMask);
    if (watch < 0)
        return false;
    m_folders.insert(watch, folder);
    if (watched)
        watched->append(folder);
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    while (it.hasNext())
        watchTree(it.next(), watched);
    return true;
}

void TWFSEvents::watchForCreation(const QString &path)
{
    QString parent = path;
    while (parent != QStringLiteral("/") && !parent.isEmpty()) {
        // Climbs to the nearest existing folder. If "/a/b/c" is missing and only "/a" exists, "/a"
        // is watched.
        parent = QFileInfo(parent).path();
        if (QFileInfo(parent).isDir()) {
            const int watch = inotify_add_watch(m_fd, parent.toLocal8Bit().constData(), kParentMask);
            if (watch >= 0)
                m_parents.insert(watch, parent);
            return;
        }
    }
}

void TWFSEvents::rootsMayHaveAppeared(const QString &createdPath)
{
    // A copy is walked because found roots are removed from m_missing inside the loop.
    const QSet<QString> missing = m_missing;
    for (const QString &root : missing) {
        if (!isInside(root, createdPath))
            continue;
        QStringList added;
        if (watchTree(root, &added)) {
            m_missing.remove(root);
            for (const QString &folder : std::as_const(added))
                note(folder, IN_CREATE | IN_ISDIR);
        } else {
            // Only part of the way exists so far. Once "/a/b" is made on the way to "/a/b/c", the
            // wait moves down to "/a/b".
            watchForCreation(root);
        }
    }
}

void TWFSEvents::forgetTree(const QString &folder)
{
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        if (isInside(it.value(), folder)) {
            // Removing a watch makes inotify send a final IN_IGNORED. The entry has left m_folders
            // by the time that is read, so readEvents passes over it.
            inotify_rm_watch(m_fd, it.key());
            it = m_folders.erase(it);
        } else {
            ++it;
        }
    }
}

void TWFSEvents::note(const QString &folder, uint32_t mask)
{
    const QString path = folder + QLatin1Char('/');
    const auto at = m_pendingIndex.constFind(path);
    if (at != m_pendingIndex.cend()) {
        // Repeated changes to a folder share one record at its first position, with their masks
        // combined: 0x100 and 0x2 become 0x102.
        m_pending[*at].mask |= mask;
        return;
    }
    m_pendingIndex.insert(path, m_pending.size());
    m_pending.append({path, mask});
}

void TWFSEvents::readEvents()
{
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
        // The descriptor does not block, so the loop reads until nothing is left.
        const ssize_t length = read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + offset);
            // Events vary in length, as len counts the name with its null padding: a 16-byte
            // header with len 16 moves the offset by 32.
            offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            const QString name = event->len ? QString::fromLocal8Bit(event->name) : QString();

            // This comes before the lookups because an overflow event belongs to no watch.
            if (event->mask & IN_Q_OVERFLOW) {
                // Changes were lost: every watched tree must be looked at again, and watched again (folders made
                // meanwhile included).
                for (const QString &path : std::as_const(m_watchPaths)) {
                    const QString root = cleaned(path);
                    if (watchTree(root))
                        note(root, event->mask);
                }
                continue;
            }
            // There is no continue here, because one folder can be both an ancestor of a missing
            // path and part of a watched tree, under the same watch number.
            if (m_parents.contains(event->wd) && (event->mask & IN_ISDIR) && !name.isEmpty())
                rootsMayHaveAppeared(m_parents.value(event->wd) + QLatin1Char('/') + name);

            const auto folder = m_folders.constFind(event->wd);
            if (folder == m_folders.cend())
                continue;
            // The path is copied because the steps below change m_folders, which would invalidate
            // the iterator.
            const QString folderPath = *folder;
            if (event->mask & IN_IGNORED) {
                // The folder is gone; a watched path itself is waited for again.
                m_folders.remove(event->wd);
                if (m_watchPaths.contains(folderPath) || m_watchPaths.contains(folderPath + QLatin1Char('/'))) {
                    m_missing.insert(folderPath);
                    watchForCreation(folderPath);
                }
                continue;
            }
            if ((event->mask & IN_ISDIR) && !name.isEmpty()) {
                const QString child = folderPath + QLatin1Char('/') + name;
                if (event->mask & IN_MOVED_FROM) {
                    // A watch follows its folder when that is renamed and would go on reporting
                    // under the old path. If the folder lands inside a watched tree, the
                    // IN_MOVED_TO branch watches it again under its new path.
                    forgetTree(child);
                } else if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                    // A new folder (and any made inside it before its watch) may hold files already: each is
                    // reported as changed as well.
                    QStringList added;
                    watchTree(child, &added);
                    for (const QString &folder : std::as_const(added))
                        note(folder, event->mask);
                }
            }
            note(folderPath, event->mask);
        }
    }
    if (m_pending.isEmpty())
        return;
    // The first change is delivered at once and opens a window; later ones wait. With a latency of
    // 1000 ms, a change at 0 goes out immediately and one at 300 goes out at 1000.
    if (!m_windowOpen) {
        m_windowOpen = true;
        m_latency.start(m_latencyMs);
        deliver();
    }
}

void TWFSEvents::latencyEnded()
{
    if (m_pending.isEmpty()) {
        // A whole interval passed without changes, so the next one is delivered immediately again.
        m_windowOpen = false;
        return;
    }
    // The timer starts before the delivery, so that a delegate that stops or restarts the stream
    // has the last word on it.
    m_latency.start(m_latencyMs);
    deliver();
}

void TWFSEvents::deliver()
{
    const QDateTime arrived = QDateTime::currentDateTime();
    QVariantList records;
    records.reserve(m_pending.size());
    for (const Pending &pending : std::as_const(m_pending)) {
        // The flag is at least four hex digits: 0x2 gives "0002", while a created folder,
        // 0x40000100, gives "40000100". Ids keep counting across restarts, as stopWatching leaves
        // m_nextId alone.
        records.append(QVariantMap{{QStringLiteral("id"), QVariant::fromValue<quint64>(m_nextId++)},
                                   {QStringLiteral("path"), pending.path},
                                   {QStringLiteral("flag"), QString::asprintf("%04x", pending.mask)},
                                   {QStringLiteral("date"), arrived}});
    }
    m_pending.clear();
    m_pendingIndex.clear();
    // The delegate may restart the stream; nothing of this batch is touched after the call.
    if (m_delegate)
        m_delegate->fileSystemEventsReceived(records);
}
