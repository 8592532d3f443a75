/*
 * Decodes small fixture movies with FrameReader and compares the result with ffmpeg's decode of
 * the same file, byte by byte. In those comparisons reference() supplies ffmpeg's frames joined in
 * one buffer, readAll() drains the reader, and frame n is matched with the slice that starts at n
 * times the frame size. A reader is used in a fixed order: open, then startReading or
 * startReadingFrames, then readNextFrame until it returns false, then status() to learn whether
 * that was the end or a failure. The damage tests write broken files to a scratch directory and
 * check how far the reader gets.
 */
#include "FrameReader.h"
#include "FrameFixtures.h"
#include "FrameGrabber.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>
#include <cstdlib>
#include <vector>

using framefixtures::Movie;
using platform::FramePixelLayout;
using platform::FramePixels;
using platform::FrameReader;

namespace {

struct LayoutCase
{
    const char *name;
    FramePixelLayout layout;
    int tolerance; // largest difference allowed per byte
};

// The two 4:2:2 layouts have to match exactly. ARGB goes through a colour conversion, where two
// decoders may round differently, so a byte may be off by one.
const LayoutCase kLayouts[] = {
    {"2vuy", FramePixelLayout::YUV422_2vuy, 0},
    {"v210", FramePixelLayout::YUV422_v210, 0},
    {"argb", FramePixelLayout::ARGB32, 1},
};

// Has to agree with the row layout of the buffers that reference() returns, because the test cuts
// them into frames with this value.
int bytesPerRow(FramePixelLayout layout, int width)
{
    switch (layout) {
    case FramePixelLayout::YUV422_2vuy:
        return width * 2;
    case FramePixelLayout::YUV422_v210:
        // v210 stores 6 pixels in 16 bytes and pads a row to a multiple of 48 pixels, or 128
        // bytes. A width of 64 gives (64 + 47) / 48 = 2 blocks, so 256 bytes.
        return ((width + 47) / 48) * 128;
    case FramePixelLayout::ARGB32:
        return width * 4;
    default:
        // Zero makes the caller's check on the frame size fail before it divides by that size.
        return 0;
    }
}

// ffmpeg's planar 4:2:2 interleaved into Cb Y0 Cr Y1. (ffmpeg's own packed "uyvy422" output of a 4:2:0
// source rounds the interpolated chroma differently, by at most 1.)
QByteArray uyvyFromPlanar(const QByteArray &planar, int width, int height)
{
    // Widened before the multiplication so that the product is not computed in int. Width and
    // height must be positive: with a frame size of zero the loop below would not advance.
    const qsizetype lumaBytes = qsizetype(width) * height;
    // An odd width still needs a chroma sample for its last pixel: 5 luma samples go with 3 of
    // each chroma plane.
    const int chromaWidth = (width + 1) / 2;
    const qsizetype chromaBytes = qsizetype(chromaWidth) * height;
    const qsizetype frameBytes = lumaBytes + 2 * chromaBytes;
    QByteArray packed;
    // Stops at the last complete frame; leftover bytes shorter than a frame are ignored.
    for (qsizetype frame = 0; frame + frameBytes <= planar.size(); frame += frameBytes) {
        const char *y = planar.constData() + frame;
        const char *cb = y + lumaBytes;
        const char *cr = cb + chromaBytes;
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; x += 2) {
                // One chroma pair serves two pixels. In row 0, x = 6 takes chroma sample 3 and
                // luma samples 6 and 7.
                const qsizetype c = qsizetype(row) * chromaWidth + x / 2;
                const qsizetype l = qsizetype(row) * width + x;
                // At the end of an odd row there is no second luma sample, so the last one is
                // repeated instead of reading into the next row.
                packed.append(cb[c]).append(y[l]).append(cr[c]).append(y[x + 1 < width ? l + 1 : l]);
            }
    }
    return packed;
}

