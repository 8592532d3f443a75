/*
 * Changes template bundles on disk through TWFileManager and brings the library and its list back
 * in step. The file actions share a path: a guard or check, the disk operation, an alert if it
 * fails, then refresh(), which rereads the library before the list reloads. Templates are
 * identified by name, and the library turns a name into a bundle path. The default template is a
 * name held in the user defaults, so setting it touches no bundle. Dropped bundles are copied on a
 * separate thread, while an opened bundle is copied on the caller's; both go through
 * copyIntoLibrary.
 */
#include "TWTemplateTableController.h"

#include "FileTypes.h"
#include "MainThread.h"
#include "NotificationCenter.h"
#include "StrandbyInterface.h"
#include "StrandbyPreferences.h"
#include "TWDataController.h"
#include "TWFileManager.h"
#include "TWLog.h"
#include "TWTemplateTree.h"
#include "UserDefaults.h"

#include <QFileInfo>

#include <thread>

namespace strandby {

TWTemplateTableController::TWTemplateTableController(TWDataController *library)
    : m_library(library)
{}

// Asks the interface for authorization when the preference is 1; with other values the action
// passes without a prompt.
bool TWTemplateTableController::authorized() const
{
    if (!StrandbyPreferences::isOne(m_library->userDefaults(), keys::requireAdminPasswordForEditing))
        return true;
    return m_library->interface()->authorizeEditing();
}

// The order matters: the library is repopulated on the calling thread first, so the list reloaded
// on the main thread reads the new contents.
void TWTemplateTableController::refresh() const
{
    m_library->populateTemplates();
    platform::MainThread::perform([this] { m_library->interface()->templatesChanged(); }, true);
}

QString TWTemplateTableController::createNewTemplate()
{
    if (!authorized())
        return {};
    const QString location = m_library->templateLocation();
    TWFileManager::unlockFolder(location);
    const QString bundle = TWFileManager::uniqueFilename(location + QStringLiteral("/Untitled.sbt"));
    TWLog::appendLog(QStringLiteral("Creating new template %@..."), bundle);
    // The bundle is not created by a call of its own; it comes into being as the parent of its
    // "Files" folder.
    const QString files = TWTemplateBundle::filesFolder(bundle);
    if (!TWFileManager::createDirectory(files, TWFileManager::Seconds{20})) {
        m_library->interface()->showAlert(QStringLiteral("Unable to create directory %1").arg(files),
                                          kWritePermissionsText);
        refresh();
        return {};
    }
    refresh();
    TWLog::appendLog(QStringLiteral("Template creation finished"));
    // Taken from the final path, because uniqueFilename may have changed "Untitled" to a name such
    // as "Untitled 2".
    return TWTemplateBundle::templateName(bundle);
}

QString TWTemplateTableController::duplicateTemplate(const QString &name)
{
    if (name.isEmpty() || !authorized())
        return {};
    TWLog::appendLog(QStringLiteral("Duplicating template %@..."), name);
    // The copy of "Invoice" is first tried as "Invoice Duplicate.sbt", and uniqueFilename changes
    // that if it is taken.
    const QString source = m_library->bundlePathForTemplate(name);
    const QString copy
        = TWFileManager::uniqueFilename(m_library->templateLocation() + QStringLiteral("/%1 Duplicate.sbt").arg(name));
    if (!TWFileManager::copyFile(source, copy, TWFileManager::Seconds{20})) {
        // Both paths go into one arg() call, so a "%2" inside the first path is not mistaken for a
        // placeholder.
        m_library->interface()->showAlert(QStringLiteral("Unable to copy file %1 to %2").arg(source, copy),
                                          kWritePermissionsText);
        return {};
    }
    refresh();
    TWLog::appendLog(QStringLiteral("Template duplication finished"));
    return TWTemplateBundle::templateName(copy);
}

// Refusals and failures return the old name, so the list can go on selecting the template under
// the name it still has on disk.
QString TWTemplateTableController::renameTemplate(const QString &name, const QString &enteredName)
{
    const QString newName = TWFileManager::validateFilename(enteredName);
    if (newName.isEmpty()) {
        m_library->interface()->showAlert(QStringLiteral("Invalid filename"),
                                          QStringLiteral("You must enter a filename without invalid characters."));
        return name;
    }
    if (newName == name)
        return name;
    const QString oldPath = m_library->bundlePathForTemplate(name);
    const QString newPath = m_library->bundlePathForTemplate(newName);
    // A change of case alone is let through: on a case-insensitive volume, renaming "invoice" to
    // "Invoice" finds the new path existing, but it is the template itself. Another template at
    // that path stops the rename.
    if (TWFileManager::fileExistsAtPath(newPath) && newName.compare(name, Qt::CaseInsensitive) != 0) {
        m_library->interface()->showAlert(
            QStringLiteral("Template already exists"),
            QStringLiteral("You cannot rename this template to %1 because there is already a template with this name.")
                .arg(newName));
        return name;
    }
    if (!TWFileManager::moveFile(oldPath, newPath, TWFileManager::Seconds{20})) {
        m_library->interface()->showAlert(QStringLiteral("Unable to move file %1 to %2").arg(oldPath, newPath),
                                          kWritePermissionsText);
        return name;
    }
    // The default is stored by name, so it has to follow the rename or it would point at a
    // template that is gone. This is done before refresh(), so the reloaded list finds the new
    // default.
    if (isDefaultTemplate(name))
        m_library->userDefaults().setObject(newName, keys::defaultTemplate);
    refresh();
    return newName;
}

bool TWTemplateTableController::removeTemplate(const QString &name)
{
    if (name.isEmpty() || !authorized())
        return false;
    const long answer = m_library->interface()->askQuestion(
        QStringLiteral("Are you sure you wish to remove the template '%1'?").arg(name),
        QStringLiteral("The template file will be placed in your Trash."),
        QStringLiteral("Remove"),
        QStringLiteral("Cancel"));
    // The value 1 stands for the "Remove" button; other answers leave the template untouched.
    if (answer != 1)
        return false;
    TWLog::appendLog(QStringLiteral("Removing template %@"), name);
    const bool removed = TWFileManager::trashFile(m_library->bundlePathForTemplate(name), TWFileManager::Seconds{20});
    if (!removed)
        m_library->interface()->showAlert(
            QStringLiteral("Unable to remove template %1").arg(name),
            QStringLiteral("Please check that you have write permissions for this file."));
    // Runs after a failed removal too, so the list shows what is really on disk.
    refresh();
    return removed;
}

void TWTemplateTableController::toggleDefault(const QString &name)
{
    if (name.isEmpty() || !authorized())
        return;
    if (isDefaultTemplate(name))
        unsetDefaultTemplate();
    else
        setDefaultTemplate(name);
}

// Qt treats null and empty strings as equal, so without the null test a null name would match a
// preference that reads as empty.
bool TWTemplateTableController::isDefaultTemplate(const QString &name) const
{
    return !name.isNull() && m_library->userDefaults().stringForKey(keys::defaultTemplate) == name;
}

void TWTemplateTableController::setDefaultTemplate(const QString &name)
{
    if (name.isNull())
        return;
    m_library->userDefaults().setObject(name, keys::defaultTemplate);
    // No bundle has changed, so the list is told to reload without repopulating the library.
    platform::MainThread::perform([this] { m_library->interface()->templatesChanged(); }, true);
}

void TWTemplateTableController::unsetDefaultTemplate()
{
    m_library->userDefaults().removeObjectForKey(keys::defaultTemplate);
    platform::MainThread::perform([this] { m_library->interface()->templatesChanged(); }, true);
}

// One matching path is enough, and an empty list is refused. Dropping "notes.txt" with
// "Invoice.sbt" is accepted, and addTemplatesOnThread later skips the text file.
bool TWTemplateTableController::validateDrop(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (TWTemplateBundle::hasBundleExtension(path) && platform::FileTypes::isPackageAtPath(path))
            return true;
    }
    return false;
}

