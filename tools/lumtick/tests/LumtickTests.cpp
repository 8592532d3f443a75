/*
 * Checks lumtick::run against answers written out by hand and against independent readings from
 * ffprobe and libavutil. In most tests ask runs the tool inside the test process and hands back
 * its exit status, output bytes and log lines; the last two tests look at the built program
 * itself. Movies come from the shared fixtures or are made here on first use and kept for the rest
 * of the process, so tests can run in any order. The tests that read movies skip themselves when
 * ffmpeg or ffprobe is not there, and an empty fixture path stands for a movie that could not be
 * made.
 */
#include "Lumtick.h"

#include "MovieFixtures.h"
#include "MovieWriter.h"
#include "SystemLog.h"
#include "TWTimecodeController.h"
#include "TestSupport.h"
#include "ToolChecks.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/timecode.h>
}

#include <optional>

using platform::Movie;
using platform::MovieTime;

namespace {

// The path comes from the build as a string literal, which QStringLiteral requires. In process it
// merely fills entry 0 of the argument list; the program tests start it.
const QString kProgram = QStringLiteral(TW_LUMTICK_PROGRAM);

// What one run gave back. The status starts at -1, which run does not return, so a status that was
// never set cannot pass for 0 or 1.
struct Answer
{
    int status = -1;
    QByteArray output;
    QStringList messages; // the system log's lines
};

// Lumtick in process, with its arguments after the program's path.
Answer ask(const QStringList &arguments)
{
    Answer answer;
    // The sink writes into the local answer by reference, so it has to be taken out again before
    // this function returns; a line logged later would otherwise write to a dead object. The sink
    // belongs to the whole process, so two calls must not overlap.
    platform::SystemLog::setSinkForTesting([&](const QString &line) { answer.messages << line; });
    answer.status = lumtick::run(QStringList{kProgram} + arguments, answer.output);
    platform::SystemLog::setSinkForTesting({});
    return answer;
}

bool havePeers()
{
    return testsupport::haveTool(QStringLiteral("ffmpeg")) && testsupport::haveTool(QStringLiteral("ffprobe"));
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper and the test would go on.
#define REQUIRE_PEERS() \
    if (!havePeers()) \
    GTEST_SKIP() << "ffmpeg and ffprobe are needed"

// A fixture changed by the movie operations and written anew, made once per test process.
QString madeWithOperations(const QString &source, const QString &name, const std::function<void(Movie &)> &edit)
{
    // The key is the name alone. A second call with the same name gets the first file back,
    // whatever its source or edit, so each name must belong to one recipe.
    static QMap<QString, QString> made;
    if (made.contains(name))
        return made.value(name);
    Movie::OpenResult opened = Movie::open(moviefixtures::fixture(source));
    // Nothing is remembered for a source that does not open, so the next call tries again. The
    // caller gets an empty path.
    if (!opened.movie)
        return QString();
    edit(*opened.movie);
    const QString path = QDir(moviefixtures::fixtureDir()).filePath(name + QStringLiteral(".mov"));
    QString errorText;
    // EXPECT and not ASSERT, since ASSERT leaves with a bare return and this function has a
    // result. After a failed write the path is still remembered and returned; the test is marked
    // failed by then.
    EXPECT_TRUE(platform::MovieWriter::writeFlattened(*opened.movie, path, &errorText)) << errorText.toStdString();
    made.insert(name, path);
    return path;
}

// 25 fps for two seconds with a timecode track in counter mode, starting at 250.
QString counterFixture()
{
    return madeWithOperations(QStringLiteral("rate_25_d2"), QStringLiteral("counter"), [](Movie &movie) {
        TWTimecodeController::updateCounter(250, QStringLiteral("C1"), movie);
    });
}

// Sound only, with a drop-frame timecode track.
QString soundWithDropFrameFixture()
{
    return madeWithOperations(QStringLiteral("aac51"), QStringLiteral("sound_df"), [](Movie &movie) {
        TWTimecodeController::insertTimecodeTrack(1, 0, 0, 0, TWTimecodeController::DropFrame, QString(), movie);
    });
}

// 29.97 frames a second for 40 frames, written by GStreamer's QuickTime muxer (no timecode track); empty
// without gst-launch-1.0.
QString gstreamerFixture()
{
    // The static is set by the first call, so the pipeline runs once per process and an empty
    // result is kept as well.
    static const QString path = [] {
        if (!testsupport::haveTool(QStringLiteral("gst-launch-1.0")))
            return QString();
        const QString file = QDir(moviefixtures::fixtureDir()).filePath(QStringLiteral("gstreamer.mov"));
        // The pipeline text is split at its spaces, while the location is appended afterwards as
        // one argument, so a directory with a space in its path stays whole.
        const testsupport::ProcessResult result = testsupport::run(
            QStringLiteral("gst-launch-1.0"),
            QStringLiteral("-q videotestsrc num-buffers=40 ! video/x-raw,width=32,height=16,framerate=30000/1001 ! "
                           "jpegenc ! qtmux ! filesink")
                    .split(u' ')
                << QStringLiteral("location=") + file);
        EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
        return result.exitCode == 0 ? file : QString();
    }();
    return path;
}

// The two facts taken from ffprobe. Both stay empty when no stream supplies them, which
// timingFromProbe turns into zeros.
struct Probed
{
    QString frameRate; // "30000/1001"
    QString timecode;  // empty without a timecode track
};

Probed probeVideo(const QString &path)
{
    Probed probed;
    const QJsonObject json = moviefixtures::probe(path);
    // The rate is taken from video streams alone, the timecode tag from a stream of any type, as
    // the tag may sit on the timecode track's own stream. If several streams qualify, the last one
    // wins.
    for (const QJsonValue &value : json.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject stream = value.toObject();
        if (stream.value(QStringLiteral("codec_type")).toString() == QStringLiteral("video"))
            probed.frameRate = stream.value(QStringLiteral("r_frame_rate")).toString();
        const QString timecode
            = stream.value(QStringLiteral("tags")).toObject().value(QStringLiteral("timecode")).toString();
        if (!timecode.isEmpty())
            probed.timecode = timecode;
    }
    return probed;
}

// The timing triple a frame rate of ffprobe's and a timecode tag stand for.
QByteArray timingFromProbe(const Probed &probed)
{
    // Without a video stream timebase and ntsc stay 0, which is what the tool answers for a movie
    // with sound only.
    int timebase = 0;
    int ntsc = 0;
    if (!probed.frameRate.isEmpty()) {
        const qint64 numerator = probed.frameRate.section(u'/', 0, 0).toLongLong();
        const qint64 denominator = probed.frameRate.section(u'/', 1).toLongLong();
        ntsc = denominator == 1001 ? 1 : 0;
        // Both divisions round up to the nominal rate. 30000/1001 gives (30000 + 999) / 1000 = 30
        // and 24000/1001 gives 24, where plain integer division by 1001 would give 29 and 23. 25/1
        // gives (25 + 1 - 1) / 1 = 25.
        timebase = int(ntsc ? (numerator + 999) / 1000 : (numerator + denominator - 1) / denominator);
    }
    // A semicolon before the frames field marks drop-frame timecode, as in 01:00:00;00.
    const int dropFrame = probed.timecode.contains(u';') ? 1 : 0;
    return QStringLiteral("%1 %2 %3").arg(timebase).arg(ntsc).arg(dropFrame).toUtf8();
}

// The frame the video shows at a movie time.
std::optional<uint32_t> frameShownAt(const Movie &movie, int64_t timeValue)
{
    const auto video = movie.tracksOfMediaType(platform::MediaType::video).front();
    const std::optional<int64_t> mediaTime = video->mediaTimeAtMovieTime(MovieTime(timeValue, movie.timeScale()));
    return mediaTime ? video->sampleIndexAtMediaTime(*mediaTime) : std::nullopt;
}

} // namespace

TEST(Lumtick, TimingAndStartTimecodeAgreeWithFfprobe)
{
    REQUIRE_PEERS();
    struct Case
    {
        QString path;
        // Timebase, NTSC flag and drop-frame flag, with no line end.
        QByteArray timing;
        QByteArray start; // "-tcfromtime 0"
    };
    // The two flags vary independently: 24000/1001 is NTSC without drop frame, and the sound movie
    // with a timecode track has drop frame with a timebase of 0. The counter movie answers its
    // plain count, 250, in place of a timecode.
    const Case cases[] = {
        {moviefixtures::fixture("rate_25"), "25 0 0", "0 00:00:00:00\n"},
        {moviefixtures::fixture("rate_25_tc01-00-00-00"), "25 0 0", "0 01:00:00:00\n"},
        {moviefixtures::fixture("rate_30000-1001_tc01-00-00;00"), "30 1 1", "0 01:00:00;00\n"},
        {moviefixtures::fixture("rate_24000-1001"), "24 1 0", "0 00:00:00:00\n"},
        {moviefixtures::fixture("rate_24000-1001_tc00-59-59-00"), "24 1 0", "0 00:59:59:00\n"},
        {moviefixtures::fixture("rate_60000-1001_tc00-00-59;00_d2"), "60 1 1", "0 00:00:59;00\n"},
        {moviefixtures::fixture("aac51"), "0 0 0", "0 00:00:00:00\n"},
        {soundWithDropFrameFixture(), "0 0 1", "0 01:00:00;00\n"},
        {counterFixture(), "25 0 0", "0 250\n"},
        {gstreamerFixture(), "30 1 0", "0 00:00:00:00\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // An empty path means the movie could not be made; the tool would refuse it and the
        // comparison would say nothing about timing.
        if (c.path.isEmpty())
            continue; // no GStreamer here
        const Answer timing = ask({c.path, QStringLiteral("-timing")});
        EXPECT_EQ(timing.status, 0);
        EXPECT_EQ(timing.output, c.timing);
        const Answer start = ask({c.path, QStringLiteral("-tcfromtime"), QStringLiteral("0")});
        EXPECT_EQ(start.status, 0);
        EXPECT_EQ(start.output, c.start);
        EXPECT_TRUE(timing.messages.isEmpty() && start.messages.isEmpty()) << timing.messages.join(u'\n').toStdString();

        // ffprobe's reading of the fixtures ffmpeg wrote; the movie operations' tracks are their tests' business.
        if (c.path.endsWith(QLatin1String("counter.mov")) || c.path.endsWith(QLatin1String("sound_df.mov")))
            continue;
        const Probed probed = probeVideo(c.path);
        // A second check of the same bytes: the first was against the table, this one is against
        // ffprobe, so a wrong table entry shows up too.
        EXPECT_EQ(timing.output, timingFromProbe(probed));
        EXPECT_EQ(start.output,
                  "0 " + (probed.timecode.isEmpty() ? QByteArray("00:00:00:00") : probed.timecode.toUtf8()) + '\n');
    }
}

TEST(Lumtick, ArgumentsModesAndFailures)
{
    REQUIRE_PEERS();
    const QString movie = moviefixtures::fixture("rate_25_tc01-00-00-00_d2"); // movie time scale 1000
    const QString folder = testsupport::makeTempDir(QStringLiteral("lumtick"));
    const QString text = folder + QStringLiteral("/notes.mov");
    testsupport::writeFile(text, "not a movie at all\n");
    // Starts like a movie, but its header atom runs past the end of the file.
    const QString broken = folder + QStringLiteral("/broken.mov");
    // The file has to pass the first look and fail on loading, which is how the table below
    // reaches the "Unable to load movie" message.
    testsupport::writeFile(broken, QByteArray::fromHex("00000014667479707174202000000000717420200000ffff6d6f6f76"));
    struct Case
    {
        QStringList arguments;
        int status;
        QByteArray output;
        QString message; // the start of the one line logged, or empty for none
    };
    // At 25 frames a second and 1000 units a second a frame lasts 40 units: 1039 is still frame 25
    // and 1040 is frame 26. With both value modes present "-tcfromtime" wins, and entry 3,
    // "01:00:01:00", is read as the integer 1, which lies in frame 0. The largest 64-bit value
    // divided by 40 gives 230584300921369395. The three-field "1:2:3" gets the same answer as the
    // frame before the start, -1 at -40 units. An unknown mode succeeds with empty output.
    const Case cases[] = {
        {{movie, "-timing"}, 0, "25 0 0", {}},
        {{movie, "x", "-timing"}, 0, "25 0 0", {}},
        {{movie, "-timing", "-tcfromtime", "1000"}, 0, "25 0 0", {}},
        {{movie, "-timefortc", "01:00:01:00", "-tcfromtime"}, 0, "0 01:00:00:00\n", {}},
        {{movie, "-tcfromtime", "1000"}, 0, "25 01:00:01:00\n", {}},
        {{movie, "-tcfromtime", "1039"}, 0, "25 01:00:01:00\n", {}},
        {{movie, "-tcfromtime", "  +1040 units"}, 0, "26 01:00:01:01\n", {}},
        {{movie, "-tcfromtime", "none"}, 0, "0 01:00:00:00\n", {}},
        // Past 64 bits the value stops at the largest; the timecode track ends long before.
        {{movie, "-tcfromtime", "99999999999999999999"}, 0, "230584300921369395 \n", {}},
        // The value is always entry 3, here the mode itself, whose integer value is 0.
        {{movie, "1001", "-tcfromtime"}, 0, "0 01:00:00:00\n", {}},
        {{movie, "-timefortc", "01:00:01:00"}, 0, "25 1000\n", {}},
        {{movie, "-timefortc", " 01:00:01:01 "}, 0, "26 1040\n", {}},
        {{movie, "-timefortc", "00:59:59:24"}, 0, "-1 -40\n", {}},
        {{movie, "-timefortc", "1:2:3"}, 0, "-1 -40\n", {}},
        {{movie, "-frames", "12"}, 0, "", {}},
        {{movie}, 0, "", {}},
        {{movie, "-tcfromtime"}, 1, "", "Invalid argument count"},
        {{movie, "-timefortc"}, 1, "", "Invalid argument count"},
        {{}, 1, "", "Invalid argument count"},
        {{folder + "/missing.mov", "-timing"}, 1, "", "Error: Cannot initialize QuickTime movie"},
        {{text, "-timing"}, 1, "", "Error: Cannot initialize QuickTime movie"},
        {{broken, "-timing"}, 1, "", "Error: Unable to load movie - "},
        {{folder, "-timing"}, 1, "", "Error: Cannot initialize QuickTime movie"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const Answer answer = ask(c.arguments);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.output, c.output);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(answer.messages.isEmpty()) << answer.messages.join(u'\n').toStdString();
        } else {
            // ASSERT, because front() on an empty list would be undefined. The text is compared by
            // its start, as the loading error ends with a reason that comes from the movie
            // library.
            ASSERT_EQ(answer.messages.size(), 1);
            EXPECT_TRUE(answer.messages.front().startsWith(c.message)) << answer.messages.front().toStdString();
        }
    }
}

// Every frame of a movie: "-timefortc" of the frame's SMPTE timecode (libavutil's) gives the frame and a time
// that shows it, and "-tcfromtime" of that time gives both back. The drop-frame fixtures cross a minute.
TEST(Lumtick, EveryFrameRoundTripsThroughItsSmpteTimecode)
{
    REQUIRE_PEERS();
    // The first two movies reach 00:01:00 at frame 60, where frame numbers are dropped. The third
    // reaches 00:10:00 at frame 60, a tenth minute, where none are. The last has no timecode track
    // and counts from zero without drop frame.
    for (const QString &path : {moviefixtures::fixture("rate_30000-1001_tc00-00-58;00_d3"),
                                moviefixtures::fixture("rate_60000-1001_tc00-00-59;00_d2"),
                                moviefixtures::fixture("rate_60000-1001_tc00-09-59;00_ms600_d2"),
                                gstreamerFixture()}) {
        SCOPED_TRACE(path.toStdString());
        if (path.isEmpty())
            continue; // no GStreamer here
        const std::shared_ptr<Movie> movie = Movie::open(path).movie;
        ASSERT_TRUE(movie);
        const Probed probed = probeVideo(path);
        const QByteArray start = probed.timecode.isEmpty() ? QByteArray("00:00:00:00") : probed.timecode.toUtf8();
        AVTimecode reference{};
        const AVRational rate{probed.frameRate.section(u'/', 0, 0).toInt(), probed.frameRate.section(u'/', 1).toInt()};
        // libavutil takes the drop-frame flag from the separator in the start text, so the
        // reference follows the semicolon ffprobe reported.
        ASSERT_EQ(av_timecode_init_from_string(&reference, rate, start.constData(), nullptr), 0);
        const auto frames = int64_t(movie->tracksOfMediaType(platform::MediaType::video).front()->sampleCount());
        // Keeps the loop from passing on a movie with few or no frames; the GStreamer movie has
        // exactly 40, and 40 is the smallest count allowed.
        ASSERT_GE(frames, 40);
        for (int64_t frame = 0; frame < frames; ++frame) {
            char text[AV_TIMECODE_STR_SIZE] = {};
            // The index counts from the start timecode already held in the reference, so frame 0
            // gives the start itself. The text is copied from the buffer into the byte array.
            const QByteArray timecode = av_timecode_make_string(&reference, text, int(frame));
            const Answer time = ask({path, QStringLiteral("-timefortc"), QString::fromLatin1(timecode)});
            const QList<QByteArray> fields = time.output.trimmed().split(' ');
            ASSERT_EQ(fields.size(), 2) << time.output.toStdString();
            EXPECT_EQ(fields[0].toLongLong(), frame) << timecode.toStdString();
            const int64_t timeValue = fields[1].toLongLong();
            EXPECT_EQ(frameShownAt(*movie, timeValue), std::optional<uint32_t>(uint32_t(frame))) << timeValue;
            // The unit just before must still show the previous frame, which pins the answer to
            // the frame's first unit and not just somewhere inside it. Frame 0 has no frame before
            // it to compare with.
            if (frame > 0) {
                EXPECT_EQ(frameShownAt(*movie, timeValue - 1), std::optional<uint32_t>(uint32_t(frame - 1)))
                    << "not the first unit of the frame: " << timeValue;
            }
            const Answer back = ask({path, QStringLiteral("-tcfromtime"), QString::number(timeValue)});
            EXPECT_EQ(back.output, QByteArray::number(frame) + ' ' + timecode + '\n');
        }
    }
}

// The answers where exact arithmetic differs from single-precision rates and the older drop-frame count.
TEST(Lumtick, FramesAtTheirExactStartsAndTypedDropFrameTimecodes)
{
    REQUIRE_PEERS();
    struct Case
    {
        const char *fixture;
        QStringList arguments;
        QByteArray output;
    };
    // Times round up to the first unit inside the frame. Frame 59 at 29.97 starts at 59 * 1001 /
    // 30 = 1968.63 thousandths, so the answer is 1969; 1968 would still show frame 58. Frame 60
    // falls exactly on 2002. The frame number is the difference of two counts: 00:00:59;29 is 1799
    // and the start 00:00:58;00 is 1740, which leaves 59. At 59.94, 00:01:00;04 is 3604 less 4
    // dropped numbers, 3600, and the start is 3540, which leaves 60.
    const Case cases[] = {
        // 1001 units at 30000 a second is exactly the start of frame 1 at 30000/1001.
        {"rate_30000-1001_ms30000", {"-tcfromtime", "1001"}, "1 00:00:00:01\n"},
        {"rate_30000-1001_ms30000", {"-tcfromtime", "1000"}, "0 00:00:00:00\n"},
        {"rate_30000-1001_ms30000", {"-timefortc", "00:00:00:01"}, "1 1001\n"},
        // Second half of a minute at 29.97 drop frame: 00:00:59;29 is frame 1799 of the day.
        {"rate_30000-1001_tc00-00-58;00_d3", {"-timefortc", "00:00:59;29"}, "59 1969\n"},
        {"rate_30000-1001_tc00-00-58;00_d3", {"-timefortc", "00:01:00;02"}, "60 2002\n"},
        // 59.94 drops four frame numbers a minute: 00:01:00;04 follows 00:00:59;59.
        {"rate_60000-1001_tc00-00-59;00_d2", {"-timefortc", "00:00:59;59"}, "59 985\n"},
        {"rate_60000-1001_tc00-00-59;00_d2", {"-timefortc", "00:01:00;04"}, "60 1001\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.arguments.join(u' ').toStdString());
        const Answer answer = ask(QStringList{moviefixtures::fixture(c.fixture)} + c.arguments);
        EXPECT_EQ(answer.status, 0);
        EXPECT_EQ(answer.output, c.output);
    }
}

// A fragmented movie with B-frames and no edit list shows its first frame at 0.08 s (ffprobe's start_time):
// frames count from there, as ffprobe counts them, and a time before it shows the first frame.
TEST(Lumtick, FramesCountFromTheFirstPresentedFrame)
{
    REQUIRE_PEERS();
    for (const char *name : {"frag_ffmpeg_mp4", "frag_gst_mp4"}) {
        SCOPED_TRACE(name);
        const QString path = moviefixtures::fixture(name);
        QJsonObject video;
        for (const QJsonValue stream : moviefixtures::probe(path)["streams"].toArray())
            if (stream["codec_type"].toString() == QLatin1String("video"))
                video = stream.toObject();
        // The cases below rest on this offset; if the fixture changes, the test stops here instead
        // of failing in a less telling way.
        ASSERT_EQ(video["start_time"].toString(), QStringLiteral("0.080000"));
        const int scale = Movie::open(path).movie->timeScale();
        // Seconds to movie units in the file's own time scale. Rounded, because a product such as
        // 0.12 * scale may fall just under the whole number and truncation would land in the frame
        // before.
        const auto at = [&](double seconds) { return QString::number(qRound64(seconds * scale)); };
        EXPECT_EQ(ask({path, "-tcfromtime", at(0.08)}).output, "0 00:00:00:00\n");
        EXPECT_EQ(ask({path, "-tcfromtime", at(0.12)}).output, "1 00:00:00:01\n");
        EXPECT_EQ(ask({path, "-tcfromtime", at(0.16)}).output, "2 00:00:00:02\n");
        EXPECT_EQ(ask({path, "-tcfromtime", "0"}).output, "0 00:00:00:00\n");
        // The way back includes the offset: frame 2 starts at 0.08 + 2 * 0.04 = 0.16 s, not at
        // 0.08 s.
        EXPECT_EQ(ask({path, "-timefortc", "00:00:00:02"}).output, "2 " + at(0.16).toUtf8() + "\n");
    }
}

TEST(Lumtick, TimeValuesPastThirtyTwoBits)
{
    REQUIRE_PEERS();
    // 25 fps at 90000 units a second, without a timecode track: ten hours in is 3240000000 units.
    const QString path = moviefixtures::fixture("rate_25_ms90000");
    // 36000 seconds * 25 gives frame 900000, and at 3600 units a frame that is 3240000000, above
    // 2147483647, the largest signed 32-bit value. One unit less must fall in frame 899999, so the
    // value cannot have been rounded on its way through either.
    EXPECT_EQ(ask({path, "-timefortc", "10:00:00:00"}).output, "900000 3240000000\n");
    EXPECT_EQ(ask({path, "-tcfromtime", "3240000000"}).output, "900000 10:00:00:00\n");
    EXPECT_EQ(ask({path, "-tcfromtime", "3239999999"}).output, "899999 09:59:59:24\n");
}

TEST(Lumtick, CounterModeStartsAnHourOfDropFrameBack)
{
    REQUIRE_PEERS();
    // The start text "250" has fewer than four fields: its count is -1, which counts as 107892.
    const QString path = counterFixture();
    // An hour of drop-frame timecode at 30 is 108000 numbers less 2 in each of 54 minutes, 107892.
    // 01:00:00:00 at 25 is 90000, so the frame is 90000 - 107892 = -17892, and at 40 units a frame
    // its time is -715680.
    EXPECT_EQ(ask({path, "-timefortc", "01:00:00:00"}).output, "-17892 -715680\n");
    EXPECT_EQ(ask({path, "-tcfromtime", "1000"}).output, "25 251\n"); // a tick a second
}

// Goes through main, which ask does not reach: the conversion of the arguments, the writing of the
// output bytes and the exit status.
TEST(Lumtick, ProgramAnswersOnStandardOutputOnly)
{
    REQUIRE_PEERS();
    const QString movie = moviefixtures::fixture("rate_30000-1001_tc01-00-00;00");
    testsupport::ProcessResult result = testsupport::run(kProgram, {movie, "-timing"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput, "30 1 1") << "no line end";
    EXPECT_EQ(result.standardError, "");
    result = testsupport::run(kProgram, {movie, "-tcfromtime", "0"});
    EXPECT_EQ(result.standardOutput, "0 01:00:00;00\n");
    // Started without arguments the program still has its own path as entry 0, so the list has one
    // entry and is too short.
    result = testsupport::run(kProgram, {});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "Invalid argument count\n");
    result = testsupport::run(kProgram, {movie + ".missing", "-timing"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "Error: Cannot initialize QuickTime movie\n");
}

// Reads the built file without running it, so it needs the binary tools and no movie.
TEST(Lumtick, ProgramCarriesItsInformationListAndLinksNoWindowsNoBusNoLog)
{
    if (!toolchecks::haveBinutils())
        GTEST_SKIP() << "readelf, objcopy and nm are needed";
    EXPECT_EQ(toolchecks::embeddedInformationList(kProgram),
              (QVariantMap{{"LSBackgroundOnly", true},
                           {"CFBundleName", "Lumtick"},
                           {"CFBundleIdentifier", "com.tarnwell.PellorinLumtick"}}));
    EXPECT_TRUE(toolchecks::neededLibraries(kProgram).contains("libQt6Core.so.6"));
    EXPECT_EQ(toolchecks::windowOrBusLibraries(kProgram), QStringList());
    // The timecode arithmetic and the movie timing helpers, nothing else of the shared foundation.
    EXPECT_TRUE(toolchecks::definesSymbolsStartingWith(kProgram, "TWTimecode::"));
    // These two symbol checks also support the loop below: in a program stripped of its symbols
    // they would fail, whereas the absence checks alone would pass without proving anything.
    EXPECT_TRUE(toolchecks::definesSymbolsStartingWith(kProgram, "TWQuickTime::"));
    for (const char *foundation : {"TWLog::", "TWException::", "TWLocalPaths::", "TWOSDetect::", "TWTaskEx::"})
        EXPECT_FALSE(toolchecks::definesSymbolsStartingWith(kProgram, foundation)) << foundation;
}
