/*
 * Runs the transfer of source volumes to their destinations, one thread per job, as a verified
 * file copy or as disk images. addVolumeToQueue starts a job or leaves the volume waiting;
 * processVolume then checks source and space, reserves a folder or image per destination, and goes
 * on to copyDisk, or to createDiskImage and verifyImages. finishJob and endEarly give the job's
 * place back and start the next waiting volume. m_queueLock guards the waiting list and thread
 * count, m_threadsLock the jobs and workers, m_lock the volume list, destinations and
 * reservations; where they nest, m_queueLock is taken first.
 */
#include "TransferController.h"

#include "ChildProcess.h"
#include "DiskImage.h"
#include "FileDescriptor.h"
#include "KellicotPreferences.h"
#include "MainThread.h"
#include "SafeFile.h"
#include "TWAuthorization.h"
#include "TWFileManager.h"
#include "TWGrowl.h"
#include "TWLog.h"
#include "TWTaskEx.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kellicot {

namespace {

constexpr const char *kTransferFailed = "Transfer Failed";
constexpr const char *kVerificationFailedText = "Verification failure: Source file sizes do not match destination file "
                                                "sizes";
// The flag file at the top of a card that records a finished transfer. processVolume removes it
// before copying, checkDoneFlagForVolume reads it, and countTransferable leaves it out of its
// counts.
constexpr const char *kDoneFlagName = ".kellicot";
constexpr std::uint64_t kTableReloadBytes = 4194304;

// The POSIX calls below take bytes, so the name is put in the encoding Qt uses for file names on
// this platform.
QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// Hidden and System are both needed: without Hidden, dot files would be left out of the copy, and
// without System, dangling links and special files would not be listed and copyItem could neither
// copy nor log them. Sorting by name gives the copy a repeatable order.
QStringList listing(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString expandTilde(const QString &path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    // mid(1) keeps the slash, so "~/Media" becomes the home folder plus "/Media". A form such as
    // "~name/Media" is returned unchanged.
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

// One folder level made from a text the user typed: never a path of its own.
QString folderComponent(const QString &value)
{
    const QString cleaned = TWFileManager::validateFilename(value);
    // An empty component would drop a level from the destination path, so a field without a usable
    // value still gets a folder, named "Unknown".
    return cleaned.isEmpty() ? QStringLiteral("Unknown") : cleaned;
}

// Uses lstat, so a link counts as existing even when its target is gone. The name is taken either
// way, which is what the reservation of image names has to know.
bool pathExists(const QString &path)
{
    struct stat info = {};
    return ::lstat(nativePath(path).constData(), &info) == 0;
}

// Free bytes for the user on the file system that holds the path (or would hold it, for a path still to be made).
std::optional<std::uint64_t> freeBytes(const QString &path)
{
    QString existing = QDir::cleanPath(path);
    // Climbs to the nearest folder that exists: for "/Volumes/A/Film/new" with only "/Volumes/A"
    // present, the figures of "/Volumes/A" are read. The root ends the climb.
    while (!pathExists(existing) && existing != QLatin1String("/"))
        existing = QFileInfo(existing).path();
    struct statvfs info = {};
    if (::statvfs(nativePath(existing).constData(), &info) != 0)
        return std::nullopt;
    // f_bavail leaves out blocks reserved for the superuser, and it is counted in units of
    // f_frsize: 1000 available blocks of 4096 bytes give 4,096,000. Widening first keeps the
    // product in 64 bits.
    return std::uint64_t(info.f_bavail) * info.f_frsize;
}

// Identity of a folder by device and inode rather than by path. A path can go on existing after
// its drive is unmounted, but it then names another folder; comparing two of these shows the
// difference.
struct FolderId
{
    dev_t device = 0;
    ino_t inode = 0;
    bool valid = false;
};

// Follows links, unlike pathExists. A path that cannot be read or is not a folder gives valid ==
// false, which the callers treat as a vanished destination.
FolderId folderId(const QString &path)
{
    struct stat info = {};
    if (::stat(nativePath(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    return {info.st_dev, info.st_ino, true};
}

// An item that cannot be read gives time zero, so for isLater it does not count as newer than a
// flag with a real date.
struct timespec modificationTime(const QString &path)
{
    struct stat info = {};
    if (::lstat(nativePath(path).constData(), &info) != 0)
        return {};
    return info.st_mtim;
}

// Strictly later: equal times give false. Nanoseconds decide only within the same second, so 10 s
// + 5 ns is later than 10 s + 4 ns, while 9 s + 900 ns is not.
bool isLater(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// The copy calls carry the volume as a raw pointer in a variant, which owns nothing. The answer is
// null when the key is absent or holds another type, and the callers test for that.
TWVolume *volumeOf(const QVariantMap &settings)
{
    return settings.value(QStringLiteral("object")).value<TWVolume *>();
}

} // namespace

// State of one transfer, shared by the controller's list, the job's own thread and the closures
// that still need it. The atomics and the two mutex and condition pairs are for use between
// threads; the fields from folders down to blocked belong to the job's thread.
struct TransferController::Job
{
    std::shared_ptr<TWVolume> volume;
    // The destination roots as chosen when the job was started. A later change to the destination
    // list does not alter a running job.
    QStringList roots;
    bool diskImage = false;
    // Stays set for the life of the job. The volume's own Canceled status can be wiped when the
    // volume is queued again, so this flag is what still stops the old job.
    std::atomic<bool> cancelled{false};
    // True while this job is counted in m_threadCount. giveBackPlace clears it with an exchange,
    // so a place is returned once even if a cancel and the end of the job meet.
    std::atomic<bool> placeHeld{true};
    // Set once processing has ended, which can be earlier than the end of the transfer: a
    // disk-image job is finished while a worker still verifies its images and placeHeld is still
    // true.
    std::atomic<bool> finished{false};
    // An earlier job for the same volume that has not ended yet. runJob waits for it and then
    // drops the reference, so that a chain of old jobs is not kept in memory.
    std::shared_ptr<Job> predecessor;
    std::mutex finishedMutex;
    std::condition_variable finishedChanged;
    std::thread thread;

    // Used on the job's thread only.
    QStringList folders;
    // Parallel to folders, reservedFolders and lost: entry i of each describes destination i.
    // processVolume appends to all four together, and an index must mean the same destination in
    // each of them.
    std::vector<FolderId> folderIds;
    // Each reserved folder opened once: every file, folder and link of the copy is made beneath it.
    std::vector<platform::BeneathFolder> reservedFolders;
    // Set for a destination that vanished or refused an item. Its index stays in place, so digests
    // and failures of the other destinations keep their numbering; loops skip it instead of
    // removing it.
    std::vector<bool> lost;
    // The destination index of each target of the files being copied (a file's calls may come after the next
    // file started), by source path.
    QHash<QString, std::vector<int>> targetsBySource;
    // The copy of the job's files, each read back from its destinations while the next ones are copied.
    std::unique_ptr<TWVerifiedCopyQueue> queue;
    // Set by the completion callback of a queued file. It is separate from copyDisk's local flag
    // because a read-back can fail after copyItem has already answered true for that file.
    bool copyFailed = false;
    // A destination that refused a file or folder (something in the way) during the copy in progress.
    QHash<int, int> blocked; // destination index → errno
    // Every file copied and verified; the job only waits to end.
    std::atomic<bool> verifiedWhole{false};

    // Held while the cancel question is up.
    std::mutex pauseMutex;
    // Signalled when the pause ends and also on cancel; without the second, a job paused at the
    // moment of the cancel would sleep on.
    std::condition_variable pauseChanged;
    bool paused = false;

    // The flag changes under the mutex so that a waiter cannot test it, miss the change and then
    // sleep. Notifying after the lock is released lets the woken thread take it at once.
    void setPaused(bool value)
    {
        {
            const std::lock_guard lock(pauseMutex);
            paused = value;
        }
        pauseChanged.notify_all();
    }
    // Waits while paused; false when the job was cancelled.
    bool waitWhilePaused()
    {
        std::unique_lock lock(pauseMutex);
        pauseChanged.wait(lock, [this] { return !paused || cancelled.load(); });
        return !cancelled;
    }
    // cancelled is atomic, yet it is set under pauseMutex: otherwise a thread in waitWhilePaused
    // could read the old value just before going to sleep and miss the notification.
    void cancel()
    {
        {
            const std::lock_guard lock(pauseMutex);
            cancelled = true;
        }
        pauseChanged.notify_all();
    }

    // Set under the mutex for the same reason as in cancel(): a waiter between its test and its
    // sleep would otherwise miss the only notification.
    void markFinished()
    {
        {
            const std::lock_guard lock(finishedMutex);
            finished = true;
        }
        finishedChanged.notify_all();
    }
    // Returns at once when the job has already finished, since the predicate is tested before
    // sleeping.
    void waitFinished()
    {
        std::unique_lock lock(finishedMutex);
        finishedChanged.wait(lock, [this] { return finished.load(); });
    }
};

// A background thread that is not a copy job: post actions, image verification or the done-flag
// check. It takes no place in m_threadCount.
struct TransferController::Worker
{
    std::thread thread;
    std::atomic<bool> finished{false};
};

// Set by runJob for the length of the job, so that the copy callbacks, which receive just a
// settings map, can reach their job. It is null on the main thread, on workers and on any other
// thread, and each user has to handle that.
thread_local TransferController::Job *TransferController::t_currentJob = nullptr;

TransferController::TransferController(TransferInterface *interface, KellicotPreferences &preferences, Hooks hooks)
    : m_interface(interface)
    , m_preferences(preferences)
    , m_hooks(std::move(hooks))
{
    // A hook supplied by the caller wins; Growl is the default. The other hooks may stay empty and
    // are tested where they are used.
    if (!m_hooks.postNotification) {
        m_hooks.postNotification = [](const QString &title, const QString &description, const QString &name) {
            TWGrowl::defaultController()->postGrowlNotification(title, description, QImage(), name);
        };
    }
    m_destinationList = m_preferences.destinationList();
}

// Changed under m_lock because finishJob, possibly on another thread, copies the function under
// the same lock before running it.
void TransferController::setPerformPostActions(
    std::function<void(const std::shared_ptr<TWVolume> &volume)> performPostActions)
{
    const std::lock_guard lock(m_lock);
    m_hooks.performPostActions = std::move(performPostActions);
}

// Jobs are cancelled first, which also wakes the paused ones, and then waited for. Their threads
// and closures use this object, so they have to end before its members go.
TransferController::~TransferController()
{
    {
        const std::lock_guard lock(m_threadsLock);
        for (const std::shared_ptr<Job> &job : m_jobs)
            job->cancel();
    }
    waitForIdle();
}

// The volume list and the destinations.

QList<std::shared_ptr<TWVolume>> TransferController::dataArray() const
{
    const std::lock_guard lock(m_lock);
    return m_dataArray;
}

void TransferController::setDataArray(const QList<std::shared_ptr<TWVolume>> &volumes)
{
    const std::lock_guard lock(m_lock);
    m_dataArray = volumes;
}

void TransferController::addVolume(const std::shared_ptr<TWVolume> &volume)
{
    const std::lock_guard lock(m_lock);
    m_dataArray.append(volume);
}

// Takes the volume off the list only. A job that runs for it is not stopped and keeps the volume
// alive through its own shared pointer.
void TransferController::removeVolume(const std::shared_ptr<TWVolume> &volume)
{
    const std::lock_guard lock(m_lock);
    m_dataArray.removeAll(volume);
}

QVariantList TransferController::destinationList() const
{
    const std::lock_guard lock(m_lock);
    return m_destinationList;
}

// Changes the list in memory; it does not write the preferences. chooseDestinations stores the
// list itself when it fills in the default.
void TransferController::setDestinationList(const QVariantList &destinations)
{
    const std::lock_guard lock(m_lock);
    m_destinationList = destinations;
}

QStringList TransferController::reservedFileQueue() const
{
    const std::lock_guard lock(m_lock);
    return m_reservedFileQueue;
}

QList<std::shared_ptr<TWVolume>> TransferController::waitingObjects() const
{
    const std::lock_guard lock(m_queueLock);
    return m_waitingObjects;
}

std::int64_t TransferController::threadCount() const
{
    const std::lock_guard lock(m_queueLock);
    return m_threadCount;
}

// The queue.

QStringList TransferController::chooseDestinations(const std::shared_ptr<TWVolume> &volume, bool *noneEnabled)
{
    // Works on a copy of the list. An empty list is replaced by the default destination, in memory
    // and in the preferences, so that a first transfer has somewhere to go.
    QVariantList destinations = destinationList();
    if (destinations.isEmpty()) {
        destinations = {KellicotPreferences::defaultDestination()};
        setDestinationList(destinations);
        m_preferences.setDestinationList(destinations);
    }
    bool anyEnabled = false;
    QStringList roots;
    const QStringList outputs = volume->outputs();
    for (const QVariant &entry : destinations) {
        const QVariantMap record = entry.toMap();
        if (platform::UserDefaults::integerValue(record.value(QStringLiteral("selected"))) != 1)
            continue;
        // Set before the path and output tests: the alert is about no destination being enabled,
        // not about an enabled one being left out by the user's choice for this volume.
        anyEnabled = true;
        const QString path = record.value(QStringLiteral("path")).toString();
        if (path.isEmpty())
            continue;
        // A destination root chosen for this volume narrows the list to the enabled entry with
        // exactly that path. With "/A" and "/B" enabled and "/B" chosen, the answer is just "/B".
        if (!outputs.isEmpty() && path != outputs.first())
            continue;
        roots.append(path);
    }
    *noneEnabled = !anyEnabled;
    if (!anyEnabled) {
        // Posted without waiting, because the queue methods call this with m_queueLock held;
        // waiting here for a main thread that itself wants that lock would block both.
        onMain(
            [this] {
                if (m_interface)
                    m_interface->showAlert(QStringLiteral("No destinations enabled"),
                                           QStringLiteral("You must enable at least one destination in order to "
                                                          "transfer this volume."));
            },
            false);
    }
    return roots;
}

// Queues or restarts a volume. The decision and the change of m_threadCount happen under one hold
// of m_queueLock, so two calls cannot both take the last place. The lock is taken again inside
// giveBackPlace, so m_queueLock has to be a recursive mutex.
void TransferController::addVolumeToQueue(const std::shared_ptr<TWVolume> &volume)
{
    if (!volume)
        return;
    // Done before m_queueLock is taken, so the joins do not hold up other users of the queue.
    reapFinishedThreads();
    const std::lock_guard lock(m_queueLock);
    if (m_threadCount < 0)
        m_threadCount = 0;
    // At least one job may run, whatever the preference holds: a limit of 0 would leave each
    // volume waiting for a place that never comes.
    const std::int64_t limit = std::max<std::int64_t>(1, m_preferences.concurrentThreads());

    // A job that still runs for this volume gives its place back and is stopped; the new job starts once the
    // old one's thread has ended, so two jobs never write one volume's copies.
    const std::shared_ptr<Job> running = currentJobFor(volume.get());
    std::shared_ptr<Job> predecessor;
    if (running) {
        const std::int64_t status = volume->status();
        if (status >= TWVolume::kStatusCopying && status <= TWVolume::kStatusUnmounting)
            giveBackPlace(running);
        // Also stops a disk-image verification that runs after its job's thread ended.
        running->cancel();
        if (!running->finished)
            predecessor = running;
    }
    // A volume that is already waiting loses its old position, so it cannot be in the queue twice
    // and be copied a second time later.
    m_waitingObjects.removeAll(volume);

    volume->reset();
    bool noneEnabled = false;
    const QStringList roots = chooseDestinations(volume, &noneEnabled);
    if (noneEnabled)
        return;
    TWLog::appendLog(QStringLiteral("threads: %i"), m_threadCount);
    TWLog::appendLog(QStringLiteral("total threads: %i"), limit);
    // With a limit of 2 and one job running, the count goes from 1 to 2 and the job starts; the
    // next volume finds 2 < 2 false and waits until processNextQueueItem takes it.
    if (m_threadCount < limit) {
        ++m_threadCount;
        startJob(volume, roots, predecessor);
    } else {
        m_waitingObjects.append(volume);
    }
}

// Starts at most one waiting volume, oldest first. It does not compare m_threadCount with the
// limit, so it is meant to follow the return of a place, as in finishJob and endEarly.
void TransferController::processNextQueueItem()
{
    const std::lock_guard lock(m_queueLock);
    while (!m_waitingObjects.isEmpty()) {
        const std::shared_ptr<TWVolume> volume = m_waitingObjects.takeFirst();
        // The volume may have waited for a long time, so its state is cleared and its destinations
        // are chosen now, from the current settings, not from those at the time it was queued.
        volume->reset();
        bool noneEnabled = false;
        const QStringList roots = chooseDestinations(volume, &noneEnabled);
        // With no destination enabled the volume leaves the queue without a job, and the loop
        // tries the next one instead of leaving the place unused.
        if (noneEnabled)
            continue;
        ++m_threadCount;
        const std::shared_ptr<Job> previous = currentJobFor(volume.get());
        startJob(volume, roots, previous && !previous->finished ? previous : nullptr);
        return;
    }
}

// Expects the caller to have raised m_threadCount already; the volume's own count is raised here.
// giveBackPlace lowers both together.
void TransferController::startJob(const std::shared_ptr<TWVolume> &volume,
                                  const QStringList &roots,
                                  const std::shared_ptr<Job> &predecessor)
{
    auto job = std::make_shared<Job>();
    job->volume = volume;
    job->roots = roots;
    job->predecessor = predecessor;
    volume->incrementThreadCount();
    // Held until the thread object is stored: the job is in m_jobs before its thread runs, and
    // nobody who reads the list under this lock sees a job whose thread member is still being
    // assigned.
    const std::lock_guard lock(m_threadsLock);
    m_jobs.push_back(job);
    // The closure owns a reference to the job, so the job outlives its removal from m_jobs for as
    // long as the thread uses it.
    job->thread = std::thread([this, job] { runJob(job); });
}

// Accepts a null job and may be called repeatedly for the same one: the exchange lets the first
// call through and turns the later ones into no-ops, so m_threadCount drops by one per job.
void TransferController::giveBackPlace(const std::shared_ptr<Job> &job)
{
    if (!job || !job->placeHeld.exchange(false))
        return;
    const std::lock_guard lock(m_queueLock);
    --m_threadCount;
    job->volume->decrementThreadCount();
}

void TransferController::cancelVolume(const std::shared_ptr<TWVolume> &volume)
{
    if (!volume)
        return;
    {
        const std::lock_guard lock(m_queueLock);
        // Removed under the same lock that processNextQueueItem uses, so a waiting volume cannot
        // be started between this line and the change of its status.
        const bool wasWaiting = m_waitingObjects.removeAll(volume) > 0;
        const std::shared_ptr<Job> job = currentJobFor(volume.get());
        const bool running = job && !job->finished;
        const std::int64_t status = volume->status();
        // A finished, failed or finishing volume with no job running and no place in the queue
        // keeps its status; cancelling it must not turn a Done into a Canceled.
        if (wasWaiting || running || (status >= TWVolume::kStatusWaiting && status <= TWVolume::kStatusUnmounting))
            volume->setStatus(TWVolume::kStatusCanceled);
        if (job) {
            // The flag also wakes a paused job. The job's thread may still run for a moment after
            // its place has been given back, until it reaches its next cancel test.
            job->cancel();
            giveBackPlace(job);
        }
    }
    onMain([this] { refreshTotalRemainingSpace(); }, false);
}

// Takes effect at the next waitWhilePaused, before an item or within a file through
// fileCopyShouldContinue; the call itself does not wait for the job to stop. Without a job for the
// volume nothing happens.
void TransferController::pauseVolume(const std::shared_ptr<TWVolume> &volume)
{
    if (const std::shared_ptr<Job> job = volume ? currentJobFor(volume.get()) : nullptr)
        job->setPaused(true);
}

void TransferController::resumeVolume(const std::shared_ptr<TWVolume> &volume)
{
    if (const std::shared_ptr<Job> job = volume ? currentJobFor(volume.get()) : nullptr)
        job->setPaused(false);
}

bool TransferController::hasVerifiedCopy(const std::shared_ptr<TWVolume> &volume) const
{
    if (!volume)
        return false;
    // Done and Finishing answer at once. Otherwise a job that has verified all its files but is
    // held in waitWhilePaused by the cancel question also counts, since its copies are already
    // complete.
    const std::int64_t status = volume->status();
    if (status == TWVolume::kStatusDone || status == TWVolume::kStatusFinishing)
        return true;
    const std::shared_ptr<Job> job = currentJobFor(volume.get());
    return job && !job->finished && job->verifiedWhole;
}

void TransferController::finishVolume(const std::shared_ptr<TWVolume> &volume)
{
    if (volume)
        finishJob(volume, currentJobFor(volume.get()));
}

// The common end of a job that got as far as copying or imaging, whatever its result. The order
// matters: reservations are dropped and the place is given back before the next volume starts, and
// post actions run last and only for a transfer that neither failed nor was cancelled.
void TransferController::finishJob(const std::shared_ptr<TWVolume> &volume, const std::shared_ptr<Job> &job)
{
    reloadVolumeTableAndToolbar();
    onMain([this] { refreshTotalRemainingSpace(); }, false);
    TWLog::appendLog(QStringLiteral("Finishing volume %@"), volume->name());
    {
        const std::lock_guard lock(m_lock);
        // Frees the image names held for this volume, so another job can choose them if the files
        // do not exist. Folders are reserved by being created and are not in this list.
        for (const QString &path : volume->destinations())
            m_reservedFileQueue.removeAll(path);
    }
    giveBackPlace(job);
    processNextQueueItem();
    const std::int64_t status = volume->status();
    // The job's flag is tested as well as the status, because a volume queued anew has had its
    // status reset while the old job is still ending.
    if (status == TWVolume::kStatusError || status == TWVolume::kStatusCanceled || (job && job->cancelled))
        return;
    std::function<void(const std::shared_ptr<TWVolume> &)> postActions;
    {
        // The function is copied under the lock and called without it, so the post actions may use
        // the controller and setPerformPostActions may replace the hook meanwhile.
        const std::lock_guard lock(m_lock);
        postActions = m_hooks.performPostActions;
    }
    if (postActions)
        startWorker([postActions, volume] { postActions(volume); });
}

std::shared_ptr<TransferController::Job> TransferController::currentJobFor(const TWVolume *volume) const
{
    const std::lock_guard lock(m_threadsLock);
    // Searched from the newest job back: a volume that was queued again can have its stopped job
    // and its new one in the list, and callers mean the new one.
    for (auto it = m_jobs.rbegin(); it != m_jobs.rend(); ++it) {
        if ((*it)->volume.get() == volume)
            return *it;
    }
    return nullptr;
}

// Two signs are needed. The flag belongs to this job and survives a reset of the volume; the
// status also covers a volume that was marked Canceled without going through the job.
bool TransferController::isCancelled(const std::shared_ptr<Job> &job) const
{
    return job->cancelled || job->volume->status() == TWVolume::kStatusCanceled;
}

// Threads.

void TransferController::startWorker(std::function<void()> body)
{
    // The worker is shared between the list and its own thread, so the closing write to finished
    // has a valid target even if the list has already let go of it.
    auto worker = std::make_shared<Worker>();
    const std::lock_guard lock(m_threadsLock);
    m_workers.push_back(worker);
    worker->thread = std::thread([worker, body = std::move(body)] {
        body();
        worker->finished = true;
    });
}

// Ended threads are moved out of the lists under the lock and joined after it is released, so
// other threads can look up jobs while the joins are under way.
void TransferController::reapFinishedThreads()
{
    std::vector<std::shared_ptr<Job>> endedJobs;
    std::vector<std::shared_ptr<Worker>> endedWorkers;
    {
        const std::lock_guard lock(m_threadsLock);
        for (auto it = m_jobs.begin(); it != m_jobs.end();) {
            // A finished job stays known while it holds its place (a disk-image job until its verification ends).
            if ((*it)->finished && !(*it)->placeHeld) {
                endedJobs.push_back(*it);
                it = m_jobs.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if ((*it)->finished) {
                endedWorkers.push_back(*it);
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const std::shared_ptr<Job> &job : endedJobs) {
        // A thread cannot join itself; if this runs on one of the ended threads, that one is
        // detached. Destroying a std::thread that is neither joined nor detached would terminate
        // the program.
        if (job->thread.joinable() && job->thread.get_id() != std::this_thread::get_id())
            job->thread.join();
        else if (job->thread.joinable())
            job->thread.detach();
    }
    for (const std::shared_ptr<Worker> &worker : endedWorkers) {
        if (worker->thread.joinable() && worker->thread.get_id() != std::this_thread::get_id())
            worker->thread.join();
        else if (worker->thread.joinable())
            worker->thread.detach();
    }
}

// Answers false when the timeout passes with jobs or workers still unfinished, and then joins
// nothing.
bool TransferController::waitForIdle(int timeoutMs)
{
    const auto idle = [this] {
        const std::lock_guard lock(m_threadsLock);
        return std::all_of(m_jobs.cbegin(), m_jobs.cend(), [](const auto &job) { return job->finished.load(); })
               && std::all_of(m_workers.cbegin(), m_workers.cend(), [](const auto &w) { return w->finished.load(); });
    };
    // The main thread cannot simply join here: job threads may themselves be waiting for it in
    // onMain with wait set, and both sides would then wait for each other.
    const bool reached = platform::MainThread::runUntil(idle, 2, timeoutMs);
    if (!reached)
        return false;
    // finished is set shortly before a thread returns, so the joins below cover that last stretch.
    // The lists are copied first, which keeps the joins outside m_threadsLock.
    std::vector<std::shared_ptr<Job>> jobs;
    std::vector<std::shared_ptr<Worker>> workers;
    {
        const std::lock_guard lock(m_threadsLock);
        jobs = m_jobs;
        workers = m_workers;
    }
    for (const std::shared_ptr<Job> &job : jobs) {
        if (job->thread.joinable())
            job->thread.join();
    }
    for (const std::shared_ptr<Worker> &worker : workers) {
        if (worker->thread.joinable())
            worker->thread.join();
    }
    reapFinishedThreads();
    return true;
}

// The way from job and worker threads to the window. With wait set, the caller must hold neither
// m_lock nor m_queueLock: code on the main thread takes both, and the two threads would block each
// other.
void TransferController::onMain(std::function<void()> fn, bool wait)
{
    platform::MainThread::perform(std::move(fn), wait);
}

void TransferController::reloadVolumeTable(bool wait)
{
    onMain(
        [this] {
            if (m_interface)
                m_interface->reloadVolumeTable();
        },
        wait);
}

// Waits until the window has been updated, so it must not be called with a controller lock held.
void TransferController::reloadVolumeTableAndToolbar()
{
    onMain(
        [this] {
            if (m_interface) {
                m_interface->reloadVolumeTable();
                m_interface->updateToolbar();
            }
        },
        true);
}

// Calls the hook on the calling thread, which for a job is the job's own thread; a hook that
// touches the window has to move to the main thread itself.
void TransferController::notify(const QString &title, const QString &description, const QString &notificationName)
{
    if (m_hooks.postNotification)
        m_hooks.postNotification(title, description, notificationName);
}

// The job.

void TransferController::runJob(const std::shared_ptr<Job> &job)
{
    t_currentJob = job.get();
    if (job->predecessor) {
        // Until the old job has ended it may still write progress or destinations to the shared
        // volume, so the clean-up below comes after the wait, not at queue time.
        job->predecessor->waitFinished();
        job->predecessor.reset();
        // What the stopped job left on the volume belongs to no transfer.
        job->volume->resetProgress();
        job->volume->setDestinations({});
    }
    // An exception that left the thread function would terminate the program. One derived from
    // std::exception becomes an error status here, and endEarly passes the place on so that the
    // queue keeps moving.
    try {
        processVolume(job);
    } catch (const std::exception &exception) {
        TWException::logException(exception, "processVolumeWithSettings:");
        job->volume->setStatus(TWVolume::kStatusError, QStringLiteral("File copy failed"));
        endEarly(job);
    }
    t_currentJob = nullptr;
    job->markFinished();
}

// The end for a job that stopped before there was anything to verify or finish: the place goes to
// the next waiting volume and no post actions run.
void TransferController::endEarly(const std::shared_ptr<Job> &job)
{
    giveBackPlace(job);
    processNextQueueItem();
}

// Common exit for failures before the copy starts. logLine must hold one %@, which takes the
// volume's name. The status is set before the table is reloaded, so the row shows the error when
// it is redrawn.
void TransferController::failJob(const std::shared_ptr<Job> &job,
                                 const QString &errorText,
                                 const QString &logLine,
                                 bool notifyUser)
{
    const std::shared_ptr<TWVolume> &volume = job->volume;
    TWLog::appendLog(logLine, volume->name());
    volume->setStatus(TWVolume::kStatusError, errorText);
    reloadVolumeTable(true);
    if (notifyUser)
        notify(QString::fromLatin1(kTransferFailed), volume->name(), QString::fromLatin1(kTransferFailed));
    endEarly(job);
}

// Compares what the source takes with the free space at each root. A root whose free space cannot
// be read does not fail the job here.
bool TransferController::hasEnoughSpace(const std::shared_ptr<Job> &job)
{
    const QString source = job->volume->path();
    std::uint64_t neededBytes = 0;
    struct statvfs sourceInfo = {};
    // The quick way applies when the path is itself the mount point of a file system; a card's
    // subfolder would otherwise be charged with everything else on the drive.
    const bool wholeVolume
        = !job->volume->isFolder() && TWFileManager::volumeMountPointForPath(source) == QDir::cleanPath(source);
    if (wholeVolume && ::statvfs(nativePath(source).constData(), &sourceInfo) == 0) {
        // Used space from the file system's own counts, without walking the card: 1000 blocks in
        // all, 400 free and a block of 4096 bytes give 600 × 4096 = 2,457,600 bytes.
        neededBytes = (std::uint64_t(sourceInfo.f_blocks) - sourceInfo.f_bfree) * sourceInfo.f_frsize;
    } else {
        // A folder, or a card that is not a whole file system: what the copy takes is the folder's own size.
        for (const QString &name : listing(source)) {
            if (!TWVolume::systemEntryNames().contains(name))
                neededBytes += TWFileManager::fileSize(source + QLatin1Char('/') + name);
        }
    }
    for (const QString &root : job->roots) {
        const std::optional<std::uint64_t> available = freeBytes(expandTilde(root));
        if (available && *available < neededBytes)
            return false;
    }
    return true;
}

// Prepares a job and hands it on. Its failures go through failJob or endEarly, while a cancelled
// job simply returns, leaving the volume's status and the queue to whoever cancelled it.
void TransferController::processVolume(const std::shared_ptr<Job> &job)
{
    const std::shared_ptr<TWVolume> &volume = job->volume;
    onMain([this] { refreshTotalRemainingSpace(); }, false);

    // Comes first because a card may have been pulled out while its volume waited in the queue;
    // the space test would then measure a path that is no longer there.
    if (!QFileInfo(volume->path()).isDir()) {
        failJob(job, QStringLiteral("Volume doesn't exist"), QStringLiteral("Error: Volume %@ doesn't exist"), true);
        return;
    }
    if (!hasEnoughSpace(job)) {
        failJob(job,
                QStringLiteral("Not enough space on destination(s)"),
                QStringLiteral("Error: One or more destinations do not have enough disk space to copy volume %@."),
                true);
        return;
    }
    TWLog::appendLog(QStringLiteral("Processing volume %@"), volume->name());
    if (isCancelled(job))
        return;

    m_preferences.setLastTransferDate(QDateTime::currentDateTime());
    // An old flag must not outlive the start of a new transfer: if this one broke off, the card
    // would still carry the mark of a finished transfer.
    const QString doneFlag = volume->path() + QLatin1Char('/') + QLatin1String(kDoneFlagName);
    if (pathExists(doneFlag))
        TWFileManager::removeFile(doneFlag);

    volume->resetProgress();
    volume->setStatus(TWVolume::kStatusCopying);
    reloadVolumeTableAndToolbar();

    QString projectTitle = m_preferences.projectName();
    if (projectTitle.isEmpty())
        projectTitle = QStringLiteral("Untitled Project");
    // Read once and kept in the job, so a change of the preference during the transfer cannot mix
    // folders and images among its destinations.
    job->diskImage = m_preferences.transferType() != 0;
    for (const QString &root : job->roots) {
        platform::BeneathFolder opened;
        const QString reserved = reserveDestination(root, projectTitle, volume, job->diskImage, &opened);
        if (reserved.isEmpty()) {
            {
                // An earlier root may already hold an image name. Those names are released before
                // failing, or later jobs would number around images that will never be made.
                const std::lock_guard lock(m_lock);
                for (const QString &path : job->folders)
                    m_reservedFileQueue.removeAll(path);
            }
            failJob(job,
                    QStringLiteral("File copy failed"),
                    QStringLiteral("Error: Unable to create a destination folder for volume %@"),
                    true);
            return;
        }
        job->folders.append(reserved);
        // An image has no folder of its own to identify, so an invalid id keeps the lists the same
        // length. For a folder the id is taken right after its creation, while the path is known
        // to lead to it.
        job->folderIds.push_back(job->diskImage ? FolderId{} : folderId(reserved));
        job->reservedFolders.push_back(std::move(opened));
        job->lost.push_back(false);
    }
    if (isCancelled(job))
        return;

    // Has to be settled before totalMediaUsage() below, which computes its sum once and then keeps
    // it: counting first would fix the size of the whole card as the maximum for a copy of movies
    // alone.
    if (m_preferences.onlyCopyQTMovies() == 1)
        volume->checkForQuickTimeMovies();
    else
        volume->setHasQTMovies(false);
    volume->timeEstimate().start();
    // Added in the order of job->folders, so an index in the job's lists is also the index in the
    // volume's destinations, which fileCopyFinished relies on when it records digests.
    for (const QString &folder : job->folders)
        volume->addDestination(folder);
    if (isCancelled(job))
        return;

    const std::uint64_t usage = volume->totalMediaUsage();
    TWLog::appendLogAndPrint(QStringLiteral("Volume media usage: %llu"), static_cast<unsigned long long>(usage));
    volume->setMaxProgressValue(static_cast<double>(usage));

    if (job->diskImage) {
        TWLog::appendLog(QStringLiteral("Creating disk image..."));
        for (const QString &imagePath : volume->destinations()) {
            // Tested between images because createDiskImage runs to its end once started; a cancel
            // during it takes effect before the next image.
            if (isCancelled(job))
                return;
            if (!createDiskImage(imagePath, volume->path())) {
                TWLog::appendLog(QStringLiteral("Failed to create disk image."));
                {
                    // One failed image fails the whole job, so the names of the images still to be
                    // made are released together with those already written.
                    const std::lock_guard lock(m_lock);
                    for (const QString &path : volume->destinations())
                        m_reservedFileQueue.removeAll(path);
                }
                volume->setStatus(TWVolume::kStatusError, QStringLiteral("Unable to create disk image"));
                reloadVolumeTable(true);
                endEarly(job);
                return;
            }
            TWLog::appendLog(QStringLiteral("Disk image created successfully."));
        }
        // One verification after the last image checks every image and finishes the volume once.
        startWorker([this, job] { verifyImages(job); });
        return;
    }

    TWLog::appendLog(QStringLiteral("Starting disk copy..."));
    copyDisk(job);
}

QString TransferController::reserveDestination(const QString &root,
                                               const QString &projectTitle,
                                               const std::shared_ptr<TWVolume> &volume)
{
    return reserveDestination(root, projectTitle, volume, m_preferences.transferType() != 0);
}

QString TransferController::reserveDestination(const QString &root,
                                               const QString &projectTitle,
                                               const std::shared_ptr<TWVolume> &volume,
                                               bool diskImage)
{
    return reserveDestination(root, projectTitle, volume, diskImage, nullptr);
}

QString TransferController::reserveDestination(const QString &root,
                                               const QString &projectTitle,
                                               const std::shared_ptr<TWVolume> &volume,
                                               bool diskImage,
                                               platform::BeneathFolder *opened)
{
    // Held for the whole search. For images, testing a name and adding it to m_reservedFileQueue
    // must be one step, or two jobs could choose the same name while neither file exists yet.
    const std::lock_guard lock(m_lock);
    const QString rootPath = QDir::cleanPath(expandTilde(root));
    // Project title first, then one level for each metadata field marked for use in the path, in
    // preference order. Title "Film" with fields worth "Day 2" and an empty text give Film/Day
    // 2/Unknown, provided the names pass validation unchanged.
    QStringList levels{folderComponent(projectTitle)};
    for (const QVariant &entry : m_preferences.metadataFields()) {
        const QVariantMap field = entry.toMap();
        if (platform::UserDefaults::integerValue(field.value(QStringLiteral("useInPath"))) != 1)
            continue;
        const QString key = TWVolume::metadataKeyForTitle(field.value(QStringLiteral("title")).toString());
        // A timestamp field takes the time of the reservation, not the time the volume was added.
        // The value is stored on the volume, so its metadata and the folder name agree.
        if (field.value(QStringLiteral("type")).toInt() == 3)
            volume->setMetadataValue(key, QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_HH_mm_ss")));
        levels << folderComponent(volume->metadata().value(key).toString());
    }
    const QString path = rootPath + QLatin1Char('/') + levels.join(QLatin1Char('/'));
    // The last level is set apart because it is created exclusively below, while the levels above
    // it may exist already and be shared with other transfers. With no path field the project
    // folder is itself the last level.
    const QString last = levels.takeLast();
    const QString parentRelative = levels.join(QLatin1Char('/'));
    // Logs the reason and answers the empty string, which processVolume takes as a failed
    // reservation.
    const auto failed = [](const QString &folder, int errorNumber) {
        TWLog::appendLog(QStringLiteral("Error: Unable to create folder %@: %@"),
                         folder,
                         QString::fromLocal8Bit(std::strerror(errorNumber)));
        return QString();
    };

    // The root is where the user chose to copy; the folders below it are made without following any link, so
    // that nobody who can write there redirects the copy.
    if (!TWFileManager::createDirectory(rootPath, std::chrono::seconds(20)))
        return failed(rootPath, errno);
    int error = 0;
    const platform::BeneathFolder top = platform::BeneathFolder::open(rootPath, &error);
    if (!top.isValid())
        return failed(rootPath, error);
    if (!top.makeFolders(parentRelative))
        return failed(rootPath + QLatin1Char('/') + parentRelative, errno);
    const platform::BeneathFolder parent = top.openSubfolder(parentRelative, &error);
    if (!parent.isValid())
        return failed(rootPath + QLatin1Char('/') + parentRelative, error);

    if (diskImage) {
        // The image file does not exist until createDiskImage writes it, so a free name is looked
        // for both on disk and among the names other jobs hold.
        const QString image = path + QStringLiteral(".dmg");
        QString result = image;
        if (pathExists(path) || pathExists(image) || m_reservedFileQueue.contains(image)) {
            TWLog::appendLog(QStringLiteral("Path %@ already exists"), path);
            // Numbered images go inside a folder of that name; beside an image of that name they are numbered
            // after it.
            const QString stem = QFileInfo(path).isDir() ? path + QLatin1Char('/') : path + QLatin1Char('_');
            // If ".../Film/A" is a folder, the first candidates are ".../Film/A/0001.dmg" and then
            // "0002.dmg"; if only the image "A.dmg" is in the way, they are "A_0001.dmg" and
            // "A_0002.dmg".
            for (int number = 1;; ++number) {
                const QString candidate
                    = stem + QString::number(number).rightJustified(4, QLatin1Char('0')) + QStringLiteral(".dmg");
                if (!pathExists(candidate) && !m_reservedFileQueue.contains(candidate)) {
                    result = candidate;
                    TWLog::appendLog(QStringLiteral("Found unique path %@"), result);
                    break;
                }
            }
        }
        m_reservedFileQueue.append(result);
        return result;
    }

    // The folder is made here, exclusively: a folder that another job (or anyone) made first is never shared.
    const auto reserve = [&](const platform::BeneathFolder &in, const QString &name, const QString &folderPath) {
        // mkdirat fails with EEXIST when the name is taken, so making the folder is also the test
        // for it, with no gap between the two. Callers read errno to tell a taken name from a real
        // failure.
        if (::mkdirat(in.descriptor(), QFile::encodeName(name).constData(), 0777) != 0)
            return false;
        int openError = 0;
        platform::BeneathFolder folder = in.openSubfolder(name, &openError);
        struct stat info = {};
        // Still the folder made here: anything swapped in its place is refused.
        if (!folder.isValid() || ::fstat(folder.descriptor(), &info) != 0 || info.st_uid != ::geteuid()) {
            TWLog::appendLog(QStringLiteral("Error: the new folder %@ was replaced"), folderPath);
            // Set after the log call, which may change errno. EEXIST makes the callers go on to a
            // numbered name; any other value ends the reservation.
            errno = openError != 0 ? openError : EEXIST;
            return false;
        }
        // The open folder is passed to the job, whose later writes go through this descriptor
        // instead of looking the path up again.
        if (opened)
            *opened = std::move(folder);
        return true;
    };
    if (reserve(parent, last, path))
        return path;
    if (errno != EEXIST)
        return failed(path, errno);
    TWLog::appendLog(QStringLiteral("Path %@ already exists"), path);
    // The wanted name is taken, so a numbered folder is made inside it: ".../Film/A/0001", then
    // "0002", until one can be created. If the name belongs to something that cannot be opened as
    // a folder, the reservation fails.
    const platform::BeneathFolder taken = parent.openSubfolder(last, &error);
    if (!taken.isValid())
        return failed(path, error);
    for (int number = 1;; ++number) {
        const QString name = QString::number(number).rightJustified(4, QLatin1Char('0'));
        const QString candidate = path + QLatin1Char('/') + name;
        if (reserve(taken, name, candidate)) {
            TWLog::appendLog(QStringLiteral("Found unique path %@"), candidate);
            return candidate;
        }
        if (errno != EEXIST)
            return failed(candidate, errno);
    }
}

// Opens a folder by way of the destination root above it, so that the levels below the root are
// resolved by BeneathFolder. A folder outside the listed roots is opened by its full path. On
// failure the answer is invalid and *error holds the reason.
platform::BeneathFolder TransferController::openDestinationFolder(const QString &folder, int *error) const
{
    const QString cleaned = QDir::cleanPath(folder);
    QString holder;
    for (const QVariant &entry : destinationList()) {
        const QString root = QDir::cleanPath(expandTilde(entry.toMap().value(QStringLiteral("path")).toString()));
        if (root.isEmpty() || root == QLatin1String("."))
            continue;
        // The added slash keeps "/Volumes/A" from claiming "/Volumes/AB/x". The root "/" already
        // ends in one and is used as it is.
        const bool holds
            = cleaned == root || cleaned.startsWith(root == QLatin1String("/") ? root : root + QLatin1Char('/'));
        // The longest matching root wins: with "/Volumes/A" and "/Volumes/A/Film" both listed,
        // "/Volumes/A/Film/P" is opened from the second, with "/P" as the path below it.
        if (holds && root.size() > holder.size())
            holder = root;
    }
    if (holder.isEmpty())
        return platform::BeneathFolder::open(cleaned, error);
    const platform::BeneathFolder root = platform::BeneathFolder::open(holder, error);
    if (!root.isValid())
        return {};
    return root.openSubfolder(cleaned.mid(holder.size()), error);
}

// Copies all items, waits for their read-backs and settles the volume's final status. Returning
// early on a cancel leaves the status alone, since Canceled or a new job's status is already
// there.
void TransferController::copyDisk(const std::shared_ptr<Job> &job)
{
    const std::shared_ptr<TWVolume> &volume = job->volume;
    const QString source = volume->path();
    QStringList items;
    // With movies the items are whole paths found anywhere on the card; otherwise they are the
    // top-level entries, and copyItem walks down into the folders.
    if (volume->hasQTMovies()) {
        if (volume->qtMoviePaths().isEmpty())
            volume->populateQuickTimeMovies();
        items = volume->qtMoviePaths();
    } else {
        for (const QString &name : listing(source)) {
            if (!TWVolume::systemEntryNames().contains(name))
                items.append(source + QLatin1Char('/') + name);
        }
    }

    // A raw pointer, because the job owns the queue: a shared pointer inside the queue's closure
    // would keep the job alive through itself.
    const Job *raw = job.get();
    job->queue = std::make_unique<TWVerifiedCopyQueue>(
        [raw] { return raw->cancelled.load() || raw->volume->status() == TWVolume::kStatusCanceled; });
    // However the copy ends, the read-backs still running end with it (a cancel abandons them).
    struct QueueEnd
    {
        Job &job;
        ~QueueEnd() { job.queue.reset(); }
    } endQueue{*job};
    bool copyFailed = false;
    for (const QString &item : items) {
        if (isCancelled(job))
            return;
        // A failed item is remembered, and the next top-level item is still tried. copyItem is
        // stricter inside a folder and stops at its first failure.
        if (!copyItem(job, item, source))
            copyFailed = true;
    }
    // Every file's read-back ends (and is heard of) before the job does.
    if (!job->queue->finish() || isCancelled(job))
        return;
    // A destination that went away after its last file (a lazy unmount) holds no copy anyone can reach.
    recordLostDestinations(job, source, QStringLiteral("/"));
    copyFailed = copyFailed || job->copyFailed;
    // Set before the wait below, so that hasVerifiedCopy can already answer true while the cancel
    // question holds the job.
    job->verifiedWhole = !copyFailed && volume->failedFiles().isEmpty();
    // The cancel question is answered before the job ends.
    if (!job->waitWhilePaused() || isCancelled(job))
        return;

    // Comes after queue->finish(), when the digests of all read-backs are in, and before
    // finishJob, so the list is on disk when post actions run.
    writeChecksumFileForVolume(volume);
    TWLog::appendLog(QStringLiteral("Volume copy finished"));
    const bool growl = m_preferences.actionGrowl() == 1;
    // Recorded failures take precedence over copyFailed, as they name the files concerned. A job
    // with both shows the verification text.
    if (!volume->failedFiles().isEmpty()) {
        volume->setStatus(TWVolume::kStatusError, QString::fromLatin1(kVerificationFailedText));
        TWLog::appendLog(QString::fromLatin1(kVerificationFailedText));
        if (growl) {
            TWLog::appendLog(QStringLiteral("Showing Growl failure alert..."));
            notify(QStringLiteral("Verification Failed"), volume->name(), QString::fromLatin1(kTransferFailed));
        }
    } else if (copyFailed) {
        volume->setStatus(TWVolume::kStatusError, QStringLiteral("File copy failed"));
        TWLog::appendLog(QStringLiteral("Error: File copy failed"));
        if (growl) {
            TWLog::appendLog(QStringLiteral("Showing Growl failure alert..."));
            notify(QString::fromLatin1(kTransferFailed), volume->name(), QString::fromLatin1(kTransferFailed));
        }
    } else {
        volume->setStatus(TWVolume::kStatusDone);
    }
    reloadVolumeTable(false);
    onMain([this] { refreshTotalRemainingSpace(); }, false);
    finishJob(volume, job);
    onMain(
        [this] {
            if (m_interface)
                m_interface->setDockBadge(QString());
        },
        false);
}

void TransferController::recordLostDestination(const std::shared_ptr<Job> &job,
                                               int index,
                                               const QString &source,
                                               const QString &target)
{
    TWLog::appendLog(QStringLiteral("Error: destination %@ is no longer available"), job->folders.value(index));
    // Builds the same kind of settings map that the copy passes to its callbacks, so a lost
    // destination goes through fileCopyVerificationFailed and is recorded, counted and shown like
    // any other failure.
    QVariantMap settings;
    settings.insert(QStringLiteral("source"), source);
    settings.insert(QStringLiteral("destinations"), QStringList{target});
    settings.insert(QStringLiteral("operationtype"), QStringLiteral("copy"));
    settings.insert(QStringLiteral("delegate"), QVariant::fromValue(static_cast<TWFileCopyDelegate *>(this)));
    settings.insert(QStringLiteral("object"), QVariant::fromValue(job->volume.get()));
    // The map above lists a single target, at position 0, so the entry for this source must have
    // this destination's index at position 0. It is removed again right after the call.
    job->targetsBySource.insert(source, {index});
    fileCopyVerificationFailed(settings, target);
    job->targetsBySource.remove(source);
    // Set here in any case: the callback marks a destination only when the copy is missing or of
    // another size, and this one must be left out whatever is found there.
    job->lost[static_cast<std::size_t>(index)] = true;
}

void TransferController::recordBlockedDestination(
    const std::shared_ptr<Job> &job, int index, const QString &source, const QString &target, int errorNumber)
{
    TWLog::appendLog(QStringLiteral("Error: %@ could not be written in destination %@: %@ (a link or another item is "
                                    "in its way); nothing more is written there"),
                     target,
                     job->folders.value(index),
                     QString::fromLocal8Bit(std::strerror(errorNumber)));
    recordLostDestination(job, index, source, target);
}

int TransferController::recordLostDestinations(const std::shared_ptr<Job> &job,
                                               const QString &source,
                                               const QString &relative)
{
    int lostCount = 0;
    for (int index = 0; index < job->folders.size(); ++index) {
        if (job->lost[static_cast<std::size_t>(index)])
            continue;
        const FolderId now = folderId(job->folders[index]);
        const FolderId &reserved = job->folderIds[static_cast<std::size_t>(index)];
        // After an unmount the empty mount point may remain at the same path. It is a folder, but
        // with the device and inode of the parent's file system, so the comparison fails and
        // nothing is written to the wrong drive.
        if (!now.valid || now.device != reserved.device || now.inode != reserved.inode) {
            recordLostDestination(job, index, source, job->folders[index] + relative);
            ++lostCount;
        }
    }
    // Counts the destinations newly found lost in this call; copyFile uses it to decide whether a
    // second attempt makes sense.
    return lostCount;
}

// Records an item that is left out on purpose. The reason takes the place of the digest in the
// failure record, and because failedFiles() is no longer empty the volume ends in error even
// though the copy goes on.
void TransferController::refuseItem(const std::shared_ptr<Job> &job, const QString &item, const QString &reason)
{
    TWLog::appendLog(QStringLiteral("Error: %@ is not copied: %@"), item, reason);
    QVariantMap record;
    record.insert(QStringLiteral("source"), item);
    record.insert(QStringLiteral("failedFile"), item);
    record.insert(QStringLiteral("destChecksum"), reason);
    job->volume->addFailedFile(record);
    const std::shared_ptr<TWVolume> volume = job->volume;
    onMain(
        [this, volume] {
            if (m_interface)
                m_interface->showVerificationFailureForVolume(volume);
        },
        true);
}

// Copies a link, a file or a whole folder to the destinations still in the job. False means a
// failure or a cancel and ends the folder being walked; items that are skipped or refused answer
// true, so that their neighbours are still copied.
bool TransferController::copyItem(const std::shared_ptr<Job> &job, const QString &item, const QString &relativeSource)
{
    if (isCancelled(job) || !job->waitWhilePaused())
        return false;
    // The path below the source, with a leading slash: "/Volumes/CARD/DCIM/a.mov" with source
    // "/Volumes/CARD" gives "/DCIM/a.mov", which is appended to each reserved folder.
    QString relative = item.mid(relativeSource.size());
    if (!relative.startsWith(QLatin1Char('/')))
        relative.prepend(QLatin1Char('/'));
    // A name holding a line break would forge lines of the checksum files.
    if (relative.contains(QLatin1Char('\n')) || relative.contains(QLatin1Char('\r'))) {
        refuseItem(job, item, QStringLiteral("its name holds a line break"));
        return true;
    }
    struct stat info = {};
    // lstat, so that a link is seen as a link. An item that has disappeared is not present and
    // falls through to copyFile.
    const bool present = ::lstat(nativePath(item).constData(), &info) == 0;

    // Destinations that vanished (unmounted, removed) are reported once and left out from then on.
    recordLostDestinations(job, item, relative);
    QStringList targets;
    // The real destination index for each entry of targets. With destination 1 of three lost,
    // targets has two entries and indices is {0, 2}; without it, the second target would be taken
    // for destination 1.
    std::vector<int> indices;
    for (int index = 0; index < job->folders.size(); ++index) {
        if (job->lost[static_cast<std::size_t>(index)])
            continue;
        targets.append(job->folders[index] + relative);
        indices.push_back(index);
    }

    if (present && S_ISLNK(info.st_mode))
        return copyLink(job, item, relative);
    if (present && S_ISDIR(info.st_mode)) {
        for (std::size_t position = 0; position < indices.size(); ++position) {
            const int index = indices[position];
            if (!job->reservedFolders[static_cast<std::size_t>(index)].makeFolders(relative)) {
                // Saved at once, because the log calls made while recording the failure may change
                // errno.
                const int errorNumber = errno;
                // These three mean that a link or another item stands where the folder should be,
                // which is reported as blocked. Other errors are treated as a destination that
                // failed. Either way it is left out from here on.
                if (errorNumber == ELOOP || errorNumber == ENOTDIR || errorNumber == EEXIST)
                    recordBlockedDestination(job, index, item, targets[qsizetype(position)], errorNumber);
                else
                    recordLostDestination(job, index, item, targets[qsizetype(position)]);
            }
        }
        for (const QString &name : listing(item)) {
            if (isCancelled(job))
                return false;
            if (!copyItem(job, item + QLatin1Char('/') + name, relativeSource))
                return false;
        }
        return true;
    }
    if (present && !S_ISREG(info.st_mode)) {
        // A FIFO, a device or a socket holds no data at rest: opening one could wait forever or never end.
        TWLog::appendLog(QStringLiteral("Skipped %@: not a file, folder or link"), item);
        return true;
    }
    if (targets.isEmpty()) {
        TWLog::appendLog(QStringLiteral("Error: no destination left for %@"), item);
        return false;
    }
    return copyFile(job, item, relative, targets, indices);
}

bool TransferController::copyLink(const std::shared_ptr<Job> &job, const QString &item, const QString &relative)
{
    // The link itself is copied, never what it points to (a private file, a device that never ends).
    QByteArray text(4096, '\0');
    const ssize_t length = ::readlink(nativePath(item).constData(), text.data(), static_cast<size_t>(text.size()));
    // readlink cuts a long text without reporting it, so a result that fills all 4096 bytes may be
    // incomplete and is refused rather than written as a wrong link.
    if (length < 0 || length >= text.size()) {
        TWLog::appendLog(QStringLiteral("Error: unable to read the link %@"), item);
        return false;
    }
    // readlink adds no terminating zero; the length it returned is what bounds the text.
    text.truncate(length);
    bool copied = true;
    for (int index = 0; index < job->folders.size(); ++index) {
        if (job->lost[static_cast<std::size_t>(index)])
            continue;
        const platform::BeneathFolder &folder = job->reservedFolders[static_cast<std::size_t>(index)];
        // An entry left at this name by an earlier step would make the creation of the link fail,
        // so it is removed first.
        folder.removeEntry(relative);
        if (!folder.makeLink(relative, text)) {
            copied = false;
            recordBlockedDestination(job, index, item, job->folders[index] + relative, errno);
        }
    }
    return copied;
}

// Copies one file to all given targets, with at most one more attempt after bad destinations have
// been left out. targets and indices are taken by value because the second attempt rebuilds them.
bool TransferController::copyFile(const std::shared_ptr<Job> &job,
                                  const QString &item,
                                  const QString &relative,
                                  QStringList targets,
                                  std::vector<int> indices)
{
    // The copy calls number the digest kinds one higher than the preference does: preference 0 is
    // passed as 1.
    const int verificationType = static_cast<int>(m_preferences.checksumFormat()) + 1;
    const QVariant object = QVariant::fromValue(job->volume.get());
    for (int attempt = 0;; ++attempt) {
        // An existing target is deleted first (never what a link at its name points to).
        for (const int index : indices)
            job->reservedFolders[static_cast<std::size_t>(index)].removeEntry(relative);
        // Has to be there before the copy starts, since the callbacks look up the destination
        // indices by source path.
        job->targetsBySource.insert(item, indices);
        // Holds the refusals of the current attempt only; leftovers from an earlier file would
        // blame a destination that has accepted this one.
        job->blocked.clear();
        bool copied = false;
        if (m_hooks.copyFile) {
            copied = m_hooks.copyFile(item, targets, verificationType, this, object);
            // The hook has finished with the file when it returns, so the entry can go now. On the
            // queue path it must stay until the read-back has reported.
            job->targetsBySource.remove(item);
        } else {
            TWVerifiedCopy::CreateDirectoryFunction createDirectory;
            TWVerifiedCopy::OpenDestinationFunction openDestination;
            placementFor(job.get(), &createDirectory, &openDestination);
            Job *raw = job.get();
            copied = job->queue->copy(item,
                                      targets,
                                      verificationType,
                                      this,
                                      object,
                                      {},
                                      createDirectory,
                                      openDestination,
                                      [raw, item](bool answer) {
                                          // Runs when the read-back of this file is settled,
                                          // possibly after later files have been started. Only
                                          // then are the target indices no longer needed.
                                          raw->targetsBySource.remove(item);
                                          raw->copyFailed = raw->copyFailed || !answer;
                                      });
            if (!copied)
                job->targetsBySource.remove(item);
        }
        if (copied || isCancelled(job))
            return copied;
        // A destination in the way of this file, or one that vanished during the copy, stops the copy for all:
        // it is reported and left out, and the file is copied again to the others.
        int leftOut = 0;
        for (auto it = job->blocked.cbegin(); it != job->blocked.cend(); ++it) {
            const auto position = std::find(indices.cbegin(), indices.cend(), it.key());
            // Skips a destination that a callback has already marked lost, so that it is not
            // reported twice, and one that was not among this attempt's targets.
            if (position != indices.cend() && !job->lost[static_cast<std::size_t>(it.key())]) {
                recordBlockedDestination(
                    job, it.key(), item, targets[qsizetype(position - indices.cbegin())], it.value());
                ++leftOut;
            }
        }
        leftOut += recordLostDestinations(job, item, relative);
        // If no destination was to blame, the source or something common to all has failed and a
        // repeat would change nothing. After the second attempt the file is given up in any case.
        if (leftOut == 0 || attempt > 0)
            return false;
        targets.clear();
        indices.clear();
        for (int index = 0; index < job->folders.size(); ++index) {
            if (job->lost[static_cast<std::size_t>(index)])
                continue;
            targets.append(job->folders[index] + relative);
            indices.push_back(index);
        }
        if (targets.isEmpty())
            return false;
    }
}

void TransferController::placementFor(Job *job,
                                      TWVerifiedCopy::CreateDirectoryFunction *createDirectory,
                                      TWVerifiedCopy::OpenDestinationFunction *openDestination)
{
    // The reserved folder that holds a path, and the path below it; -1 when none does.
    const auto beneath = [job](const QString &path, QString *relative) {
        for (int index = 0; index < job->folders.size(); ++index) {
            const QString &reservedFolder = job->folders[index];
            if (path != reservedFolder && !path.startsWith(reservedFolder + QLatin1Char('/')))
                continue;
            *relative = path.mid(reservedFolder.size());
            return index;
        }
        return -1;
    };
    // Errors that mean another item occupies the name: a link, a non-folder in the path, an
    // existing entry, or a folder where the file should go. Others, such as a full disk, do not
    // mark the destination as blocked.
    const auto inTheWay = [](int errorNumber) {
        return errorNumber == ELOOP || errorNumber == ENOTDIR || errorNumber == EEXIST || errorNumber == EISDIR;
    };
    *createDirectory = [job, beneath, inTheWay](const QString &folder) {
        QString relative;
        const int index = beneath(folder, &relative);
        if (index < 0)
            return false;
        // Never beneath a reserved folder that is no longer where it was (a vanished drive's bare mount point).
        const FolderId now = folderId(job->folders[index]);
        const FolderId &reserved = job->folderIds[static_cast<std::size_t>(index)];
        if (!now.valid || now.device != reserved.device || now.inode != reserved.inode)
            return false;
        if (job->reservedFolders[static_cast<std::size_t>(index)].makeFolders(relative))
            return true;
        if (inTheWay(errno))
            job->blocked.insert(index, errno);
        return false;
    };
    *openDestination = [job, beneath, inTheWay](const QString &path) {
        QString relative;
        const int index = beneath(path, &relative);
        // A path outside the reserved folders is refused with EPERM, so the copy gets a reason in
        // errno just as from a failed open.
        if (index < 0) {
            errno = EPERM;
            return -1;
        }
        const int fd = job->reservedFolders[static_cast<std::size_t>(index)].createFile(relative);
        if (fd < 0 && inTheWay(errno))
            job->blocked.insert(index, errno);
        return fd;
    };
}

// Copies a file without the queue. On a job's thread the files are placed beneath its reserved
// folders; elsewhere, or before anything is reserved, t_currentJob gives nothing to use and the
// paths are opened in the ordinary way.
bool TransferController::copyFileVerified(const QString &source,
                                          const QStringList &targets,
                                          int verificationType,
                                          TWFileCopyDelegate *delegate,
                                          const QVariant &object)
{
    Job *job = t_currentJob;
    if (!job || job->reservedFolders.empty())
        return TWVerifiedCopy::copyFileWithProgress(source, targets, verificationType, delegate, object);
    TWVerifiedCopy::CreateDirectoryFunction createDirectory;
    TWVerifiedCopy::OpenDestinationFunction openDestination;
    placementFor(job, &createDirectory, &openDestination);
    return TWVerifiedCopy::copyFileWithProgress(
        source, targets, verificationType, delegate, object, {}, createDirectory, openDestination);
}

// Makes a read-only image of the device behind the volume, by one of two ways: from a descriptor
// when the user may not read the device, otherwise with hdiutil. Both wait for the result, and
// both require the image file to exist.
bool TransferController::createDiskImage(const QString &imagePath, const QString &volumePath)
{
    const QString listingText
        = TWTaskEx::stringFromTask(QStringLiteral("/usr/sbin/diskutil"), {QStringLiteral("list"), volumePath});
    const QStringList lines = listingText.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return false;
    // The first word of the first line is the device: "/dev/disk2 (external, physical):" gives
    // "/dev/disk2".
    const QString device = lines.first().section(QLatin1Char(' '), 0, 0).trimmed();
    const QStringList arguments{QStringLiteral("convert"),
                                device,
                                QStringLiteral("-format"),
                                QStringLiteral("UDRO"),
                                QStringLiteral("-o"),
                                imagePath};
    // A device that only an administrator may read: the privileged helper opens it read-only and hands the
    // descriptor over, and the image is written here, as the user.
    if (::geteuid() != 0 && pathExists(device) && ::access(nativePath(device).constData(), R_OK) != 0) {
        int error = 0;
        // The wrapper closes the descriptor on each way out of this block, including the failed
        // conversion.
        const platform::FileDescriptor opened(TWAuthorization::sharedController()->authOpenDevice(volumePath, &error));
        if (!opened.isOpen()) {
            TWLog::appendLog(QStringLiteral("Disk image creation output: %@"),
                             QStringLiteral("%1 could not be opened with administrator rights: %2")
                                 .arg(device, QString::fromLocal8Bit(std::strerror(error > 0 ? error : EPERM))));
            return false;
        }
        QString failure;
        const bool written = platform::DiskImage::convertDescriptor(
            opened.get(), QFileInfo(device).fileName(), imagePath, platform::DiskImage::Format::UDRO, &failure);
        TWLog::appendLog(QStringLiteral("Disk image creation output: %@"),
                         written ? QStringLiteral("created: ") + imagePath : failure);
        return written && pathExists(imagePath);
    }
    TWTaskRef task;
    const QString output = TWTaskEx::stringFromTask(QStringLiteral("/usr/bin/hdiutil"), arguments, &task);
    TWLog::appendLog(QStringLiteral("Disk image creation output: %@"), output);
    // The image counts only when the tool says it made it and it is there.
    if (!task)
        return false;
    // The output may be complete before the process has been reaped, so its end is awaited before
    // its exit status is read.
    task->waitUntilExit();
    return task->terminationStatus() == 0 && pathExists(imagePath);
}

// Progress and verification.

void TransferController::fileCopyBytesWritten(std::uint64_t bytesWritten, QVariantMap &settings)
{
    const std::lock_guard lock(m_lock);
    TWVolume *volume = volumeOf(settings);
    const QString source = settings.value(QStringLiteral("source")).toString();
    if (!volume || source.isEmpty())
        return;
    const std::uint64_t copied = volume->recordFileProgress(source, bytesWritten);
    const double previous = volume->progressValue();
    // The displayed value only moves forward. When a file is copied a second time its count starts
    // again and the sum can drop, but the bar does not jump back.
    if (static_cast<double>(copied) > previous) {
        volume->setProgressValue(static_cast<double>(copied));
        if (static_cast<double>(copied) - previous > static_cast<double>(kTableReloadBytes)) {
            reloadVolumeTable(false);
        }
    }
    volume->timeEstimate().setCurrentValue(static_cast<double>(copied));
    const float fraction = totalProgressForAllVolumes();
    // A fraction of 1 stands for nothing under way or all of it copied; the badge is then cleared
    // and the title loses its percentage. A fraction of 0.354 shows as 35%.
    const bool running = fraction < 1.0f;
    const QString badge = running ? platform::format(QStringLiteral("%0.0f%%"), double(fraction) * 100.0) : QString();
    const QString title = running ? platform::format(QStringLiteral("Kellicot (%0.0f%%)"), double(fraction) * 100.0)
                                  : QStringLiteral("Kellicot");
    onMain(
        [this, badge, title] {
            if (m_interface) {
                m_interface->setDockBadge(badge);
                m_interface->setWindowTitle(title);
            }
        },
        false);
}

// Asked during a copy, so this is where a pause takes hold within a large file. On a thread other
// than the job's there is no job to ask and the volume's status alone decides.
bool TransferController::fileCopyShouldContinue(QVariantMap &settings)
{
    TWVolume *volume = volumeOf(settings);
    // Held here while the cancel question is up.
    if (t_currentJob && !t_currentJob->waitWhilePaused())
        return false;
    return !volume || volume->status() != TWVolume::kStatusCanceled;
}

bool TransferController::fileCopyVerificationFailed(QVariantMap &settings, const QString &file)
{
    TWVolume *rawVolume = volumeOf(settings);
    if (!rawVolume)
        return false;
    // The raw pointer is exchanged for a shared one because the closure sent to the main thread
    // has to own the volume. If the user has removed it from the list, the job's reference serves
    // instead.
    std::shared_ptr<TWVolume> volume;
    for (const std::shared_ptr<TWVolume> &listed : dataArray()) {
        if (listed.get() == rawVolume)
            volume = listed;
    }
    if (!volume && t_currentJob && t_currentJob->volume.get() == rawVolume)
        volume = t_currentJob->volume;
    if (!volume)
        return false;

    // The record keeps the whole settings map and adds the one target that failed, since the map
    // itself lists all targets of the file.
    QVariantMap record = settings;
    record.insert(QStringLiteral("failedFile"), file);
    volume->addFailedFile(record);
    incrementFailureCountForVolume(volume);
    onMain(
        [this, volume] {
            if (m_interface)
                m_interface->showVerificationFailureForVolume(volume);
        },
        true);
    if (m_preferences.actionGrowl() == 1) {
        TWLog::appendLog(QStringLiteral("Showing Growl failure alert..."));
        notify(QStringLiteral("Verification Failed"), volume->name(), QString::fromLatin1(kTransferFailed));
    }

    // A copy that is missing or not of the source's size means the destination itself failed (full, gone):
    // it is left out of the rest of the job, so that it is reported once and the others go on.
    Job *job = t_currentJob;
    if (job && job->volume.get() == rawVolume) {
        const QStringList targets = settings.value(QStringLiteral("destinations")).toStringList();
        const qsizetype position = targets.indexOf(file);
        const QFileInfo copy(file);
        const QString sourcePath = settings.value(QStringLiteral("source")).toString();
        const QFileInfo source(sourcePath);
        // A digest mismatch on a copy of the right size points at this file, not at the drive, so
        // the destination stays in the job for the files that follow.
        const bool broken = !copy.exists() || copy.size() != source.size();
        const std::vector<int> indices = job->targetsBySource.value(sourcePath);
        if (broken && position >= 0 && position < static_cast<qsizetype>(indices.size())) {
            // Turns the target's position into the destination's index: with indices {0, 2}, a
            // failure of the second target marks destination 2 as lost, not 1.
            const int index = indices[static_cast<std::size_t>(position)];
            if (index >= 0 && index < static_cast<int>(job->lost.size()))
                job->lost[static_cast<std::size_t>(index)] = true;
        }
    }
    return true;
}

// Stores the digest of each copy under its destination. Calls for a cancelled job are dropped,
// because the volume may already belong to a new job whose digests would be mixed with the old
// ones.
void TransferController::fileCopyFinished(QVariantMap &settings)
{
    TWLog::appendLog(QStringLiteral("File copy finished: %@"), settings.value(QStringLiteral("source")));
    TWVolume *volume = volumeOf(settings);
    Job *job = t_currentJob;
    if (!volume || (job && job->cancelled))
        return;
    const QStringList digests = settings.value(QStringLiteral("destChecksums")).toStringList();
    const QString source = settings.value(QStringLiteral("source")).toString();
    // Listed under its path in the copy, so that every file has its line and the list checks from the folder.
    const QString volumePath = QDir::cleanPath(volume->path());
    // "/Volumes/CARD/DCIM/a.mov" is listed as "DCIM/a.mov". Bare names would let two files called
    // a.mov in different folders overwrite each other's digest.
    const QString name = source.startsWith(volumePath + QLatin1Char('/')) ? source.mid(volumePath.size() + 1)
                                                                          : QFileInfo(source).fileName();
    const qsizetype destinationCount = volume->destinations().size();
    const std::vector<int> indices
        = job && job->volume.get() == volume ? job->targetsBySource.value(source) : std::vector<int>();
    for (qsizetype position = 0; position < digests.size(); ++position) {
        // Targets are the destinations still in the job, so each maps back to its destination's index.
        int index = static_cast<int>(position);
        if (position < static_cast<qsizetype>(indices.size()))
            index = indices[static_cast<std::size_t>(position)];
        if (index < destinationCount)
            volume->recordChecksum(index, name, digests[position]);
    }
}

float TransferController::totalProgressForAllVolumes() const
{
    // The bytes of the transfers under way only: a volume that finished, failed or waits is not a part of what the
    // title's percentage follows, or the title would read 68 % beside a bar at 35 %.
    double copied = 0;
    double total = 0;
    for (const std::shared_ptr<TWVolume> &volume : dataArray()) {
        const std::int64_t status = volume->status();
        if (status != TWVolume::kStatusCopying && status != TWVolume::kStatusVerifying)
            continue;
        const double maximum = volume->progressMaxValue();
        if (maximum <= 0)
            continue;
        // Capped, so a volume that counts more bytes than expected cannot hide what is left on the
        // others. Two volumes at 30 and 20 of 100 each give 50 / 200 = 0.25.
        copied += std::min(volume->progressValue(), maximum);
        total += maximum;
    }
    // Nothing measurable under way reads as complete, which also avoids a division by zero.
    if (total <= 0)
        return 1.0f;
    return static_cast<float>(copied / total);
}

// Counts by disk identifier, so the tally follows a card from one transfer to the next whatever
// its name or mount point. The disk's UUID is preferred to the volume's; with neither, nothing is
// counted.
void TransferController::incrementFailureCountForVolume(const std::shared_ptr<TWVolume> &volume)
{
    const std::optional<QVariantMap> info = TWFileManager::infoForDiskAtMountpoint(volume->path());
    if (!info)
        return;
    QString identifier = info->value(QStringLiteral("DiskUUID")).toString();
    if (identifier.isEmpty())
        identifier = info->value(QStringLiteral("VolumeUUID")).toString();
    if (identifier.isEmpty())
        return;
    m_preferences.incrementFailureCount(identifier);
}

// Writes a checksums.txt into each destination that has digests. An error is logged and does not
// change the result of the transfer.
void TransferController::writeChecksumFileForVolume(const std::shared_ptr<TWVolume> &volume)
{
    try {
        const QStringList destinations = volume->destinations();
        const QList<QHash<QString, QString>> checksums = volume->destChecksums();
        // The digest list can be shorter than the destinations, as when the last ones received no
        // file, so the shorter length bounds the loop.
        for (qsizetype index = 0; index < std::min(destinations.size(), checksums.size()); ++index) {
            const QHash<QString, QString> &entries = checksums[index];
            if (entries.isEmpty())
                continue;
            QStringList names = entries.keys();
            // A QHash gives its keys in no fixed order; sorting makes the file the same for the
            // same contents. Each line is the digest, a tab and the name.
            std::sort(names.begin(), names.end());
            QByteArray text;
            for (const QString &name : names)
                text += entries.value(name).toUtf8() + '\t' + name.toUtf8() + '\n';
            QString error;
            int openError = 0;
            const platform::BeneathFolder folder = openDestinationFolder(destinations[index], &openError);
            if (!folder.isValid())
                error = destinations[index] + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(openError));
            if (!folder.isValid() || !folder.writeWhole(QStringLiteral("checksums.txt"), text, &error))
                TWLog::appendLog(QStringLiteral("Error writing checksum to disk: %@"), error);
        }
    } catch (const std::exception &exception) {
        TWException::logException(exception, "writeChecksumFileForVolume:");
    }
}

// Entry for a verification asked for from outside, using the newest job of the volume. That job
// may be null, which verifyImages allows for.
void TransferController::verifyVolume(const std::shared_ptr<TWVolume> &volume)
{
    if (volume)
        verifyImages(currentJobFor(volume.get()), volume);
}

void TransferController::verifyImages(const std::shared_ptr<Job> &job)
{
    verifyImages(job, job->volume);
}

// Runs on a worker after all images have been written, while the job still holds its place. Each
// way out that is not a cancel ends in finishJob on the main thread.
void TransferController::verifyImages(const std::shared_ptr<Job> &job, const std::shared_ptr<TWVolume> &volume)
{
    // A volume queued anew or cancelled meanwhile is no longer this verification's to finish.
    const auto stopped
        = [job, volume] { return (job && job->cancelled) || volume->status() == TWVolume::kStatusCanceled; };
    const auto finishOnMain = [this, job, volume, stopped] {
        if (stopped())
            return;
        const std::int64_t status = volume->status();
        // Done replaces only the two working statuses, so an error set in the meantime is kept.
        if (status == TWVolume::kStatusCopying || status == TWVolume::kStatusVerifying)
            volume->setStatus(TWVolume::kStatusDone);
        onMain([this, job, volume] { finishJob(volume, job); }, true);
    };
    if (m_preferences.verifyFileSizes() == 1) {
        TWLog::appendLog(QStringLiteral("Verifying file sizes for volume %@"), volume->name());
        volume->setStatus(TWVolume::kStatusVerifying);
        reloadVolumeTable(true);
    }
    // With checksum verification switched off the images are taken as they are and the volume
    // finishes now.
    if (m_preferences.verifyFileChecksums() != 1) {
        finishOnMain();
        return;
    }
    TWLog::appendLog(QStringLiteral("Verifying file checksums for volume %@"), volume->name());
    const QStringList images = volume->destinations();
    const qsizetype imageCount
        = std::count_if(images.cbegin(), images.cend(), [](const QString &path) { return !path.isEmpty(); });
    volume->incrementMaxProgress(static_cast<double>(imageCount) * static_cast<double>(volume->totalMediaUsage()));
    // The time spent on copying says nothing about the speed of verifying, so the estimate starts
    // afresh.
    volume->timeEstimate().reset();
    volume->timeEstimate().start();
    volume->setStatus(TWVolume::kStatusVerifying);
    reloadVolumeTable(true);
    for (const QString &image : images) {
        if (stopped())
            return;
        const int status = TWTaskEx::terminationCodeFromTask(
            QStringLiteral("/usr/bin/hdiutil"), {QStringLiteral("verify"), QStringLiteral("-quiet"), image});
        TWLog::appendLog(QStringLiteral("Disk verify return value: %i"), status);
        // hdiutil answers 0 for a good image. The first bad one ends the loop and the volume, so
        // the remaining images are not checked.
        if (status != 0) {
            // Tested again because the tool can run for a long time; a volume cancelled or queued
            // anew meanwhile must not be given this error.
            if (stopped())
                return;
            volume->setStatus(TWVolume::kStatusError, QStringLiteral("Disk image failed verification test"));
            TWLog::appendLog(QStringLiteral("Disk image failed verification test"));
            incrementFailureCountForVolume(volume);
            onMain([this, job, volume] { finishJob(volume, job); }, true);
            return;
        }
    }
    finishOnMain();
}

// Moves the check to a worker, since it walks the whole card and would hold up the window. The
// closure's shared pointer keeps the volume alive meanwhile.
void TransferController::startDoneFlagCheck(const std::shared_ptr<TWVolume> &volume)
{
    startWorker([this, volume] { checkDoneFlagForVolume(volume); });
}

// Marks a card as Done when its flag is newer than all visible items and its counts still match. A
// newer item deletes the flag; a mismatch in the counts only ignores it.
void TransferController::checkDoneFlagForVolume(const std::shared_ptr<TWVolume> &volume)
{
    if (volume->isFolder())
        return;
    const QString root = volume->path();
    const QString flag = root + QLatin1Char('/') + QLatin1String(kDoneFlagName);
    if (!pathExists(flag))
        return;
    const struct timespec flagTime = modificationTime(flag);
    // Hidden items and the insides of packages are not looked at.
    QStringList folders{root};
    while (!folders.isEmpty()) {
        const QString folder = folders.takeFirst();
        for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString item = folder + QLatin1Char('/') + name;
            // One item changed after the flag was written is enough: the card has been used since,
            // so the flag is removed and the walk ends.
            if (isLater(modificationTime(item), flagTime)) {
                TWFileManager::removeFile(flag);
                return;
            }
            const QFileInfo info(item);
            // Links to folders are not followed, which keeps the walk on the card and out of
            // loops.
            if (info.isDir() && !info.isSymLink() && !TWFileManager::isPackageAtPath(item))
                folders.append(item);
        }
    }
    // The flag proves a transfer only when the card still holds what the transfer copied: a flag without counts
    // (written by anyone), or a card that gained clips dated before the flag (a camera clock behind), is not one.
    QByteArray contents;
    const platform::BeneathFolder card = platform::BeneathFolder::open(root);
    // The read is limited to 4096 bytes, ample for the three short lines of doneFlagContents. A
    // flag that cannot be opened, read or parsed leaves written empty.
    const std::optional<TransferCounts> written
        = card.isValid() && card.readWhole(QString::fromLatin1(kDoneFlagName), &contents, 4096)
              ? parseDoneFlag(contents)
              : std::nullopt;
    // Counted by the flag's own rule, movies alone or the whole card; otherwise the flag of a
    // movies-only transfer could not match a card that also holds other files.
    const TransferCounts now = countTransferable(root, written && written->moviesOnly);
    if (!written || !(*written == now)) {
        TWLog::appendLog(QStringLiteral("Ignoring the done flag of volume %@: it does not count what the card holds "
                                        "(%llu files, %llu bytes)"),
                         volume->name(),
                         static_cast<unsigned long long>(now.files),
                         static_cast<unsigned long long>(now.bytes));
        return;
    }
    // Covers Waiting and the two negative statuses. The walk takes time, and a transfer started or
    // finished meanwhile must keep its own status.
    if (volume->status() <= TWVolume::kStatusWaiting) {
        volume->setStatus(TWVolume::kStatusDone);
        reloadVolumeTable(true);
    }
}

namespace {

// Adds up regular files and descends into folders. lstat keeps links out of the sums, and special
// files are left out too, as copyItem does not copy their data.
void countFiles(const QString &path, TransferController::TransferCounts &counts)
{
    struct stat info = {};
    if (::lstat(nativePath(path).constData(), &info) != 0)
        return;
    if (S_ISREG(info.st_mode)) {
        ++counts.files;
        counts.bytes += static_cast<std::uint64_t>(info.st_size);
    } else if (S_ISDIR(info.st_mode)) {
        for (const QString &name : listing(path))
            countFiles(path + QLatin1Char('/') + name, counts);
    }
}

} // namespace

TransferController::TransferCounts TransferController::countTransferable(const QString &path, bool moviesOnly)
{
    TransferCounts counts;
    counts.moviesOnly = moviesOnly;
    if (moviesOnly) {
        for (const QString &movie : TWVolume::quickTimeMoviesInFolder(path))
            countFiles(movie, counts);
        return counts;
    }
    for (const QString &name : listing(path)) {
        // The flag itself is left out: it is written after the count it contains, so counting it
        // would make each comparison fail by one file.
        if (!TWVolume::systemEntryNames().contains(name) && name != QLatin1String(kDoneFlagName))
            countFiles(path + QLatin1Char('/') + name, counts);
    }
    return counts;
}

// Must stay readable by parseDoneFlag. Twelve files of 3400 bytes in all, copied from a whole
// card, give the lines "files 12", "bytes 3400" and "movies 0".
QByteArray TransferController::doneFlagContents(const TransferCounts &counts)
{
    return "files " + QByteArray::number(static_cast<qulonglong>(counts.files)) + "\nbytes "
           + QByteArray::number(static_cast<qulonglong>(counts.bytes)) + "\nmovies "
           + QByteArray(counts.moviesOnly ? "1" : "0") + '\n';
}

// Reads lines of a word and a value in any order. Lines of another shape are skipped, a repeated
// word keeps its last value, and a missing "movies" line means the whole card.
std::optional<TransferController::TransferCounts> TransferController::parseDoneFlag(const QByteArray &contents)
{
    QHash<QByteArray, QByteArray> values;
    for (const QByteArray &line : contents.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        if (fields.size() == 2)
            values.insert(fields[0], fields[1]);
    }
    bool filesOk = false;
    bool bytesOk = false;
    TransferCounts counts;
    counts.files = values.value("files").toULongLong(&filesOk);
    counts.bytes = values.value("bytes").toULongLong(&bytesOk);
    counts.moviesOnly = values.value("movies") == "1";
    // Both numbers have to be present and valid. A missing one converts with ok false, so an empty
    // file gives no counts instead of zeros that could match an empty card.
    if (!filesOk || !bytesOk)
        return std::nullopt;
    return counts;
}

// Calls the window directly, so it has to run on the main thread; the calls above send it there
// through onMain.
void TransferController::refreshTotalRemainingSpace()
{
    QStringList drives;
    for (const QVariant &entry : destinationList()) {
        const QVariantMap record = entry.toMap();
        if (platform::UserDefaults::integerValue(record.value(QStringLiteral("selected"))) != 1)
            continue;
        const QString path = expandTilde(record.value(QStringLiteral("path")).toString());
        // The drive is the mounted volume that holds the destination; one on a volume that is not mounted
        // counts nothing.
        const QString drive = TWFileManager::volumeMountPointForPath(path);
        if (drive.isNull()) {
            TWLog::appendLog(QStringLiteral("Error getting free space for drive %@: %@"),
                             path,
                             QStringLiteral("the volume is not mounted"));
            continue;
        }
        // Each drive counts once: two enabled destinations on one drive with 500 GB free add 500
        // GB to the total, not 1000.
        if (!drives.contains(drive))
            drives.append(drive);
    }
    double total = 0;
    for (const QString &drive : drives) {
        const std::optional<std::uint64_t> available = freeBytes(drive);
        if (!available) {
            TWLog::appendLog(QStringLiteral("Error getting free space for drive %@: %@"),
                             drive,
                             QString::fromLocal8Bit(std::strerror(errno)));
            // A drive whose free space cannot be read is logged and left out, and the total still
            // covers the others.
            continue;
        }
        total += static_cast<double>(*available);
    }
    const QString text = platform::format(QStringLiteral("Total Remaining Space on Media Drives: %@"),
                                          TWFileManager::formatFileSize(total));
    if (m_interface)
        m_interface->setTotalRemainingSpaceText(text);
}

} // namespace kellicot
