/*
 * Runs the main window's side of copying camera cards: it lists mounted volumes and added folders,
 * queues them for transfer, and carries out what the person asks of the selected rows. The list
 * lives in the engine, m_transfer; this class changes it under m_listLock and addresses its
 * entries by row. Work on the system goes through hooks, which the constructor fills where the
 * caller left them empty, and the window is reached through m_interface, which may be null. init
 * has to run before awakeFromNib, because the destinations decide which volumes are kept off the
 * list.
 */
#include "AppController.h"

#include "DiskInfo.h"
#include "Format.h"
#include "KellicotPreferences.h"
#include "KellicotSettings.h"
#include "KellicotVolumeChecker.h"
#include "LaunchAgents.h"
#include "PostActions.h"
#include "StandardFolders.h"
#include "TWFileManager.h"
#include "TWLog.h"
#include "TWMetadataController.h"
#include "Workspace.h"

#include <QDir>
#include <QFileInfo>

namespace kellicot {

namespace {

const QString kCancelFace = QStringLiteral(" Cancel ");

QStringList components(const QString &path)
{
    return QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// An inclusive range over the numeric order of the status constants: a new status placed between
// these two counts as running. kStatusFinishing is asked for separately where it matters.
bool isRunningStatus(std::int64_t status)
{
    return status >= TWVolume::kStatusCopying && status <= TWVolume::kStatusUnmounting;
}

} // namespace

// Finds the volume a path lies on by comparing text alone, so it also works for a drive that is
// not mounted. With the root "/Volumes", the path "/Volumes/CARD/DCIM" gives "/Volumes/CARD". The
// first root that fits wins.
QString AppController::volumeMountPointForPath(const QString &path, const QStringList &roots)
{
    const QString clean = QDir::cleanPath(path);
    for (const QString &rootPath : roots) {
        const QString root = QDir::cleanPath(rootPath);
        // The closing slash keeps "/VolumesOld/x" from passing as a path under "/Volumes". The
        // root "/" already ends in one, and a second would match nothing.
        const QString prefix = root == QLatin1String("/") ? root : root + QLatin1Char('/');
        // A path that is the root itself names no volume; with the root "/" only the length shows
        // it.
        if (!clean.startsWith(prefix) || clean.size() <= prefix.size())
            continue;
        const QString below = clean.mid(prefix.size());
        return prefix + below.section(QLatin1Char('/'), 0, 0);
    }
    // An empty result means that the path is under none of the roots. Callers test for this before
    // they compare, or two such paths would look like one drive.
    return {};
}

// From here on the hooks are read from m_hooks, as the parameter has been moved from. Each default
// is set only where the caller gave none, and several of them capture this, so they must not
// outlive the controller.
AppController::AppController(AppControllerInterface *interface, KellicotPreferences &preferences, Hooks hooks)
    : m_interface(interface)
    , m_preferences(preferences)
    , m_hooks(std::move(hooks))
{
    m_transfer = std::make_unique<TransferController>(interface, preferences, m_hooks.transfer);
    // Left null when the caller supplies its own post actions. The default eject and erase hooks
    // therefore test the pointer before they use it.
    if (!m_hooks.transfer.performPostActions)
        m_postActions = std::make_unique<PostActions>(*m_transfer);
    if (!m_hooks.mountedVolumes)
        m_hooks.mountedVolumes = [] { return platform::DiskInfo::mountedRemovableVolumes(); };
    if (!m_hooks.volumeType)
        m_hooks.volumeType = [](const QString &path) { return KellicotVolumeChecker::verifyVolumeType(path); };
    if (!m_hooks.volumeRoots)
        m_hooks.volumeRoots = [] { return platform::StandardFolders::volumeRoots(); };
    if (!m_hooks.kellicotEnabled)
        m_hooks.kellicotEnabled = [] { return LaunchAgents::kellicotEnabled(); };
    if (!m_hooks.setKellicotEnabled) {
        m_hooks.setKellicotEnabled = [this](bool on) {
            // Handed only to the two start calls, which can then report a problem in the window. A
            // null window drops the message.
            const LaunchAgents::AlertHook alert = [this](const QString &message, const QString &informative) {
                if (m_interface)
                    m_interface->showAlert(message, informative);
            };
            if (on) {
                LaunchAgents::startSetupJob(alert);
                LaunchAgents::startListener(alert);
            } else {
                LaunchAgents::stopSetupJob();
                LaunchAgents::stopListener();
            }
        };
    }
    if (!m_hooks.ejectVolume) {
        m_hooks.ejectVolume = [this](const std::shared_ptr<TWVolume> &volume) {
            // Filled in by ejectVolume when it refuses, and shown as the second text of the alert.
            QString why;
            if (m_postActions && m_postActions->ejectVolume(volume, &why))
                return true;
            // Eject acts only on removable media; the window says why it did not.
            if (m_interface)
                m_interface->showAlert(platform::format(QStringLiteral("Unable to eject volume '%@'"), volume->name()),
                                       why);
            return false;
        };
    }
    if (!m_hooks.eraseVolume) {
        m_hooks.eraseVolume = [this](const std::shared_ptr<TWVolume> &volume) {
            if (m_postActions)
                m_postActions->eraseVolume(volume);
        };
    }
    if (!m_hooks.doneFlagCheck) {
        m_hooks.doneFlagCheck
            = [this](const std::shared_ptr<TWVolume> &volume) { m_transfer->startDoneFlagCheck(volume); };
    }
    if (!m_hooks.diskInfo)
        m_hooks.diskInfo = [](const QString &mountPoint) { return TWFileManager::infoForDiskAtMountpoint(mountPoint); };
    if (!m_hooks.showFolders)
        m_hooks.showFolders = [](const QStringList &folders) { return platform::Workspace::showFolders(folders); };
    if (!m_hooks.removeFile)
        m_hooks.removeFile = [](const QString &path) { return TWFileManager::removeFile(path); };
    if (!m_hooks.queueVolume)
        m_hooks.queueVolume = [this](const std::shared_ptr<TWVolume> &volume) { m_transfer->addVolumeToQueue(volume); };
}

AppController::~AppController()
{
    // Every thread of the engine (post actions included) ends first; the post actions then unhook themselves
    // from the engine, which goes last.
    m_transfer->waitForIdle();
    m_postActions.reset();
    m_transfer.reset();
}

// Brings an older destinations setting into the present form and hands the engine its first list.
// Defaults are registered first, because the reads that follow may depend on them.
void AppController::init()
{
    m_preferences.registerDefaults();
    platform::UserDefaults &defaults = m_preferences.defaults();
    const QVariant older = defaults.objectForKey(QStringLiteral("destinations"));
    // An absent key gives an invalid value and fails this test, so the conversion runs only where
    // the older list exists.
    if (older.typeId() == QMetaType::QVariantList || older.typeId() == QMetaType::QStringList) {
        QStringList folders;
        for (const QVariant &element : older.toList()) {
            // Elements that are not strings are dropped rather than turned into empty paths.
            if (element.typeId() == QMetaType::QString)
                folders << element.toString();
        }
        // The new records are stored before the old key is removed, so an interruption between the
        // two leaves the old list to convert again. Removing the key keeps the next start from
        // overwriting later changes.
        m_preferences.setDestinationList(KellicotPreferences::destinationRecords(folders));
        defaults.removeObjectForKey(QStringLiteral("destinations"));
    }
    QVariantList destinations = m_preferences.destinationList();
    // The default goes to the engine only. It is not written to the preferences, so an empty
    // stored list stays empty until the person changes it.
    if (destinations.isEmpty())
        destinations = {KellicotPreferences::defaultDestination()};
    m_transfer->setDestinationList(destinations);
}

// Brings the window to its starting state. The list is filled before the arguments are read,
// because a volume handed over on the command line is looked up in that list.
void AppController::awakeFromNib(const QStringList &arguments)
{
    // The call can come more than once; a second pass would rebuild the list and might queue the
    // handed volume again.
    if (++m_awakeCount > 1)
        return;
    // A stored thread count below 1 is replaced by 2.
    if (m_preferences.concurrentThreads() < 1)
        m_preferences.defaults().setInteger(2, QStringLiteral("concurrentThreads"));
    if (m_interface) {
        m_interface->reloadMetadataColumns();
        m_interface->setToolbarState(ToolbarState{});
    }
    populateVolumes();

    const QStringList offline = offlineDestinationDrives();
    if (!offline.isEmpty() && m_interface) {
        m_interface->showAlertSheet(QStringLiteral("Destinations offline"),
                                    QStringLiteral("The following destination drives are offline:\n")
                                        + offline.join(QLatin1Char('\n')));
    }
    m_transfer->refreshTotalRemainingSpace();

    if (kellicotEnabled()) {
        if (m_interface)
            m_interface->setAutomaticTransferSelected(true);
        const qsizetype at = arguments.indexOf(QStringLiteral("-kellicotVolume"));
        // The path is the argument after the flag: in {"app", "-kellicotVolume", "/Volumes/CARD"}
        // the flag is at 1 and the path at 2. A flag at the very end has no path and is ignored.
        if (at >= 0 && at + 1 < arguments.size()) {
            if (m_interface)
                m_interface->activateApplication();
            queueHandedVolume(arguments.at(at + 1));
        }
    }
}

// Keeps the engine's list and the stored one the same. The remaining space is worked out last, so
// that it is based on the new destinations.
void AppController::setDestinationList(const QVariantList &destinations)
{
    m_transfer->setDestinationList(destinations);
    m_preferences.setDestinationList(destinations);
    m_transfer->refreshTotalRemainingSpace();
}

QStringList AppController::roots() const
{
    return m_hooks.volumeRoots();
}

// Builds the list anew from what is mounted. The lock is held throughout, so a mount or unmount on
// another thread cannot slip in between clearing and filling. addVolumeLocationToList takes the
// same lock again, so m_listLock has to be recursive.
void AppController::populateVolumes()
{
    const std::lock_guard lock(m_listLock);
    const QStringList paths = m_hooks.mountedVolumes();
    // Clears added folders as well; only mounted volumes are put back, as new objects.
    m_transfer->setDataArray({});
    if (m_interface)
        m_interface->reloadVolumeTable();
    for (const QString &path : paths)
        addVolumeLocationToList(path, false);
    if (m_interface)
        m_interface->reloadVolumeTable();
}

// Compares drives, not folders: with a destination of "/Volumes/RAID/Footage", every path on
// "/Volumes/RAID" counts as being on a destination drive. A path outside the roots does not, even
// if a destination lies beside it.
bool AppController::isDestinationDrive(const QString &path) const
{
    const QString mountPoint = volumeMountPointForPath(path, roots());
    if (mountPoint.isEmpty())
        return false;
    for (const QVariant &record : m_transfer->destinationList()) {
        const QString destination = record.toMap().value(QStringLiteral("path")).toString();
        if (volumeMountPointForPath(destination, roots()) == mountPoint)
            return true;
    }
    return false;
}

// Creates the volume object and lists it unless it is excluded. The object is returned in both
// cases, so a caller that wants to queue it must ask isListed first.
std::shared_ptr<TWVolume> AppController::addVolumeLocationToList(const QString &path, bool isFolder)
{
    const std::lock_guard lock(m_listLock);
    // Cleaning removes a closing slash, without which "/Volumes/CARD/" would give an empty name.
    const QString name = QFileInfo(QDir::cleanPath(path)).fileName();
    const std::int64_t type = m_hooks.volumeType(path);
    std::shared_ptr<TWVolume> volume = TWVolume::volumeWithName(name, path, type, m_preferences);
    volume->setIsFolder(isFolder);
    // A folder is set to waiting whatever its type says, so one that does not look like a card can
    // still be transferred.
    if (isFolder)
        volume->setStatus(TWVolume::kStatusWaiting);
    // Ignoring goes by name and not by path, so a different card with the same name is left out
    // too.
    const bool excluded = isDestinationDrive(path) || m_preferences.ignoredVolumes().contains(name);
    if (!excluded)
        m_transfer->addVolume(volume);
    if (m_interface)
        m_interface->reloadVolumeTable();
    // Started for an excluded volume as well, and only after the volume was listed.
    m_hooks.doneFlagCheck(volume);
    return volume;
}

// Compares pointers, not names or paths: a second object for the same path is not the listed one.
bool AppController::isListed(const std::shared_ptr<TWVolume> &volume) const
{
    return m_transfer->dataArray().contains(volume);
}

// Names the drives of destinations whose mount point does not exist. Destinations outside the
// volume roots are passed over. "/Volumes/RAID/A" and "/Volumes/RAID/B" give "RAID" once.
QStringList AppController::offlineDestinationDrives() const
{
    QStringList names;
    for (const QVariant &record : m_transfer->destinationList()) {
        const QString mountPoint
            = volumeMountPointForPath(record.toMap().value(QStringLiteral("path")).toString(), roots());
        if (mountPoint.isEmpty() || QFileInfo::exists(mountPoint))
            continue;
        const QString name = QFileInfo(mountPoint).fileName();
        if (!names.contains(name))
            names << name;
    }
    return names;
}

void AppController::volumeDidMount(const QString &path)
{
    const std::shared_ptr<TWVolume> volume = addVolumeLocationToList(path, false);
    // A new card is queued without being asked for only when it is listed, looks like a card, is
    // still waiting and automatic transfer is on. The isListed test keeps destination drives and
    // ignored volumes from being copied.
    if (isListed(volume) && volume->type() != KellicotVolumeChecker::kNotACard
        && volume->status() == TWVolume::kStatusWaiting && kellicotEnabled())
        queue(volume);
    TWLog::appendLog(QStringLiteral("Volume mounted: %@"), path);
}

// Takes the volume off the list even in the middle of a copy. Whether it was running is noted
// under the lock, but the window is told only after the lock is released, so that no other thread
// waits on a sheet.
void AppController::volumeDidUnmount(const QString &path)
{
    bool interrupted = false;
    {
        const std::lock_guard lock(m_listLock);
        for (const std::shared_ptr<TWVolume> &volume : m_transfer->dataArray()) {
            if (volume->path() != path)
                continue;
            if (isRunningStatus(volume->status())) {
                // Reset comes before removal, while the volume is still the engine's.
                volume->reset();
                interrupted = true;
            }
            m_transfer->removeVolume(volume);
            // The removal has changed the list this loop walks over, so the loop must end here.
            break;
        }
    }
    if (m_interface) {
        m_interface->reloadVolumeTable();
        m_interface->updateToolbar();
    }
    TWLog::appendLog(QStringLiteral("Volume unmounted: %@"), path);
    if (interrupted && m_interface) {
        m_interface->showAlertSheet(QStringLiteral("Transfer interrupted"),
                                    QStringLiteral("The source drive was unmounted mid-transfer."));
    }
}

// A queued volume can still have the waiting status, so the status alone would let it be queued
// twice; the engine's waiting list settles it.
bool AppController::isBusyForHandOver(const std::shared_ptr<TWVolume> &volume) const
{
    const std::int64_t status = volume->status();
    return isRunningStatus(status) || status == TWVolume::kStatusFinishing
           || m_transfer->waitingObjects().contains(volume);
}

// Queues a listed volume by its exact path. A volume that is finished or cancelled is queued
// again, one that is busy is left alone, and a path that is not listed does nothing.
void AppController::queueHandedVolume(const QString &path)
{
    for (const std::shared_ptr<TWVolume> &volume : m_transfer->dataArray()) {
        if (volume->path() != path)
            continue;
        if (!isBusyForHandOver(volume))
            queue(volume);
        return;
    }
}

// With automatic transfer off the request is dropped before the program comes to the front.
void AppController::handOverVolume(const QString &path)
{
    if (!kellicotEnabled())
        return;
    if (m_interface)
        m_interface->activateApplication();
    queueHandedVolume(path);
}

bool AppController::transfersInProgress() const
{
    for (const std::shared_ptr<TWVolume> &volume : m_transfer->dataArray()) {
        const std::int64_t status = volume->status();
        // This range ends at kStatusFormatting, where isRunningStatus ends at kStatusUnmounting.
        // It too rests on the numeric order of the constants.
        if (status >= TWVolume::kStatusCopying && status <= TWVolume::kStatusFormatting)
            return true;
    }
    return false;
}

bool AppController::applicationShouldTerminate()
{
    if (!transfersInProgress() || !m_interface)
        return true;
    // runQuestion answers 1 for the first button, 0 for the second and -1 for the third, so only
    // Quit lets the program end. Without a window there is no one to ask, and it ends at once.
    return m_interface->runQuestion(QStringLiteral("File operations are in progress. Are you sure you wish to quit?"),
                                    QStringLiteral("This will cancel any transfers."),
                                    {QStringLiteral("Quit"), QStringLiteral("Cancel")})
           == 1;
}

std::shared_ptr<TWVolume> AppController::volumeAt(int row) const
{
    const QList<std::shared_ptr<TWVolume>> volumes = m_transfer->dataArray();
    // A row outside the list gives null instead of failing, since the table may still show a row
    // that has been removed.
    return row >= 0 && row < volumes.size() ? volumes.at(row) : nullptr;
}

// Sorting and dropping repeats makes sure that no volume is acted on twice. With five volumes, the
// rows {3, 1, 3, 9} become {1, 3, 9}; row 9 does not exist, so volumes 1 and 3 are returned.
QList<std::shared_ptr<TWVolume>> AppController::volumesAt(const QList<int> &rows) const
{
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    QList<std::shared_ptr<TWVolume>> volumes;
    for (int row : sorted) {
        if (std::shared_ptr<TWVolume> volume = volumeAt(row))
            volumes << volume;
    }
    return volumes;
}

// One busy volume is enough to turn the button to Cancel and to block erase and eject for the
// whole selection. An empty selection gets the default state.
ToolbarState AppController::toolbarStateForRows(const QList<int> &rows) const
{
    ToolbarState state;
    const QList<std::shared_ptr<TWVolume>> volumes = volumesAt(rows);
    if (volumes.isEmpty())
        return state;
    bool busy = false;
    for (const std::shared_ptr<TWVolume> &volume : volumes) {
        const std::int64_t status = volume->status();
        if (status > TWVolume::kStatusWaiting && status != TWVolume::kStatusDone)
            busy = true;
        // The same test that revealTransferredFilesInFinder uses to skip volumes, so the button is
        // on only when there is at least one to look at.
        if (status != TWVolume::kStatusWaiting && status != TWVolume::kStatusNotACard)
            state.revealTransferredEnabled = true;
    }
    state.transferShowsCancel = busy;
    state.eraseEnabled = !busy;
    state.ejectEnabled = !busy;
    state.transferEnabled = true;
    state.infoEnabled = true;
    state.ignoreEnabled = true;
    return state;
}

void AppController::updateToolbarForTableSelection()
{
    if (m_interface)
        m_interface->setToolbarState(toolbarStateForRows(m_interface->selectedVolumeRows()));
}

// Queueing in this class passes through here, so a replaced hook sees each request.
void AppController::queue(const std::shared_ptr<TWVolume> &volume)
{
    m_hooks.queueVolume(volume);
}

void AppController::transfer(bool cancelFace)
{
    transfer(m_interface ? m_interface->selectedVolumeRows() : QList<int>{}, cancelFace);
}

// Cancels the rows when cancelFace is true and queues them otherwise. The rows are turned into
// volumes before any question is asked, so a list that changes while the question is up does not
// change which volumes are meant.
void AppController::transfer(const QList<int> &rows, bool cancelFace)
{
    bool remove = false;
    const QList<std::shared_ptr<TWVolume>> volumes = volumesAt(rows);
    if (cancelFace) {
        // The copies wait while the question is up, so that the answer is about the transfer as it stood.
        for (const std::shared_ptr<TWVolume> &volume : volumes)
            m_transfer->pauseVolume(volume);
        // 1 is Confirm, 0 is Cancel and -1 is Confirm & Remove. Without a window the answer is 1:
        // the transfer is cancelled and its files are kept.
        const int answer
            = m_interface ? m_interface->runQuestion(
                  QStringLiteral("Are you sure you wish to abort this transfer?"),
                  QStringLiteral("You can remove transferred files by choosing "
                                 "Confirm & Remove."),
                  {QStringLiteral("Confirm"), QStringLiteral("Cancel"), QStringLiteral("Confirm & Remove")})
                          : 1;
        if (answer == 0) {
            // Every volume was paused above, so each has to be resumed or its copy would stay
            // halted.
            for (const std::shared_ptr<TWVolume> &volume : volumes)
                m_transfer->resumeVolume(volume);
            return;
        }
        remove = answer == -1;
    }
    for (const std::shared_ptr<TWVolume> &volume : volumes) {
        if (cancelFace) {
            // A copy that was made and verified whole is the footage's good copy: it goes only on its own answer.
            bool removeThis = remove;
            if (remove && m_transfer->hasVerifiedCopy(volume) && m_interface) {
                // Here 0 is the second button, Remove Copies. Keep Copies is the first, and the
                // answer concerns this volume only; the others follow the earlier choice.
                removeThis = m_interface->runQuestion(
                                 platform::format(QStringLiteral("The transfer of “%@” has finished and its copies "
                                                                 "were verified."),
                                                  volume->name()),
                                 QStringLiteral("Remove its verified copies anyway? They may be the only copies "
                                                "once the card is erased."),
                                 {QStringLiteral("Keep Copies"), QStringLiteral("Remove Copies")})
                             == 0;
            }
            TWLog::appendLog(QStringLiteral("User cancelled transfer for volume %@"), volume->path());
            volume->setStatus(TWVolume::kStatusCanceled);
            m_transfer->cancelVolume(volume);
            if (removeThis) {
                TWLog::appendLog(QStringLiteral("User chose to remove transferred files for volume %@"),
                                 volume->path());
                // A volume can have several destination folders. They are deleted only after the
                // cancel above, because the copy was writing to them.
                for (const QString &folder : volume->destinations()) {
                    TWLog::appendLog(QStringLiteral("Removing path %@"), folder);
                    m_hooks.removeFile(folder);
                }
            }
            updateToolbarForTableSelection();
        } else {
            // Puts a finished or cancelled volume back to waiting, so that it can run again.
            volume->setStatus(TWVolume::kStatusWaiting);
            queue(volume);
        }
    }
    if (m_interface) {
        ToolbarState state = toolbarStateForRows(m_interface->selectedVolumeRows());
        // The statuses may not have changed yet when the table is read: a volume just queued can
        // still be waiting, which would show Transfer. The face is therefore set to the opposite
        // of the one that was clicked.
        state.transferShowsCancel = !cancelFace;
        m_interface->setToolbarState(state);
        m_interface->reloadVolumeTable();
    }
}

// Acts on the given row whatever is selected in the table, and asks the same questions as the
// toolbar button.
void AppController::cancelRow(int row)
{
    const std::shared_ptr<TWVolume> volume = volumeAt(row);
    if (!volume)
        return;
    if (isCancellable(volume->status()))
        transfer(QList<int>{row}, true);
}

// Rests on the waiting status being numbered below those of a transfer under way. Finished and
// cancelled volumes are excepted because they have nothing left to stop.
bool AppController::isCancellable(std::int64_t status)
{
    return status > TWVolume::kStatusWaiting && status != TWVolume::kStatusDone && status != TWVolume::kStatusCanceled;
}

bool AppController::kellicotEnabled() const
{
    return m_hooks.kellicotEnabled();
}

// Turning it off touches no volume, so transfers already queued are left as they are. Turning it
// on also queues the cards that are already listed, since they will not be mounted anew.
void AppController::toggleKellicot()
{
    if (kellicotEnabled()) {
        if (m_interface)
            m_interface->setAutomaticTransferSelected(false);
        m_hooks.setKellicotEnabled(false);
        return;
    }
    if (m_interface)
        m_interface->setAutomaticTransferSelected(true);
    m_hooks.setKellicotEnabled(true);
    for (const std::shared_ptr<TWVolume> &volume : m_transfer->dataArray()) {
        const std::int64_t status = volume->status();
        // Cancelled cards are taken up again, finished ones are not.
        if (volume->type() != KellicotVolumeChecker::kNotACard
            && (status == TWVolume::kStatusWaiting || status == TWVolume::kStatusCanceled))
            queue(volume);
    }
}

// A folder cannot be ejected, so it is only taken off the list. A volume stays listed until its
// unmount is reported to volumeDidUnmount. Ejecting is done outside the lock because it may show
// an alert.
void AppController::eject(const QList<int> &rows)
{
    QList<std::shared_ptr<TWVolume>> folders;
    for (const std::shared_ptr<TWVolume> &volume : volumesAt(rows)) {
        if (volume->isFolder())
            folders << volume;
        else
            m_hooks.ejectVolume(volume);
    }
    {
        const std::lock_guard lock(m_listLock);
        for (const std::shared_ptr<TWVolume> &folder : folders)
            m_transfer->removeVolume(folder);
    }
    if (m_interface) {
        m_interface->reloadVolumeTable();
        updateToolbarForTableSelection();
    }
}

// erase and ignore return before asking when nothing is selected, so a count of 0, which would
// read as a plural, does not come from them.
QString AppController::eraseQuestion(int count)
{
    return count == 1 ? QStringLiteral("Are you sure you wish to erase this volume?")
                      : QStringLiteral("Are you sure you wish to erase these volumes?");
}

QString AppController::ignoreQuestion(int count)
{
    return count == 1 ? QStringLiteral("Are you sure you wish to ignore this volume?")
                      : QStringLiteral("Are you sure you wish to ignore these volumes?");
}

QString AppController::ignoreButton(int count)
{
    return count == 1 ? QStringLiteral("Ignore Volume") : QStringLiteral("Ignore Volumes");
}

// Erasing cannot be undone, so without a window to confirm it nothing is erased; a cancel, by
// contrast, goes ahead unasked.
void AppController::erase(const QList<int> &rows)
{
    const QList<std::shared_ptr<TWVolume>> volumes = volumesAt(rows);
    if (volumes.isEmpty() || !m_interface)
        return;
    if (m_interface->runQuestion(eraseQuestion(int(volumes.size())),
                                 QStringLiteral("This will permanently remove all data."),
                                 {QStringLiteral("Erase"), QStringLiteral("Cancel")})
        != 1)
        return;
    for (const std::shared_ptr<TWVolume> &volume : volumes)
        m_hooks.eraseVolume(volume);
}

void AppController::ignore(const QList<int> &rows)
{
    const QList<std::shared_ptr<TWVolume>> volumes = volumesAt(rows);
    if (volumes.isEmpty() || !m_interface)
        return;
    const int count = int(volumes.size());
    // The question is asked before the lock is taken, so that mounts on other threads are not held
    // up while it is open.
    if (m_interface->runQuestion(ignoreQuestion(count),
                                 QStringLiteral("This will hide the volume from the list and prevent Kellicot from "
                                                "launching when this volume is mounted."),
                                 {ignoreButton(count), QStringLiteral("Cancel")})
        != 1)
        return;
    {
        const std::lock_guard lock(m_listLock);
        for (const std::shared_ptr<TWVolume> &volume : volumes) {
            // Adds the name only when it is not there yet.
            m_preferences.addIgnoredVolume(volume->name());
            // Taken off the list here, and kept off at the next mount because
            // addVolumeLocationToList finds the name among the ignored ones.
            m_transfer->removeVolume(volume);
        }
    }
    m_interface->reloadVolumeTable();
    updateToolbarForTableSelection();
}

// The key has to go before the list is rebuilt, since populateVolumes reads the ignored names for
// each volume it adds.
void AppController::resetIgnoredVolumes()
{
    m_preferences.defaults().removeObjectForKey(QStringLiteral("ignoredVolumes"));
    m_preferences.defaults().synchronize();
    populateVolumes();
}

QVariantList AppController::infoArrayForRow(int row) const
{
    const std::shared_ptr<TWVolume> volume = volumeAt(row);
    if (!volume)
        return {};
    const auto entry = [](const QString &key, const QVariant &value) {
        QVariantMap record{{QStringLiteral("key"), key}};
        // An unknown value leaves out "val" but keeps the key, so the panel has the same rows for
        // every volume.
        if (value.isValid() && !value.toString().isEmpty())
            record.insert(QStringLiteral("val"), value.toString());
        return record;
    };
    // Disk information may be unavailable. The sizes and identifiers then stay empty, while the
    // path, the type and the failure count are still given.
    const std::optional<QVariantMap> info = m_hooks.diskInfo(volume->path());
    QVariant total, free;
    QString diskUUID, volumeUUID;
    if (info) {
        // Asking whether the key is there tells an unknown size from a size of 0.
        if (info->contains(QStringLiteral("TotalSize")))
            total = TWFileManager::formatFileSize(info->value(QStringLiteral("TotalSize")).toDouble());
        if (info->contains(QStringLiteral("FreeSpace")))
            free = TWFileManager::formatFileSize(info->value(QStringLiteral("FreeSpace")).toDouble());
        diskUUID = info->value(QStringLiteral("DiskUUID")).toString();
        volumeUUID = info->value(QStringLiteral("VolumeUUID")).toString();
    }
    // Failures are looked up under the disk's identifier, or the volume's where the disk has none.
    // With neither, the count is 0.
    const QString identifier = !diskUUID.isEmpty() ? diskUUID : volumeUUID;
    const qint64 failures = identifier.isEmpty()
                                ? 0
                                : platform::UserDefaults::integerValue(m_preferences.failureCounts().value(identifier));
    return {entry(QStringLiteral("Mount Point"), volume->path()),
            entry(QStringLiteral("Type"), volume->typeName()),
            entry(QStringLiteral("Total Space"), total),
            entry(QStringLiteral("Free Space"), free),
            entry(QStringLiteral("Disk UUID"), diskUUID),
            entry(QStringLiteral("Volume UUID"), volumeUUID),
            entry(QStringLiteral("Number of Failures"), QString::number(failures))};
}

void AppController::revealInFinder(const QList<int> &rows)
{
    QStringList folders;
    for (const std::shared_ptr<TWVolume> &volume : volumesAt(rows))
        folders << volume->path();
    if (!folders.isEmpty())
        m_hooks.showFolders(folders);
}

void AppController::revealTransferredFilesInFinder(const QList<int> &rows)
{
    QStringList folders;
    for (const std::shared_ptr<TWVolume> &volume : volumesAt(rows)) {
        const std::int64_t status = volume->status();
        // These volumes have not been transferred, so there are no copied folders to show.
        if (status == TWVolume::kStatusWaiting || status == TWVolume::kStatusNotACard)
            continue;
        folders << volume->destinations();
    }
    if (!folders.isEmpty())
        m_hooks.showFolders(folders);
}

void AppController::importFolders(const QStringList &folders)
{
    for (const QString &folder : folders) {
        const std::shared_ptr<TWVolume> volume = addVolumeLocationToList(folder, true);
        // A folder on a destination drive or with an ignored name is not listed and so is not
        // queued, though it is still logged.
        if (volume->status() == TWVolume::kStatusWaiting && isListed(volume) && kellicotEnabled())
            queue(volume);
        TWLog::appendLog(QStringLiteral("Folder added: %@"), folder);
    }
}

QList<AppController::MetadataColumn> AppController::metadataColumns() const
{
    QList<MetadataColumn> columns;
    for (const TableColumnLayout &column : metadataColumnsLayout({}, m_preferences.metadataFields()))
        columns << MetadataColumn{column.identifier, column.title};
    return columns;
}

QString AppController::statusText(int row) const
{
    const std::shared_ptr<TWVolume> volume = volumeAt(row);
    return volume ? volume->statusString() : QString();
}

QString AppController::statusSubtitle(int row) const
{
    const std::shared_ptr<TWVolume> volume = volumeAt(row);
    if (!volume)
        return {};
    const std::int64_t status = volume->status();
    // Only copying and verifying have a time estimate worth showing; other statuses get an empty
    // subtitle.
    if (status != TWVolume::kStatusCopying && status != TWVolume::kStatusVerifying)
        return {};
    const QString remaining = volume->timeEstimate().timeRemaining();
    // Depends on the exact word that timeRemaining returns. If that word changes, the raw text
    // would appear with " remaining" after it.
    if (remaining == QLatin1String("Unknown"))
        return QStringLiteral("Calculating time remaining");
    return remaining + QStringLiteral(" remaining");
}

// The volume's own value comes first, then the default of the matching field, then nothing.
QString AppController::metadataValue(int row, const QString &identifier) const
{
    const std::shared_ptr<TWVolume> volume = volumeAt(row);
    if (!volume)
        return {};
    const QVariantMap metadata = volume->metadata();
    // Tests for the key and not for a non-empty value, so a field the person has emptied stays
    // empty instead of falling back to the default.
    if (metadata.contains(identifier))
        return metadata.value(identifier).toString();
    // The first six characters are cut from both keys before they are compared, so the default is
    // found even when only that beginning differs.
    const QString key = identifier.mid(6);
    for (const QVariant &value : m_preferences.metadataFields()) {
        const QVariantMap field = value.toMap();
        if (TWVolume::metadataKeyForTitle(field.value(QStringLiteral("title")).toString()).mid(6) == key)
            return field.value(QStringLiteral("defaultVal")).toString();
    }
    return {};
}

// Stores the value on the volume and also as the field's default, so volumes without a value of
// their own show it too. A refused value changes neither.
bool AppController::setMetadataValue(int row, const QString &identifier, const QString &value)
{
    const std::shared_ptr<TWVolume> volume = volumeAt(row);
    if (!volume)
        return false;
    if (!isAcceptableMetadataValue(value)) {
        if (m_interface)
            m_interface->showAlert(QString::fromLatin1(kInvalidMetadataValueMessage),
                                   QString::fromLatin1(kInvalidMetadataValueInformation));
        return false;
    }
    volume->setMetadataValue(identifier, value);
    QVariantList fields = m_preferences.metadataFields();
    for (QVariant &entry : fields) {
        QVariantMap field = entry.toMap();
        if (TWVolume::metadataKeyForTitle(field.value(QStringLiteral("title")).toString()) != identifier)
            continue;
        field.insert(QStringLiteral("defaultVal"), value);
        // toMap gives a copy, so the changed field has to be put back into the list before the
        // list is stored.
        entry = field;
        m_preferences.setMetadataFields(fields);
        break;
    }
    return true;
}

// Gives the paths of the destinations that are switched on, in the order of the engine's list.
QStringList AppController::destinationChoices() const
{
    QStringList paths;
    for (const QVariant &value : m_transfer->destinationList()) {
        const QVariantMap record = value.toMap();
        if (platform::UserDefaults::integerValue(record.value(QStringLiteral("selected"))) == 1)
            paths << record.value(QStringLiteral("path")).toString();
    }
    return paths;
}

// Looks at the first output only. If that destination has since been removed or switched off, the
// result is empty, although the volume keeps its stored output.
QString AppController::chosenDestination(int row) const
{
    const std::shared_ptr<TWVolume> volume = volumeAt(row);
    if (!volume || volume->outputs().isEmpty())
        return {};
    const QString first = volume->outputs().first();
    return destinationChoices().contains(first) ? first : QString();
}

void AppController::chooseDestination(int row, const QString &path)
{
    // An empty path clears the choice; otherwise the one path replaces whatever outputs were set.
    if (const std::shared_ptr<TWVolume> volume = volumeAt(row))
        volume->setOutputs(path.isEmpty() ? QStringList() : QStringList{path});
}

// Changes one record in a copy of the list and passes the whole list to setDestinationList, so
// that the engine, the preferences and the remaining space stay in step. A row outside the list is
// ignored.
void AppController::setDestinationSelected(int row, bool selected)
{
    QVariantList destinations = m_transfer->destinationList();
    if (row < 0 || row >= destinations.size())
        return;
    QVariantMap record = destinations.at(row).toMap();
    record.insert(QStringLiteral("selected"), selected ? 1 : 0);
    destinations[row] = record;
    setDestinationList(destinations);
}

} // namespace kellicot
