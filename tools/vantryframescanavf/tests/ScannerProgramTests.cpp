// VantryFrameScanAVF as Vantry runs it: its arguments, its lines, its messages to a recording server, and
// its findings checked against ffmpeg's own measures (signalstats, cropdetect, scdet) on ffmpeg-made movies.
#include "ConnectionEndpoint.h"
#include "ConnectionRecorder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>

using platform::ConnectionRecorder;

namespace {

// Handed to each ConnectionRecorder below as the selectors it is set up with. In the first test a
// full scan of three frames brings eight messages: four text messages, three "frameProcessed:"
// reports and one "frameProcessingFinished".
const QStringList reportSelectors = {QStringLiteral("callback:"),
                                     QStringLiteral("frameProcessed:"),
                                     QStringLiteral("frameProcessingFinished"),
                                     QStringLiteral("frameProcessingFailedWithError:")};

// Records a failure with ffmpeg's error text but does not stop the test. The caller must look at
// the result, as movie() does by returning an empty path.
bool runFfmpeg(const QStringList &arguments)
{
    // "-y" lets ffmpeg overwrite a file left by an earlier failed attempt, where it would
    // otherwise refuse or ask.
    const testsupport::ProcessResult result = testsupport::run(
        QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + arguments);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.constData();
    return result.exitCode == 0;
}

// The movies, made once per test process:
//   bars8   96x64, 3 frames at 25 fps, 8-bit 2vuy: luma 8 in columns 0-15, 245 in columns 88-95, 128 between;
//           timecode 01:00:00:00
//   bars10  the same at 10 bits (v210): 32, 980 and 512
//   letterbox, letterbox-grey, pillarbox, pillarbox-grey
//           640x360, 1 frame, 2vuy: a picture of luma about 100 padded to 16:9 from 640x268 (2.39) or 480x360
//           (4:3) with black or grey mattes
//   gstreamer GStreamer's Motion JPEG 64x48, 50 frames at 29.97 fps in a movie time scale of 30000
//   flashes 384x216, 24 frames at 25 fps, ProRes 4:2:2: brightness ramps moving 2 levels a frame, frame 6
//           white, frames 16 and 17 white
//   bars8-exiftool  bars8 with a title and a comment written by exiftool, which lays the movie out anew
QString movie(const QString &name)
{
    // A path enters the map only after its movie was made in full, so a failure gives an empty
    // string and a later call tries again. Tests share the cached files and must not change them;
    // a test that needs another name or other tags works on a copy.
    static QMap<QString, QString> made;
    if (made.contains(name))
        return made.value(name);
    // Set up on the first call that gets past the cache and kept for the whole process, so that
    // cached paths stay valid from one test to the next.
    static const QString folder = testsupport::makeTempDir(QStringLiteral("scanner-movies"));
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".mov");
    // Each arg() call fills the lowest-numbered marker left, so the order is low bar, high bar,
    // middle: 8, 245, 128 gives if(lt(X,16),8,if(gte(X,88),245,128)). The single quotes put around
    // it later keep its commas from being read as filter separators.
    const QString bars = QStringLiteral("if(lt(X,16),%1,if(gte(X,88),%2,%3))");
    bool ok = false;
    if (name == QLatin1String("bars8")) {
        ok = runFfmpeg({"-f",
                        "lavfi",
                        "-i",
                        "color=size=96x64:rate=25:duration=0.12",
                        "-vf",
                        "format=yuv422p,geq=lum='" + bars.arg(8).arg(245).arg(128) + "':cb=128:cr=128",
                        "-c:v",
                        "rawvideo",
                        "-pix_fmt",
                        "uyvy422",
                        "-timecode",
                        "01:00:00:00",
                        path});
    } else if (name == QLatin1String("bars10")) {
        // The 10-bit levels are written directly and not scaled up from 8 bits: 32 lies below the
        // black limit of 64 and 980 above the white limit of 940 that arguments() passes for this
        // depth.
        ok = runFfmpeg({"-f",
                        "lavfi",
                        "-i",
                        "color=size=96x64:rate=25:duration=0.12",
                        "-vf",
                        "format=yuv422p10le,geq=lum='" + bars.arg(32).arg(980).arg(512) + "':cb=512:cr=512",
                        "-c:v",
                        "v210",
                        "-timecode",
                        "01:00:00:00",
                        path});
    } else if (name.startsWith(QLatin1String("letterbox")) || name.startsWith(QLatin1String("pillarbox"))) {
        // The start of the name picks the direction of the mattes and a "grey" ending their
        // colour. The offsets centre the picture: (360 - 268) / 2 = 46 rows above and below, or
        // (640 - 480) / 2 = 80 columns left and right.
        const bool letterbox = name.startsWith(QLatin1String("letterbox"));
        const QString colour = name.endsWith(QLatin1String("grey")) ? QStringLiteral("gray") : QStringLiteral("black");
        const QString pad
            = letterbox ? QStringLiteral("pad=640:360:0:46:") + colour : QStringLiteral("pad=640:360:80:0:") + colour;
        ok = runFfmpeg({"-f",
                        "lavfi",
                        "-i",
                        letterbox ? "color=c=0x4878a8:size=640x268:rate=25:duration=0.04"
                                  : "color=c=0x4878a8:size=480x360:rate=25:duration=0.04",
                        "-vf",
                        pad,
                        "-c:v",
                        "rawvideo",
                        "-pix_fmt",
                        "uyvy422",
                        path});
    } else if (name == QLatin1String("gstreamer")) {
        const testsupport::ProcessResult result
            = testsupport::run(QStringLiteral("gst-launch-1.0"),
                               {"-q",
                                "videotestsrc",
                                "num-buffers=50",
                                "pattern=ball",
                                "!",
                                "video/x-raw,width=64,height=48,framerate=30000/1001",
                                "!",
                                "videoconvert",
                                "!",
                                "jpegenc",
                                "!",
                                "qtmux",
                                "!",
                                "filesink",
                                "location=" + path});
        ok = result.exitCode == 0;
    } else if (name == QLatin1String("bars8-exiftool")) {
        // Calls this function again, so bars8 is made first if no test has asked for it yet. The
        // tags go into a copy because exiftool rewrites its file in place, and bars8 itself must
        // stay as ffmpeg wrote it for the comparison.
        const QString bars8 = movie(QStringLiteral("bars8"));
        ok = !bars8.isEmpty() && QFile::copy(bars8, path)
             && testsupport::run(QStringLiteral("exiftool"),
                                 {"-q",
                                  "-overwrite_original",
                                  "-ItemList:Title=Bars \u00e9t\u00e9",
                                  "-ItemList:Comment=graded",
                                  path})
                        .exitCode
                    == 0;
    } else if (name == QLatin1String("flashes")) {
        // The sum in the condition is non-zero for frame 6 and for frames 16 and 17, which become
        // flat 235. Other frames ramp from 40 + 2 * N at the left to just under 160 + 2 * N at the
        // right, at most about 206 in frame 23, so a white frame stands out against its neighbours
        // while normal frames differ by only 2 levels.
        ok = runFfmpeg({"-f",
                        "lavfi",
                        "-i",
                        "color=size=384x216:rate=25:duration=0.96",
                        "-vf",
                        "format=yuv422p,geq=lum='if(eq(N,6)+between(N,16,17),235,40+2*N+X*120/W)':cb=128:cr=128,"
                        "format=yuv422p10le",
                        "-c:v",
                        "prores_ks",
                        "-profile:v",
                        "2",
                        "-timecode",
                        "01:00:00:00",
                        path});
    } else {
        ADD_FAILURE() << "no movie named " << name.toStdString();
    }
    if (!ok)
        return QString();
    // Inserted only here, after the nested call for bars8-exiftool has made its own entry. No
    // reference into the map is held across that call.
    made.insert(name, path);
    return path;
}

