#pragma once

#include "FrameGrabber.h"
#include "FramePixels.h"
#include "MovieTime.h"

#include <array>
#include <cstdint>
#include <optional>

namespace pellorinframescan {

// The older form of the colour histogram that the edit-point scanner keeps: the same 64 buckets as the
// shared TWHistogram (two bits each of red, green and blue), over ARGB32 frames only, with 32-bit counters,
// no channel averages, and an integer difference.
class TWHistogram
{
public:
    static constexpr int bucketCount = 64;
    using Buckets = std::array<int32_t, bucketCount>;

    // One sample per 4 bytes over bytes per row × height: R, G, B are bytes 1, 2 and 3.
    static TWHistogram histogramFromColorBuffer(const platform::FramePixels &pixels);
    // Byte 1 of every 4 bytes, bucket = value ÷ 4.
    static TWHistogram histogramFromBWBuffer(const platform::FramePixels &pixels);
    // The frame shown at frame × oneFrame, grabbed as ARGB32 with the given options; empty when it cannot
    // be grabbed ("Error getting frame %i - %@" goes to the system log).
    static std::optional<TWHistogram> histogramForColorFrame(int64_t frame,
                                                             platform::FrameGrabber &movie,
                                                             const platform::FrameImageOptions &attributes,
                                                             const platform::MovieTime &oneFrame);
    static std::optional<TWHistogram> histogramForBWFrame(int64_t frame,
                                                          platform::FrameGrabber &movie,
                                                          const platform::FrameImageOptions &attributes,
                                                          const platform::MovieTime &oneFrame);

    void incrementValue(int bucket);
    const Buckets &buckets() const { return m_buckets; }
    // Sum of the absolute bucket differences; 0 for no histogram.
    uint32_t difference(const TWHistogram *other) const;

private:
    TWHistogram() = default;

    Buckets m_buckets{};
};

} // namespace pellorinframescan