bool TWTemplateTableController::acceptDrop(const QStringList &paths)
{
    if (!validateDrop(paths) || !authorized())
        return false;
    TWLog::appendLog(QStringLiteral("User dropped new templates. Adding..."));
    // The paths are captured by value because the caller's list may be gone when the thread runs,
    // but the controller is captured by pointer and must outlive the copying. The true returned
    // below means that copying has started, not that it succeeded.
    std::thread([this, paths] { addTemplatesOnThread(paths); }).detach();
    return true;
}

bool TWTemplateTableController::addTemplatesOnThread(const QStringList &paths)
{
    const QString location = m_library->templateLocation();
    for (const QString &path : paths) {
        if (!TWTemplateBundle::hasBundleExtension(path) || !platform::FileTypes::isPackageAtPath(path))
            continue;
        // The unique name is worked out just before each copy, so two dropped bundles with the
        // same file name from different folders do not collide: the first is already in place when
        // the second is named.
        if (!copyIntoLibrary(path,
                             TWFileManager::uniqueFilename(location + QLatin1Char('/') + QFileInfo(path).fileName())))
            return false;
    }
    refresh();
    return true;
}

// The target's name is the caller's choice: drops pass a unique one, an opened bundle keeps its
// own.
bool TWTemplateTableController::copyIntoLibrary(const QString &path, const QString &target) const
{
    const QString location = m_library->templateLocation();
    if (!TWFileManager::fileExistsAtPath(location))
        TWFileManager::createDirectory(location, TWFileManager::Seconds{20});
    if (TWFileManager::copyFile(path, target, TWFileManager::Seconds{10}))
        return true;
    m_library->interface()->showAlert(QStringLiteral("Unable to copy file %1 to %2").arg(path, target),
                                      kWritePermissionsText);
    return false;
}

bool TWTemplateTableController::addTemplateFromFile(const QString &path)
{
    TWLog::appendLog(QStringLiteral("Adding template file %@"), path);
    const QString location = m_library->templateLocation();
    const QString folder = QFileInfo(path).absolutePath();
    // Canonical paths resolve symbolic links, so a bundle opened through a link to the library
    // folder counts as already there. Without this it would be taken for its own older version and
    // moved to the Trash before the copy.
    if (QFileInfo(folder).canonicalFilePath() != QFileInfo(location).canonicalFilePath()) {
        const QString target = location + QLatin1Char('/') + QFileInfo(path).fileName();
        // The old template must be out of the way first, since the new one takes exactly its path
        // instead of a unique name.
        if (TWFileManager::fileExistsAtPath(target))
            TWFileManager::trashFile(target, TWFileManager::Seconds{10});
        if (!copyIntoLibrary(path, target))
            return false;
    }
    refresh();
    return true;
}

} // namespace strandby
