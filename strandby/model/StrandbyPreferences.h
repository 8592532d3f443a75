#pragma once

#include <QString>
#include <QVariantMap>

namespace platform {
class UserDefaults;
}

namespace strandby {

// Strandby's preference keys and their registered defaults, and the application's resources.
namespace keys {
inline const QString filenameTemplate = QStringLiteral("filenameTemplate");
inline const QString templateLocation = QStringLiteral("templateLocation");
inline const QString selectedProjectTemplate = QStringLiteral("selectedProjectTemplate");
inline const QString autoOpenFolder = QStringLiteral("autoOpenFolder");
inline const QString fixedProjectLocationPath = QStringLiteral("fixedProjectLocationPath");
inline const QString separatorChar = QStringLiteral("separatorChar");
inline const QString autoExpandFolders = QStringLiteral("autoExpandFolders");
inline const QString dateFormat = QStringLiteral("dateFormat");
inline const QString firstRun = QStringLiteral("firstRun");
inline const QString nimbaraCreateStructures = QStringLiteral("nimbaraCreateStructures");
inline const QString nimbaraSyncTemplates = QStringLiteral("nimbaraSyncTemplates");
inline const QString showRecentProjects = QStringLiteral("showRecentProjects");
inline const QString showGrowlAlerts = QStringLiteral("showGrowlAlerts");
inline const QString renameTemplateFiles = QStringLiteral("renameTemplateFiles");
inline const QString projectType = QStringLiteral("projectType");
inline const QString useFixedProjectLocation = QStringLiteral("useFixedProjectLocation");
inline const QString preventOverwrites = QStringLiteral("preventOverwrites");
inline const QString strictNaming = QStringLiteral("strictNaming");
inline const QString autoQuit = QStringLiteral("autoQuit");
inline const QString kioskMode = QStringLiteral("kioskMode");
inline const QString requireAdminPassword = QStringLiteral("requireAdminPassword");
inline const QString requireAdminPasswordForPrefs = QStringLiteral("requireAdminPasswordForPrefs");
inline const QString requireAdminPasswordForEditing = QStringLiteral("requireAdminPasswordForEditing");
inline const QString recentProjects = QStringLiteral("recentProjects");
inline const QString defaultTemplate = QStringLiteral("defaultTemplate");
} // namespace keys

namespace notifications {
inline const QString refreshTemplates = QStringLiteral("TWStrandbyRefreshTemplates");
inline const QString reloadFilenameParams = QStringLiteral("TWStrandbyReloadFilenameParams");
inline const QString refreshDynamicValues = QStringLiteral("TWStrandbyRefreshDynamicValues");
inline const QString editFirstParameter = QStringLiteral("TWStrandbyEditFirstParameter");
inline const QString progressCancel = QStringLiteral("TWProgressCancel");
} // namespace notifications

class StrandbyPreferences
{
public:
    // The application's resource folder (the bundle's "Contents/Resources" unless set, as tests do).
    static QString resourceFolder();
    static void setResourceFolder(const QString &folder);

    // The registered defaults of Strandby's settings ("filenameTemplate" from the resource "Filename_Defaults").
    static QVariantMap registeredDefaults();
    static void registerDefaults(platform::UserDefaults &defaults);

    // "templateLocation" when it is a non-empty text, else "Tarnwell/Strandby/Templates" in Application Support.
    static QString templateLocation(const platform::UserDefaults &defaults);
    static QString defaultTemplateLocation();

    // A number setting that is exactly 1 (absent, other numbers and texts are not).
    static bool isOne(const platform::UserDefaults &defaults, const QString &key);
};

} // namespace strandby
