/*
 * Keeps the batch's files, queued edits and failures, replays the edits on a movie, and loads that
 * movie. The lists sit behind one lock and the loaded movie with its error text behind another;
 * getters answer copies, so callers work on them without holding a lock. Queue changes finish
 * under the lock before the table is asked to reload. For each file a run calls
 * loadMovieForProcessing, takes the result with processMovie, and hands it to
 * processQueueForMovie, which answers the edits that failed.
 */
#include "BatchDocumentModel.h"

#include "Format.h"
#include "MainThread.h"
#include "Movie.h"
#include "SystemLog.h"
#include "TWLog.h"

#include <QFileInfo>

#include <vector>

namespace velmora {

BatchDocumentModel::BatchDocumentModel() = default;

BatchDocumentModel::~BatchDocumentModel()
{
    // The run uses this object to its end: a cancelled run finishes the file in hand first.
    if (m_runThread.joinable()) {
        cancelProgress();
        // The wait also joins the thread: destroying a std::thread that is still joinable ends the
        // program.
        waitForBatchProcess();
    }
}

void BatchDocumentModel::onMainThread(const std::function<void()> &work)
{
    // The flag makes the caller wait until the work is done. processFile depends on this: it reads
    // the loaded movie right after asking for the load.
    platform::MainThread::perform(work, true);
}

// ---- Lists --------------------------------------------------------------------------------------------------

QStringList BatchDocumentModel::fileArray() const
{
    std::lock_guard lock(m_listsLock);
    return m_fileArray;
}

void BatchDocumentModel::setFileArray(const QStringList &files)
{
    std::lock_guard lock(m_listsLock);
    m_fileArray = files;
}

std::vector<TWQueuedTask> BatchDocumentModel::taskQueue() const
{
    std::lock_guard lock(m_listsLock);
    // The records are copied but their calls are shared pointers, so an argument set through the
    // copy is set in the queue's call as well.
    return m_taskQueue;
}

void BatchDocumentModel::setTaskQueue(const std::vector<TWQueuedTask> &queue)
{
    std::lock_guard lock(m_listsLock);
    m_taskQueue = queue;
}

QStringList BatchDocumentModel::failedFiles() const
{
    std::lock_guard lock(m_listsLock);
    return m_failedFiles;
}

void BatchDocumentModel::setFailedFiles(const QStringList &failures)
{
    std::lock_guard lock(m_listsLock);
    m_failedFiles = failures;
}

bool BatchDocumentModel::addFileToBatch(const QString &path)
{
    TWLog::appendLog(QStringLiteral("Adding file %@ to batch"), path);
    std::lock_guard lock(m_listsLock);
    if (m_fileArray.contains(path)) {
        TWLog::appendLog(QStringLiteral("File already exists in batch list"));
        return true;
    }
    m_fileArray.append(path);
    return true;
}

bool BatchDocumentModel::removeFileAtIndex(int row)
{
    std::lock_guard lock(m_listsLock);
    if (row < 0 || row >= m_fileArray.size())
        return false;
    m_fileArray.removeAt(row);
    return true;
}

// ---- Queue --------------------------------------------------------------------------------------------------

std::shared_ptr<BatchInvocation> BatchDocumentModel::invocationForSelector(const QString &selector,
                                                                           const QString &className)
{
    return BatchInvocation::invocationForSelector(selector, className);
}

void BatchDocumentModel::queueInvocation(const std::shared_ptr<BatchInvocation> &invocation, const QString &description)
{
    {
        // The inner scope releases the lock before the reload. A table that reads taskQueue()
        // while reloading would otherwise wait on a lock its own caller holds.
        std::lock_guard lock(m_listsLock);
        TWQueuedTask task;
        task.desc = description;
        task.invocation = invocation;
        m_taskQueue.push_back(task);
    }
    onMainThread([this] { reloadQueueTable(); });
}

void BatchDocumentModel::queueConform(double frameRate, const QString &description)
{
    {
        std::lock_guard lock(m_listsLock);
        TWQueuedTask task;
        task.desc = description;
        // Such a record has a rate and no call: the replay passes over it, and applyEditsAndWrite
        // applies the rate after the edits.
        task.conformFPS = frameRate;
        m_taskQueue.push_back(task);
    }
    onMainThread([this] { reloadQueueTable(); });
}

bool BatchDocumentModel::removeQueuedTaskAtIndex(int row)
{
    {
        std::lock_guard lock(m_listsLock);
        // The bounds test and the erase share one lock, so the row cannot go out of range between
        // them.
        if (row < 0 || row >= int(m_taskQueue.size()))
            return false;
        m_taskQueue.erase(m_taskQueue.begin() + row);
    }
    onMainThread([this] { reloadQueueTable(); });
    return true;
}

bool BatchDocumentModel::isSubmitEnabled() const
{
    std::lock_guard lock(m_listsLock);
    return !m_taskQueue.empty();
}

double BatchDocumentModel::conformFPS() const
{
    std::lock_guard lock(m_listsLock);
    // Searching from the back lets the newest record win: with 24 and then 25 queued the answer is
    // 25, and once the 25 is removed it is 24.
    for (auto task = m_taskQueue.rbegin(); task != m_taskQueue.rend(); ++task)
        if (task->isConformRecord())
            return task->conformFPS;
    return 0.0;
}

void BatchDocumentModel::dropConformRecords()
{
    std::lock_guard lock(m_listsLock);
    std::erase_if(m_taskQueue, [](const TWQueuedTask &task) { return task.isConformRecord(); });
}

QStringList BatchDocumentModel::processQueueForMovie(const std::shared_ptr<platform::Movie> &movie)
{
    // The lines an operation gives up with, which say nothing of why.
    static const QStringList kGivingUp = {QStringLiteral("Error - bailing out...")};
    QStringList failed;
    // Walking a copy leaves the lists lock free while the operations run, however long they take.
    for (const TWQueuedTask &task : taskQueue()) {
        if (!task.invocation) {
            // Conform records also come this way, as they hold no call; they are not counted as
            // failures.
            TWLog::appendLog(QStringLiteral("Unable to find invocation"));
            continue;
        }
        BatchInvocation &call = *task.invocation;
        const int movieIndex = call.movieArgumentIndex();
        // A negative index means that the call has no slot for a movie, and it is invoked with its
        // arguments as recorded.
        if (movieIndex >= 0) {
            platform::SystemLog::write(QStringLiteral("placeholder found"));
            call.setArgument(movie, movieIndex);
        }
        // A failing operation does not stop the replay; the record stays in the queue.
        const TWLog::LineCapture log;
        if (!call.invoke().failed())
            continue;
        QString reason;
        // Reads the log backwards for the last line that says something. If "No video track" is
        // followed by "Error - bailing out...", the second is passed over and a task "Flip" is
        // reported as "Flip: No video track". Without a usable line the description stands alone.
        for (auto line = log.lines().rbegin(); line != log.lines().rend() && reason.isEmpty(); ++line)
            if (!kGivingUp.contains(*line))
                reason = *line;
        failed.append(reason.isEmpty() ? task.desc : platform::format(QStringLiteral("%@: %@"), task.desc, reason));
    }
    return failed;
}

// ---- The movie loaded for processing ----------------------------------------------------------------------

void BatchDocumentModel::loadMovieForProcessing(const QString &path)
{
    std::lock_guard lock(m_movieLock);
    // The old movie and error go first, so a failed load cannot leave the previous file's movie in
    // place to be edited as if it were this one.
    m_processMovie.reset();
    m_processMovieError.clear();
    const QString unable = QStringLiteral("Unable to init QuickTime movie for batch processing");
    if (!platform::Movie::canOpen(path)) {
        TWLog::appendLogAndPrint(unable);
        m_processMovieError = unable;
        return;
    }
    platform::Movie::OpenResult opened = platform::Movie::open(path);
    if (!opened.movie) {
        TWLog::appendLog(QStringLiteral("%@"), opened.errorText);
        TWLog::appendLogAndPrint(unable);
        // The text starts with the fixed message, so it is not empty even when the opener gave no
        // detail. processFile counts a file as failed only when its reason is not empty.
        m_processMovieError = platform::format(QStringLiteral("%@: %@"), unable, opened.errorText);
        return;
    }
    opened.movie->setIdlingEnabled(false);
    m_processMovie = opened.movie;
}

void BatchDocumentModel::unloadProcessingMovie()
{
    std::lock_guard lock(m_movieLock);
    m_processMovie.reset();
    m_processMovieError.clear();
}

QString BatchDocumentModel::processMovieError() const
{
    std::lock_guard lock(m_movieLock);
    return m_processMovieError;
}

std::shared_ptr<platform::Movie> BatchDocumentModel::processMovie() const
{
    std::lock_guard lock(m_movieLock);
    // The shared pointer keeps the movie alive for the caller even if it is unloaded or replaced
    // meanwhile.
    return m_processMovie;
}

} // namespace velmora
