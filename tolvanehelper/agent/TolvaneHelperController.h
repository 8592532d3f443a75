#pragma once

#include "TWFSEvents.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct stat;

namespace platform {
class MountWatcher;
class SmtpMessage;
struct DistributedNotification;
struct MailError;
} // namespace platform

namespace tolvanehelper {

// What the agent asks of the machine beyond its files; tests replace parts. Every member has a working default
// (defaultEnvironment), except timedAlert, which the windowed program installs.
struct AgentEnvironment
{
    std::function<QDateTime()> now;
    // The calling thread sleeps (the folder check's size wait, the pause before the after-render question).
    std::function<void(int seconds)> sleep;
    // The name of the program whose window is active; empty for none.
    std::function<QString()> frontmostApplication;
    // The after-render question: waits, and answers 1 for the default button (also by itself once the interval
    // has passed), 0 for "Cancel". Unset: nothing is asked and nothing done.
    std::function<long(const QString &message,
                       const QString &defaultButton,
                       const QString &alternateButton,
                       const QString &informative,
                       int intervalSeconds)>
        timedAlert;
    // The background agent becomes a program with windows (before its first question).
    std::function<void()> becomeForeground;
    // Sleep, power off, end the session; false when refused.
    std::function<bool()> sleepComputer;
    std::function<bool()> shutdownComputer;
    std::function<bool()> logOutUser;
    // The agent's own bundle, from which the settings application and its resources are found.
    std::function<QString()> bundlePath;
    // The computer's name as the notices tell it.
    std::function<QString()> computerName;
    // The desktop's icon of a folder (the notification of a watch folder's render); unset or empty: the program's.
    std::function<QImage(const QString &folder)> folderIcon;
    // Registers a call made when the application ends normally; unset: the controller is not told.
    std::function<void(std::function<void()> hook)> addWillTerminateHook;
};
AgentEnvironment defaultEnvironment();

// TolvaneHelper's controller: it reads Tolvane's settings file afresh at every use, watches the folders the settings
// name, decides from their file-system events when a render has finished (a fresh, complete movie in a quiet folder),
// and tells the user through every channel the settings switch on: desktop notification, sound, reveal, the default
// player, another application, e-mail and text message; after a finished render it can offer to sleep, log out or
// shut down.
//
// One instance for the whole run, used on the main thread: event batches, timers, the folder check, the notices and
// their mail and sound reports all run on the main event loop. Only the after-render step runs on a thread of its
// own; it reads the count of notices under way (asyncJobs, atomic) and hands its question and action to the main
// thread through the environment. The record fields the notices share (recentFiles, recentBatches,
// lastNotificationShown) are guarded by one lock, because the after-render thread and the main thread both reach
// them through the notices.
class AppController : public QObject, public TWFSEventsDelegate
{
    Q_OBJECT
public:
    static constexpr double kStreamLatencySeconds = 1.0;
    static constexpr int kSettleMs = 3000;
    static constexpr int kSizeWaitSeconds = 3;
    static constexpr qint64 kMinimumMovieBytes = 102400;
    static constexpr int kRecentFileSeconds = 60;
    static constexpr int kCleanupSeconds = 1800;
    static constexpr int kBusyPercent = 65;
    static constexpr int kQuietNoticeSeconds = 5;
    static constexpr double kAsyncJobsTimeoutSeconds = 10.0;
    static constexpr int kQmasterRecheckMs = 20000;
    static constexpr int kPremiereRefreshMs = 600000;
    static constexpr int kFCPLookupSeconds = 30;
    static inline const QString kClusterToolPath = QStringLiteral("/usr/sbin/qmasterprefs");
    static inline const QString kQmasterNotification = QStringLiteral("QmasterAdUpdateNotification");
    static inline const QString kQmasterNotification2 = QStringLiteral("QmasterAdUpdateNotification2");

    explicit AppController(AgentEnvironment environment = defaultEnvironment(), QObject *parent = nullptr);
    ~AppController() override;

