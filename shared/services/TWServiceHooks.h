#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

// The seam between the application services and the pieces they drive: system tools, file operations, the
// alerts of the interface and the desktop's "open". Each hook has a working default; the interface layer
// installs the alert hooks (TWServicesInterface::install), and tests replace any hook they need to watch.
// Hooks are set once at start (or by a test) and read afterwards.
class TWServiceHooks
{
public:
    // A system tool run to its end (at most timeoutSeconds); the exit status, -1 when it could not run.
    std::function<int(const QString &path, const QStringList &arguments, int timeoutSeconds)> runTask;
    // A program started without waiting; false when it could not be started.
    std::function<bool(const QString &path, const QStringList &arguments)> runTaskAndReturn;
    // A system tool run with administrator rights; the exit status, -1 when it could not run.
    std::function<int(const QString &path, const QStringList &arguments)> authExecTask;

    // File operations (the user first, administrator rights on failure where the operation says so).
    std::function<bool(const QString &path, bool shouldAuth)> createDirectory;
    std::function<bool(const QString &path, bool shouldAuth)> removeFile;
    // Removes with the administrator retry, then waits at most timeoutSeconds until the path is gone.
    std::function<bool(const QString &path, int timeoutSeconds)> removeFileWaiting;
    std::function<bool(const QString &from, const QString &to, int timeoutSeconds)> moveFile;
    // Copies a file or a folder (with its content) to a path that does not exist yet.
    std::function<bool(const QString &from, const QString &to, QString *error)> copyItem;
    // A zip archive of a folder, the folder itself as the top entry.
    std::function<bool(const QString &folder, const QString &zipPath)> compressFile;

    // Alerts. An alert sheet on the application's main window that only informs; a modal alert with the
    // single button "OK"; the question with up to three buttons (answer 1 default, 0 alternate, -1 other).
    // Unset alert hooks (a program without an interface) show nothing; an unset question is not asked.
    std::function<void(const QString &message, const QString &informative)> alertSheet;
    std::function<void(const QString &message, const QString &informative)> modalAlert;
    std::function<int(const QString &message,
                      const QString &defaultButton,
                      const QString &alternateButton,
                      const QString &otherButton,
                      const QString &informative,
                      void *parentWindow)>
        question;

    // The desktop: open a file or a web address with its default application, open an application bundle.
    std::function<bool(const QUrl &url)> openURL;
    std::function<bool(const QString &bundlePath, const QStringList &files)> openApplication;

    static TWServiceHooks &shared();
    // Puts every hook back to its default (tests call it between cases).
    static void resetToDefaults();

    // The defaults, for hooks that want to wrap them.
    static TWServiceHooks defaults();
};
