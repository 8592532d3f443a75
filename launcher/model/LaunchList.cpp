/*
 * Holds the launcher's decisions as functions that work on values passed in and leave showing,
 * starting and killing to the caller. Building the list filters and sorts the found applications
 * and marks equal titles on the shared application objects, which is what the subtitle later
 * reads, so the list must be built first. The repair helpers work out which running editors are in
 * the way, which tool to use from the shown list and which process names to end.
 */
#include "LaunchList.h"

#include <QFileInfo>

#include <algorithm>

namespace launcher {

QVariantMap prefs::registeredDefaults()
{
    return {{kUnhideOnLaunchedAppExit, 1},
            {kSortType, 0},
            {kRepairToolNames,
             QStringList{QStringLiteral("BrenmoorCompressor"),
                         QStringLiteral("BrenmoorMediaComposer"),
                         QStringLiteral("BrenmoorCreativeSuite")}}};
}

// Decides by the stored type first, so the text "1" and an unset value both count as no, while
// true and 1.0 count as yes.
bool prefs::isNumberOne(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
        return value.toDouble() == 1.0;
    default:
        return false;
    }
}

LaunchListBuild buildLaunchList(const LaunchAppList &found, const QStringList &hiddenGroups, qint64 sortType)
{
    LaunchListBuild build;
    for (const std::shared_ptr<TWLaunchApp> &app : found) {
        // An application without a group cannot be hidden.
        if (app->groupName.isEmpty() || !hiddenGroups.contains(app->groupName))
            build.shown << app;
        // Groups are collected from hidden applications too, in order of first appearance, so a
        // hidden group stays in the list and can be switched back on.
        if (!app->groupName.isEmpty() && !build.groups.contains(app->groupName))
            build.groups << app->groupName;
    }
    const bool byGroup = sortType == 1;
    // Any sort type other than 1 sorts by name. The stable sort keeps applications that compare
    // equal in the order they were found.
    std::stable_sort(build.shown.begin(), build.shown.end(), [byGroup](const auto &a, const auto &b) {
        return (byGroup ? a->groupCompare(*b) : a->nameCompare(*b)) < 0;
    });
    // Every pair is compared because equal titles need not be neighbours when sorted by group.
    // With titles A, B, A the first and third are marked. Only shown applications are compared
    // with each other.
    for (qsizetype i = 0; i < build.shown.size(); ++i) {
        for (qsizetype j = i + 1; j < build.shown.size(); ++j) {
            if (build.shown[i]->title == build.shown[j]->title)
                build.shown[i]->hasDuplicate = build.shown[j]->hasDuplicate = true;
        }
    }
    return build;
}

// Works on its own copy and returns it. Toggling A in {A, B} gives {B}, and toggling it again
// gives {B, A}. Removal takes out repeated entries as well, so one toggle is enough to show the
// group.
QStringList toggledHiddenGroups(QStringList hiddenGroups, const QString &group)
{
    if (hiddenGroups.contains(group))
        hiddenGroups.removeAll(group);
    else
        hiddenGroups << group;
    return hiddenGroups;
}

QString subtitleFor(const TWLaunchApp &app, bool showGroupName)
{
    return app.hasDuplicate || showGroupName ? app.groupName : QString();
}

bool shouldReturnAfterExit(const ReturnState &state, const QString &endedIdentifier)
{
    // The first check keeps an empty ended identifier from matching when nothing was launched. An
    // unset quit setting counts as no and does not prevent the return.
    return !state.launchedIdentifier.isEmpty() && prefs::isNumberOne(state.unhideOnLaunchedAppExit)
           && !prefs::isNumberOne(state.quitAfterLaunching)
           && QString::compare(endedIdentifier, state.launchedIdentifier, Qt::CaseInsensitive) == 0
           && state.launcherHidden;
}

const QStringList &repair::editorIdentifiers()
{
    // Built once on the first call and kept until the program ends, so the returned reference
    // stays valid.
    static const QStringList kIdentifiers{QStringLiteral("com.avid.mediacomposer"),
                                          QStringLiteral("com.avid.symphony"),
                                          QStringLiteral("com.apple.FinalCutPro"),
                                          QStringLiteral("com.apple.FinalCut"),
                                          QStringLiteral("com.apple.FinalCutTrial"),
                                          QStringLiteral("com.apple.SoundtrackPro"),
                                          QStringLiteral("com.apple.motion"),
                                          QStringLiteral("com.apple.color"),
                                          QStringLiteral("com.apple.dvdstudiopro"),
                                          QStringLiteral("com.apple.LiveType"),
                                          QStringLiteral("com.apple.compressor.Compressor"),
                                          QStringLiteral("com.apple.CinemaTools"),
                                          QStringLiteral("com.apple.quicktimeplayer"),
                                          QStringLiteral("com.apple.FinalCutExpress"),
                                          QStringLiteral("com.apple.QuickTimePlayerX"),
                                          QStringLiteral("com.adobe.AdobePremierePro"),
                                          QStringLiteral("com.apple.motionapp"),
                                          QStringLiteral("com.apple.Compressor"),
                                          QStringLiteral("com.adobe.ame.application")};
    return kIdentifiers;
}

// Names follow the order of the identifier list. A running editor whose path is not found is left
// out of the result.
QStringList repair::blockingApplicationNames(const std::function<bool(const QString &)> &isRunning,
                                             const std::function<QString(const QString &)> &pathForIdentifier)
{
    QStringList names;
    for (const QString &identifier : editorIdentifiers()) {
        if (!isRunning(identifier))
            continue;
        const QString path = pathForIdentifier(identifier);
        // Only the last suffix is dropped, so "/Applications/Compressor.app" gives "Compressor".
        if (!path.isEmpty())
            names << QFileInfo(path).completeBaseName();
    }
    return names;
}

QString repair::toolPathInList(const LaunchAppList &shown)
{
    QString candidate;
    for (const std::shared_ptr<TWLaunchApp> &app : shown) {
        if (app->title != QLatin1String("Brenmoor"))
            continue;
        // Remembered as a fallback while the search goes on for the preferred group. Without such
        // a match the last application with this title is used, and with no match at all the
        // result is empty.
        candidate = app->appPath;
        if (app->groupName == QLatin1String("Fallowen"))
            break;
    }
    return candidate;
}

// The two fixed names always come first. Empty names and repeats are dropped, so {"Brenmoor", "",
// "X"} adds only "X".
QStringList repair::processNamesToKill(const QStringList &componentToolNames)
{
    QStringList names{QStringLiteral("Brenmoor"), QStringLiteral("Tessaly")};
    for (const QString &name : componentToolNames) {
        if (!name.isEmpty() && !names.contains(name))
            names << name;
    }
    return names;
}

QString repair::confirmationText()
{
    return QStringLiteral(
        "This function will trash preferences, clear caches and repair Compressor, Avid Media Composer and Adobe "
        "Creative Suite. This may cause some user settings to be reset to their defaults.\n\nA backup is "
        "automatically created before this occurs, so if you need to restore your preferences afterwards, launch "
        "Tessaly and restore the newest auto backup.");
}

} // namespace launcher
