#pragma once

#include "FrameGrabber.h"
#include "FramePixels.h"
#include "MovieTime.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// A coarse colour histogram of one decoded frame: 64 buckets, two bits each of red, green and blue
// (red in bits 5 and 4 of the bucket index, green in 3 and 2, blue in 1 and 0), and the frame scanners'
// measure of change between two frames, the sum of the absolute bucket differences.
//
// A buffer is walked in groups of 4 bytes (8 bytes at bit depth 10) over bytes per row × height, row
// padding included, one colour sample per group:
// - ARGB32: R, G, B are bytes 1, 2 and 3 of the group (byte 0, alpha, is ignored).
// - 2vuy (Cb Y0 Cr Y1): Y0 with the pair's Cb and Cr, converted from video range with the BT.601
//   coefficients; the second luma byte is not used.
// - v210: each 8-byte half of a 16-byte group gives the pixel whose luma and both chroma components lie
//   in that half, with co-sited chroma: pixel 0 of the group (Cb0 Y0 Cr0, the first word) and pixel 4
//   (Cb2 from the third word, Y4 and Cr2 from the fourth). The 10-bit components are brought to the
//   8-bit scale by dividing by 4 (keeping the fraction, so the chroma midpoint is 512) and then take the
//   same conversion as 2vuy, so that an 8-bit and a 10-bit rendering of a picture fall into the same
//   buckets.
// Channel values are truncated toward zero and only their low eight bits count (no clamping: -1 counts
// as 255). The averages are the sums of the channel values divided by the buffer's byte count.
//
// A histogram is a value; it belongs to the thread that made it.
class TWHistogram
{
public:
    static constexpr int bucketCount = 64;
    using Buckets = std::array<int64_t, bucketCount>;

    // Bucket of a colour sample (the low eight bits of each channel count) and of a grey sample.
    static int bucketIndex(int red, int green, int blue)
    {
        return ((red & 0xFF) >> 6) << 4 | ((green & 0xFF) >> 6) << 2 | ((blue & 0xFF) >> 6);
    }
    static int greyBucketIndex(int value) { return (value & 0xFF) >> 2; }

    // histogramFromColorBuffer(pixels, false, 8).
    static TWHistogram histogramFromColorBuffer(const platform::FramePixels &pixels);
    // Colour histogram of a buffer: convertFromYUV reads 2vuy at bit depth 8 and v210 at bit depth 10;
    // without it (or at any other depth) bytes 1 to 3 of each group are R, G and B.
    static TWHistogram histogramFromColorBuffer(const platform::FramePixels &pixels, bool convertFromYUV, int bitDepth);
    // Grey histogram: byte 1 of every 4-byte group, bucket = value ÷ 4; its average goes to rAverage.
    static TWHistogram histogramFromBWBuffer(const platform::FramePixels &pixels);

    // Histograms of the frame shown at frame × oneFrame (oneFrame's value in its scale), grabbed as ARGB32
    // with the given options (size). Empty when the frame cannot be grabbed ("Error getting frame %i - %@"
    // goes to the system log).
    static std::optional<TWHistogram> histogramForColorFrame(int64_t frame,
                                                             platform::FrameGrabber &movie,
                                                             const platform::FrameImageOptions &attributes,
                                                             const platform::MovieTime &oneFrame);
    static std::optional<TWHistogram> histogramForBWFrame(int64_t frame,
                                                          platform::FrameGrabber &movie,
                                                          const platform::FrameImageOptions &attributes,
                                                          const platform::MovieTime &oneFrame);
    // The ARGB32 pixels of that frame, or empty with the log line above: the grab both forms share.
    static std::optional<platform::FramePixels> framePixelsForFrame(int64_t frame,
                                                                    platform::FrameGrabber &movie,
                                                                    const platform::FrameImageOptions &attributes,
                                                                    const platform::MovieTime &oneFrame);

    void incrementValue(int bucket);
    const Buckets &buckets() const { return m_buckets; }
    // Sum of the 64 absolute differences, each converted to single precision and added in single
    // precision; 0 for no histogram. The order of the operands does not matter.
    float difference(const TWHistogram *other) const;

    float rAverage() const { return m_rAverage; }
    float gAverage() const { return m_gAverage; }
    float bAverage() const { return m_bAverage; }
    void setRAverage(float value) { m_rAverage = value; }
    void setGAverage(float value) { m_gAverage = value; }
    void setBAverage(float value) { m_bAverage = value; }

    // "Histogram: {" then the 64 counts separated by ", ", then "}".
    QString description() const;

private:
    TWHistogram() = default;

    Buckets m_buckets{};
    float m_rAverage = 0;
    float m_gAverage = 0;
    float m_bAverage = 0;
};
