/*
 * Opens an application's log for the user, or gathers logs, crash reports and preference files
 * into one zip on the desktop. The shorter gathering overloads pass their arguments on to the
 * longest, which empties a working folder, lets a Gatherer copy each match into it, compresses it
 * and removes it. The first copy that fails ends the run. File work and alerts go through the
 * shared hooks.
 */
#include "TWTroubleshootingUtils.h"

#include "Format.h"
#include "SafeFile.h"
#include "SystemLog.h"
#include "TWLocalPaths.h"
#include "TWServiceHooks.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <unistd.h>

namespace {

// Without an interface the hook is unset and the message is dropped; callers return the same
// result either way.
void modalAlert(const QString &message, const QString &informative)
{
    const TWServiceHooks &hooks = TWServiceHooks::shared();
    if (hooks.modalAlert)
        hooks.modalAlert(message, informative);
}

// Only a missing file raises the alert. False also comes back when the openURL hook is unset or
// reports failure.
bool openLog(const QString &path, const QString &missingText)
{
    if (!QFileInfo::exists(path)) {
        modalAlert(QStringLiteral("No log found"), missingText);
        return false;
    }
    const TWServiceHooks &hooks = TWServiceHooks::shared();
    return hooks.openURL && hooks.openURL(QUrl::fromLocalFile(path));
}

bool beginsWithAny(const QString &entry, const QStringList &names, const QString &suffix)
{
    for (const QString &name : names) {
        // With the suffix "_", the name "Foo" matches "Foo_1.crash" but not "Foobar_1.crash". An
        // empty suffix leaves a plain prefix test that accepts both.
        if (entry.startsWith(name + suffix))
            return true;
    }
    return false;
}

// Copies items into the working folder under their full source paths.
class Gatherer
{
public:
    explicit Gatherer(const QString &workFolder)
        : m_workFolder(workFolder)
    {}

    int copied() const { return m_copied; }

