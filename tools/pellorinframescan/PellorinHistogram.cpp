/*
 * Counts the pixels of a frame into 64 buckets and measures how far two such counts lie apart. The
 * frame methods get their pixels from the shared histogram class in the global namespace and pass
 * them to the matching buffer method, which takes its bucket indexes from that class too. The
 * leading :: selects the shared class, because the plain name means the class of this namespace
 * here.
 */
#include "PellorinHistogram.h"

#include "TWHistogram.h"

#include <cstdlib>

namespace pellorinframescan {

TWHistogram TWHistogram::histogramFromColorBuffer(const platform::FramePixels &pixels)
{
    TWHistogram histogram;
    const int64_t total = int64_t(pixels.bytesPerRow) * pixels.height;
    // A buffer shorter than its stated rows would be read past its end, so it gives a histogram of
    // zeros instead.
    if (pixels.bytesPerRow <= 0 || pixels.height <= 0 || total > pixels.bytes.size())
        return histogram;
    const auto *bytes = reinterpret_cast<const uint8_t *>(pixels.bytes.constData());
    // Byte 0 of each group is skipped, and the bound leaves out a tail of fewer than 4 bytes.
    for (int64_t o = 0; o + 4 <= total; o += 4)
        ++histogram.m_buckets[size_t(::TWHistogram::bucketIndex(bytes[o + 1], bytes[o + 2], bytes[o + 3]))];
    return histogram;
}

TWHistogram TWHistogram::histogramFromBWBuffer(const platform::FramePixels &pixels)
{
    TWHistogram histogram;
    const int64_t total = int64_t(pixels.bytesPerRow) * pixels.height;
    if (pixels.bytesPerRow <= 0 || pixels.height <= 0 || total > pixels.bytes.size())
        return histogram;
    const auto *bytes = reinterpret_cast<const uint8_t *>(pixels.bytes.constData());
    // Only byte 1 is looked at, so a group with 0x81 there counts in bucket 32, whatever its other
    // bytes hold.
    for (int64_t o = 0; o + 4 <= total; o += 4)
        ++histogram.m_buckets[size_t(::TWHistogram::greyBucketIndex(bytes[o + 1]))];
    return histogram;
}

std::optional<TWHistogram> TWHistogram::histogramForColorFrame(int64_t frame,
                                                               platform::FrameGrabber &movie,
                                                               const platform::FrameImageOptions &attributes,
                                                               const platform::MovieTime &oneFrame)
{
    const auto pixels = ::TWHistogram::framePixelsForFrame(frame, movie, attributes, oneFrame);
    if (!pixels)
        return std::nullopt;
    return histogramFromColorBuffer(*pixels);
}

std::optional<TWHistogram> TWHistogram::histogramForBWFrame(int64_t frame,
                                                            platform::FrameGrabber &movie,
                                                            const platform::FrameImageOptions &attributes,
                                                            const platform::MovieTime &oneFrame)
{
    const auto pixels = ::TWHistogram::framePixelsForFrame(frame, movie, attributes, oneFrame);
    if (!pixels)
        return std::nullopt;
    return histogramFromBWBuffer(*pixels);
}

void TWHistogram::incrementValue(int bucket)
{
    // An index outside the buckets is ignored, so it cannot write beyond the array.
    if (bucket >= 0 && bucket < bucketCount)
        ++m_buckets[size_t(bucket)];
}

uint32_t TWHistogram::difference(const TWHistogram *other) const
{
    if (!other)
        return 0;
    uint32_t sum = 0;
    // A pixel that changes bucket counts twice, once where it is missing and once where it is
    // added: 7500 pixels going from bucket 0 to 63 give 15000.
    for (int i = 0; i < bucketCount; ++i)
        sum += uint32_t(std::abs(m_buckets[size_t(i)] - other->m_buckets[size_t(i)]));
    return sum;
}

} // namespace pellorinframescan