// What a scan leaves behind: its status, with -1 standing for a crash, and its standard output as
// non-empty lines without their line feeds.
struct ScanRun
{
    int exitCode = -1;
    QStringList lines;
};

// Runs the scanner while this thread's event loop serves any server the test has published.
ScanRun scan(const QStringList &arguments)
{
    ScanRun result;
    QProcess process;
    // A blocking wait would starve a ConnectionRecorder or QLocalServer living in this thread, and
    // the scanner could then wait for an answer that never comes. The loop lets them serve while
    // the scanner runs.
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // A program that cannot be started emits errorOccurred and never finished, so with the other
    // connection alone the loop would run for ever.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    process.start(QStringLiteral(VANTRY_FRAME_SCAN), arguments);
    loop.exec();
    // An error signal can end the loop while the process is still alive. The wait gives it up to
    // two minutes to end, so that the status and the output read next are complete.
    if (process.state() != QProcess::NotRunning)
        process.waitForFinished(120000);
    // After a crash exitCode() has no meaning, so -1 is used, which matches neither the 0 nor the
    // 1 that the tests expect.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    // Skipping empty parts drops the piece after the final line feed, so three lines count as
    // three. It would also hide a missing final line feed, which is why the check below looks at
    // the raw output.
    result.lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_TRUE(output.isEmpty() || output.endsWith(QLatin1Char('\n'))) << "every line ends with a line feed";
    return result;
}

