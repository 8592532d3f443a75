// The batch run: every movie of the list loaded, the queue replayed on it, the movie written as the mode
// says, with the pending conform applied, and the failures listed for the closing alert.
#include "BatchDocumentModel.h"

#include "Format.h"
#include "MainThread.h"
#include "Movie.h"
#include "TWConformController.h"
#include "TWFileManager.h"
#include "TWLog.h"
#include "TWQuickTime.h"
#include "TWTimecodeController.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace velmora {

QString BatchDocumentModel::outputPathForSource(const QString &source,
                                                int mode,
                                                const QString &extension,
                                                const QString &folder)
{
    const QFileInfo info(source);
    const QString name = info.fileName();
    if (mode == IntoFolder)
        return QDir(folder).filePath(name);
    // In place, and for any mode other than the two named ones, the output is the source itself.
    if (mode != BesideSource)
        return source;
    // The batch extension goes between the stem and the path extension. With "-new",
    // "/films/clip.mov" has its dot at 4, splits into "clip" and "mov", and becomes
    // "/films/clip-new.mov"; in "a.b.mov" only the last dot counts.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 belongs to the name: ".clip" is all stem and becomes ".clip-new".
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString pathExtension = dot > 0 ? name.mid(dot + 1) : QString();
    QString output = stem + extension;
    if (!pathExtension.isEmpty())
        output += QLatin1Char('.') + pathExtension;
    return info.dir().filePath(output);
}

bool BatchDocumentModel::startBatchProcess(int mode)
{
    // Testing and setting in one step means that two callers cannot both start a run.
    if (m_processing.exchange(true))
        return false;
    // A thread that has finished stays joinable until it is joined, and assigning over a joinable
    // std::thread ends the program. The flag was clear, so the old run's body is already over and
    // this wait is short.
    if (m_runThread.joinable())
        m_runThread.join();
    m_runThread = std::thread([this, mode] {
        batchProcessOnThread(mode);
        // Cleared before the wake-up below, so that a waiting main thread finds the flag down when
        // it tests it again.
        m_processing = false;
        // Wakes a main thread that waits for the run.
        platform::MainThread::perform([] {}, false);
    });
    return true;
}

void BatchDocumentModel::waitForBatchProcess()
{
    if (!m_runThread.joinable())
        return;
    // A plain join on the main thread would lock up: the run thread hands work to the main thread
    // and waits for it. Events are therefore served until the run is over, and only then is the
    // thread joined.
    platform::MainThread::runUntil([this] { return !m_processing.load(); }, 10);
    m_runThread.join();
}

void BatchDocumentModel::cancelProgress()
{
    // Only a request: the run looks at the flag between files, so a movie being edited or written
    // is not interrupted.
    m_processingCancelled = true;
    onMainThread([this] { updateProgressLabel(QStringLiteral("Cancelling...")); });
}

void BatchDocumentModel::batchProcessOnThread(int mode)
{
    // An exception that left a thread's function would end the program. It is logged instead, and
    // the run closes like a cancelled one, without a closing alert.
    try {
        setFailedFiles({});
        platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
        // The settings are read once, so changing the defaults during a run does not give later
        // files a different output.
        RunSettings settings;
        settings.mode = mode;
        settings.extension = defaults.stringForKey(QStringLiteral("batchExtension"));
        settings.directory = defaults.stringForKey(QStringLiteral("batchDirectory"));
        settings.forceResave = defaults.integerForKey(QStringLiteral("batchForceResave")) == 1;
        m_writeOptions.nonHFSResave = defaults.boolForKey(QStringLiteral("nonHFSResave"));

        // The run works through this copy; files added or removed meanwhile do not affect it, and
        // the progress maximum stays right.
        const QStringList files = fileArray();
        // A cancel left over from the previous run would otherwise stop this one before its first
        // file.
        m_processingCancelled = false;
        onMainThread([this, count = files.size()] {
            showProgress();
            setMaxProgress(double(count));
        });

        QStringList failures;
        bool stopped = false;
        if (mode == IntoFolder) {
            if (!QFileInfo(settings.directory).isDir())
                TWFileManager::createDirectory(settings.directory, TWFileManager::Seconds(10));
            // Tested again after the attempt to create it: whether the folder now exists decides,
            // not what the attempt answered.
            if (!QFileInfo(settings.directory).isDir()) {
                onMainThread([this, folder = settings.directory] {
                    presentAlert(QStringLiteral("Unable to process batch"),
                                 platform::format(QStringLiteral("Directory %@ does not exist."), folder));
                });
                stopped = true; // ends as a cancelled run: the queue stays, no closing alert
            }
        }
        if (mode == InPlace && settings.forceResave)
            m_needsFlattening = true;
        if (!stopped && (mode == InPlace || mode == BesideSource || mode == IntoFolder)) {
            for (const QString &source : files) {
                if (m_processingCancelled)
                    break;
                processFile(source, settings, failures);
            }
        }
        // A finished run empties the queue even if some files failed. A cancelled one keeps it
        // without its conform records, and one stopped only for want of a folder keeps it whole,
        // since no movie was written.
        const bool cancelled = stopped || m_processingCancelled;
        setFailedFiles(failures);
        if (!cancelled)
            setTaskQueue({});
        else if (m_processingCancelled)
            dropConformRecords();
        onMainThread([this] { reloadQueueTable(); });
        endProgress(cancelled, failures);
    } catch (const std::exception &exception) {
        TWException::logException(exception, "-[TWBatchDocument batchProcessOnThread:]");
        endProgress(true, {});
    }
}