    // Start (after the application's crash detection and log): the settings notification, the volume watch, the
    // tidy-up timer and the end of the run.
    void start();
    // Stops every watch and starts those the settings ask for; also the answer to "TWTolvaneConfigUpdate".
    void setup();
    void startCompressorWatcher();
    void startFCPTolvane();
    void startAvidTolvane();
    void startAMEQueueWatcher();
    void startPremiereTolvane();
    void startFolderWatcher();
    void refreshPremierePaths();
    // A volume was mounted or has gone; the notice's "NSDevicePath" names its mount point.
    void diskMounted(const QVariantMap &userInfo);
    void diskUnmounted(const QVariantMap &userInfo);
    // The application ends normally: the bug reporter stores the end.
    void applicationWillTerminate();

    // The settings file, read whole at every call; the agent itself never writes it, the setter is offered to
    // callers (one merge under the file's lock, replaced atomically).
    QVariant objectForPreferenceDictionaryKey(const QString &key) const;
    bool setObjectForPreferenceDictionaryKey(const QVariant &value, const QString &key);

    // Encoding batches of the cluster: one tracking pass at a time; a pass asked for while one runs runs once
    // after it. Batches are told on the main thread.
    void processQmaster();
    void qmasterAdUpdate(const platform::DistributedNotification &notice);
    // Cluster name → (batch identifier → batch record).
    QMap<QString, QVariantMap> qmasterBatches();
    QStringList qmasterClusters();
    std::optional<QStringList> qmasterClusters(const QString &toolPath);
    std::optional<QVariantMap> qmasterBatchesInCluster(const QString &cluster);
    std::optional<QVariantMap> qmasterBatchesInCluster(const QString &cluster, const QString &applicationPath);
    std::optional<QVariantMap> qmasterBatchWithID(const QString &batchId, const QString &cluster);
    std::optional<QVariantMap> qmasterBatchWithID(const QString &batchId,
                                                  const QString &cluster,
                                                  const QString &applicationPath);
    QVariantList qmasterBatchesFromHistory(const QString &version);
    QString qmasterSpoolPath();
    QString qmaster4SpoolPath();
    QString pathForAppWithBundleID(const QString &bundleId) const;
    static QString pathForBundleIDInFolder(const QString &bundleId, const QString &folder);
    // The cluster's monitor programs, empty when not installed.
    QString batchMonitorPath() const;
    QString shareMonitorPath() const;
    QStringList currentBatches() const;
    void setCurrentBatches(const QStringList &batches);
    bool isQmasterRecheckPending() const { return m_qmasterTimer.isActive(); }
    bool isObservingClusterNotices() const { return !m_qmasterObservers.empty(); }
    bool isPremiereRefreshRunning() const { return m_premiereRefreshTimer.isActive(); }
    void setPremiereRefreshIntervalMs(int ms) { m_premiereRefreshMs = ms; }

    // Folder watching and render completion.
    void fileSystemEventsReceived(const QVariantList &events) override;
    void processFolders();
    // The folder's freshest counting file that has not been told yet, or empty.
    QString latestFileInFolder(const QString &folder);
    // Every counting file of the folder not yet told, at most 60 seconds old, the freshest first.
    QStringList untoldFilesInFolder(const QString &folder);
    bool isFileRepeated(const QString &path) const;
    void tidyRecentFiles();
    int cpuUsageForApplication(const QString &processName) const;
    bool pathIsPremierePreviewLocation(const QString &path) const;

    // Notices.
    virtual void renderDidFinishSuccessfully(const QVariantMap &record);
    virtual void renderDidFail(const QVariantMap &record);
    void performPostRenderActions();
    void addRecentBatch(const QString &batchId);
    void soundDidFinishPlaying();
    void waitForAsyncJobs() { waitForAsyncJobsWithTimeout(0); }
    void waitForAsyncJobsWithTimeout(double seconds);
    void showDockIcon();
    void sleepComputer();
    void shutdownComputer();
    void logOutUser();
    static bool isNumeric(const QString &text);

    // Mail and text messages.
    void sendEmail(const QVariantMap &record, bool success);
    void sendTextMessage(const QVariantMap &record, bool success);
    static QString stripNonNumerals(const QString &text);
    // The subject and the e-mail or text body of a notice.
    struct MailText
    {
        QString subject;
        QString body;
    };
    MailText mailText(const QVariantMap &record, bool success, bool textMessage) const;

