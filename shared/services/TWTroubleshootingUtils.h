#pragma once

#include <QString>
#include <QStringList>

// The help-menu services of every application: open the program's log or task log, and gather the logs,
// crash reports and preference files of one or more programs into a zip file on the desktop.
class TWTroubleshootingUtils
{
public:
    static bool viewLogForApp(const QString &appName);
    static bool viewTaskLogForApp(const QString &appName);

    static bool gatherLogsForAppWithName(const QString &name);
    static bool gatherLogsForAppsWithNames(const QStringList &names);
    static bool gatherLogsForAppsWithNames(const QStringList &names, bool silent);
    static bool gatherLogsForAppsWithNames(const QStringList &names, bool silent, const QStringList &additionalFiles);

    // "<Desktop>/<name> Logs.zip", or with "_<YYYYMMDDhhmmss>.zip" in place of ".zip" when that file exists.
    static QString zipPathForName(const QString &name);
    // The preference file of a program in a Preferences folder, or empty when there is none.
    static QString preferenceFileForApp(const QString &name, const QString &prefsFolder);
    // The working folder the items are gathered in.
    static QString workingFolder();
};
