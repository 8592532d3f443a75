/*
 * Fills the hooks with the real task, authorization and file helpers, and keeps the single set
 * that the program shares. Callers fetch shared() and call through its members, so replacing a
 * member there redirects later calls without any change in the callers. The alert hooks get no
 * default here, so code that uses them has to test them first.
 */
#include "TWServiceHooks.h"

#include "Bundle.h"
#include "TWAuthorization.h"
#include "TWFileManager.h"
#include "TWTaskEx.h"

#include <QFileInfo>

TWServiceHooks TWServiceHooks::defaults()
{
    TWServiceHooks hooks;
    hooks.runTask = [](const QString &path, const QStringList &arguments, int timeoutSeconds) {
        return TWTaskEx::terminationCodeFromTask(path, arguments, static_cast<double>(timeoutSeconds));
    };
    // Only a null result counts as failure: a program that starts and later exits with an error
    // still gives true.
    hooks.runTaskAndReturn = [](const QString &path, const QStringList &arguments) {
        return TWTaskEx::runTaskAndReturn(path, arguments) != nullptr;
    };
    hooks.authExecTask = [](const QString &path, const QStringList &arguments) {
        return TWAuthorization::sharedController()->authExecTask(path, arguments);
    };
    hooks.createDirectory
        = [](const QString &path, bool shouldAuth) { return TWFileManager::createDirectory(path, shouldAuth); };
    hooks.removeFile = [](const QString &path, bool shouldAuth) { return TWFileManager::removeFile(path, shouldAuth); };
    hooks.removeFileWaiting = [](const QString &path, int timeoutSeconds) {
        return TWFileManager::removeFile(path, TWFileManager::Seconds(timeoutSeconds));
    };
    hooks.moveFile = [](const QString &from, const QString &to, int timeoutSeconds) {
        return TWFileManager::moveFile(from, to, TWFileManager::Seconds(timeoutSeconds));
    };
    hooks.copyItem = [](const QString &from, const QString &to, QString *error) {
        if (TWFileManager::copyFile(from, to, false))
            return true;
        // The two-argument arg() fills both places in one pass, so a file name containing "%2"
        // stays intact. Copying /a/x.log to /b/y.log names “x.log” and “/b”.
        if (error)
            *error = QStringLiteral("“%1” couldn’t be copied to “%2”.")
                         .arg(QFileInfo(from).fileName(), QFileInfo(to).path());
        return false;
    };
    hooks.compressFile = [](const QString &folder, const QString &zipPath) {
        return TWFileManager::compressFile(folder, zipPath, true);
    };
    hooks.openURL = [](const QUrl &url) {
        return TWTaskEx::runTaskAndReturn(QStringLiteral("/usr/bin/open"),
                                          {url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)})
               != nullptr;
    };
    hooks.openApplication = [](const QString &bundlePath, const QStringList &files) {
        const QString executable = platform::Bundle(bundlePath).executablePath();
        if (executable.isEmpty() || !QFileInfo(executable).isExecutable())
            return false;
        return TWTaskEx::runTaskAndReturn(executable, files) != nullptr;
    };
    return hooks;
}

TWServiceHooks &TWServiceHooks::shared()
{
    static TWServiceHooks hooks = defaults();
    return hooks;
}

void TWServiceHooks::resetToDefaults()
{
    // Assigns into the existing object, so references obtained earlier from shared() stay valid
    // and see the defaults.
    shared() = defaults();
}
