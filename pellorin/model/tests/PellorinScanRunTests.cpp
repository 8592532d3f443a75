// The document's scan with real and stand-in scanner processes: stretches, the lines they print, the end of a
// run, the cache and detection.
#include "Movie.h"
#include "PellorinFrameCache.h"
#include "PellorinPreferences.h"
#include "PellorinTesting.h"
#include "PropertyList.h"
#include "TWQuickTime.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>

#include <csignal>
#include <iostream>

using namespace pellorintesting;

namespace {

// Sets how many scanners a run starts. Call it before opening a document, as the tests do, so that
// the run sees the new count.
void setInstances(int instances)
{
    platform::UserDefaults::standardUserDefaults().setInteger(instances, pellorin::prefs::kInstances);
}

// Tells only that the index has an entry under this path, not that the entry would still load. A
// missing index counts as no entry.
bool cacheHolds(const QString &moviePath)
{
    const auto index = platform::PropertyList::readFile(pellorin::FrameCache::cacheFolder() + "/cacheindex.plist");
    return index && index->toMap().contains(moviePath);
}

// Ended, or a zombie waiting to be reaped.
bool processGone(int pid)
{
    // Signal 0 delivers nothing and only asks whether the process exists.
    if (::kill(pid, 0) != 0)
        return true;
    // A zombie still answers kill, so its state is read from /proc. If the file cannot be opened,
    // the process went away between the two calls.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The state letter follows the command name, which stands in parentheses and may itself hold
    // spaces or a ')'. Hence the search for the last ')' and the step of 2 over it and the space.
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

// 140 frames of 160 × 120 at 25 fps with cuts at 50, 80 and 100, timecode from 01:00:00:00.
MovieSpec cutsSpec()
{
    // Size and rate are left at the defaults of MovieSpec. The cuts are the running sums of the
    // segment lengths: 50, 50 + 30 = 80, 80 + 20 = 100, with the end at 140.
    MovieSpec spec;
    spec.segments = {{"testsrc2", 50}, {"smptebars", 30}, {"color=c=red", 20}, {"mandelbrot", 40}};
    spec.extraArguments = {"-timecode", "01:00:00:00"};
    return spec;
}

// Sorted, so that the order in which scanners deliver does not matter; duplicates stay in the
// list, so a frame that came twice makes a comparison fail.
QList<int64_t> sortedTimes(const pellorin::FrameList &frames)
{
    QList<int64_t> times;
    for (const auto &frame : frames)
        times.append(frame->timeVal());
    std::sort(times.begin(), times.end());
    return times;
}

class PellorinScanRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running.
        if (!testsupport::haveTool(QStringLiteral("ffmpeg")))
            GTEST_SKIP() << "ffmpeg is not installed";
        // A cached scan would be loaded and no scanner started.
        QDir(pellorin::FrameCache::cacheFolder()).removeRecursively();
        platform::UserDefaults::standardUserDefaults().registerDefaults(
            pellorin::prefs::registeredDefaults(QThread::idealThreadCount()));
        // Undoes the count that an earlier test may have stored.
        setInstances(3);
    }
};

} // namespace

