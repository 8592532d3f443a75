/*
 * Finds out at start-up whether the previous run crashed, using two dates and the crash reports on
 * disk. A launch date with no exit date at or after it means the run did not end normally; a
 * report changed after that launch then confirms the crash. The report is handed to the Bug
 * Reporter application and to an optional delegate. Starting then stores the new launch date and
 * installs the crash report writer, and stopping stores the exit date. Both dates live in the
 * program's own defaults or in a given property list, so start and stop must name the same place.
 */
#include "TWBugReporter.h"

#include "Bundle.h"
#include "Machine.h"
#include "MainThread.h"
#include "PreferenceFile.h"
#include "PropertyList.h"
#include "SafeFile.h"
#include "SystemLog.h"
#include "TWCrashReportWriter.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "TWServiceHooks.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace {

const QString kLaunch = QStringLiteral("launch");
const QString kExit = QStringLiteral("exit");

// A file that is missing, unreadable or not a dictionary gives an empty map. Both dates are then
// invalid and no crash is reported.
QVariantMap readPlist(const QString &path)
{
    const std::optional<QVariant> value = platform::PropertyList::readFile(path);
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return {};
    return value->toMap();
}

QDateTime asDate(const QVariant &value)
{
    return value.typeId() == QMetaType::QDateTime ? value.toDateTime() : QDateTime();
}

// The switch counts when it is exactly the string "1" or the number 1; a string such as "true"
// does not. A missing switch leaves the reporter on.
bool crashReporterSwitchedOff()
{
    const QVariant value = TWLocalPaths::globalSwitches().value(QStringLiteral("disable-crash-reporter"));
    if (value.typeId() == QMetaType::QString)
        return value.toString() == QLatin1String("1");
    if (platform::UserDefaults::isNumber(value))
        return value.toDouble() == 1.0;
    return false;
}

// An installed application with that bundle identifier, in the folders the suite installs into. A process running as
// root looks in the local domain only: a program in a user's own Applications folder is that user's to change, and
// root would run it with root's rights.
QString applicationWithIdentifier(const QString &identifier)
{
    QStringList roots = {TWLocalPaths::applicationDirectory(false)};
    if (!platform::Machine::isRoot())
        roots << TWLocalPaths::applicationDirectory(true);
    for (const QString &root : roots) {
        // An empty path must be skipped: QDir would take it as the current directory, and the
        // subfolders would be looked for at the root of the file system.
        if (root.isEmpty())
            continue;
        // The first match wins, so the local domain comes before the user's, a root folder before
        // its subfolders, and within a folder the order is by name.
        QStringList folders = {root, root + QStringLiteral("/Tarnwell"), root + QStringLiteral("/Tarnwell/Corvina")};
        for (const QString &folder : folders) {
            const QStringList entries = QDir(folder).entryList({QStringLiteral("*.app")}, QDir::Dirs, QDir::Name);
            for (const QString &entry : entries) {
                const QString path = folder + QLatin1Char('/') + entry;
                if (platform::Bundle(path).bundleIdentifier() == identifier)
                    return path;
            }
        }
    }
    return {};
}

// Stores the present moment in UTC, so that a change of time zone between two runs cannot reverse
// the order of launch and exit.
void setDate(const QString &key, const QString &plistPath)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (plistPath.isEmpty()) {
        platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
        defaults.setObject(now, key);
        // Synchronized at once and not left for later, since a process that crashes gets no later
        // chance.
        defaults.synchronize();
        return;
    }
    // The file is another program's preferences too: only this key is merged in, under the file's lock.
    platform::PreferenceFile::setObject(now, key, plistPath);
    // The process may run as root, and a file it wrote must stay usable for the owner of the home
    // folder it lies in.
    TWBugReporter::chownPlist(plistPath);
}

} // namespace

void TWBugReporter::startBugReporter()
{
    startBugReporter(QString(), QString(), nullptr);
}

void TWBugReporter::startBugReporterWithDelegate(TWBugReporterDelegate *delegate)
{
    startBugReporter(QString(), QString(), delegate);
}

void TWBugReporter::startBugReporter(const QString &appName, const QString &plistPath)
{
    startBugReporter(appName, plistPath, nullptr);
}

// The other overloads end here. An empty appName stands for the program's own name, an empty
// plistPath for its standard defaults, and the delegate may be null.
void TWBugReporter::startBugReporter(const QString &appName, const QString &plistPath, TWBugReporterDelegate *delegate)
{
    // This must come before the new launch date is stored. That date would be later than the old
    // report, and the crash would go unnoticed.
    const std::optional<QString> report = checkForCrashes(appName, plistPath);
    if (report && delegate) {
        // The path is copied into the call made on the main thread. The delegate is captured as a
        // bare pointer, so it has to stay alive until that call has run.
        const QString path = *report;
        platform::MainThread::perform([delegate, path] { delegate->applicationDidCrashWithLog(path); }, false);
    }
    setDate(kLaunch, plistPath);
    TWCrashReportWriter::install(appName);
}

void TWBugReporter::stopBugReporter()
{
    stopBugReporter(QString());
}

// The path must be the one given at start. Written elsewhere, the exit date would not be found and
// the next start would take a normal quit for a possible crash.
void TWBugReporter::stopBugReporter(const QString &plistPath)
{
    setDate(kExit, plistPath);
}

std::optional<QString> TWBugReporter::checkForCrashes()
{
    return checkForCrashes(QString(), QString());
}