// The thirteen arguments as Vantry writes them.
QStringList arguments(const QString &path,
                      int start,
                      int end,
                      int scale,
                      const QString &luma = QStringLiteral("1"),
                      int bitDepth = 8,
                      const QString &flash = QStringLiteral("0"),
                      const QString &aspect = QStringLiteral("0"),
                      double ratio = 1.78)
{
    // The luma limits follow the bit depth: 16 and 235 at 8 bits, four times that (64 and 940) at
    // 10. Any depth other than 10 gets the 8-bit pair. The start and end count in units of 1/scale
    // second, so 0, 3, 25 covers 0 to 0.12 s.
    const bool ten = bitDepth == 10;
    return {path,
            QString::number(start),
            QString::number(end),
            QString::number(scale),
            luma,
            QString::number(ten ? 64 : 16),
            QString::number(ten ? 940 : 235),
            QString::number(bitDepth),
            flash,
            QStringLiteral("4"),
            QStringLiteral("6"),
            aspect,
            QString::asprintf("%f", ratio)};
}

// ffmpeg's measures of every frame: the values of the metadata keys a filter prints, by key, in frame order.
QMap<QString, QStringList> ffmpegMetadata(const QString &path, const QString &filter)
{
    // "file=-" sends the metadata to standard output while ffmpeg logs to standard error, so the
    // two do not mix. The exit status is not looked at here; a failed run shows up as missing
    // values in the callers' checks.
    const testsupport::ProcessResult result = testsupport::run(
        QStringLiteral("ffmpeg"),
        {"-hide_banner", "-nostats", "-i", path, "-vf", filter + ",metadata=print:file=-", "-f", "null", "-"});
    QMap<QString, QStringList> values;
    // Takes lines such as "lavfi.signalstats.YMIN=8" apart into key and value and passes over the
    // frame headings in between. A list's index is the frame number only if the filter sets that
    // key on every frame; scdet's time key, set at cuts alone, gives a shorter list.
    static const QRegularExpression pattern(QStringLiteral("^(lavfi\\.[^=]+)=(\\S+)"));
    for (const QString &line : QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch())
            values[match.captured(1)].append(match.captured(2));
    }
    return values;
}

// The problem text of each line that has one, by frame number.
QMap<int, QString> problems(const QStringList &lines)
{
    // A line with a problem has five fields, as in "0@01:00:00:00@0@12800@Blacks too low (8,
    // 16.67%)", while "0@No errors" has two and is left out. Looking up a frame that is absent
    // gives an empty string, which callers compare with "no problem". Several problems of one
    // frame stay in one text, joined by "#".
    QMap<int, QString> found;
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char('@'));
        if (fields.size() == 5)
            found.insert(fields[0].toInt(), fields[4]);
    }
    return found;
}

class VantryFrameScanAVF : public ::testing::Test
{
protected:
    // Skipping here keeps the test body from running, so the tests need not check for ffmpeg
    // themselves. Those using exiftool or GStreamer make their own check as well.
    void SetUp() override
    {
        if (!testsupport::haveTool(QStringLiteral("ffmpeg")))
            GTEST_SKIP() << "ffmpeg is not installed";
    }
};

} // namespace

