#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QFileSystemWatcher;
class QSocketNotifier;

namespace platform {

// Follows the mounted removable volumes (DiskInfo::mountedRemovableVolumes) and reports each mount and each
// unmount once, on the thread that owns the watcher. The kernel flags its mount table (/proc/self/mountinfo) with
// an exceptional condition whenever a mount changes; the watcher then lists the volumes again and compares the
// list with the one before. A mount table that is an ordinary file (DiskInfo::mountTablePath pointed elsewhere, as
// tests and demonstrations do) is followed through its changes on disk instead.
//
// Linux tells nothing before an unmount: a volume is reported once, after it has gone.
class MountWatcher : public QObject
{
    Q_OBJECT
public:
    struct Handlers
    {
        std::function<void(const QString &mountPoint)> mounted;
        std::function<void(const QString &mountPoint)> unmounted;
    };

    explicit MountWatcher(Handlers handlers, QObject *parent = nullptr);
    ~MountWatcher() override;

    // Takes the current list as the starting point and watches the mount table; false when it cannot be opened
    // (the list is still taken, and rescan keeps working).
    bool start();
    void stop();
    bool isWatching() const;

    // Lists the volumes again and reports the differences: unmounts first, then mounts, each in list order.
    void rescan();
    // The volumes as last listed.
    QStringList volumes() const { return m_volumes; }

private:
    void tableChanged();

    Handlers m_handlers;
    QStringList m_volumes;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QFileSystemWatcher> m_fileWatcher;
};

} // namespace platform