TEST_F(PellorinScanRun, AScanFindsTheCutsCachesTheFramesAndAReopeningShowsThemAtOnce)
{
    const MovieSpec spec = cutsSpec();
    const QString path = joinedMovie(spec);
    ASSERT_FALSE(path.isEmpty());

    Document scan;
    ASSERT_TRUE(scan.open(path));
    // Checked before the wait: the start timecode is there as soon as the movie is open.
    EXPECT_EQ(scan.model->startTC(), QStringLiteral("01:00:00:00"));
    ASSERT_TRUE(scan.waitUntilIdle());
    const RecordingWindow &window = *scan.window;
    EXPECT_EQ(window.sheetsShown, 1);
    EXPECT_EQ(window.sheetsEnded, 1);
    // The progress bar counts frames, not time units.
    EXPECT_EQ(window.progressMax, 140.0);
    EXPECT_TRUE(window.label.contains(QFileInfo(path).fileName()));
    ASSERT_FALSE(window.remainingTexts.isEmpty());
    EXPECT_TRUE(window.remainingTexts.last().endsWith(QStringLiteral(" remaining")));
    EXPECT_EQ(scan.model->processedFrames(), 140u);
    EXPECT_TRUE(window.messages.isEmpty()) << window.informativeTexts.join(' ').toStdString();

    // Every frame once, sorted by time.
    const pellorin::FrameList &frames = scan.model->frameAverageArray();
    // Together with the loop this proves that no frame is missing or doubled. At 25 fps and 1000
    // units a second a frame lasts 40 units, so the last one, number 139, is at 5560.
    ASSERT_EQ(frames.size(), 140u);
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i]->timeVal(), int64_t(i) * 40) << i;

    const pellorin::EditPointList &points = scan.model->editPointArray();
    EXPECT_EQ(detectedCuts(points), cutsOf(spec));
    // Three cuts give four points, since the movie's first frame is an edit point too.
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[0]->timecode(), QStringLiteral("01:00:00:00"));
    // Frame 50 at 25 fps is 2 seconds in, or 50 × 40 = 2000 units of 1/1000 second.
    EXPECT_EQ(points[1]->timecode(), QStringLiteral("01:00:02:00"));
    EXPECT_EQ(points[1]->qtTimeStart(), platform::MovieTime(2000, 1000));
    // 160 × 120 brought to a height of 40 is 53.3 wide, cut to 53.
    EXPECT_EQ(points[1]->thumbnail().size(), QSize(53, 40)); // 4:3
    EXPECT_EQ(window.itemCount, QStringLiteral("4 items"));
    EXPECT_EQ(window.detectionsStarted, 1);
    EXPECT_EQ(window.detectionsEnded, 1);
    EXPECT_FALSE(window.controlsLocked);
    EXPECT_FALSE(window.spinnerRunning);
    // Each activity that was begun must have been ended again.
    EXPECT_EQ(*scan.activities, 0);
    EXPECT_TRUE(cacheHolds(path));

    // Reopened: the frames come from the cache; no sheet, no scanner.
    Document reopened(QStringLiteral("/nonexistent/PellorinFrameScan"));
    ASSERT_TRUE(reopened.open(path));
    ASSERT_TRUE(reopened.waitUntilIdle());
    EXPECT_EQ(reopened.window->sheetsShown, 0);
    // Counts what scanners deliver; frames loaded from the cache do not add to it.
    EXPECT_EQ(reopened.model->processedFrames(), 0u);
    EXPECT_EQ(detectedCuts(reopened.model->editPointArray()), cutsOf(spec));
    EXPECT_TRUE(reopened.window->messages.isEmpty());

    // A higher sensitivity finds more over the same frames; the list is replaced as a whole.
    reopened.window->sensitivity = 2000; // threshold 70
    reopened.model->recalculate();
    ASSERT_TRUE(reopened.waitUntilIdle());
    // One detection after opening and one for the recalculation.
    EXPECT_EQ(reopened.window->detectionsEnded, 2);
    EXPECT_GT(reopened.model->editPointArray().size(), 4u);
    EXPECT_EQ(reopened.window->itemCount, scan.model->itemCountText(reopened.model->editPointArray().size()));
}

