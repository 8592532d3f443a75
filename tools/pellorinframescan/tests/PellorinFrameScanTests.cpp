// PellorinFrameScan as Pellorin runs it: stretches of a movie, one line per frame, and the timing answer.
#include "PellorinHistogram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QProcess>

#include <memory>
#include <vector>

namespace {

// A failure is recorded with ffmpeg's own error text but does not stop the test. The result lets
// movie() answer with an empty path.
bool runFfmpeg(const QStringList &arguments)
{
    const testsupport::ProcessResult result = testsupport::run(
        QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + arguments);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.constData();
    return result.exitCode == 0;
}

// The movies, made once per test process:
//   moving   H.264 64x48, 125 frames at 25 fps (movie time scale 1000), timecode 01:00:00:00
//   cut      Motion JPEG 64x48, 60 frames at 29.97 fps (movie time scale 1000): black, white from frame 55;
//            drop-frame timecode 01:00:00;00
//   wide     the moving picture with a movie time scale of 1000000000 (times past 2^31)
//   still    one Motion JPEG frame
//   moving-exiftool  the moving movie with a title written by exiftool, which lays the movie out anew
//   gstreamer GStreamer's Motion JPEG 64x48, 50 frames at 29.97 fps in a movie time scale of 30000
QString movie(const QString &name)
{
    // Only movies that were made successfully are entered, so a failed one is tried again at the
    // next request.
    static QMap<QString, QString> made;
    if (made.contains(name))
        return made.value(name);
    static const QString folder = testsupport::makeTempDir(QStringLiteral("pellorin-movies"));
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".mov");
    bool ok = false;
    if (name == QLatin1String("moving") || name == QLatin1String("wide")) {
        QStringList arguments = {"-f",
                                 "lavfi",
                                 "-i",
                                 "testsrc2=size=64x48:rate=25:duration=5",
                                 "-c:v",
                                 "libx264",
                                 "-pix_fmt",
                                 "yuv420p",
                                 "-timecode",
                                 "01:00:00:00"};
        // Only the movie time scale differs from the moving picture, so frame numbers and
        // timecodes stay the same while the time values grow.
        if (name == QLatin1String("wide"))
            arguments += {"-movie_timescale", "1000000000"};
        ok = runFfmpeg(arguments + QStringList{path});
    } else if (name == QLatin1String("cut")) {
        // 2.002 seconds at 30000/1001 frames per second are exactly 60 frames. Full-range luma of
        // 0 or 255 with neutral chroma of 128 gives pure black and white, which fall into the
        // first and the last bucket.
        ok = runFfmpeg({"-f",
                        "lavfi",
                        "-i",
                        "color=size=64x48:rate=30000/1001:duration=2.002",
                        "-vf",
                        "format=yuvj422p,geq=lum='if(gte(N,55),255,0)':cb=128:cr=128",
                        "-c:v",
                        "mjpeg",
                        "-timecode",
                        "01:00:00;00",
                        path});
    } else if (name == QLatin1String("gstreamer")) {
        // The caps after the test source fix size and rate, and 50 buffers become 50 frames. Each
        // "!" is an argument of its own.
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
    } else if (name == QLatin1String("moving-exiftool")) {
        // The call to itself makes the source movie if no test has asked for it yet. exiftool
        // overwrites its file in place, so it works on a copy and the source stays as it was for
        // the comparison.
        const QString moving = movie(QStringLiteral("moving"));
        ok = !moving.isEmpty() && QFile::copy(moving, path)
             && testsupport::run(QStringLiteral("exiftool"),
                                 {"-q", "-overwrite_original", "-ItemList:Title=Cut list", path})
                        .exitCode
                    == 0;
    } else if (name == QLatin1String("still")) {
        ok = runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "1", "-c:v", "mjpeg", path});
    }
    // An empty path tells the caller that the movie could not be made, which the tests check
    // before they scan.
    if (!ok)
        return QString();
    made.insert(name, path);
    return path;
}

