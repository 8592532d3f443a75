#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

#include "StandardFolders.h"

// Where things live: the standard folders of the user and local domains, temporary names, the user at the
// console, and the guard that privileged file operations consult before they touch a path. When the process
// runs as root, user-domain answers are rebased onto the home of the user at the console.
class TWLocalPaths
{
public:
    using Folder = platform::Folder;
    using Domain = platform::Domain;

    // The folder of a kind in a domain; empty when the domain has no such folder.
    static QString pathForDirectory(Folder folder, Domain domain);
    static QString pathForDirectory(Folder folder, bool forUserDomain)
    {
        return pathForDirectory(folder, forUserDomain ? Domain::User : Domain::Local);
    }

    static QString applicationDirectory(bool user);
    static QString adminApplicationDirectory(bool user);
    static QString documentDirectory(bool user);
    static QString libraryDirectory(bool user);
    static QString prefsDirectory(bool user);
    static QString cacheDirectory(bool user);
    static QString appSupportDirectory(bool user);
    static QString logDirectory(bool user);
    static QString movieDirectory();
    static QString desktopDirectory();
    static QString systemLibraryDirectory();
    static QString localDocumentationDirectory();
    // The per-user cache folder of the operating system; empty when not available.
    static QString darwinCacheDirectory();
    static QString userDirectory();
    static QString username();
    static QString trashDirectory();
    // The private temporary folder of the process's user (mode 0700); empty when none can be made.
    static QString tempDirectory();
    // A fresh name, and a given name, in that folder; empty when there is no such folder: an error for the caller to
    // report, never a name at "/".
    static QString tempFile();
    static QString tempPath(const QString &name);
    static QString uuid();
    static QString randomString(int count);

    // The standard folders themselves, links resolved, as the guard compares them.
    static QStringList standardFolders();
    // The guard of the privileged remove, trash and move. It refuses more than the exact list of standard
    // folders: every top-level folder, and (without exact matching) the whole system trees; see
    // docs/ARCHITECTURE.md for why.
    static bool isPathSystemDirectory(const QString &path);
    static bool isPathSystemDirectory(const QString &path, bool exactMatch);
    static bool isPathOnTimeMachineVolume(const QString &path);

    // The suite-wide switches: "com.tarnwell.global.plist" in the user-domain Preferences folder (as root,
    // the console user's, like every user-domain folder). Empty when it is missing or unreadable.
    static QVariantMap globalSwitches();
    static std::optional<QString> currentConsoleUser();
};
