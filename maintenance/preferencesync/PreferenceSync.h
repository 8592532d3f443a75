#pragma once

#include "TWNimbaraDelegate.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class TWNimbara;

namespace prefsync {

// What the backup and restore need of the program's windows. Every call may come from any thread and returns once
// it is done (an alert once it was dismissed).
class PreferenceSyncUI
{
public:
    virtual ~PreferenceSyncUI() = default;
    virtual void showAlert(const QString &message, const QString &informative) = 0;
    virtual void bringToFront() = 0;
    // The cloud client's own alert for one of its errors.
    virtual void showClientAlert(TWNimbara &client, const TWNimbaraError &error) = 0;
    virtual void terminate() = 0;
};

// One backup or restore of an application's preference file through the user's storage on the cloud service.
// start() checks the command line ("-backup" or "-restore", then the bundle identifier last) and starts the
// upload or the listing; the client's answers arrive on the main thread; a restore downloads the chosen backup
// on a thread of its own, checks that it is a property list, quits the running application (waiting for its
// exit), moves the old file to the Trash, puts the new one in place and starts the application again.
class PreferenceSync : public TWNimbaraDelegate
{
public:
    // The desktop's part, replaceable by tests.
    struct Desktop
    {
        std::function<QString(const QString &bundleIdentifier)> findApplication;
        std::function<bool(const QString &bundleIdentifier)> isRunning;
        // The running program's answer to a quit request (0 refused, 1 now, 2 later), none without an answer.
        std::function<std::optional<int>(const QString &bundleIdentifier)> requestTermination;
        std::function<bool(const QString &bundleIdentifier)> launch;
    };
    struct Settings
    {
        std::chrono::milliseconds exitWait{30000};     // for the application to quit before its file is replaced
        std::chrono::milliseconds relaunchDelay{1000}; // after the result alert
        Desktop desktop;                               // empty members: the workspace's
    };

    // The storage area of the backups: the program's preference "preferenceSyncStorageIdentifier", else the
    // identifier chosen when building.
    static QString storageIdentifier();
    static inline const QString kStorageIdentifierKey = QStringLiteral("preferenceSyncStorageIdentifier");

    // The preference file of an application: the user's Preferences folder, "<identifier>.plist".
    static QString preferenceFilePath(const QString &bundleIdentifier);

    PreferenceSync(PreferenceSyncUI &ui, Settings settings);
    explicit PreferenceSync(PreferenceSyncUI &ui);
    ~PreferenceSync() override;

    // The arguments as the process got them, its own path first. Main thread.
    void start(const QStringList &arguments);
    TWNimbara &client() { return *m_client; }

    // The restore's download and replacement; runs on a thread of its own.
    void downloadFileAndRestore(const QString &url);

    // TWNimbaraDelegate (main thread).
    void nimbaraFileUploaded(TWNimbara *, const QVariant &reply) override;
    void nimbaraUploadFileFailedWithError(TWNimbara *, const TWNimbaraError &error) override;
    void nimbaraFilesReceived(TWNimbara *, const QVariant &reply) override;
    void nimbaraPopulateFilesFailedWithError(TWNimbara *, const TWNimbaraError &error) override;
    void nimbaraFileURLReceived(TWNimbara *, const QVariant &reply) override;
    void nimbaraFileURLFailedWithError(TWNimbara *, const TWNimbaraError &error) override;

private:
    void finish(const QString &message, const QString &informative = QString());
    QString bundleName(const QString &applicationPath) const;
    bool waitForExit(const QString &bundleIdentifier) const;

    PreferenceSyncUI &m_ui;
    Settings m_settings;
    std::unique_ptr<TWNimbara> m_client;
    QString m_bundleIdentifier;
    std::thread m_restore;
};

} // namespace prefsync
