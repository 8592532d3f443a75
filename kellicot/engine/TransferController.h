#pragma once

#include "BeneathFolder.h"
#include "TWVerifiedCopy.h"
#include "TWVolume.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kellicot {

class KellicotPreferences;

// What the transfer engine asks of the window. The engine holds no widgets: it calls these on the main thread
// (some waiting until they ran, as noted) and the window redraws from the volumes, which it reads on the main
// thread. Every method is optional.
class TransferInterface
{
public:
    virtual ~TransferInterface() = default;

    // The volume table shows the volumes' statuses, progress values and metadata again.
    virtual void reloadVolumeTable() {}
    // The toolbar's items follow the selected volumes (after a job starts or ends).
    virtual void updateToolbar() {}
    // "Total Remaining Space on Media Drives: ..." for the free-space label.
    virtual void setTotalRemainingSpaceText(const QString &text) { Q_UNUSED(text); }
    // The overall progress of the listed volumes: the badge text ("42%", empty to clear it) and the main
    // window's title ("Kellicot (42%)" or "Kellicot").
    virtual void setDockBadge(const QString &text) { Q_UNUSED(text); }
    virtual void setWindowTitle(const QString &title) { Q_UNUSED(title); }
    // A copy of the volume failed verification: the failure panel shows the volume's failedFiles(). Called
    // waiting, once per failure.
    virtual void showVerificationFailureForVolume(const std::shared_ptr<TWVolume> &volume) { Q_UNUSED(volume); }
    // An alert on the main window ("No destinations enabled"). Not waited for.
    virtual void showAlert(const QString &messageText, const QString &informativeText)
    {
        Q_UNUSED(messageText);
        Q_UNUSED(informativeText);
    }
    // The application asks once for the user's attention (an informational request: one urgency hint).
    virtual void requestUserAttention() {}
    // The project name the main window shows; empty when there is no window (the stored name is used then).
    virtual QString currentProjectName() { return {}; }
    // The toolbar's Erase item is enabled or disabled (while an erase runs).
    virtual void setEraseItemEnabled(bool enabled) { Q_UNUSED(enabled); }
};

// The transfer engine of Kellicot's application controller: the list of volumes and destinations, the queue
// that limits how many volumes transfer at once, the job that runs on a thread of its own per volume (checks,
// a unique destination folder or disk-image path per destination root, the verified copy of every file to
// every destination, or one read-only disk image per destination and its verification), the checksum files,
// the failure counts, the done flag, and the end of a job, which gives its place back, starts the next waiting
// volume and hands a good transfer to the post actions.
//
// Threads: every public operation may be called on any thread unless it says otherwise. The queue lock guards
// the running count and the waiting list; the controller's lock makes each destination reservation atomic and
// serialises the progress callbacks. Job threads hand interface work to the main thread, so the main thread
// must keep dispatching events (a Qt event loop, or waitForIdle) while jobs run. Each job has its own cancel
// flag: a volume queued again while its job runs gets a new job that starts only after the old job's thread
// has ended. The destructor cancels every job and waits for every thread the controller started.
class TransferController : public TWFileCopyDelegate
{
public:
    // Seams for tests and for the parts built on the engine.
    struct Hooks
    {
        // Posts a desktop notification: title, description, notification name. Default: the desktop's
        // notification service (TWGrowl).
        std::function<void(const QString &title, const QString &description, const QString &notificationName)>
            postNotification;
        // The verified copy of one file to its targets, answered when the file was copied and read back. Default:
        // the job's queue of verified copies, which reads one file back while it copies the next.
        std::function<bool(const QString &source,
                           const QStringList &targets,
                           int verificationType,
                           TWFileCopyDelegate *delegate,
                           const QVariant &object)>
            copyFile;
        // Runs the post actions of a volume whose transfer ended well, on a thread the engine started. Without
        // it, the volume stays Done.
        std::function<void(const std::shared_ptr<TWVolume> &volume)> performPostActions;
    };

    TransferController(TransferInterface *interface, KellicotPreferences &preferences, Hooks hooks = {});
    TransferInterface *interface() const { return m_interface; }
    // Plugs the post actions in after construction (they need the controller); call before queuing volumes.
    void setPerformPostActions(std::function<void(const std::shared_ptr<TWVolume> &volume)> performPostActions);
    // Runs the body on a thread of its own that waitForIdle and the destructor wait for.
    void startThread(std::function<void()> body) { startWorker(std::move(body)); }
    // Posts a desktop notification through the notification hook.
    void notify(const QString &title, const QString &description, const QString &notificationName);
    ~TransferController() override;
    TransferController(const TransferController &) = delete;
    TransferController &operator=(const TransferController &) = delete;

    KellicotPreferences &preferences() { return m_preferences; }

