#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <set>
#include <utility>

namespace launcher {

// One application the launcher lists: a suite bundle found in the Applications folder.
struct TWLaunchApp
{
    QString title;       // CFBundleName; never empty for a listed application
    QString iconPath;    // the bundle's icon file (CFBundleIconFile), empty for the generic application icon
    QString description; // TWAppDescription of the marker file; empty for none
    QString groupName;   // TWGroupName of the marker file, else of TWUpdates.plist; empty for none
    QString bundleID;    // always begins "com.tarnwell"
    QString appPath;     // the bundle folder
    bool hasDuplicate = false;

    // Case-insensitive comparisons of the titles and of the group names: negative, 0 or positive. A record
    // without a group sorts before one with a group.
    int nameCompare(const TWLaunchApp &other) const;
    int groupCompare(const TWLaunchApp &other) const;
};

using LaunchAppList = QList<std::shared_ptr<TWLaunchApp>>;

// The walk of the Applications folder that finds the suite's bundles by their marker file and identifier.
// Reads files only; safe on any thread.
class AppDiscovery
{
public:
    // The local Applications folder (the walk's root, and what links must not lead back into).
    explicit AppDiscovery(const QString &applicationsFolder);

    // The records under a folder, in name order with a sub-folder's records at its place; an empty list
    // when the folder is refused or cannot be listed. Every link is resolved and a folder already walked
    // (same device and inode) is not walked again.
    LaunchAppList appsForFolder(const QString &folder);
    // Whether a folder (by its last component) must not be entered.
    static bool isFileBlacklisted(const QString &path);
    // The record of one bundle, none when it is not a listed suite application.
    static std::shared_ptr<TWLaunchApp> appForBundle(const QString &bundlePath);

private:
    void walk(const QString &folder, LaunchAppList &out);
    bool leadsBackIntoApplications(const QString &resolved) const;

    QString m_root;                                  // as given
    QString m_resolvedRoot;                          // links resolved
    std::set<std::pair<quint64, quint64>> m_visited; // device and inode of every folder walked
};

} // namespace launcher
