/*
 * Installs and removes background jobs, each a property list in a launch folder plus an entry with
 * the service manager. Starting a job clears out an older one of the same label, writes the file
 * directly or through a temporary copy, sets owner and mode, and then loads it. Removing goes the
 * other way: the job is stopped while its file still exists, then the file is deleted. File
 * changes that may need more rights go through the shared service hooks, and the user and agent
 * flags choose both the folder and the service manager's scope, so they must be the same for start
 * and removal.
 */
#include "TWLaunchd.h"

#include "Machine.h"
#include "PropertyList.h"
#include "ServiceManager.h"
#include "SystemLog.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "TWServiceHooks.h"

#include <QFileInfo>

#include <chrono>
#include <thread>

namespace {

constexpr int kToolTimeoutSeconds = 10;
constexpr int kRemoveTimeoutSeconds = 5;

void pause(std::chrono::microseconds duration)
{
    std::this_thread::sleep_for(duration);
}

void showSheet(const QString &message, const QString &informative)
{
    const TWServiceHooks &hooks = TWServiceHooks::shared();
    // The hook is optional. Without it the message is dropped, so startJob also writes its
    // failures to the log.
    if (hooks.alertSheet)
        hooks.alertSheet(message, informative);
}

// The service manager's answer matters to nobody but the person reading the log: a job that could not be
// loaded (no systemd for this user, as in a container) is said there, not hidden.
void reportServiceResult(const platform::ServiceManager::Result &result)
{
    // A failure without a text is passed over too, as there would be nothing to print.
    if (result.ok || result.error.isEmpty())
        return;
    // The error goes in as an argument and not as the format, so a percent sign in it is printed
    // as it stands.
    TWLog::appendLog(QStringLiteral("%@"), result.error);
    platform::SystemLog::write(result.error);
}

} // namespace

QString TWLaunchd::jobFolder(bool user, bool launchAgent)
{
    return TWLocalPaths::libraryDirectory(user)
           + (launchAgent ? QStringLiteral("/LaunchAgents") : QStringLiteral("/LaunchDaemons"));
}

QString TWLaunchd::jobPath(const QString &label, bool user, bool launchAgent)
{
    return jobFolder(user, launchAgent) + QStringLiteral("/%1.plist").arg(label);
}

// Begins without authorization and ends no running process; startJob still turns to the move hook
// if the direct write fails.
bool TWLaunchd::startLaunchAgent(const QString &label, const QVariantMap &settings, bool user)
{
    return startJob(label, settings, user, true, false, QString());
}

