/*
 * Checks how TWHistogram sorts pixels into 64 colour buckets and averages their channels. Most
 * tests build a tiny buffer by hand with the helpers below, run it through a histogram factory and
 * compare buckets and averages with values worked out on paper. Two wider tests follow: one reads
 * a generated picture in two pixel layouts and compares the results, the other recomputes the 2vuy
 * conversion over a dense grid of inputs. Averages are channel sums over the number of bytes, not
 * pixels, which is why so many expected values are divided by 4.
 */
#include "TWHistogram.h"

#include "FrameReader.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using platform::FramePixelLayout;
using platform::FramePixels;

namespace {

// Taking int lets callers write bytes from 128 to 255 directly; in a braced list of char those
// constants would be narrowing errors where char is signed.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (const int value : values)
        bytes.append(char(value));
    return bytes;
}

// Repeats the group until all rows are filled. The group must not be empty, or the loop would
// never advance.
FramePixels frameOf(FramePixelLayout layout, int width, int height, int bytesPerRow, const QByteArray &group)
{
    FramePixels pixels;
    pixels.layout = layout;
    pixels.width = width;
    pixels.height = height;
    pixels.bytesPerRow = bytesPerRow;
    for (qsizetype i = 0; i < qsizetype(bytesPerRow) * height; i += group.size())
        pixels.bytes.append(group);
    // Cuts off the surplus when the group's size does not divide the buffer's size.
    pixels.bytes.resize(qsizetype(bytesPerRow) * height);
    return pixels;
}

FramePixels argb(int a, int r, int g, int b, int pixelCount = 1)
{
    return frameOf(FramePixelLayout::ARGB32, pixelCount, 1, 4 * pixelCount, bytesOf({a, r, g, b}));
}

// One group of two pixels that share a chroma pair. Both have the same luma, so the expected
// colour does not depend on which of them is sampled.
FramePixels twoVuy(int cb, int y, int cr)
{
    return frameOf(FramePixelLayout::YUV422_2vuy, 2, 1, 4, bytesOf({cb, y, cr, y}));
}

// Returns the index of the single filled bucket, -1 when all are empty and -2 when several are
// filled, so a stray sample cannot pass as a match. The size of the count is not looked at.
int onlyBucket(const TWHistogram &histogram)
{
    int found = -1;
    for (int i = 0; i < TWHistogram::bucketCount; ++i) {
        if (histogram.buckets()[size_t(i)] == 0)
            continue;
        if (found >= 0)
            return -2;
        found = i;
    }
    return found;
}

// Packs one 16-byte v210 group from six luma values and three chroma pairs.
QByteArray v210Group(const int y[6], const int cb[3], const int cr[3])
{
    // Each word holds three 10-bit values at bits 0, 10 and 20, in the running order Cb, Y, Cr, Y.
    // Inputs must stay below 1024, or they would spill into the neighbouring value.
    const uint32_t words[4] = {uint32_t(cb[0]) | uint32_t(y[0]) << 10 | uint32_t(cr[0]) << 20,
                               uint32_t(y[1]) | uint32_t(cb[1]) << 10 | uint32_t(y[2]) << 20,
                               uint32_t(cr[1]) | uint32_t(y[3]) << 10 | uint32_t(cb[2]) << 20,
                               uint32_t(y[4]) | uint32_t(cr[2]) << 10 | uint32_t(y[5]) << 20};
    // v210 words are little-endian, so the lowest byte is written first whatever the byte order of
    // the machine.
    QByteArray bytes;
    for (const uint32_t word : words)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.append(char(word >> shift & 0xFF));
    return bytes;
}

} // namespace

