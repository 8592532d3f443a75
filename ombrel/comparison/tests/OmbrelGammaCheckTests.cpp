// The pixel side of the check: the verdict's thresholds, the dark-frame test and the per-pixel gamma ratio.
#include "OmbrelGammaCheck.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

using ombrel::ReportBlock;
using ombrel::TWGammaCheck;

namespace {

// The expected texts are spelled out here in full because the tests compare whole report blocks: a
// changed word or space in the check's own wording fails them.
const QString kPixelsAndMetadata = QStringLiteral(
    "Recommendation:\nThe gamma shift is occurring within the pixels of the movie and within metadata. You are "
    "advised to go back to the application that created the destination file and check the input and output "
    "settings to remove the cause of the gamma shift. If necessary, return to Ombrel and sync the gamma metadata.");
const QString kPixelsOnly = QStringLiteral(
    "Recommendation:\nThe gamma shift is occurring within the pixels of the movie, not within metadata. You are "
    "advised to go back to the application that created the destination file and check the input and output "
    "settings to remove the cause of the gamma shift.");
const QString kNoPixelShift = QStringLiteral(
    "No noticeable gamma shift detected on destination movie's pixels. This is either because the source and "
    "destination frames do not match closely enough or because the gamma shift is occurring in metadata.");
const QString kSyncAdvice
    = QStringLiteral("Recommendation:\nThe gamma shift is occurring in metadata so click the Sync Metadata button to "
                     "resolve this.");
const QString kNothingFound = QStringLiteral("No noticeable gamma shift was found.");

// A frame of the check's size, every pixel one gray level.
QImage grayFrame(int level)
{
    // The frame uses the check's own width and height, so the number of pixels in it follows the
    // constants if they change.
    QImage image(TWGammaCheck::kFrameWidth, TWGammaCheck::kFrameHeight, QImage::Format_RGB32);
    image.fill(qRgb(level, level, level));
    return image;
}

// One row with one pixel per level, left to right. The order matters to the tie test, where the
// ratio met first wins. A one-element list gives a single-pixel image, which isolates the result
// for one pair of levels.
QImage grayPixels(const std::vector<int> &levels)
{
    QImage image(int(levels.size()), 1, QImage::Format_RGB32);
    for (size_t x = 0; x < levels.size(); ++x)
        image.setPixel(int(x), 0, qRgb(levels[x], levels[x], levels[x]));
    return image;
}

// The ratio of two gray levels, their lumas taken in single precision as the check takes them.
double ratio(int source, int dest)
{
    // Both levels are placed on the 16 to 235 scale and the ratio is the exponent that turns
    // source into destination. For 120 to 100 that is ln(84/219) / ln(104/219), about 1.29, so a
    // darker destination gives a value above 1; 60 to 80 gives about 0.77, a lighter one.
    const double s = TWGammaCheck::luma(source, source, source);
    const double d = TWGammaCheck::luma(dest, dest, dest);
    return std::log((d - 16.0) / 219.0) / std::log((s - 16.0) / 219.0);
}

} // namespace

TEST(OmbrelGammaCheck, VerdictAtTheThresholds)
{
    struct Case
    {
        double q;
        QString line; // empty: no shift
    };
    const Case cases[] = {
        {0.19, QString()},
        {0.2, QStringLiteral("Gamma shift: 0.20 (lighter)")},
        {0.85, QStringLiteral("Gamma shift: 0.85 (lighter)")},
        {0.94, QStringLiteral("Gamma shift: 0.94 (lighter) (within margin of error)")},
        {0.95, QString()},
        {1.0, QString()},
        {1.05, QString()},
        {1.06, QStringLiteral("Gamma shift: 1.06 (darker) (within margin of error)")},
        {1.2, QStringLiteral("Gamma shift: 1.20 (darker)")},
        {5.0, QStringLiteral("Gamma shift: 5.00 (darker)")},
        {5.01, QString()},
        {0.0, QString()}, // no counted pixels
    };
    for (const Case &c : cases) {
        // Q as the estimate makes it: a count of hundredths.
        const double q = TWGammaCheck::roundedToHundredths(c.q);
        SCOPED_TRACE(c.q);
        for (bool metadataDiffers : {false, true}) {
            // The pixel result settles the first block alone; the metadata flag can change nothing
            // but the advice in the second. Running both flag values for each q proves that the
            // two do not mix.
            const std::vector<ReportBlock> blocks = TWGammaCheck::decision(q, metadataDiffers);
            ASSERT_EQ(blocks.size(), 2u);
            if (c.line.isEmpty()) {
                EXPECT_EQ(blocks[0], (ReportBlock{kNoPixelShift, false, true}));
                // Without a pixel shift, differing metadata is the remaining explanation, so the
                // advice is to sync. This also holds for q = 0.0, where no pixel could be judged.
                EXPECT_EQ(blocks[1], (ReportBlock{metadataDiffers ? kSyncAdvice : kNothingFound, false, true}));
            } else {
                // The second field is true just for a found shift; the advice block below keeps it
                // false even when it recommends action.
                EXPECT_EQ(blocks[0], (ReportBlock{c.line, true, true}));
                EXPECT_EQ(blocks[1], (ReportBlock{metadataDiffers ? kPixelsAndMetadata : kPixelsOnly, false, true}));
            }
        }
    }
}