bool TWLaunchd::startJob(const QString &label,
                         const QVariantMap &settings,
                         bool user,
                         bool launchAgent,
                         bool shouldAuth,
                         const QString &killProcessName)
{
    const TWServiceHooks &hooks = TWServiceHooks::shared();
    const QString folder = jobFolder(user, launchAgent);
    const QString path = jobPath(label, user, launchAgent);

    if (!QFileInfo(folder).isDir())
        hooks.createDirectory(folder, shouldAuth);

    // The old job has to be unloaded through its own file before that is overwritten, so this
    // comes ahead of the write.
    if (QFileInfo::exists(path))
        removeJob(label, user, launchAgent, shouldAuth);

    // Decides below whether owner and mode are set with authorization; it also becomes true when
    // the move hook had to put the file in place.
    bool privileged = shouldAuth;
    // The direct write is tried first. If it fails, the list is written to a temporary file and
    // moved; if the temporary file cannot be written either, nothing has been loaded and the start
    // is given up.
    if (!platform::PropertyList::writeFile(settings, path)) {
        const QString tempPath = TWLocalPaths::tempPath(label + QStringLiteral(".plist"));
        if (tempPath.isEmpty() || !platform::PropertyList::writeFile(settings, tempPath)) {
            TWLog::appendLog(QStringLiteral("Error: Unable to create LaunchAgent. Please check you have correct "
                                            "permissions for the directory %@"),
                             folder);
            platform::SystemLog::write(
                platform::format(QStringLiteral("Error: Unable to write LaunchAgent data. Please check you have "
                                                "correct permissions for the directory %@"),
                                 folder));
            showSheet(QStringLiteral("Error: Unable to write LaunchAgent data"),
                      platform::format(
                          QStringLiteral("Please check you have correct permissions for the directory %@."), folder));
            return false;
        }
        // removeJob above may have failed to delete the old file, so the way for the move is
        // cleared here with a wait of up to five seconds.
        if (QFileInfo::exists(path))
            hooks.removeFileWaiting(path, kRemoveTimeoutSeconds);
        TWLog::appendLog(QStringLiteral("Unable to write launchd plist - trying to authorize..."));
        if (!hooks.moveFile(tempPath, path, kToolTimeoutSeconds)) {
            const QString line = platform::format(QStringLiteral("Error: Unable to create LaunchAgent. Please check "
                                                                 "you have correct permissions for the directory %@"),
                                                  folder);
            TWLog::appendLog(QStringLiteral("%@"), line);
            platform::SystemLog::write(line);
            showSheet(QStringLiteral("Error: Unable to create LaunchAgent"),
                      platform::format(
                          QStringLiteral("Please check you have correct permissions for the directory %@."), folder));
            // Both outcomes of the move delete the temporary copy, so none is left behind in the
            // temporary folder.
            hooks.removeFile(tempPath, false);
            return false;
        }
        hooks.removeFile(tempPath, false);
        privileged = true;
    }

    // Ends processes still running under this name before the new job is loaded, so that old and
    // new do not run side by side. The result is not looked at, since there may be no such
    // process.
    if (!killProcessName.isEmpty())
        hooks.runTask(QStringLiteral("/usr/bin/killall"), {killProcessName}, kToolTimeoutSeconds);

    if (privileged) {
        // Only files of the local domain go to root; a job in the user's folder keeps its owner.
        // Mode 644 lets the owner write and everybody read.
        if (!user)
            hooks.authExecTask(QStringLiteral("/usr/sbin/chown"), {QStringLiteral("root:wheel"), path});
        pause(std::chrono::microseconds(500));
        hooks.authExecTask(QStringLiteral("/bin/chmod"), {QStringLiteral("644"), path});
        pause(std::chrono::seconds(1));
    } else {
        // As the user; a process that is root already changes the file without following a link at its name
        // (in the user domain that name lies in the console user's folder).
        const auto run = [&hooks](const QString &tool, const QStringList &arguments) {
            if (platform::Machine::isRoot())
                hooks.authExecTask(tool, arguments);
            else
                hooks.runTask(tool, arguments, kToolTimeoutSeconds);
        };
        if (!user)
            run(QStringLiteral("/usr/sbin/chown"), {QStringLiteral("root:wheel"), path});
        run(QStringLiteral("/bin/chmod"), {QStringLiteral("644"), path});
    }

    const platform::ServiceManager::Scope scope = platform::ServiceManager::scopeFor(user, launchAgent);
    // Unloaded once more so that load starts from the new file. The answer is dropped here, while
    // that of load is logged; a failed load still returns true because the file is in place.
    platform::ServiceManager::unload(path, scope);
    reportServiceResult(platform::ServiceManager::load(path, scope));
    return true;
}

// Asks for authorization, so a file that cannot be deleted leads to an alert, which removeJob
// leaves out for callers that pass false.
void TWLaunchd::removeLaunchAgent(const QString &label, bool user)
{
    removeJob(label, user, true, true);
}

void TWLaunchd::removeJob(const QString &label, bool user, bool launchAgent, bool shouldAuth)
{
    // Stopping comes first because unload is given the path of the job file. It also happens when
    // the file is already gone, so a job that is still loaded gets stopped.
    stopJob(label, user, launchAgent, shouldAuth);
    const QString path = jobPath(label, user, launchAgent);
    if (!QFileInfo::exists(path))
        return;
    if (TWServiceHooks::shared().removeFile(path, shouldAuth)) {
        pause(std::chrono::microseconds(500));
    } else if (shouldAuth) {
        showSheet(QStringLiteral("Error: Unable to remove LaunchAgent"),
                  platform::format(QStringLiteral("Please check you have correct permissions for the directory %@."),
                                   jobFolder(user, launchAgent)));
    }
}

void TWLaunchd::stopJob(const QString &label, bool user, bool launchAgent, bool shouldAuth)
{
    (void)shouldAuth;
    // Without a label there is no job to name, and the path would come out as "/.plist" in the
    // launch folder.
    if (label.isEmpty())
        return;
    const platform::ServiceManager::Scope scope = platform::ServiceManager::scopeFor(user, launchAgent);
    reportServiceResult(platform::ServiceManager::unload(jobPath(label, user, launchAgent), scope));
    // Removal by label follows the unload by path, to reach a job the service manager still knows
    // although its file is missing.
    platform::ServiceManager::remove(label, scope);
}