    // The listed volumes (rows of the volume table), in the order they were added.
    QList<std::shared_ptr<TWVolume>> dataArray() const;
    void setDataArray(const QList<std::shared_ptr<TWVolume>> &volumes);
    void addVolume(const std::shared_ptr<TWVolume> &volume);
    void removeVolume(const std::shared_ptr<TWVolume> &volume);
    // The destination records {"selected", "path"}, the working copy of the "destinationList" preference.
    QVariantList destinationList() const;
    void setDestinationList(const QVariantList &destinations);
    QStringList reservedFileQueue() const;
    QList<std::shared_ptr<TWVolume>> waitingObjects() const;
    std::int64_t threadCount() const;

    // Queues the volume: a job starts when fewer than "concurrentThreads" run, else the volume waits. A volume
    // whose job runs is stopped and queued anew. Without an enabled destination the volume stays Waiting and
    // the window shows "No destinations enabled".
    void addVolumeToQueue(const std::shared_ptr<TWVolume> &volume);
    // Starts the first waiting volume in the place of a job that has just ended.
    void processNextQueueItem();
    // Stops the volume's transfer: a waiting volume leaves the queue, a running job gives its place back at once
    // and stops before its next file or within 41943040 bytes of the file in progress, writing no checksum file
    // and running no post actions. The status becomes Canceled.
    void cancelVolume(const std::shared_ptr<TWVolume> &volume);
    // Holds the volume's running copy (before its next file, at the next progress report of the file in progress,
    // and before it ends) until it is resumed or cancelled: the cancel question is answered before the transfer
    // can end under it.
    void pauseVolume(const std::shared_ptr<TWVolume> &volume);
    void resumeVolume(const std::shared_ptr<TWVolume> &volume);
    // The volume's copy was made and verified whole: it finished (Finishing, Done), or its job copied and verified
    // every file and waits only to end.
    bool hasVerifiedCopy(const std::shared_ptr<TWVolume> &volume) const;
    // Ends a job: gives back its reserved image paths and its place, starts the next waiting volume and, when
    // the status is neither Error nor Canceled, the post actions.
    void finishVolume(const std::shared_ptr<TWVolume> &volume);

    // A unique destination folder (copy) or image path (disk image) under the root: the project name, then one
    // folder per metadata field used in the path; when taken, the numbered "0001", "0002"... (".dmg" for images)
    // inside it. Folders are made here, exclusively, so two jobs never share one. Empty when none could be made.
    QString reserveDestination(const QString &root,
                               const QString &projectTitle,
                               const std::shared_ptr<TWVolume> &volume);
    QString reserveDestination(const QString &root,
                               const QString &projectTitle,
                               const std::shared_ptr<TWVolume> &volume,
                               bool diskImage);

    // Main thread: the free space of every drive that holds an enabled destination, added up, for the label.
    void refreshTotalRemainingSpace();
    // Overall progress: the bytes copied of the volumes copying or verifying against the bytes they copy, the one
    // percentage the window's title and the rows' bars show; 1 when none runs.
    float totalProgressForAllVolumes() const;
    void incrementFailureCountForVolume(const std::shared_ptr<TWVolume> &volume);
    // Writes "checksums.txt" (digest, tab, the file's path relative to the destination folder per line, so that
    // "md5sum -c" and "sha1sum -c" check it there) into each destination with recorded digests.
    void writeChecksumFileForVolume(const std::shared_ptr<TWVolume> &volume);
    // A destination folder opened beneath the destination root that holds it (no link below the root is
    // followed); a folder outside every root is opened where it is.
    platform::BeneathFolder openDestinationFolder(const QString &folder, int *error = nullptr) const;

    // The done flag ".kellicot": what a transfer copied of a card, written into the flag so that the flag proves
    // the transfer. A card counts as Done only when its flag is older than every item and the card still holds
    // what the flag counts.
    struct TransferCounts
    {
        std::uint64_t files = 0;
        std::uint64_t bytes = 0;
        bool moviesOnly = false;
        bool operator==(const TransferCounts &) const = default;
    };
    // The regular files a transfer of the card copies (its movies only, or every file but the top-level system
    // entries and the flag), never through a link.
    static TransferCounts countTransferable(const QString &path, bool moviesOnly);
    static QByteArray doneFlagContents(const TransferCounts &counts);
    // None when the text is not a flag that Kellicot wrote.
    static std::optional<TransferCounts> parseDoneFlag(const QByteArray &contents);
    // Thread bodies, started by the start… forms on threads of their own.
    void verifyVolume(const std::shared_ptr<TWVolume> &volume);
    void checkDoneFlagForVolume(const std::shared_ptr<TWVolume> &volume);
    void startDoneFlagCheck(const std::shared_ptr<TWVolume> &volume);

    // The default copy of one file: the verified copy, which makes missing folders only inside a destination
    // folder of the calling job that is still the folder the job reserved (never under a vanished drive's
    // bare mount point). Tests wrap it in their copy hook.
    bool copyFileVerified(const QString &source,
                          const QStringList &targets,
                          int verificationType,
                          TWFileCopyDelegate *delegate,
                          const QVariant &object);

