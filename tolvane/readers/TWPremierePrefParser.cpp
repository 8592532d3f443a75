/*
 * Builds the list of folders that may hold Premiere's render or autosave files. For each version
 * the path runs from the preference file's XML to the recent project files and, in a full query,
 * on into each project's own XML for its preview location. A failure at the version level puts in
 * that version's document folder, while a failing project is only passed over. The named-folder
 * queries then append a fixed folder name to each result and merge in the hits of a Spotlight
 * search. Changing preference values is a separate path that shares only the Application Support
 * location.
 */
#include "TWPremierePrefParser.h"

#include "TWFileManager.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "TWPremiere.h"
#include "TWTaskEx.h"
#include "XMLTree.h"

#include <QFile>
#include <QFileInfo>

#include <optional>

namespace {

const QString kPrefsName = QStringLiteral("Adobe Premiere Pro Prefs");
// Selects the text of each element in the first Properties block whose name begins with the
// recent-document prefix, whatever follows it. An element without text contributes no node.
const QString kRecentProjectsXPath = QStringLiteral(
    "./PremiereData[1]/Preferences[1]/Properties[1]/*[starts-with(name(),'BE.Prefs.MRU.Document.')]/text()");
// The final [1] applies to both element names together, so the query gives the text of whichever
// location comes first in the document, not one for video and one for audio.
const QString kPreviewLocationXPath = QStringLiteral(
    "./PremiereData[1]/ScratchDiskSettings[1]/*[self::VideoPreviewLocation or self::AudioPreviewLocation][1]/text()");
constexpr double kSearchTimeoutSeconds = 10.0;

QString applicationSupportPrefs(const QString &version)
{
    return TWLocalPaths::appSupportDirectory(true) + QStringLiteral("/Adobe/Premiere Pro/%1/").arg(version)
           + kPrefsName;
}

void addOnce(QStringList &list, const QString &path)
{
    // The comparison is by exact text, so paths that differ in case or by a trailing slash both
    // stay. The first occurrence keeps its place.
    if (!path.isEmpty() && !list.contains(path))
        list << path;
}

// The text of a file, or none with the reason.
std::optional<QByteArray> readWhole(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    return file.readAll();
}

} // namespace

QString TWPremierePrefParser::folderVersion(const QString &version)
{
    // "12.0.0" ends in ".0.0" and loses two characters, giving "12.0"; "12.0.1" and "7.0" do not
    // and pass unchanged.
    if (version.endsWith(QStringLiteral(".0.0")))
        return version.chopped(2);
    return version;
}

QString TWPremierePrefParser::documentFolder(const QString &version)
{
    return TWLocalPaths::documentDirectory(true) + QStringLiteral("/Adobe/Premiere Pro/") + version;
}

QString TWPremierePrefParser::preferenceFilePath(const QString &version)
{
    const QString path = applicationSupportPrefs(version);
    if (QFileInfo::exists(path))
        return path;
    const QStringList profiles = TWFileManager::filesMatchingWildcardPath(
        QStringLiteral("%1/Adobe/Premiere Pro/%2/Profile-*/").arg(TWLocalPaths::documentDirectory(true), version)
        + kPrefsName);
    return profiles.isEmpty() ? QString() : profiles.first();
}

