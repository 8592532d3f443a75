// The batch run: every movie of the list loaded, the queue replayed on it, the movie written as the mode
// says, with the pending conform applied, and the failures listed for the closing alert.
#include "BatchDocumentModel.h"

#include "Format.h"
#include "MainThread.h"
#include "Movie.h"
#include "TWFileManager.h"
#include "TWLog.h"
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
    const std::shared_ptr<platform::Movie> movie = processMovie();
    if (movie)
        movie->attachToCurrentThread();
    const std::vector<TWQueuedTask> queue = taskQueue();
    const double rate = conformFPS();
    const bool conformOnly = settings.mode == InPlace && queue.size() == 1 && queue.front().isConformRecord()
                             && rate != 0.0 && !m_needsFlattening;
    const QString output = outputPathForSource(source, settings.mode, settings.extension, settings.directory);

    QStringList operationFailures;
    if (movie && !conformOnly)
        operationFailures = processQueueForMovie(movie);

    const bool conformed = rate == 0.0;

    bool written = false;
    QString writeError;
    if (!movie) {
        writeError = QStringLiteral("The movie could not be opened.");
    } else if (!conformOnly || conformed) {
        written
            = BatchWriter::writeMovie(*movie,
                                      output,
                                      settings.mode == InPlace ? BatchSaveOperation::Save : BatchSaveOperation::SaveAs,
                                      m_needsFlattening,
                                      m_writeOptions,
                                      &writeError);
    }
    if (movie)
        movie->detachFromCurrentThread();

    if (conformOnly && !conformed) {
        // Nothing was written: the file stays as it was.
        failures.append(QFileInfo(output).fileName());
        return;
    }
    if (!written) {
        TWLog::appendLog(QStringLiteral("Unable to write %@: %@"), output, writeError);
        failures.append(output);
    } else if (!conformed) {
        failures.append(QFileInfo(output).fileName());
    }
    for (const QString &description : operationFailures)
        failures.append(platform::format(QStringLiteral("%@ (%@)"), output, description));
    if (written)
        onMainThread([this] { incrementProgress(); });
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
