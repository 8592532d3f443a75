/*
 * Chooses which copy of the updater to run and starts it, either in the background with this
 * application's path or openly for the user. Both routes go through updaterPath(), which compares
 * bundle versions and, when the carried updater is newer, puts a fresh copy in the temporary
 * folder first. The background route starts the bundle's executable itself, while the visible one
 * uses the openApplication hook.
 */
#include "TWSoftwareUpdate.h"

#include "Bundle.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "TWServiceHooks.h"
#include "UserDefaults.h"

#include <QFileInfo>

#include <thread>

namespace {

const QString kUpdaterName = QStringLiteral("Tarnwell Software Update.app");

} // namespace

void TWSoftwareUpdate::awakeFromNib()
{
    startup();
}

bool TWSoftwareUpdate::startupCheckSwitchedOff()
{
    // Only a value that passes isNumber and equals zero switches the check off; an entry that is
    // not a number leaves it on.
    const QVariant value = TWLocalPaths::globalSwitches().value(QStringLiteral("SUCheckAtStartup"));
    return platform::UserDefaults::isNumber(value) && value.toDouble() == 0.0;
}

bool TWSoftwareUpdate::startup()
{
    if (startupCheckSwitchedOff())
        return false;
    // Choosing and copying the updater may take a while, so the caller does not wait. True means
    // the thread was started, not that an updater was launched.
    std::thread(&TWSoftwareUpdate::automaticallyCheckForUpdates).detach();
    return true;
}

void TWSoftwareUpdate::manualUpdateCheck()
{
    launchSoftwareUpdate();
}

QString TWSoftwareUpdate::installedUpdaterPath()
{
    return TWLocalPaths::applicationDirectory(false) + QStringLiteral("/Tarnwell/") + kUpdaterName;
}

QString TWSoftwareUpdate::carriedUpdaterPath()
{
    return platform::Bundle::mainBundle().bundlePath() + QStringLiteral("/Contents/Resources/") + kUpdaterName;
}

QString TWSoftwareUpdate::temporaryUpdaterPath()
{
    return TWLocalPaths::tempPath(kUpdaterName);
}

long long TWSoftwareUpdate::bundleVersion(const QString &bundlePath)
{
    // A missing bundle counts as version 0, so it loses to a carried one of version 1 or higher.
    if (!QFileInfo(bundlePath).isDir())
        return 0;
    return platform::UserDefaults::integerValue(
        platform::Bundle(bundlePath).objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")));
}

QString TWSoftwareUpdate::updaterPath()
{
    const QString installed = installedUpdaterPath();
    const QString carried = carriedUpdaterPath();
    // The comparison is strict: installed 120 against carried 130 runs the copy, while 130 against
    // 130 runs the installed one.
    if (bundleVersion(installed) < bundleVersion(carried)) {
        // The temporary folder is the user's own (mode 0700), so nobody else can put an updater there.
        const TWServiceHooks &hooks = TWServiceHooks::shared();
        const QString copy = temporaryUpdaterPath();
        QString error = QStringLiteral("no private temporary folder");
        if (!copy.isEmpty()) {
            // copyItem needs a destination that does not exist yet, so the copy from an earlier
            // launch has to go first.
            if (QFileInfo::exists(copy))
                hooks.removeFile(copy, false);
            if (hooks.copyItem(carried, copy, &error))
                return copy;
        }
        TWLog::appendLog(QStringLiteral("Unable to copy Software Update: %@"), error);
    }
    return installed;
}

void TWSoftwareUpdate::automaticallyCheckForUpdates()
{
    const QString path = updaterPath();
    if (path.isEmpty()) {
        TWLog::appendLogAndPrint(QStringLiteral("Unable to launch Software Update - path doesn't exist"));
        return;
    }
    // updaterPath() can name an installed updater that is not on disk, so the bundle and its
    // executable are checked before anything is started.
    const std::optional<platform::Bundle> bundle = platform::Bundle::bundleWithPath(path);
    if (!bundle) {
        TWLog::appendLogAndPrint(QStringLiteral("Unable to launch Software Update - updater bundle not found."));
        return;
    }
    const QString executable = bundle->executablePath();
    if (executable.isEmpty() || !QFileInfo::exists(executable)) {
        TWLog::appendLogAndPrint(QStringLiteral("Unable to launch Software Update - executable path doesn't exist"));
        return;
    }
    TWServiceHooks::shared().runTaskAndReturn(
        executable, {QStringLiteral("-checkpath"), platform::Bundle::mainBundle().bundlePath()});
}

void TWSoftwareUpdate::launchSoftwareUpdate()
{
    const QString path = updaterPath();
    if (path.isEmpty()) {
        TWLog::appendLogAndPrint(QStringLiteral("Unable to launch Software Update - path doesn't exist"));
        return;
    }
    const TWServiceHooks &hooks = TWServiceHooks::shared();
    if (hooks.openApplication)
        hooks.openApplication(path, {});
}
