/*
 * Checks FrameGrabber against ffmpeg's own decode of the same movies. Each test gets a fixture,
 * opens a grabber on it and asks for images at chosen times; most then compare pixels with the
 * matching slice of one raw reference buffer, where frame k begins at k times the frame size.
 * Unscaled frames must agree to within one step per channel, while scaled ones are judged by their
 * signal-to-noise ratio. Other tests cover times without a frame, pixel aspect and colour tags.
 * Tests are skipped where ffmpeg isn't installed.
 */
#include "FrameGrabber.h"
#include "FrameFixtures.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using framefixtures::Movie;
using platform::FrameGrabber;
using platform::FrameImageOptions;

namespace {

// Largest channel difference between an RGB32 image and ffmpeg's A R G B bytes of the same size.
int largestDifference(const QImage &image, const QByteArray &argb)
{
    // The byte count must fit exactly, since the loops below index the buffer by the image's size
    // and would read past the end of a shorter one.
    if (image.isNull() || qsizetype(image.width()) * image.height() * 4 != argb.size())
        return -1;
    int largest = 0;
    const auto *bytes = reinterpret_cast<const uint8_t *>(argb.constData());
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The reference rows are packed without padding. Byte 0 of each pixel is alpha and is
            // left out of the comparison.
            const uint8_t *pixel = bytes + (qsizetype(y) * image.width() + x) * 4;
            largest = std::max({largest,
                                std::abs(qRed(line[x]) - pixel[1]),
                                std::abs(qGreen(line[x]) - pixel[2]),
                                std::abs(qBlue(line[x]) - pixel[3])});
        }
    }
    return largest;
}

// Peak signal-to-noise ratio in decibels over red, green and blue; higher means closer. A mean
// squared error of about 6.5 gives 40 dB, one of about 65 gives 30 dB.
double psnr(const QImage &image, const QByteArray &argb)
{
    // Zero lies far below the 40 dB asked of a match, so a missing image can't count as one.
    if (image.isNull() || qsizetype(image.width()) * image.height() * 4 != argb.size())
        return 0;
    double squares = 0;
    const auto *bytes = reinterpret_cast<const uint8_t *>(argb.constData());
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const uint8_t *pixel = bytes + (qsizetype(y) * image.width() + x) * 4;
            const int channels[3][2]
                = {{qRed(line[x]), pixel[1]}, {qGreen(line[x]), pixel[2]}, {qBlue(line[x]), pixel[3]}};
            for (const auto &channel : channels)
                squares += double(channel[0] - channel[1]) * double(channel[0] - channel[1]);
        }
    }
    const double mean = squares / (double(image.width()) * image.height() * 3);
    // Identical pictures have no error and would divide by zero, so they get a fixed 100.
    return mean == 0 ? 100.0 : 10 * std::log10(255.0 * 255.0 / mean);
}

// Runs the same test once per fixture name. The skip in SetUp also keeps the test body from
// running.
class FrameGrabberMovies : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override
    {
        if (!testsupport::haveTool(QStringLiteral("ffmpeg")))
            GTEST_SKIP() << "ffmpeg is not installed";
    }
};

