/*
 * Checks one movie in a chain of phases: an optional metadata scan on its own thread, frame
 * scanner processes side by side, then optional audio scanners. process() resets the run and cuts
 * the movie into stretches; scannerEnded() counts outputs that have ended until phaseEnded() picks
 * the next phase or the finish. Frame findings arrive through the results service, audio findings
 * through the scanners' output. Run state changes on the main thread, while the scanner list is
 * guarded by m_lock. Scanner output is tied to a generation number, so what is left over from a
 * stopped run or earlier phase is dropped.
 */
#include "VantryDocumentModel.h"

#include "Bundle.h"
#include "ChildProcess.h"
#include "Format.h"
#include "MainThread.h"
#include "Movie.h"
#include "SystemLog.h"
#include "TWLog.h"
#include "TWQuickTime.h"
#include "TWTaskEx.h"
#include "UserDefaults.h"
#include "VantryPreferences.h"

#include <QElapsedTimer>
#include <QThread>

#include <thread>

namespace vantry {

namespace {

// These are the programs' file names inside the scanner folder and also the names the closing
// alert shows, so a change here must match the files in the bundle.
const QString kFrameScanner = QStringLiteral("VantryFrameScanAVF");
const QString kOldFrameScanner = QStringLiteral("VantryFrameScan");
const QString kAudioScanner = QStringLiteral("VantryAudioScan");
const QString kMetaScanner = QStringLiteral("VantryMetaScan");

// The documents of the process, for a quit.
struct LiveModels
{
    std::mutex mutex;
    // Weak, so that the registry does not keep a closed document alive; stopAllRuns() locks each
    // entry and passes over those already gone.
    std::vector<std::weak_ptr<MyDocumentModel>> models;
};

LiveModels &liveModels()
{
    // Built on first use, which C++ guarantees happens once even if two threads arrive together.
    static LiveModels live;
    return live;
}

} // namespace

// One scanner process and the reading state that goes with it. Both m_taskList and the runner's
// output handler hold it, so it can leave the list while a last chunk is still being read.
struct MyDocumentModel::Scanner
{
    QString name;
    std::shared_ptr<TWTaskEx> runner;
    // Selects how readLines() treats the output: audio lines are findings and progress, frame
    // scanner lines are searched only for a fatal error.
    bool audio = false;
    LineBuffer lines; // its reader thread only
};

// Documents must be made here, because the run hands out shared_from_this(), which needs a
// shared_ptr owner. The private Passkey keeps other code from constructing one directly while
// still letting make_shared reach the public constructor.
std::shared_ptr<MyDocumentModel> MyDocumentModel::create()
{
    auto model = std::make_shared<MyDocumentModel>(Passkey{});
    LiveModels &live = liveModels();
    std::lock_guard lock(live.mutex);
    // Entries of destroyed documents are dropped at each creation, so the list does not grow over
    // a long session.
    std::erase_if(live.models, [](const auto &weak) { return weak.expired(); });
    live.models.push_back(model);
    return model;
}

MyDocumentModel::MyDocumentModel(Passkey)
    : m_scannerFolder(platform::Bundle::mainBundle().contentsPath() + QStringLiteral("/MacOS"))
{}

MyDocumentModel::~MyDocumentModel()
{
    m_generation++;
    std::vector<std::shared_ptr<Scanner>> scanners;
    {
        std::lock_guard lock(m_lock);
        // The list is taken out under the lock and the runners are ended after it is released, so
        // m_lock is not held during the terminate calls.
        scanners.swap(m_taskList);
    }
    for (const auto &scanner : scanners)
        scanner->runner->terminateAsyncTask();
}

QStringList MyDocumentModel::scannerNames()
{
    return {kOldFrameScanner, kFrameScanner, kAudioScanner, kMetaScanner};
}

QString MyDocumentModel::programPath(const QString &name) const
{
    return m_scannerFolder + QLatin1Char('/') + name;
}

// ---- Reading --------------------------------------------------------------------------------------------------

void MyDocumentModel::readMovie(const QString &path)
{
    m_filePath = path;
    platform::Movie::OpenResult opened = platform::Movie::open(path);
    if (opened.movie) {
        m_qtMov = std::move(opened.movie);
        m_qtDisplayMov = m_qtMov->copy();
        for (const auto &track : m_qtMov->tracks())
            TWLog::appendLog(QStringLiteral("Track type: %@"), track->formatSummary());
        platform::SystemLog::write(platform::format(QStringLiteral("fps: %f"), TWQuickTime::fpsForMovie(*m_qtMov)));
    } else {
        TWLog::appendLog(QStringLiteral("Unable to load movie %@: %@"), path, opened.errorText);
    }
    m_connection = std::make_unique<TWXPCController>();
    // The delegate is set before the service is registered, so a message that comes right after
    // publishing already has its receiver.
    m_connection->setDelegate(this);
    QString error;
    if (!m_connection->registerForMovie(path, error))
        TWLog::appendLog(QStringLiteral("Unable to publish %@: %@"), TWXPCController::serviceNameForPath(path), error);
}

// Does nothing when no service is published, so a second call is harmless.
void MyDocumentModel::cleanup()
{
    if (m_connection)
        m_connection->invalidate();
    m_connection.reset();
}

// ---- Starting a run ---------------------------------------------------------------------------------------------

void MyDocumentModel::process(int bitDepth)
{
    if (m_isProcessing)
        return;
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    m_settings.checkLuma = defaults.integerForKey(prefs::kCheckLuma) == 1;
    m_settings.refBlack = defaults.integerForKey(prefs::kMinBlack);
    m_settings.refWhite = defaults.integerForKey(prefs::kMaxWhite);
    // Every depth other than 10 is taken as 8; a 12, for instance, gives 8.
    m_settings.bitDepth = bitDepth == 10 ? 10 : 8;
    m_settings.checkFlashFrames = defaults.integerForKey(prefs::kCheckFlashFrames) == 1;
    m_settings.flashFrameLength = defaults.integerForKey(prefs::kFlashFrameLength);
    m_settings.flashFrameSensitivity = defaults.integerForKey(prefs::kFlashFrameSensitivity);
    m_settings.enforceAspectRatio = defaults.integerForKey(prefs::kEnforceAspectRatio) == 1;
    m_settings.aspectRatio = defaults.doubleForKey(prefs::kAspectRatio);
    m_checkAudio = defaults.integerForKey(prefs::kCheckAudioPeaks) == 1;
    const bool checkLongFrames = defaults.integerForKey(prefs::kCheckLongFrames) == 1;
    const bool checkTimecode = defaults.integerForKey(prefs::kShouldCheckTimecode) == 1;
    const bool checkTimecodeStart = defaults.integerForKey(prefs::kShouldCheckTimecodeStart) == 1;
    m_scannerCount = prefs::scannerCount(defaults.integerForKey(prefs::kInstances), QThread::idealThreadCount());

    // Clearing the flag does not revive a stopped run whose thread is still at work:
    // cleanupTasks() has already moved the generation on, so acceptsReports() refuses the number
    // that thread holds.
    m_processingCancelled = false;
    m_resultsArray.clear();
    m_endedScanners = 0;
    m_reportedScanners = 0;
    m_incomplete = false;
    m_crashReported = false;
    m_notStarted.clear();
    m_processedFrames = 0;
    m_scannedFrames.clear();
    // The rows were just cleared, so the table is emptied before the first finding of this run
    // arrives.
    if (m_window)
        m_window->resultsDidChange();
    showProgress();
    m_isProcessing = true;
    m_phase = Phase::Metadata;

    // Frames are counted exactly from the video's rate, and each stretch starts where its first frame starts,
    // so that no frame falls between two scanners where a frame does not last a whole number of time units.
    int64_t duration = 0;
    // Without a movie the frame count and duration are zero, and the time scale stays at its last
    // value, 600 at first. The run still goes ahead.
    if (m_qtMov) {
        m_oneFrame = TWQuickTime::frameLengthForMovie(*m_qtMov);
        m_timeScale = m_qtMov->duration().timeScale;
        duration = m_qtMov->duration().timeValue;
        m_totalFrames = TWQuickTime::frameNumberAtTime(m_qtMov->duration(), *m_qtMov);
    } else {
        m_oneFrame = 0;
        m_totalFrames = 0;
    }
    // A positive frame length is needed where there is no video track to ask: the function below
    // then places frame 5 at 5 * 1000 = 5000 time units, whereas a length of 0 would put every
    // stretch at 0.
    if (m_oneFrame <= 0)
        m_oneFrame = 1000;
    const std::shared_ptr<platform::Movie> movie = m_qtMov;
    const int64_t oneFrame = m_oneFrame;
    // There is one stretch per scanner, and the audio phase uses the same list again.
    // scannerEnded() compares its count with the size of this list, and nothing else calls
    // phaseEnded(), so a phase moves on only if there is at least one stretch.
    m_ranges = frameRanges(
        m_totalFrames,
        m_scannerCount,
        [movie, oneFrame](int64_t frame) {
            return movie && movie->tracksOfMediaType(platform::MediaType::video).size() > 0
                       ? TWQuickTime::timeOfFrameNumber(frame, *movie).timeValue
                       : frame * oneFrame;
        },
        duration);
    m_rates = updateRatesForFrames(m_totalFrames);
    m_timeEstimateController = TWTimeEstimate::timeEstimateWithTotal(double(m_totalFrames));
    m_timeEstimateController.start();
    if (m_window)
        m_window->setProgressSheetMax(double(m_totalFrames));

    // An empty path tells the run's thread to skip the metadata step. The timecode start check is
    // passed along but does not launch the scanner by itself. With long frames on and both
    // timecode checks off, the three flags are "1", "0", "0".
    QString metaPath;
    QStringList metaArguments;
    if (checkLongFrames || checkTimecode) {
        metaPath = programPath(kMetaScanner);
        metaArguments = {m_filePath,
                         QString::number(int(checkLongFrames)),
                         QString::number(int(checkTimecode)),
                         QString::number(int(checkTimecodeStart)),
                         defaults.stringForKey(prefs::kTimecodeStart)};
    }
    // The thread gets the new number by value and compares it later through acceptsReports(). It
    // also holds a shared_ptr to the document, which therefore outlives the detached thread.
    const uint64_t generation = ++m_generation;
    std::thread([self = shared_from_this(), generation, metaPath, metaArguments] {
        self->startProcessingThread(generation, metaPath, metaArguments);
    }).detach();
}

// Runs off the main thread, so it touches the window and the rows only through calls posted to the
// main thread. Those that change the label or the rows check the generation again on arrival,
// because the run may have been stopped in between.
void MyDocumentModel::startProcessingThread(uint64_t generation, QString metaPath, QStringList metaArguments)
{
    if (!metaPath.isEmpty() && !m_processingCancelled.load()) {
        platform::MainThread::perform(
            [self = shared_from_this(), generation] {
                if (self->acceptsReports(generation))
                    self->setProgressLabelText(QStringLiteral("Checking for long frames..."));
            },
            false);
        // A missing program is noted for the closing alert and the run carries on with the frames.
        if (!TWTaskEx::isExecutablePath(metaPath)) {
            platform::MainThread::perform([self = shared_from_this()] { self->addNotStarted(kMetaScanner); }, false);
        } else {
            // Blocks this thread until the output is complete, which keeps the main thread free
            // for the sheet and its stop button.
            const QString output = TWTaskEx::stringFromTask(metaPath, metaArguments);
            const QList<Finding> findings = metadataFindings(output, m_timeScale);
            if (!findings.isEmpty())
                platform::MainThread::perform(
                    [self = shared_from_this(), generation, findings] {
                        if (!self->acceptsReports(generation))
                            return;
                        self->resultsAvailable(findings);
                        if (self->m_window)
                            self->m_window->resultsDidChange();
                    },
                    true);
        }
    }
    // Posted whether or not there was a metadata scan; this is the one way into the frame phase.
    platform::MainThread::perform([self = shared_from_this(), generation] { self->startFrameScanners(generation); },
                                  false);
}

void MyDocumentModel::startFrameScanners(uint64_t generation)
{
    // A run stopped or closed during the metadata scan ends here, before a scanner process is
    // launched.
    if (!acceptsReports(generation))
        return;
    setProgressLabelText(QStringLiteral("Analyzing video..."));
    // The phase is set before the first launch, since frameProcessed() and its companions ignore
    // messages that come outside Phase::Frames.
    m_phase = Phase::Frames;
    m_endedScanners = 0;
    m_reportedScanners = 0;
    m_startedScanners = 0;
    const bool forceQT = platform::UserDefaults::standardUserDefaults().integerForKey(prefs::kForceQT) == 1;
    const QString name = forceQT ? kOldFrameScanner : kFrameScanner;
    for (const FrameRange &range : m_ranges) {
        const QStringList arguments = frameScannerArguments(m_filePath, range, m_timeScale, m_settings);
        TWLog::appendLog(QStringLiteral("Launching frame task with params: %@"), QVariant(arguments));
        startScanner(name, arguments);
    }
}

// Progress starts again from zero against the same total, because each non-empty line from an
// audio scanner counts as one frame. The started and reported counts are left alone: phaseEnded()
// compares them only for the frame phase.
void MyDocumentModel::startProcessingAudio()
{
    setProgressLabelText(QStringLiteral("Analyzing audio..."));
    m_processedFrames = 0;
    if (m_window)
        m_window->setProgressSheetMax(double(m_totalFrames));
    m_timeEstimateController = TWTimeEstimate::timeEstimateWithTotal(double(m_totalFrames));
    m_timeEstimateController.start();
    updateFrameCountLabel();
    m_phase = Phase::Audio;
    m_endedScanners = 0;
    for (const FrameRange &range : m_ranges)
        startScanner(kAudioScanner, {m_filePath, QString::number(range.start), QString::number(range.end)});
}

// Must be called after cleanupTasks() has closed the previous phase, as the generation read here
// marks all output of this scanner. A program that cannot start is not noticed here;
// dataReceived() finds that out when the output ends.
void MyDocumentModel::startScanner(const QString &name, const QStringList &arguments)
{
    auto scanner = std::make_shared<Scanner>();
    scanner->name = name;
    scanner->audio = name == kAudioScanner;
    scanner->runner = TWTaskEx::create();
    {
        std::lock_guard lock(m_lock);
        // Listed before the launch, so that cleanupTasks() can end it from the moment it runs.
        m_taskList.push_back(scanner);
    }
    const uint64_t generation = m_generation.load();
    scanner->runner->asyncDataFromTask(
        programPath(name),
        arguments,
        [self = shared_from_this(), generation, scanner](const QByteArray &data, TWTaskEx *, const QVariant &) {
            self->dataReceived(generation, scanner, data);
        },
        QVariant());
}

// ---- Scanner output (the runners' reader threads) ---------------------------------------------------------------

void MyDocumentModel::dataReceived(uint64_t generation, const std::shared_ptr<Scanner> &scanner, const QByteArray &data)
{
    if (generation != m_generation.load() || m_processingCancelled.load())
        return;
    if (!data.isEmpty()) {
        readLines(generation, scanner, scanner->lines.append(data));
        return;
    }
    // The end of the output: the last unfinished line, then how the program ended.
    if (const QString rest = scanner->lines.finish(); !rest.isEmpty())
        readLines(generation, scanner, {rest});
    Ending ending = Ending::Exited;
    const TWTaskRef task = scanner->runner->theTask();
    // No task, or one without a positive process identifier, means the program never ran, so there
    // is no exit to wait for.
    if (!task || task->processIdentifier() <= 0) {
        ending = Ending::NotStarted;
    } else {
        // Its output has ended, so it is ending; one that lingers is ended.
        QElapsedTimer waited;
        waited.start();
        // Waits up to 10 seconds in steps of 5 ms, holding up only this scanner's reader thread.
        // The exit must be complete before the termination reason is read below.
        while (task->isRunning() && waited.elapsed() < 10000)
            QThread::msleep(5);
        if (task->isRunning())
            task->terminate();
        task->waitUntilExit();
        if (task->terminationReason() == TWTask::TerminationReason::UncaughtSignal) {
            ending = Ending::Signalled;
            TWLog::appendLog(QStringLiteral("%@ ended by signal %i"), scanner->name, task->terminationSignal());
        }
    }
    platform::MainThread::perform(
        [self = shared_from_this(), generation, name = scanner->name, ending] {
            self->scannerEnded(generation, name, ending);
        },
        false);
}

void MyDocumentModel::readLines(uint64_t generation, const std::shared_ptr<Scanner> &scanner, const QStringList &lines)
{
    if (!scanner->audio) {
        // A frame scanner reports through the service; its output matters only for a fatal error.
        for (const QString &line : lines)
            if (const std::optional<QString> reason = fatalErrorReason(line)) {
                platform::MainThread::perform(
                    [self = shared_from_this(), generation, reason = *reason] { self->fatalError(generation, reason); },
                    false);
                // One fatal line is enough, since it ends the whole run.
                return;
            }
        return;
    }
    QList<Finding> findings;
    int64_t count = 0;
    for (const QString &line : lines) {
        if (line.isEmpty())
            continue;
        // Counts lines without a finding too, because each stands for progress: three lines of
        // which one is empty and one a finding give a count of 2 and one finding.
        ++count;
        if (std::optional<Finding> finding = audioFinding(line, m_timeScale))
            findings.append(*finding);
        else if (line.endsWith(QLatin1String("Skipping...")))
            platform::SystemLog::write(
                platform::format(QStringLiteral("params: %@"), QVariant(line.split(QLatin1Char('@')))));
    }
    // The whole chunk is handed over in one call rather than one per line, which keeps the main
    // thread's queue short. A chunk of empty lines posts nothing.
    if (count > 0)
        platform::MainThread::perform(
            [self = shared_from_this(), generation, findings, count] { self->audioLines(generation, findings, count); },
            false);
}

// ---- The run on the main thread ---------------------------------------------------------------------------------

bool MyDocumentModel::acceptsReports(uint64_t generation) const
{
    return generation == m_generation.load() && m_isProcessing && !m_processingCancelled.load();
}

// Kept free of duplicates, so four audio scanners that fail to start give one sentence in the
// closing alert.
void MyDocumentModel::addNotStarted(const QString &name)
{
    if (!m_notStarted.contains(name))
        m_notStarted.append(name);
}

// Adds rows without refreshing the table; that is left to the caller or to advanceProgress().
void MyDocumentModel::resultsAvailable(const QList<Finding> &findings)
{
    if (!m_isProcessing)
        return;
    appendFindings(m_resultsArray, findings);
}

void MyDocumentModel::advanceProgress(int64_t count)
{
    const int64_t before = m_processedFrames;
    m_processedFrames += count;
    // Refreshes when the count crosses a multiple of the rate, not when it lands on one, since
    // audio lines arrive in batches. At a rate of 10, going from 8 to 33 compares 0 with 3 and
    // updates once; from 11 to 15 compares 1 with 1 and does not. Both rates must be non-zero.
    if (before / m_rates.frameProgress != m_processedFrames / m_rates.frameProgress) {
        setProgressValue(double(m_processedFrames));
        updateFrameCountLabel();
    }
    if (before / m_rates.tableProgress != m_processedFrames / m_rates.tableProgress && m_window)
        m_window->resultsDidChange();
}

void MyDocumentModel::frameProcessed(const QVariantMap &report)
{
    // Service messages carry no generation, so the current one is passed in and the phase and the
    // two run flags decide.
    if (m_phase != Phase::Frames || !acceptsReports(m_generation.load()))
        return;
    const QStringList errors = report.value(QStringLiteral("errors")).toStringList();
    if (!errors.isEmpty()) {
        Finding finding;
        finding.type = QStringLiteral("video");
        finding.frame = report.value(QStringLiteral("frame")).toLongLong();
        finding.timeValue = report.value(QStringLiteral("val")).toLongLong();
        finding.timeScale = report.value(QStringLiteral("timescale")).toLongLong();
        finding.timecode = report.value(QStringLiteral("timecode")).toString();
        finding.results = errors;
        // Added before the progress step, so a table refresh triggered there already shows this
        // row.
        resultsAvailable({finding});
    }
    // Scanners also report the frames they read ahead of their stretch, and a flash again once it is found:
    // each frame counts once.
    if (m_scannedFrames.insert(report.value(QStringLiteral("frame")).toLongLong()).second)
        advanceProgress(1);
}

void MyDocumentModel::frameProcessingFinished()
{
    if (m_phase == Phase::Frames && acceptsReports(m_generation.load()))
        ++m_reportedScanners;
}

// A scanner that reports a failure counts as having reported, so phaseEnded() does not also mark
// the run incomplete for it. The other scanners carry on.
void MyDocumentModel::frameProcessingFailedWithError(const QString &description, const QString &failureReason)
{
    if (m_phase != Phase::Frames || !acceptsReports(m_generation.load()))
        return;
    tell(description, failureReason);
    ++m_reportedScanners;
}

void MyDocumentModel::audioLines(uint64_t generation, const QList<Finding> &findings, int64_t count)
{
    if (!acceptsReports(generation))
        return;
    resultsAvailable(findings);
    advanceProgress(count);
}

void MyDocumentModel::scannerEnded(uint64_t generation, const QString &name, Ending ending)
{
    if (!acceptsReports(generation))
        return;
    {
        std::lock_guard lock(m_lock);
        ++m_finishedTasks;
    }
    ++m_endedScanners;
    if (ending == Ending::NotStarted)
        addNotStarted(name);
    else
        ++m_startedScanners;
    if (ending == Ending::Signalled) {
        m_incomplete = true;
        // One alert per run, however many scanners crash; process() clears the flag.
        if (!m_crashReported) {
            m_crashReported = true;
            tell(QStringLiteral("Scanner terminated unexpectedly"),
                 QStringLiteral("Please report this issue to Tarnwell."));
        }
    }
    // One scanner was launched per stretch, so equal numbers mean that all outputs of this phase
    // have ended, including those of programs that never started.
    if (m_endedScanners == int(m_ranges.size()))
        phaseEnded();
}

void MyDocumentModel::fatalError(uint64_t generation, const QString &reason)
{
    if (!acceptsReports(generation))
        return;
    // Set first, so that finishProcessing() leaves out its closing alert and the user sees only
    // the reason. cleanupTasks() then outdates the same error queued by other scanners, which
    // would otherwise raise further alerts.
    m_processingCancelled = true;
    tell(QStringLiteral("Unable to process movie"), reason);
    cleanupTasks();
    finishProcessing();
}

void MyDocumentModel::phaseEnded()
{
    // Every frame scanner that started sent its end (or a failure) before its output ended.
    if (m_phase == Phase::Frames && m_reportedScanners < m_startedScanners)
        m_incomplete = true;
    const bool audioFollows = m_phase == Phase::Frames && m_checkAudio && !m_processingCancelled.load();
    // Must come before the audio scanners are started: it empties the list and moves the
    // generation on, and afterwards it would end the new scanners instead.
    cleanupTasks();
    if (audioFollows)
        startProcessingAudio();
    else
        finishProcessing();
}

// Closes a phase, and also serves a stop, a fatal error and a closing window. The generation
// changes before the processes are ended, so the end of output this causes is not taken for a
// scanner finishing or crashing.
void MyDocumentModel::cleanupTasks()
{
    std::vector<std::shared_ptr<Scanner>> scanners;
    {
        std::lock_guard lock(m_lock);
        scanners.swap(m_taskList);
        m_finishedTasks = 0;
    }
    m_generation++;
    for (const auto &scanner : scanners)
        scanner->runner->terminateAsyncTask();
}

void MyDocumentModel::finishProcessing()
{
    // The sheet is closed before the alert, which would otherwise attach to the progress window.
    endProgress();
    if (m_window)
        m_window->resultsDidChange();
    // Silent after a stop, a closed window or a fatal error. With no rows and an unscanned part,
    // the text reads "No errors found. Part of the movie was not scanned."
    if (!m_processingCancelled.load() && m_isProcessing) {
        const qsizetype count = m_resultsArray.size();
        QString text = count > 0 ? errorCountText(count) : QStringLiteral("No errors found.");
        if (m_incomplete)
            text += QStringLiteral(" Part of the movie was not scanned.");
        for (const QString &name : m_notStarted)
            text += QLatin1Char(' ')
                    + platform::format(QStringLiteral("%@ could not be started; its checks did not run."), name);
        tell(m_incomplete ? QStringLiteral("Processing incomplete") : QStringLiteral("Processing complete"), text);
    }
    // Cleared last, because the test above needs it; from here process() accepts a new run.
    m_isProcessing = false;
    m_phase = Phase::Idle;
}

// The cancelled flag stays set afterwards, so isProcessingCancelled() still answers true until the
// next process().
void MyDocumentModel::stopProcessing()
{
    if (!m_isProcessing)
        return;
    m_processingCancelled = true;
    m_isProcessing = false;
    cleanupTasks();
    finishProcessing();
}

void MyDocumentModel::windowWillClose()
{
    m_processingCancelled = true;
    // Done even when no run is going on, so leftover posted calls are outdated as well.
    cleanupTasks();
    if (m_isProcessing) {
        m_isProcessing = false;
        finishProcessing();
    }
    cleanup();
    // Let go of last, since finishProcessing() still uses the window to end its sheet.
    m_window = nullptr;
}

// Strong references are collected under the registry lock and the runs are stopped after it is
// released. Stopping calls out to windows and hooks, and a create() made from there would block on
// the same mutex.
void MyDocumentModel::stopAllRuns()
{
    std::vector<std::shared_ptr<MyDocumentModel>> models;
    {
        LiveModels &live = liveModels();
        std::lock_guard lock(live.mutex);
        for (const auto &weak : live.models)
            if (auto model = weak.lock())
                models.push_back(model);
    }
    for (const auto &model : models)
        model->stopProcessing();
}

size_t MyDocumentModel::taskCount() const
{
    std::lock_guard lock(m_lock);
    return m_taskList.size();
}

int MyDocumentModel::finishedTasks() const
{
    std::lock_guard lock(m_lock);
    return m_finishedTasks;
}

QList<int> MyDocumentModel::scannerProcessIdentifiers() const
{
    QList<int> identifiers;
    std::lock_guard lock(m_lock);
    // Scanners without a process identifier, not yet launched or unable to start, are left out, so
    // the list can be shorter than taskCount().
    for (const auto &scanner : m_taskList)
        if (const TWTaskRef task = scanner->runner->theTask(); task && task->processIdentifier() > 0)
            identifiers.append(int(task->processIdentifier()));
    return identifiers;
}

// ---- The progress sheet ---------------------------------------------------------------------------------------

void MyDocumentModel::tell(const QString &message, const QString &informativeText)
{
    TWLog::appendLog(QStringLiteral("%@ %@"), message, informativeText);
    if (m_window)
        m_window->presentMessage(message, informativeText);
}

void MyDocumentModel::showProgress()
{
    // The flag pairs the hooks: end is called once for a begin that was really made, and not at
    // all if no begin hook was set.
    if (!m_activityBegun && m_activity.begin) {
        m_activityBegun = true;
        m_activity.begin();
    }
    if (m_window) {
        m_window->showProgressSheet();
        m_window->setProgressSheetLabel(QStringLiteral("Initializing..."));
    }
    updateFrameCountLabel();
}

void MyDocumentModel::endProgress()
{
    if (m_window)
        m_window->endProgressSheet();
    if (m_activityBegun) {
        // Cleared before the hook is called, so a repeated endProgress() does not end the activity
        // twice.
        m_activityBegun = false;
        if (m_activity.end)
            m_activity.end();
    }
}

void MyDocumentModel::setProgressValue(double value)
{
    // The estimate takes the new value first, because the remaining time shown below is worked out
    // from it.
    m_timeEstimateController.setCurrentValue(value);
    if (m_window)
        m_window->setProgressSheetValue(
            value, platform::format(QStringLiteral("%@ remaining"), m_timeEstimateController.timeRemaining()));
}

void MyDocumentModel::setProgressLabelText(const QString &text)
{
    if (m_window)
        m_window->setProgressSheetLabel(text);
}

void MyDocumentModel::updateFrameCountLabel()
{
    if (m_window)
        m_window->setFrameCountText(frameCountText(m_processedFrames));
}

} // namespace vantry