TEST_F(PellorinScanRun, MoviesWrittenByGStreamerAndRewrittenByExiftool)
{
    const QString folder = testsupport::makeTempDir("other-writers");
    // exiftool rewrites the movie's header with a title: the same frames and cuts.
    if (testsupport::haveTool(QStringLiteral("exiftool"))) {
        const MovieSpec spec = cutsSpec();
        const QString tagged = folder + "/tagged.mov";
        // exiftool overwrites the file it is given, so it works on a copy.
        ASSERT_TRUE(QFile::copy(joinedMovie(spec), tagged));
        ASSERT_EQ(
            testsupport::run("exiftool", {"-q", "-overwrite_original", "-Title=Reel 4", "-Keys:Comment=day 2", tagged})
                .exitCode,
            0);
        Document scan;
        ASSERT_TRUE(scan.open(tagged));
        ASSERT_TRUE(scan.waitUntilIdle());
        EXPECT_EQ(scan.model->frameAverageArray().size(), size_t(framesOf(spec)));
        EXPECT_EQ(detectedCuts(scan.model->editPointArray()), cutsOf(spec));
        EXPECT_TRUE(scan.window->messages.isEmpty()) << scan.window->informativeTexts.join(' ').toStdString();
    } else {
        // Prints a line instead of skipping, so that the GStreamer half still runs.
        std::cout << "exiftool is not installed: the rewritten movie is not tried" << std::endl;
    }
    // GStreamer's muxer: one still test pattern of 30 frames has its first frame as the only edit point.
    if (testsupport::haveTool(QStringLiteral("gst-launch-1.0"))) {
        const QString written = folder + "/gstreamer.mov";
        // The caps fix size and rate at 160 × 120 and 25 fps; num-buffers ends the stream after 30
        // frames.
        const testsupport::ProcessResult made = testsupport::run("gst-launch-1.0",
                                                                 {"-q",
                                                                  "videotestsrc",
                                                                  "num-buffers=30",
                                                                  "pattern=smpte",
                                                                  "!",
                                                                  "video/x-raw,width=160,height=120,framerate=25/1",
                                                                  "!",
                                                                  "videoconvert",
                                                                  "!",
                                                                  "x264enc",
                                                                  "!",
                                                                  "h264parse",
                                                                  "!",
                                                                  "qtmux",
                                                                  "!",
                                                                  "filesink",
                                                                  "location=" + written});
        // The launcher may be installed without the encoder or another element it needs, so a
        // failed or empty movie ends the test without an error. Nothing follows this part that the
        // return would leave out.
        if (made.exitCode != 0 || !QFileInfo(written).size()) {
            std::cout << "GStreamer could not write an H.264 movie: the movie is not tried" << std::endl;
            return;
        }
        Document scan;
        ASSERT_TRUE(scan.open(written));
        ASSERT_TRUE(scan.waitUntilIdle());
        EXPECT_EQ(scan.model->frameAverageArray().size(), 30u);
        EXPECT_EQ(scan.model->editPointArray().size(), 1u);
        EXPECT_TRUE(scan.window->messages.isEmpty()) << scan.window->informativeTexts.join(' ').toStdString();
        EXPECT_TRUE(cacheHolds(written));
    } else {
        std::cout << "gst-launch-1.0 is not installed: no GStreamer movie is tried" << std::endl;
    }
}

TEST_F(PellorinScanRun, EveryFrameArrivesOnceAndACutOnAStretchBoundaryIsFoundForEveryScannerCount)
{
    // 60 frames at 24 fps: in ffmpeg's movie time scale of 1000 a frame lasts 41.67 units, so the stretches
    // start inside time units and the last one must run to the duration.
    const int frames = 60;
    // Goes past the number of processor cores, so some runs have more scanners than can work at
    // once.
    const int most = QThread::idealThreadCount() + 4;
    for (int n = 1; n <= most; ++n) {
        // Puts the cut on the first frame of the second stretch: 60 / 3 = 20, and 60 / 7 = 8 with
        // the remainder dropped. A single scanner has no boundary, so there the cut is in the
        // middle.
        const int cut = n == 1 ? 30 : frames / n;
        MovieSpec spec;
        spec.codec = "mjpeg";
        spec.size = "64x48";
        spec.rate = "24";
        spec.segments = {{"color=c=0x2040c0", cut}, {"color=c=0xe0a020", frames - cut}};
        const QString path = joinedMovie(spec);
        ASSERT_FALSE(path.isEmpty());
        setInstances(n);
        Document scan;
        ASSERT_TRUE(scan.open(path));
        ASSERT_TRUE(scan.waitUntilIdle()) << n;
        SCOPED_TRACE(QStringLiteral("%1 scanners, cut at %2").arg(n).arg(cut).toStdString());
        if (n > 1) {
            // Confirms that the cut really lies on the boundary; inside a stretch it would say
            // nothing about frames whose predecessor belongs to another scanner. With one scanner
            // there is no element 1.
            EXPECT_EQ(scan.model->scannerStretchesForRun(n)[1].start,
                      TWQuickTime::timeOfFrameNumber(cut, *scan.model->qtMov()).timeValue);
        }
        // The times come from the movie and not from a fixed step, because 41.67 is not whole:
        // frame 3 is at 125, while 3 × 41 would give 123.
        QList<int64_t> expected;
        for (int i = 0; i < frames; ++i)
            expected.append(TWQuickTime::timeOfFrameNumber(i, *scan.model->qtMov()).timeValue);
        // Equal sorted lists mean that no frame is lost or delivered twice where two stretches
        // meet.
        EXPECT_EQ(sortedTimes(scan.model->frameAverageArray()), expected);
        EXPECT_EQ(detectedCuts(scan.model->editPointArray()), QList<int64_t>({cut}));
        EXPECT_TRUE(scan.window->messages.isEmpty()) << scan.window->informativeTexts.join(' ').toStdString();
    }
}

