// Vantry's run with scanner processes: stand-in scanners in a test bundle's "Contents/MacOS/" (a frame
// scanner that reports over the results service and can fail in each way, shell scripts for the metadata and
// audio scanners), and the real VantryFrameScanAVF on a 10-bit ProRes movie with known faults, checked against
// ffmpeg's own filters.
#include "NamedConnection.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "VantryDocumentModel.h"
#include "VantryPreferences.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <atomic>
#include <csignal>
#include <set>
#include <thread>

using namespace vantry;

namespace {

// What the document showed of a run.
class RecordingWindow : public MyDocumentWindow
{
public:
    // Each call is only recorded, nothing is passed back to the model. The lists keep their order,
    // so a test can check the first label or the last frame count, and the whole list of messages
    // shows that no further alert appeared.
    void showProgressSheet() override { ++sheetsShown; }
    void endProgressSheet() override { ++sheetsEnded; }
    void setProgressSheetMax(double maxValue) override { maxima.append(maxValue); }
    void setProgressSheetValue(double value, const QString &) override { values.append(value); }
    void setProgressSheetLabel(const QString &text) override { labels.append(text); }
    void setFrameCountText(const QString &text) override { frameCounts.append(text); }
    void resultsDidChange() override { ++reloads; }
    void presentMessage(const QString &message, const QString &informativeText) override
    {
        // Both parts of an alert go into one text, so a single comparison covers title and detail.
        messages.append(message + QStringLiteral(" / ") + informativeText);
    }

    int sheetsShown = 0;
    int sheetsEnded = 0;
    int reloads = 0;
    QList<double> maxima;
    QList<double> values;
    QStringList labels;
    QStringList frameCounts;
    QStringList messages;
};

void setPreferences(const QVariantMap &values)
{
    // These defaults are shared by the whole test process, so values of an earlier test would
    // reach the next one.
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.registerDefaults(prefs::registeredDefaults(QThread::idealThreadCount()));
    // Every known key is removed before the new values are written; the other way round would
    // delete them again. The argument 1 does not matter, as only the key names are used. A
    // preference left out of a call therefore falls back to its registered default, even if an
    // earlier call had set it.
    for (const QString &key : prefs::registeredDefaults(1).keys())
        defaults.removeObjectForKey(key);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        defaults.setObject(it.value(), it.key());
}

// A process that exists and is not a zombie waiting to be reaped.
bool isRunning(int pid)
{
    // A process that has ended and been reaped has no entry here, so a failed open means it is
    // gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The line reads "pid (name) state ...", and the name may itself contain spaces and brackets.
    // Searching from the end finds the bracket that closes it: in "812 (a) b) S 1" that is the
    // second one, and the state letter S stands two places after it.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && text[close + 2] != 'Z';
}

bool writeScript(const QString &path, const QByteArray &body)
{
    // The script is started as a program by its path, so the owner needs the right to execute it,
    // and the first line names the shell that runs it.
    return testsupport::writeFile(path, "#!/bin/sh\n" + body)
           && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

class VantryRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = testsupport::makeTempDir(QStringLiteral("vantry-run"));
        // The folder is laid out like an application bundle, but at first it holds only the frame
        // scanner. Tests that need the metadata or audio scanner write a script beside it.
        m_macOS = m_root + QStringLiteral("/Vantry.app/Contents/MacOS");
        ASSERT_TRUE(QDir().mkpath(m_macOS));
        // QFile::copy takes the permissions along, so the copy can be executed. It does not
        // overwrite, which is no problem in a new folder.
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(VANTRY_SCANNER_DOUBLE), m_macOS + QStringLiteral("/VantryFrameScanAVF")));
        // 100 frames at 25 frames a second.
        m_movie = m_root + QStringLiteral("/clip one.mov");
        const auto made = testsupport::runFfmpeg(
            {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=4", "-c:v", "mpeg4", "-q:v", "5", m_movie});
        ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        // Both checks that need another scanner are off, so a test that wants them has to turn
        // them on and supply the script.
        setPreferences({{prefs::kCheckLongFrames, 0}, {prefs::kCheckAudioPeaks, 0}, {prefs::kInstances, 3}});
        // Child processes inherit the environment as it is when they start, so the mode must be
        // set before process() is called.
        m_environment.set("VANTRY_DOUBLE", QStringLiteral("ok"));
        // A log path set outside the tests must not reach the scanners.
        m_environment.unset("VANTRY_DOUBLE_LOG");
    }

    std::shared_ptr<MyDocumentModel> openDocument(RecordingWindow &window, const QString &path)
    {
        auto model = MyDocumentModel::create();
        // The model keeps a bare pointer to a window that is a local variable of the test.
        model->setWindow(&window);
        model->setScannerFolder(m_macOS);
        model->readMovie(path);
        // Keeping the model here lets it outlive the test body, so TearDown can stop it even after
        // a failed ASSERT.
        m_models.push_back(model);
        return model;
    }

    void TearDown() override
    {
        // A test that failed half-way leaves nothing running and no model pointing at its window.
        for (const auto &model : m_models) {
            // The pointer goes first: the window was destroyed when the test body ended, and
            // stopping a run may still report to a window.
            model->setWindow(nullptr);
            model->stopProcessing();
            model->cleanup();
        }
    }

    static bool waitForEnd(const MyDocumentModel &model, int timeoutMs = 60000)
    {
        // Waiting must keep the event loop turning, because the scanners' reports arrive through
        // it; a plain sleep would hold up the run it waits for. A model that is not running gives
        // true at once, so this belongs after process().
        return QTest::qWaitFor([&] { return !model.isProcessing(); }, timeoutMs);
    }

    static bool processesGone(const QList<int> &pids)
    {
        // Signalled processes need a moment to end, so they are polled for up to ten seconds. One
        // that has ended but is not yet reaped counts as gone.
        return QTest::qWaitFor(
            [&] {
                for (int pid : pids)
                    if (isRunning(pid))
                        return false;
                return true;
            },
            10000);
    }

    QString m_root;
    QString m_macOS;
    QString m_movie;
    testsupport::ScopedEnvironment m_environment;
    std::vector<std::shared_ptr<MyDocumentModel>> m_models;
};

