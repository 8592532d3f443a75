#pragma once

#include "LauncherApp.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace launcher {

// The launcher's preference keys.
namespace prefs {
inline const QString kSortType = QStringLiteral("sortType");
inline const QString kHiddenGroups = QStringLiteral("hiddenGroups");
inline const QString kShowGroupName = QStringLiteral("showGroupName");
inline const QString kQuitAfterLaunching = QStringLiteral("quitAfterLaunching");
inline const QString kUnhideOnLaunchedAppExit = QStringLiteral("unhideOnLaunchedAppExit");
// The process names of the maker's three component repair tools that a repair cancel ends.
inline const QString kRepairToolNames = QStringLiteral("repairToolNames");
QVariantMap registeredDefaults();
// Whether a stored value is the number 1 (a text "1" is not).
bool isNumberOne(const QVariant &value);
} // namespace prefs

// What one build of the list gives: the shown records in order and the groups met, in walk order.
struct LaunchListBuild
{
    LaunchAppList shown;
    QStringList groups;
};

// The list builder's work without windows: hidden groups left out, sorted, duplicates marked.
LaunchListBuild buildLaunchList(const LaunchAppList &found, const QStringList &hiddenGroups, qint64 sortType);

// The hidden groups after the Hide item of a group was chosen.
QStringList toggledHiddenGroups(QStringList hiddenGroups, const QString &group);

// The subtitle under a title: the group when the record has a duplicate title or group names are shown.
QString subtitleFor(const TWLaunchApp &app, bool showGroupName);

// Whether the launcher comes back when a program ends.
struct ReturnState
{
    QString launchedIdentifier; // empty: nothing launched yet
    QVariant unhideOnLaunchedAppExit;
    QVariant quitAfterLaunching;
    bool launcherHidden = false;
};
bool shouldReturnAfterExit(const ReturnState &state, const QString &endedIdentifier);

// The repair run's look-ups.
namespace repair {
// The 19 bundle identifiers whose running programs block a repair, in the order they are named.
const QStringList &editorIdentifiers();
// The names of the blocking programs: for each editor identifier that runs, in the list's order, its
// installed bundle's file name without extension; identifiers without an installed bundle give nothing.
QStringList blockingApplicationNames(const std::function<bool(const QString &)> &isRunning,
                                     const std::function<QString(const QString &)> &pathForIdentifier);
// The repair tool among the shown records: the last titled "Brenmoor", or the first of those in the group
// "Fallowen"; empty when none.
QString toolPathInList(const LaunchAppList &shown);
// The processes a cancel ends: "Brenmoor", "Tessaly" and the three component tools of the setting.
QStringList processNamesToKill(const QStringList &componentToolNames);
QString confirmationText();
} // namespace repair

} // namespace launcher
