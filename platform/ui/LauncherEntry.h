#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace platform {

// The program's entry in the desktop's launcher (its Dock tile): a progress bar over the icon. Sent as the
// "Update" signal of com.canonical.Unity.LauncherEntry on the session bus, which docks and task bars of the common
// desktops follow; nothing happens where nobody listens.
class LauncherEntry
{
public:
    // The application's identity for the launcher: "application://<desktop file name>.desktop".
    static QString applicationURI();
    // The fraction done (0 to 1) shown over the icon, or none to hide the bar. False when the bus is absent.
    static bool setProgress(std::optional<double> fraction);
    // The properties the last setProgress sent ("progress", "progress-visible").
    static QVariantMap lastProperties();
};

} // namespace platform
