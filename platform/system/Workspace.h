#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace platform {

// What the old desktop's workspace answered about files and programs. Programs are known by their bundle
// identifier: a running program owns the identifier's name on the session bus and answers on its endpoint
// (ApplicationEndpoint); installed ones are bundles in the user's, then the local Applications folder.
// The look-ups that ask the bus answer "not running" when there is no session bus.
class Workspace
{
public:
    // True for a folder that the desktop shows as one file: an application or plug-in bundle, a document
    // package (by its registered extension), or any folder laid out as a bundle (FileTypes::isPackageAtPath).
    static bool isFilePackageAtPath(const QString &path);

    // Whether a program with the identifier runs in this session.
    static bool isApplicationRunning(const QString &bundleIdentifier);
    // The bundle of a program: its running copy's bundle, else the first bundle with that "CFBundleIdentifier"
    // in the user's, then the local Applications folder (three folder levels deep, never into a bundle);
    // empty when there is none.
    static QString fullPathForApplication(const QString &bundleIdentifier);
    // The bundles with that identifier in one folder, looked for as above, in name order.
    static QStringList applicationsWithIdentifier(const QString &folder, const QString &bundleIdentifier);
    // Starts the found bundle's program (with the arguments), or brings a running one to the front; false
    // when there is no such program or it cannot be started.
    static bool launchApplication(const QString &bundleIdentifier, const QStringList &arguments = {});
    // Raises the running program's front window; false when it does not run or does not answer.
    static bool activateApplication(const QString &bundleIdentifier);
    // Asks a running program to quit; its answer (0 cancel, 1 now, 2 later), none when it does not run or
    // does not answer within the time.
    static std::optional<int> terminateApplication(const QString &bundleIdentifier, int timeoutMs = 30000);
    // Opens each file with the application the desktop chooses for its kind (the tool table's "/usr/bin/open",
    // without waiting); false when one could not be handed over.
    static bool openFiles(const QStringList &paths);
    // Shows each folder in a window of the desktop's file manager rooted at it (FileManager1's ShowFolders on the
    // session bus); false with the bus's reason when no file manager took them.
    static bool showFolders(const QStringList &folders, QString *error = nullptr);
    // Shows each item selected in a window of its folder (FileManager1's ShowItems on the session bus).
    static bool showItems(const QStringList &paths, QString *error = nullptr);

    // The name of the program whose window is active: under X11 the program of the window the window manager calls
    // active (_NET_ACTIVE_WINDOW, its _NET_WM_PID): a suite program's bundle name ("CFBundleName"), else its
    // executable's file name. Empty where there is no X display or no active window (Wayland, a console).
    static QString frontmostApplicationName();
    // Tests decide the answer; none puts the display's answer back.
    static void setFrontmostApplicationNameForTesting(std::optional<QString> name);

    // Calls ended (on the main thread) when the running program's name loses its owner: it has ended. The
    // watch lasts as long as the object returned; none when there is no session bus.
    static std::unique_ptr<QObject> watchApplicationExit(const QString &bundleIdentifier, std::function<void()> ended);
};

} // namespace platform
