// The agent's start, its settings and the set-up of its watches.
#include "TolvaneHelperController.h"

#include "Bundle.h"
#include "DiskInfo.h"
#include "DistributedNotificationCenter.h"
#include "LoginSession.h"
#include "MountWatcher.h"
#include "TWBugReporter.h"
#include "TWFCPPrefParser.h"
#include "TWFileManager.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "TWPremierePrefParser.h"
#include "TolvaneSettings.h"
#include "UserDefaults.h"
#include "Workspace.h"

#include <QFileInfo>

#include <QSysInfo>
#include <QThread>

namespace tolvanehelper {

// Supplies the real clock, sleep and session actions through which the controller reaches the
// system. addWillTerminateHook is not set here, which is why start() tests it before use.
AgentEnvironment defaultEnvironment()
{
    AgentEnvironment env;
    env.now = [] { return QDateTime::currentDateTime(); };
    env.sleep = [](int seconds) { QThread::sleep(static_cast<unsigned long>(seconds)); };
    env.frontmostApplication = [] { return platform::Workspace::frontmostApplicationName(); };
    // Does nothing, but must be set so that it can be called without a test.
    env.becomeForeground = [] {};
    // Turns an action that reports its error through a QString into a hook without arguments that
    // logs the failure and returns the outcome. The text is captured as a bare pointer, so it must
    // outlive the hook, as the string literals below do.
    auto logged = [](bool (*action)(QString *), const char *what) {
        return [action, what] {
            QString error;
            const bool done = action(&error);
            if (!done)
                TWLog::appendLog(QStringLiteral("Unable to %s: %@"), what, error);
            return done;
        };
    };
    env.sleepComputer = logged(&platform::LoginSession::suspend, "sleep");
    env.shutdownComputer = logged(&platform::LoginSession::powerOff, "shut down");
    env.logOutUser = logged(&platform::LoginSession::terminateSession, "log out");
    env.bundlePath = [] { return platform::Bundle::mainBundle().bundlePath(); };
    env.computerName = [] { return QSysInfo::machineHostName(); };
    return env;
}

AppController::AppController(AgentEnvironment environment, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment))
{
    // The folder and cluster timers fire once per start and have to be armed again by the code
    // that needs them; the clean-up and Premiere timers repeat. None is started in the
    // constructor.
    m_folderTimer.setSingleShot(true);
    connect(&m_folderTimer, &QTimer::timeout, this, &AppController::processFolders);
    connect(&m_cleanupTimer, &QTimer::timeout, this, &AppController::tidyRecentFiles);
    m_qmasterTimer.setSingleShot(true);
    connect(&m_qmasterTimer, &QTimer::timeout, this, &AppController::processQmaster);
    connect(&m_premiereRefreshTimer, &QTimer::timeout, this, &AppController::refreshPremierePaths);
}

AppController::~AppController()
{
    // The order matters: observers are removed first so that no notice starts another set-up or
    // pass, and then the threads are joined, because they still use this object's members. The
    // joins wait for a running pass or post-render step to end.
    if (m_configObserver != 0)
        platform::DistributedNotificationCenter::defaultCenter().removeObserver(m_configObserver);
    stopObservingClusterNotices();
    for (PassThread &pass : m_passThreads)
        pass.thread.join();
    for (PostRenderStep &step : m_postRenderSteps)
        step.thread.join();
    // The event stream is shared by the whole process, so it is stopped only if it still reports
    // to this controller. Clearing the delegate keeps later batches from reaching a destroyed
    // object.
    if (TWFSEvents::sharedController()->delegate() == this) {
        TWFSEvents::sharedController()->stopWatching();
        TWFSEvents::sharedController()->setDelegate(nullptr);
    }
}

