#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// Told when the previous run of the program ended in a crash; optional.
class TWBugReporterDelegate
{
public:
    virtual ~TWBugReporterDelegate() = default;
    virtual void applicationDidCrashWithLog(const QString &crashReportPath) { (void)crashReportPath; }
};

// Notices at start-up that the previous run crashed and hands its crash report to the maker's bug reporter.
// Every program stores "launch" at start and "exit" at a normal quit (in its own defaults, or in the property
// list given). Starting the bug reporter also installs the suite's own crash report writer.
class TWBugReporter
{
public:
    static void startBugReporter();
    static void startBugReporterWithDelegate(TWBugReporterDelegate *delegate);
    static void startBugReporter(const QString &appName, const QString &plistPath);
    static void startBugReporter(const QString &appName, const QString &plistPath, TWBugReporterDelegate *delegate);
    static void stopBugReporter();
    static void stopBugReporter(const QString &plistPath);

    // The crash report of the previous run, or none.
    static std::optional<QString> checkForCrashes();
    static std::optional<QString> checkForCrashes(const QString &appName, const QString &plistPath);

    // Gives a property list under a home folder back to the user it belongs to.
    static void chownPlist(const QString &path);

    // The folders searched for crash reports, in order.
    static QStringList crashReportFolders();
    // The user who owns a path under the homes folder ("/home/<user>/..." or "/Users/<user>/..."), or none.
    static std::optional<QString> homeOwnerOfPath(const QString &path);

    static constexpr const char *kBugReporterIdentifier = "com.tarnwell.BugReporter";
};
