#pragma once

#include <QString>
#include <QStringList>

// Where Premiere Pro puts its preview (render) files and auto-saves. Premiere keeps them per project, by default
// beside the project file, so the reader starts from the recently opened projects in Premiere's preference file (an
// XML document) and takes each project's folder (the fast query) or reads each project's own scratch-disk settings
// (the full query). Folders of the right name that the search index knows are added.
//
// Class operations only, without state; callable from any thread. Every step is written to the program's log.
class TWPremierePrefParser
{
public:
    static inline const QString kPreviewFolderName = QStringLiteral("Adobe Premiere Pro Preview Files");
    static inline const QString kAutosaveFolderName = QStringLiteral("Adobe Premiere Pro Auto-Save");
    static inline const QString kSearchTool = QStringLiteral("/usr/bin/mdfind");

    // The scratch folders of the given version (empty: every installed version, else "7.0"), no duplicates, in the
    // order found; never empty: a version whose projects cannot be read gives its document folder.
    static QStringList recentScratchDisks(const QString &version = QString(), bool fastQuery = true);
    // Each scratch folder followed by the preview folder's name, then every such folder the search finds.
    static QStringList recentRenderPaths(const QString &version = QString(), bool fastQuery = true);
    static QStringList recentAutosavePaths(const QString &version = QString(), bool fastQuery = true);
    // Folders of that name anywhere, from the search index; empty when the search tool is missing.
    static QStringList spotlightSearchForFoldersWithName(const QString &name);
    // Sets the text of every node the XPath selects in the preference file of that version (the version as
    // installed, no profile search) and writes the file back pretty-printed and atomically; true once written.
    static bool setStringValueForNodesWithXPath(const QString &value, const QString &xPath, const QString &version);

    // A version as the folders name it: a final ".0.0" cut to ".0".
    static QString folderVersion(const QString &version);
    // The preference file of a version: in Application Support, else the first profile's in Documents; empty
    // when neither exists.
    static QString preferenceFilePath(const QString &version);
    // The version's folder in the user's Documents folder.
    static QString documentFolder(const QString &version);

private:
    static QStringList pathsNamed(const QString &folderName, const QString &version, bool fastQuery);
};
