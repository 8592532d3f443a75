#pragma once

#include "PellorinEditLists.h"
#include "PellorinFrame.h"
#include "PellorinFrameCache.h"
#include "PellorinScan.h"
#include "PellorinSceneDetect.h"
#include "TWTimeEstimate.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class TWTaskEx;

namespace platform {
class FrameGrabber;
class Movie;
} // namespace platform

namespace pellorin {

// What the document asks of its window. Every call comes on the main thread.
class MyDocumentWindow
{
public:
    virtual ~MyDocumentWindow() = default;

    // The progress sheet of a scan: shown indeterminate, then a maximum, values with the remaining time
    // ("%@ remaining"), and its end.
    virtual void showProgressSheet() = 0;
    virtual void endProgressSheet() = 0;
    virtual void setProgressSheetMax(double maxValue) = 0;
    virtual void setProgressSheetValue(double value, const QString &remainingText) = 0;
    virtual void setProgressSheetLabel(const QString &text) = 0;
    // The detection spinner.
    virtual void setSpinnerRunning(bool running) = 0;
    // Around a detection run: locked = the slider and the add button disabled and the recalculate button
    // hidden; unlocked = the slider and the add button enabled.
    virtual void setDetectionControlsLocked(bool locked) = 0;
    // The edit-point list was replaced: reload the table.
    virtual void editPointsDidChange() = 0;
    virtual void setItemCountText(const QString &text) = 0;
    // The sensitivity slider's value now.
    virtual double sensitivitySliderValue() = 0;
    // Tells the user something (a sheet on the window; the caller does not wait for it).
    virtual void presentMessage(const QString &message, const QString &informativeText) = 0;
};

// What an edit of the list did (insertEditPoint, retypeEditPoint).
struct ListEdit
{
    enum class Result {
        Added,        // a new edit point at row
        AlreadyThere, // an edit point starts at that time already: row is it
        Moved,        // the edit point now at row (the list sorted again) starts at time
        OutOfRange,   // the timecode lies outside the movie
        Duplicate,    // an edit point has that timecode already
        Busy,         // a scan, detection or export is going on: the list cannot change
    };
    Result result = Result::Busy;
    int row = -1;
    platform::MovieTime time;
    QString timecode;
};

// Pellorin's document without its window: one movie file, opened read-only, measured in frames and scanned by
// several PellorinFrameScan processes at once, each over one stretch of the movie; their lines become TWFrame
// records, which are cached, sorted and handed to edit detection, whose edit points the window lists.
//
// Threads. The main thread opens the movie, measures it, reads the cache, starts the scanners, and makes every
// change the window sees. Each scanner's output arrives on its runner's reader thread (dataReceived); frames
// are appended to the list on the main thread; the end of a run is handled once, on the reader thread of the
// scanner that ended last, after the main thread has appended every frame sent before it. Detection runs on a
// thread of its own and hands the finished list to the main thread. The model lives as long as anything of a
// run still refers to it (shared_from_this), so a window may close at any time: the run then ends without
// touching it (setWindow(nullptr)).
//
// A scan is cached only when every scanner exited with status 0; a scanner that could not start, crashed, was
// killed or failed makes the scan incomplete, which the user is told, and detection runs on what arrived.
class MyDocumentModel : public std::enable_shared_from_this<MyDocumentModel>
{
    struct Passkey
    {
    };

public:
    static std::shared_ptr<MyDocumentModel> create();
    explicit MyDocumentModel(Passkey);
    ~MyDocumentModel();
    MyDocumentModel(const MyDocumentModel &) = delete;
    MyDocumentModel &operator=(const MyDocumentModel &) = delete;

    // Main thread. None: the window has gone, and nothing more is shown.
    void setWindow(MyDocumentWindow *window);
    // Work that keeps the program from quitting by itself (the scan with its sheet, a detection run): begun and
    // ended on the main thread, also when the window has gone. Default: nothing.
    struct ActivityHooks
    {
        std::function<void()> begin;
        std::function<void()> end;
    };
    void setActivityHooks(ActivityHooks hooks) { m_activity = std::move(hooks); }

