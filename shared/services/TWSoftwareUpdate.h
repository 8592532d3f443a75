#pragma once

#include <QString>

// Starts the maker's updater: quietly at every launch, to check this application ("-checkpath" and the
// bundle path), and visibly from the update menu item. A newer updater carried in the program's resources
// runs from the per-user temporary folder. "SUCheckAtStartup" set to 0 in "com.tarnwell.global.plist" turns
// the start-up check off.
class TWSoftwareUpdate
{
public:
    // Loading the window definition that holds the object runs the start-up check.
    void awakeFromNib();
    // Starts the check on a detached thread unless it is switched off; false when it is.
    bool startup();
    // The update menu item.
    void manualUpdateCheck();

    static void automaticallyCheckForUpdates();
    static void launchSoftwareUpdate();
    // The updater to run, or empty when there is none to name.
    static QString updaterPath();

    static QString installedUpdaterPath();
    static QString carriedUpdaterPath();
    static QString temporaryUpdaterPath();
    static bool startupCheckSwitchedOff();
    // The integer value of a bundle's "CFBundleVersion" (its leading digits; 0 when missing).
    static long long bundleVersion(const QString &bundlePath);
};
