/*
 * Shows the files of one template bundle as a tree of items and carries out the user's edits on
 * disk. Most edits change the file system and then call rebuild(), which scans the bundle again on
 * m_populationQueue and replaces m_dataArray; renaming, coloring and destinations change the items
 * in place instead. Copying files and mirroring folders run on their own threads, counted in
 * m_threads. m_mutex guards the bundle path and the item list, m_copyingMutex the set of paths
 * being copied. Table callbacks go through onMain().
 */
#include "TWTemplateOutlineController.h"

#include "FileTypes.h"
#include "MainThread.h"
#include "OperationQueue.h"
#include "StrandbyInterface.h"
#include "StrandbyPreferences.h"
#include "TWFileManager.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFileInfo>

#include <thread>

namespace strandby {

namespace {
const QString kWaitForCopy = QStringLiteral("Please wait for the copy operation to finish.");
constexpr TWFileManager::Seconds kTimeout{20};

// The path with " Duplicate" (or another suffix) before its extension.
QString withSuffixBeforeExtension(const QString &path, const QString &suffix)
{
    // suffix() is the part after the last dot, so "/T/Cut.v2.mov" becomes "/T/Cut.v2
    // Duplicate.mov". Without an extension, "/T/Audio" becomes "/T/Audio Duplicate".
    const QFileInfo info(path);
    const QString ext = info.suffix();
    const QString base = ext.isEmpty() ? info.fileName() : info.fileName().chopped(ext.size() + 1);
    return info.absolutePath() + QLatin1Char('/') + base + suffix
           + (ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
}

std::shared_ptr<TWFileItem> findIn(const TWItemList &items, const QString &path)
{
    for (const auto &item : items) {
        if (item->filename() == path)
            return item;
        // The added slash keeps "/T/Audio" from matching "/T/Audio 2/a.wav". Only one folder at a
        // level can hold the path, so its answer is returned at once, even when it is null.
        if (item->isFolder() && path.startsWith(item->filename() + QLatin1Char('/')))
            return findIn(std::static_pointer_cast<TWFolderItem>(item)->children(), path);
    }
    return nullptr;
}
} // namespace

TWTemplateOutlineController::TWTemplateOutlineController(StrandbyInterface *interface, platform::UserDefaults &defaults)
    : m_interface(interface)
    , m_defaults(defaults)
    , m_populationQueue(std::make_unique<platform::OperationQueue>(1))
{}

TWTemplateOutlineController::~TWTemplateOutlineController()
{
    // Queued operations use this object, so they have to end before its members are destroyed.
    m_populationQueue->waitUntilAllOperationsAreFinished();
}

void TWTemplateOutlineController::onMain(std::function<void()> fn) const
{
    platform::MainThread::perform(std::move(fn), true);
}

void TWTemplateOutlineController::waitUntilIdle()
{
    // Both counts matter, because a copying thread adds a rebuild to the queue before it ends.
    platform::MainThread::runUntil([this] { return m_populationQueue->operationCount() == 0 && m_threads.load() == 0; },
                                   5);
}

QString TWTemplateOutlineController::baseFilename() const
{
    QMutexLocker lock(&m_mutex);
    return m_baseFilename;
}

// Empty while no bundle is open; callers that build paths from it check baseFilename() first.
QString TWTemplateOutlineController::filesFolder() const
{
    const QString base = baseFilename();
    return base.isEmpty() ? QString() : TWTemplateBundle::filesFolder(base);
}

// Returns a copy of the list, so callers can walk it without the lock while a rebuild replaces the
// original. The items themselves are shared: a change to one is seen by other holders, but after a
// rebuild the list contains new items and an old pointer no longer belongs to it.
TWItemList TWTemplateOutlineController::dataArray() const
{
    QMutexLocker lock(&m_mutex);
    return m_dataArray;
}

void TWTemplateOutlineController::loadDataFromFile(const QString &bundlePath)
{
    {
        QMutexLocker lock(&m_mutex);
        // Set before the rebuild is queued, because the scan reads the path when it runs and not
        // when it is requested. An empty path closes the bundle: the list is cleared under the
        // same lock and no scan is needed.
        m_baseFilename = bundlePath;
        if (bundlePath.isEmpty())
            m_dataArray.clear();
    }
    if (bundlePath.isEmpty()) {
        if (m_reloadOutline)
            onMain(m_reloadOutline);
        return;
    }
    rebuild();
}

void TWTemplateOutlineController::rebuild()
{
    m_populationQueue->addOperation([this] { populateTemplateStructure(); });
}

// Runs as an operation of the queue. It works with the path read at its start and collects the
// items in a local list, so the lock is not held during the disk access. While it runs,
// renameItem() refuses to work, as the items it would change are about to be replaced.
void TWTemplateOutlineController::populateTemplateStructure()
{
    m_isReloading = true;
    const QString base = baseFilename();
    TWLog::appendLog(QStringLiteral("Loading template data from %@"), base);
    {
        QMutexLocker lock(&m_mutex);
        m_dataArray.clear();
    }
    // Called with the list already empty, so the outline drops the old items before the scan
    // begins.
    if (m_reloadOutline)
        onMain(m_reloadOutline);
    TWItemList items;
    const QString files = TWTemplateBundle::filesFolder(base);
    const QVariantMap destinations = TWTemplateBundle::customDestinations(base);
    for (const QString &name : TWTemplateBundle::listing(files)) {
        const QString path = files + QLatin1Char('/') + name;
        // A package is a folder on disk but counts as one document here, so it becomes a file item
        // and cannot be given a destination.
        if (TWFileManager::isDirectoryAtPath(path) && !platform::FileTypes::isPackageAtPath(path)) {
            auto folder = TWFolderItem::folderItemWithPath(path, nullptr);
            // Destinations are stored by the name of the top-level folder, as saveSettings()
            // writes them; a folder without an entry gets an empty string, which stands for the
            // default.
            folder->setCustomDestination(destinations.value(name).toString());
            items.push_back(folder);
        } else if (!name.startsWith(QLatin1Char('.'))) {
            items.push_back(TWFileItem::fileItemWithPath(path, nullptr));
        }
    }
    {
        QMutexLocker lock(&m_mutex);
        // Another bundle may have been opened during the scan. This result is then dropped, and
        // the scan queued for the new path fills the list.
        if (m_baseFilename == base)
            m_dataArray = items;
    }
    m_isReloading = false;
    if (m_reloadOutline)
        onMain(m_reloadOutline);
    TWLog::appendLog(QStringLiteral("Template data loaded"));
}

std::shared_ptr<TWFileItem> TWTemplateOutlineController::itemFromFilename(const QString &path) const
{
    return findIn(dataArray(), path);
}

bool TWTemplateOutlineController::isBeingCopied(const QString &path) const
{
    // Files are copied on one thread while another may ask to rename or remove them, hence the
    // lock. It is separate from m_mutex, so these questions do not wait for the item list.
    QMutexLocker lock(&m_copyingMutex);
    return m_copyingFiles.contains(path);
}

void TWTemplateOutlineController::beginCopying(const QString &path)
{
    QMutexLocker lock(&m_copyingMutex);
    m_copyingFiles.insert(path);
}

void TWTemplateOutlineController::endCopying(const QString &path)
{
    QMutexLocker lock(&m_copyingMutex);
    m_copyingFiles.remove(path);
}

// Asks the user only if the preference demands it. The callers that test for an open bundle do so
// first, so no password is requested for an edit that cannot happen.
bool TWTemplateOutlineController::authorized() const
{
    if (!StrandbyPreferences::isOne(m_defaults, keys::requireAdminPasswordForEditing))
        return true;
    return m_interface->authorizeEditing();
}

void TWTemplateOutlineController::touchBundle() const
{
    // Adding or removing something in a subfolder does not change the modification time of the
    // bundle folder itself, so the bundle is touched separately after an edit.
    const QString base = baseFilename();
    if (!base.isEmpty())
        TWFileManager::touchFile(base);
}

// The folder into which something new goes for this item: a folder takes it itself, a file passes
// it to its parent, and no item or a top-level file means the bundle's files folder.
QString TWTemplateOutlineController::folderOfItem(const std::shared_ptr<TWFileItem> &item) const
{
    if (!item)
        return filesFolder();
    if (item->isFolder())
        return item->filename();
    const auto parent = item->parent();
    return parent ? parent->filename() : filesFolder();
}

QStringList TWTemplateOutlineController::targetFolders(const TWItemList &selection) const
{
    if (selection.empty())
        return {filesFolder()};
    QStringList folders;
    for (const auto &item : selection) {
        const QString folder = folderOfItem(item);
        // Several selected items can lead to the same folder, which must get one new entry and not
        // several. Selecting the folder Audio, a file inside it and a top-level file gives two
        // targets: Audio and the files folder.
        if (!folders.contains(folder))
            folders.append(folder);
    }
    return folders;
}

// The returned paths exist on disk, but the rebuild is only queued, so itemFromFilename() may not
// find them until the outline has been reloaded. A folder that fails gives an alert and the
// remaining targets are still tried.
QStringList TWTemplateOutlineController::addFolder(const TWItemList &selection)
{
    if (baseFilename().isEmpty() || !authorized())
        return {};
    QStringList created;
    for (const QString &folder : targetFolders(selection)) {
        const QString path = TWFileManager::uniqueFilename(folder + QStringLiteral("/New Folder"));
        TWLog::appendLog(QStringLiteral("Adding new folder %@"), path);
        if (!TWFileManager::createDirectory(path, kTimeout)) {
            m_interface->showAlert(QStringLiteral("Unable to create folder %1").arg(path), kWritePermissionsText);
            continue;
        }
        created.append(path);
    }
    rebuild();
    touchBundle();
    return created;
}

QStringList TWTemplateOutlineController::addProject(const QString &documentPath, const TWItemList &selection)
{
    if (documentPath.isEmpty()) {
        TWLog::appendLog(QStringLiteral("Error inserting project: source path not specified"));
        return {};
    }
    if (baseFilename().isEmpty() || !authorized())
        return {};
    TWLog::appendLog(QStringLiteral("Creating duplicate of project %@..."), documentPath);
    const QString ext = QFileInfo(documentPath).suffix();
    QStringList created;
    for (const QString &folder : targetFolders(selection)) {
        // The copy does not keep the document's name, only its extension: "Show.abc" arrives as
        // "Template.abc", or under the free name uniqueFilename() gives if that one is taken.
        const QString path = TWFileManager::uniqueFilename(folder + QStringLiteral("/Template")
                                                           + (ext.isEmpty() ? QString() : QLatin1Char('.') + ext));
        if (!TWFileManager::copyFile(documentPath, path, kTimeout)) {
            m_interface->showAlert(QStringLiteral("Unable to create project %1").arg(path), kWritePermissionsText);
            continue;
        }
        created.append(path);
    }
    rebuild();
    touchBundle();
    return created;
}

// Returns true only when the item was renamed on disk. An unchanged name ends quietly with false,
// while a name that is invalid or taken gives an alert.
bool TWTemplateOutlineController::renameItem(const std::shared_ptr<TWFileItem> &item, const QString &enteredName)
{
    if (!item || isReloading() || enteredName.isEmpty())
        return false;
    const QString newName = TWFileManager::validateFilename(enteredName);
    if (newName.isEmpty()) {
        m_interface->showAlert(QStringLiteral("Invalid filename"),
                               QStringLiteral("You must enter a filename without invalid characters."));
        return false;
    }
    if (newName == item->name())
        return false;
    const QString oldPath = item->filename();
    const QString newPath = QFileInfo(oldPath).absolutePath() + QLatin1Char('/') + newName;
    if (isBeingCopied(oldPath)) {
        TWLog::appendLog(QStringLiteral("Unable to rename files that are currently being copied."));
        m_interface->showAlert(QStringLiteral("Unable to rename files that are currently being copied."), kWaitForCopy);
        return false;
    }
    // On a volume that ignores case, renaming "audio" to "Audio" finds the item itself at the new
    // path. The comparison without case lets such a change through instead of reporting a
    // conflict.
    if (TWFileManager::fileExistsAtPath(newPath) && newPath.compare(oldPath, Qt::CaseInsensitive) != 0) {
        m_interface->showAlert(
            QStringLiteral("Item already exists"),
            QStringLiteral(
                "You cannot rename this item to %1 because there is already a file or folder with this name.")
                .arg(newName));
        return false;
    }
    TWLog::appendLog(QStringLiteral("User renamed %@ to %@"), item->name(), newName);
    if (!TWFileManager::moveFile(oldPath, newPath, kTimeout)) {
        TWLog::appendLog(QStringLiteral("Unable to rename item"));
        m_interface->showAlert(
            QStringLiteral("Unable to rename item"),
            QStringLiteral("Please check your have write permissions for this item and its parent directory."));
        return false;
    }
    // Must come before saveSettings(), which stores destinations under item->name(); the other way
    // round, the folder's destination would be saved under its old name and be missing at the next
    // load.
    item->rename(newPath);
    if (m_reloadItem)
        onMain([this, item] { m_reloadItem(item); });
    saveSettings();
    return true;
}

bool TWTemplateOutlineController::removeFiles(const TWItemList &selection)
{
    if (baseFilename().isEmpty() || !authorized())
        return false;
    if (selection.empty()) {
        touchBundle();
        return false;
    }
    const long answer = m_interface->askQuestion(
        QStringLiteral("Are you sure you wish to remove %1?")
            .arg(selection.size() == 1 ? QStringLiteral("this item") : QStringLiteral("these items")),
        QStringLiteral("This cannot be undone."),
        QStringLiteral("Remove"),
        QStringLiteral("Cancel"));
    // The first button, Remove, answers 1; any other answer counts as a refusal.
    if (answer != 1) {
        touchBundle();
        return false;
    }
    bool removedAll = true;
    for (const auto &item : selection) {
        if (isBeingCopied(item->filename())) {
            TWLog::appendLog(QStringLiteral("Unable to remove files that are currently being copied."));
            m_interface->showAlert(QStringLiteral("Unable to remove files that are currently being copied."),
                                   kWaitForCopy);
            removedAll = false;
            // Stops at the first item being copied. Items removed before it stay removed, so the
            // rebuild below is still needed, and the result is false.
            break;
        }
        TWLog::appendLog(QStringLiteral("Removing template file %@"), item->filename());
        if (!TWFileManager::removeFile(item->filename(), kTimeout)) {
            m_interface->showAlert(QStringLiteral("Unable to remove file %1").arg(item->filename()),
                                   kWritePermissionsText);
            removedAll = false;
        }
    }
    rebuild();
    touchBundle();
    return removedAll;
}

QStringList TWTemplateOutlineController::duplicateFiles(const TWItemList &selection)
{
    if (baseFilename().isEmpty() || !authorized())
        return {};
    QStringList copies;
    for (const auto &item : selection) {
        if (isBeingCopied(item->filename())) {
            m_interface->showAlert(QStringLiteral("Unable to duplicate files that are currently being copied."),
                                   kWaitForCopy);
            break;
        }
        // The copy is placed beside its original, since only the last part of the path changes.
        const QString copy
            = TWFileManager::uniqueFilename(withSuffixBeforeExtension(item->filename(), QStringLiteral(" Duplicate")));
        TWLog::appendLog(QStringLiteral("Duplicating template file %@ to %@"), item->filename(), copy);
        if (!TWFileManager::copyFile(item->filename(), copy, kTimeout)) {
            m_interface->showAlert(QStringLiteral("Unable to copy file %1 to %2").arg(item->filename(), copy),
                                   kWritePermissionsText);
            continue;
        }
        copies.append(copy);
    }
    rebuild();
    return copies;
}

void TWTemplateOutlineController::colorCodeFiles(const TWItemList &selection, int colorIndex)
{
    for (const auto &item : selection) {
        TWLog::appendLog(QStringLiteral("Color coding %@"), item->filename());
        TWFileManager::setFinderColorIndex(colorIndex, item->filename());
        // The color is set on the file and also on the item, so the outline only has to redraw and
        // no scan is needed.
        item->setColor(TWFileManager::finderColorForColorIndex(colorIndex));
    }
    if (m_reloadOutline)
        onMain(m_reloadOutline);
}

// Only folders at the top level qualify, because a destination is stored under the bare folder
// name and read back for the top level alone.
bool TWTemplateOutlineController::canHaveDestination(const std::shared_ptr<TWFileItem> &item) const
{
    return item && item->isFolder() && !item->parent();
}

void TWTemplateOutlineController::setDefaultDestination(const std::shared_ptr<TWFileItem> &item)
{
    if (!canHaveDestination(item))
        return;
    // An empty destination means the default; saveSettings() leaves such folders out of the file.
    std::static_pointer_cast<TWFolderItem>(item)->setCustomDestination(QString());
    saveSettings();
}

void TWTemplateOutlineController::setCustomDestination(const std::shared_ptr<TWFileItem> &item,
                                                       const QString &destination)
{
    if (!canHaveDestination(item) || destination.isEmpty())
        return;
    // Cleaning gives one form for the same folder: "/Media//Audio/../Video/" is stored as
    // "/Media/Video".
    std::static_pointer_cast<TWFolderItem>(item)->setCustomDestination(QDir::cleanPath(destination));
    saveSettings();
}

void TWTemplateOutlineController::saveSettings()
{
    const QString base = baseFilename();
    if (base.isEmpty())
        return;
    // The map is built anew from the current items, so the entry of a folder that is gone
    // disappears with the next save.
    QVariantMap destinations;
    for (const auto &item : dataArray()) {
        if (item->isFolder()) {
            const QString destination = std::static_pointer_cast<TWFolderItem>(item)->customDestination();
            if (!destination.isEmpty())
                destinations.insert(item->name(), destination);
        }
    }
    if (!TWTemplateBundle::writeCustomDestinations(base, destinations))
        TWLog::appendLog(QStringLiteral("Unable to write the settings of %@"), base);
    touchBundle();
}

void TWTemplateOutlineController::startCopyFiles(const QStringList &sources, const QString &destinationFolder)
{
    // Counted before the thread starts, so a waitUntilIdle() called right afterwards already sees
    // the work. The lists are captured by value, because the caller's may be gone while the
    // detached thread still runs.
    ++m_threads;
    std::thread([this, sources, destinationFolder] {
        copyFilesOnThread(sources, destinationFolder);
        --m_threads;
    }).detach();
}

void TWTemplateOutlineController::copyFilesOnThread(const QStringList &sources, const QString &destinationFolder)
{
    // Leaves before the busy signal, so that each m_busy(true) is followed by an m_busy(false).
    if (sources.isEmpty() || destinationFolder.isEmpty())
        return;
    if (m_busy)
        onMain([this] { m_busy(true); });
    bool overwriteAll = false;
    for (const QString &source : sources) {
        const QString destination = destinationFolder + QLatin1Char('/') + QFileInfo(source).fileName();
        // Registered before the question is asked, so the destination cannot be renamed or removed
        // while the user decides. Each way out of the round has to call endCopying(), or the path
        // would stay locked.
        beginCopying(destination);
        if (TWFileManager::fileExistsAtPath(destination)) {
            if (!overwriteAll) {
                const long answer = m_interface->askQuestion(
                    QStringLiteral("%1 already exists in this location. Are you sure you wish to overwrite it?")
                        .arg(QFileInfo(source).fileName()),
                    QStringLiteral("This cannot be undone."),
                    QStringLiteral("Overwrite"),
                    QStringLiteral("Overwrite All"),
                    QStringLiteral("Ignore"));
                if (answer == -1) {
                    endCopying(destination);
                    continue;
                }
                // The answer -1 skips this file, 0 overwrites it and later conflicts without
                // asking, and any other answer overwrites this one only. The choice lasts for this
                // call; the next copy asks again.
                overwriteAll = answer == 0;
            }
            TWFileManager::removeFile(destination, kTimeout);
        }
        TWLog::appendLog(QStringLiteral("Copying file %@ to %@"), source, destination);
        if (!TWFileManager::copyFile(source, destination, kTimeout))
            m_interface->showAlert(QStringLiteral("Unable to copy file %1 to %2").arg(source, destination),
                                   kWritePermissionsText);
        endCopying(destination);
    }
    rebuild();
    touchBundle();
    if (m_busy)
        onMain([this] { m_busy(false); });
}

// Returns the deepest folders only, since creating their paths creates the folders above them too.
// If Show contains Audio/Takes and Video, the result is Show/Audio/Takes and Show/Video; a folder
// without subfolders returns itself. Links are not followed, as one pointing to a folder above it
// would make the recursion endless.
QStringList TWTemplateOutlineController::subFoldersInDirectory(const QString &folder)
{
    QStringList leaves;
    for (const QString &name : TWTemplateBundle::listing(folder)) {
        const QString path = folder + QLatin1Char('/') + name;
        if (TWFileManager::isDirectoryAtPath(path) && !TWFileManager::isSymbolicLinkAtPath(path)
            && !platform::FileTypes::isPackageAtPath(path))
            leaves += subFoldersInDirectory(path);
    }
    if (leaves.isEmpty())
        leaves.append(folder);
    return leaves;
}

void TWTemplateOutlineController::startCreateFolderStructure(const QStringList &folders,
                                                             const QString &destinationFolder)
{
    ++m_threads;
    std::thread([this, folders, destinationFolder] {
        createFolderStructureOnThread(folders, destinationFolder);
        --m_threads;
    }).detach();
}

void TWTemplateOutlineController::createFolderStructureOnThread(const QStringList &folders,
                                                                const QString &destinationFolder)
{
    if (m_busy)
        onMain([this] { m_busy(true); });
    for (const QString &chosen : folders) {
        // Paths are taken relative to the parent of the chosen folder, so that its own name is
        // recreated too. For "/A/Show" and the leaf "/A/Show/Audio/Takes" the relative path is
        // "Show/Audio/Takes", and the loop makes Show, Show/Audio and Show/Audio/Takes in the
        // destination.
        const QString holder = QFileInfo(chosen).absolutePath();
        for (const QString &leaf : subFoldersInDirectory(chosen)) {
            const QString relative = QDir(holder).relativeFilePath(leaf);
            TWLog::appendLog(QStringLiteral("Creating subdirectories: %@"), relative);
            QString made = destinationFolder;
            QString mirrored = holder;
            for (const QString &component : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
                made += QLatin1Char('/') + component;
                mirrored += QLatin1Char('/') + component;
                // Leaves share parents, so a folder that already exists is normal here. If one
                // cannot be created, the levels below it are given up and the next leaf is tried.
                if (!TWFileManager::fileExistsAtPath(made) && !TWFileManager::createDirectory(made, kTimeout)) {
                    m_interface->showAlert(QStringLiteral("Unable to create folder %1").arg(made),
                                           kWritePermissionsText);
                    break;
                }
                // "mirrored" walks the source in step with "made", so each level takes the color
                // of its own counterpart.
                TWFileManager::setFinderColorIndex(TWFileManager::finderColorIndexForPath(mirrored), made);
            }
        }
    }
    rebuild();
    if (m_busy)
        onMain([this] { m_busy(false); });
}

bool TWTemplateOutlineController::moveItems(const TWItemList &items, const QString &targetFolder)
{
    if (!authorized())
        return false;
    TWLog::appendLog(QStringLiteral("User reordered existing files in template."));
    // All items are checked before the first is moved, so a refusal leaves the template untouched.
    for (const auto &item : items) {
        if (isBeingCopied(item->filename())) {
            TWLog::appendLog(QStringLiteral("Unable to move files that are currently being copied."));
            m_interface->showAlert(QStringLiteral("Unable to move files that are currently being copied."),
                                   kWaitForCopy);
            return false;
        }
    }
    for (const auto &item : items) {
        const QString source = item->filename();
        const QString destination = targetFolder + QLatin1Char('/') + item->name();
        // Skips a folder dropped on itself, an item already in the target, and a folder dropped
        // into its own subfolder. The slash matters: moving "/T/Audio" into "/T/Audio 2" is
        // allowed.
        if (source == targetFolder || source == destination || targetFolder.startsWith(source + QLatin1Char('/')))
            continue;
        if (TWFileManager::fileExistsAtPath(destination)) {
            const long answer
                = m_interface->askQuestion(QStringLiteral("%1 already exists. Overwrite?").arg(item->name()),
                                           QStringLiteral("This cannot be undone."),
                                           QStringLiteral("Overwrite"),
                                           QStringLiteral("Ignore"));
            if (answer != 1)
                continue;
            TWFileManager::removeFile(destination, kTimeout);
        }
        if (!TWFileManager::moveFile(source, destination, kTimeout)) {
            m_interface->showAlert(QStringLiteral("Unable to move file %1 to %2").arg(source, destination),
                                   kWritePermissionsText);
            continue;
        }
    }
    rebuild();
    // True means that the move was carried out as a whole; items the user chose to ignore, or that
    // failed with an alert, do not change it.
    return true;
}

QStringList TWTemplateOutlineController::projectDocuments()
{
    QStringList documents;
    // Documents from the resource folder come first, followed by those from Application Support.
    // Only the top level of each is listed, and names starting with a dot are left out.
    for (const QString &folder :
         {StrandbyPreferences::resourceFolder() + QStringLiteral("/Projects"),
          TWLocalPaths::appSupportDirectory(true) + QStringLiteral("/Tarnwell/Strandby/Project Templates")}) {
        for (const QString &name : TWTemplateBundle::listing(folder)) {
            if (!name.startsWith(QLatin1Char('.')))
                documents.append(folder + QLatin1Char('/') + name);
        }
    }
    return documents;
}

} // namespace strandby