// Sends messages to a results service from a thread of its own (the service answers on this thread's event
// loop) and waits for them.
bool sendToService(const QString &name, const QList<std::pair<QString, QVariant>> &messages)
{
    // 0 means still busy, 1 all messages sent, 2 a failure. The value is atomic because one thread
    // writes it while the other polls it.
    std::atomic<int> outcome{0};
    std::thread sender([&] {
        auto lookup = platform::NamedConnection::lookUp(name, std::chrono::seconds(10));
        bool sent = lookup.connection != nullptr;
        QString error;
        // After the first failure nothing more is sent, and a connection that was not found is
        // never dereferenced.
        for (const auto &[selector, argument] : messages)
            sent = sent && lookup.connection->send(selector, argument, error);
        outcome = sent ? 1 : 2;
    });
    // The event loop must run while the sender waits. If this thread simply joined, the service
    // could not answer and the two would wait for each other.
    const bool answered = QTest::qWaitFor([&] { return outcome.load() != 0; }, 20000);
    // The thread uses local variables by reference, so it has to end before this function returns,
    // also when the wait timed out.
    sender.join();
    return answered && outcome.load() == 1;
}

} // namespace

TEST_F(VantryRunTest, CleanRunCountsEveryFrameAndNamesItsRows)
{
    RecordingWindow window;
    auto model = openDocument(window, m_movie);
    // The service is there as soon as the movie is read, before a run starts, so a scanner can
    // find it from its first moment.
    ASSERT_TRUE(model->connection() && model->connection()->isValid());
    EXPECT_EQ(model->connection()->name(), QStringLiteral("Vantry - ") + m_movie);
    const QString log = m_root + QStringLiteral("/arguments.txt");
    // Set before process(), as the scanners take the path from the environment they inherit.
    m_environment.set("VANTRY_DOUBLE_LOG", log);
    model->process(10);
    ASSERT_TRUE(waitForEnd(*model));

    EXPECT_EQ(model->totalFrames(), 100);
    EXPECT_EQ(model->processedFrames(), 100);
    EXPECT_EQ(model->resultsArray().size(), 10); // frames 0, 10, ..., 90
    EXPECT_EQ(window.labels.first(), QStringLiteral("Initializing..."));
    EXPECT_TRUE(window.labels.contains(QStringLiteral("Analyzing video...")));
    // Comparing the whole list also proves that no second alert was shown.
    EXPECT_EQ(window.messages, QStringList{"Processing complete / 10 errors found"});
    EXPECT_EQ(window.sheetsShown, 1);
    // Closing the sheet more than once is allowed, opening it twice is not.
    EXPECT_GE(window.sheetsEnded, 1);
    EXPECT_EQ(window.frameCounts.last(), QStringLiteral("100 frames scanned"));
    // Both counters are back at zero after a run, so a second run does not begin with the tasks of
    // the first.
    EXPECT_EQ(model->taskCount(), 0u);
    EXPECT_EQ(model->finishedTasks(), 0);

    // Three scanners over 33, 33 and 34 frames, each with the thirteen arguments and 10 bits.
    QStringList lines = QString::fromUtf8(testsupport::readFile(log)).split('\n', Qt::SkipEmptyParts);
    // The scanners write to the log in whatever order they start. The fields are separated by
    // spaces and so is "clip one.mov", which makes field 2 the start time, not field 1. It is
    // compared as a number, because as text 1320 and 2640 sort correctly only by chance of their
    // length.
    std::sort(lines.begin(), lines.end(), [](const QString &a, const QString &b) {
        return a.section(' ', 2, 2).toLongLong() < b.section(' ', 2, 2).toLongLong();
    });
    ASSERT_EQ(lines.size(), 3);
    // 100 / 3 gives 33 frames of 40 units, so the first range ends at 1320. The 0 after the time
    // scale is the luma check, which is off by default, and the 10 is the bit depth given to
    // process().
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" 0 1320 1000 0 16 235 10 1 4 6 0 1.780000")))
        << lines[0].toStdString();
    // The third range starts at 66 * 40 = 2640 and runs to the end of the movie at 4000, which
    // makes 34 frames.
    EXPECT_TRUE(lines[2].contains(QStringLiteral(" 2640 4000 1000 "))) << lines[2].toStdString();
}

