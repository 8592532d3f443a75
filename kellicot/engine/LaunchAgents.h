#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

namespace kellicot {

// Automatic transfer: two per-user launch agents run KellicotHelper, one on every mount of a volume
// ("com.tarnwell.Kellicot", which the service manager turns into a watcher of the volume roots) and one at each
// login with "-setup" ("com.tarnwell.KellicotSetup"). Automatic transfer is on exactly while the mount agent's job
// file exists. The agents point into the application bundle they were written from: moving the application leaves
// them pointing at the old place until automatic transfer is switched off and on again.
//
// Main thread.
class LaunchAgents
{
public:
    static inline const QString kMountAgentLabel = QStringLiteral("com.tarnwell.Kellicot");
    static inline const QString kSetupAgentLabel = QStringLiteral("com.tarnwell.KellicotSetup");

    // Shows an alert on the main window (message, informative text); unset, nothing is shown.
    using AlertHook = std::function<void(const QString &message, const QString &informative)>;

    // Write and load the mount agent / the login agent for the application bundle (the running one's when empty);
    // false, with the error logged and the alert shown, when the bundle's path cannot be determined.
    static bool startListener(const AlertHook &alert = {}, const QString &bundlePath = QString());
    static bool startSetupJob(const AlertHook &alert = {}, const QString &bundlePath = QString());
    // Unload and remove them.
    static void stopListener();
    static void stopSetupJob();
    // True while the user's LaunchAgents folder holds the mount agent's job file.
    static bool kellicotEnabled();

    // The job dictionaries.
    static QVariantMap mountAgentSettings(const QString &bundlePath);
    static QVariantMap setupAgentSettings(const QString &bundlePath);
};

} // namespace kellicot