    // False when a copy failed (already written to the system log).
    bool copy(const QString &source, const QString &failureFormat)
    {
        // Makes the path absolute without resolving links, so a link and its target count as two
        // separate items.
        const QString absolute = QFileInfo(source).absoluteFilePath();
        // The same file can be asked for twice: "Foo Bar" and "FooBar" lead to the same preference
        // file. The repeat succeeds without a second copy or a higher count.
        if (m_done.contains(absolute))
            return true;
        const QFileInfo info(absolute);
        // The absolute folder begins with a slash, so it can be appended directly:
        // /Library/Logs/Tarnwell/a.log lands in the working folder under Library/Logs/Tarnwell.
        // Files of the same name from the user's and the system's folders therefore cannot
        // overwrite each other.
        const QString targetFolder = m_workFolder + info.absolutePath();
        const QString target = targetFolder + QLatin1Char('/') + info.fileName();
        QString error;
        bool ok = TWServiceHooks::shared().createDirectory(targetFolder, false);
        if (!ok) {
            // exists() follows links, so a link that itself is present but leads nowhere gives
            // isSymLink() true and exists() false.
            error = QStringLiteral("Unable to create %1").arg(targetFolder);
        } else if (info.isSymLink() && !info.exists()) {
            // A link to nothing is kept as the link it is.
            ok = QFile::link(info.symLinkTarget(), target);
            if (!ok)
                error = QStringLiteral("Unable to copy link %1").arg(absolute);
        } else {
            // A link whose target exists is copied as the target's content under the link's name.
            const QString from = info.isSymLink() ? info.canonicalFilePath() : absolute;
            ok = TWServiceHooks::shared().copyItem(from, target, &error);
        }
        if (!ok) {
            // failureFormat has to hold one "%@", which receives the reason.
            platform::SystemLog::write(platform::format(failureFormat, error));
            return false;
        }
        // Recorded only after success, so the count equals the number of distinct items that
        // really reached the working folder.
        m_done.insert(absolute);
        ++m_copied;
        return true;
    }

private:
    QString m_workFolder;
    QSet<QString> m_done;
    int m_copied = 0;
};

QStringList entriesOf(const QString &folder)
{
    // QDir::System makes Qt list broken links too, which lets them reach the Gatherer's link
    // branch. A folder that does not exist gives an empty list, so callers need no check of their
    // own.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

bool TWTroubleshootingUtils::viewLogForApp(const QString &appName)
{
    return openLog(TWLocalPaths::logDirectory(true) + QStringLiteral("/Tarnwell/%1.1.log").arg(appName),
                   QStringLiteral("You must perform a task before viewing the log."));
}

bool TWTroubleshootingUtils::viewTaskLogForApp(const QString &appName)
{
    return openLog(
        TWLocalPaths::logDirectory(true) + QStringLiteral("/Tarnwell/%1.1.task.log").arg(appName),
        QStringLiteral("You must run the application as a task (e.g. through Hestle) before viewing a log."));
}

bool TWTroubleshootingUtils::gatherLogsForAppWithName(const QString &name)
{
    // An empty name is a prefix of every entry and would match every log in the folder.
    if (name.isEmpty())
        return false;
    return gatherLogsForAppsWithNames(QStringList{name});
}

bool TWTroubleshootingUtils::gatherLogsForAppsWithNames(const QStringList &names)
{
    return gatherLogsForAppsWithNames(names, false);
}

bool TWTroubleshootingUtils::gatherLogsForAppsWithNames(const QStringList &names, bool silent)
{
    return gatherLogsForAppsWithNames(names, silent, QStringList());
}

QString TWTroubleshootingUtils::workingFolder()
{
    return TWLocalPaths::tempPath(QStringLiteral("TW_App_Logs"));
}

QString TWTroubleshootingUtils::zipPathForName(const QString &name)
{
    // For "Foo" the first choice is "Foo Logs.zip"; if that is taken, an underscore and a 14-digit
    // local time stamp are added, so the earlier archive is kept.
    const QString desktop = TWLocalPaths::desktopDirectory();
    const QString plain = desktop + QStringLiteral("/%1 Logs.zip").arg(name);
    if (!QFileInfo::exists(plain))
        return plain;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    return desktop + QStringLiteral("/%1 Logs_%2.zip").arg(name, stamp);
}

QString TWTroubleshootingUtils::preferenceFileForApp(const QString &name, const QString &prefsFolder)
{
    // "Foo Bar" is looked up as com.tarnwell.FooBar.plist, then as com.tarnwell.foobar.plist. The
    // exact spelling wins, and an empty result means neither exists.
    QString compact = name;
    compact.remove(QLatin1Char(' '));
    const QString exact = prefsFolder + QStringLiteral("/com.tarnwell.%1.plist").arg(compact);
    if (QFileInfo::exists(exact))
        return exact;
    const QString lower = prefsFolder + QStringLiteral("/com.tarnwell.%1.plist").arg(compact.toLower());
    if (QFileInfo::exists(lower))
        return lower;
    return {};
}

bool TWTroubleshootingUtils::gatherLogsForAppsWithNames(const QStringList &names,
                                                        bool silent,
                                                        const QStringList &additionalFiles)
{
    // The list must not be empty because its first name also names the zip.
    if (names.isEmpty())
        return false;
    const TWServiceHooks &hooks = TWServiceHooks::shared();
    const QString work = workingFolder();
    if (work.isEmpty()) {
        platform::SystemLog::write(QStringLiteral("Error creating temp folder: no private temporary folder"));
        return false;
    }
    // Files left from an earlier run would end up in the new archive, so gathering stops if the
    // old folder cannot be removed.
    if (QFileInfo::exists(work) && !hooks.removeFile(work, false)) {
        platform::SystemLog::write(platform::format(QStringLiteral("Error removing existing folder: %@"), work));
        return false;
    }
    if (!hooks.createDirectory(work, false)) {
        platform::SystemLog::write(platform::format(QStringLiteral("Error creating temp folder: %@"), work));
        return false;
    }
    // Logs and preferences are the user's business alone, also while they are being gathered.
    QFile::setPermissions(work, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    Gatherer gatherer(work);
    const QString copyFailure = QStringLiteral("Unable to copy log: %@");
    for (const bool user : {true, false}) {
        const QString logs = TWLocalPaths::logDirectory(user);
        const QString logFolder = logs + QStringLiteral("/Tarnwell");
        for (const QString &entry : entriesOf(logFolder)) {
            // The name test comes first, so copy() runs only for matches and a false from it
            // always means a real failure. For "Foo" this takes both "Foo.1.log" and
            // "Foo.1.task.log".
            if (beginsWithAny(entry, names, QString()) && entry.endsWith(QLatin1String(".log"))
                && !gatherer.copy(logFolder + QLatin1Char('/') + entry, copyFailure)) {
                return false;
            }
        }
        for (const QString &kind : {QStringLiteral("/CrashReporter"), QStringLiteral("/DiagnosticReports")}) {
            const QString folder = logs + kind;
            for (const QString &entry : entriesOf(folder)) {
                if (beginsWithAny(entry, names, QStringLiteral("_")) && entry.endsWith(QLatin1String(".crash"))
                    && !gatherer.copy(folder + QLatin1Char('/') + entry, copyFailure)) {
                    return false;
                }
            }
        }
        const QString prefs = TWLocalPaths::prefsDirectory(user);
        for (const QString &name : names) {
            const QString file = preferenceFileForApp(name, prefs);
            // A missing preference file is normal and skipped; only a failed copy stops the run.
            if (!file.isEmpty() && !gatherer.copy(file, copyFailure))
                return false;
        }
    }
    // These files were asked for by path, so a missing one fails the whole run, unlike a missing
    // preference file. They count as copied, so one of them is enough for an archive even when no
    // log was found.
    for (const QString &file : additionalFiles) {
        if (!gatherer.copy(file, QStringLiteral("Unable to copy file: %@")))
            return false;
    }

    if (gatherer.copied() == 0) {
        if (!silent)
            modalAlert(QStringLiteral("No logs found"), QStringLiteral("There were no logs available to gather."));
        return false;
    }

    // Only the first name is used: gathering for "Foo" and "Bar" gives "Foo Logs.zip".
    const QString zipPath = zipPathForName(names.first());
    // A missing desktop is made the way the zip is written: as root, for the user whose folder it is in, and
    // never through a link.
    int code = 0;
    const platform::SafeFile::Folder desktop
        = platform::SafeFile::openFolder(QFileInfo(zipPath).absolutePath(), true, &code);
    // The folder is opened only so that it exists, and the descriptor is closed at once. A
    // negative descriptor does not end the run; the result of compressFile decides.
    if (desktop.fd >= 0)
        ::close(desktop.fd);
    const bool compressed = hooks.compressFile(work, zipPath);
    // Runs before the result is examined, so the gathered copies are removed whether or not the
    // zip was written.
    hooks.removeFile(work, false);
    if (!compressed) {
        if (!silent)
            modalAlert(QStringLiteral("Logs could not be gathered"),
                       QStringLiteral("Please check your file permissions."));
        return false;
    }
    // silent suppresses the alerts only; the return value and the system log entries stay the
    // same.
    if (!silent)
        modalAlert(QStringLiteral("Logs gathered successfully"),
                   QStringLiteral("The gathered logs were placed on your desktop."));
    return true;
}
