/*
 * Judges from the pixels of two frames whether the destination came out darker or lighter than the
 * source. gammaShiftForSourceBitmap reduces both frames to luma, turns each usable pair of pixels
 * into a gamma ratio and finds the most frequent one; decision puts that ratio, together with the
 * outcome of the metadata comparison, into report blocks. A comparison without usable pixels
 * leaves the ratio at 0, which decision treats as no noticeable shift. isBlackFrame is a separate
 * test for frames too dark to compare.
 */
#include "OmbrelGammaCheck.h"

#include "Format.h"

#include <cmath>
#include <unordered_map>
#include <utility>

namespace ombrel {

namespace {

// The frame as 32-bit pixels (0xAARRGGBB), converted only when it comes in another layout.
QImage rgb32(const QImage &image)
{
    // Both layouts hold a pixel as one 32-bit QRgb, which the casts of scan lines below rely on;
    // the alpha byte is not read. Returning the image shares its pixels instead of copying them.
    if (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32)
        return image;
    return image.convertToFormat(QImage::Format_RGB32);
}

float lumaOf(QRgb pixel)
{
    return TWGammaCheck::luma(qRed(pixel), qGreen(pixel), qBlue(pixel));
}

} // namespace

float TWGammaCheck::luma(int red, int green, int blue)
{
    // 1/256 is a power of two, so scaling down and back adds no rounding of its own.
    const float scale = 1.0f / 256.0f;
    const float r = float(red) * scale;
    const float g = float(green) * scale;
    const float b = float(blue) * scale;
    const float weighted = 0.299f * r + 0.587f * g + 0.114f * b;
    return weighted * 256.0f;
}

bool TWGammaCheck::isBlackFrame(const QImage &bitmap)
{
    // Leaving here also keeps the final division from being 0 / 0, as a non-null image has at
    // least one pixel.
    if (bitmap.isNull())
        return false;
    const QImage image = rgb32(bitmap);
    int64_t black = 0;
    int64_t others = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (lumaOf(line[x]) <= 32.0f)
                ++black;
            else
                ++others;
        }
    }
    // Of the 76800 pixels of a 320 × 240 frame, 65280 dark ones are enough.
    return double(black) / double(black + others) >= 0.85;
}

double TWGammaCheck::roundedToHundredths(double value)
{
    // Equal hundredths give the same double, so results can serve as exact map keys: 1.004 becomes
    // 1.00 and 1.006 becomes 1.01.
    return std::floor(value * 100.0 + 0.5) / 100.0;
}

TWGammaCheck::GammaShift TWGammaCheck::gammaShiftForSourceBitmap(const QImage &sourceBitmap, const QImage &destBitmap)
{
    GammaShift shift;
    if (sourceBitmap.isNull() || destBitmap.isNull())
        return shift;
    const QImage source = rgb32(sourceBitmap);
    const QImage dest = rgb32(destBitmap);
    // The counted set of rounded ratios, in the order their values were first met.
    std::vector<std::pair<double, int64_t>> counted;
    // Finds a ratio's tally without a search, while the vector keeps the order that settles ties.
    std::unordered_map<double, size_t> indexOfValue;
    double sum = 0.0;
    // Frames of different sizes are compared over their common top-left area, which keeps both
    // line pointers in bounds.
    const int width = std::min(source.width(), dest.width());
    const int height = std::min(source.height(), dest.height());
    for (int y = 0; y < height; ++y) {
        const auto *sourceLine = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        const auto *destLine = reinterpret_cast<const QRgb *>(dest.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const float s = lumaOf(sourceLine[x]);
            const float d = lumaOf(destLine[x]);
            if (s < 16.0f || d < 16.0f || (s > 254.0f && d > 254.0f))
                continue;
            // Example: S = 125.5 and D = 70.75 give ln 0.25 / ln 0.5 = 2, a darker destination.
            const double g = std::log((double(d) - 16.0) / 219.0) / std::log((double(s) - 16.0) / 219.0);
            // Drops what the formula yields at its edges: D = 16 gives an infinity, S = 16 zero,
            // 16 on both sides NaN, S = 235 a division by ln 1 = 0, and lumas on opposite sides of
            // 235 a negative ratio. The negated test catches NaN too.
            if (!(g > 0.0) || !std::isfinite(g))
                continue;
            ++shift.countedPixels;
            sum += g;
            const double rounded = roundedToHundredths(g);
            // The size passed in is used only for a new value, and is the index that emplace_back
            // then gives it.
            const auto [found, inserted] = indexOfValue.try_emplace(rounded, counted.size());
            if (inserted)
                counted.emplace_back(rounded, 0);
            ++counted[found->second].second;
        }
    }
    if (shift.countedPixels == 0)
        return shift;
    shift.average = sum / double(shift.countedPixels);
    int64_t best = 0;
    for (const auto &[value, count] : counted) {
        if (count > best) {
            best = count;
            shift.commonDiff = value;
        }
    }
    return shift;
}

bool TWGammaCheck::isNoticeableShift(double commonDiff)
{
    return (commonDiff >= 0.2 && commonDiff < 0.95) || (commonDiff > 1.05 && commonDiff <= 5.0);
}

std::vector<ReportBlock> TWGammaCheck::decision(double commonDiff, bool metadataDiffers)
{
    std::vector<ReportBlock> blocks;
    if (isNoticeableShift(commonDiff)) {
        QString line = platform::format(commonDiff > 1.0 ? QStringLiteral("Gamma shift: %0.2f (darker)")
                                                         : QStringLiteral("Gamma shift: %0.2f (lighter)"),
                                        commonDiff);
        // Ratios from 0.95 to 1.05 were ruled out above, so this marks only the bands just outside
        // them: 1.08 reads "Gamma shift: 1.08 (darker) (within margin of error)".
        if (commonDiff >= 0.9 && commonDiff <= 1.1)
            line += QStringLiteral(" (within margin of error)");
        blocks.push_back({line, true, true});
        blocks.push_back(
            {metadataDiffers
                 ? QStringLiteral("Recommendation:\nThe gamma shift is occurring within the pixels of the movie and "
                                  "within metadata. You are advised to go back to the application that created the "
                                  "destination file and check the input and output settings to remove the cause of "
                                  "the gamma shift. If necessary, return to Ombrel and sync the gamma metadata.")
                 : QStringLiteral("Recommendation:\nThe gamma shift is occurring within the pixels of the movie, not "
                                  "within metadata. You are advised to go back to the application that created the "
                                  "destination file and check the input and output settings to remove the cause of "
                                  "the gamma shift."),
             false,
             true});
        return blocks;
    }
    blocks.push_back({QStringLiteral("No noticeable gamma shift detected on destination movie's pixels. This is either "
                                     "because the source and destination frames do not match closely enough or "
                                     "because the gamma shift is occurring in metadata."),
                      false,
                      true});
    blocks.push_back({metadataDiffers ? QStringLiteral("Recommendation:\nThe gamma shift is occurring in metadata so "
                                                       "click the Sync Metadata button to resolve this.")
                                      : QStringLiteral("No noticeable gamma shift was found."),
                      false,
                      true});
    return blocks;
}

} // namespace ombrel