void BatchDocumentModel::processFile(const QString &source, const RunSettings &settings, QStringList &failures)
{
    const QString name = QFileInfo(source).fileName();
    onMainThread([this, name, source] {
        updateProgressLabel(platform::format(QStringLiteral("Processing %@..."), name));
        loadMovieForProcessing(source);
    });
    // The movie loaded on the main thread is this thread's until the next load. It is the movie's private
    // copy: every edit goes to it, and it is written out only when every edit applied, so a file is either
    // left as it was or has them all.
    std::shared_ptr<platform::Movie> movie = processMovie();
    // Without a movie the load's error is the reason, so a file that did not open is listed like
    // one whose edit failed.
    const QString reason = movie ? applyEditsAndWrite(movie, source, settings) : processMovieError();
    // Drops only this thread's reference; the model keeps the movie until the next load or unload.
    movie.reset();
    if (!reason.isEmpty())
        failures.append(platform::format(QStringLiteral("%@ (%@)"), source, reason));
    // Failed files count as well, so the bar reaches its maximum when every file has been tried.
    onMainThread([this] { incrementProgress(); });
}

QString BatchDocumentModel::applyEditsAndWrite(const std::shared_ptr<platform::Movie> &movie,
                                               const QString &source,
                                               const RunSettings &settings)
{
    movie->attachToCurrentThread();
    // A guard, so that the movie is detached on every return below and also when an operation
    // throws.
    struct Detach
    {
        platform::Movie &movie;
        ~Detach() { movie.detachFromCurrentThread(); }
    } detach{*movie};

    // Every edit is tried even after one fails, so the reason names all that failed, joined as
    // "Flip: ...; Crop: ...".
    const QStringList failed = processQueueForMovie(movie);
    if (!failed.isEmpty()) {
        TWLog::appendLog(QStringLiteral("Not written - an edit did not apply: %@"), source);
        return failed.join(QStringLiteral("; "));
    }
    // The conform follows the edits, at the rate of the last conform record.
    const std::vector<TWQueuedTask> queue = taskQueue();
    // Searched here instead of through conformFPS() because the description is needed for the
    // failure text too. Only the last record is applied: with 24 and then 25 queued, the movie is
    // conformed once, to 25.
    const auto conformRecord
        = std::find_if(queue.rbegin(), queue.rend(), [](const TWQueuedTask &task) { return task.isConformRecord(); });
    if (conformRecord != queue.rend()) {
        QString why;
        if (!conformMovie(*movie, conformRecord->conformFPS, &why)) {
            TWLog::appendLog(QStringLiteral("Not written - the conform did not apply: %@"), source);
            return platform::format(QStringLiteral("%@: %@"), conformRecord->desc, why);
        }
    }
    const QString output = outputPathForSource(source, settings.mode, settings.extension, settings.directory);
    QString writeError;
    if (!BatchWriter::writeMovie(*movie,
                                 output,
                                 settings.mode == InPlace ? BatchSaveOperation::Save : BatchSaveOperation::SaveAs,
                                 m_needsFlattening,
                                 m_writeOptions,
                                 &writeError)) {
        TWLog::appendLog(QStringLiteral("Unable to write %@: %@"), output, writeError);
        return platform::format(QStringLiteral("Unable to write %@: %@"), output, writeError);
    }
    // Empty means written; processFile adds no failure for it.
    return QString();
}

bool BatchDocumentModel::conformMovie(platform::Movie &movie, double targetRate, QString *reason)
{
    const double sourceRate = TWQuickTime::fpsForMovie(movie);
    // A movie without video has no rate to conform from.
    if (sourceRate <= 0.0) {
        *reason = QStringLiteral("The movie has no frame rate to conform from.");
        TWLog::appendLog(QStringLiteral("%@"), *reason);
        return false;
    }
    // Both rates are normalised first, so rates that differ only before that count as equal. The
    // movie then keeps its timing and timecode track, and the call still succeeds.
    if (TWConformController::normalisedRate(sourceRate) == TWConformController::normalisedRate(targetRate)) {
        TWLog::appendLog(QStringLiteral("The movie already plays at %f fps"), targetRate);
        return true;
    }
    if (!TWConformController::conformMovie(movie, targetRate, reason))
        return false;
    // Looked up after the conform has succeeded; only the first timecode track is replaced, and a
    // movie without one is done at this point.
    const auto timecodeTracks = movie.tracksOfMediaType(platform::MediaType::timecode);
    // The timecode track is made anew at the new rate, with its start label, flags and reel, as the editor
    // does after its conform.
    if (!timecodeTracks.empty() && !TWTimecodeController::replaceTimecodeTrack(*timecodeTracks.front())) {
        *reason = QStringLiteral("Its timecode track could not be made at the new rate.");
        return false;
    }
    return true;
}

void BatchDocumentModel::endProgress(bool cancelled, const QStringList &failures)
{
    // The sheet goes before the alert and the end hook comes last, all in one piece of main-thread
    // work. The list is captured by value.
    onMainThread([this, cancelled, failures] {
        hideProgress();
        if (!cancelled) {
            if (failures.isEmpty())
                presentAlert(QStringLiteral("Batch complete"), QStringLiteral("Batch processing was successful."));
            else
                presentAlert(QStringLiteral("Batch failed"),
                             platform::format(QStringLiteral("The following files failed to process:\n\n%@"),
                                              failures.join(QLatin1Char('\n'))));
        }
        // Called for cancelled runs too. In a run begun by startBatchProcess the processing flag
        // is still up here, so starting another from this hook is refused.
        batchProcessDidEnd();
    });
}

} // namespace velmora
