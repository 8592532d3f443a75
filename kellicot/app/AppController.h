#pragma once

#include "TWVolume.h"
#include "TransferController.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kellicot {

class KellicotPreferences;
class PostActions;

// The toolbar and menu state that follows the volume table's selection.
struct ToolbarState
{
    bool transferShowsCancel = false; // the " Cancel " face instead of "Transfer"
    bool transferEnabled = false;
    bool eraseEnabled = false;
    bool ejectEnabled = false;
    bool ignoreEnabled = false;
    bool infoEnabled = false;
    bool revealTransferredEnabled = false;
    bool operator==(const ToolbarState &) const = default;
};

// What the application controller asks of its windows, beyond the transfer engine's requests. Every method is
// optional; questions answer as platform::Alert does (1 the default button, 0 the alternate, -1 the other).
class AppControllerInterface : public TransferInterface
{
public:
    // A question on the main window, waited for. Buttons: default, alternate (may be empty), other (may be empty).
    virtual int runQuestion(const QString &message, const QString &informative, const QStringList &buttons)
    {
        Q_UNUSED(message);
        Q_UNUSED(informative);
        Q_UNUSED(buttons);
        return 1;
    }
    // An alert sheet on the main window, waited for ("Transfer interrupted", "Destinations offline").
    virtual void showAlertSheet(const QString &message, const QString &informative)
    {
        Q_UNUSED(message);
        Q_UNUSED(informative);
    }
    // The application comes to the front, over other applications.
    virtual void activateApplication() {}
    virtual void setToolbarState(const ToolbarState &state) { Q_UNUSED(state); }
    // The automatic-transfer item is shown selected or not.
    virtual void setAutomaticTransferSelected(bool selected) { Q_UNUSED(selected); }
    // The metadata columns changed (fields added, removed, hidden or shown).
    virtual void reloadMetadataColumns() {}
    // The volume table's selected rows, in row order.
    virtual QList<int> selectedVolumeRows() { return {}; }
};

// Kellicot's application controller without its windows: the volume list and how it follows mounts, unmounts and
// imported folders; the destination list and its older form; the actions of the toolbar, the menus and the tables;
// the quit question; the hand-over of a card by a second start. The window layer shows what it holds and calls its
// actions; every question goes through the interface, so the whole is driven by tests without widgets.
//
// Main thread, except where the transfer engine calls the interface from its job threads (it hands those to the
// main thread itself).
class AppController
{
public:
    // The volume roots' rules: a path's volume is its first component below a root.
    static QString volumeMountPointForPath(const QString &path, const QStringList &roots);

    // Seams for tests; unset members use the system's.
    struct Hooks
    {
        std::function<QStringList()> mountedVolumes;                        // DiskInfo::mountedRemovableVolumes
        std::function<std::int64_t(const QString &path)> volumeType;        // KellicotVolumeChecker
        std::function<QStringList()> volumeRoots;                           // StandardFolders::volumeRoots
        std::function<bool()> kellicotEnabled;                              // LaunchAgents::kellicotEnabled
        std::function<void(bool on)> setKellicotEnabled;                    // the four LaunchAgents calls
        std::function<bool(const std::shared_ptr<TWVolume> &)> ejectVolume; // PostActions::ejectVolume
        std::function<void(const std::shared_ptr<TWVolume> &)> eraseVolume; // PostActions::eraseVolume
        std::function<void(const std::shared_ptr<TWVolume> &)> doneFlagCheck;
        std::function<std::optional<QVariantMap>(const QString &mountPoint)> diskInfo;
        std::function<bool(const QStringList &folders)> showFolders;        // Workspace::showFolders
        std::function<bool(const QString &path)> removeFile;                // TWFileManager::removeFile
        std::function<void(const std::shared_ptr<TWVolume> &)> queueVolume; // the engine's addVolumeToQueue
        TransferController::Hooks transfer;
    };

    AppController(AppControllerInterface *interface, KellicotPreferences &preferences, Hooks hooks = {});
    ~AppController();
    AppController(const AppController &) = delete;
    AppController &operator=(const AppController &) = delete;

    TransferController &transferController() { return *m_transfer; }
    KellicotPreferences &preferences() { return m_preferences; }
    PostActions *postActions() { return m_postActions.get(); }

    // Start-up: the registered defaults, the older "destinations" setting converted, the destination list taken
    // (the default destination, in memory only, when it is empty).
    void init();
    // Window set-up, once: "concurrentThreads" below 1 becomes 2, the toolbar disabled, the volumes listed, the
    // offline destination drives reported, the free space shown; with automatic transfer on, its item selected and
    // the volume of "-kellicotVolume <path>" among the arguments queued. Later calls do nothing.
    void awakeFromNib(const QStringList &arguments);
    std::int64_t awakeCount() const { return m_awakeCount; }