    // The programs it starts, by default "Contents/MacOS/PellorinFrameScan" and "Contents/MacOS/Lumtick" of the
    // application's bundle, and the cache version, by default the Info key TWCacheVersion.
    void setScannerPath(const QString &path) { m_scannerPath = path; }
    QString scannerPath() const { return m_scannerPath; }
    void setLumtickPath(const QString &path) { m_lumtickPath = path; }
    void setCacheVersion(const QString &version) { m_cacheVersion = version; }
    QString cacheVersion() const { return m_cacheVersion; }

    // ---- Opening (main thread) ---------------------------------------------------------------------------
    // Opens the movie (qtMov) and its display copy (qtDisplayMov) and reads the start timecode from Lumtick.
    // False when the file gives no movie; loadError() then says why.
    bool loadMovieFromURL(const QString &path);
    QString filePath() const { return m_filePath; }
    QString loadError() const { return m_loadError; }
    std::shared_ptr<platform::Movie> qtMov() const { return m_qtMov; }
    std::shared_ptr<platform::Movie> qtDisplayMov() const { return m_qtDisplayMov; }
    float movieFrameRate() const { return m_movieFrameRate; }
    QString startTC() const { return m_startTC; }

    // ---- Scanning ----------------------------------------------------------------------------------------
    // Main thread: measures the movie, then takes its frames from the cache (and starts detection) or starts
    // the scanners with the progress sheet. A movie that cannot be divided into frames (no video track, or a
    // frame length of 0) is not scanned and the user is told. A document scans once in its life.
    void startProcessing();
    // The stretches the scanners of a run get.
    std::vector<Stretch> scannerStretchesForRun(int scanners) const;
    // The cancel button of the progress sheet, and a closing window: the run ends, nothing is cached and no
    // detection starts; a running detection stops.
    void cancelProgress();
    void windowWillClose();
    bool isProcessing() const { return m_isProcessing.load(); }
    bool isProcessingCancelled() const { return m_processingCancelled.load(); }
    uint64_t processedFrames() const { return m_processedFrames.load(); }
    uint64_t totalFrames() const { return m_totalFrames; }
    uint64_t oneFrame() const { return m_oneFrame; }
    // The processes of the running scan (empty once it has ended).
    QList<int> scannerProcessIdentifiers() const;
    // The frames received (in arrival order until the run ends, then sorted by time value). Main thread, or
    // the thread of a run that has ended.
    const FrameList &frameAverageArray() const { return m_frameAverageArray; }

    // ---- The frame cache ---------------------------------------------------------------------------------
    bool loadDataFromCache();
    void saveDataToCache();

    // ---- Edit detection ----------------------------------------------------------------------------------
    // Starts a detection run on a new thread (after a scan, a cache hit, or Recalculate).
    void startSceneDetection();
    // Recalculate: a new run over the same frames, unless a scan or a run is going on.
    void recalculate();
    bool isDetecting() const { return m_isDetecting.load(); }
    bool canRecalculate() const;
    // Main thread.
    const EditPointList &editPointArray() const { return m_editPointArray; }
    void setEditPointArray(EditPointList points);
    // "%i item%@".
    static QString itemCountText(size_t count);

    // ---- Editing the list (main thread) ----------------------------------------------------------------------
    // Times and frame numbers come from Lumtick, which reads the movie's timecode track; added and moved edit
    // points get a 60 × 40 thumbnail when "showThumbnails" is 1.
    // A new edit point at the time (the display movie's current time, already stepped back from the end).
    ListEdit insertEditPoint(const platform::MovieTime &time);
    // A typed timecode for a row: completed from the start timecode, refused outside the movie's frames or
    // when an edit point has it already; otherwise the row's edit point moves there and the list is sorted.
    ListEdit retypeEditPoint(int row, const QString &typed);
    void removeEditPoints(const QList<int> &rows);
    // The stretch the display movie selects for the selected rows: from the first one's start to the start of
    // the edit point after the last one, or to the movie's end.
    std::optional<platform::MovieTimeRange> selectionRangeForRows(const QList<int> &rows) const;
    bool canEditList() const;

