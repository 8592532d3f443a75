/*
 * Watches the mount table and reports removable volumes that appear or disappear. start() records
 * the present volumes and sets up one of two watches: a notifier on the kernel's table, or a file
 * watcher when the table is an ordinary file. Both lead to tableChanged() and on to rescan(),
 * which compares a fresh list with the recorded one and calls the handlers for the differences.
 */
#include "MountWatcher.h"

#include "DiskInfo.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

MountWatcher::MountWatcher(Handlers handlers, QObject *parent)
    : QObject(parent)
    , m_handlers(std::move(handlers))
{}

MountWatcher::~MountWatcher()
{
    stop();
}

bool MountWatcher::start()
{
    // Makes a repeated start begin afresh instead of leaking the earlier descriptor.
    stop();
    // This list is the baseline for rescan(), so volumes already mounted are not reported as new.
    m_volumes = DiskInfo::mountedRemovableVolumes();
    const QString table = DiskInfo::mountTablePath();
    if (table.startsWith(QStringLiteral("/proc/"))) {
        // The descriptor must stay open as long as the notifier watches it; O_CLOEXEC keeps it
        // from programs started later.
        m_fd = ::open(QFile::encodeName(table).constData(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        // The kernel raises POLLPRI on the open table after every change of the mounts.
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Exception);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { tableChanged(); });
        return true;
    }
    m_fileWatcher = std::make_unique<QFileSystemWatcher>();
    if (!m_fileWatcher->addPath(table)) {
        m_fileWatcher.reset();
        return false;
    }
    connect(m_fileWatcher.get(), &QFileSystemWatcher::fileChanged, this, [this, table] {
        // A file replaced by a rename leaves the watch: take the new one.
        if (m_fileWatcher && !m_fileWatcher->files().contains(table))
            m_fileWatcher->addPath(table);
        tableChanged();
    });
    return true;
}

void MountWatcher::stop()
{
    // The notifier goes before its descriptor is closed, so it does not watch a closed or reused
    // number.
    m_notifier.reset();
    m_fileWatcher.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        // Marks the descriptor as closed, which makes a second stop() harmless.
        m_fd = -1;
    }
}

bool MountWatcher::isWatching() const
{
    return m_notifier || m_fileWatcher;
}

void MountWatcher::tableChanged()
{
    // Reading the table again acknowledges the change; the list itself is read through DiskInfo.
    if (m_fd >= 0) {
        // The contents are discarded; the size only sets how much each read takes until the end or
        // an error.
        char buffer[4096];
        ::lseek(m_fd, 0, SEEK_SET);
        while (::read(m_fd, buffer, sizeof buffer) > 0) {
        }
    }
    rescan();
}

void MountWatcher::rescan()
{
    const QStringList now = DiskInfo::mountedRemovableVolumes();
    const QStringList before = m_volumes;
    // Stored before the handlers run, so a rescan started from a handler compares with the new
    // list and does not report the same change twice.
    m_volumes = now;
    // Departures are reported before arrivals: going from A, B to B, C calls unmounted for A, then
    // mounted for C. Either handler may be unset.
    for (const QString &path : before) {
        if (!now.contains(path) && m_handlers.unmounted)
            m_handlers.unmounted(path);
    }
    for (const QString &path : now) {
        if (!before.contains(path) && m_handlers.mounted)
            m_handlers.mounted(path);
    }
}

} // namespace platform