TEST(TWHistogram, BucketsOfArgbAnd2vuySamples)
{
    struct Case
    {
        const char *name;
        FramePixels pixels;
        bool yuv;
        // A bucket is made of the top two bits of red, green and blue, in that order: red 255
        // alone is 3 << 4 = 48, and 128 gives 2 in each place. A value of -1 skips the checks in
        // the loop.
        int bucket;
        float red; // the channel sum over the byte count
    };
    const Case cases[] = {
        {"white ARGB", argb(255, 255, 255, 255), false, 63, 255 / 4.0f},
        {"red with no alpha", argb(255, 0, 0, 0), false, 0, 0},
        {"alpha is ignored", argb(7, 255, 0, 0), false, 48, 255 / 4.0f},
        {"grey 128", argb(255, 128, 128, 128), false, 2 << 4 | 2 << 2 | 2, 128 / 4.0f},
        {"video black", twoVuy(128, 16, 128), true, 0, 0},
        {"video white", twoVuy(128, 235, 128), true, 63, 255 / 4.0f},
        // R = -12.77 truncates to -12, whose low byte 244 is in the top red row; G = 6.5 gives 6, B = 0.
        {"low byte of a negative red", twoVuy(128, 16, 120), true, 3 << 4, 244 / 4.0f},
        // G = 255 + 6.65 + 0 = 261.65 truncates to 261, low byte 5.
        {"low byte of a green above 255", twoVuy(111, 235, 128), true, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TWHistogram histogram = TWHistogram::histogramFromColorBuffer(c.pixels, c.yuv, 8);
        if (c.bucket >= 0) {
            EXPECT_EQ(onlyBucket(histogram), c.bucket);
            EXPECT_FLOAT_EQ(histogram.rAverage(), c.red);
        }
    }
    // Y 235, Cb 111, Cr 128: R = 255, G = 261 (low byte 5), B = 255 - 34.29 = 220.7 → 220.
    const TWHistogram wrapped = TWHistogram::histogramFromColorBuffer(twoVuy(111, 235, 128), true, 8);
    // Had green been clamped to 255 instead of keeping its low byte, its two bits would be 3 and
    // the bucket 63.
    EXPECT_EQ(onlyBucket(wrapped), TWHistogram::bucketIndex(255, 5, 220));
    EXPECT_FLOAT_EQ(wrapped.gAverage(), 5 / 4.0f);
    EXPECT_EQ(TWHistogram::bucketIndex(255, 5, 220), 3 << 4 | 0 << 2 | 3);
    EXPECT_EQ(TWHistogram::greyBucketIndex(255), 63);
    // Two samples per row of two 2vuy groups: the second luma byte of each group is not used.
    const FramePixels mixed = frameOf(FramePixelLayout::YUV422_2vuy, 4, 1, 8, bytesOf({128, 16, 128, 235}));
    EXPECT_EQ(TWHistogram::histogramFromColorBuffer(mixed, true, 8).buckets()[0], 2);
}

TEST(TWHistogram, V210SamplesComeFromBothHalvesOfAGroup)
{
    // Pixel 0 is black (Y 64), pixel 4 is white (Y 940); the others are grey and must not count.
    const int luma[6] = {64, 512, 512, 512, 940, 512};
    const int neutral[3] = {512, 512, 512};
    // The 10-bit values are four times the 8-bit ones: 64, 940 and 512 stand for 16, 235 and 128,
    // so black, white and neutral chroma land where the 8-bit tests expect them.
    FramePixels pixels = frameOf(FramePixelLayout::YUV422_v210, 6, 1, 16, v210Group(luma, neutral, neutral));
    const TWHistogram histogram = TWHistogram::histogramFromColorBuffer(pixels, true, 10);
    EXPECT_EQ(histogram.buckets()[0], 1);
    EXPECT_EQ(histogram.buckets()[63], 1);
    EXPECT_EQ(histogram.buckets()[0] + histogram.buckets()[63], 2);
    // Pixel 4 black with Cr2 175 (8-bit scale): R = 75 (bucket row 1), G = -38 → 218 (3), B = 0. Cr1, which
    // belongs to pixels 2 and 3, stays neutral and must not be taken.
    const int dark[6] = {64, 512, 512, 512, 64, 512};
    const int reddish[3] = {512, 512, 700};
    pixels = frameOf(FramePixelLayout::YUV422_v210, 6, 1, 16, v210Group(dark, neutral, reddish));
    const TWHistogram tinted = TWHistogram::histogramFromColorBuffer(pixels, true, 10);
    // Pixel 0 uses the first chroma pair and stays black. If pixel 4 took Cr1 it would be black as
    // well, and this count would be 2.
    EXPECT_EQ(tinted.buckets()[0], 1);
    EXPECT_EQ(tinted.buckets()[1 << 4 | 3 << 2 | 0], 1);
}

TEST(TWHistogram, DifferencesEmptyBuffersAndDescription)
{
    const int pixelCount = 7500;
    const TWHistogram black = TWHistogram::histogramFromColorBuffer(argb(255, 0, 0, 0, pixelCount));
    const TWHistogram white = TWHistogram::histogramFromColorBuffer(argb(255, 255, 255, 255, pixelCount));
    // All samples sit in bucket 0 on one side and in bucket 63 on the other, so the absolute
    // differences add up to 7500 + 7500. The result is not divided by the number of samples.
    EXPECT_FLOAT_EQ(black.difference(&white), 2.0f * pixelCount);
    EXPECT_FLOAT_EQ(white.difference(&black), 2.0f * pixelCount);
    EXPECT_FLOAT_EQ(white.difference(&white), 0);
    EXPECT_FLOAT_EQ(white.difference(nullptr), 0);

    FramePixels empty = argb(255, 255, 255, 255);
    // The four bytes stay in the buffer, so this also shows that the height, not the size of the
    // byte array, decides how much is counted.
    empty.height = 0;
    const TWHistogram none = TWHistogram::histogramFromColorBuffer(empty);
    for (const int64_t count : none.buckets())
        EXPECT_EQ(count, 0);
    EXPECT_FLOAT_EQ(none.difference(&none), 0);
    // With no bytes to divide by, the average must be 0 and not the NaN of 0 ÷ 0.
    EXPECT_FLOAT_EQ(none.rAverage(), 0);

    // Grey histograms take byte 1 of each group: 255 → bucket 63, and its average in red.
    const TWHistogram grey = TWHistogram::histogramFromBWBuffer(argb(255, 255, 0, 0, 2));
    EXPECT_EQ(grey.buckets()[63], 2);
    EXPECT_FLOAT_EQ(grey.rAverage(), 255 / 4.0f);

    // Each grey bucket spans four values, so 4 falls into bucket 1, and the increment below raises
    // that count to 2.
    TWHistogram counted = TWHistogram::histogramFromBWBuffer(argb(255, 4, 0, 0));
    counted.incrementValue(1);
    counted.incrementValue(64); // no such bucket
    // The two leading counts and 62 zeros make up the 64 buckets; the increment for index 64 must
    // leave no trace.
    EXPECT_EQ(counted.description(),
              QStringLiteral("Histogram: {0, 2") + QStringLiteral(", 0").repeated(62) + QStringLiteral("}"));
}

TEST(TWHistogram, EightAndTenBitRenderingsOfOnePictureAgree)
{
    if (!testsupport::haveTool(QStringLiteral("ffmpeg")))
        GTEST_SKIP() << "ffmpeg is not installed";
    // One 10-bit picture (96 pixels wide: v210 rows without padding), read as 2vuy and as v210.
    const QString path = testsupport::makeTempDir() + QStringLiteral("/picture.mov");
    // A duration of 0.04 s at 25 frames per second yields exactly one frame.
    const testsupport::ProcessResult made = testsupport::run(QStringLiteral("ffmpeg"),
                                                             {"-hide_banner",
                                                              "-loglevel",
                                                              "error",
                                                              "-f",
                                                              "lavfi",
                                                              "-i",
                                                              "smptehdbars=size=96x64:rate=25:duration=0.04",
                                                              "-pix_fmt",
                                                              "yuv422p10le",
                                                              "-c:v",
                                                              "v210",
                                                              path});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.constData();

    // The expectations inside do not stop the test, because GoogleTest's ASSERT macros return void
    // and cannot be used in a lambda that returns a value.
    auto histogramAt = [&](FramePixelLayout layout, int bitDepth, double &red) {
        platform::FrameReader reader;
        QString errorText;
        EXPECT_TRUE(reader.open(path, errorText)) << qPrintable(errorText);
        EXPECT_TRUE(reader.startReadingFrames(layout, 0, 1));
        FramePixels pixels;
        EXPECT_TRUE(reader.readNextFrame(pixels));
        const TWHistogram histogram = TWHistogram::histogramFromColorBuffer(pixels, true, bitDepth);
        // Shares of the samples per bucket, and the mean red value per sample.
        std::array<double, TWHistogram::bucketCount> shares{};
        // Counts are turned into shares because the layouts yield different numbers of samples:
        // one for every two pixels in 2vuy, two for every six in v210.
        int64_t samples = 0;
        for (const int64_t count : histogram.buckets())
            samples += count;
        for (int i = 0; i < TWHistogram::bucketCount; ++i)
            shares[size_t(i)] = double(histogram.buckets()[size_t(i)]) / double(samples);
        // Multiplying by the byte count undoes the division inside rAverage. Without this the
        // layouts could not be compared, as a sample stands for 4 bytes in 2vuy but 8 in v210.
        red = double(histogram.rAverage()) * double(pixels.bytesPerRow * pixels.height) / double(samples);
        return shares;
    };
    double red8 = 0;
    double red10 = 0;
    const auto eight = histogramAt(FramePixelLayout::YUV422_2vuy, 8, red8);
    const auto ten = histogramAt(FramePixelLayout::YUV422_v210, 10, red10);
    double distance = 0;
    for (int i = 0; i < TWHistogram::bucketCount; ++i)
        distance += std::fabs(eight[size_t(i)] - ten[size_t(i)]);
    // The distance runs from 0 for equal shares to 2 for no bucket in common. A small allowance is
    // needed since the two layouts sample different pixels and differ in precision.
    EXPECT_LT(distance, 0.08) << "sum of the share differences";
    EXPECT_NEAR(red8, red10, 6.0);
}

TEST(TWHistogram, TwoVuyConversionFollowsTheFormulaForEveryLumaAndChroma)
{
    // Every Y and Cb with every seventh Cr, against the conversion written out: double precision,
    // truncation toward zero, low byte.
    QByteArray bytes;
    TWHistogram::Buckets expected{};
    // Green is the channel that depends on Y, Cb and Cr together, so its sum covers every term of
    // the conversion.
    int64_t green = 0;
    for (int y = 0; y < 256; ++y) {
        for (int cb = 0; cb < 256; ++cb) {
            // A step of 7 gives 37 Cr values from 0 to 252, hence 256 × 256 × 37 = 2424832 groups.
            for (int cr = 0; cr < 256; cr += 7) {
                bytes.append(char(cb)).append(char(y)).append(char(cr)).append(char(y));
                const double scaled = (y - 16) * 1.1643835616438356;
                // The conversion to int must come before the mask: -12.77 truncates to -12 and
                // gives 244, where rounding down would give 243.
                const int r = int(scaled + 1.5960267857142858 * (cr - 128)) & 0xFF;
                const int g = int(scaled - 0.39176229009491365 * (cb - 128) - 0.8129676472377709 * (cr - 128)) & 0xFF;
                const int b = int(scaled + 2.017232142857143 * (cb - 128)) & 0xFF;
                ++expected[size_t(TWHistogram::bucketIndex(r, g, b))];
                green += g;
            }
        }
    }
    FramePixels pixels;
    pixels.layout = FramePixelLayout::YUV422_2vuy;
    // 2vuy takes two bytes per pixel, and one long row avoids any padding between the groups.
    pixels.width = int(bytes.size() / 2);
    pixels.height = 1;
    pixels.bytesPerRow = int(bytes.size());
    pixels.bytes = bytes;
    const TWHistogram histogram = TWHistogram::histogramFromColorBuffer(pixels, true, 8);
    // Comparing whole arrays means that a single sample in the wrong bucket fails the test.
    EXPECT_EQ(histogram.buckets(), expected);
    EXPECT_FLOAT_EQ(histogram.gAverage(), float(double(green) / double(bytes.size())));
}
