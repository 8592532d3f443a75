#pragma once

#include "TWTimeEstimate.h"
#include "VantryResults.h"
#include "VantryScan.h"
#include "VantryXPCController.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

class TWTaskEx;

namespace platform {
class Movie;
}

namespace vantry {

// What the document asks of its window. Every call comes on the main thread.
class MyDocumentWindow
{
public:
    virtual ~MyDocumentWindow() = default;

    // The progress sheet: shown indeterminate with "Initializing...", then a maximum, values with the remaining
    // time ("%@ remaining"), the phase's label, the frame count label, and its end.
    virtual void showProgressSheet() = 0;
    virtual void endProgressSheet() = 0;
    virtual void setProgressSheetMax(double maxValue) = 0;
    virtual void setProgressSheetValue(double value, const QString &remainingText) = 0;
    virtual void setProgressSheetLabel(const QString &text) = 0;
    virtual void setFrameCountText(const QString &text) = 0;
    // The result list changed: filter, sort and reload the table.
    virtual void resultsDidChange() = 0;
    // An alert sheet (on the progress window while it shows, else on the document window); not waited for.
    virtual void presentMessage(const QString &message, const QString &informativeText) = 0;
};

// Vantry's document without its window: one movie, its results service, and the check of the whole movie —
// the metadata scan (VantryMetaScan, waited for), then the frame scanners in parallel over equal stretches,
// then, when "checkAudioPeaks" is 1, the audio scanners over the same stretches — whose findings become the
// result rows.
//
// Threads. The main thread opens the movie, measures it, starts the run and every scanner, receives the
// results service's messages and makes every change the window sees. The run's own thread runs the metadata
// scan. Each scanner's output arrives on its runner's reader thread, which reads its lines (a line cut between
// two chunks is joined again) and hands what it found to the main thread. A scanner counts as finished when its
// output has ended; the phase ends when all have, and the main thread has by then handled every message that
// scanner sent (a scanner waits for the answer to each). A scanner that crashed, or ended without its
// "frameProcessingFinished", leaves part of the movie unscanned, and the run says so; a scanner that cannot
// start is named in the closing alert. Scanners are ended by their process, never by name, so one document's
// run never touches another's.
class MyDocumentModel : public std::enable_shared_from_this<MyDocumentModel>, public TWXPCControllerDelegate
{
    struct Passkey
    {
    };

public:
    static std::shared_ptr<MyDocumentModel> create();
    explicit MyDocumentModel(Passkey);
    ~MyDocumentModel() override;
    MyDocumentModel(const MyDocumentModel &) = delete;
    MyDocumentModel &operator=(const MyDocumentModel &) = delete;

    // Main thread. None: the window has gone.
    void setWindow(MyDocumentWindow *window) { m_window = window; }
    // Work that keeps the program from quitting by itself (a run): begun and ended on the main thread.
    struct ActivityHooks
    {
        std::function<void()> begin;
        std::function<void()> end;
    };
    void setActivityHooks(ActivityHooks hooks) { m_activity = std::move(hooks); }

    // The folder of the scanner programs, by default "Contents/MacOS" of the application's bundle.
    void setScannerFolder(const QString &folder) { m_scannerFolder = folder; }
    // The four scanner programs' names.
    static QStringList scannerNames();

    // ---- Reading (main thread) ---------------------------------------------------------------------------
    // Opens the movie and its display copy, logs its tracks and rate, and publishes the results service.
    // Always succeeds: a file that is no movie still opens, and its run says why it cannot be scanned.
    void readMovie(const QString &path);
    QString filePath() const { return m_filePath; }
    std::shared_ptr<platform::Movie> qtMov() const { return m_qtMov; }
    std::shared_ptr<platform::Movie> qtDisplayMov() const { return m_qtDisplayMov; }
    TWXPCController *connection() const { return m_connection.get(); }
    // Withdraws the results service.
    void cleanup();