    // Waits until no thread of the controller runs (jobs, verifications, done-flag checks, post actions); on
    // the main thread it dispatches events meanwhile. False when the time ran out (negative: no limit).
    bool waitForIdle(int timeoutMs = -1);

    // The verified copy's delegate calls, on the job thread of the file's volume.
    void fileCopyBytesWritten(std::uint64_t bytesWritten, QVariantMap &settings) override;
    bool fileCopyShouldContinue(QVariantMap &settings) override;
    bool fileCopyVerificationFailed(QVariantMap &settings, const QString &file) override;
    void fileCopyFinished(QVariantMap &settings) override;

private:
    struct Job;
    struct Worker;

    // The job whose thread is the current thread (the delegate calls arrive there).
    static thread_local Job *t_currentJob;

    QStringList chooseDestinations(const std::shared_ptr<TWVolume> &volume, bool *noneEnabled);
    void startJob(const std::shared_ptr<TWVolume> &volume,
                  const QStringList &roots,
                  const std::shared_ptr<Job> &predecessor);
    void giveBackPlace(const std::shared_ptr<Job> &job);
    void runJob(const std::shared_ptr<Job> &job);
    void processVolume(const std::shared_ptr<Job> &job);
    void endEarly(const std::shared_ptr<Job> &job);
    void finishJob(const std::shared_ptr<TWVolume> &volume, const std::shared_ptr<Job> &job);
    void verifyImages(const std::shared_ptr<Job> &job);
    void verifyImages(const std::shared_ptr<Job> &job, const std::shared_ptr<TWVolume> &volume);
    void failJob(const std::shared_ptr<Job> &job, const QString &errorText, const QString &logLine, bool notify);
    bool hasEnoughSpace(const std::shared_ptr<Job> &job);
    void copyDisk(const std::shared_ptr<Job> &job);
    bool copyItem(const std::shared_ptr<Job> &job, const QString &item, const QString &relativeSource);
    bool copyFile(const std::shared_ptr<Job> &job,
                  const QString &item,
                  const QString &relative,
                  QStringList targets,
                  std::vector<int> indices);
    bool copyLink(const std::shared_ptr<Job> &job, const QString &item, const QString &relative);
    // How the verified copy makes the job's folders and files: beneath its reserved folders, exclusively, never
    // through a link; what is in the way is noted in the job's blocked destinations.
    static void placementFor(Job *job,
                             TWVerifiedCopy::CreateDirectoryFunction *createDirectory,
                             TWVerifiedCopy::OpenDestinationFunction *openDestination);
    // An item the copy leaves out as a failure (a name with a line break): logged and shown in the failure panel.
    void refuseItem(const std::shared_ptr<Job> &job, const QString &item, const QString &reason);
    // Something in the way beneath a destination folder (a planted link, a file where a folder goes): that
    // destination fails once, is left out from then on, and the reason is logged.
    void recordBlockedDestination(
        const std::shared_ptr<Job> &job, int index, const QString &source, const QString &target, int errorNumber);
    QString reserveDestination(const QString &root,
                               const QString &projectTitle,
                               const std::shared_ptr<TWVolume> &volume,
                               bool diskImage,
                               platform::BeneathFolder *opened);
    bool createDiskImage(const QString &imagePath, const QString &volumePath);
    void recordLostDestination(const std::shared_ptr<Job> &job,
                               int index,
                               const QString &source,
                               const QString &target);
    // Reports every destination of the job whose reserved folder is gone or replaced; answers how many.
    int recordLostDestinations(const std::shared_ptr<Job> &job, const QString &source, const QString &relative);
    bool isCancelled(const std::shared_ptr<Job> &job) const;
    std::shared_ptr<Job> currentJobFor(const TWVolume *volume) const;
    void startWorker(std::function<void()> body);
    void reapFinishedThreads();
    void onMain(std::function<void()> fn, bool wait);
    // The window's volume table shows the volumes again (on the main thread).
    void reloadVolumeTable(bool wait);
    // The same and the toolbar follows the selection, waiting.
    void reloadVolumeTableAndToolbar();

    TransferInterface *m_interface = nullptr;
    KellicotPreferences &m_preferences;
    Hooks m_hooks;

    mutable std::recursive_mutex m_lock;      // reservations, progress callbacks, the volume list
    mutable std::recursive_mutex m_queueLock; // the running count and the waiting list
    QList<std::shared_ptr<TWVolume>> m_dataArray;
    QVariantList m_destinationList;
    QStringList m_reservedFileQueue;
    QList<std::shared_ptr<TWVolume>> m_waitingObjects;
    std::int64_t m_threadCount = 0;

    mutable std::mutex m_threadsLock;
    std::vector<std::shared_ptr<Job>> m_jobs; // the latest job of each volume and jobs still running
    std::vector<std::shared_ptr<Worker>> m_workers;
};

} // namespace kellicot