    // ---- Exporting -----------------------------------------------------------------------------------------
    // The edit lists' source as of now, with the timing asked of Lumtick afresh.
    EditListSource editListSource() const;
    // Writes one movie per exported edit point on a thread of its own, with the progress sheet ("Exporting
    // QuickTime movies...") and its cancel button; the failures are told in one message at the end.
    void exportQuickTimeMovies(const QString &chosenPath, bool selfContained, const QList<int> &rows);
    bool isExporting() const { return m_isExporting.load(); }
    // Tests: called on the export thread after each segment (n = 1, 2, ...).
    void setSegmentWrittenHook(std::function<void(int)> hook) { m_segmentWrittenHook = std::move(hook); }

    // Quit: cancels every document's run and waits (dispatching the main thread's events) until the runs and
    // detections have ended or the time is up.
    static void cancelAllAndWait(int timeoutMs);

private:
    struct Scanner;
    struct ScanRun;

    void startScannerWithRange(const std::shared_ptr<ScanRun> &run, const Stretch &stretch);
    void dataReceived(const std::shared_ptr<ScanRun> &run, Scanner &scanner, const QByteArray &data);
    void scannerEnded(const std::shared_ptr<ScanRun> &run, Scanner &scanner, bool outputEnded);
    void runEnded(const std::shared_ptr<ScanRun> &run);
    void cleanupTasks(ScanRun &run);
    void endScannerProcesses();
    void tellUser(const QString &message, const QString &informativeText);
    void beginActivity();
    void endActivity();

    // The progress sheet, on the main thread.
    void showProgress();
    void endProgress();
    void setProgressMax(double maxValue);
    void setProgressValue(double value);

    void sceneDetect();
    // Lumtick's answer to the arguments after the movie path; empty when it failed.
    QString lumtickReply(const QStringList &arguments) const;
    QImage editThumbnailAt(const platform::MovieTime &time);
    // On the main thread around a run: false when the document's window has gone.
    bool beginDetectionRun(double *sensitivity);
    void endDetectionRun(std::optional<EditPointList> points);

    MyDocumentWindow *m_window = nullptr;
    ActivityHooks m_activity;
    bool m_windowClosed = false;
    QString m_scannerPath;
    QString m_lumtickPath;
    QString m_cacheVersion;

    QString m_filePath;
    QString m_loadError;
    std::optional<FrameCache::FileStamp> m_fileStamp;
    float m_movieFrameRate = 0.0f;
    std::shared_ptr<platform::Movie> m_qtMov;
    std::shared_ptr<platform::Movie> m_qtDisplayMov;
    QString m_startTC;

    std::atomic<bool> m_isProcessing{false};
    std::atomic<bool> m_processingCancelled{false};
    bool m_scanned = false;
    FrameList m_frameAverageArray;
    EditPointList m_editPointArray;
    std::atomic<uint64_t> m_processedFrames{0};
    uint64_t m_totalFrames = 0;
    uint64_t m_oneFrame = 0;
    int64_t m_durationValue = 0;
    int32_t m_durationScale = 0;
    MovieFrameClock m_clock;
    QSize m_naturalSize;
    TWTimeEstimate m_timeEstimateController;

    mutable std::mutex m_runMutex;
    std::shared_ptr<ScanRun> m_run; // the running scan; none once it has ended

    std::atomic<bool> m_isDetecting{false};
    std::atomic<bool> m_isExporting{false};
    std::atomic<bool> m_exportCancelled{false};
    std::function<void(int)> m_segmentWrittenHook;
    // Thumbnails: one decoder kept open between the grabs of a run and from run to run; used by the thread of
    // the one detection run at a time.
    std::unique_ptr<platform::FrameGrabber> m_grabber;
};

} // namespace pellorin