TEST_F(VantryFrameScanAVF, ReportsEveryFrameToTheConnectionInOrder)
{
    // A path with a space and a letter outside ASCII names the connection as it stands.
    const QString path = testsupport::makeTempDir() + QStringLiteral("/Luma bars \u00e9t\u00e9.mov");
    // If the movie could not be made, movie() returns an empty path, the copy fails and the test
    // stops here.
    ASSERT_TRUE(QFile::copy(movie(QStringLiteral("bars8")), path));
    // The first round has problems to report, the second has none, which shows both forms of the
    // frame report. Each round's recorder goes out of scope before the next one registers the same
    // name.
    for (const QString &luma : {QStringLiteral("1"), QStringLiteral("0")}) {
        SCOPED_TRACE(luma.toStdString());
        ConnectionRecorder recorder(reportSelectors);
        QString errorText;
        ASSERT_TRUE(recorder.registerName(QStringLiteral("Vantry - ") + path, errorText)) << qPrintable(errorText);
        const QStringList args = arguments(path, 0, 3, 25, luma);
        const ScanRun run = scan(args);
        EXPECT_EQ(run.exitCode, 0);

        const QList<ConnectionRecorder::Message> messages = recorder.messages();
        // Four opening messages, one for each of three frames and a closing one. The assertion is
        // fatal because the fixed indexes below would otherwise run past the list.
        ASSERT_EQ(messages.size(), 8) << qPrintable(recorder.selectors().join(QLatin1Char(' ')));
        EXPECT_EQ(messages[0].argument.toString(), QStringLiteral("init"));
        // The end of the range comes before its start. The duration below is 0.12 s given as 120
        // in a scale of 1000, not in the movie's own scale.
        EXPECT_EQ(messages[1].argument.toString(), QStringLiteral("timerange: 3,25 - 0, 25"));
        EXPECT_EQ(messages[2].argument.toString(), QStringLiteral("duration: 120 1000"));
        const QString argsText = messages[3].argument.toString();
        EXPECT_TRUE(argsText.startsWith(QStringLiteral("args: (\n"))) << qPrintable(argsText);
        EXPECT_TRUE(argsText.contains(path));
        for (int frame = 0; frame < 3; ++frame) {
            const ConnectionRecorder::Message &report = messages[4 + frame];
            EXPECT_EQ(report.selector, QStringLiteral("frameProcessed:"));
            const QVariantMap map = report.argument.toMap();
            EXPECT_EQ(map.value(QStringLiteral("frame")).toInt(), frame);
            if (luma == QLatin1String("1")) {
                EXPECT_EQ(map.value(QStringLiteral("timecode")).toString(), QStringLiteral("01:00:00:0%1").arg(frame));
                // At 25 fps and a time scale of 12800 a frame lasts 12800 / 25 = 512 units, so
                // frame 2 is at 1024.
                EXPECT_EQ(map.value(QStringLiteral("val")).toLongLong(), frame * 512);
                EXPECT_EQ(map.value(QStringLiteral("timescale")).toInt(), 12800);
                // The limits are 16 and 235, so both bars offend. The shares are areas: 16 of 96
                // columns is 16.67%, 8 of 96 is 8.33%.
                EXPECT_EQ(map.value(QStringLiteral("errors")).toStringList(),
                          QStringList({"Blacks too low (8, 16.67%)", "Whites too high (245, 8.33%)"}));
                // The first arg() fills both places marked %1, the frame number and the last digit
                // of the timecode; the second fills %2. The "%" before a bracket is no marker and
                // stays. The line carries the same values as the message, with the problems joined
                // by "#".
                EXPECT_EQ(run.lines.value(frame),
                          QStringLiteral("%1@01:00:00:0%1@%2@12800@Blacks too low (8, 16.67%)#Whites too high "
                                         "(245, 8.33%)")
                              .arg(frame)
                              .arg(frame * 512));
            } else {
                // Without a problem the report holds the frame number and nothing else: no
                // timecode, no time and no empty "errors" list.
                EXPECT_EQ(map.keys(), QStringList({"frame"}));
                EXPECT_EQ(run.lines.value(frame), QStringLiteral("%1@No errors").arg(frame));
            }
        }
        EXPECT_EQ(messages[7].selector, QStringLiteral("frameProcessingFinished"));
        // The opening and closing messages go to the connection alone and add no lines to the
        // output.
        EXPECT_EQ(run.lines.size(), 3);
    }
}

