/*
 * Carries out one agent run and records it from start to end. The arguments select either the
 * login job, which stores a time and a drive list, or the mount job, which reads that time back to
 * tell a fresh login's mounts from a newly inserted card. The mount job is a chain of early
 * returns, and only a volume that passes every check reaches the start of Kellicot. Clock, pause,
 * process check, application path and start go through the Environment, while volumes and
 * preferences are read directly from the platform classes.
 */
#include "CardMountAgent.h"

#include "DiskInfo.h"
#include "KellicotVolumeChecker.h"
#include "PreferenceFile.h"
#include "TWBugReporter.h"
#include "TWCmdUtils.h"
#include "TWLog.h"
#include "TWTaskEx.h"
#include "UserDefaults.h"
#include "Workspace.h"

#include <QFileInfo>
#include <QTimeZone>
#include <QVariantList>

#include <chrono>
#include <thread>

namespace kellicothelper {

namespace {

const QString kLastStartup = QStringLiteral("lastStartup");
const QString kMountedDrives = QStringLiteral("mountedDrives");
const QString kIgnoredVolumes = QStringLiteral("ignoredVolumes");

// Starting point for the search for the latest mount: a date in year 1, so that the first real
// mount date already counts as later.
QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
}

} // namespace

CardMountAgent::Environment CardMountAgent::defaultEnvironment()
{
    Environment environment;
    environment.now = [] { return QDateTime::currentDateTime(); };
    environment.sleep = [](int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); };
    environment.isRunning
        = [](const QString &identifier) { return platform::Workspace::isApplicationRunning(identifier); };
    environment.start = [](const QString &program, const QStringList &arguments) {
        return TWTaskEx::runTaskAndReturn(program, arguments) != nullptr;
    };
    environment.applicationPath = [] { return TWCmdUtils::applicationPath(); };
    return environment;
}

QString CardMountAgent::preferencePath()
{
    return platform::UserDefaults::pathForDomain(QString::fromLatin1(kKellicotIdentifier));
}

int CardMountAgent::run(const QStringList &arguments, const Environment &environment)
{
    const QString preferences = preferencePath();
    TWBugReporter::startBugReporter(QStringLiteral("KellicotHelper"), preferences);
    TWLog::createNewLog(QStringLiteral("KellicotHelper"));
    try {
        // The flag counts at any position, so other arguments before it do not turn a login run
        // into a mount run.
        if (arguments.contains(QStringLiteral("-setup")))
            loginRun(environment);
        else
            mountRun(environment);
    } catch (const std::exception &exception) {
        // An exception from either job stops here, so the log is still finished, the end still
        // recorded and the status still 0.
        TWException::logException(exception, "main");
    }
    TWLog::finishWriting();
    TWBugReporter::stopBugReporter(preferences);
    return 0;
}

void CardMountAgent::loginRun(const Environment &environment)
{
    TWLog::appendLog(QStringLiteral("Setting up..."));
    const QString preferences = preferencePath();
    QVariantList drives;
    for (const QString &path : platform::DiskInfo::mountedRemovableVolumes())
        drives << path;
    // The second write is tried only when the first succeeded, and either failure gives the same
    // single log line.
    if (!platform::PreferenceFile::setObject(environment.now(), kLastStartup, preferences)
        || !platform::PreferenceFile::setObject(drives, kMountedDrives, preferences))
        TWLog::appendLog(QStringLiteral("Error: unable to write %@"), preferences);
}

void CardMountAgent::mountRun(const Environment &environment)
{
    // A missing or unreadable file counts as empty.
    const QVariantMap values
        = platform::UserDefaults::persistentDomainForName(QString::fromLatin1(kKellicotIdentifier));
    const QVariant lastStartup = values.value(kLastStartup);
    // A missing value or one of another type does not hold the run back. A login 30 s ago ends the
    // run, one exactly 60 s ago does not.
    if (lastStartup.typeId() == QMetaType::QDateTime
        && lastStartup.toDateTime().secsTo(environment.now()) < kRecentLoginSeconds) {
        TWLog::appendLog(QStringLiteral("User recently logged in; ignoring mount notifications"));
        return;
    }

    // The new volume needs a moment to be listed.
    environment.sleep(kSettleSeconds);

    QDateTime latest = distantPast();
    QString recent;
    for (const QString &path : platform::DiskInfo::mountedRemovableVolumes()) {
        // A volume without a known mount date is never chosen.
        const std::optional<QDateTime> mounted = platform::DiskInfo::mountDate(path);
        // The comparison is strict, so of two volumes with the same date the one listed first
        // stays chosen.
        if (mounted && mounted->isValid() && *mounted > latest) {
            latest = *mounted;
            recent = path;
        }
    }
    TWLog::appendLog(QStringLiteral("Most recent mount date: %@"), latest);
    // The clock is read again after the pause, so a card mounted 5 s before the run counts as 7 s
    // old. Exactly 120 s still passes.
    if (recent.isEmpty() || latest.secsTo(environment.now()) > kRecentMountSeconds)
        return;

    TWLog::appendLog(QStringLiteral("Recent volume: %@"), recent);
    const std::int64_t type = KellicotVolumeChecker::verifyVolumeType(recent);
    TWLog::appendLog(QStringLiteral("Format: %i"), static_cast<int>(type));
    if (type == -1)
        return;

    QStringList ignored;
    for (const QVariant &name : values.value(kIgnoredVolumes).toList())
        ignored << name.toString();
    // Ignored volumes are matched by the last part of the path, case-sensitively, so any card with
    // the same name is ignored too.
    if (ignored.contains(QFileInfo(recent).fileName())) {
        TWLog::appendLog(QStringLiteral("This drive has been ignored"));
        return;
    }

    if (environment.isRunning(QString::fromLatin1(kKellicotIdentifier))) {
        TWLog::appendLog(QStringLiteral("Kellicot is already running."));
        return;
    }

    const QString application = environment.applicationPath();
    TWLog::appendLog(QStringLiteral("Current app path: %@"), application);
    if (application.isEmpty()) {
        TWLog::appendLog(QStringLiteral("Unable to locate Kellicot application"));
        return;
    }
    environment.start(application + QStringLiteral("/Contents/MacOS/Kellicot"),
                      {QStringLiteral("-kellicotVolume"), recent});
}

} // namespace kellicothelper