TEST_F(VantryRunTest, OneFrameRunSaysOneError)
{
    setPreferences({{prefs::kCheckLongFrames, 0}, {prefs::kCheckAudioPeaks, 0}, {prefs::kInstances, 1}});
    const QString shortMovie = m_root + QStringLiteral("/short.mov");
    ASSERT_EQ(
        testsupport::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=0.2", "-c:v", "mpeg4", shortMovie})
            .exitCode,
        0);
    RecordingWindow window;
    auto model = openDocument(window, shortMovie);
    model->process(8);
    ASSERT_TRUE(waitForEnd(*model));
    EXPECT_EQ(window.messages, QStringList{"Processing complete / 1 error found"});
}

TEST_F(VantryRunTest, FatalErrorStopsEveryScannerOnce)
{
    m_environment.set("VANTRY_DOUBLE", QStringLiteral("err"));
    RecordingWindow window;
    auto model = openDocument(window, m_movie);
    model->process(8);
    ASSERT_TRUE(waitForEnd(*model));
    // The wait lets the event loop run, so late lines are really delivered before the checks.
    QTest::qWait(300); // later "ERR:" lines of the other scanners change nothing
    // Three scanners send the same fatal error, but the first one ends the run. There is neither a
    // repeated alert nor a completion message after it.
    EXPECT_EQ(window.messages, QStringList{"Unable to process movie / Unable to load movie"});
    EXPECT_TRUE(model->isProcessingCancelled());
    EXPECT_EQ(model->taskCount(), 0u);
}