void AppController::start()
{
    // Tolvane posts this after each change of its settings; the watches are set up again from the file.
    QString why;
    // Registers for later changes only; the first set-up is not run from here. The callback holds
    // this object, so the token is kept for the destructor to remove.
    m_configObserver = platform::DistributedNotificationCenter::defaultCenter().addObserver(
        QLatin1String(tolvane::TolvaneSettings::kConfigUpdateNotification),
        QString(),
        [this](const platform::DistributedNotification &) { setup(); },
        &why);
    if (m_configObserver == 0)
        TWLog::appendLog(QStringLiteral("Settings changes will not be heard until the next start: %@"), why);
    // Removable volumes coming and going, told as the mount point's notice.
    auto notice = [](const QString &mountPoint) { return QVariantMap{{QStringLiteral("NSDevicePath"), mountPoint}}; };
    // The mount point is wrapped under the same key that diskMounted and diskUnmounted read, so
    // both can work from a notice-style map.
    m_mountWatcher = std::make_unique<platform::MountWatcher>(platform::MountWatcher::Handlers{
        [this, notice](const QString &mountPoint) { diskMounted(notice(mountPoint)); },
        [this, notice](const QString &mountPoint) { diskUnmounted(notice(mountPoint)); }});
    m_mountWatcher->start();
    m_cleanupTimer.start(kCleanupSeconds * 1000);
    if (m_env.addWillTerminateHook)
        m_env.addWillTerminateHook([this] { applicationWillTerminate(); });
}

void AppController::applicationWillTerminate()
{
    TWBugReporter::stopBugReporter();
}

QVariant AppController::objectForPreferenceDictionaryKey(const QString &key) const
{
    return tolvane::TolvaneSettings::objectForKey(key);
}

// An invalid value or an empty key is refused with false, so a setting can be changed through this
// call but not removed by passing nothing.
bool AppController::setObjectForPreferenceDictionaryKey(const QVariant &value, const QString &key)
{
    if (!value.isValid() || key.isEmpty())
        return false;
    platform::UserDefaults defaults{QLatin1String(tolvane::TolvaneSettings::kDomain)};
    return defaults.setObject(value, key);
}

QString AppController::settingsResourcesFolder() const
{
    return tolvane::TolvaneSettings::resourcesFolderForPath(m_env.bundlePath());
}

// Runs again after each settings change. The stream is stopped first, and then every watcher that
// is switched on adds its own paths to it. The Premiere timer is not stopped here:
// refreshPremierePaths checks the setting and stops it at its next tick.
void AppController::setup()
{
    using tolvane::TolvaneSettings;
    // Emptied first, so that it stays empty when the Final Cut Pro watch is off; startFCPTolvane
    // fills it again.
    m_fcpRenderPath.clear();
    TWLog::appendLog(QStringLiteral("Setting up..."));
    TWFSEvents *events = TWFSEvents::sharedController();
    events->stopWatching();
    if (TolvaneSettings::isOn(tolvane::keys::watchQmaster)) {
        startCompressorWatcher();
    } else {
        // Switched off: the cluster's notices and the re-check stop with the watch.
        stopObservingClusterNotices();
        m_qmasterTimer.stop();
    }
    if (TolvaneSettings::isOn(tolvane::keys::watchFCPRenders))
        startFCPTolvane();
    if (TolvaneSettings::isOn(tolvane::keys::watchAvidRenders))
        startAvidTolvane();
    if (TolvaneSettings::isOn(tolvane::keys::watchAMEQueue))
        startAMEQueueWatcher();
    if (TolvaneSettings::isOn(tolvane::keys::watchPremiereRenders))
        startPremiereTolvane();
    if (!TolvaneSettings::stringListForKey(tolvane::keys::watchFolders).isEmpty())
        startFolderWatcher();
}

namespace {

void watch(AppController *controller, const QStringList &paths)
{
    TWFSEvents *events = TWFSEvents::sharedController();
    // The delegate is set before the paths are added, so the first batch already has a receiver.
    // The paths join those of the other watchers and do not replace them.
    events->setDelegate(controller);
    events->addWatchPaths(paths, AppController::kStreamLatencySeconds);
}

QString avidFolderOnVolume(const QString &volume)
{
    // "/Volumes/Media" and "/Volumes/Media/" both give "/Volumes/Media/Avid MediaFiles". Adding
    // and removing a watch build the path here, so the text matches whichever form the volume came
    // in.
    return (volume.endsWith(QLatin1Char('/')) ? volume : volume + QLatin1Char('/')) + QStringLiteral("Avid MediaFiles");
}

} // namespace

void AppController::startFCPTolvane()
{
    TWFCPPrefParser parser;
    parser.loadDataForTypes(QStringList{QStringLiteral("render")});
    QString renderPath = parser.renderPath();
    // With no render path in the preferences, the folder below the user's documents is used. The
    // user data folder is watched along with the render folder in either case.
    if (renderPath.isEmpty())
        renderPath = TWLocalPaths::documentDirectory(true) + QStringLiteral("/Final Cut Pro Documents/Render Files");
    m_fcpRenderPath = renderPath;
    TWLog::appendLog(QStringLiteral("Watching FCP render folder %@"), renderPath);
    watch(this, {TWLocalPaths::prefsDirectory(true) + QStringLiteral("/Final Cut Pro User Data"), renderPath});
    m_lastFCPRenderPathUpdate = m_env.now();
}