// Returns the frames back to back with no separators, so callers have to slice by frame size. A
// layout without a case gives an empty buffer.
QByteArray reference(const Movie &movie, FramePixelLayout layout)
{
    switch (layout) {
    case FramePixelLayout::YUV422_2vuy:
        return uyvyFromPlanar(
            framefixtures::ffmpegFrames(movie.path, {"-vf", "scale=out_range=limited", "-pix_fmt", "yuv422p"}),
            movie.width,
            movie.height);
    case FramePixelLayout::YUV422_v210:
        // Uses ffmpeg's v210 encoder, so the reference has that format's bit packing and row
        // padding already.
        return framefixtures::ffmpegFrames(movie.path, {"-vf", "scale=out_range=limited", "-c:v", "v210"});
    case FramePixelLayout::ARGB32:
        return framefixtures::ffmpegArgbFrames(movie.path);
    default:
        return {};
    }
}

// Largest byte difference between two equally long buffers; -1 when the lengths differ.
int largestByteDifference(const QByteArray &a, const QByteArray &b)
{
    // Callers check for at least 0 before they check the tolerance, since -1 alone would pass as a
    // small difference.
    if (a.size() != b.size())
        return -1;
    // The bytes below go through uint8_t because char may be signed: 0xFF against 0x00 must count
    // as 255, not as 1. Two empty buffers give 0.
    int largest = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))));
    return largest;
}

// Ends at the first false from readNextFrame, which stands for the end of the range as well as for
// an error. Callers have to look at status() to tell them apart.
std::vector<FramePixels> readAll(FrameReader &reader)
{
    std::vector<FramePixels> frames;
    FramePixels pixels;
    while (reader.readNextFrame(pixels))
        frames.push_back(pixels);
    return frames;
}

// The parameter is the name of a fixture movie.
class FrameReaderMovies : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override
    {
        // A skip raised in SetUp also keeps the test body from running, so the tests need no check
        // of their own.
        if (!testsupport::haveTool(QStringLiteral("ffmpeg")))
            GTEST_SKIP() << "ffmpeg is not installed";
    }
};

