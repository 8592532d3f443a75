/*
 * Describes the two launch agents as job dictionaries and hands them to TWLaunchd to be written,
 * loaded or removed. Both start methods first settle the bundle path, from the argument or from
 * the running program, and build the helper's path from it; without a path they log, alert and
 * write nothing. No state is held here: whether automatic transfer is on is read from the disk
 * each time.
 */
#include "LaunchAgents.h"

#include "Bundle.h"
#include "TWLaunchd.h"
#include "TWLog.h"

#include <QDir>
#include <QFileInfo>
#include <QVariantList>

namespace kellicot {

namespace {

// The running application's bundle; empty when the program does not run from an application bundle.
QString applicationBundlePath(const QString &given)
{
    // A given path wins and is not checked; cleaning it keeps double or trailing slashes out of
    // the job files.
    if (!given.isEmpty())
        return QDir::cleanPath(given);
    const platform::Bundle &bundle = platform::Bundle::mainBundle();
    return bundle.isApplicationBundle() ? QDir::cleanPath(bundle.bundlePath()) : QString();
}

// The answer is false in every case, so that the start methods can return this call directly.
bool reportMissingPath(const LaunchAgents::AlertHook &alert)
{
    TWLog::appendLog(QStringLiteral("Error - unable to determine application path. Please report this error to "
                                    "Tarnwell."));
    if (alert)
        alert(QStringLiteral("Error - unable to determine application path"),
              QStringLiteral("Please report this error to Tarnwell."));
    return false;
}

QString helperPath(const QString &bundlePath)
{
    return bundlePath + QStringLiteral("/Contents/MacOS/KellicotHelper");
}

} // namespace

QVariantMap LaunchAgents::mountAgentSettings(const QString &bundlePath)
{
    // StartOnMount is the launchd key that starts the job each time a file system is mounted.
    return {{QStringLiteral("Label"), kMountAgentLabel},
            {QStringLiteral("Program"), helperPath(bundlePath)},
            {QStringLiteral("WorkingDirectory"), bundlePath},
            {QStringLiteral("StartOnMount"), true}};
}

QVariantMap LaunchAgents::setupAgentSettings(const QString &bundlePath)
{
    return {
        {QStringLiteral("Label"), kSetupAgentLabel},
        {QStringLiteral("Program"), helperPath(bundlePath)},
        {QStringLiteral("ProgramArguments"), QVariantList{QStringLiteral("KellicotHelper"), QStringLiteral("-setup")}},
        {QStringLiteral("WorkingDirectory"), bundlePath},
        {QStringLiteral("RunAtLoad"), true}};
}

bool LaunchAgents::startListener(const AlertHook &alert, const QString &bundlePath)
{
    const QString path = applicationBundlePath(bundlePath);
    if (path.isEmpty())
        return reportMissingPath(alert);
    TWLaunchd::startLaunchAgent(kMountAgentLabel, mountAgentSettings(path), true);
    // Says that the path was found; the outcome of loading the agent is not part of the answer.
    return true;
}

bool LaunchAgents::startSetupJob(const AlertHook &alert, const QString &bundlePath)
{
    const QString path = applicationBundlePath(bundlePath);
    if (path.isEmpty())
        return reportMissingPath(alert);
    TWLaunchd::startLaunchAgent(kSetupAgentLabel, setupAgentSettings(path), true);
    return true;
}

void LaunchAgents::stopListener()
{
    TWLaunchd::removeLaunchAgent(kMountAgentLabel, true);
}

void LaunchAgents::stopSetupJob()
{
    TWLaunchd::removeLaunchAgent(kSetupAgentLabel, true);
}

bool LaunchAgents::kellicotEnabled()
{
    // Looks at the file only, not at whether the service manager has the job loaded.
    return QFileInfo::exists(TWLaunchd::jobPath(kMountAgentLabel, true, true));
}

} // namespace kellicot