    // ---- The run (main thread) ---------------------------------------------------------------------------
    // Starts a run with the bit depth of the window's pop-up (8 or 10); nothing while one is going on.
    void process(int bitDepth);
    // The sheet's stop button: every scanner of this document ends and the run finishes without its alert.
    void stopProcessing();
    // The window closes: the run is cancelled, the scanners end and the service is withdrawn.
    void windowWillClose();
    bool isProcessing() const { return m_isProcessing; }
    bool isProcessingCancelled() const { return m_processingCancelled.load(); }

    int64_t totalFrames() const { return m_totalFrames; }
    int64_t processedFrames() const { return m_processedFrames; }
    // The runners of the current phase and how many have finished (under the document's lock).
    size_t taskCount() const;
    int finishedTasks() const;
    QList<int> scannerProcessIdentifiers() const;

    // All rows of the current run in arrival order.
    const ResultRows &resultsArray() const { return m_resultsArray; }
    // Adds findings to the rows while a run is going on.
    void resultsAvailable(const QList<Finding> &findings);

    // Quit: every document's run stops and its scanners end.
    static void stopAllRuns();

    // TWXPCControllerDelegate
    void frameProcessed(const QVariantMap &report) override;
    void frameProcessingFinished() override;
    void frameProcessingFailedWithError(const QString &description, const QString &failureReason) override;

private:
    enum class Phase { Idle, Metadata, Frames, Audio };
    enum class Ending { Exited, Signalled, NotStarted };
    struct Scanner;

    void startProcessingThread(uint64_t generation, QString metaPath, QStringList metaArguments);
    void startFrameScanners(uint64_t generation);
    void startProcessingAudio();
    void startScanner(const QString &name, const QStringList &arguments);
    void dataReceived(uint64_t generation, const std::shared_ptr<Scanner> &scanner, const QByteArray &data);
    void readLines(uint64_t generation, const std::shared_ptr<Scanner> &scanner, const QStringList &lines);
    void scannerEnded(uint64_t generation, const QString &name, Ending ending);
    void fatalError(uint64_t generation, const QString &reason);
    void audioLines(uint64_t generation, const QList<Finding> &findings, int64_t count);
    void phaseEnded();
    void cleanupTasks();
    void finishProcessing();
    void advanceProgress(int64_t count);
    bool acceptsReports(uint64_t generation) const;
    void addNotStarted(const QString &name);
    QString programPath(const QString &name) const;

    void showProgress();
    void endProgress();
    void setProgressValue(double value);
    void setProgressLabelText(const QString &text);
    void updateFrameCountLabel();
    void tell(const QString &message, const QString &informativeText);

    MyDocumentWindow *m_window = nullptr;
    ActivityHooks m_activity;
    bool m_activityBegun = false;
    QString m_scannerFolder;

    QString m_filePath;
    std::shared_ptr<platform::Movie> m_qtMov;
    std::shared_ptr<platform::Movie> m_qtDisplayMov;
    std::unique_ptr<TWXPCController> m_connection;

    // Run state (main thread, except the cancelled flag and the generation, which reader threads test).
    bool m_isProcessing = false;
    std::atomic<bool> m_processingCancelled{false};
    Phase m_phase = Phase::Idle;
    ScanSettings m_settings;
    bool m_checkAudio = false;
    int m_scannerCount = 1;
    int64_t m_totalFrames = 0;
    int64_t m_oneFrame = 0;
    int64_t m_timeScale = 600;
    int64_t m_processedFrames = 0;
    std::unordered_set<int64_t> m_scannedFrames; // frame numbers reported in the frame phase
    UpdateRates m_rates;
    std::vector<FrameRange> m_ranges;
    TWTimeEstimate m_timeEstimateController;
    ResultRows m_resultsArray;
    int m_endedScanners = 0;    // outputs ended in the current phase
    int m_startedScanners = 0;  // whose program ran
    int m_reportedScanners = 0; // "frameProcessingFinished" or a failure message in the frame phase
    bool m_incomplete = false;
    bool m_crashReported = false;
    QStringList m_notStarted;

    // Runners of the current phase; a new generation for every phase, so that a late chunk of an earlier one
    // is dropped.
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<Scanner>> m_taskList;
    int m_finishedTasks = 0;
    std::atomic<uint64_t> m_generation{0};
};

} // namespace vantry