TEST_F(VantryRunTest, CrashedOrUnfinishedScannerMakesTheRunIncomplete)
{
    struct Case
    {
        const char *mode;
        QStringList messages;
    };
    // A crash gives one alert of its own and then an incomplete run with the rows received so far.
    // With "nofinish" all ten rows arrive and the run is still incomplete, because a scanner has
    // to report its end and not merely exit. With "failed" each of the three scanners brings its
    // own alert.
    for (const Case &c :
         {Case{"crash",
               {"Scanner terminated unexpectedly / Please report this issue to Tarnwell.",
                "Processing incomplete / 1 error found Part of the movie was not scanned."}},
          Case{"nofinish", {"Processing incomplete / 10 errors found Part of the movie was not scanned."}},
          Case{"failed",
               {"The movie's frames could not be read. / decoder failed",
                "The movie's frames could not be read. / decoder failed",
                "The movie's frames could not be read. / decoder failed",
                "Processing complete / No errors found."}}}) {
        m_environment.set("VANTRY_DOUBLE", QString::fromLatin1(c.mode));
        // A new window for each round keeps the messages of one mode out of the next.
        RecordingWindow window;
        auto model = openDocument(window, m_movie);
        model->process(8);
        ASSERT_TRUE(waitForEnd(*model)) << c.mode;
        EXPECT_EQ(window.messages, c.messages) << c.mode;
        // The next round opens the same path, and the service name is made from the path, so this
        // model is cleaned up first.
        model->cleanup();
    }
}

TEST_F(VantryRunTest, MissingScannersAreNamedAndTheRunStillEnds)
{
    // Both checks are on but their scanners are not in the bundle.
    setPreferences({{prefs::kCheckLongFrames, 1}, {prefs::kCheckAudioPeaks, 1}, {prefs::kInstances, 2}});
    RecordingWindow window;
    auto model = openDocument(window, m_movie);
    model->process(8);
    ASSERT_TRUE(waitForEnd(*model));
    // The missing scanners are named in the one completion message, not in alerts of their own,
    // and the ten rows of the frame scanner are kept.
    EXPECT_EQ(window.messages,
              QStringList{"Processing complete / 10 errors found VantryMetaScan could not be started; its checks did "
                          "not run. VantryAudioScan could not be started; its checks did not run."});
    // The label of a step is set even when its scanner cannot be started.
    EXPECT_TRUE(window.labels.contains(QStringLiteral("Checking for long frames...")));
    EXPECT_TRUE(window.labels.contains(QStringLiteral("Analyzing audio...")));

    // Without any frame scanner at all.
    QFile::remove(m_macOS + QStringLiteral("/VantryFrameScanAVF"));
    // The number of scanners is left out, so it falls back to the registered default. However many
    // that makes, the message names the scanner once.
    setPreferences({{prefs::kCheckLongFrames, 0}, {prefs::kCheckAudioPeaks, 0}});
    RecordingWindow second;
    // The first model is still open with its service, so this one gets another path and thereby
    // another service name. No file has to exist there, since no scanner is started to read it.
    auto other = openDocument(second, m_movie + QStringLiteral(".other"));
    other->process(8);
    ASSERT_TRUE(waitForEnd(*other));
    EXPECT_EQ(second.messages,
              QStringList{"Processing complete / No errors found. VantryFrameScanAVF could not be started; its checks "
                          "did not run."});
}