// The order decides: checkForCrashes() stops at the first folder with a matching recent report,
// even if a later folder holds a newer one.
QStringList TWBugReporter::crashReportFolders()
{
    const QString user = TWLocalPaths::logDirectory(true);
    const QString local = TWLocalPaths::logDirectory(false);
    return {user + QStringLiteral("/CrashReporter"),
            user + QStringLiteral("/DiagnosticReports"),
            local + QStringLiteral("/CrashReporter"),
            local + QStringLiteral("/DiagnosticReports")};
}

std::optional<QString> TWBugReporter::checkForCrashes(const QString &appName, const QString &plistPath)
{
    QDateTime launch;
    QDateTime exit;
    if (!plistPath.isEmpty()) {
        const QVariantMap values = readPlist(plistPath);
        launch = asDate(values.value(kLaunch));
        exit = asDate(values.value(kExit));
    } else {
        platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
        launch = defaults.dateForKey(kLaunch);
        exit = defaults.dateForKey(kExit);
    }
    // No launch date means that this is the first run, or that the store could not be read; there
    // is no previous run to judge.
    if (!launch.isValid())
        return std::nullopt;
    // With a launch at 10:00 and an exit at 10:30 the run ended normally. With an exit from the
    // day before, the latest run never stored one and the search goes on. Equal dates count as a
    // normal end.
    if (exit.isValid() && exit >= launch)
        return std::nullopt;

    // The bundle's name, as the crash report writer files the reports under.
    const QString name = appName.isEmpty() ? TWCrashReportWriter::programName() : appName;
    // The underscore keeps a program named "Note" from picking up the reports of "Notebook".
    const QString prefix = name + QLatin1Char('_');

    std::optional<QString> report;
    for (const QString &folder : crashReportFolders()) {
        QStringList matching;
        for (const QString &entry :
             QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
            if (entry.startsWith(prefix, Qt::CaseInsensitive))
                matching << entry;
        }
        if (matching.isEmpty())
            continue;
        // The entries are sorted by name, and the writer puts year, month, day and time first
        // after the prefix, so the last name is the latest report.
        const QString candidate = folder + QLatin1Char('/') + matching.last();
        // A report from an earlier crash is older than the launch and is passed over. A run that
        // was merely killed leaves no report, so it ends without a result.
        if (QFileInfo(candidate).lastModified() > launch) {
            report = candidate;
            break;
        }
    }
    if (!report)
        return std::nullopt;

    TWLog::appendLog(QStringLiteral("Application crashed on last launch"));
    // The switch only keeps the Bug Reporter from being opened. The report is still returned, so a
    // delegate hears of the crash all the same.
    if (crashReporterSwitchedOff()) {
        platform::SystemLog::write(QStringLiteral("Crash reporter disabled"));
        TWLog::appendLog(QStringLiteral("Crash reporter disabled"));
        return report;
    }

    const TWServiceHooks &hooks = TWServiceHooks::shared();
    QString reporter
        = platform::Bundle::mainBundle().pathForResource(QStringLiteral("Bug Reporter"), QStringLiteral("app"));
    // A copy inside the program's own bundle is preferred; the installed applications are searched
    // only when there is none.
    if (reporter.isEmpty())
        reporter = applicationWithIdentifier(QString::fromLatin1(kBugReporterIdentifier));
    if (reporter.isEmpty() && platform::Machine::isRoot())
        TWLog::appendLog(QStringLiteral("Bug Reporter not started: running as root, only a copy in %@ is started "
                                        "and there is none"),
                         TWLocalPaths::applicationDirectory(false));
    if (!reporter.isEmpty() && hooks.openApplication)
        hooks.openApplication(reporter, {*report});
    return report;
}

std::optional<QString> TWBugReporter::homeOwnerOfPath(const QString &path)
{
    const QStringList components = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The path is cleaned first, so "/home/one/../two/a.plist" gives "two". "Users" may stand at
    // any depth, "home" only at the very start, and a path that ends at either of them has no
    // owner.
    for (qsizetype i = 0; i + 1 < components.size(); ++i) {
        if (components.at(i) == QLatin1String("Users") || (i == 0 && components.at(i) == QLatin1String("home")))
            return components.at(i + 1);
    }
    return std::nullopt;
}

void TWBugReporter::chownPlist(const QString &path)
{
    const std::optional<QString> user = homeOwnerOfPath(path);
    if (!user)
        return;
    struct passwd pw
    {
    };
    struct passwd *found = nullptr;
    char buffer[4096];
    // getpwnam_r returns 0 with a null result for an unknown user, so both must be tested. An
    // entry too large for the buffer is an error as well; in each case the file keeps its owner.
    if (::getpwnam_r(user->toLocal8Bit().constData(), &pw, buffer, sizeof buffer, &found) != 0 || !found)
        return;
    // Through the folder it lies in, opened as writes are (see SafeFile), and never through a link at its name:
    // root gives away this file and no other.
    int error = 0;
    const QFileInfo info(path);
    const platform::SafeFile::Folder folder = platform::SafeFile::openFolder(info.path(), false, &error);
    if (folder.fd < 0)
        return;
    ::fchownat(
        folder.fd, QFile::encodeName(info.fileName()).constData(), found->pw_uid, found->pw_gid, AT_SYMLINK_NOFOLLOW);
    ::close(folder.fd);
}