    // State, for the watch set-up and for tests.
    QHash<QString, QDateTime> currentFolders() const { return m_currentFolders; }
    void setCurrentFolders(const QHash<QString, QDateTime> &folders) { m_currentFolders = folders; }
    bool isFolderCheckPending() const { return m_folderTimer.isActive(); }
    QString fcpRenderPath() const { return m_fcpRenderPath; }
    void setFcpRenderPath(const QString &path) { m_fcpRenderPath = path; }
    QStringList premierePaths() const;
    void setPremierePaths(const QStringList &paths);
    QHash<QString, QDateTime> recentFiles() const;
    QStringList recentBatches() const;
    int asyncJobs() const { return m_asyncJobs.load(); }
    // The settings application's resources folder, found from the agent's bundle; empty when none.
    QString settingsResourcesFolder() const;

signals:
    // The after-render step has ended (tests wait for it).
    void postRenderActionsFinished();

private:
    // A file's modification time in milliseconds since the epoch, as notified files are remembered.
    static qint64 modificationMs(const struct stat &st);
    static std::optional<qint64> modificationMs(const QString &path);
    void recordFile(const QString &path);
    // The 5-second guard: false when the last notice began less than 5 seconds ago. A finished render's notice
    // (quiet or not) and a failure's that passes become the last notice.
    bool noticeBegins(bool finished);
    // False for a batch already told; else it is noted as told.
    bool isNewBatch(const QString &batchId);
    // The e-mail and the text message, each when switched on.
    void sendMessages(const QVariantMap &record, bool success);
    QString iconPathForType(const QString &type) const;
    void postNotification(const QString &title, const QString &description, const QString &type, const QString &file);
    bool playSound(const QString &name);
    std::shared_ptr<platform::SmtpMessage> newMessage() const;
    void dispatch(const std::shared_ptr<platform::SmtpMessage> &message);
    void messageSent();
    void messageFailed(const platform::MailError &error);
    bool frontmostIs(const QString &applicationName) const;

    AgentEnvironment m_env;
    QHash<QString, QDateTime> m_currentFolders;
    QTimer m_folderTimer;
    QTimer m_cleanupTimer;
    std::uint64_t m_configObserver = 0; // the "TWTolvaneConfigUpdate" observer, 0 when none
    QString m_fcpRenderPath;

    QDateTime m_lastFCPRenderPathUpdate;
    QTimer m_premiereRefreshTimer;
    int m_premiereRefreshMs = kPremiereRefreshMs;
    std::unique_ptr<platform::MountWatcher> m_mountWatcher;

    // Encoding batches.
    struct Tell
    {
        bool success = false;
        QVariantMap record;
    };
    void runQmasterPass();
    void tellBatch(const Tell &tell);
    void scheduleQmasterRecheck();
    void stopObservingClusterNotices();
    void reapPassThreads();
    // The cluster's storage folder of a domain's services file, kept once the file names one (the default
    // otherwise).
    QString storagePath(bool userDomain, QString AppController::*stored);
    QTimer m_qmasterTimer;
    std::vector<std::uint64_t> m_qmasterObservers;
    // The passes started by cluster notices, each on a thread of its own (main thread only).
    struct PassThread
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::list<PassThread> m_passThreads;
    mutable std::mutex m_batchMutex; // guards the fields below
    QStringList m_currentBatches;
    QDateTime m_lastQmasterUpdate;
    QString m_qmasterSpoolPath;
    QString m_qmaster4SpoolPath;
    bool m_passRunning = false;
    bool m_passAgain = false;

    mutable std::mutex m_mutex; // guards the fields below
    QStringList m_premierePaths;
    QHash<QString, QDateTime> m_recentFiles;
    QStringList m_recentBatches;
    QDateTime m_lastNotificationShown;

    std::atomic<int> m_asyncJobs{0};
    std::atomic<bool> m_foreground{false};
    // The after-render steps: each joined once it has ended (when the next one starts) or when the controller goes.
    struct PostRenderStep
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::list<PostRenderStep> m_postRenderSteps;
    void startPostRenderActions();
};

} // namespace tolvanehelper