TEST_F(VantryRunTest, MetadataAndAudioScannersAddRowsAndASplitLineStaysWhole)
{
    // The first line returns arguments 2 to 5 inside a finding, so the test can read what the
    // scanner was given. The line with five fields must be ignored, and the last becomes a row for
    // frame 48 at 48 * 40 = 1920.
    ASSERT_TRUE(writeScript(m_macOS + QStringLiteral("/VantryMetaScan"),
                            "echo \"meta:Start timecode is 00:59:58:00 (args $2 $3 $4 $5)\"\n"
                            "echo '1@2@3@4@5'\n"
                            "echo '48@00:00:01:23@1920@Long frame (2 frames)'\n"));
    // Each audio scanner reports one peak in a line cut across two writes, and one plain line.
    ASSERT_TRUE(writeScript(m_macOS + QStringLiteral("/VantryAudioScan"),
                            "printf '%s@00:00:00:00@%s@Audio pe' \"$2\" \"$2\"\n"
                            "sleep 0.3\n"
                            "printf 'ak -0.1 dB\\nlevel ok\\n'\n"
                            "printf 'x@y Skipping...\\n'\n"));
    setPreferences({{prefs::kCheckLongFrames, 1},
                    {prefs::kShouldCheckTimecodeStart, 1},
                    {prefs::kCheckAudioPeaks, 1},
                    {prefs::kInstances, 2}});
    RecordingWindow window;
    auto model = openDocument(window, m_movie);
    model->process(8);
    ASSERT_TRUE(waitForEnd(*model));

    QStringList meta;
    QStringList audio;
    // The long frame row has the type video, like the rows of the frame scanner, so it appears in
    // neither list and is only counted below.
    for (const ResultRow &row : model->resultsArray()) {
        if (row.value("type") == QLatin1String("meta"))
            meta.append(row.value("description").toString());
        if (row.value("type") == QLatin1String("audio"))
            audio.append(row.value("description").toString());
    }
    EXPECT_EQ(meta, QStringList{"Start timecode is 00:59:58:00 (args 1 0 1 01:00:00:00)"});
    EXPECT_EQ(audio, (QStringList{"Audio peak -0.1 dB", "Audio peak -0.1 dB"}));
    // One metadata row, one long frame row, ten from the frame scanner and two from the audio
    // scanners make 14, the number in the final message.
    EXPECT_EQ(model->resultsArray().size(), 1 + 1 + 10 + 2);
    // The count starts again for the audio step, otherwise the 100 video frames would be in it. It
    // goes up by one for each line, whether or not the line is a finding: 2 * 3 = 6.
    EXPECT_EQ(model->processedFrames(), 6); // three lines from each audio scanner
    EXPECT_EQ(window.messages, QStringList{"Processing complete / 14 errors found"});
}

TEST_F(VantryRunTest, TwoDocumentsTwoServicesAndOneEndLeavesTheOtherRunning)
{
    const QString secondMovie = m_root + QStringLiteral("/clip two.mov");
    // The same movie under a second path is enough, because the service name depends on the path
    // alone.
    ASSERT_TRUE(QFile::copy(m_movie, secondMovie));
    RecordingWindow windowA;
    RecordingWindow windowB;
    auto a = openDocument(windowA, m_movie);
    auto b = openDocument(windowB, secondMovie);
    ASSERT_TRUE(a->connection()->isValid());
    ASSERT_TRUE(b->connection()->isValid());
    EXPECT_NE(a->connection()->name(), b->connection()->name());

    m_environment.set("VANTRY_DOUBLE", QStringLiteral("wait"));
    b->process(8);
    // Each waiting scanner reports one frame and then stays, so three processes and three frames
    // mean that all of them are up. The mode may be changed only after this, since a scanner
    // started later would inherit the new one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return b->scannerProcessIdentifiers().size() == 3 && b->processedFrames() == 3; },
                                30000));
    // The identifiers are copied now, while the model still lists its processes, to follow them
    // after the stop.
    const QList<int> waiting = b->scannerProcessIdentifiers();

    m_environment.set("VANTRY_DOUBLE", QStringLiteral("ok"));
    a->process(8);
    ASSERT_TRUE(waitForEnd(*a));
    EXPECT_EQ(a->processedFrames(), 100); // only its own scanners' reports
    // If the reports of a went to the wrong service, this would be more than 3.
    EXPECT_EQ(b->processedFrames(), 3);
    for (int pid : waiting)
        EXPECT_TRUE(isRunning(pid)) << pid;

    // The service's own messages while b runs: a report without errors only advances, one with "info" is
    // handled like any other, and a callback text is never a format.
    ASSERT_TRUE(sendToService(b->connection()->name(),
                              {{QStringLiteral("frameProcessed:"), QVariantMap{{"frame", 77}}},
                               {QStringLiteral("frameProcessed:"),
                                QVariantMap{{"frame", 78},
                                            {"timecode", "00:00:03:03"},
                                            {"val", 3120},
                                            {"timescale", 1000},
                                            {"info", "luma 12"},
                                            {"errors", QStringList{"Whites too high (3, 1.00%)"}}}},
                               {QStringLiteral("callback:"), QStringLiteral("100%@ %n %s")}}));
    // Both frame reports count, 3 + 2 = 5, although only one of them brought a row.
    EXPECT_EQ(b->processedFrames(), 5);
    EXPECT_EQ(b->resultsArray().last().value("description"), QStringLiteral("Whites too high (3, 1.00%)"));

    b->stopProcessing();
    EXPECT_TRUE(processesGone(waiting));
    EXPECT_TRUE(windowB.messages.isEmpty()); // stopped: no completion alert
    // Closing the window takes the service down, so the lookup below finds no endpoint under that
    // name. Stopping the run is a separate step before it.
    b->windowWillClose();
    EXPECT_EQ(
        platform::NamedConnection::lookUp(TWXPCController::serviceNameForPath(secondMovie), std::chrono::seconds(2))
            .status,
        platform::NamedConnection::LookupStatus::NoEndpoint);
}

