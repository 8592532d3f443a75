#pragma once

// The installed Premiere Pro versions: from application bundles ("CFBundleVersionString", else "CFBundleVersion")
// and installations' "Configuration/XManConfig.xml" product versions, in the folder that holds the installation the
// desktop knows by bundle identifier and in the local Applications folder. Class operations only; callable from any
// thread.
//
// A program may put its own lookup behind premiereVersions() (setVersionLookup), so that everything that asks for
// the versions, the script bridge included, uses that program's rules.

#include <QString>
#include <QStringList>

#include <functional>

class TWPremiere
{
public:
    static inline const QString kBundleIdentifier = QStringLiteral("com.adobe.AdobePremierePro");

    using VersionLookup = std::function<QStringList()>;

    // The installed versions without duplicates: the installed lookup when one is set, else
    // versionsForAppName("Adobe Premiere ").
    static QStringList premiereVersions();
    // Replaces the lookup for the whole process; an empty function puts the built-in one back.
    static void setVersionLookup(VersionLookup lookup);

    // The versions of the installations whose folder names begin with the prefix (case ignored): first in the
    // folder that holds the installation of the application the desktop knows, then in the local Applications
    // folder, each version once.
    static QStringList versionsForAppName(const QString &prefix);
    // The same in one folder, in listing order.
    static QStringList versionsForAppName(const QString &prefix, const QString &inFolder);

    // The same two folders by the suite's own rule: an installation's configuration file first, else the first
    // "Adobe Premiere Pro *.app" inside it, whose "CFBundleVersion" is cut to its first two parts.
    static QStringList suiteVersions();
    static QStringList suiteVersionsInFolder(const QString &folder);
};