// Frame-accurate grabs in several time scales, jumping forward (decoding on), far forward and back
// (seeking), at a frame's start, inside it and at its very last instant, compared with ffmpeg's decode.
TEST_P(FrameGrabberMovies, GrabsTheFrameShownAtEachTime)
{
    const Movie movie = framefixtures::movie(QString::fromLatin1(GetParam()));
    ASSERT_FALSE(movie.path.isEmpty());
    const QByteArray reference = framefixtures::ffmpegArgbFrames(movie.path);
    const qsizetype frameBytes = qsizetype(movie.width) * movie.height * 4;
    // The number of frames comes from what ffmpeg really decoded: a 64 × 48 frame takes 12288
    // bytes.
    const int64_t frames = reference.size() / frameBytes;
    ASSERT_GT(frames, 10);

    FrameGrabber grabber;
    QString errorText;
    ASSERT_TRUE(grabber.open(movie.path, errorText)) << errorText.toStdString();
    EXPECT_EQ(grabber.naturalSize(), QSize(movie.width, movie.height));

    // Start of frame k in a microsecond-fine scale: rateNum × 1000 makes every start an integer.
    const int32_t fineScale = int32_t(movie.rateNum * 1000);
    // At 30000/1001, frame 1 starts at 1001000 in the scale 30000000, which is exactly 1001/30000
    // s. For the delayed movie, frame 0 starts at 25000 in the scale 25000, which is 1 s.
    auto startOf = [&](int64_t k) { return movie.firstFrameMs * movie.rateNum + k * movie.rateDen * 1000; };
    struct Probe
    {
        int64_t value;
        int32_t scale;
    };
    std::vector<Probe> probes;
    // One grabber serves the whole list, so the order matters: 0 to 3 move on in small steps, 13,
    // 12, 11 go back one at a time, and the last frame followed by 5 is a long way back.
    const int64_t order[] = {0, 1, 2, 3, 7, 13, 12, 11, frames - 1, 5, 14, 15, 16, 17, 29, frames / 2, 0};
    for (int64_t k : order) {
        probes.push_back({startOf(k), fineScale});                                   // its first instant
        // One tick before the next frame's start, the latest time this scale can express inside
        // frame k.
        probes.push_back({startOf(k + 1) - 1, fineScale});                           // its last instant
        // Rounded to the nearest 1/600 s, which may land just before the frame. Frame 1 at
        // 30000/1001 starts at 20.02 ticks and becomes 20, a time that still shows frame 0.
        probes.push_back({(startOf(k) * 600 + fineScale / 2) / fineScale + 0, 600}); // near it in 1/600 s
    }
    for (const Probe &probe : probes) {
        // The expected frame is worked out from the time itself, because a rounded probe can
        // belong to the frame before the one it was made from.
        const int64_t k = framefixtures::frameShownAt(movie, probe.value, probe.scale);
        // Short movies lack some of the listed frames: h264-cut lasts 0.6 s and has no frame 29.
        if (k < 0 || k >= frames)
            continue;
        SCOPED_TRACE(testing::Message() << probe.value << "/" << probe.scale << " frame " << k);
        const QImage image = grabber.frameImageAtTime(probe.value, probe.scale, errorText);
        ASSERT_FALSE(image.isNull()) << errorText.toStdString();
        ASSERT_EQ(image.size(), QSize(movie.width, movie.height));
        // A difference of one step is allowed for rounding in the colour conversion.
        EXPECT_LE(largestDifference(image, reference.mid(k * frameBytes, frameBytes)), 1);
    }
    // The track ends where its last frame ends.
    errorText.clear();
    EXPECT_TRUE(grabber.frameImageAtTime(startOf(frames), fineScale, errorText).isNull());
    // The text was cleared before the call, so it can only come from this failure.
    EXPECT_FALSE(errorText.isEmpty());
    // One tick before the end still shows the last frame, and the failed grab just before must not
    // keep the grabber from delivering it.
    EXPECT_FALSE(grabber.frameImageAtTime(startOf(frames) - 1, fineScale, errorText).isNull())
        << errorText.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Codecs,
                         FrameGrabberMovies,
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
                             // Test names may hold only letters, digits and underscores, so
                             // h264-25 becomes h264_25.
                             std::string name = info.param;
                             for (char &c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

// The same ffmpeg check for the tests that choose their own movie.
class FrameGrabberTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testsupport::haveTool(QStringLiteral("ffmpeg")))
            GTEST_SKIP() << "ffmpeg is not installed";
    }
};

// Every frame forward one by one (decoding on), then every frame backward (a seek each time).
TEST_F(FrameGrabberTest, StepsThroughAnOpenGopMovieBothWays)
{
    // In an open GOP, frames shown just before a key frame may refer to frames of the group before
    // it. Reaching one by a seek therefore means decoding from further back than that key frame.
    const Movie movie = framefixtures::movie(QStringLiteral("h264-2997-open-gop"));
    ASSERT_FALSE(movie.path.isEmpty());
    const QByteArray reference = framefixtures::ffmpegArgbFrames(movie.path);
    const qsizetype frameBytes = qsizetype(movie.width) * movie.height * 4;
    const int64_t frames = reference.size() / frameBytes;
    FrameGrabber grabber;
    QString errorText;
    ASSERT_TRUE(grabber.open(movie.path, errorText)) << errorText.toStdString();
    // The last frame stands twice in a row where the direction turns, so asking again for the
    // frame already shown is covered too.
    std::vector<int64_t> order;
    for (int64_t k = 0; k < frames; ++k)
        order.push_back(k);
    for (int64_t k = frames - 1; k >= 0; --k)
        order.push_back(k);
    for (int64_t k : order) {
        // Frame k starts at k × 1001 in the scale 30000.
        const QImage image = grabber.frameImageAtTime(k * 1001, 30000, errorText);
        ASSERT_FALSE(image.isNull()) << "frame " << k << ": " << errorText.toStdString();
        // Asserting stops at the first wrong frame, since one slip would probably repeat for those
        // after it.
        ASSERT_LE(largestDifference(image, reference.mid(k * frameBytes, frameBytes)), 1) << "frame " << k;
    }
}