TEST_F(VantryRunTest, QuitEndsEveryDocumentsScanners)
{
    m_environment.set("VANTRY_DOUBLE", QStringLiteral("wait"));
    RecordingWindow window;
    auto model = openDocument(window, m_movie);
    model->process(8);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->scannerProcessIdentifiers().size() == 3; }, 30000));
    // Copied before the stop, because afterwards the model need not list its processes any more.
    const QList<int> pids = model->scannerProcessIdentifiers();
    MyDocumentModel::stopAllRuns();
    // Checked without waiting: the model has to be idle as soon as the call returns, while the
    // processes get time to end.
    EXPECT_FALSE(model->isProcessing());
    EXPECT_TRUE(processesGone(pids));
}

namespace {

// Frame numbers of ffmpeg's per-frame values of a filter's tag, in frame order.
QList<double> perFrameValues(const QString &movie, const QString &filter, const QString &tag)
{
    // The movie is read through a filter source, so the filter's results appear as tags on each
    // frame and come out as one line per frame.
    const testsupport::ProcessResult probe = testsupport::run(QStringLiteral("ffprobe"),
                                                              {"-v",
                                                               "error",
                                                               "-f",
                                                               "lavfi",
                                                               "-i",
                                                               QStringLiteral("movie='%1',%2").arg(movie, filter),
                                                               "-show_entries",
                                                               QStringLiteral("frame_tags=%1").arg(tag),
                                                               "-of",
                                                               "csv=p=0"});
    QList<double> values;
    for (const QString &line : QString::fromUtf8(probe.standardOutput).split('\n'))
        values.append(line.trimmed().isEmpty() ? -1.0 : line.trimmed().toDouble());
    // The output ends with a newline, which adds one empty entry at the end. Frames at the end
    // without a tag are dropped too, so the list can be shorter than the movie and callers should
    // go by its size.
    while (!values.isEmpty() && values.last() < 0)
        values.removeLast();
    return values;
}

std::set<qint64> framesWith(const ResultRows &rows, const QString &prefix)
{
    // A set, because a letterboxed frame has one row for the upper and one for the lower bar and
    // should count once.
    std::set<qint64> frames;
    for (const ResultRow &row : rows)
        if (row.value("description").toString().startsWith(prefix)
            || (prefix == QLatin1String("matte") && row.value("description").toString().contains(" matte ")))
            frames.insert(row.value("frame").toLongLong());
    return frames;
}

} // namespace

