// Key observation of user defaults: the observers of each instance, the last value seen per observed key, and a
// watcher on the Preferences folders that notices other processes replacing the domain's file or its per-host file.
#include "UserDefaults.h"

#include "MainThread.h"
#include "SafeFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <vector>

#include <unistd.h>

namespace platform {

namespace detail {

struct DefaultsObservers
{
    struct Entry
    {
        UserDefaults::ObserverToken token = 0;
        QString key;
        UserDefaults::KeyObserver observer;
    };
    std::mutex mutex; // entries and lastValues
    std::vector<Entry> entries;
    QHash<QString, QVariant> lastValues;
    UserDefaults *owner = nullptr;        // guarded by the registry's lock; none once the instance is gone
    QPointer<QFileSystemWatcher> watcher; // main thread
};

} // namespace detail

namespace {

struct Change
{
    std::weak_ptr<detail::DefaultsObservers> observers;
    UserDefaults::ObserverToken token = 0;
    QString key;
    QVariant value;
};

// The instances that have observers. Lock order: the registry, then an instance's observers, then its own values.
std::mutex g_registryMutex;
std::vector<std::shared_ptr<detail::DefaultsObservers>> g_observed;
std::atomic<UserDefaults::ObserverToken> g_nextToken{1};

bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.isValid() != b.isValid())
        return false;
    return !a.isValid() || (a.typeId() == b.typeId() && a == b) || (a == b && a.toString() == b.toString());
}

// The changed observed keys of one instance, with their observers; the last values move on. Callers hold the
// registry's lock, so the owner cannot go away meanwhile.
std::vector<Change> collectChanges(const std::shared_ptr<detail::DefaultsObservers> &observers)
{
    std::vector<Change> changes;
    if (!observers->owner)
        return changes;
    std::lock_guard lock(observers->mutex);
    QHash<QString, QVariant> current;
    for (const detail::DefaultsObservers::Entry &entry : observers->entries) {
        if (!current.contains(entry.key))
            current.insert(entry.key, observers->owner->objectForKey(entry.key));
    }
    for (auto it = current.cbegin(); it != current.cend(); ++it) {
        if (sameValue(observers->lastValues.value(it.key()), it.value()))
            continue;
        observers->lastValues.insert(it.key(), it.value());
        for (const detail::DefaultsObservers::Entry &entry : observers->entries) {
            if (entry.key == it.key())
                changes.push_back(Change{observers, entry.token, it.key(), it.value()});
        }
    }
    return changes;
}

// Calls each observer that is still registered, on the main thread; no lock is held meanwhile.
void deliver(const std::vector<Change> &changes)
{
    for (const Change &change : changes) {
        auto call = [change] {
            const std::shared_ptr<detail::DefaultsObservers> observers = change.observers.lock();
            if (!observers)
                return;
            UserDefaults::KeyObserver observer;
            {
                std::lock_guard lock(observers->mutex);
                for (const detail::DefaultsObservers::Entry &entry : observers->entries) {
                    if (entry.token == change.token)
                        observer = entry.observer;
                }
            }
            if (observer)
                observer(change.key, change.value);
        };
        MainThread::perform(call, false);
    }
}

void checkFromWatcher(const std::weak_ptr<detail::DefaultsObservers> &weak, const QStringList &filePaths)
{
    const std::shared_ptr<detail::DefaultsObservers> observers = weak.lock();
    if (!observers)
        return;
    for (const QString &filePath : filePaths) {
        if (observers->watcher && QFileInfo::exists(filePath) && !observers->watcher->files().contains(filePath))
            observers->watcher->addPath(filePath); // a replaced file is a new file to watch
    }
    std::vector<Change> changes;
    {
        std::lock_guard lock(g_registryMutex);
        changes = collectChanges(observers);
    }
    deliver(changes);
}

} // namespace

UserDefaults::ObserverToken UserDefaults::addObserver(const QString &key, KeyObserver observer)
{
    const ObserverToken token = g_nextToken++;
    std::shared_ptr<detail::DefaultsObservers> observers;
    bool first = false;
    {
        std::lock_guard registry(g_registryMutex);
        if (!m_observers) {
            m_observers = std::make_shared<detail::DefaultsObservers>();
            m_observers->owner = this;
            g_observed.push_back(m_observers);
            first = true;
        }
        observers = m_observers;
        std::lock_guard lock(observers->mutex);
        if (!observers->lastValues.contains(key))
            observers->lastValues.insert(key, objectForKey(key));
        observers->entries.push_back(detail::DefaultsObservers::Entry{token, key, std::move(observer)});
    }
    if (first && QCoreApplication::instance()) {
        // Other processes replace a file by renaming a new one into its folder: the folders of the domain's file
        // and of its per-host file are watched, and the files themselves for writers that change them in place.
        const QStringList paths{filePath(), currentHostFilePath()};
        for (const QString &path : paths) {
            // Made as every write makes them (see SafeFile), so that root never makes them through a link.
            int error = 0;
            const SafeFile::Folder folder = SafeFile::openFolder(QFileInfo(path).absolutePath(), true, &error);
            if (folder.fd >= 0)
                ::close(folder.fd);
        }
        std::weak_ptr<detail::DefaultsObservers> weak = observers;
        MainThread::perform(
            [weak, paths] {
                const std::shared_ptr<detail::DefaultsObservers> observers = weak.lock();
                if (!observers || !QCoreApplication::instance())
                    return;
                auto *watcher = new QFileSystemWatcher(QCoreApplication::instance());
                for (const QString &path : paths) {
                    watcher->addPath(QFileInfo(path).absolutePath());
                    if (QFileInfo::exists(path))
                        watcher->addPath(path);
                }
                QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, watcher, [weak, paths] {
                    checkFromWatcher(weak, paths);
                });
                QObject::connect(watcher, &QFileSystemWatcher::fileChanged, watcher, [weak, paths] {
                    checkFromWatcher(weak, paths);
                });
                observers->watcher = watcher;
            },
            false);
    }
    return token;
}

void UserDefaults::removeObserver(ObserverToken token)
{
    std::lock_guard registry(g_registryMutex);
    if (!m_observers)
        return;
    std::lock_guard lock(m_observers->mutex);
    std::erase_if(m_observers->entries,
                  [token](const detail::DefaultsObservers::Entry &entry) { return entry.token == token; });
}

void UserDefaults::removeAllObservers()
{
    std::shared_ptr<detail::DefaultsObservers> observers;
    {
        std::lock_guard registry(g_registryMutex);
        if (!m_observers)
            return;
        observers = std::move(m_observers);
        observers->owner = nullptr;
        std::erase(g_observed, observers);
        std::lock_guard lock(observers->mutex);
        observers->entries.clear();
    }
    if (QPointer<QFileSystemWatcher> watcher = observers->watcher)
        watcher->deleteLater();
}

void UserDefaults::observedValuesMayHaveChanged()
{
    std::vector<Change> changes;
    {
        std::lock_guard registry(g_registryMutex);
        if (!m_observers)
            return;
        changes = collectChanges(m_observers);
    }
    deliver(changes);
}

void UserDefaults::domainWritten(const QString &domain)
{
    std::vector<Change> changes;
    {
        std::lock_guard registry(g_registryMutex);
        for (const std::shared_ptr<detail::DefaultsObservers> &observers : g_observed) {
            if (observers->owner && observers->owner->domain() == domain) {
                std::vector<Change> more = collectChanges(observers);
                changes.insert(changes.end(), more.begin(), more.end());
            }
        }
    }
    deliver(changes);
}

} // namespace platform