    // The listed volumes and the destination records.
    QList<std::shared_ptr<TWVolume>> dataArray() const { return m_transfer->dataArray(); }
    QVariantList destinationList() const { return m_transfer->destinationList(); }
    // Replaces the destination list, stores it at once and refreshes the free space.
    void setDestinationList(const QVariantList &destinations);

    // Lists the mounted removable volumes again.
    void populateVolumes();
    // Makes a volume for the path and lists it unless it holds a destination or is ignored; the volume either way.
    std::shared_ptr<TWVolume> addVolumeLocationToList(const QString &path, bool isFolder = false);
    bool isListed(const std::shared_ptr<TWVolume> &volume) const;
    // The names of the drives of destinations that are not mounted, each once, in list order.
    QStringList offlineDestinationDrives() const;

    // Mounts and unmounts (from the mount watcher).
    void volumeDidMount(const QString &path);
    void volumeDidUnmount(const QString &path);

    // A second start handed over its "-kellicotVolume" path: with automatic transfer on, the application comes to
    // the front and the listed volume is queued unless it is waiting, running or finishing already.
    void handOverVolume(const QString &path);

    // Whether quitting must ask (a volume copying, verifying or formatting); the quit question itself: true quits.
    bool transfersInProgress() const;
    bool applicationShouldTerminate();

    // The toolbar and menu state for selected rows; updateToolbarForTableSelection hands it to the window.
    ToolbarState toolbarStateForRows(const QList<int> &rows) const;
    void updateToolbarForTableSelection();

    // Toolbar actions on the selected rows (the window's selection when the rows are not given).
    void transfer(bool cancelFace);
    void transfer(const QList<int> &rows, bool cancelFace);
    // The cancel cell of a row: the Transfer item's cancel for that row alone, when it is busy.
    void cancelRow(int row);
    void toggleKellicot();
    bool kellicotEnabled() const;
    void eject(const QList<int> &rows);
    void erase(const QList<int> &rows);
    void ignore(const QList<int> &rows);
    void resetIgnoredVolumes();
    // The information panel's rows ("key", "val") of a volume.
    QVariantList infoArrayForRow(int row) const;
    void revealInFinder(const QList<int> &rows);
    void revealTransferredFilesInFinder(const QList<int> &rows);
    // Folders the import panel chose: listed as folders, queued when automatic transfer is on.
    void importFolders(const QStringList &folders);

    // Whether a volume in this status has a transfer to cancel (the cancel cell shows and answers only then).
    static bool isCancellable(std::int64_t status);

    // The questions' wording.
    static QString eraseQuestion(int count);
    static QString ignoreQuestion(int count);
    static QString ignoreButton(int count);

    // Volume table cells.
    struct MetadataColumn
    {
        QString identifier; // "TWMeta" + the title without blanks
        QString title;
    };
    QList<MetadataColumn> metadataColumns() const;
    QString statusText(int row) const;
    // The status cell's line under the bar: "Calculating time remaining", "%@ remaining" or empty.
    QString statusSubtitle(int row) const;
    QString metadataValue(int row, const QString &identifier) const;
    // A typed metadata value; false (with the "Invalid metadata value" alert, nothing changed) for ";" or quotes.
    bool setMetadataValue(int row, const QString &identifier, const QString &value);
    // The destination pop-up: the paths of the selected destinations, and the one chosen for the volume (empty:
    // "All").
    QStringList destinationChoices() const;
    QString chosenDestination(int row) const;
    void chooseDestination(int row, const QString &path);
    // The destination table's check box.
    void setDestinationSelected(int row, bool selected);

private:
    std::shared_ptr<TWVolume> volumeAt(int row) const;
    QList<std::shared_ptr<TWVolume>> volumesAt(const QList<int> &rows) const;
    QStringList roots() const;
    bool isDestinationDrive(const QString &path) const;
    bool isBusyForHandOver(const std::shared_ptr<TWVolume> &volume) const;
    void queue(const std::shared_ptr<TWVolume> &volume);
    void queueHandedVolume(const QString &path);

    AppControllerInterface *m_interface = nullptr;
    KellicotPreferences &m_preferences;
    Hooks m_hooks;
    std::unique_ptr<TransferController> m_transfer;
    std::unique_ptr<PostActions> m_postActions;
    std::int64_t m_awakeCount = 0;
    mutable std::recursive_mutex m_listLock; // every rebuild of the volume list
};

} // namespace kellicot