QStringList TWPremierePrefParser::recentScratchDisks(const QString &version, bool fastQuery)
{
    QStringList versions;
    if (!version.isEmpty())
        versions << version;
    else
        versions = TWPremiere::premiereVersions();
    // With neither a given nor an installed version the loop still runs once, which is what keeps
    // the result from being empty.
    if (versions.isEmpty())
        versions << QStringLiteral("7.0");

    QStringList result;
    for (const QString &given : versions) {
        const QString v = folderVersion(given);
        const QString documents = documentFolder(v);
        TWLog::appendLog(QStringLiteral("Loading scratch disk settings for Premiere %@..."), v);
        const QString prefsPath = preferenceFilePath(v);
        if (prefsPath.isEmpty()) {
            TWLog::appendLog(QStringLiteral("No preference file exists at %@."), applicationSupportPrefs(v));
            addOnce(result, documents);
            continue;
        }
        TWLog::appendLog(QStringLiteral("Loading preference file data..."));
        // Fresh for each version, because a failed recent-documents query is told by text in this
        // string and not by its node list.
        QString error;
        const std::optional<QByteArray> data = readWhole(prefsPath, &error);
        if (!data) {
            TWLog::appendLog(QStringLiteral("Error loading Adobe Premiere preference data: %@"), error);
            addOnce(result, documents);
            continue;
        }
        TWLog::appendLog(QStringLiteral("Loading preference file XML information..."));
        const platform::XMLDocument prefs = platform::XMLDocument::fromData(*data, &error);
        if (prefs.isNull()) {
            TWLog::appendLog(QStringLiteral("Error loading Adobe Premiere preference XML: %@"), error);
            addOnce(result, documents);
            continue;
        }
        TWLog::appendLog(QStringLiteral("Getting recent documents..."));
        const QList<platform::XMLNode> recent = prefs.nodesForXPath(kRecentProjectsXPath, &error);
        if (!error.isEmpty()) {
            TWLog::appendLog(QStringLiteral("Error loading recent docs: %@"), error);
            addOnce(result, documents);
            continue;
        }
        TWLog::appendLog(QStringLiteral("Checking for recent scratch disks..."));
        bool found = false;
        for (const platform::XMLNode &node : recent) {
            const QString project = node.stringValue();
            const QFileInfo info(project);
            // The list can name projects that have since been moved or deleted; those are skipped
            // before anything is read.
            if (project.isEmpty() || !info.isFile())
                continue;
            const QString folder = info.path();
            if (fastQuery) {
                // The project's folder stands for its scratch folder here, and no project file is
                // opened. Only a folder new to the result counts as found.
                if (!folder.isEmpty() && !result.contains(folder)) {
                    result << folder;
                    found = true;
                }
                continue;
            }
            TWLog::appendLog(QStringLiteral("Loading Premiere project file data at %@..."), project);
            const std::optional<QByteArray> projectData = readWhole(project, &error);
            if (!projectData) {
                TWLog::appendLog(QStringLiteral("Error loading Adobe Premiere project data: %@"), error);
                continue;
            }
            TWLog::appendLog(QStringLiteral("Loading Premiere project XML information..."));
            const platform::XMLDocument document = platform::XMLDocument::fromData(*projectData, &error);
            if (document.isNull()) {
                TWLog::appendLog(QStringLiteral("Error loading Adobe Premiere project XML: %@"), error);
                continue;
            }
            TWLog::appendLog(QStringLiteral("Getting Premiere preview locations..."));
            const QList<platform::XMLNode> locations = document.nodesForXPath(kPreviewLocationXPath, &error);
            if (!error.isEmpty()) {
                TWLog::appendLog(QStringLiteral("Error querying Adobe Premiere project XML: %@"), error);
                continue;
            }
            for (const platform::XMLNode &location : locations) {
                QString path = location.stringValue();
                // These two values are markers, not paths. For a project /a/b/film.prproj the
                // first becomes /a/b and the second this version's document folder; other text is
                // taken as the path itself.
                if (path == QStringLiteral("SameAsProject"))
                    path = folder;
                else if (path == QStringLiteral("MyDocuments"))
                    path = documents;
                if (path.isEmpty())
                    continue;
                found = true;
                addOnce(result, path);
            }
        }
        // Reached with found still false when, for example, the recent list is empty, its files
        // are gone or no project gave a location.
        if (!found)
            addOnce(result, documents);
    }
    return result;
}

QStringList TWPremierePrefParser::pathsNamed(const QString &folderName, const QString &version, bool fastQuery)
{
    QStringList paths;
    // The scratch folders are already distinct, so their joined paths are too; only search hits
    // can repeat one. None of the joined paths is tested for existence.
    for (const QString &scratch : recentScratchDisks(version, fastQuery))
        paths << scratch + QLatin1Char('/') + folderName;
    for (const QString &found : spotlightSearchForFoldersWithName(folderName))
        addOnce(paths, found);
    return paths;
}

QStringList TWPremierePrefParser::recentRenderPaths(const QString &version, bool fastQuery)
{
    return pathsNamed(kPreviewFolderName, version, fastQuery);
}

QStringList TWPremierePrefParser::recentAutosavePaths(const QString &version, bool fastQuery)
{
    return pathsNamed(kAutosaveFolderName, version, fastQuery);
}

QStringList TWPremierePrefParser::spotlightSearchForFoldersWithName(const QString &name)
{
    if (!TWTaskEx::isExecutablePath(kSearchTool))
        return {};
    TWLog::appendLog(QStringLiteral("Running a Spotlight search for folders called %@..."), name);
    const QString output = TWTaskEx::stringFromTask(kSearchTool,
                                                    {QStringLiteral("name:\"%1\" kind:folder").arg(name)},
                                                    TWUTF8StringEncoding,
                                                    kSearchTimeoutSeconds);
    QStringList folders;
    const QString suffix = QLatin1Char('/') + name;
    // The search may match more loosely than wanted. With the slash in the suffix, "/x/Old Adobe
    // Premiere Pro Auto-Save" is dropped for the name "Adobe Premiere Pro Auto-Save", and so is
    // the empty piece after a last newline.
    for (const QString &line : output.split(QLatin1Char('\n')))
        if (line.endsWith(suffix, Qt::CaseInsensitive))
            folders << line;
    return folders;
}

bool TWPremierePrefParser::setStringValueForNodesWithXPath(const QString &value,
                                                           const QString &xPath,
                                                           const QString &version)
{
    const QString path = applicationSupportPrefs(version);
    if (!QFileInfo::exists(path))
        return false;
    QString error;
    platform::XMLDocument document = platform::XMLDocument::fromFile(path, &error);
    if (document.isNull()) {
        TWLog::appendLog(QStringLiteral("Error opening XML document: %@"), error);
        return false;
    }
    QList<platform::XMLNode> nodes = document.nodesForXPath(xPath, &error);
    if (!error.isEmpty()) {
        TWLog::appendLog(QStringLiteral("Error querying XML document: %@"), error);
        return false;
    }
    // The nodes must refer into the document for these edits to reach the saved file. An XPath
    // that selects nothing is no error: the file is still written, and the return value tells only
    // of the write.
    for (platform::XMLNode &node : nodes)
        node.setStringValue(value);
    return document.saveToFile(path, true);
}
