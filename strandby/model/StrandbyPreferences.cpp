/*
 * Supplies the defaults that the rest of Strandby falls back on and reads single settings
 * strictly. The registered values are computed at the time of the call, from the path helpers and
 * a property list in the resource folder. A replaced resource folder therefore has to be set
 * before the defaults are registered.
 */
#include "StrandbyPreferences.h"

#include "Bundle.h"
#include "PropertyList.h"
#include "TWLocalPaths.h"
#include "UserDefaults.h"

#include <QDir>
#include <QMutex>

namespace strandby {

namespace {
// Guards g_resourceFolder, which is read and set under this lock; an empty string there means that
// the bundle's own folder is used.
QMutex g_resourceMutex;
QString g_resourceFolder;
} // namespace

QString StrandbyPreferences::resourceFolder()
{
    QMutexLocker lock(&g_resourceMutex);
    if (!g_resourceFolder.isEmpty())
        return g_resourceFolder;
    return platform::Bundle::mainBundle().resourcePath();
}

void StrandbyPreferences::setResourceFolder(const QString &folder)
{
    QMutexLocker lock(&g_resourceMutex);
    g_resourceFolder = folder;
}

QString StrandbyPreferences::defaultTemplateLocation()
{
    return TWLocalPaths::appSupportDirectory(true) + QStringLiteral("/Tarnwell/Strandby/Templates");
}

QVariantMap StrandbyPreferences::registeredDefaults()
{
    // A file that cannot be read leaves an empty list, so the defaults still register, but without
    // parameters no project path can be built.
    QVariantList parameters;
    if (const auto list
        = platform::PropertyList::readFile(resourceFolder() + QStringLiteral("/Filename_Defaults.plist")))
        parameters = list->toList();
    return {
        {keys::filenameTemplate, parameters},
        {keys::templateLocation, defaultTemplateLocation()},
        {keys::selectedProjectTemplate, QStringLiteral("Editing Template")},
        {keys::autoOpenFolder, 1},
        {keys::fixedProjectLocationPath, TWLocalPaths::documentDirectory(true)},
        {keys::separatorChar, QStringLiteral("_")},
        {keys::autoExpandFolders, 1},
        {keys::dateFormat, QStringLiteral("%Y-%m-%d")},
        {keys::firstRun, true},
        {keys::nimbaraCreateStructures, 1},
        {keys::nimbaraSyncTemplates, 1},
        {keys::showRecentProjects, 1},
        {keys::showGrowlAlerts, 1},
        {keys::renameTemplateFiles, 1},
    };
}

void StrandbyPreferences::registerDefaults(platform::UserDefaults &defaults)
{
    defaults.registerDefaults(registeredDefaults());
}

QString StrandbyPreferences::templateLocation(const platform::UserDefaults &defaults)
{
    const QVariant stored = defaults.objectForKey(keys::templateLocation);
    if (stored.typeId() == QMetaType::QString && !stored.toString().isEmpty())
        return QDir::cleanPath(stored.toString());
    return defaultTemplateLocation();
}

bool StrandbyPreferences::isOne(const platform::UserDefaults &defaults, const QString &key)
{
    // The type test comes first, so the text "1" does not switch a setting on.
    const QVariant value = defaults.objectForKey(key);
    return platform::UserDefaults::isNumber(value) && platform::UserDefaults::integerValue(value) == 1;
}

} // namespace strandby
