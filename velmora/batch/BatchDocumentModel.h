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

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform {
class Movie;
class Track;
} // namespace platform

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
    // The frame rate every written movie is conformed to: the last conform record's; 0 when none. A
    // cancelled run takes the conform records out of the queue it keeps: the movies it wrote are conformed
    // already, and a second conform would change their rate again.
    double conformFPS() const;

    // Replays every record on the movie (run thread or main thread): the movie goes into each call's movie
    // slot. Answers, in queue order, the records whose operation answered failure (it did not apply, or found
    // nothing to act on where it needed something): each description, with ": " and the reason the
    // operation logged last when it logged one.
    QStringList processQueueForMovie(const std::shared_ptr<platform::Movie> &movie);

    // ---- The movie loaded for processing (main thread) --------------------------------------------------
    void loadMovieForProcessing(const QString &path);
    void unloadProcessingMovie();
    std::shared_ptr<platform::Movie> processMovie() const;
    // Why the last load gave no movie (empty after a load that gave one).
    QString processMovieError() const;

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

    // ---- Movie settings panel (main thread) -------------------------------------------------------------
    // What the panel shows of the movie loaded for processing.
    struct MovieSettings
    {
        int apertureIndex = 0;
        bool autoPlay = false;
        bool autoClose = false;
        bool autoQuit = false;
        bool controllerHidden = false;
        QString conformText;
    };
    // The settings of the loaded movie; none without one.
    std::optional<MovieSettings> movieSettings() const;
    // The aperture pop-up: 'clas' 0, 'clea' 1, 'prod' 2, 'enco' 3 (any other code shows as 0, any index
    // above 2 records 'enco').
    static int apertureIndexForMode(uint32_t mode);
    static uint32_t apertureModeForIndex(int index);
    // Each records its edit with the control's state at that moment.
    void movieSettingsFlop();
    void movieSettingsFlip();
    void movieSettingsRotateRight();
    void movieSettingsRotateLeft();
    void movieSettingsAutoQuitToggle(bool on);
    void movieSettingsAutoCloseToggle(bool on);
    void movieSettingsAutoplayToggle(bool on);
    void movieSettingsControllerShowHide(bool hidden);
    void movieSettingsApertureChange(int index);

    // ---- Timecode panel (main thread) -------------------------------------------------------------------
    // Row 0 of the format matrix records a counter with the start text's leading integer; any other row
    // completes the start text as a timecode and records it with the reel and the three boxes. A text that
    // does not complete to four fields presents "Invalid timecode format" and records nothing (false).
    bool updateTimecode(
        int formatRow, const QString &start, const QString &reel, bool dropFrame, bool negative, bool limit24Hours);

    // ---- Encoding-attribute panel (main thread) ---------------------------------------------------------
    // The rows of the loaded movie's first video track; none without one.
    void loadImageDescriptionExtensions();
    const QVariantList &attributeArray() const { return m_attributeArray; }
    // The names the add menu offers with the present rows (Gamma and Color only while neither is present).
    QStringList addAttributeMenuTitles() const;
    // Records and appends the rows the name adds ("Fields" adds two); false for a name that adds none.
    bool addAttribute(const QString &title);
    // A value edited in the table; "(various)" records nothing (false).
    bool setAttributeValue(int row, const QVariant &value);
    // Records the removal of the row and takes it out of the table.
    bool removeAttributeAtIndex(int row);

    // ---- Quick tasks panel (main thread) ----------------------------------------------------------------
    static constexpr int quickTaskCount = 29;
    // The explanation of a tag; null outside 1 to 29.
    static QString quickTaskExplanationForTag(int tag);
    // What performing a tag did: queued its record, or needs a folder first (tags 7 and 23).
    enum class QuickTaskStep { Queued, NeedsTHMFolder, NeedsMovieFolder };
    // Records the tag's task (tag 6 with the clock given as the time it is queued) and presents
    // "Quick Task queued", or asks the window for a folder first.
    QuickTaskStep performQuickTask(int tag, const QDateTime &now);
    // The folder panel of tag 7 or 23 ended with the folder: records the task and presents "Quick Task
    // queued". An empty folder (a cancelled panel) records and presents nothing.
    void quickTaskFolderChosen(QuickTaskStep step, const QString &folder);

    // ---- Operations the batch shares with the editor ------------------------------------------------------
    // Typed timecode as a movie time text at the time scale (frames × 100 as the fraction).
    static QString qtTimeStringFromFormatString(const QString &text, int32_t timeScale);
    // Sample count × time scale ÷ duration of the track's media; 30 when that cannot be told.
    static float frameRateForMedia(const platform::Track &track);
    // The duration of the media's first sample; 0 when there is none.
    static int32_t trackFrameDuration(const platform::Track &track);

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
    virtual void reloadAttributeTable() {}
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
    // One movie, all or nothing: the queue replayed and the conform applied to the movie as loaded, which is
    // written to its output only when all of them applied. A failure adds "<source> (<reason>)".
    void processFile(const QString &source, const RunSettings &settings, QStringList &failures);
    // Answers why the movie was not written; empty when it was.
    QString applyEditsAndWrite(const std::shared_ptr<platform::Movie> &movie,
                               const QString &source,
                               const RunSettings &settings);
    // Conforms the movie to the target rate and rebuilds its timecode track at the new rate (a movie at
    // that rate already is left as it is); false with the reason when any of it fails or the movie has no
    // rate.
    static bool conformMovie(platform::Movie &movie, double targetRate, QString *reason);
    // After a cancelled run (the window's queue table is reloaded by the caller).
    void dropConformRecords();
    void endProgress(bool cancelled, const QStringList &failures);
    void onMainThread(const std::function<void()> &work);

    mutable std::mutex m_listsLock;
    QStringList m_fileArray;
    std::vector<TWQueuedTask> m_taskQueue;
    QStringList m_failedFiles;

    mutable std::mutex m_movieLock;
    std::shared_ptr<platform::Movie> m_processMovie;
    QString m_processMovieError;

    QVariantList m_metaArray;
    QVariantList m_attributeArray;
    bool m_needsFlattening = false;
    std::atomic<bool> m_processingCancelled{false};
    std::atomic<bool> m_processing{false};
    std::thread m_runThread;
    BatchWriteOptions m_writeOptions;
};

} // namespace velmora