void AppController::startAvidTolvane()
{
    TWLog::appendLog(QStringLiteral("Watching Avid renders"));
    QStringList folders;
    for (const QString &volume : platform::DiskInfo::localVolumePaths()) {
        const QString folder = avidFolderOnVolume(volume);
        // Volumes without the folder are left out. One that is mounted later is added by
        // diskMounted, if it has the folder then.
        if (QFileInfo(folder).isDir())
            folders << folder;
    }
    if (!folders.isEmpty())
        watch(this, folders);
}

void AppController::startAMEQueueWatcher()
{
    TWLog::appendLog(QStringLiteral("Watching AME queue"));
    QStringList paths;
    for (const QString &base : {TWLocalPaths::prefsDirectory(true), TWLocalPaths::documentDirectory(true)})
        paths += TWFileManager::filesMatchingWildcardPath(base + QStringLiteral("/Adobe/Adobe Media Encoder/*"));
    if (paths.isEmpty())
        return;
    TWLog::appendLog(QStringLiteral("AME paths: %@"), QVariant(paths));
    watch(this, paths);
}

void AppController::startPremiereTolvane()
{
    TWLog::appendLog(QStringLiteral("Watching Premiere renders"));
    const QStringList paths = TWPremierePrefParser::recentRenderPaths();
    // Stored even when empty, so that a list from an earlier set-up does not linger.
    setPremierePaths(paths);
    if (!paths.isEmpty())
        watch(this, paths);
    // Started even without paths, since a project rendered later may bring the first one.
    m_premiereRefreshTimer.start(m_premiereRefreshMs);
}

void AppController::refreshPremierePaths()
{
    if (!tolvane::TolvaneSettings::isOn(tolvane::keys::watchPremiereRenders)) {
        m_premiereRefreshTimer.stop();
        return;
    }
    // New paths are added to the stream. One that has left the recent list disappears from
    // premierePaths(), but its watch is not removed here.
    const QStringList paths = TWPremierePrefParser::recentRenderPaths();
    setPremierePaths(paths);
    if (!paths.isEmpty())
        watch(this, paths);
}

void AppController::startFolderWatcher()
{
    const QStringList folders = tolvane::TolvaneSettings::stringListForKey(tolvane::keys::watchFolders);
    TWLog::appendLog(QStringLiteral("Watch folders: %@"), QVariant(folders));
    watch(this, folders);
}

void AppController::diskMounted(const QVariantMap &userInfo)
{
    const QString device = userInfo.value(QStringLiteral("NSDevicePath")).toString();
    if (!tolvane::TolvaneSettings::isOn(tolvane::keys::watchAvidRenders) || device.isEmpty())
        return;
    const QString folder = avidFolderOnVolume(device);
    if (QFileInfo::exists(folder))
        watch(this, {folder});
}

void AppController::diskUnmounted(const QVariantMap &userInfo)
{
    const QString device = userInfo.value(QStringLiteral("NSDevicePath")).toString();
    if (!tolvane::TolvaneSettings::isOn(tolvane::keys::watchAvidRenders) || device.isEmpty())
        return;
    // There is no test for the folder as in diskMounted, because the volume is already gone. The
    // path is rebuilt from the mount point and removed by its text.
    TWFSEvents::sharedController()->removeWatchPaths({avidFolderOnVolume(device)}, kStreamLatencySeconds);
}

QStringList AppController::premierePaths() const
{
    // Returns a copy made under the lock, so the caller can go through it while another thread
    // stores a new list. m_mutex guards this and the recent files and batches; the tracked cluster
    // batches have m_batchMutex.
    const std::lock_guard lock(m_mutex);
    return m_premierePaths;
}

void AppController::setPremierePaths(const QStringList &paths)
{
    const std::lock_guard lock(m_mutex);
    m_premierePaths = paths;
}

QHash<QString, QDateTime> AppController::recentFiles() const
{
    const std::lock_guard lock(m_mutex);
    return m_recentFiles;
}

QStringList AppController::recentBatches() const
{
    const std::lock_guard lock(m_mutex);
    return m_recentBatches;
}

} // namespace tolvanehelper