TEST_F(PellorinScanRun, ALineSplitAcrossChunksIsOneFrameAndOtherLinesAreSkipped)
{
    setInstances(1);
    // A line holds frame number, time value, diff and timecode. The pause lets the first part be
    // read alone, ending in "15"; only joined with the "000" that follows does it give the diff
    // 15000. The text line in between is no frame and must not disturb its neighbours.
    Document scan(standInScanner("printf '0 0 0 01:00:00:00\\nInvalid argument count\\n1 40 15'\n"
                                 "sleep 0.3\n"
                                 "printf '000 01:00:00:01\\n'\n"));
    ASSERT_TRUE(scan.open(joinedMovie(cutsSpec())));
    ASSERT_TRUE(scan.waitUntilIdle());
    const pellorin::FrameList &frames = scan.model->frameAverageArray();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1]->timeVal(), 40);
    EXPECT_EQ(frames[1]->diff(), 15000);
    EXPECT_EQ(frames[1]->timecode(), QStringLiteral("01:00:00:01"));
}

TEST_F(PellorinScanRun, CancelAndCloseEndTheRunOnceWithNothingCached)
{
    const QString path = joinedMovie(cutsSpec());
    // Runs until it is killed and prints about 20 lines a second, so the run cannot end by itself
    // before the cancel or the close.
    const QString endless
        = standInScanner("i=0\n"
                         "while true; do echo \"$i $((i * 40)) 0 01:00:00:00\"; i=$((i + 1)); sleep 0.05; done\n");
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closing the window" : "cancelling the sheet");
        Document scan(endless);
        ASSERT_TRUE(scan.open(path));
        // Waits until frames have arrived, so that a run in progress is ended and not one still
        // starting.
        ASSERT_TRUE(QTest::qWaitFor([&] { return scan.model->processedFrames() >= 6; }, 60000));
        // Taken while the run is active, since the processes are looked up again after it has
        // ended.
        const QList<int> scanners = scan.model->scannerProcessIdentifiers();
        // The count set in SetUp.
        EXPECT_EQ(scanners.size(), 3);
        if (close) {
            // The window is told first and detached afterwards; from then on the model has no
            // window to report to, which is why the sheet is not counted as ended below.
            scan.model->windowWillClose();
            scan.model->setWindow(nullptr);
        } else {
            scan.model->cancelProgress();
        }
        ASSERT_TRUE(scan.waitUntilIdle(60000));
        EXPECT_EQ(scan.window->sheetsShown, 1);
        EXPECT_EQ(scan.window->sheetsEnded, close ? 0 : 1); // a closed window is not touched again
        // A run that was broken off goes on to neither detection nor the cache.
        EXPECT_EQ(scan.window->detectionsStarted, 0);
        EXPECT_TRUE(scan.model->editPointArray().empty());
        EXPECT_FALSE(scan.model->frameAverageArray().empty()); // what arrived stays, unsorted
        EXPECT_EQ(*scan.activities, 0);
        EXPECT_FALSE(cacheHolds(path));
        // Polled, because a killed process may need a moment to disappear after the model is idle.
        EXPECT_TRUE(QTest::qWaitFor([&] { return std::all_of(scanners.begin(), scanners.end(), processGone); }, 30000));
        // Only the closing pass checks anything here; when cancelling, the condition is false
        // whatever canRecalculate answers.
        EXPECT_FALSE(scan.model->canRecalculate() && close);
    }
}

