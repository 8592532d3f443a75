/*
 * Keeps the names of the template bundles in one library folder and fills that folder from zip
 * archives. populateTemplates() first gives populateDefaultTemplates() the chance to install the
 * archives, then lists the folder and publishes the names that templates() hands out. The
 * interface, the defaults and the name list share one mutex, held just while a member is read or
 * replaced. It is not recursive, so code holding it must not call userDefaults(),
 * templateLocation() or interface().
 */
#include "TWDataController.h"

#include "StrandbyInterface.h"
#include "StrandbyPreferences.h"
#include "TWFileManager.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "TWTaskEx.h"
#include "TWTemplateTree.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFileInfo>

namespace strandby {

namespace {
// Built on first use and kept until the program exits, so interface() has a valid object to return
// when none was set and its callers get no null pointer.
StrandbyInterface &fallbackInterface()
{
    static StrandbyInterface fallback;
    return fallback;
}
} // namespace

TWDataController::TWDataController() = default;

TWDataController *TWDataController::sharedController()
{
    static TWDataController controller;
    return &controller;
}

void TWDataController::setInterface(StrandbyInterface *interface)
{
    QMutexLocker lock(&m_mutex);
    m_interface = interface;
}

StrandbyInterface *TWDataController::interface() const
{
    QMutexLocker lock(&m_mutex);
    return m_interface ? m_interface : &fallbackInterface();
}

void TWDataController::setUserDefaults(platform::UserDefaults *defaults)
{
    QMutexLocker lock(&m_mutex);
    m_defaults = defaults;
}

platform::UserDefaults &TWDataController::userDefaults() const
{
    QMutexLocker lock(&m_mutex);
    return m_defaults ? *m_defaults : platform::UserDefaults::standardUserDefaults();
}

QString TWDataController::templateLocation() const
{
    return StrandbyPreferences::templateLocation(userDefaults());
}

QString TWDataController::bundlePathForTemplate(const QString &name) const
{
    return templateLocation() + QStringLiteral("/%1.sbt").arg(name);
}

QStringList TWDataController::templates() const
{
    QMutexLocker lock(&m_mutex);
    return m_templates;
}

void TWDataController::populateTemplates()
{
    TWLog::appendLog(QStringLiteral("Populating templates"));
    // Has to run before the listing, so that bundles installed into a newly created folder are
    // among the names gathered below.
    populateDefaultTemplates(false);
    QStringList names;
    for (const QString &entry : TWTemplateBundle::listing(templateLocation())) {
        if (TWTemplateBundle::hasBundleExtension(entry))
            names.append(TWTemplateBundle::templateName(entry));
    }
    {
        // The names are gathered in a local list first, because templateLocation() takes this same
        // mutex. Readers see the old list or the finished new one, not a half-filled one.
        QMutexLocker lock(&m_mutex);
        m_templates = names;
    }
    TWLog::appendLog(QStringLiteral("Template population complete"));
}

void TWDataController::populateDefaultTemplates(bool force)
{
    const QString location = templateLocation();
    if (!TWFileManager::fileExistsAtPath(location)) {
        if (!TWFileManager::createDirectory(location, TWFileManager::Seconds{20})) {
            interface()->showAlert(
                QStringLiteral("Unable to create directory %1").arg(location),
                QStringLiteral("Please check that you have write permissions for the destination directory."));
            if (!force)
                return;
        }
    } else if (!force) {
        // A folder that already exists is left as it is, so a default template the user deleted
        // does not come back on a later unforced call.
        return;
    }
    TWLog::appendLog(QStringLiteral("Populating default templates"));
    const QString archives = StrandbyPreferences::resourceFolder() + QStringLiteral("/Templates");
    for (const QString &entry : TWTemplateBundle::listing(archives)) {
        if (!entry.endsWith(QLatin1String(".zip")))
            continue;
        // chopped(3) drops "zip" but keeps the dot: "Basic.zip" becomes "Basic." and the bundle
        // extension follows.
        const QString target = location + QLatin1Char('/') + entry.chopped(3) + TWTemplateBundle::kExtension;
        if (TWFileManager::fileExistsAtPath(target))
            TWFileManager::trashFile(target, TWFileManager::Seconds{10});
        // The tool's own result is not looked at; the test below for the bundle decides. An
        // archive must therefore hold a bundle with the archive's name. The first one missing ends
        // the loop, which gives one alert instead of one per archive.
        TWTaskEx::runTask(QStringLiteral("/usr/bin/ditto"),
                          {QStringLiteral("-xk"), archives + QLatin1Char('/') + entry, location});
        if (!TWFileManager::fileExistsAtPath(target)) {
            interface()->showAlert(
                QStringLiteral("Unable to restore default templates"),
                QStringLiteral("Please check that you have write permissions for the directory %1.").arg(location));
            return;
        }
    }
}

bool TWDataController::importOldStrandbyTemplate()
{
    const QString oldRoot = TWLocalPaths::appSupportDirectory(true) + QStringLiteral("/Strandby");
    const QString oldTemplate = oldRoot + QStringLiteral("/Template");
    const QString location = templateLocation();
    const QString bundleName = QStringLiteral("Strandby 1.0 Template.sbt");
    // The bundle's presence in the library is the only mark that the import was done; no setting
    // records it.
    if (!QFileInfo(oldTemplate).isDir() || QFileInfo::exists(location + QLatin1Char('/') + bundleName))
        return false;
    TWLog::appendLog(QStringLiteral("Found Strandby 1.x template. Importing..."));
    const QString bundle = TWFileManager::uniqueFilename(location + QLatin1Char('/') + bundleName);
    const QString files = TWTemplateBundle::filesFolder(bundle);
    if (!TWFileManager::createDirectory(files, TWFileManager::Seconds(20)))
        return false;
    // A move that fails is not reported: the other entries still move.
    for (const QString &name :
         QDir(oldTemplate).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (!name.startsWith(QLatin1Char('.')))
            TWFileManager::moveFile(
                oldTemplate + QLatin1Char('/') + name, files + QLatin1Char('/') + name, TWFileManager::Seconds(10));
    }
    if (TWFileManager::isFolderEmpty(oldRoot))
        TWFileManager::trashFile(oldRoot);
    return true;
}

} // namespace strandby