TEST_F(VantryFrameScanAVF, RangesFlagsAndFailures)
{
    const QString bars = movie(QStringLiteral("bars8"));
    ASSERT_FALSE(bars.isEmpty());
    // Without a server the lines still come and the scan ends normally.
    ScanRun run = scan(arguments(bars, 0, 3, 25));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.lines.size(), 3);

    // Only the text "1" switches a check on.
    for (const QString &flag : {QStringLiteral("0"), QStringLiteral("yes"), QStringLiteral("01")}) {
        SCOPED_TRACE(flag.toStdString());
        run = scan(arguments(bars, 0, 3, 25, flag));
        EXPECT_EQ(run.lines, QStringList({"0@No errors", "1@No errors", "2@No errors"}));
    }

    // An end past the duration stops at the last frame; frames read ahead of the range for the flash check
    // are reported without problems.
    run = scan(arguments(bars, 2, 999999, 25, QStringLiteral("1"), 8, QStringLiteral("1")));
    // The range starts at frame 2, yet three lines come back. The luma check is on and frames 0
    // and 1 have the same bars, so their "No errors" shows that frames before the range are not
    // judged.
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 3);
    EXPECT_EQ(run.lines[0], QStringLiteral("0@No errors"));
    EXPECT_EQ(run.lines[1], QStringLiteral("1@No errors"));
    EXPECT_TRUE(run.lines[2].startsWith(QStringLiteral("2@01:00:00:02@1024@12800@Blacks too low")));
    // Times in another scale name the same frames.
    run = scan(arguments(bars, 1000, 2000, 25000));
    EXPECT_EQ(problems(run.lines).keys(), QList<int>({1}));

    // Refusals: an "ERR:" line and status 1.
    struct Refusal
    {
        // The name only labels a failure in the trace. The member called arguments does not get in
        // the way of the function of that name used to fill the table below.
        const char *name;
        QStringList arguments;
        QString line;
    };
    const QString text = testsupport::makeTempDir() + QStringLiteral("/not a movie.mov");
    ASSERT_TRUE(testsupport::writeFile(text, "Hello, this is no movie."));
    // mid(0, 12) drops the last argument, the ratio, and leaves the rest valid, so the count alone
    // is the reason for the refusal.
    const Refusal refusals[] = {
        {"twelve arguments", arguments(bars, 0, 3, 25).mid(0, 12), "ERR:Invalid argument count"},
        {"no arguments", {}, "ERR:Invalid argument count"},
        {"not a movie", arguments(text, 0, 3, 25), "ERR:Unable to load movie. This codec may not be supported."},
        {"missing file",
         arguments(text + QStringLiteral(".missing"), 0, 3, 25),
         "ERR:Unable to load movie. This codec may not be supported."},
        {"time scale 0", arguments(bars, 0, 3, 0), "ERR:Invalid time range"},
    };
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        run = scan(refusal.arguments);
        EXPECT_EQ(run.exitCode, 1);
        // Comparing the whole list also shows that no frame line was written before or after the
        // refusal.
        EXPECT_EQ(run.lines, QStringList({refusal.line}));
    }
}

TEST_F(VantryFrameScanAVF, AMovieRewrittenByExiftoolScansAlike)
{
    if (!testsupport::haveTool(QStringLiteral("exiftool")))
        GTEST_SKIP() << "exiftool is not installed";
    const QString bars = movie(QStringLiteral("bars8"));
    const QString rewritten = movie(QStringLiteral("bars8-exiftool"));
    ASSERT_FALSE(bars.isEmpty());
    ASSERT_FALSE(rewritten.isEmpty());
    // Luma and flash checks are both on, so the comparison covers times and timecodes as well as
    // problem texts, which lines without problems would not carry.
    const ScanRun original = scan(arguments(bars, 0, 3, 25, QStringLiteral("1"), 8, QStringLiteral("1")));
    const ScanRun run = scan(arguments(rewritten, 0, 3, 25, QStringLiteral("1"), 8, QStringLiteral("1")));
    EXPECT_EQ(run.exitCode, 0);
    // Without this, two scans that both failed to give any lines would count as alike.
    ASSERT_EQ(original.lines.size(), 3);
    EXPECT_EQ(run.lines, original.lines);
}

