#pragma once

// What a batch document holds and does without its window: the list of movie files, the queue of recorded
// edits and their replay, the movie loaded for processing and the edit panels' rows, and the run that
// replays the queue on every movie and writes each one in place, beside its file or into a folder.
//
// Threads: the main thread owns the panels' rows and records edits; the lists (files, queue, failures) are
// read and changed under one lock, and the movie loaded for processing under another, so the run thread may
// read them. The run thread does every load, unload and interface change through the main thread and waits
// for it; it holds the loaded movie (attached to it) only between a load and the next. The window's side is
// the protected hooks below, each called on the main thread.

#include "BatchWriter.h"
#include "TWQueuedTask.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
class Movie;
}

namespace velmora {

class BatchDocumentModel
{
public:
    // The output modes of "batchUpdateType".
    enum OutputMode { InPlace = 0, BesideSource = 1, IntoFolder = 2 };

    BatchDocumentModel();
    virtual ~BatchDocumentModel();
    BatchDocumentModel(const BatchDocumentModel &) = delete;
    BatchDocumentModel &operator=(const BatchDocumentModel &) = delete;

    // ---- Lists (any thread) -----------------------------------------------------------------------------
    QStringList fileArray() const;
    void setFileArray(const QStringList &files);
    std::vector<TWQueuedTask> taskQueue() const;
    void setTaskQueue(const std::vector<TWQueuedTask> &queue);
    QStringList failedFiles() const;
    void setFailedFiles(const QStringList &failures);

    // Appends the path unless it is listed already (exact comparison); true in both cases.
    bool addFileToBatch(const QString &path);
    // Removes the path at the row; false for a row outside the list.
    bool removeFileAtIndex(int row);

    // ---- Queue (main thread) ----------------------------------------------------------------------------
    static std::shared_ptr<BatchInvocation> invocationForSelector(const QString &selector, const QString &className);
    // Appends {description, call}; the queue table and the submit button follow.
    void queueInvocation(const std::shared_ptr<BatchInvocation> &invocation, const QString &description);
    // Appends a conform record; its rate becomes the pending conform rate.
    void queueConform(double frameRate, const QString &description);
    // Deletes the record; deleting a conform record makes the rate of the last conform record left pending
    // (none: no conform).
    bool removeQueuedTaskAtIndex(int row);
    // The submit button is enabled exactly when the queue holds a record.
    bool isSubmitEnabled() const;
    // The frame rate every written movie is conformed to: the last conform record's; 0 when none.
    double conformFPS() const;

    // Replays every record on the movie (run thread or main thread): the movie goes into each call's movie
    // slot. Answers the descriptions of the records whose operation answered failure, in queue order.
    QStringList processQueueForMovie(const std::shared_ptr<platform::Movie> &movie);

    // ---- The movie loaded for processing (main thread) --------------------------------------------------
    void loadMovieForProcessing(const QString &path);
    void unloadProcessingMovie();
    std::shared_ptr<platform::Movie> processMovie() const;

    // ---- Metadata panel (main thread) -------------------------------------------------------------------
    // Title, Copyright, then the movie's own metadata rows; none without a movie.
    void loadMetadataForMovie(platform::Movie *movie);
    const QVariantList &metaArray() const { return m_metaArray; }
    // "Group: Name" of the first "metadata.plist" entry with the key; empty for none, a null key, or with
    // "rawMetadataKeys" at 1.
    QString descriptionForMetadataKey(const QString &key) const;
    // The groups of "metadata.plist": {"name", "keys": [{"key", "name"}]}.
    static QVariantList metadataGroups();
    // A value edited in the table: recorded as a set of the row's key, stored in the row. The Copyright row
    // records a set of the movie's copyright key, which the metadata operations apply to every place the
    // movie keeps its copyright.
    bool setMetadataValue(int row, const QString &value);
    // Records the set ("Add metadata %@=%@") and appends the row {"value", "key"}, with its "description"
    // when asked and known. Answers the row of the table that edits the key (the first with that key).
    int addMetdataKey(const QString &key, const QString &value, bool withDescription);
    // Records the removal of the row and takes it out of the table.
    bool removeMetaDataAtIndex(int row);

    // ---- Conform panel (main thread) --------------------------------------------------------------------
    // The typed rate with "," read as "."; 0 when it is not a number of at least 1.
    static double conformRateFromText(const QString &typed, QString *normalised = nullptr);
    // Queues "Conform movie to %@ fps"; false (nothing queued) for a rate below 1.
    bool conformFrameRate(const QString &typed);

    // ---- Run ------------------------------------------------------------------------------------------------
    // Starts the run thread; false when a run is under way.
    bool startBatchProcess(int mode);
    bool isProcessing() const { return m_processing.load(); }
    // Waits for the run thread to end, keeping the main thread's events flowing.
    void waitForBatchProcess();
    // The run's body: every file of the list in order (see the class comment). The mode is the sheet's.
    void batchProcessOnThread(int mode);
    // The progress sheet's Cancel: the file in hand is finished, the next is not begun.
    void cancelProgress();
    bool processingCancelled() const { return m_processingCancelled.load(); }
    bool needsFlattening() const { return m_needsFlattening; }
    // The output of a source in modes 1 and 2.
    static QString outputPathForSource(const QString &source,
                                       int mode,
                                       const QString &extension,
                                       const QString &folder);
    // Seams of the writer (the file-system test, a step hook); "nonHFSResave" is read at each run.
    BatchWriteOptions &writeOptions() { return m_writeOptions; }

protected:
    // The window's side; each is called on the main thread.
    virtual void reloadQueueTable() {}
    virtual void reloadMetadataTable() {}
    virtual void showProgress() {}
    virtual void setMaxProgress(double maxValue) { (void)maxValue; }
    virtual void incrementProgress() {}
    virtual void updateProgressLabel(const QString &text) { (void)text; }
    virtual void hideProgress() {}
    virtual void presentAlert(const QString &message, const QString &informativeText)
    {
        (void)message;
        (void)informativeText;
    }
    // The run has ended (after its closing alert).
    virtual void batchProcessDidEnd() {}
    // A class that overrides these hooks ends a running batch (cancelProgress, waitForBatchProcess) in its
    // own destructor, before its part of the object is gone.

private:
    struct RunSettings
    {
        int mode = InPlace;
        QString extension;
        QString directory;
        bool forceResave = false;
    };
    void processFile(const QString &source, const RunSettings &settings, QStringList &failures);
    // Conforms the written file from the source rate to the target rate and rebuilds its timecode track at
    // the new rate; false, with the failure logged, when any of it fails or no source rate is known.
    bool conformFile(const QString &path, double sourceRate, double targetRate);
    void endProgress(bool cancelled, const QStringList &failures);
    void onMainThread(const std::function<void()> &work);

    mutable std::mutex m_listsLock;
    QStringList m_fileArray;
    std::vector<TWQueuedTask> m_taskQueue;
    QStringList m_failedFiles;

    mutable std::mutex m_movieLock;
    std::shared_ptr<platform::Movie> m_processMovie;

    QVariantList m_metaArray;
    bool m_needsFlattening = false;
    std::atomic<bool> m_processingCancelled{false};
    std::atomic<bool> m_processing{false};
    std::thread m_runThread;
    BatchWriteOptions m_writeOptions;
};

} // namespace velmora
