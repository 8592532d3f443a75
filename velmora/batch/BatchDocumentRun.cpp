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
    if (mode != BesideSource)
        return source;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString pathExtension = dot > 0 ? name.mid(dot + 1) : QString();
    QString output = stem + extension;
    if (!pathExtension.isEmpty())
        output += QLatin1Char('.') + pathExtension;
    return info.dir().filePath(output);
}

bool BatchDocumentModel::startBatchProcess(int mode)
{
    if (m_processing.exchange(true))
        return false;
    if (m_runThread.joinable())
        m_runThread.join();
    m_runThread = std::thread([this, mode] {
        batchProcessOnThread(mode);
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
    platform::MainThread::runUntil([this] { return !m_processing.load(); }, 10);
    m_runThread.join();
}

void BatchDocumentModel::cancelProgress()
{
    m_processingCancelled = true;
    onMainThread([this] { updateProgressLabel(QStringLiteral("Cancelling...")); });
}

void BatchDocumentModel::batchProcessOnThread(int mode)
{
    try {
        setFailedFiles({});
        platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
        RunSettings settings;
        settings.mode = mode;
        settings.extension = defaults.stringForKey(QStringLiteral("batchExtension"));
        settings.directory = defaults.stringForKey(QStringLiteral("batchDirectory"));
        settings.forceResave = defaults.integerForKey(QStringLiteral("batchForceResave")) == 1;
        m_writeOptions.nonHFSResave = defaults.boolForKey(QStringLiteral("nonHFSResave"));

        const QStringList files = fileArray();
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
        const bool cancelled = stopped || m_processingCancelled;
        setFailedFiles(failures);
        if (!cancelled)
            setTaskQueue({});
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
    // The movie loaded on the main thread is this thread's until the next load.
    std::shared_ptr<platform::Movie> movie = processMovie();
    if (movie)
        movie->attachToCurrentThread();
    const std::vector<TWQueuedTask> queue = taskQueue();
    const double rate = conformFPS();
    // A queue of nothing but the conform: the file is conformed where it lies, not written first.
    const bool conformOnly = settings.mode == InPlace && queue.size() == 1 && queue.front().isConformRecord()
                             && rate != 0.0 && !m_needsFlattening;
    const QString output = outputPathForSource(source, settings.mode, settings.extension, settings.directory);
    // The rate the file is conformed from, known only while its movie is loaded.
    const double sourceRate = movie ? TWQuickTime::fpsForMovie(*movie) : 0.0;

    QStringList operationFailures;
    bool written = false;
    if (movie && !conformOnly) {
        operationFailures = processQueueForMovie(movie);
        QString writeError;
        written
            = BatchWriter::writeMovie(*movie,
                                      output,
                                      settings.mode == InPlace ? BatchSaveOperation::Save : BatchSaveOperation::SaveAs,
                                      m_needsFlattening,
                                      m_writeOptions,
                                      &writeError);
        if (!written)
            TWLog::appendLog(QStringLiteral("Unable to write %@: %@"), output, writeError);
    }
    if (movie)
        movie->detachFromCurrentThread();
    movie.reset();

    if (!conformOnly && !written) {
        failures.append(output);
        for (const QString &description : operationFailures)
            failures.append(platform::format(QStringLiteral("%@ (%@)"), output, description));
        return;
    }
    for (const QString &description : operationFailures)
        failures.append(platform::format(QStringLiteral("%@ (%@)"), output, description));
    if (rate != 0.0 && !conformFile(output, sourceRate, rate))
        failures.append(QFileInfo(output).fileName());
    onMainThread([this] { incrementProgress(); });
}

bool BatchDocumentModel::conformFile(const QString &path, double sourceRate, double targetRate)
{
    // A movie that did not load, or has no video, has no rate to conform from.
    if (sourceRate <= 0.0) {
        TWLog::appendLog(QStringLiteral("No frame rate to conform %@ from"), path);
        return false;
    }
    // The file is not held open while its timing is rewritten.
    onMainThread([this] { unloadProcessingMovie(); });
    if (!TWConformController::conformFile(path, sourceRate, targetRate))
        return false;
    onMainThread([this, path] { loadMovieForProcessing(path); });
    const std::shared_ptr<platform::Movie> movie = processMovie();
    if (!movie)
        return false;
    movie->attachToCurrentThread();
    bool rebuilt = true;
    const auto timecodeTracks = movie->tracksOfMediaType(platform::MediaType::timecode);
    if (!timecodeTracks.empty()) {
        // The timecode track is made anew at the new rate, with its start, flags and reel.
        rebuilt = TWTimecodeController::replaceTimecodeTrack(*timecodeTracks.front());
        if (rebuilt) {
            QString writeError;
            rebuilt = BatchWriter::writeMovie(
                *movie, path, BatchSaveOperation::Save, m_needsFlattening, m_writeOptions, &writeError);
            if (!rebuilt)
                TWLog::appendLog(QStringLiteral("Unable to write %@: %@"), path, writeError);
        }
    }
    movie->detachFromCurrentThread();
    return rebuilt;
}

void BatchDocumentModel::endProgress(bool cancelled, const QStringList &failures)
{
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
        batchProcessDidEnd();
    });
}

} // namespace velmora
