/*
 * Takes one movie from opening to a finished list of edit points. loadMovieFromURL must succeed
 * before startProcessing, which measures the movie and then either loads cached frames or starts a
 * set of scanner processes. Their output passes through dataReceived, scannerEnded and runEnded,
 * and the collected frames go to sceneDetect on a detached thread. The atomic flags for
 * processing, detecting and cancelling tie these threads together, while m_runMutex guards the
 * current run and its scanner list. Window calls and list handovers are posted to the main thread,
 * some of them waiting, so that thread must keep dispatching events until a run has ended.
 */
#include "PellorinDocumentModel.h"

#include "Bundle.h"
#include "ChildProcess.h"
#include "Format.h"
#include "FrameGrabber.h"
#include "MainThread.h"
#include "Movie.h"
#include "PellorinPreferences.h"
#include "SystemLog.h"
#include "TWLog.h"
#include "TWQuickTime.h"
#include "TWTaskEx.h"
#include "UserDefaults.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <cstring>
#include <thread>

namespace pellorin {

namespace {

// The documents of the process whose runs a quit waits for.
struct LiveModels
{
    std::mutex mutex;
    // Weak pointers, so being listed here does not keep a closed document alive.
    std::vector<std::weak_ptr<MyDocumentModel>> models;
};

LiveModels &liveModels()
{
    // A function-local static is constructed on first use, and the language makes that safe when
    // several threads arrive at once.
    static LiveModels live;
    return live;
}

QString bundleTool(const QString &name)
{
    return platform::Bundle::mainBundle().contentsPath() + QStringLiteral("/MacOS/") + name;
}

// How a scanner whose output has ended finished: empty when it exited with status 0.
QString failureOfScanner(TWTaskEx &runner)
{
    // A runner without a task, or a task without a positive process identifier, counts as never
    // started, so there is no exit to wait for.
    const TWTaskRef task = runner.theTask();
    if (!task || task->processIdentifier() <= 0)
        return QStringLiteral("could not be started");
    // Its output has ended, so it is ending; one that lingers is ended.
    QElapsedTimer waited;
    waited.start();
    // Polls every 10 ms for up to 10 seconds. This blocks the calling reader thread, not the main
    // thread, so the window stays responsive meanwhile.
    while (task->isRunning() && waited.elapsed() < 10000)
        QThread::msleep(10);
    if (task->isRunning())
        task->terminate();
    // The termination reason is read only after this wait; before it the process might still be
    // running and have no final status.
    task->waitUntilExit();
    switch (task->terminationReason()) {
    case TWTask::TerminationReason::Exit:
        return task->terminationStatus() == 0
                   ? QString()
                   : platform::format(QStringLiteral("exited with status %i"), task->terminationStatus());
    case TWTask::TerminationReason::UncaughtSignal:
        return platform::format(QStringLiteral("was ended by signal %i (%s)"),
                                task->terminationSignal(),
                                ::strsignal(task->terminationSignal()));
    case TWTask::TerminationReason::NotEnded:
    case TWTask::TerminationReason::Unknown:
        break;
    }
    return QStringLiteral("ended in a way that cannot be told");
}

} // namespace

// One scanner process and the stretch it covers. The runner's callback shares ownership of it, so
// it outlives its removal from the run's list for as long as that callback exists.
struct MyDocumentModel::Scanner
{
    Stretch stretch;
    std::shared_ptr<TWTaskEx> runner;
    ScannerOutput output; // its reader thread only
    // Set by whichever comes first, the end of the output or a cancel noticed while data arrives.
    // It makes the scanner count once and makes dataReceived drop later data.
    std::atomic<bool> ended{false};
    QString failure; // set before the run counts it as finished; empty: it exited with status 0
};

// Bookkeeping of one scan. scannerCount is fixed before the first scanner starts, so with 4
// scanners one that ends early cannot be taken for the last: only the fourth to end raises
// finishedTasks from 3 to 4.
struct MyDocumentModel::ScanRun
{
    int scannerCount = 0;
    std::vector<std::shared_ptr<Scanner>> taskList; // under the model's run lock
    std::atomic<int> finishedTasks{0};
};

// Documents are made here because the methods call shared_from_this, which needs an object already
// owned by a shared_ptr; the private Passkey keeps other code from constructing one directly.
std::shared_ptr<MyDocumentModel> MyDocumentModel::create()
{
    auto model = std::make_shared<MyDocumentModel>(Passkey{});
    LiveModels &live = liveModels();
    std::lock_guard lock(live.mutex);
    // Dropping expired entries on each creation keeps the list from growing with every document
    // ever opened.
    std::erase_if(live.models, [](const auto &weak) { return weak.expired(); });
    live.models.push_back(model);
    return model;
}

MyDocumentModel::MyDocumentModel(Passkey)
    : m_scannerPath(bundleTool(QStringLiteral("PellorinFrameScan")))
    , m_lumtickPath(bundleTool(QStringLiteral("Lumtick")))
    , m_cacheVersion(
          platform::Bundle::mainBundle().objectForInfoDictionaryKey(QStringLiteral("TWCacheVersion")).toString())
{}

MyDocumentModel::~MyDocumentModel() = default;

void MyDocumentModel::setWindow(MyDocumentWindow *window)
{
    m_window = window;
}

void MyDocumentModel::beginActivity()
{
    if (m_activity.begin)
        m_activity.begin();
}

void MyDocumentModel::endActivity()
{
    if (m_activity.end)
        m_activity.end();
}

// May be called from any thread. The window pointer is read only inside the posted closure, on the
// main thread where it is also changed, so a window that has gone by then is skipped and just the
// log entry remains.
void MyDocumentModel::tellUser(const QString &message, const QString &informativeText)
{
    TWLog::appendLog(QStringLiteral("%@ %@"), message, informativeText);
    platform::MainThread::perform(
        [self = shared_from_this(), message, informativeText] {
            if (self->m_window)
                self->m_window->presentMessage(message, informativeText);
        },
        false);
}

// ---- Opening ---------------------------------------------------------------------------------------------------

bool MyDocumentModel::loadMovieFromURL(const QString &path)
{
    m_filePath = path;
    // The stamp is taken before the movie is opened and kept until saveDataToCache, so the cache
    // receives the file's state from before the scan, not from its end.
    m_fileStamp = FrameCache::stampOfFile(path);
    platform::Movie::OpenResult opened = platform::Movie::open(path);
    if (!opened.movie) {
        m_loadError = opened.errorText.isEmpty() ? QStringLiteral("The file is not a movie.") : opened.errorText;
        TWLog::appendLog(QStringLiteral("Unable to load movie %@: %@"), path, m_loadError);
        return false;
    }
    m_qtMov = std::move(opened.movie);
    // The second movie object is separate from the one that is measured and scanned.
    m_qtDisplayMov = m_qtMov->copy();

    // A rate of zero or less falls back to 30, so m_movieFrameRate is positive after a successful
    // load.
    const double rate = TWQuickTime::fpsForMovie(*m_qtMov);
    m_movieFrameRate = float(rate > 0.0 ? rate : 30.0);
    TWLog::appendLog(QStringLiteral("fps: %f"), double(m_movieFrameRate));

    // Lumtick answers "<frame> <timecode>"; a tool that is missing, silent or failing leaves the first frame's
    // timecode at zero.
    const QStringList fields
        = lumtickReply({QStringLiteral("-tcfromtime"), QStringLiteral("0")}).split(QLatin1Char(' '));
    // For example, the answer "0 01:00:00:00" followed by a newline splits into two fields, and
    // trimming the second gives "01:00:00:00". An empty answer splits into a single field and
    // takes the zero timecode.
    m_startTC = fields.size() >= 2 ? fields[1].trimmed() : QStringLiteral("00:00:00:00");
    TWLog::appendLog(QStringLiteral("newtc: %@"), m_startTC);
    return true;
}

// ---- Measuring and starting the scan ------------------------------------------------------------------------------

void MyDocumentModel::startProcessing()
{
    if (m_scanned || !m_qtMov)
        return;
    // Set before anything can fail, so a movie that is refused below is not tried again and the
    // user is told once.
    m_scanned = true;
    m_processingCancelled = false;

    const platform::Movie &movie = *m_qtMov;
    // A negative length is raised to 0 before the unsigned conversion; -1 would otherwise become
    // 2^64 - 1 and slip past the check for 0 below.
    m_oneFrame = uint64_t(std::max<int64_t>(TWQuickTime::frameLengthForMovie(movie), 0));
    m_durationValue = movie.duration().timeValue;
    m_durationScale = movie.duration().timeScale;
    TWLog::appendLog(QStringLiteral("oneframe: %lli"), static_cast<long long>(m_oneFrame));
    TWLog::appendLog(QStringLiteral("duration: %lli"), static_cast<long long>(m_durationValue));
    // The clock and the natural size must be set before the cache is consulted, because a cache
    // hit starts the detection thread, which reads both.
    m_clock = MovieFrameClock::forMovie(movie);
    m_naturalSize = movie.naturalSize();
    const QString name = QFileInfo(m_filePath).fileName();
    if (m_oneFrame == 0) {
        if (movie.tracksOfMediaType(platform::MediaType::video).empty())
            tellUser(QStringLiteral("Unable to scan movie"),
                     platform::format(QStringLiteral("“%@” has no video track, so it has no frames to scan."), name));
        else
            tellUser(QStringLiteral("Unable to scan movie"),
                     platform::format(QStringLiteral("“%@” cannot be divided into frames: its time scale of %i is "
                                                     "below its frame rate of %0.3f frames a second."),
                                      name,
                                      m_durationScale,
                                      TWQuickTime::fpsForMovie(movie)));
        return;
    }
    // Frames are counted exactly from the video's rate: the frame length in whole time units is only the
    // truncated length where a frame does not last a whole number of them.
    m_totalFrames = uint64_t(std::max<int64_t>(m_clock.frameAtTime(m_durationValue), 0));

    m_grabber = std::make_unique<platform::FrameGrabber>();
    QString error;
    // Failing to open the grabber is only logged. The scan goes on, and sceneDetect checks isOpen
    // before it asks for thumbnails.
    if (!m_grabber->open(movie, error))
        TWLog::appendLog(QStringLiteral("Unable to make thumbnails of %@: %@"), m_filePath, error);

    // On a cache hit detection is already under way here, and neither the progress sheet nor
    // m_isProcessing is touched.
    if (loadDataFromCache())
        return;

    showProgress();
    m_timeEstimateController = TWTimeEstimate::timeEstimateWithTotal(double(m_totalFrames));
    setProgressMax(double(m_totalFrames));
    // Must be true before the first scanner starts: runEnded saves and detects only while it is
    // set, and clears it as its last step.
    m_isProcessing = true;

    const int count = scannerCount(platform::UserDefaults::standardUserDefaults().integerForKey(prefs::kInstances),
                                   QThread::idealThreadCount());
    auto run = std::make_shared<ScanRun>();
    run->scannerCount = count;
    {
        // The run is published before its scanners start, so a cancel or a request for process
        // identifiers finds those started so far.
        std::lock_guard lock(m_runMutex);
        m_run = run;
    }
    for (const Stretch &stretch : scannerStretchesForRun(count))
        startScannerWithRange(run, stretch);
}

// Relies on m_totalFrames, m_clock and m_durationValue, which startProcessing sets; before that
// they hold their initial values.
std::vector<Stretch> MyDocumentModel::scannerStretchesForRun(int scanners) const
{
    return scannerStretches(
        int64_t(m_totalFrames),
        scanners,
        [this](int64_t frame) { return m_clock.startOfFrame(frame); },
        m_durationValue);
}

void MyDocumentModel::startScannerWithRange(const std::shared_ptr<ScanRun> &run, const Stretch &stretch)
{
    auto scanner = std::make_shared<Scanner>();
    scanner->stretch = stretch;
    scanner->runner = TWTaskEx::create();
    {
        std::lock_guard lock(m_runMutex);
        // Listed before it is launched, because its output can arrive on another thread at once
        // and the end of the run works from this list.
        run->taskList.push_back(scanner);
    }
    // Stretch bounds as 64-bit decimal time values: a long movie in a fine time scale passes 2^31 units.
    scanner->runner->asyncDataFromTask(
        m_scannerPath,
        {m_filePath, QString::number(stretch.start), QString::number(stretch.end)},
        [self = shared_from_this(), run, scanner](const QByteArray &data, TWTaskEx *, const QVariant &) {
            self->dataReceived(run, *scanner, data);
        },
        QVariant());
}

QList<int> MyDocumentModel::scannerProcessIdentifiers() const
{
    QList<int> identifiers;
    std::lock_guard lock(m_runMutex);
    if (!m_run)
        return identifiers;
    for (const auto &scanner : m_run->taskList)
        if (const TWTaskRef task = scanner->runner->theTask(); task && task->processIdentifier() > 0)
            identifiers.append(int(task->processIdentifier()));
    return identifiers;
}

// ---- Receiving (the runners' reader threads) ----------------------------------------------------------------------

void MyDocumentModel::dataReceived(const std::shared_ptr<ScanRun> &run, Scanner &scanner, const QByteArray &data)
{
    if (scanner.ended.load())
        return;
    // An empty block marks the end of the output. A cancel is noticed here only when a block
    // arrives, which is why cancelProgress also terminates the processes.
    if (data.isEmpty() || m_processingCancelled.load()) {
        scannerEnded(run, scanner, data.isEmpty());
        return;
    }
    FrameList frames;
    for (const QString &line : scanner.output.append(data)) {
        // Lines that do not parse as a frame go to the system log, and empty ones are dropped;
        // neither counts towards progress.
        if (const std::optional<FrameLine> frame = parseFrameLine(line))
            frames.push_back(TWFrame::frameWithDiff(
                frame->diff, platform::MovieTime(frame->timeValue, m_durationScale), frame->timecode));
        else if (!line.isEmpty())
            platform::SystemLog::write(
                platform::format(QStringLiteral("params: %@"), QVariant(line.split(QLatin1Char(' ')))));
    }
    if (frames.empty())
        return;
    // Several reader threads add to this counter, and fetch_add gives each its own before and
    // after range. Both values are computed before the list is moved into the closure below, which
    // leaves it without its frames.
    const uint64_t before = m_processedFrames.fetch_add(frames.size());
    const uint64_t after = before + frames.size();
    platform::MainThread::perform(
        [self = shared_from_this(), frames = std::move(frames)] {
            self->m_frameAverageArray.insert(self->m_frameAverageArray.end(), frames.begin(), frames.end());
        },
        false);
    // Posts progress only when the count crosses a multiple of 5. Going from 3 to 4 gives 0 and 0,
    // so nothing is sent; going from 4 to 6 gives 0 and 1, so 6 is shown.
    if (before / 5 != after / 5)
        platform::MainThread::perform([self = shared_from_this(), after] { self->setProgressValue(double(after)); },
                                      false);
}

void MyDocumentModel::scannerEnded(const std::shared_ptr<ScanRun> &run, Scanner &scanner, bool outputEnded)
{
    // The exchange lets one caller through, so a scanner cannot raise finishedTasks twice.
    if (scanner.ended.exchange(true))
        return;
    // Stored before the counter is raised: the thread that brings the count to the total then sees
    // the failure texts of the other scanners as well. A cancelled scanner is not waited for here.
    scanner.failure = outputEnded ? failureOfScanner(*scanner.runner) : QStringLiteral("was cancelled");
    if (run->finishedTasks.fetch_add(1) + 1 == run->scannerCount)
        runEnded(run);
}

void MyDocumentModel::runEnded(const std::shared_ptr<ScanRun> &run)
{
    std::vector<std::shared_ptr<Scanner>> scanners;
    {
        std::lock_guard lock(m_runMutex);
        // Copied because cleanupTasks empties the run's list, while the failure texts are still
        // needed below.
        scanners = run->taskList;
    }
    cleanupTasks(*run);
    // Waiting for the main thread also waits for every append sent before this.
    platform::MainThread::perform([this] { endProgress(); }, true);

    // A cancelled run skips saving, the message and detection, and goes straight to clearing
    // m_isProcessing.
    if (!m_processingCancelled.load() && m_isProcessing.load()) {
        QStringList failures;
        // Scanners are numbered from 1 in the order they were started, so the entry at index 0 is
        // reported as "scanner 1".
        for (size_t k = 0; k < scanners.size(); ++k)
            if (!scanners[k]->failure.isEmpty())
                failures.append(platform::format(
                    QStringLiteral("scanner %lu %@"), static_cast<unsigned long>(k + 1), scanners[k]->failure));
        if (failures.isEmpty()) {
            saveDataToCache();
        } else {
            tellUser(QStringLiteral("The scan is incomplete"),
                     platform::format(QStringLiteral("%lu of %i scanners did not finish their stretch of “%@” (%@). "
                                                     "The edit points cover only the %lu frames that were scanned, "
                                                     "and the scan is not kept for the next opening of the movie."),
                                      static_cast<unsigned long>(failures.size()),
                                      run->scannerCount,
                                      QFileInfo(m_filePath).fileName(),
                                      failures.join(QStringLiteral("; ")),
                                      static_cast<unsigned long>(m_frameAverageArray.size())));
        }
        // No further appends are pending and m_isProcessing still blocks recalculate, so the list
        // can be sorted on this thread.
        sortFrames(m_frameAverageArray);
        if (!m_frameAverageArray.empty()) {
            platform::MainThread::perform(
                [this] {
                    if (m_window)
                        m_window->setSpinnerRunning(true);
                },
                true);
            // Sets m_isDetecting before it returns, and m_isProcessing is cleared only afterwards.
            // In between, cancelAllAndWait therefore cannot find the document idle, and
            // recalculate cannot slip in.
            startSceneDetection();
        }
    }
    m_isProcessing = false;
}

void MyDocumentModel::cleanupTasks(ScanRun &run)
{
    std::vector<std::shared_ptr<Scanner>> scanners;
    {
        std::lock_guard lock(m_runMutex);
        // The list is swapped out under the lock and the runners are stopped after it is released,
        // so m_runMutex is not held during those calls.
        scanners.swap(run.taskList);
        // Resetting m_run makes scannerProcessIdentifiers return an empty list and
        // endScannerProcesses do nothing. The run itself survives, since the caller holds a
        // shared_ptr to it.
        if (m_run.get() == &run)
            m_run.reset();
    }
    for (const auto &scanner : scanners)
        scanner->runner->terminateAsyncTask();
    run.finishedTasks = 0;
}

void MyDocumentModel::endScannerProcesses()
{
    std::lock_guard lock(m_runMutex);
    if (!m_run)
        return;
    // Each ended scanner's output ends, which ends the run once all have arrived.
    for (const auto &scanner : m_run->taskList)
        if (const TWTaskRef task = scanner->runner->theTask())
            task->terminate();
}

void MyDocumentModel::cancelProgress()
{
    // Set before the processes are terminated. In the other order the last scanner could end with
    // the flag still false, and runEnded would report an incomplete scan instead of a cancelled
    // one. The same flag is handed to detectEditPoints.
    m_processingCancelled = true;
    m_exportCancelled = true;
    endScannerProcesses();
}

void MyDocumentModel::windowWillClose()
{
    // Nothing here resets this flag, so beginDetectionRun and canRecalculate refuse from now on.
    m_windowClosed = true;
    cancelProgress();
}

// ---- The progress sheet ---------------------------------------------------------------------------------------

void MyDocumentModel::showProgress()
{
    // Begun before the window check, as endProgress ends it before its own, so the two hooks stay
    // paired even without a window.
    beginActivity();
    if (!m_window)
        return;
    m_window->showProgressSheet();
    m_window->setProgressSheetLabel(
        platform::format(QStringLiteral("Scanning the frames of “%@”..."), QFileInfo(m_filePath).fileName()));
}

void MyDocumentModel::endProgress()
{
    endActivity();
    if (m_window)
        m_window->endProgressSheet();
}

void MyDocumentModel::setProgressMax(double maxValue)
{
    // The total is given to the estimate before its timing starts.
    m_timeEstimateController.setTotalValue(maxValue);
    m_timeEstimateController.start();
    if (m_window)
        m_window->setProgressSheetMax(maxValue);
}

void MyDocumentModel::setProgressValue(double value)
{
    m_timeEstimateController.setCurrentValue(value);
    const QString remaining
        = platform::format(QStringLiteral("%@ remaining"), m_timeEstimateController.timeRemaining());
    if (m_window)
        m_window->setProgressSheetValue(value, remaining);
}

// ---- The frame cache ------------------------------------------------------------------------------------------

bool MyDocumentModel::loadDataFromCache()
{
    std::optional<FrameList> frames = FrameCache::loadFrames(m_filePath, m_cacheVersion);
    // No cached frames means startProcessing goes on to a real scan; m_frameAverageArray is left
    // untouched.
    if (!frames)
        return false;
    m_frameAverageArray = std::move(*frames);
    startSceneDetection();
    return true;
}

void MyDocumentModel::saveDataToCache()
{
    // Without a stamp from loading there is nothing to tie the entry to, so the scan is not kept.
    if (m_fileStamp)
        FrameCache::saveFrames(m_filePath, *m_fileStamp, m_cacheVersion, m_frameAverageArray);
}

// ---- Edit detection -------------------------------------------------------------------------------------------

void MyDocumentModel::startSceneDetection()
{
    // Claims the single detection slot; a second call during a run returns at once. sceneDetect
    // releases the slot on each of its exits.
    if (m_isDetecting.exchange(true))
        return;
    // The thread is detached, so nobody joins it; its copy of the shared pointer keeps the model
    // alive until sceneDetect returns.
    std::thread([self = shared_from_this()] { self->sceneDetect(); }).detach();
}

bool MyDocumentModel::canRecalculate() const
{
    // The order matters: the frame list is looked at only once no scan and no detection is
    // running, since runEnded sorts it on another thread.
    return !m_windowClosed && !m_isProcessing.load() && !m_isDetecting.load() && !m_frameAverageArray.empty();
}

void MyDocumentModel::recalculate()
{
    if (!canRecalculate())
        return;
    m_processingCancelled = false;
    startSceneDetection();
}

void MyDocumentModel::setEditPointArray(EditPointList points)
{
    m_editPointArray = std::move(points);
}

QString MyDocumentModel::itemCountText(size_t count)
{
    // A count of 1 gives "1 item", while 0 and 2 give "0 items" and "2 items".
    return platform::format(QStringLiteral("%i item%@"), int(count), count == 1 ? QString() : QStringLiteral("s"));
}

bool MyDocumentModel::beginDetectionRun(double *sensitivity)
{
    // Checked before the cancel flag is cleared below, so the cancel from a closed window is not
    // undone. Returning false also means no activity was begun, and endDetectionRun must not be
    // called.
    if (m_windowClosed)
        return false;
    m_editPointArray.clear();
    beginActivity();
    m_processingCancelled = false;
    *sensitivity = platform::UserDefaults::standardUserDefaults().doubleForKey(prefs::kSensitivity);
    // With a window its slider decides the sensitivity; without one the stored preference read
    // above stays in force.
    if (m_window) {
        m_window->editPointsDidChange();
        m_window->setDetectionControlsLocked(true);
        m_window->setSpinnerRunning(true);
        *sensitivity = m_window->sensitivitySliderValue();
    }
    return true;
}

void MyDocumentModel::endDetectionRun(std::optional<EditPointList> points)
{
    // No list means the run was stopped. The edit points then stay empty, as beginDetectionRun
    // left them.
    if (points) {
        m_editPointArray = std::move(*points);
        if (m_window) {
            m_window->editPointsDidChange();
            m_window->setItemCountText(itemCountText(m_editPointArray.size()));
            m_window->setSpinnerRunning(false);
            m_window->setDetectionControlsLocked(false);
        }
    }
    // A run stopped by a closing window leaves the controls as they are, but never keeps the program running.
    endActivity();
}

void MyDocumentModel::sceneDetect()
{
    if (m_frameAverageArray.empty()) {
        m_isDetecting = false;
        return;
    }
    double sensitivity = prefs::kDefaultSensitivity;
    bool started = false;
    // Waits for the main thread, which is what makes it valid for the closure to write to these
    // local variables by reference.
    platform::MainThread::perform([&] { started = beginDetectionRun(&sensitivity); }, true);
    if (!started) {
        m_isDetecting = false;
        return;
    }
    DetectionParameters parameters;
    parameters.threshold = thresholdForSensitivity(sensitivity);
    parameters.clock = m_clock;
    const QSize size = thumbnailSize(m_naturalSize);
    // Thumbnails need the preference at exactly 1, an open grabber and a size that is not empty;
    // otherwise parameters.thumbnail stays unset and detection runs without pictures.
    if (platform::UserDefaults::standardUserDefaults().integerForKey(prefs::kShowThumbnails) == 1 && m_grabber
        && m_grabber->isOpen() && !size.isEmpty()) {
        platform::FrameImageOptions options;
        options.size = size;
        // Capturing the plain pointer is enough, because the function is used during this call and
        // the thread's shared pointer outlasts it.
        parameters.thumbnail = [this, options](int64_t timeValue) {
            QString error;
            return m_grabber->frameImageAtTime(timeValue, m_clock.timeScale(), options, error);
        };
    }
    parameters.found = [](const TWEditPoint &point) {
        TWLog::fastAppendLog(QStringLiteral("Edit Point: %i %@"), int(point.frameStart()), point.timecode());
    };
    std::optional<EditPointList> points = detectEditPoints(m_frameAverageArray, parameters, m_processingCancelled);
    platform::MainThread::perform([&] { endDetectionRun(std::move(points)); }, true);
    // Cleared only after the main thread has taken the result, so a wait for isDetecting also
    // covers the handover of the list and the end of the activity.
    m_isDetecting = false;
}

// ---- Quitting -------------------------------------------------------------------------------------------------

void MyDocumentModel::cancelAllAndWait(int timeoutMs)
{
    // Strong references keep the documents alive through the wait. They are collected first so
    // that the registry lock is free while events are dispatched, when create might need it.
    std::vector<std::shared_ptr<MyDocumentModel>> models;
    {
        LiveModels &live = liveModels();
        std::lock_guard lock(live.mutex);
        for (const auto &weak : live.models)
            if (auto model = weak.lock())
                models.push_back(std::move(model));
    }
    // Each document is cancelled before the waiting starts, so the runs wind down side by side and
    // share one timeout.
    for (const auto &model : models)
        model->cancelProgress();
    // Events have to be dispatched here: ending runs and detections wait for closures on the main
    // thread, and a plain blocking wait would hold them up until the time ran out. With no
    // documents the condition is true at once.
    platform::MainThread::runUntil(
        [&] {
            return std::none_of(models.begin(), models.end(), [](const auto &model) {
                return model->isProcessing() || model->isDetecting() || model->isExporting();
            });
        },
        10,
        timeoutMs);
}

} // namespace pellorin