struct ScanRun
{
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
    // Skipping empty parts drops the piece after the last line end, so the size of the list is the
    // number of printed lines.
    QStringList lines() const { return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

ScanRun scan(const QStringList &arguments)
{
    const testsupport::ProcessResult result = testsupport::run(QStringLiteral(PELLORIN_FRAME_SCAN), arguments);
    // A crash becomes -1, which matches neither of the program's two exit statuses and so fails
    // the checks on them.
    return {result.crashed ? -1 : result.exitCode, result.standardOutput, result.standardError};
}

class PellorinFrameScan : public ::testing::Test
{
protected:
    // A skip in SetUp() also keeps the test body from running, so no test of this fixture asks for
    // a movie that cannot be made.
    void SetUp() override
    {
        if (!testsupport::haveTool(QStringLiteral("ffmpeg")))
            GTEST_SKIP() << "ffmpeg is not installed";
    }
};

} // namespace

TEST_F(PellorinFrameScan, StretchesScannedInParallelGiveTheWholeScan)
{
    const QString path = movie(QStringLiteral("moving"));
    ASSERT_FALSE(path.isEmpty());
    // 125 frames of 40 units make 5000, the whole movie.
    const ScanRun whole = scan({path, "0", "5000"});
    ASSERT_EQ(whole.exitCode, 0) << whole.errors.constData();
    const QStringList lines = whole.lines();
    ASSERT_EQ(lines.size(), 125);
    EXPECT_EQ(lines[0], QStringLiteral("0 0 0 01:00:00:00"));
    // Frame 0 was compared as a whole line above. For the others the difference field is left out
    // here.
    for (int frame = 1; frame < 125; ++frame) {
        const QStringList fields = lines[frame].split(QLatin1Char(' '));
        ASSERT_EQ(fields.size(), 4) << qPrintable(lines[frame]);
        EXPECT_EQ(fields[0].toInt(), frame);
        // At 25 frames per second and 1000 units per second a frame lasts 40 units, without
        // rounding.
        EXPECT_EQ(fields[1].toLongLong(), 40 * frame);
        // Frame 30 is 1 second and 5 frames after the start, so its timecode is 01:00:01:05.
        EXPECT_EQ(fields[3],
                  QStringLiteral("01:00:%1:%2")
                      .arg(frame / 25, 2, 10, QLatin1Char('0'))
                      .arg(frame % 25, 2, 10, QLatin1Char('0')));
    }

    // Pellorin's split: 125 frames of 40 units over five scanners of 25 frames, run at once.
    std::vector<std::unique_ptr<QProcess>> scanners;
    // Scanner 1 gets 1000 to 2000, which is frames 25 to 49. The end is exclusive, so neighbouring
    // scanners share a boundary value without printing a frame twice. All are started before any
    // is waited for.
    for (int k = 0; k < 5; ++k) {
        scanners.push_back(std::make_unique<QProcess>());
        scanners.back()->start(QStringLiteral(PELLORIN_FRAME_SCAN),
                               {path, QString::number(k * 25 * 40), QString::number((k + 1) * 25 * 40)});
    }
    QByteArray joined;
    // Collecting in starting order puts the stretches in frame order, whichever scanner finishes
    // first.
    for (const auto &scanner : scanners) {
        ASSERT_TRUE(scanner->waitForFinished(120000));
        EXPECT_EQ(scanner->exitCode(), 0);
        joined += scanner->readAllStandardOutput();
    }
    // Equal bytes include the first line of each stretch, whose difference depends on a frame of
    // the stretch before: scanner 1 has to read frame 24 by itself.
    EXPECT_EQ(joined, whole.output);

    // A range from frame 100 compares frame 100 with frame 99, read for it but not printed; an end past the
    // duration stops at the last frame; an empty range prints nothing.
    ScanRun part = scan({path, "4000", "99999"});
    EXPECT_EQ(part.exitCode, 0);
    // 4000 ÷ 40 is frame 100, so the last 25 lines of the whole scan are expected.
    EXPECT_EQ(part.lines(), lines.mid(100));
    part = scan({path, "400", "400"});
    EXPECT_EQ(part.exitCode, 0);
    EXPECT_TRUE(part.output.isEmpty());
    // 439 ÷ 40 is 10.975 and is rounded down, so both ends of the range are frame 10.
    part = scan({path, "400", "439"}); // frame 10 up to (not including) frame 10
    EXPECT_EQ(part.exitCode, 0);
    EXPECT_TRUE(part.output.isEmpty());
}

TEST_F(PellorinFrameScan, ACutOfAMovieWhoseTimeScaleDoesNotDivideIntoFrames)
{
    // 29.97 frames per second in a movie time scale of 1000: one frame is 33.37 units. Frame 55 starts at
    // 1835.17, so its time value is 1836, and it is frame 55 that shows the cut from black to white:
    // 7500 samples leave bucket 0 for bucket 63.
    const QString path = movie(QStringLiteral("cut"));
    ASSERT_FALSE(path.isEmpty());
    // 2002 is the full duration, 60 frames of 33.37 units, so the scan runs to the last frame.
    const ScanRun run = scan({path, "0", "2002"});
    ASSERT_EQ(run.exitCode, 0) << run.errors.constData();
    const QStringList lines = run.lines();
    ASSERT_EQ(lines.size(), 60);
    // Frame 55 is 1 second and 25 frames in at a timebase of 30. Drop-frame counting skips numbers
    // only at minute changes, so none is missing yet.
    EXPECT_EQ(lines[55], QStringLiteral("55 1836 15000 01:00:01;25"));
    // Frame 1 starts at 33.37 and is rounded up to 34.
    EXPECT_EQ(lines[1], QStringLiteral("1 34 0 01:00:00;01"));
    // Frame 3 starts at 100.1. Three times a rounded frame of 33 or 34 would give 99 or 102, so
    // 101 shows that the exact length is multiplied.
    EXPECT_EQ(lines[3], QStringLiteral("3 101 0 01:00:00;03"));
    for (int frame = 1; frame < 60; ++frame)
        if (frame != 55) {
            // Field 2 is the difference. Before and after the cut each picture equals the one
            // before it, so nothing may be counted.
            EXPECT_EQ(lines[frame].section(QLatin1Char(' '), 2, 2), QStringLiteral("0")) << qPrintable(lines[frame]);
        }
}

TEST_F(PellorinFrameScan, AGStreamerMovie)
{
    if (!testsupport::haveTool(QStringLiteral("gst-launch-1.0")))
        GTEST_SKIP() << "GStreamer is not installed";
    const QString path = movie(QStringLiteral("gstreamer"));
    ASSERT_FALSE(path.isEmpty());
    // In a time scale of 30000 a frame lasts 1001 units, and 50 of them make 50050.
    const ScanRun run = scan({path, "0", "50050"});
    ASSERT_EQ(run.exitCode, 0) << run.errors.constData();
    const QStringList lines = run.lines();
    ASSERT_EQ(lines.size(), 50);
    // The frame length is a whole number of units here, so the time values are exact multiples of
    // it.
    for (int frame = 0; frame < 50; ++frame)
        EXPECT_TRUE(lines[frame].startsWith(QStringLiteral("%1 %2 ").arg(frame).arg(frame * 1001)))
            << qPrintable(lines[frame]);
    // Frame 49 is 30 + 19 frames from a timecode of zero, since this movie is made without a start
    // timecode.
    EXPECT_TRUE(lines[49].endsWith(QStringLiteral(" 00:00:01:19")));
}

TEST_F(PellorinFrameScan, AMovieRewrittenByExiftoolScansAlike)
{
    if (!testsupport::haveTool(QStringLiteral("exiftool")))
        GTEST_SKIP() << "exiftool is not installed";
    const QString moving = movie(QStringLiteral("moving"));
    const QString rewritten = movie(QStringLiteral("moving-exiftool"));
    ASSERT_FALSE(moving.isEmpty());
    ASSERT_FALSE(rewritten.isEmpty());
    // 3600 ÷ 40 to 4400 ÷ 40 is frames 90 to 109, a stretch inside the movie whose first line also
    // needs frame 89.
    const ScanRun original = scan({moving, "3600", "4400"});
    const ScanRun run = scan({rewritten, "3600", "4400"});
    EXPECT_EQ(run.exitCode, 0) << run.errors.constData();
    // The count makes sure that the comparison below is not between two empty outputs.
    EXPECT_EQ(original.lines().size(), 20);
    EXPECT_EQ(run.output, original.output);
}

TEST_F(PellorinFrameScan, TimeValuesPastThirtyTwoBits)
{
    // With a movie time scale of 10^9 the range and the time values pass 2^31 and stay whole.
    const QString path = movie(QStringLiteral("wide"));
    ASSERT_FALSE(path.isEmpty());
    // A frame lasts 40000000 units, so the range starts at frame 100 and ends before frame 102.
    const ScanRun run = scan({path, "4000000000", "4080000000"});
    ASSERT_EQ(run.exitCode, 0) << run.errors.constData();
    const QStringList lines = run.lines();
    ASSERT_EQ(lines.size(), 2);
    // 4000000000 is above 2147483647, so a start or time value held in a signed 32-bit number
    // would not come out like this.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("100 4000000000 "))) << qPrintable(lines[0]);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("101 4040000000 "))) << qPrintable(lines[1]);
    // Frame 101 is 4 × 25 + 1, which gives 4 seconds and 1 frame.
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" 01:00:04:01"))) << qPrintable(lines[1]);
}