TEST_F(PellorinScanRun, AScannerThatFailsMakesTheScanIncompleteAndNothingIsCached)
{
    const MovieSpec spec = cutsSpec();
    const QString path = joinedMovie(spec);
    // Prints the frames of its stretch at 25 fps, each frame a cut from black.
    const QString frames
        = "for ((i = $2 / 40; i < $3 / 40; i++)); do echo \"$i $((i * 40)) 15000 01:00:00:00\"; done\n";
    struct Case
    {
        const char *name;
        QString scanner;
        // Part of the informative text; it names the scanner by its place in the run, counted from
        // 1.
        QString failure;
        // False when no scanner starts, which leaves detection nothing to work on.
        bool framesArrive;
    };
    // Only the first stretch starts at 0, so the tests on $2 let scanner 1 succeed and scanner 2
    // fail after it has printed its frames. In the second script the bracket test is the last
    // command, so its result is the exit status: 0 for scanner 1 and 1 for scanner 2.
    const Case cases[] = {
        {"a scanner killed with a signal",
         standInScanner(frames + "if [ \"$2\" != 0 ]; then kill -9 $$; fi\n"),
         "scanner 2 was ended by signal 9",
         true},
        {"a scanner exiting with status 1",
         standInScanner(frames + "[ \"$2\" = 0 ]\n"),
         "scanner 2 exited with status 1",
         true},
        {"a missing scanner program", "/nonexistent/PellorinFrameScan", "scanner 1 could not be started", false},
    };
    setInstances(2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Document scan(c.scanner);
        ASSERT_TRUE(scan.open(path));
        ASSERT_TRUE(scan.waitUntilIdle());
        // One message only, and asserted because the next line reads the first informative text.
        ASSERT_EQ(scan.window->messages, QStringList({"The scan is incomplete"}));
        EXPECT_TRUE(scan.window->informativeTexts[0].contains(c.failure))
            << scan.window->informativeTexts[0].toStdString();
        // A partial scan in the cache would be shown as complete at the next opening.
        EXPECT_FALSE(cacheHolds(path));
        EXPECT_EQ(scan.window->sheetsEnded, 1);
        EXPECT_EQ(*scan.activities, 0);
        // Detection still runs on what arrived.
        EXPECT_EQ(scan.window->detectionsEnded, c.framesArrive ? 1 : 0);
        EXPECT_EQ(scan.model->editPointArray().empty(), !c.framesArrive);
    }
}

TEST_F(PellorinScanRun, AScannerKilledMidRunByAnotherProcess)
{
    // 800 frames of a larger size give the run enough length to be caught in the middle.
    MovieSpec spec;
    spec.codec = "mjpeg";
    spec.size = "320x240";
    spec.segments = {{"testsrc2", 400}, {"smptebars", 400}};
    const QString path = joinedMovie(spec);
    setInstances(2);
    Document scan;
    ASSERT_TRUE(scan.open(path));
    // Also returns when the run is already over; otherwise a quick scan that ended in failure
    // would hold the test for the full minute. The size check below then names the cause.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return scan.model->processedFrames() > 0 || !scan.model->isProcessing(); }, 60000));
    const QList<int> scanners = scan.model->scannerProcessIdentifiers();
    ASSERT_EQ(scanners.size(), 2) << "the scan ended before a scanner could be killed";
    // The last identifier belongs to scanner 2, the one the message must name.
    ASSERT_EQ(::kill(scanners.last(), SIGKILL), 0);
    ASSERT_TRUE(scan.waitUntilIdle());
    ASSERT_EQ(scan.window->messages, QStringList({"The scan is incomplete"}));
    EXPECT_TRUE(scan.window->informativeTexts[0].contains("scanner 2 was ended by signal 9"));
    EXPECT_LT(scan.model->frameAverageArray().size(), 800u);
    EXPECT_FALSE(cacheHolds(path));
    // The frames that came before the kill still go through detection.
    EXPECT_FALSE(scan.model->editPointArray().empty());
}