TEST_F(VantryFrameScanAVF, FramesAreNumberedByTheirPresentationTimes)
{
    // 29.97 frames per second: frame k shows at k × 1001 / 30000 s, whose product with the rate is k.
    if (!testsupport::haveTool(QStringLiteral("gst-launch-1.0")))
        GTEST_SKIP() << "GStreamer is not installed";
    const QString path = movie(QStringLiteral("gstreamer"));
    ASSERT_FALSE(path.isEmpty());
    // The range ends exactly where the movie does: 50 frames of 1001 units make 50050, and frame
    // 49 starts at 49049. A rounding error in the numbering would show as a repeated or skipped
    // number in the list below.
    const ScanRun run = scan(arguments(path, 0, 50050, 30000, QStringLiteral("0"), 8, QStringLiteral("1")));
    EXPECT_EQ(run.exitCode, 0);
    QStringList expected;
    for (int frame = 0; frame < 50; ++frame)
        expected.append(QStringLiteral("%1@No errors").arg(frame));
    EXPECT_EQ(run.lines, expected);
}

TEST_F(VantryFrameScanAVF, AConnectionThatBreaksStopsTheScan)
{
    const QString bars = movie(QStringLiteral("bars8"));
    ASSERT_FALSE(bars.isEmpty());
    // A server that hangs up on every caller: the first question fails.
    QString errorText;
    // A bare QLocalServer takes the place of the recorder, so the test has to build the endpoint
    // path from the connection name itself.
    const QString folder = platform::connection::endpointFolder(errorText);
    QLocalServer server;
    ASSERT_TRUE(
        server.listen(platform::connection::endpointPath(folder, QStringLiteral("Vantry - ") + bars, errorText)));
    // Runs inside the event loop of scan(). The inner loop empties the queue of waiting callers
    // until nextPendingConnection() returns null; deleteLater() leaves the deletion of each socket
    // to the event loop.
    QObject::connect(&server, &QLocalServer::newConnection, [&] {
        while (QLocalSocket *socket = server.nextPendingConnection()) {
            socket->abort();
            socket->deleteLater();
        }
    });
    const ScanRun run = scan(arguments(bars, 0, 3, 25));
    // Compare the scan without any server in RangesFlagsAndFailures, which ends with status 0: a
    // missing server is accepted, one that is found and then breaks off is not.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.lines, QStringList({"ERR:Unable to connect to owning process"}));
}

