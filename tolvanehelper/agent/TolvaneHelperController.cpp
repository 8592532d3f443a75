// The agent's start, its settings and the set-up of its watches.
#include "TolvaneHelperController.h"

#include "Bundle.h"
#include "DistributedNotificationCenter.h"
#include "LoginSession.h"
#include "TWLog.h"
#include "TolvaneSettings.h"
#include "Workspace.h"

#include <QSysInfo>
#include <QThread>

namespace tolvanehelper {

AgentEnvironment defaultEnvironment()
{
    AgentEnvironment env;
    env.now = [] { return QDateTime::currentDateTime(); };
    env.sleep = [](int seconds) { QThread::sleep(static_cast<unsigned long>(seconds)); };
    env.frontmostApplication = [] { return platform::Workspace::frontmostApplicationName(); };
    env.becomeForeground = [] {};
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
    m_folderTimer.setSingleShot(true);
    connect(&m_folderTimer, &QTimer::timeout, this, &AppController::processFolders);
    connect(&m_cleanupTimer, &QTimer::timeout, this, &AppController::tidyRecentFiles);
}

AppController::~AppController()
{
    if (m_configObserver != 0)
        platform::DistributedNotificationCenter::defaultCenter().removeObserver(m_configObserver);
    for (PostRenderStep &step : m_postRenderSteps)
        step.thread.join();
    if (TWFSEvents::sharedController()->delegate() == this) {
        TWFSEvents::sharedController()->stopWatching();
        TWFSEvents::sharedController()->setDelegate(nullptr);
    }
}

void AppController::start()
{
    // Tolvane posts this after each change of its settings; the watches are set up again from the file.
    QString why;
    m_configObserver = platform::DistributedNotificationCenter::defaultCenter().addObserver(
        QLatin1String(tolvane::TolvaneSettings::kConfigUpdateNotification),
        QString(),
        [this](const platform::DistributedNotification &) { setup(); },
        &why);
    if (m_configObserver == 0)
        TWLog::appendLog(QStringLiteral("Settings changes will not be heard until the next start: %@"), why);
    m_cleanupTimer.start(kCleanupSeconds * 1000);
}

QVariant AppController::objectForPreferenceDictionaryKey(const QString &key) const
{
    return tolvane::TolvaneSettings::objectForKey(key);
}

QString AppController::settingsResourcesFolder() const
{
    return tolvane::TolvaneSettings::resourcesFolderForPath(m_env.bundlePath());
}

void AppController::setup()
{
    m_fcpRenderPath.clear();
    TWLog::appendLog(QStringLiteral("Setting up..."));
    TWFSEvents *events = TWFSEvents::sharedController();
    events->stopWatching();
    // The editors', media encoder's and encoding cluster's watches start here, before the watch folders, once
    // their starters exist.
    if (!tolvane::TolvaneSettings::stringListForKey(tolvane::keys::watchFolders).isEmpty())
        startFolderWatcher();
}

void AppController::startFolderWatcher()
{
    const QStringList folders = tolvane::TolvaneSettings::stringListForKey(tolvane::keys::watchFolders);
    TWLog::appendLog(QStringLiteral("Watch folders: %@"), QVariant(folders));
    TWFSEvents *events = TWFSEvents::sharedController();
    events->setDelegate(this);
    events->addWatchPaths(folders, kStreamLatencySeconds);
}

QStringList AppController::premierePaths() const
{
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
