#pragma once

#include <QString>

namespace platform {

// Registering an application with the desktop: on Linux, the application's desktop entry
// ("<bundle identifier>.desktop" in the user's applications folder), which menus, launchers and "open with"
// read, followed by a refresh of the desktop's database of entries when its tool is installed.
class DesktopEntry
{
public:
    // The entry of an application bundle: its name, its executable (which opens files given to it), its icon
    // when the bundle carries one. Empty when the path holds no application bundle with an executable.
    static QString entryText(const QString &bundlePath);
    // Writes or replaces the bundle's entry in the folder (made when missing) and refreshes the database
    // ("update-desktop-database") when that tool is installed. False when there is no application bundle, the
    // entry cannot be written, or the refresh fails.
    static bool registerApplication(const QString &bundlePath, const QString &applicationsFolder);
};

} // namespace platform