// Covers times before the track's start, at and past its end, a negative time and a scale of zero.
// Each must give a null image and an error text, and the grabber must still work afterwards.
TEST_F(FrameGrabberTest, TimesWithoutAFrameGiveAnError)
{
    const Movie movie = framefixtures::movie(QStringLiteral("h264-delayed"));
    ASSERT_FALSE(movie.path.isEmpty());
    FrameGrabber grabber;
    QString errorText;
    ASSERT_TRUE(grabber.open(movie.path, errorText)) << errorText.toStdString();
    // The track shows frames from 1 s to 3 s.
    const std::pair<int64_t, int32_t> empty[] = {{500, 1000}, {999, 1000}, {-1, 600}, {3000, 1000}, {90, 1}, {0, 0}};
    for (const auto &[value, scale] : empty) {
        // Without clearing, the text of the previous failure would satisfy the check below.
        errorText.clear();
        EXPECT_TRUE(grabber.frameImageAtTime(value, scale, errorText).isNull()) << value << "/" << scale;
        EXPECT_FALSE(errorText.isEmpty());
    }
    // The start belongs to the track and the end does not: 1000/1000 shows the first frame,
    // 2999/1000 the last, and 3000/1000 above shows none.
    EXPECT_FALSE(grabber.frameImageAtTime(1000, 1000, errorText).isNull()) << errorText.toStdString();
    EXPECT_FALSE(grabber.frameImageAtTime(2999, 1000, errorText).isNull()) << errorText.toStdString();

    // A grabber that was never opened returns a null image, and a failed open must leave it
    // closed.
    FrameGrabber closed;
    EXPECT_TRUE(closed.frameImageAtTime(0, 600, errorText).isNull());
    EXPECT_FALSE(closed.open(framefixtures::scratchDir() + QStringLiteral("/none.mov"), errorText));
    EXPECT_FALSE(errorText.isEmpty());
    EXPECT_FALSE(closed.isOpen());
}

// The sizes the programs ask for, against ffmpeg's bicubic scaling with the same conversion.
TEST_F(FrameGrabberTest, ScalesToTheAskedSize)
{
    const Movie movie = framefixtures::movie(QStringLiteral("dnxhd-25"));
    ASSERT_FALSE(movie.path.isEmpty());
    FrameGrabber grabber;
    QString errorText;
    ASSERT_TRUE(grabber.open(movie.path, errorText)) << errorText.toStdString();
    // The source is 256 × 144, so the list shrinks and enlarges it and also changes its
    // proportions: the image must have exactly the size asked for.
    const QSize sizes[] = {{45, 30}, {60, 40}, {100, 75}, {320, 240}};
    for (const QSize &size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        const QByteArray reference = framefixtures::ffmpegArgbFrames(movie.path, size.width(), size.height());
        const qsizetype frameBytes = qsizetype(size.width()) * size.height() * 4;
        // Frame 13 lies ahead of 0 and 7 lies behind 13, so scaling is checked after a move in
        // each direction.
        for (int64_t k : {0, 13, 7}) {
            FrameImageOptions options;
            options.size = size;
            // 512/12800 s is one frame at 25 per second; frame 13 is asked for at 6656/12800,
            // which is 0.52 s.
            const QImage image = grabber.frameImageAtTime(k * 512, 12800, options, errorText);
            ASSERT_EQ(image.size(), size) << errorText.toStdString();
            EXPECT_GT(psnr(image, reference.mid(k * frameBytes, frameBytes)), 40.0) << "frame " << k;
            // A neighbouring frame differs clearly, so the match says which frame was taken.
            EXPECT_LT(psnr(image, reference.mid((k + 1) * frameBytes, frameBytes)), 30.0) << "frame " << k;
        }
    }
}

TEST_F(FrameGrabberTest, PixelAspectOnlyWhenAsked)
{
    const Movie movie = framefixtures::movie(QStringLiteral("h264-anamorphic"));
    ASSERT_FALSE(movie.path.isEmpty());
    FrameGrabber grabber;
    QString errorText;
    ASSERT_TRUE(grabber.open(movie.path, errorText)) << errorText.toStdString();
    EXPECT_EQ(grabber.naturalSize(), QSize(64, 48));
    // Pixels three to two widen the picture: 64 × 3/2 = 96, with the height unchanged.
    EXPECT_EQ(grabber.pixelAspectSize(), QSize(96, 48));
    EXPECT_EQ(grabber.frameImageAtTime(0, 600, errorText).size(), QSize(64, 48));
    FrameImageOptions options;
    options.applyPixelAspect = true;
    EXPECT_EQ(grabber.frameImageAtTime(0, 600, options, errorText).size(), QSize(96, 48));
    options.size = QSize(45, 30);
    // An explicit size wins over the pixel aspect, although that is still switched on.
    EXPECT_EQ(grabber.frameImageAtTime(0, 600, options, errorText).size(), QSize(45, 30));
}