TEST_F(PellorinFrameScan, TimingAndRefusals)
{
    const QString moving = movie(QStringLiteral("moving"));
    const QString cut = movie(QStringLiteral("cut"));
    ASSERT_FALSE(moving.isEmpty());
    ASSERT_FALSE(cut.isEmpty());
    // "-timing" answers like the timecode tool, without a line end, wherever it stands after the movie.
    struct Answer
    {
        QStringList arguments;
        QByteArray output;
    };
    // The rows place the option directly after the movie, after a start value and before a full
    // range. The range must not lead to a scan in any of them.
    const Answer answers[] = {
        {{moving, "-timing"}, "25 0 0"},
        {{moving, "0", "-timing"}, "25 0 0"},
        {{cut, "-timing", "0", "100"}, "30 1 1"},
    };
    for (const Answer &answer : answers) {
        const ScanRun run = scan(answer.arguments);
        EXPECT_EQ(run.exitCode, 0);
        // The bytes are compared whole, so a line end after the three numbers would fail.
        EXPECT_EQ(run.output, answer.output);
    }

    const QString text = testsupport::makeTempDir() + QStringLiteral("/notes.mov");
    // The name ends like a movie's, so the refusal has to come from the content.
    ASSERT_TRUE(testsupport::writeFile(text, "Not a movie at all."));
    struct Refusal
    {
        const char *name;
        QStringList arguments;
        const char *message;
    };
    // The first two rows have too few arguments, the third is stopped by canOpen(), and the last
    // opens but has no second sample to step to. Each row thus reaches a different stage of run(),
    // apart from the first two.
    const Refusal refusals[] = {
        {"movie only", {moving}, "Invalid argument count"},
        {"no end", {moving, "0"}, "Invalid argument count"},
        {"not a movie", {text, "0", "100"}, "Error: Cannot initialize QuickTime movie"},
        {"one frame only", {movie(QStringLiteral("still")), "0", "100"}, "Error: Stepping one frame"},
    };
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const ScanRun run = scan(refusal.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.output.isEmpty());
        // Only the beginning is compared, which allows a shortened text for the long message and a
        // line end after each.
        EXPECT_TRUE(run.errors.startsWith(refusal.message)) << run.errors.constData();
    }
}

