#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

namespace ombrel {

// One block of the check's report: a text, drawn red when it reports an error and bold when asked.
struct ReportBlock
{
    QString text;
    bool error = false;
    bool bold = false;

    bool operator==(const ReportBlock &) const = default;
};

// The pixel side of the gamma check, on two frames taken at the same size (8-bit RGB, such as the 320 × 240
// frames of platform::FrameGrabber). Class operations on their arguments alone; any thread.
class TWGammaCheck
{
public:
    TWGammaCheck() = delete;

    // The frames' size.
    static constexpr int kFrameWidth = 320;
    static constexpr int kFrameHeight = 240;

    // Luma of one pixel: 0.299 R + 0.587 G + 0.114 B in single precision, each component scaled by 1/256
    // before the weighting and the sum scaled back by 256.
    static float luma(int red, int green, int blue);

    // True when 85 % or more of the frame's pixels have a luma of 32 or less (too dark to analyse). A null
    // frame (no frame at that time) is not too dark.
    static bool isBlackFrame(const QImage &bitmap);

    // The gamma ratio between two frames, pixel by pixel: g = ln((D − 16) / 219) ÷ ln((S − 16) / 219) with the
    // lumas S (source) and D (destination), for the pixels where both are at least 16, not both above 254, and g is
    // positive and finite. "average" is the mean of g; "commonDiff" the most frequent g rounded to hundredths
    // (a tie goes to the value counted first; 0 without counted pixels). Above 1: the destination is darker.
    struct GammaShift
    {
        double average = 0.0;
        double commonDiff = 0.0;
        int64_t countedPixels = 0;
    };
    static GammaShift gammaShiftForSourceBitmap(const QImage &sourceBitmap, const QImage &destBitmap);

    // g rounded to hundredths: floor(g × 100 + 0.5) ÷ 100.
    static double roundedToHundredths(double value);

    // The report's verdict on the common ratio Q and whether the metadata differ: a shift when 0.2 ≤ Q < 0.95 or
    // 1.05 < Q ≤ 5, darker above 1, within the margin of error from 0.9 to 1.1; then the recommendation.
    static bool isNoticeableShift(double commonDiff);
    static std::vector<ReportBlock> decision(double commonDiff, bool metadataDiffers);
};

} // namespace ombrel
