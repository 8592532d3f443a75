#include "TransferController.h"

#include "ChildProcess.h"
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
constexpr const char *kDoneFlagName = ".kellicot";
constexpr std::uint64_t kTableReloadBytes = 4194304;

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

QStringList listing(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString expandTilde(const QString &path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

// One folder level made from a text the user typed: never a path of its own.
QString folderComponent(const QString &value)
{
    const QString cleaned = TWFileManager::validateFilename(value);
    return cleaned.isEmpty() ? QStringLiteral("Unknown") : cleaned;
}

bool pathExists(const QString &path)
{
    struct stat info = {};
    return ::lstat(nativePath(path).constData(), &info) == 0;
}

// Free bytes for the user on the file system that holds the path (or would hold it, for a path still to be made).
std::optional<std::uint64_t> freeBytes(const QString &path)
{
    QString existing = QDir::cleanPath(path);
    while (!pathExists(existing) && existing != QLatin1String("/"))
        existing = QFileInfo(existing).path();
    struct statvfs info = {};
    if (::statvfs(nativePath(existing).constData(), &info) != 0)
        return std::nullopt;
    return std::uint64_t(info.f_bavail) * info.f_frsize;
}

struct FolderId
{
    dev_t device = 0;
    ino_t inode = 0;
    bool valid = false;
};

FolderId folderId(const QString &path)
{
    struct stat info = {};
    if (::stat(nativePath(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    return {info.st_dev, info.st_ino, true};
}

struct timespec modificationTime(const QString &path)
{
    struct stat info = {};
    if (::lstat(nativePath(path).constData(), &info) != 0)
        return {};
    return info.st_mtim;
}

bool isLater(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

TWVolume *volumeOf(const QVariantMap &settings)
{
    return settings.value(QStringLiteral("object")).value<TWVolume *>();
}

} // namespace

struct TransferController::Job
{
    std::shared_ptr<TWVolume> volume;
    QStringList roots;
    bool diskImage = false;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> placeHeld{true};
    std::atomic<bool> finished{false};
    std::shared_ptr<Job> predecessor;
    std::mutex finishedMutex;
    std::condition_variable finishedChanged;
    std::thread thread;

    // Used on the job's thread only.
    QStringList folders;
    std::vector<FolderId> folderIds;
    std::vector<bool> lost;
    std::vector<int> currentTargets; // destination index of each target of the copy in progress
    QString currentSource;

    void markFinished()
    {
        {
            const std::lock_guard lock(finishedMutex);
            finished = true;
        }
        finishedChanged.notify_all();
    }
    void waitFinished()
    {
        std::unique_lock lock(finishedMutex);
        finishedChanged.wait(lock, [this] { return finished.load(); });
    }
};

struct TransferController::Worker
{
    std::thread thread;
    std::atomic<bool> finished{false};
};

thread_local TransferController::Job *TransferController::t_currentJob = nullptr;

TransferController::TransferController(TransferInterface *interface, KellicotPreferences &preferences, Hooks hooks)
    : m_interface(interface)
    , m_preferences(preferences)
    , m_hooks(std::move(hooks))
{
    if (!m_hooks.postNotification) {
        m_hooks.postNotification = [](const QString &title, const QString &description, const QString &name) {
            TWGrowl::defaultController()->postGrowlNotification(title, description, QImage(), name);
        };
    }
    if (!m_hooks.copyFile) {
        m_hooks.copyFile = [this](const QString &source,
                                  const QStringList &targets,
                                  int verificationType,
                                  TWFileCopyDelegate *delegate,
                                  const QVariant &object) {
            return copyFileVerified(source, targets, verificationType, delegate, object);
        };
    }
    m_destinationList = m_preferences.destinationList();
}

void TransferController::setPerformPostActions(
    std::function<void(const std::shared_ptr<TWVolume> &volume)> performPostActions)
{
    const std::lock_guard lock(m_lock);
    m_hooks.performPostActions = std::move(performPostActions);
}

TransferController::~TransferController()
{
    {
        const std::lock_guard lock(m_threadsLock);
        for (const std::shared_ptr<Job> &job : m_jobs)
            job->cancelled = true;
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
        anyEnabled = true;
        const QString path = record.value(QStringLiteral("path")).toString();
        if (path.isEmpty())
            continue;
        if (!outputs.isEmpty() && path != outputs.first())
            continue;
        roots.append(path);
    }
    *noneEnabled = !anyEnabled;
    if (!anyEnabled) {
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

void TransferController::addVolumeToQueue(const std::shared_ptr<TWVolume> &volume)
{
    if (!volume)
        return;
    reapFinishedThreads();
    const std::lock_guard lock(m_queueLock);
    if (m_threadCount < 0)
        m_threadCount = 0;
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
        running->cancelled = true;
        if (!running->finished)
            predecessor = running;
    }
    m_waitingObjects.removeAll(volume);

    volume->reset();
    bool noneEnabled = false;
    const QStringList roots = chooseDestinations(volume, &noneEnabled);
    if (noneEnabled)
        return;
    TWLog::appendLog(QStringLiteral("threads: %i"), m_threadCount);
    TWLog::appendLog(QStringLiteral("total threads: %i"), limit);
    if (m_threadCount < limit) {
        ++m_threadCount;
        startJob(volume, roots, predecessor);
    } else {
        m_waitingObjects.append(volume);
    }
}

void TransferController::processNextQueueItem()
{
    const std::lock_guard lock(m_queueLock);
    while (!m_waitingObjects.isEmpty()) {
        const std::shared_ptr<TWVolume> volume = m_waitingObjects.takeFirst();
        volume->reset();
        bool noneEnabled = false;
        const QStringList roots = chooseDestinations(volume, &noneEnabled);
        if (noneEnabled)
            continue;
        ++m_threadCount;
        const std::shared_ptr<Job> previous = currentJobFor(volume.get());
        startJob(volume, roots, previous && !previous->finished ? previous : nullptr);
        return;
    }
}

void TransferController::startJob(const std::shared_ptr<TWVolume> &volume,
                                  const QStringList &roots,
                                  const std::shared_ptr<Job> &predecessor)
{
    auto job = std::make_shared<Job>();
    job->volume = volume;
    job->roots = roots;
    job->predecessor = predecessor;
    volume->incrementThreadCount();
    const std::lock_guard lock(m_threadsLock);
    m_jobs.push_back(job);
    job->thread = std::thread([this, job] { runJob(job); });
}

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
        const bool wasWaiting = m_waitingObjects.removeAll(volume) > 0;
        const std::shared_ptr<Job> job = currentJobFor(volume.get());
        const bool running = job && !job->finished;
        const std::int64_t status = volume->status();
        if (wasWaiting || running || (status >= TWVolume::kStatusWaiting && status <= TWVolume::kStatusUnmounting))
            volume->setStatus(TWVolume::kStatusCanceled);
        if (job) {
            job->cancelled = true;
            giveBackPlace(job);
        }
    }
    onMain([this] { refreshTotalRemainingSpace(); }, false);
}

void TransferController::finishVolume(const std::shared_ptr<TWVolume> &volume)
{
    if (volume)
        finishJob(volume, currentJobFor(volume.get()));
}

void TransferController::finishJob(const std::shared_ptr<TWVolume> &volume, const std::shared_ptr<Job> &job)
{
    reloadVolumeTableAndToolbar();
    onMain([this] { refreshTotalRemainingSpace(); }, false);
    TWLog::appendLog(QStringLiteral("Finishing volume %@"), volume->name());
    {
        const std::lock_guard lock(m_lock);
        for (const QString &path : volume->destinations())
            m_reservedFileQueue.removeAll(path);
    }
    giveBackPlace(job);
    processNextQueueItem();
    const std::int64_t status = volume->status();
    if (status == TWVolume::kStatusError || status == TWVolume::kStatusCanceled || (job && job->cancelled))
        return;
    std::function<void(const std::shared_ptr<TWVolume> &)> postActions;
    {
        const std::lock_guard lock(m_lock);
        postActions = m_hooks.performPostActions;
    }
    if (postActions)
        startWorker([postActions, volume] { postActions(volume); });
}

std::shared_ptr<TransferController::Job> TransferController::currentJobFor(const TWVolume *volume) const
{
    const std::lock_guard lock(m_threadsLock);
    for (auto it = m_jobs.rbegin(); it != m_jobs.rend(); ++it) {
        if ((*it)->volume.get() == volume)
            return *it;
    }
    return nullptr;
}

bool TransferController::isCancelled(const std::shared_ptr<Job> &job) const
{
    return job->cancelled || job->volume->status() == TWVolume::kStatusCanceled;
}

// Threads.

void TransferController::startWorker(std::function<void()> body)
{
    auto worker = std::make_shared<Worker>();
    const std::lock_guard lock(m_threadsLock);
    m_workers.push_back(worker);
    worker->thread = std::thread([worker, body = std::move(body)] {
        body();
        worker->finished = true;
    });
}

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

bool TransferController::waitForIdle(int timeoutMs)
{
    const auto idle = [this] {
        const std::lock_guard lock(m_threadsLock);
        return std::all_of(m_jobs.cbegin(), m_jobs.cend(), [](const auto &job) { return job->finished.load(); })
               && std::all_of(m_workers.cbegin(), m_workers.cend(), [](const auto &w) { return w->finished.load(); });
    };
    const bool reached = platform::MainThread::runUntil(idle, 2, timeoutMs);
    if (!reached)
        return false;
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
        job->predecessor->waitFinished();
        job->predecessor.reset();
        // What the stopped job left on the volume belongs to no transfer.
        job->volume->resetProgress();
        job->volume->setDestinations({});
    }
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

void TransferController::endEarly(const std::shared_ptr<Job> &job)
{
    giveBackPlace(job);
    processNextQueueItem();
}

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

bool TransferController::hasEnoughSpace(const std::shared_ptr<Job> &job)
{
    const QString source = job->volume->path();
    std::uint64_t neededBytes = 0;
    struct statvfs sourceInfo = {};
    const bool wholeVolume
        = !job->volume->isFolder() && TWFileManager::volumeMountPointForPath(source) == QDir::cleanPath(source);
    if (wholeVolume && ::statvfs(nativePath(source).constData(), &sourceInfo) == 0) {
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

void TransferController::processVolume(const std::shared_ptr<Job> &job)
{
    const std::shared_ptr<TWVolume> &volume = job->volume;
    onMain([this] { refreshTotalRemainingSpace(); }, false);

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
    const QString doneFlag = volume->path() + QLatin1Char('/') + QLatin1String(kDoneFlagName);
    if (pathExists(doneFlag))
        TWFileManager::removeFile(doneFlag);

    volume->resetProgress();
    volume->setStatus(TWVolume::kStatusCopying);
    reloadVolumeTableAndToolbar();

    QString projectTitle = m_preferences.projectName();
    if (projectTitle.isEmpty())
        projectTitle = QStringLiteral("Untitled Project");
    job->diskImage = m_preferences.transferType() != 0;
    for (const QString &root : job->roots) {
        const QString reserved = reserveDestination(root, projectTitle, volume, job->diskImage);
        if (reserved.isEmpty()) {
            {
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
        job->folderIds.push_back(job->diskImage ? FolderId{} : folderId(reserved));
        job->lost.push_back(false);
    }
    if (isCancelled(job))
        return;

    if (m_preferences.onlyCopyQTMovies() == 1)
        volume->checkForQuickTimeMovies();
    else
        volume->setHasQTMovies(false);
    volume->timeEstimate().start();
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
            if (isCancelled(job))
                return;
            if (!createDiskImage(imagePath, volume->path())) {
                TWLog::appendLog(QStringLiteral("Failed to create disk image."));
                {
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
    const std::lock_guard lock(m_lock);
    QString path = QDir::cleanPath(expandTilde(root)) + QLatin1Char('/') + folderComponent(projectTitle);
    for (const QVariant &entry : m_preferences.metadataFields()) {
        const QVariantMap field = entry.toMap();
        if (platform::UserDefaults::integerValue(field.value(QStringLiteral("useInPath"))) != 1)
            continue;
        const QString key = TWVolume::metadataKeyForTitle(field.value(QStringLiteral("title")).toString());
        if (field.value(QStringLiteral("type")).toInt() == 3)
            volume->setMetadataValue(key, QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_HH_mm_ss")));
        path += QLatin1Char('/') + folderComponent(volume->metadata().value(key).toString());
    }

    const QString parent = QFileInfo(path).path();
    if (!TWFileManager::createDirectory(parent, std::chrono::seconds(20))) {
        TWLog::appendLog(QStringLiteral("Error: Unable to create folder %@"), parent);
        return {};
    }

    if (diskImage) {
        QString result = path;
        if (pathExists(path) || m_reservedFileQueue.contains(path)) {
            TWLog::appendLog(QStringLiteral("Path %@ already exists"), path);
            // Numbered images go inside a folder of that name; beside an image of that name they are numbered
            // after it.
            const QString stem = QFileInfo(path).isDir() ? path + QLatin1Char('/') : path + QLatin1Char('_');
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
    if (::mkdir(nativePath(path).constData(), 0777) == 0)
        return path;
    if (errno != EEXIST) {
        TWLog::appendLog(QStringLiteral("Error: Unable to create folder %@: %@"),
                         path,
                         QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    TWLog::appendLog(QStringLiteral("Path %@ already exists"), path);
    for (int number = 1;; ++number) {
        const QString candidate = path + QLatin1Char('/') + QString::number(number).rightJustified(4, QLatin1Char('0'));
        if (::mkdir(nativePath(candidate).constData(), 0777) == 0) {
            TWLog::appendLog(QStringLiteral("Found unique path %@"), candidate);
            return candidate;
        }
        if (errno != EEXIST) {
            TWLog::appendLog(QStringLiteral("Error: Unable to create folder %@: %@"),
                             candidate,
                             QString::fromLocal8Bit(std::strerror(errno)));
            return {};
        }
    }
}

void TransferController::copyDisk(const std::shared_ptr<Job> &job)
{
    const std::shared_ptr<TWVolume> &volume = job->volume;
    const QString source = volume->path();
    for (const QString &folder : job->folders) {
        if (!pathExists(folder))
            TWFileManager::createDirectory(folder);
    }
    QStringList items;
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

    bool copyFailed = false;
    for (const QString &item : items) {
        if (isCancelled(job))
            return;
        if (!copyItem(job, item, source))
            copyFailed = true;
    }
    if (isCancelled(job))
        return;

    writeChecksumFileForVolume(volume);
    TWLog::appendLog(QStringLiteral("Volume copy finished"));
    const bool growl = m_preferences.actionGrowl() == 1;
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
    QVariantMap settings;
    settings.insert(QStringLiteral("source"), source);
    settings.insert(QStringLiteral("destinations"), QStringList{target});
    settings.insert(QStringLiteral("operationtype"), QStringLiteral("copy"));
    settings.insert(QStringLiteral("delegate"), QVariant::fromValue(static_cast<TWFileCopyDelegate *>(this)));
    settings.insert(QStringLiteral("object"), QVariant::fromValue(job->volume.get()));
    job->currentTargets = {index};
    fileCopyVerificationFailed(settings, target);
    job->lost[static_cast<std::size_t>(index)] = true;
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
        if (!now.valid || now.device != reserved.device || now.inode != reserved.inode) {
            recordLostDestination(job, index, source, job->folders[index] + relative);
            ++lostCount;
        }
    }
    return lostCount;
}

bool TransferController::copyItem(const std::shared_ptr<Job> &job, const QString &item, const QString &relativeSource)
{
    if (isCancelled(job))
        return false;
    QString relative = item.mid(relativeSource.size());
    if (!relative.startsWith(QLatin1Char('/')))
        relative.prepend(QLatin1Char('/'));
    const QFileInfo info(item);
    const bool isFolder = info.isDir() && !info.isSymLink();

    // Destinations that vanished (unmounted, removed) are reported once and left out from then on.
    recordLostDestinations(job, item, relative);
    const auto remainingTargets = [job, &relative](QStringList &targets, std::vector<int> &indices) {
        targets.clear();
        indices.clear();
        for (int index = 0; index < job->folders.size(); ++index) {
            if (job->lost[static_cast<std::size_t>(index)])
                continue;
            targets.append(job->folders[index] + relative);
            indices.push_back(index);
        }
    };
    QStringList targets;
    std::vector<int> indices;
    remainingTargets(targets, indices);

    if (isFolder) {
        for (std::size_t position = 0; position < indices.size(); ++position) {
            const QString &target = targets[static_cast<qsizetype>(position)];
            if (!pathExists(target) && !TWFileManager::createDirectory(target))
                recordLostDestination(job, indices[position], item, target);
        }
        for (const QString &name : listing(item)) {
            if (isCancelled(job))
                return false;
            if (!copyItem(job, item + QLatin1Char('/') + name, relativeSource))
                return false;
        }
        return true;
    }

    if (targets.isEmpty()) {
        TWLog::appendLog(QStringLiteral("Error: no destination left for %@"), item);
        return false;
    }
    for (const QString &target : targets) {
        if (pathExists(target))
            TWFileManager::removeFile(target);
    }
    const int verificationType = static_cast<int>(m_preferences.checksumFormat()) + 1;
    const QVariant object = QVariant::fromValue(job->volume.get());
    job->currentTargets = indices;
    job->currentSource = item;
    bool copied = m_hooks.copyFile(item, targets, verificationType, this, object);
    // A destination that vanished during the copy stops the copy for all; it is reported and the file is
    // copied again to the others.
    if (!copied && !isCancelled(job) && recordLostDestinations(job, item, relative) > 0) {
        remainingTargets(targets, indices);
        if (targets.isEmpty())
            return false;
        job->currentTargets = indices;
        copied = m_hooks.copyFile(item, targets, verificationType, this, object);
    }
    return copied;
}

bool TransferController::copyFileVerified(const QString &source,
                                          const QStringList &targets,
                                          int verificationType,
                                          TWFileCopyDelegate *delegate,
                                          const QVariant &object)
{
    Job *job = t_currentJob;
    const auto createDirectory = [job](const QString &folder) {
        if (job) {
            bool insideReserved = false;
            for (int index = 0; index < job->folders.size(); ++index) {
                const QString &reservedFolder = job->folders[index];
                if (folder != reservedFolder && !folder.startsWith(reservedFolder + QLatin1Char('/')))
                    continue;
                const FolderId now = folderId(reservedFolder);
                const FolderId &reserved = job->folderIds[static_cast<std::size_t>(index)];
                insideReserved = now.valid && now.device == reserved.device && now.inode == reserved.inode;
                break;
            }
            if (!insideReserved)
                return false;
        }
        return TWFileManager::createDirectory(folder, std::chrono::seconds(10));
    };
    return TWVerifiedCopy::copyFileWithProgress(
        source, targets, verificationType, delegate, object, {}, createDirectory);
}

bool TransferController::createDiskImage(const QString &imagePath, const QString &volumePath)
{
    const QString listingText
        = TWTaskEx::stringFromTask(QStringLiteral("/usr/sbin/diskutil"), {QStringLiteral("list"), volumePath});
    const QStringList lines = listingText.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return false;
    const QString device = lines.first().section(QLatin1Char(' '), 0, 0).trimmed();
    const QStringList arguments{QStringLiteral("convert"),
                                device,
                                QStringLiteral("-format"),
                                QStringLiteral("UDRO"),
                                QStringLiteral("-o"),
                                imagePath};
    // A device that only an administrator may read is read through the privileged helper.
    if (::geteuid() != 0 && pathExists(device) && ::access(nativePath(device).constData(), R_OK) != 0) {
        const int started
            = TWAuthorization::sharedController()->authExecTask(QStringLiteral("/usr/bin/hdiutil"), arguments);
        TWLog::appendLog(QStringLiteral("Disk image creation output: %@"),
                         QStringLiteral("privileged conversion started: %1").arg(started));
        return started == 0 && pathExists(imagePath);
    }
    TWTaskRef task;
    const QString output = TWTaskEx::stringFromTask(QStringLiteral("/usr/bin/hdiutil"), arguments, &task);
    TWLog::appendLog(QStringLiteral("Disk image creation output: %@"), output);
    // The image counts only when the tool says it made it and it is there.
    if (!task)
        return false;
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
    if (static_cast<double>(copied) > previous) {
        volume->setProgressValue(static_cast<double>(copied));
        if (static_cast<double>(copied) - previous > static_cast<double>(kTableReloadBytes)) {
            reloadVolumeTable(false);
        }
    }
    volume->timeEstimate().setCurrentValue(static_cast<double>(copied));
    const float fraction = totalProgressForAllVolumes();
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

bool TransferController::fileCopyShouldContinue(QVariantMap &settings)
{
    TWVolume *volume = volumeOf(settings);
    if (t_currentJob && t_currentJob->cancelled)
        return false;
    return !volume || volume->status() != TWVolume::kStatusCanceled;
}

bool TransferController::fileCopyVerificationFailed(QVariantMap &settings, const QString &file)
{
    TWVolume *rawVolume = volumeOf(settings);
    if (!rawVolume)
        return false;
    std::shared_ptr<TWVolume> volume;
    for (const std::shared_ptr<TWVolume> &listed : dataArray()) {
        if (listed.get() == rawVolume)
            volume = listed;
    }
    if (!volume && t_currentJob && t_currentJob->volume.get() == rawVolume)
        volume = t_currentJob->volume;
    if (!volume)
        return false;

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
        const QFileInfo source(settings.value(QStringLiteral("source")).toString());
        const bool broken = !copy.exists() || copy.size() != source.size();
        if (broken && position >= 0 && position < static_cast<qsizetype>(job->currentTargets.size())) {
            const int index = job->currentTargets[static_cast<std::size_t>(position)];
            if (index >= 0 && index < static_cast<int>(job->lost.size()))
                job->lost[static_cast<std::size_t>(index)] = true;
        }
    }
    return true;
}

void TransferController::fileCopyFinished(QVariantMap &settings)
{
    TWLog::appendLog(QStringLiteral("File copy finished: %@"), settings.value(QStringLiteral("source")));
    TWVolume *volume = volumeOf(settings);
    Job *job = t_currentJob;
    if (!volume || (job && job->cancelled))
        return;
    const QStringList digests = settings.value(QStringLiteral("destChecksums")).toStringList();
    const QString fileName = QFileInfo(settings.value(QStringLiteral("source")).toString()).fileName();
    const qsizetype destinationCount = volume->destinations().size();
    for (qsizetype position = 0; position < digests.size(); ++position) {
        // Targets are the destinations still in the job, so each maps back to its destination's index.
        int index = static_cast<int>(position);
        if (job && job->volume.get() == volume && position < static_cast<qsizetype>(job->currentTargets.size()))
            index = job->currentTargets[static_cast<std::size_t>(position)];
        if (index < destinationCount)
            volume->recordChecksum(index, fileName, digests[position]);
    }
}

float TransferController::totalProgressForAllVolumes() const
{
    float sum = 0;
    int counted = 0;
    for (const std::shared_ptr<TWVolume> &volume : dataArray()) {
        const std::int64_t status = volume->status();
        if (status < TWVolume::kStatusError)
            continue;
        ++counted;
        if (status == TWVolume::kStatusCopying) {
            const double maximum = volume->progressMaxValue();
            if (maximum > 0)
                sum += static_cast<float>(volume->progressValue() / maximum);
        } else if (status == TWVolume::kStatusDone || status == TWVolume::kStatusFinishing) {
            sum += 1.0f;
        }
    }
    if (counted == 0)
        return 1.0f;
    return sum / static_cast<float>(counted);
}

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

void TransferController::writeChecksumFileForVolume(const std::shared_ptr<TWVolume> &volume)
{
    try {
        const QStringList destinations = volume->destinations();
        const QList<QHash<QString, QString>> checksums = volume->destChecksums();
        for (qsizetype index = 0; index < std::min(destinations.size(), checksums.size()); ++index) {
            const QHash<QString, QString> &entries = checksums[index];
            if (entries.isEmpty())
                continue;
            QStringList names = entries.keys();
            std::sort(names.begin(), names.end());
            QByteArray text;
            for (const QString &name : names)
                text += entries.value(name).toUtf8() + '\t' + name.toUtf8() + '\n';
            QString error;
            if (!platform::SafeFile::write(destinations[index] + QStringLiteral("/checksums.txt"), text, &error))
                TWLog::appendLog(QStringLiteral("Error writing checksum to disk: %@"), error);
        }
    } catch (const std::exception &exception) {
        TWException::logException(exception, "writeChecksumFileForVolume:");
    }
}

void TransferController::verifyVolume(const std::shared_ptr<TWVolume> &volume)
{
    if (volume)
        verifyImages(currentJobFor(volume.get()), volume);
}

void TransferController::verifyImages(const std::shared_ptr<Job> &job)
{
    verifyImages(job, job->volume);
}

void TransferController::verifyImages(const std::shared_ptr<Job> &job, const std::shared_ptr<TWVolume> &volume)
{
    // A volume queued anew or cancelled meanwhile is no longer this verification's to finish.
    const auto stopped
        = [job, volume] { return (job && job->cancelled) || volume->status() == TWVolume::kStatusCanceled; };
    const auto finishOnMain = [this, job, volume, stopped] {
        if (stopped())
            return;
        const std::int64_t status = volume->status();
        if (status == TWVolume::kStatusCopying || status == TWVolume::kStatusVerifying)
            volume->setStatus(TWVolume::kStatusDone);
        onMain([this, job, volume] { finishJob(volume, job); }, true);
    };
    if (m_preferences.verifyFileSizes() == 1) {
        TWLog::appendLog(QStringLiteral("Verifying file sizes for volume %@"), volume->name());
        volume->setStatus(TWVolume::kStatusVerifying);
        reloadVolumeTable(true);
    }
    if (m_preferences.verifyFileChecksums() != 1) {
        finishOnMain();
        return;
    }
    TWLog::appendLog(QStringLiteral("Verifying file checksums for volume %@"), volume->name());
    const QStringList images = volume->destinations();
    const qsizetype imageCount
        = std::count_if(images.cbegin(), images.cend(), [](const QString &path) { return !path.isEmpty(); });
    volume->incrementMaxProgress(static_cast<double>(imageCount) * static_cast<double>(volume->totalMediaUsage()));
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
        if (status != 0) {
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

void TransferController::startDoneFlagCheck(const std::shared_ptr<TWVolume> &volume)
{
    startWorker([this, volume] { checkDoneFlagForVolume(volume); });
}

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
            if (isLater(modificationTime(item), flagTime)) {
                TWFileManager::removeFile(flag);
                return;
            }
            const QFileInfo info(item);
            if (info.isDir() && !info.isSymLink() && !TWFileManager::isPackageAtPath(item))
                folders.append(item);
        }
    }
    if (volume->status() <= TWVolume::kStatusWaiting) {
        volume->setStatus(TWVolume::kStatusDone);
        reloadVolumeTable(true);
    }
}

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