// Every frame of a clean movie is scanned once, whatever the number of scanners.
TEST_F(VantryRunTest, RealScannerCountsEveryFrameOnceForAnyNumberOfScanners)
{
    const QString realScanners = QFileInfo(QStringLiteral(VANTRY_FRAME_SCANNER)).absolutePath();
    // ffprobe decodes the movie and counts the frames itself, so the expected number does not rest
    // on the scanner or the model.
    const testsupport::ProcessResult counted = testsupport::run(QStringLiteral("ffprobe"),
                                                                {"-v",
                                                                 "error",
                                                                 "-count_frames",
                                                                 "-select_streams",
                                                                 "v:0",
                                                                 "-show_entries",
                                                                 "stream=nb_read_frames",
                                                                 "-of",
                                                                 "csv=p=0",
                                                                 m_movie});
    const qint64 frames = QString::fromUtf8(counted.standardOutput).trimmed().toLongLong();
    ASSERT_EQ(frames, 100);
    // The range goes beyond the number of processors and includes counts that do not divide 100.
    // With 7 scanners, for example, 14 frames go to each and 16 to the last.
    for (int scanners = 1; scanners <= QThread::idealThreadCount() + 4; ++scanners) {
        setPreferences({{prefs::kCheckLuma, 1},
                        {prefs::kEnforceAspectRatio, 1},
                        {prefs::kCheckLongFrames, 0},
                        {prefs::kCheckAudioPeaks, 0},
                        {prefs::kInstances, scanners}});
        RecordingWindow window;
        auto model = openDocument(window, m_movie);
        model->setScannerFolder(realScanners);
        model->process(8);
        ASSERT_TRUE(waitForEnd(*model, 120000)) << scanners;
        // A frame read by two neighbouring scanners would give more than 100, a gap between their
        // ranges fewer.
        EXPECT_EQ(model->processedFrames(), frames) << scanners;
        EXPECT_EQ(window.messages.size(), 1) << window.messages.join('\n').toStdString();
        model->cleanup();
    }
}