TEST_F(VantryFrameScanAVF, LumaLevelsMatchSignalstats)
{
    // The extreme values are signalstats' YMIN and YMAX; the shares are the bars' areas (16 and 8 of 96
    // columns). The 8-bit movie read at 10 bits shows the same shares at four times the values.
    struct Case
    {
        // This member shares its name with the function movie(), which is still what the test
        // calls outside the struct.
        const char *movie;
        int bitDepth;
        int scale; // values at this bit depth per 8-bit level
    };
    // bars10 needs no scaling, since signalstats already gives its values at 10 bits. In the last
    // case the 8-bit levels 8 and 245 are expected as 32 and 980, still outside the limits of 64
    // and 940.
    const Case cases[] = {{"bars8", 8, 1}, {"bars10", 10, 1}, {"bars8", 10, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 at %2 bits").arg(QLatin1String(c.movie)).arg(c.bitDepth).toStdString());
        const QString path = movie(QString::fromLatin1(c.movie));
        ASSERT_FALSE(path.isEmpty());
        const QMap<QString, QStringList> stats = ffmpegMetadata(path, QStringLiteral("signalstats"));
        const QStringList lowest = stats.value(QStringLiteral("lavfi.signalstats.YMIN"));
        const QStringList highest = stats.value(QStringLiteral("lavfi.signalstats.YMAX"));
        // Fatal, because the loop below indexes the list by frame; three values mean ffmpeg
        // measured all three frames.
        ASSERT_EQ(lowest.size(), 3);
        const ScanRun run = scan(arguments(path, 0, 3, 25, QStringLiteral("1"), c.bitDepth));
        const QMap<int, QString> found = problems(run.lines);
        ASSERT_EQ(found.size(), 3);
        for (int frame = 0; frame < 3; ++frame)
            EXPECT_EQ(found.value(frame),
                      QStringLiteral("Blacks too low (%1, 16.67%)#Whites too high (%2, 8.33%)")
                          .arg(lowest[frame].toInt() * c.scale)
                          .arg(highest[frame].toInt() * c.scale));
    }
}

TEST_F(VantryFrameScanAVF, MattesWhereCropdetectSeesThem)
{
    // cropdetect's active area tells the fixture's mattes; the scanner checks them against an aspect ratio.
    struct Case
    {
        const char *movie;
        const char *crop; // cropdetect's active area: black mattes are outside it, grey ones inside
        double ratio;
        const char *problems;
    };
    // The expected picture follows from the ratio. At 1.85 a width of 640 gives about 346 rows and
    // mattes of about 7, so the real 46 are too large; at 2.39 it gives about 268 rows, as in the
    // fixture. At 1.5 a height of 360 gives 540 columns and mattes of 50 against the real 80.
    const Case cases[] = {
        {"letterbox", "640:268:0:46", 2.39, ""},
        {"letterbox",
         "640:268:0:46",
         1.85,
         "Upper matte area is larger than expected#Lower matte area is larger than expected"},
        {"letterbox-grey",
         "640:360:0:0",
         2.39,
         "Upper matte area is not completely black#Lower matte area is not completely black"},
        {"pillarbox", "480:360:80:0", 4.0 / 3.0, ""},
        {"pillarbox",
         "480:360:80:0",
         1.5,
         "Left matte area is larger than expected#Right matte area is larger than expected"},
        {"pillarbox-grey",
         "640:360:0:0",
         4.0 / 3.0,
         "Left matte area is not completely black#Right matte area is not completely black"},
    };
    for (const Case &c : cases) {
        const QString path = movie(QString::fromLatin1(c.movie));
        ASSERT_FALSE(path.isEmpty());
        // "round=2" keeps sizes such as 268, which is no multiple of cropdetect's default of 16.
        // "skip=0" makes it judge the first frame, which by default it passes over and which is
        // the only one here.
        const QMap<QString, QStringList> crop = ffmpegMetadata(path, QStringLiteral("cropdetect=round=2:skip=0"));
        QStringList area;
        // The order of the keys gives the form of the expected text, width:height:x:y. A missing
        // key adds an empty piece, so the comparison fails without an index running out of range.
        for (const char *key : {"w", "h", "x", "y"})
            area.append(crop.value(QStringLiteral("lavfi.cropdetect.") + QLatin1String(key)).value(0));
        EXPECT_EQ(area.join(QLatin1Char(':')), QString::fromLatin1(c.crop)) << c.movie;
        for (const int bitDepth : {8, 10}) {
            SCOPED_TRACE(QStringLiteral("%1 at %2, %3 bits")
                             .arg(QLatin1String(c.movie))
                             .arg(c.ratio)
                             .arg(bitDepth)
                             .toStdString());
            const ScanRun run = scan(arguments(
                path, 0, 1, 25, QStringLiteral("0"), bitDepth, QStringLiteral("0"), QStringLiteral("1"), c.ratio));
            EXPECT_EQ(run.exitCode, 0);
            // A frame without problems is not in the map and reads as an empty string, which
            // equals the "" of the cases that expect none.
            EXPECT_EQ(problems(run.lines).value(0), QString::fromLatin1(c.problems));
        }
    }
}

TEST_F(VantryFrameScanAVF, FlashFramesWhereScdetSeesCuts)
{
    const QString path = movie(QStringLiteral("flashes"));
    ASSERT_FALSE(path.isEmpty());
    // scdet scores the change of the frame difference, so it marks the cut into the single white frame 6 (the
    // cut back out follows a change as large and is not marked), and both cuts around frames 16 and 17.
    const QStringList cuts
        = ffmpegMetadata(path, QStringLiteral("scdet=threshold=10")).value(QStringLiteral("lavfi.scd.time"));
    QStringList frames;
    // Turns seconds into frame numbers at 25 fps: 0.24 gives 6, 0.64 gives 16 and 0.72 gives 18.
    // Rounding is needed because the product may fall just below the whole number.
    for (const QString &cut : cuts)
        frames.append(QString::number(qRound(cut.toDouble() * 25)));
    EXPECT_EQ(frames, QStringList({"6", "16", "18"}));
    for (const int bitDepth : {8, 10}) {
        SCOPED_TRACE(bitDepth);
        ConnectionRecorder recorder(reportSelectors);
        QString errorText;
        ASSERT_TRUE(recorder.registerName(QStringLiteral("Vantry - ") + path, errorText));
        const ScanRun run = scan(arguments(path, 0, 24, 25, QStringLiteral("0"), bitDepth, QStringLiteral("1")));
        EXPECT_EQ(run.exitCode, 0);
        // The two-frame flash is reported as frame 17 with the time and timecode of frame 16.
        EXPECT_EQ(problems(run.lines),
                  (QMap<int, QString>{{6, "Flash frame (1 frame)"}, {17, "Flash frame (2 frames)"}}));
        // The times use 512 units a frame: 6 * 512 = 3072, and 16 * 512 = 8192 for the flash
        // numbered 17, which takes its time from its first frame.
        EXPECT_TRUE(run.lines.contains(QStringLiteral("6@01:00:00:06@3072@12800@Flash frame (1 frame)")));
        EXPECT_TRUE(run.lines.contains(QStringLiteral("17@01:00:00:16@8192@12800@Flash frame (2 frames)")));
        QStringList reported;
        for (const ConnectionRecorder::Message &message : recorder.messages()) {
            // Opening messages carry text, which turns into an empty map, so they drop out here
            // together with the reports of frames without problems.
            const QVariantMap report = message.argument.toMap();
            if (report.contains(QStringLiteral("errors")))
                reported.append(report.value(QStringLiteral("frame")).toString() + QLatin1Char(' ')
                                + report.value(QStringLiteral("errors")).toStringList().join(QLatin1Char('#'))
                                + (report.contains(QStringLiteral("info")) ? QStringLiteral(" with info") : QString()));
        }
        // The messages must agree with the lines on frame and text. Beyond that, the single-frame
        // flash carries an "info" entry and the two-frame flash does not.
        EXPECT_EQ(reported, QStringList({"6 Flash frame (1 frame) with info", "17 Flash frame (2 frames)"}));
    }

    // Split between two scanners soon after the single flash: the first reports it; the second reads frame 6 ahead
    // of its stretch and leaves it to the first, so the document gets it once.
    const auto flashesReported = [&](int start, int end) {
        // The recorder lives for one call, so the second scan can register under the same name and
        // its messages are counted apart from the first's. The checks are EXPECT because a fatal
        // assertion cannot be used in a lambda that returns a value.
        ConnectionRecorder recorder(reportSelectors);
        QString errorText;
        EXPECT_TRUE(recorder.registerName(QStringLiteral("Vantry - ") + path, errorText));
        const ScanRun run = scan(arguments(path, start, end, 25, QStringLiteral("0"), 8, QStringLiteral("1")));
        EXPECT_EQ(run.exitCode, 0);
        QStringList flashes;
        for (const ConnectionRecorder::Message &message : recorder.messages())
            for (const QString &error : message.argument.toMap().value(QStringLiteral("errors")).toStringList())
                if (error.startsWith(QStringLiteral("Flash frame")))
                    flashes.append(message.argument.toMap().value(QStringLiteral("frame")).toString());
        return flashes;
    };
    // The ranges meet at frame 8, and the second ends at 14, before the flash at 16 and 17. Frame
    // 6 is therefore the one flash that either scan could report.
    EXPECT_EQ(flashesReported(0, 8), QStringList{"6"});
    EXPECT_EQ(flashesReported(8, 14), QStringList());
}
