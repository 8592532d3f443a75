/*
 * Runs ffmpeg to make small test movies and to decode them again as raw reference frames. A table
 * maps each fixture name to a recipe, movie() turns the recipe into a file in one shared scratch
 * directory and remembers it, and the decode helpers return a movie's frames as one packed buffer.
 * The frame number helpers work from the recipe's rate and first frame time alone, not from the
 * file, so they give an expectation independent of any decoder. Problems are recorded as test
 * failures without stopping the caller, which has to check for an empty path itself.
 */
#include "FrameFixtures.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>

namespace framefixtures {

namespace {

// A fixture is made in one of two ways. With derivedFrom empty, source and codec describe a fresh
// encode. With it set, the named fixture is copied from seek on, for length if given, and source
// and codec go unused.
struct Recipe
{
    int width;
    int height;
    int64_t rateNum;
    int64_t rateDen;
    // Not passed to ffmpeg: it states when the first frame is expected, so it has to agree with
    // the arguments. The delayed fixture pairs 1000 here with an offset of 1 second there.
    int64_t firstFrameMs;
    QString source;      // lavfi source
    QStringList codec;   // encoder arguments
    QString derivedFrom; // a copy with "-ss" of another fixture
    QString seek;
    QString length; // "-t" of the copy
};

// Rates such as 30000/1001 stay a fraction, since a rounded decimal would shift the frame times
// away from what frameShownAt computes.
QString rateText(int64_t num, int64_t den)
{
    return den == 1 ? QString::number(num) : QStringLiteral("%1/%2").arg(num).arg(den);
}

// Built on the first call and constant afterwards, so references to its entries stay valid for the
// rest of the process, also across the nested call in movie().
const QMap<QString, Recipe> &recipes()
{
    static const QMap<QString, Recipe> table = {
        // H.264 with B-frames (composition offsets and an edit list that skips the reorder delay).
        {QStringLiteral("h264-25"),
         {64,
          48,
          25,
          1,
          0,
          QStringLiteral("testsrc2"),
          {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-x264-params", "keyint=12:min-keyint=12:bframes=2:scenecut=0"},
          {},
          {},
          {}}},
        {QStringLiteral("h264-2997-open-gop"),
         {64,
          48,
          30000,
          1001,
          0,
          QStringLiteral("testsrc2"),
          {"-c:v",
           "libx264",
           "-pix_fmt",
           "yuv420p",
           "-x264-params",
           "keyint=15:min-keyint=15:bframes=3:b-pyramid=normal:open-gop=1:scenecut=0"},
          {},
          {},
          {}}},
        {QStringLiteral("h264-23976"),
         {64,
          48,
          24000,
          1001,
          0,
          QStringLiteral("testsrc2"),
          {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-x264-params", "keyint=24:bframes=3:scenecut=0"},
          {},
          {},
          {}}},
        // The track starts one second into the movie (an empty edit first).
        {QStringLiteral("h264-delayed"),
         {64,
          48,
          25,
          1,
          1000,
          QStringLiteral("testsrc2"),
          {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-x264-params", "keyint=12:bframes=2", "-output_ts_offset", "1"},
          {},
          {},
          {}}},
        // The edit starts 0.52 s into the media, between key frames.
        {QStringLiteral("h264-trimmed"),
         {64, 48, 25, 1, 0, {}, {}, QStringLiteral("h264-25"), QStringLiteral("0.52"), {}}},
        // The edit also ends before the media: samples past it are decoded as references only.
        {QStringLiteral("h264-cut"),
         {64, 48, 25, 1, 0, {}, {}, QStringLiteral("h264-25"), QStringLiteral("0.52"), QStringLiteral("0.6")}},
        {QStringLiteral("prores-25"),
         {64, 48, 25, 1, 0, QStringLiteral("testsrc2"), {"-c:v", "prores_ks", "-profile:v", "2"}, {}, {}, {}}},
        {QStringLiteral("mjpeg-2997"),
         {64, 48, 30000, 1001, 0, QStringLiteral("testsrc2"), {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p"}, {}, {}, {}}},
        {QStringLiteral("dnxhd-25"),
         {256,
          144,
          25,
          1,
          0,
          QStringLiteral("testsrc2"),
          {"-c:v", "dnxhd", "-profile:v", "dnxhr_lb", "-pix_fmt", "yuv422p"},
          {},
          {},
          {}}},
        // Pixels three to two: the pixel aspect ratio is stored with the track.
        {QStringLiteral("h264-anamorphic"),
         {64,
          48,
          25,
          1,
          0,
          QStringLiteral("testsrc2"),
          {"-vf", "setsar=3/2", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
          {},
          {},
          {}}},
        // A sound track before the video track, and a timecode track after it.
        {QStringLiteral("sound-first"),
         {64,
          48,
          25,
          1,
          0,
          QStringLiteral("testsrc2"),
          {"-f",
           "lavfi",
           "-i",
           "sine=frequency=440:duration=2",
           "-map",
           "1:a",
           "-map",
           "0:v",
           "-c:a",
           "pcm_s16le",
           "-c:v",
           "libx264",
           "-pix_fmt",
           "yuv420p",
           "-timecode",
           "01:00:00:00"},
          {},
          {},
          {}}},
        // Movie header first, so that a cut-off copy still opens.
        {QStringLiteral("h264-faststart"),
         {64,
          48,
          25,
          1,
          0,
          QStringLiteral("testsrc2"),
          {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "10", "-movflags", "+faststart"},
          {},
          {},
          {}}},
    };
    return table;
}

QString ffmpeg()
{
    return QStringLiteral("ffmpeg");
}

} // namespace

QString scratchDir()
{
    // The static makes the directory once, on the first call. Later calls return the same one,
    // which lets a derived fixture find its base.
    static const QString dir = testsupport::makeTempDir(QStringLiteral("frames"));
    return dir;
}

Movie movie(const QString &name)
{
    // Holds only movies that ffmpeg made successfully. A fixture that failed is tried again, and
    // its failure recorded again, on the next request.
    static QMap<QString, Movie> made;
    if (made.contains(name))
        return made.value(name);
    const auto found = recipes().constFind(name);
    // ADD_FAILURE doesn't leave the function, so an unknown name also returns a Movie with an
    // empty path.
    if (found == recipes().constEnd()) {
        ADD_FAILURE() << "no fixture " << name.toStdString();
        return {};
    }
    const Recipe &recipe = *found;
    Movie result;
    result.name = name;
    result.width = recipe.width;
    result.height = recipe.height;
    result.rateNum = recipe.rateNum;
    result.rateDen = recipe.rateDen;
    result.firstFrameMs = recipe.firstFrameMs;
    const QString path = scratchDir() + QLatin1Char('/') + name + QStringLiteral(".mov");
    QStringList arguments = {"-hide_banner", "-loglevel", "error", "-y"};
    if (!recipe.derivedFrom.isEmpty()) {
        // The base is made first if it doesn't exist yet. Its own recipe must not lead back to
        // this one, or the calls would never end.
        const Movie base = movie(recipe.derivedFrom);
        // Placed before -i, -ss seeks in the input, and a stream copy can begin only at a key
        // frame. With 25 frames per second, 0.52 s is frame 13, while h264-25 has key frames at 0,
        // 12 and 24: the copy needs frame 12 for decoding, and the edit list hides it.
        arguments << "-ss" << recipe.seek << "-i" << base.path << "-c"
                  << "copy";
        // After -i this limits the output: 0.6 s is 15 frames at 25 per second.
        if (!recipe.length.isEmpty())
            arguments << "-t" << recipe.length;
    } else {
        // Gives for instance testsrc2=size=64x48:rate=30000/1001:duration=2 as input 0. The codec
        // arguments follow it, so a recipe can add further inputs there, as sound-first does with
        // its tone, which then is input 1.
        arguments << "-f"
                  << "lavfi"
                  << "-i"
                  << QStringLiteral("%1=size=%2x%3:rate=%4:duration=2")
                         .arg(recipe.source)
                         .arg(recipe.width)
                         .arg(recipe.height)
                         .arg(rateText(recipe.rateNum, recipe.rateDen))
                  << recipe.codec;
    }
    // One thread each: the fixtures are tiny and tests run side by side.
    arguments << "-threads"
              << "1" << path;
    const auto run = testsupport::run(ffmpeg(), arguments);
    if (run.exitCode != 0 || run.crashed) {
        ADD_FAILURE() << "ffmpeg failed for " << name.toStdString() << ": " << run.standardError.toStdString();
        return {};
    }
    // The path is filled in only now, so a non-empty path means that ffmpeg succeeded.
    result.path = path;
    made.insert(name, result);
    return result;
}

// Frames follow one another without headers or padding, so a caller finds frame k at k times the
// frame's byte size. Passthrough keeps ffmpeg from repeating or dropping frames to even out the
// rate, which would shift those numbers.
QByteArray ffmpegFrames(const QString &path, const QStringList &outputArguments)
{
    QStringList arguments = {"-hide_banner",
                             "-loglevel",
                             "error",
                             "-threads",
                             "1",
                             "-i",
                             path,
                             "-map",
                             "0:v:0",
                             "-threads",
                             "1",
                             "-filter_threads",
                             "1",
                             "-fps_mode",
                             "passthrough"};
    arguments << outputArguments << "-f"
              << "rawvideo"
              << "-";
    const auto run = testsupport::run(ffmpeg(), arguments);
    // A failed run is recorded, but whatever ffmpeg wrote until then is still returned, possibly
    // nothing.
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    return run.standardOutput;
}

QByteArray ffmpegArgbFrames(const QString &path, int width, int height)
{
    // Naming the input matrix overrides the movie's own colour tags. Without a width the picture
    // keeps its size and the filter only converts; height counts only together with a positive
    // width.
    QString filter = QStringLiteral("scale=in_color_matrix=bt709:out_range=full");
    if (width > 0)
        filter
            = QStringLiteral("scale=%1:%2:flags=bicubic:in_color_matrix=bt709:out_range=full").arg(width).arg(height);
    return ffmpegFrames(path, {"-vf", filter, "-pix_fmt", "argb"});
}

// Frame k starts at firstFrameMs / 1000 + k × rateDen / rateNum seconds. Everything is scaled by
// 1000 × rateNum × timeScale to stay in integers.
int64_t frameShownAt(const Movie &movie, int64_t timeValue, int32_t timeScale)
{
    // For 312/600 s at 25 frames per second the numerator is 312 × 1000 × 25 = 7800000 and the
    // denominator 600 × 1000 = 600000, which gives frame 13.
    const int64_t numerator = (timeValue * 1000 - movie.firstFrameMs * timeScale) * movie.rateNum;
    const int64_t denominator = int64_t(timeScale) * 1000 * movie.rateDen;
    // Has to come before the division, which rounds towards zero and would turn a time just before
    // the first frame into frame 0. There is no upper bound: past the end the result is simply a
    // number the movie doesn't have.
    if (numerator < 0)
        return -1;
    return numerator / denominator;
}

bool isFrameStart(const Movie &movie, int64_t frameNumber, int64_t timeValue, int32_t timeScale)
{
    // timeValue / timeScale == firstFrameMs / 1000 + frameNumber × rateDen / rateNum
    const __int128 left = __int128(timeValue) * 1000 * movie.rateNum;
    // Both sides are multiplied out, so the comparison is exact, and 128 bits leave room for the
    // products. Frame 13 at 25 per second against 312/600: 312 × 1000 × 25 and 13 × 1000 × 600 are
    // both 7800000.
    const __int128 right
        = (__int128(movie.firstFrameMs) * movie.rateNum + __int128(frameNumber) * movie.rateDen * 1000) * timeScale;
    return left == right;
}

} // namespace framefixtures