TEST_F(PellorinScanRun, AMovieThatCannotBeScannedTellsTheUserAndScansNothing)
{
    const QString folder = testsupport::makeTempDir("unscannable");
    const QString text = folder + "/notes.mov";
    ASSERT_TRUE(testsupport::writeFile(text, "not a movie"));
    const QString audio = folder + "/sound.mov";
    // One second of sound and no picture.
    ASSERT_EQ(testsupport::runFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "pcm_s16le", audio}).exitCode, 0);
    // A movie time scale of 10 below a rate of 25: a frame is less than one time unit long.
    const QString coarse = folder + "/coarse.mov";
    // At 10 units a second and 25 fps a frame would last 0.4 units, so neighbouring frames would
    // share a time value.
    ASSERT_EQ(testsupport::runFfmpeg({"-f",
                                      "lavfi",
                                      "-i",
                                      "testsrc2=size=64x48:rate=25:duration=1",
                                      "-c:v",
                                      "mjpeg",
                                      "-movie_timescale",
                                      "10",
                                      coarse})
                  .exitCode,
              0);

    // This file already fails to open and leaves a load error. The two movies below do open and
    // are turned down only when the scan is to start.
    Document notAMovie;
    EXPECT_FALSE(notAMovie.open(text));
    EXPECT_FALSE(notAMovie.model->loadError().isEmpty());

    struct Case
    {
        QString path;
        QString reason;
    };
    for (const Case &c : {Case{audio, "has no video track"}, Case{coarse, "cannot be divided into frames"}}) {
        Document scan;
        ASSERT_TRUE(scan.open(c.path));
        // Waits for the message and not for idleness, since a model that has not started anything
        // is idle as well.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !scan.window->messages.isEmpty(); }, 10000));
        EXPECT_EQ(scan.window->messages, QStringList({"Unable to scan movie"}));
        EXPECT_TRUE(scan.window->informativeTexts[0].contains(c.reason))
            << scan.window->informativeTexts[0].toStdString();
        // The refusal comes before the progress sheet is shown.
        EXPECT_EQ(scan.window->sheetsShown, 0);
        EXPECT_FALSE(scan.model->isProcessing());
        EXPECT_EQ(*scan.activities, 0);
    }
}

TEST_F(PellorinScanRun, TheStartTimecodeComesFromLumtick)
{
    MovieSpec spec;
    spec.codec = "mjpeg";
    spec.size = "64x48";
    // The NTSC rate, for which drop frame timecode with its semicolon is used. The start timecode
    // keeps the semicolon, unlike the timecodes of frame records.
    spec.rate = "30000/1001";
    spec.segments = {{"testsrc2", 10}};
    spec.extraArguments = {"-timecode", "01:00:00;00"};
    const QString path = joinedMovie(spec);
    Document withLumtick;
    ASSERT_TRUE(withLumtick.model->loadMovieFromURL(path));
    EXPECT_EQ(withLumtick.model->startTC(), QStringLiteral("01:00:00;00"));

    Document withoutLumtick;
    // Set before loading, because the load is what asks the tool.
    withoutLumtick.model->setLumtickPath("/nonexistent/Lumtick");
    ASSERT_TRUE(withoutLumtick.model->loadMovieFromURL(path));
    EXPECT_EQ(withoutLumtick.model->startTC(), QStringLiteral("00:00:00:00"));

    // A tool that fails (here: Lumtick asked about a movie it cannot read) answers no timecode either.
    Document failing;
    // Writes only to standard error and exits with 1. The movie must load all the same, with the
    // zero timecode in place of an answer.
    failing.model->setLumtickPath(standInScanner("echo 'Error: Unable to load movie - broken' >&2; exit 1"));
    ASSERT_TRUE(failing.model->loadMovieFromURL(path));
    EXPECT_EQ(failing.model->startTC(), QStringLiteral("00:00:00:00"));
}

TEST_F(PellorinScanRun, TimeValuesPastThirtyTwoBits)
{
    MovieSpec spec;
    spec.size = "64x48";
    spec.segments = {{"testsrc2", 100}, {"color=c=blue", 25}};
    // A billion units a second makes a frame 1000000000 / 25 = 40000000 units long, so times pass
    // 2^31 from frame 54 on and 2^32 from frame 108 on.
    spec.extraArguments = {"-movie_timescale", "1000000000"};
    const QString path = joinedMovie(spec);
    Document scan;
    ASSERT_TRUE(scan.open(path));
    ASSERT_TRUE(scan.waitUntilIdle());
    // Makes sure that a scanner is also started with a large value, so its arguments are tested as
    // well as the lines it prints.
    EXPECT_GT(scan.model->scannerStretchesForRun(3)[2].start, int64_t(1) << 31);
    // The cast below comes before the multiplication, since 124 × 40000000 does not fit in a
    // 32-bit int.
    QList<int64_t> expected;
    for (int i = 0; i < 125; ++i)
        expected.append(int64_t(i) * 40000000);
    EXPECT_EQ(sortedTimes(scan.model->frameAverageArray()), expected);
    const pellorin::EditPointList &points = scan.model->editPointArray();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1]->frameStart(), 100u);
    // Frame 100 × 40000000 units is 4000000000, exactly 4 seconds.
    EXPECT_EQ(points[1]->qtTimeStart(), platform::MovieTime(4000000000LL, 1000000000));
}