// One conversion for every movie and size: BT.709 from video range, whatever the colour tags say.
TEST_F(FrameGrabberTest, ColourConversionIgnoresColourMetadata)
{
    const QString dir = framefixtures::scratchDir();
    // Two frames of 4:4:4 samples: left half Y 100 Cb 80 Cr 200, right half Y 180 Cb 128 Cr 128.
    const int width = 64;
    const int height = 48;
    // Planar order: all Y samples of the frame, then all Cb, then all Cr, 64 × 48 = 3072 bytes
    // each.
    QByteArray planes;
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const bool left = x < width / 2;
                // Rows are the planes Y, Cb and Cr; columns are the left and right half.
                const int values[3][2] = {{100, 180}, {80, 128}, {200, 128}};
                planes.append(char(values[plane][left ? 0 : 1]));
            }
    const QString raw = dir + QStringLiteral("/patches.yuv");
    ASSERT_TRUE(testsupport::writeFile(raw, planes + planes));
    // The samples are the same in both movies and only the tags differ, so any difference in the
    // pictures would come from reading the tags.
    const QStringList tags[] = {
        {"-colorspace", "bt470bg", "-color_primaries", "bt470bg", "-color_trc", "gamma28"},
        {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"},
    };
    QImage previous[2];
    for (int t = 0; t < 2; ++t) {
        const QString path = dir + QStringLiteral("/tagged-%1.mov").arg(t);
        // A quantizer of 0 makes libx264 lossless, and 4:4:4 keeps full chroma, so the decoder
        // gets the very sample values written above.
        QStringList arguments = {"-hide_banner", "-loglevel", "error", "-y", "-f",       "rawvideo", "-pix_fmt",
                                 "yuv444p",      "-s",        "64x48", "-r", "25",       "-i",       raw,
                                 "-c:v",         "libx264",   "-qp",   "0",  "-pix_fmt", "yuv444p"};
        arguments << tags[t] << path;
        const auto made = testsupport::run(QStringLiteral("ffmpeg"), arguments);
        ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        FrameGrabber grabber;
        QString errorText;
        ASSERT_TRUE(grabber.open(path, errorText)) << errorText.toStdString();
        const QImage natural = grabber.frameImageAtTime(0, 25, errorText);
        ASSERT_FALSE(natural.isNull()) << errorText.toStdString();
        // BT.709, video range: R = 1.1644 (Y − 16) + 1.7927 (Cr − 128), G = 1.1644 (Y − 16) − 0.2132 (Cb − 128)
        // − 0.5329 (Cr − 128), B = 1.1644 (Y − 16) + 2.1124 (Cb − 128): (227, 70, 0) and neutral 191.
        const QRgb left = natural.pixel(8, 24);
        // Both points lie well away from the border between the halves at x = 32.
        const QRgb right = natural.pixel(56, 24);
        EXPECT_NEAR(qRed(left), 227, 2);
        EXPECT_NEAR(qGreen(left), 70, 2);
        // The formula gives 97.8 − 101.4 = −3.6 here, so this also checks that a negative result
        // is clamped to 0 and doesn't wrap round.
        EXPECT_NEAR(qBlue(left), 0, 2);
        EXPECT_NEAR(qRed(right), 191, 1);
        EXPECT_NEAR(qGreen(right), 191, 1);
        EXPECT_NEAR(qBlue(right), 191, 1);
        FrameImageOptions options;
        options.size = QSize(320, 240);
        const QImage large = grabber.frameImageAtTime(0, 25, options, errorText);
        ASSERT_EQ(large.size(), QSize(320, 240));
        // The enlargement is five times each way, so (8, 24) becomes (40, 120) and (56, 24)
        // becomes (280, 120). Inside a flat area scaling must not change the colour at all, hence
        // the exact comparison.
        EXPECT_EQ(large.pixel(40, 120), left);
        EXPECT_EQ(large.pixel(280, 120), right);
        previous[t] = large;
    }
    // Compares the whole enlarged pictures, including the blended border between the halves.
    EXPECT_EQ(previous[0], previous[1]);
}

} // namespace
