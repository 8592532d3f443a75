#include "TWServiceHooks.h"

#include "Bundle.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

// System tools are named by their paths on the desktop system ("/usr/sbin/chown"); where that path does not
// exist here, the tool of the same name on the PATH runs.
QString resolveTool(const QString &path)
{
    const QFileInfo info(path);
    if (info.isFile() && info.isExecutable())
        return path;
    const QString found = QStandardPaths::findExecutable(info.fileName());
    return found.isEmpty() ? path : found;
}

int runToEnd(const QString &path, const QStringList &arguments, int timeoutSeconds)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(resolveTool(path), arguments);
    if (!process.waitForStarted(5000))
        return -1;
    const int timeoutMs = timeoutSeconds > 0 ? timeoutSeconds * 1000 : -1;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool removeItem(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

bool copyRecursively(const QString &from, const QString &to, QString *error)
{
    const QFileInfo source(from);
    if (source.isDir()) {
        if (!QDir().mkpath(to)) {
            if (error)
                *error = QStringLiteral("Unable to create %1").arg(to);
            return false;
        }
        const QStringList entries
            = QDir(from).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &entry : entries) {
            if (!copyRecursively(from + QLatin1Char('/') + entry, to + QLatin1Char('/') + entry, error))
                return false;
        }
        return true;
    }
    QFile file(from);
    if (!file.copy(to)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(from, file.errorString());
        return false;
    }
    return true;
}

bool zipFolder(const QString &folder, const QString &zipPath)
{
    const QFileInfo info(folder);
    if (!info.isDir())
        return false;
    QProcess process;
    process.setWorkingDirectory(info.absolutePath());
    process.start(resolveTool(QStringLiteral("/usr/bin/zip")),
                  {QStringLiteral("-r"), QStringLiteral("-q"), QStringLiteral("-y"), zipPath, info.fileName()});
    if (!process.waitForStarted(5000) || !process.waitForFinished(-1))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 && QFileInfo::exists(zipPath);
}

} // namespace

TWServiceHooks TWServiceHooks::defaults()
{
    TWServiceHooks hooks;
    hooks.runTask = runToEnd;
    hooks.runTaskAndReturn = [](const QString &path, const QStringList &arguments) {
        return QProcess::startDetached(resolveTool(path), arguments);
    };
    hooks.authExecTask
        = [](const QString &path, const QStringList &arguments) { return runToEnd(path, arguments, 10); };
    hooks.createDirectory = [](const QString &path, bool) { return QDir().mkpath(path); };
    hooks.removeFile = [](const QString &path, bool) { return removeItem(path); };
    hooks.moveFile = [](const QString &from, const QString &to, int) {
        if (QFileInfo::exists(to))
            return false;
        return QDir().rename(from, to);
    };
    hooks.copyItem = copyRecursively;
    hooks.compressFile = zipFolder;
    hooks.openURL = [](const QUrl &url) {
        return QProcess::startDetached(resolveTool(QStringLiteral("/usr/bin/xdg-open")),
                                       {url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
    };
    hooks.openApplication = [](const QString &bundlePath, const QStringList &files) {
        const platform::Bundle bundle(bundlePath);
        const QString executable = bundle.executablePath();
        if (executable.isEmpty() || !QFileInfo(executable).isExecutable())
            return false;
        return QProcess::startDetached(executable, files);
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
    shared() = defaults();
}