// Every layout, every frame of the movie: the same bytes as ffmpeg's decode (4:2:2 layouts in video range,
// so full-range JPEG samples are scaled into it), the frame numbers in order
// and the presentation times of the track's sample table (edit list and composition offsets applied).
TEST_P(FrameReaderMovies, ReadsEveryFrameLikeFfmpegInEveryLayout)
{
    const Movie movie = framefixtures::movie(QString::fromLatin1(GetParam()));
    ASSERT_FALSE(movie.path.isEmpty());
    for (const LayoutCase &layoutCase : kLayouts) {
        SCOPED_TRACE(layoutCase.name);
        // A new reader for each layout, so no state from the previous pass can hide a mistake.
        FrameReader reader;
        QString errorText;
        ASSERT_TRUE(reader.open(movie.path, errorText)) << errorText.toStdString();
        EXPECT_EQ(reader.pixelSize(), QSize(movie.width, movie.height));
        // 3600 seconds is far longer than the clips; the range is cut at the end of the track, and
        // the reader still has to finish as Completed.
        ASSERT_TRUE(reader.startReading(layoutCase.layout, 0, 3600, 1));
        const std::vector<FramePixels> frames = readAll(reader);
        EXPECT_EQ(reader.status(), FrameReader::Status::Completed) << reader.errorText().toStdString();

        const QByteArray expected = reference(movie, layoutCase.layout);
        const int rowBytes = bytesPerRow(layoutCase.layout, movie.width);
        const qsizetype frameBytes = qsizetype(rowBytes) * movie.height;
        // Guards the division in the next check.
        ASSERT_GT(frameBytes, 0);
        // Has to stop the test on a mismatch, because the loop below takes one reference slice for
        // each frame read.
        ASSERT_EQ(qsizetype(frames.size()), expected.size() / frameBytes);
        EXPECT_EQ(int64_t(frames.size()), reader.frameCount());
        for (size_t k = 0; k < frames.size(); ++k) {
            const FramePixels &frame = frames[k];
            SCOPED_TRACE(k);
            EXPECT_EQ(frame.frameNumber, int64_t(k));
            EXPECT_TRUE(framefixtures::isFrameStart(movie, int64_t(k), frame.timeValue, frame.timeScale))
                << frame.timeValue << "/" << frame.timeScale;
            // Row size and width are checked before the bytes, so a layout mistake shows up as
            // such and not as a difference in the picture.
            ASSERT_EQ(frame.bytesPerRow, rowBytes);
            ASSERT_EQ(frame.width, movie.width);
            const int difference
                = largestByteDifference(frame.bytes, expected.mid(qsizetype(k) * frameBytes, frameBytes));
            // A negative value means that the frame and its slice have different lengths, which
            // also happens when the reference ends early.
            ASSERT_GE(difference, 0);
            ASSERT_LE(difference, layoutCase.tolerance);
        }
        // A second comparison, with ffmpeg's own packed output. It does not depend on
        // uyvyFromPlanar, so an error in that helper cannot go unnoticed; the price is a tolerance
        // of 1.
        if (layoutCase.layout == FramePixelLayout::YUV422_2vuy) {
            QByteArray all;
            for (const FramePixels &frame : frames)
                all += frame.bytes;
            const QByteArray packed
                = framefixtures::ffmpegFrames(movie.path, {"-vf", "scale=out_range=limited", "-pix_fmt", "uyvy422"});
            const int difference = largestByteDifference(all, packed);
            EXPECT_GE(difference, 0);
            EXPECT_LE(difference, 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs,
                         FrameReaderMovies,
                         ::testing::Values("h264-25",
                                           "h264-2997-open-gop",
                                           "h264-23976",
                                           "h264-delayed",
                                           "h264-trimmed",
                                           "h264-cut",
                                           "prores-25",
                                           "mjpeg-2997",
                                           "dnxhd-25"),
                         [](const auto &info) {
                             // GoogleTest accepts letters, digits and underscores in these names,
                             // so "h264-25" becomes "h264_25".
                             std::string name = info.param;
                             for (char &c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

// Besides the ffmpeg check this holds the helpers that turn a list of frames into frame numbers,
// so that a range can be compared in one line. The damage tests inherit them.
class FrameReaderRanges : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testsupport::haveTool(QStringLiteral("ffmpeg")))
            GTEST_SKIP() << "ffmpeg is not installed";
    }

    static std::vector<int64_t> numbers(const std::vector<FramePixels> &frames)
    {
        std::vector<int64_t> result;
        for (const FramePixels &frame : frames)
            result.push_back(frame.frameNumber);
        return result;
    }

    // Both ends are included: span(10, 14) has five numbers. When last is below first the result
    // is empty.
    static std::vector<int64_t> span(int64_t first, int64_t last)
    {
        std::vector<int64_t> result;
        for (int64_t n = first; n <= last; ++n)
            result.push_back(n);
        return result;
    }
};

// Time ranges in a scale unrelated to the track's: the first frame is the one shown at the start, then
// every frame that starts before the end.
TEST_F(FrameReaderRanges, TimeRangeStartsWithTheFrameShownAtItsStart)
{
    const Movie movie = framefixtures::movie(QStringLiteral("h264-2997-open-gop"));
    ASSERT_FALSE(movie.path.isEmpty());
    const QByteArray expected = reference(movie, FramePixelLayout::YUV422_2vuy);
    // A 2vuy row has 2 bytes per pixel and no padding here, as in the reference buffer.
    const qsizetype frameBytes = qsizetype(movie.width) * 2 * movie.height;

    struct Case
    {
        int64_t startValue;
        int64_t durationValue;
        // 3000000 is 100 times the 30000 of the frame rate, so a frame lasts 100100 units and a
        // case can miss a frame start by a single unit. Frame 17 starts at 1701700. A start one
        // unit later with a length of 500500 ends at 2202201, just past the start of frame 22 at
        // 2202200, so 22 belongs to it; without that unit it does not.
        int32_t scale;
        int64_t first;
        // Inclusive. In the fourth case frame 29 starts at about 0.968 s and frame 30 at 1.001 s,
        // so one second ends with 29. In the fifth the start, 1.667 s, lies within frame 49.
        int64_t last;
    };
    // At 29.97 frame k starts at k × 1001 / 30000 s.
    const Case cases[] = {
        {17 * 1001 * 100 + 1, 5 * 1001 * 100, 3000000, 17, 22}, // just after frame 17 starts: five frames more
        {17 * 1001 * 100, 5 * 1001 * 100, 3000000, 17, 21},     // exactly on frame 17: five frames
        {17 * 1001 * 100 - 1, 1, 3000000, 16, 16},              // just before frame 17: frame 16 alone
        {0, 600, 600, 0, 29},                                   // the first second: frames 0 to 29
        {1000, 5000, 600, 49, 59},                              // past the end: cut to the last frame
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.startValue << "+" << c.durationValue << "/" << c.scale);
        FrameReader reader;
        QString errorText;
        ASSERT_TRUE(reader.open(movie.path, errorText)) << errorText.toStdString();
        ASSERT_TRUE(reader.startReading(FramePixelLayout::YUV422_2vuy, c.startValue, c.durationValue, c.scale));
        const std::vector<FramePixels> frames = readAll(reader);
        EXPECT_EQ(reader.status(), FrameReader::Status::Completed) << reader.errorText().toStdString();
        // The last number is capped by the movie's own frame count, for the case that runs past
        // the end.
        ASSERT_EQ(numbers(frames), span(c.first, std::min<int64_t>(c.last, reader.frameCount() - 1)));
        // The slice is chosen by the frame's own number, so a frame that carries the right number
        // but another frame's picture fails, also when reading starts between key frames.
        for (const FramePixels &frame : frames)
            EXPECT_EQ(frame.bytes, expected.mid(qsizetype(frame.frameNumber) * frameBytes, frameBytes))
                << "frame " << frame.frameNumber;
    }
}

TEST_F(FrameReaderRanges, FrameRangesAndRangesOutsideTheTrack)
{
    const Movie movie = framefixtures::movie(QStringLiteral("h264-delayed"));
    ASSERT_FALSE(movie.path.isEmpty());
    QString errorText;
    // One reader serves the whole test: each new start call has to work after the previous range
    // was read to its end, without another open.
    FrameReader reader;
    ASSERT_TRUE(reader.open(movie.path, errorText)) << errorText.toStdString();
    EXPECT_EQ(reader.frameCount(), 50);
    EXPECT_TRUE(framefixtures::isFrameStart(movie, 0, reader.startTime(), reader.timeScale()));
    // Index 50 is one past the last frame, so the end time has to be the moment at which a further
    // frame would start.
    EXPECT_TRUE(framefixtures::isFrameStart(movie, 50, reader.endTime(), reader.timeScale()));

    // The arguments are a first frame and a count, so 10 and 5 mean frames 10 to 14.
    ASSERT_TRUE(reader.startReadingFrames(FramePixelLayout::ARGB32, 10, 5));
    std::vector<FramePixels> frames = readAll(reader);
    EXPECT_EQ(numbers(frames), span(10, 14));
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_TRUE(framefixtures::isFrameStart(movie, 10, frames[0].timeValue, frames[0].timeScale));

    // The track starts one second into the movie: a range from 0 to 1.5 s starts with its first frame.
    ASSERT_TRUE(reader.startReading(FramePixelLayout::ARGB32, 0, 1500, 1000));
    // Frame k is shown from 1 + k / 25 s: frame 12 starts at 1.48 s and is inside, frame 13 at
    // 1.52 s is not.
    EXPECT_EQ(numbers(readAll(reader)), span(0, 12));
    EXPECT_EQ(reader.status(), FrameReader::Status::Completed);

    // Wholly before the track, wholly after it, empty, and a frame range past the end.
    ASSERT_TRUE(reader.startReading(FramePixelLayout::ARGB32, 0, 1000, 1000));
    EXPECT_TRUE(readAll(reader).empty());
    EXPECT_EQ(reader.status(), FrameReader::Status::Completed);
    // The track's 50 frames end at 3 s, so this range starts exactly where the last one stops
    // being shown.
    ASSERT_TRUE(reader.startReading(FramePixelLayout::ARGB32, 3000, 1000, 1000));
    EXPECT_TRUE(readAll(reader).empty());
    EXPECT_EQ(reader.status(), FrameReader::Status::Completed);
    // A frame is on show at 1.2 s, yet a range without length delivers none.
    ASSERT_TRUE(reader.startReading(FramePixelLayout::ARGB32, 1200, 0, 1000));
    EXPECT_TRUE(readAll(reader).empty());
    // The count runs past the end and is cut: 45 to 49 remain.
    ASSERT_TRUE(reader.startReadingFrames(FramePixelLayout::ARGB32, 45, 100));
    EXPECT_EQ(numbers(readAll(reader)), span(45, 49));
    EXPECT_EQ(reader.status(), FrameReader::Status::Completed);

    // A layout that cannot be read is refused at the start call, and the status changes from
    // Completed to Failed.
    EXPECT_FALSE(reader.startReadingFrames(FramePixelLayout::Invalid, 0, 1));
    EXPECT_EQ(reader.status(), FrameReader::Status::Failed);
}

// Copies of one movie from 0.52 s on (to its end, and cut short): the edit list starts inside the media,
// 0.52 s after its first sample (frame 13 at 25 fps), between key frames, and may end before the media.
TEST_F(FrameReaderRanges, EditListsSelectTheSamplesTheyName)
{
    // Uses EXPECT because GoogleTest's ASSERT macros return without a value and so cannot stand in
    // a function that returns the frames.
    auto readAll2vuy = [](const QString &path) {
        FrameReader reader;
        QString errorText;
        EXPECT_TRUE(reader.open(path, errorText)) << errorText.toStdString();
        EXPECT_TRUE(reader.startReading(FramePixelLayout::YUV422_2vuy, 0, 100, 1));
        std::vector<FramePixels> frames = readAll(reader);
        EXPECT_EQ(reader.status(), FrameReader::Status::Completed) << reader.errorText().toStdString();
        return frames;
    };
    const Movie whole = framefixtures::movie(QStringLiteral("h264-25"));
    ASSERT_FALSE(whole.path.isEmpty());
    const std::vector<FramePixels> original = readAll2vuy(whole.path);
    ASSERT_EQ(original.size(), 50u);
    for (const char *name : {"h264-trimmed", "h264-cut"}) {
        SCOPED_TRACE(name);
        const Movie copy = framefixtures::movie(QString::fromLatin1(name));
        ASSERT_FALSE(copy.path.isEmpty());
        // The edit's length as ffprobe reads it, in frames of 1/25 s.
        const auto probe = testsupport::run(
            QStringLiteral("ffprobe"),
            {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=duration", "-of", "csv=p=0", copy.path});
        // Rounded because the printed duration and the product are not exact: 1.48 s gives 37
        // frames. Output that is not a number becomes 0 and is caught by the check below.
        const size_t count = size_t(std::lround(probe.standardOutput.trimmed().toDouble() * 25));
        const std::vector<FramePixels> frames = readAll2vuy(copy.path);
        ASSERT_GT(count, 0u);
        ASSERT_EQ(frames.size(), count);
        for (size_t k = 0; k < frames.size(); ++k) {
            // Multiplied crosswise so that times in different scales compare exactly, without
            // division. Frame k of the copy is shown when frame k of the original is, since the
            // copy's timeline starts anew at the cut.
            EXPECT_EQ(frames[k].timeValue * original[k].timeScale, original[k].timeValue * frames[k].timeScale);
            // The picture comes from 13 frames further on (0.52 × 25). The copy can therefore have
            // at most 37 frames for the index to stay within the 50 originals.
            EXPECT_EQ(frames[k].bytes, original[k + 13].bytes) << "frame " << k;
        }
    }
}

// The first video track is read whatever its place among the movie's tracks.
TEST_F(FrameReaderRanges, ReadsTheFirstVideoTrackBehindASoundTrack)
{
    const Movie movie = framefixtures::movie(QStringLiteral("sound-first"));
    ASSERT_FALSE(movie.path.isEmpty());
    const QByteArray expected = reference(movie, FramePixelLayout::YUV422_2vuy);
    FrameReader reader;
    QString errorText;
    ASSERT_TRUE(reader.open(movie.path, errorText)) << errorText.toStdString();
    // Asks for more frames than there are, so the loop below runs to the end of the track.
    ASSERT_TRUE(reader.startReadingFrames(FramePixelLayout::YUV422_2vuy, 0, 1000));
    QByteArray all;
    int64_t count = 0;
    FramePixels pixels;
    while (reader.readNextFrame(pixels)) {
        // GoogleTest evaluates the argument once, so the counter goes up by one per frame and also
        // gives the total checked afterwards.
        EXPECT_EQ(pixels.frameNumber, count++);
        all += pixels.bytes;
    }
    EXPECT_EQ(reader.status(), FrameReader::Status::Completed);
    EXPECT_EQ(count, 50);
    EXPECT_EQ(all, expected);
}

class FrameReaderDamage : public FrameReaderRanges
{
};

TEST_F(FrameReaderDamage, UnreadableFilesGiveAnErrorText)
{
    const QString dir = framefixtures::scratchDir();
    const Movie movie = framefixtures::movie(QStringLiteral("h264-25"));
    ASSERT_FALSE(movie.path.isEmpty());
    const QByteArray whole = testsupport::readFile(movie.path);
    ASSERT_FALSE(whole.isEmpty());

    QByteArray noise(4096, '\0');
    // A fixed formula instead of random numbers, so that a failure can be repeated.
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    const QString cases[][2] = {
        {QStringLiteral("noise.mov"), QString()},
        {QStringLiteral("empty.mov"), QString()},
        {QStringLiteral("no-movie-header.mov"), QString()}, // the header sits at the end and is cut off
        {QStringLiteral("missing.mov"), QString()},
    };
    testsupport::writeFile(dir + QStringLiteral("/noise.mov"), noise);
    testsupport::writeFile(dir + QStringLiteral("/empty.mov"), QByteArray());
    // "missing.mov" is deliberately not written, to cover a path that does not exist.
    testsupport::writeFile(dir + QStringLiteral("/no-movie-header.mov"), whole.left(whole.size() / 2));
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0].toStdString());
        FrameReader reader;
        QString errorText;
        EXPECT_FALSE(reader.open(dir + QLatin1Char('/') + c[0], errorText));
        EXPECT_FALSE(errorText.isEmpty());
        EXPECT_EQ(reader.status(), FrameReader::Status::Failed);
        FramePixels pixels;
        // After a failed open the reader must refuse further calls, not start on something half
        // opened.
        EXPECT_FALSE(reader.startReading(FramePixelLayout::YUV422_2vuy, 0, 1, 1));
        EXPECT_FALSE(reader.readNextFrame(pixels));
    }
}

// A movie whose sample data is cut off: the frames before the cut are delivered, then the reader fails.
TEST_F(FrameReaderDamage, TruncatedSampleDataFailsAfterTheFramesItHas)
{
    const Movie movie = framefixtures::movie(QStringLiteral("h264-faststart"));
    ASSERT_FALSE(movie.path.isEmpty());
    const QByteArray whole = testsupport::readFile(movie.path);
    // Finds the type field of the sample data atom. A size field precedes it, so a valid position
    // is above 0; -1, for not found, fails the check too.
    const qsizetype mdat = whole.indexOf("mdat");
    ASSERT_GT(mdat, 0);
    // Cut 60 % into the sample data, the movie header (first) intact.
    const QString cut = framefixtures::scratchDir() + QStringLiteral("/cut.mov");
    // Multiplies before dividing, as 6 / 10 alone is 0 in integers. With 100000 bytes from the tag
    // on, 60000 are kept.
    ASSERT_TRUE(testsupport::writeFile(cut, whole.left(mdat + (whole.size() - mdat) * 6 / 10)));

    FrameReader reader;
    QString errorText;
    // Opening still succeeds, because the sample tables in the header are complete. That is also
    // why frameCount() below exceeds the number of frames delivered.
    ASSERT_TRUE(reader.open(cut, errorText)) << errorText.toStdString();
    ASSERT_TRUE(reader.startReading(FramePixelLayout::YUV422_v210, 0, 10, 1));
    const std::vector<FramePixels> frames = readAll(reader);
    EXPECT_EQ(reader.status(), FrameReader::Status::Failed);
    EXPECT_FALSE(reader.errorText().isEmpty());
    EXPECT_GT(frames.size(), 0u);
    EXPECT_LT(int64_t(frames.size()), reader.frameCount());
    // The frames delivered run from 0 without a gap.
    EXPECT_EQ(numbers(frames), span(0, int64_t(frames.size()) - 1));

    // The grabber gives the frames before the cut and an error text for the last one.
    platform::FrameGrabber grabber;
    ASSERT_TRUE(grabber.open(cut, errorText)) << errorText.toStdString();
    EXPECT_FALSE(grabber.frameImageAtTime(0, 25, errorText).isNull()) << errorText.toStdString();
    // Cleared so that the text checked below can only come from the failing call.
    errorText.clear();
    EXPECT_TRUE(grabber.frameImageAtTime(49, 25, errorText).isNull());
    EXPECT_FALSE(errorText.isEmpty());
}

// Overwritten sample data decodes or fails, but never reads outside its buffers.
TEST_F(FrameReaderDamage, DamagedSampleDataDoesNotCrash)
{
    const Movie movie = framefixtures::movie(QStringLiteral("h264-faststart"));
    ASSERT_FALSE(movie.path.isEmpty());
    QByteArray bytes = testsupport::readFile(movie.path);
    const qsizetype mdat = bytes.indexOf("mdat");
    ASSERT_GT(mdat, 0);
    // Starts past the beginning of the sample data and leaves the header alone, so open has to
    // succeed and the damage reaches the decoder.
    for (qsizetype i = mdat + 200; i < bytes.size() - 64; i += 97)
        bytes[i] = char(~uint8_t(bytes[i]));
    const QString damaged = framefixtures::scratchDir() + QStringLiteral("/damaged.mov");
    ASSERT_TRUE(testsupport::writeFile(damaged, bytes));
    for (const LayoutCase &layoutCase : kLayouts) {
        FrameReader reader;
        QString errorText;
        ASSERT_TRUE(reader.open(damaged, errorText)) << errorText.toStdString();
        ASSERT_TRUE(reader.startReading(layoutCase.layout, 0, 10, 1));
        // The frames are dropped: with damaged input neither their number nor their content is
        // fixed, only that reading ends in one of the two final states.
        readAll(reader);
        EXPECT_TRUE(reader.status() == FrameReader::Status::Completed
                    || reader.status() == FrameReader::Status::Failed);
    }
}

} // namespace