TEST(PellorinHistogram, IntegerDifferencesOfArgbFrames)
{
    // Builds a single row of equal pixels, alpha first and the same level for red, green and blue,
    // without padding, so that each pixel is exactly one sample.
    auto frame = [](int level, int pixels) {
        platform::FramePixels frame;
        frame.layout = platform::FramePixelLayout::ARGB32;
        frame.width = pixels;
        frame.height = 1;
        frame.bytesPerRow = 4 * pixels;
        for (int i = 0; i < pixels; ++i)
            frame.bytes.append(char(255)).append(char(level)).append(char(level)).append(char(level));
        return pellorinframescan::TWHistogram::histogramFromColorBuffer(frame);
    };
    // 7500 is 100 × 75, the number of pixels in a frame at the size the scanner compares.
    const auto black = frame(0, 7500);
    const auto white = frame(255, 7500);
    EXPECT_EQ(black.buckets()[0], 7500);
    EXPECT_EQ(white.buckets()[63], 7500);
    EXPECT_EQ(black.difference(&white), 15000u);
    // The differences are absolute, so swapping the two sides must not change the sum.
    EXPECT_EQ(white.difference(&black), 15000u);
    EXPECT_EQ(white.difference(nullptr), 0u);
    auto grey = pellorinframescan::TWHistogram::histogramFromBWBuffer([] {
        platform::FramePixels frame;
        frame.layout = platform::FramePixelLayout::ARGB32;
        frame.width = 1;
        frame.height = 1;
        frame.bytesPerRow = 4;
        // The explicit length keeps the two zero bytes, at which a plain C string would end. The
        // first three bytes differ, so reading byte 0 or 2 instead of byte 1 would count in bucket
        // 63 or 0.
        frame.bytes = QByteArray("\xff\x81\x00\x00", 4);
        return frame;
    }());
    // 0x81 is 129, and 129 ÷ 4 rounded down is bucket 32.
    EXPECT_EQ(grey.buckets()[0x81 / 4], 1);
}