// A 10-bit ProRes movie made by ffmpeg: frames 10–19 carry bars below black and above white, frame 50 is a
// one-frame white flash, frames 70–99 are letterboxed. The real frame scanner finds each where ffmpeg's own
// filters see it.
TEST_F(VantryRunTest, RealScannerFindsTheKnownFaultsWhereFfmpegSeesThem)
{
    const QString movie = m_root + QStringLiteral("/faults.mov");
    // Six pieces are joined: 10, 10, 30, 1, 19 and 30 frames, so they begin at frames 0, 10, 20,
    // 50, 51 and 70. In the second piece luma is 2 left of column 100 and 254 right of column 540.
    // In 10 bits these are about 8 and 1016, well outside 64 to 940. The last piece is 270 lines
    // high and padded to 360, which leaves bars of 45 lines above and below.
    const auto made
        = testsupport::runFfmpeg({"-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc2=s=640x360:r=25:d=0.4",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc2=s=640x360:r=25:d=0.4,format=yuv444p,geq=lum='if(lt(X\\,100)\\,2\\,if(gt("
                                  "X\\,540)\\,254\\,lum(X\\,Y)))':cb='cb(X\\,Y)':cr='cr(X\\,Y)'",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc2=s=640x360:r=25:d=1.2",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "color=c=white:s=640x360:r=25:d=0.04",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc2=s=640x360:r=25:d=0.76",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc2=s=640x270:r=25:d=1.2,pad=640:360:0:45:black",
                                  "-filter_complex",
                                  "[0]format=yuv444p[a];[2]format=yuv444p[c];[3]format=yuv444p[d];[4]format=yuv444p[e];"
                                  "[5]format=yuv444p[f];[a][1][c][d][e][f]concat=n=6:v=1:a=0,format=yuv422p10le[v]",
                                  "-map",
                                  "[v]",
                                  "-c:v",
                                  "prores_ks",
                                  "-profile:v",
                                  "2",
                                  movie});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    // The limits are on the 10-bit scale, 16 * 4 = 64 and 235 * 4 = 940, and so fit the depth
    // given to process(). The ratio 1.78 is that of the full 640 by 360 picture, so only the
    // letterboxed part departs from it.
    setPreferences({{prefs::kCheckLuma, 1},
                    {prefs::kMinBlack, 64},
                    {prefs::kMaxWhite, 940},
                    {prefs::kCheckFlashFrames, 1},
                    {prefs::kEnforceAspectRatio, 1},
                    {prefs::kAspectRatio, 1.78},
                    {prefs::kCheckLongFrames, 0},
                    {prefs::kCheckAudioPeaks, 0},
                    {prefs::kInstances, 3}});
    RecordingWindow window;
    auto model = openDocument(window, movie);
    model->setScannerFolder(QFileInfo(QStringLiteral(VANTRY_FRAME_SCANNER)).absolutePath());
    model->process(10);
    ASSERT_TRUE(waitForEnd(*model, 300000));
    // A scanner that failed would have added an alert of its own before the completion message.
    ASSERT_EQ(window.messages.size(), 1) << window.messages.join('\n').toStdString();
    EXPECT_TRUE(window.messages.first().startsWith(QStringLiteral("Processing complete / ")));

    // Luma rows where signalstats sees values outside 64–940.
    const QList<double> ymin
        = perFrameValues(movie, QStringLiteral("signalstats"), QStringLiteral("lavfi.signalstats.YMIN"));
    const QList<double> ymax
        = perFrameValues(movie, QStringLiteral("signalstats"), QStringLiteral("lavfi.signalstats.YMAX"));
    // The loop below reads 100 entries by index, so a failed or short ffprobe run has to stop the
    // test here.
    ASSERT_EQ(ymin.size(), 100);
    std::set<qint64> low, high;
    for (int frame = 0; frame < 100; ++frame) {
        // The limits themselves are still allowed: 64 and 940 are not faults, 63 and 941 are.
        if (ymin[frame] < 64)
            low.insert(frame);
        if (ymax[frame] > 940)
            high.insert(frame);
    }
    // The whole sets must agree. A frame that the encoder pushed over a limit elsewhere in the
    // movie has to be reported as well, so the expected frames are taken from ffmpeg and not
    // written down.
    EXPECT_EQ(framesWith(model->resultsArray(), QStringLiteral("Blacks too low")), low);
    EXPECT_EQ(framesWith(model->resultsArray(), QStringLiteral("Whites too high")), high);
    // Guards against two sets that agree because both are empty: the ten prepared frames must be
    // in them.
    for (qint64 frame = 10; frame < 20; ++frame)
        EXPECT_TRUE(low.count(frame) && high.count(frame)) << frame;

    // The flash row sits where scdet reports the cut into the white frame (and no other cut near it).
    const QList<double> scores
        = perFrameValues(movie, QStringLiteral("scdet=threshold=10"), QStringLiteral("lavfi.scd.score"));
    std::set<qint64> cuts;
    for (int frame = 0; frame < scores.size(); ++frame)
        if (scores[frame] > 10)
            cuts.insert(frame);
    QStringList cutList;
    for (qint64 cut : cuts)
        cutList.append(QString::number(cut));
    // Frame 51 is left out of the check, because the change back from white to the picture may
    // count as a cut of its own.
    EXPECT_TRUE(cuts.count(50) && !cuts.count(49) && !cuts.count(52)) << cutList.join(' ').toStdString();
    EXPECT_EQ(framesWith(model->resultsArray(), QStringLiteral("Flash frame")), std::set<qint64>{50});

    // Matte rows where cropdetect finds the bars.
    const QList<double> heights = perFrameValues(
        movie, QStringLiteral("cropdetect=limit=0.1:round=2:reset=1"), QStringLiteral("lavfi.cropdetect.h"));
    std::set<qint64> matted;
    for (int frame = 0; frame < heights.size(); ++frame)
        if (heights[frame] > 0 && heights[frame] < 300)
            matted.insert(frame);
    EXPECT_EQ(framesWith(model->resultsArray(), QStringLiteral("matte")), matted);
    // Frames 70 to 99. Without this number, two empty sets would also have passed the comparison
    // above.
    EXPECT_EQ(matted.size(), 30u);
}
