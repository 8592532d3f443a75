#pragma once

#include <QString>
#include <QVariantMap>

// The one place that writes a background program's job file, makes the service manager load it, and unloads
// and deletes it again. A job lies in "LaunchAgents" (an agent) or "LaunchDaemons" (a daemon) of the user's
// or the local Library folder as "<label>.plist"; programs test for that file to know whether the job is on.
class TWLaunchd
{
public:
    static bool startLaunchAgent(const QString &label, const QVariantMap &settings, bool user);
    // Writes the job file and loads it; false only when the job file could not be written.
    static bool startJob(const QString &label,
                         const QVariantMap &settings,
                         bool user,
                         bool launchAgent,
                         bool shouldAuth,
                         const QString &killProcessName = QString());
    static void removeLaunchAgent(const QString &label, bool user);
    static void removeJob(const QString &label, bool user, bool launchAgent, bool shouldAuth);
    static void stopJob(const QString &label, bool user, bool launchAgent, bool shouldAuth);

    // "<Library>/LaunchAgents" or "<Library>/LaunchDaemons" of the domain, and the job file in it.
    static QString jobFolder(bool user, bool launchAgent);
    static QString jobPath(const QString &label, bool user, bool launchAgent);
};