TEST(OmbrelGammaCheck, TooDarkFromEightyFivePercent)
{
    // The case table multiplies by 85 before dividing by 100, since 85 / 100 alone is 0 in integer
    // arithmetic.
    const int pixels = TWGammaCheck::kFrameWidth * TWGammaCheck::kFrameHeight;
    struct Case
    {
        int darkPixels;
        int darkLevel;
        bool tooDark;
    };
    const Case cases[] = {
        {pixels * 85 / 100, 32, true},   // exactly 85 % at luma 32
        {pixels * 849 / 1000, 0, false}, // 84.9 %
        {pixels, 33, false},             // luma 33 is not black
        {pixels, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.darkPixels << " at " << c.darkLevel);
        // The background level of 200 lies far above the dark limit of 32, so the painted pixels
        // alone decide the share of dark ones.
        QImage frame = grayFrame(200);
        // The index runs along the rows: the remainder by the width is x and the quotient is y, so
        // i equal to the width lands on the first pixel of the second row.
        for (int i = 0; i < c.darkPixels; ++i)
            frame.setPixel(i % frame.width(), i / frame.width(), qRgb(c.darkLevel, c.darkLevel, c.darkLevel));
        EXPECT_EQ(TWGammaCheck::isBlackFrame(frame), c.tooDark);
    }
    EXPECT_FALSE(TWGammaCheck::isBlackFrame(QImage())) << "a missing frame is not too dark";
}

TEST(OmbrelGammaCheck, SkippedAndCountedPixels)
{
    struct Case
    {
        int source;
        int dest;
        bool counted;
    };
    // A pair is left out when its ratio would be infinite, negative or undefined, or when both
    // levels exceed 254. 60 to 200 still counts although its ratio is about 0.11: the lower limit
    // of 0.2 belongs to the verdict, not to the counting.
    const Case cases[] = {
        {16, 120, false},  // ln 0 in the denominator
        {120, 16, false},  // ln 0 in the numerator: an infinite ratio
        {15, 120, false},  // below 16
        {235, 120, false}, // ln 1 = 0: infinite
        {255, 255, false}, // both above 254
        {255, 200, false}, // above white against below it: a negative ratio
        {255, 250, true},  // not both above 254
        {250, 250, true},
        {120, 100, true},
        {60, 200, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " -> " << c.dest);
        const auto shift = TWGammaCheck::gammaShiftForSourceBitmap(grayPixels({c.source}), grayPixels({c.dest}));
        EXPECT_EQ(shift.countedPixels, c.counted ? 1 : 0);
        if (c.counted) {
            EXPECT_DOUBLE_EQ(shift.average, ratio(c.source, c.dest));
            // The common value is the ratio rounded half up to hundredths: 120 to 100 gives
            // 1.2868, times 100 plus 0.5 is 129.18, floored to 129, so 1.29. The average stays
            // unrounded.
            EXPECT_DOUBLE_EQ(shift.commonDiff, std::floor(ratio(c.source, c.dest) * 100 + 0.5) / 100);
        } else {
            // Zero stands for nothing counted, and the verdict reads it as no shift because it
            // lies below 0.2.
            EXPECT_EQ(shift.commonDiff, 0.0);
        }
    }
    // Gray levels keep their value as luma in single precision, so the limits above are met exactly.
    for (int level : {16, 32, 235, 255})
        EXPECT_EQ(TWGammaCheck::luma(level, level, level), float(level));
}

// The channels change at different rates to cover many colours. Equal lumas give x / x, which is
// exactly 1 for any finite nonzero logarithm, and a sum of ones divided by their count is exact
// too, so the comparisons need no tolerance.
TEST(OmbrelGammaCheck, IdenticalFramesGiveExactlyOne)
{
    QImage frame(TWGammaCheck::kFrameWidth, TWGammaCheck::kFrameHeight, QImage::Format_RGB32);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            frame.setPixel(x, y, qRgb((x * 7) % 256, (y * 3 + x) % 256, (x + y) % 256));
    const auto shift = TWGammaCheck::gammaShiftForSourceBitmap(frame, frame);
    EXPECT_GT(shift.countedPixels, 60000);
    EXPECT_EQ(shift.commonDiff, 1.0);
    EXPECT_EQ(shift.average, 1.0);
}

TEST(OmbrelGammaCheck, MostFrequentRatioAndTies)
{
    // Two values twice each: the one counted first keeps the lead.
    const auto tie
        = TWGammaCheck::gammaShiftForSourceBitmap(grayPixels({120, 60, 120, 60}), grayPixels({100, 80, 100, 80}));
    EXPECT_EQ(tie.countedPixels, 4);
    // The ratios arrive as 1.29, 0.77, 1.29, 0.77. Both end with two counts, and 1.29 stays
    // because a later value must exceed the leader's count, not just equal it.
    EXPECT_DOUBLE_EQ(tie.commonDiff, TWGammaCheck::roundedToHundredths(ratio(120, 100)));
    const auto reversed
        = TWGammaCheck::gammaShiftForSourceBitmap(grayPixels({60, 120, 60, 120}), grayPixels({80, 100, 80, 100}));
    EXPECT_DOUBLE_EQ(reversed.commonDiff, TWGammaCheck::roundedToHundredths(ratio(60, 80)));
    // A third count decides; the average covers every counted pixel.
    const auto majority = TWGammaCheck::gammaShiftForSourceBitmap(grayPixels({120, 60, 60}), grayPixels({100, 80, 80}));
    EXPECT_DOUBLE_EQ(majority.commonDiff, TWGammaCheck::roundedToHundredths(ratio(60, 80)));
    // The common value is 0.77 with two counts against one, but the average is (1.287 + 2 * 0.767)
    // / 3, about 0.94. A mix-up of the two fields would therefore show.
    EXPECT_DOUBLE_EQ(majority.average, (ratio(120, 100) + 2 * ratio(60, 80)) / 3);
    // Without frames nothing is counted.
    EXPECT_EQ(TWGammaCheck::gammaShiftForSourceBitmap(QImage(), grayFrame(100)).countedPixels, 0);
}
