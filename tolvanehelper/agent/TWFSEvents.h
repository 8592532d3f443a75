#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include <cstdint>
#include <memory>

class QSocketNotifier;

// Told of each batch of file-system events.
class TWFSEventsDelegate
{
public:
    virtual ~TWFSEventsDelegate() = default;
    // One record per changed folder, in the order the changes came: "id" (unsigned 64-bit, rising), "path" (the
    // folder in which something changed, ending in "/"), "flag" (the inotify event bits as at least four lower-case
    // hexadecimal digits, several changes of one folder in one batch joined) and "date" (the batch's arrival, the
    // same for every record of a batch).
    virtual void fileSystemEventsReceived(const QVariantList &events) = 0;
};

// A file-system event stream over a list of folders, on inotify. Every folder below a watched path is watched
// too, folders made later included; a watched path that does not exist yet is picked up when it is made (its
// parent chain is watched meanwhile). When the kernel's event queue overflows, each watched path is reported as
// changed (its whole tree must be looked at again) and the tree is watched anew.
//
// Events are batched like the old desktop's streams created without deferral: the first event after a quiet
// spell is delivered at once, later ones are gathered and delivered together once the latency has passed, and so
// on until a latency passes without events.
//
// One instance for the whole run (sharedController), used on one thread: the one whose event loop it was started
// on, which also receives the batches. Every change of the watched paths restarts the stream over the whole new
// list; an empty list watches nothing.
class TWFSEvents : public QObject
{
    Q_OBJECT
public:
    static TWFSEvents *sharedController();

    void startWatchingPaths(const QStringList &paths);
    void startWatchingPaths(const QStringList &paths, double intervalSeconds);
    // The current paths followed by each new one not yet among them.
    void addWatchPaths(const QStringList &paths, double intervalSeconds);
    void removeWatchPaths(const QStringList &paths, double intervalSeconds);
    void stopWatching();

    TWFSEventsDelegate *delegate() const { return m_delegate; }
    void setDelegate(TWFSEventsDelegate *delegate) { m_delegate = delegate; }
    QStringList watchPaths() const { return m_watchPaths; }
    void setWatchPaths(const QStringList &paths) { m_watchPaths = paths; }
    bool running() const { return m_running; }
    void setRunning(bool running) { m_running = running; }
    // How many folders inotify watches now (the watched trees, not the parents of missing paths).
    qsizetype watchedFolderCount() const { return m_folders.size(); }

private:
    TWFSEvents();
    ~TWFSEvents() override;

    void readEvents();
    void latencyEnded();
    void deliver();
    // Watches a folder and every folder below it; false when the folder cannot be watched. The folders watched are
    // added to the list given.
    bool watchTree(const QString &folder, QStringList *watched = nullptr);
    // Watches the nearest existing parent of a missing path for the folders on the way to it.
    void watchForCreation(const QString &path);
    void rootsMayHaveAppeared(const QString &createdPath);
    void forgetTree(const QString &folder);
    void note(const QString &folder, uint32_t mask);

    TWFSEventsDelegate *m_delegate = nullptr;
    QStringList m_watchPaths;
    bool m_running = false;

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_latencyMs = 1000;
    QTimer m_latency;
    bool m_windowOpen = false;
    QHash<int, QString> m_folders;        // watch → folder of a watched tree
    QHash<int, QString> m_parents;        // watch → existing parent of a missing path
    QSet<QString> m_missing;              // watched paths that do not exist yet
    QHash<uint32_t, QString> m_movedFrom; // rename cookie → folder moved out
    struct Pending
    {
        QString path;
        uint32_t mask = 0;
    };
    QList<Pending> m_pending;
    QHash<QString, qsizetype> m_pendingIndex;
    std::uint64_t m_nextId = 1;
};
