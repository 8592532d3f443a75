/*
 * Builds 64-bucket histograms with channel averages from frame buffers and measures how far two of
 * them differ. The frame functions grab pixels through framePixelsForFrame and pass them to the
 * buffer functions. The colour path gathers samples chunk by chunk into a SampleCounter, which
 * converts them if needed, counts them and at the end merges its counters into the result; the
 * grey path counts directly. A failed grab gives an empty optional, but a buffer whose measures do
 * not fit its data gives a histogram of zeros.
 */
#include "TWHistogram.h"

#include "Format.h"
#include "SystemLog.h"

#include <QStringList>

#include <cstdlib>
#include <memory>

namespace {

// Puts the word together from its bytes, lowest first, so the result depends on neither the
// machine's byte order nor the alignment of the pointer.
uint32_t word(const uint8_t *bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Counts colour samples in chunks: components are gathered first, then converted and counted in separate
// loops that the compiler can vectorise. Four sets of counters are taken in turn, so that runs of one colour
// do not wait on one counter.
class SampleCounter
{
public:
    // Size of the arrays below, and therefore the largest count that convert and add may be given.
    static constexpr int chunk = 512;

    // Video-range Y'CbCr to R'G'B' on the 8-bit scale (10-bit components are multiplied by `toEightBit`,
    // 0.25, first, which keeps their fraction exactly):
    // y = (Y - 16) × 1.1643835616438356, R = y + 1.5960267857142858 (Cr - 128),
    // G = y - 0.39176229009491365 (Cb - 128) - 0.8129676472377709 (Cr - 128), B = y + 2.017232142857143 (Cb - 128),
    // in double precision, truncated toward zero; the low eight bits count.
    void convert(int count, double toEightBit)
    {
        // Mid grey shows that both depths agree: 8-bit Y 126 with chroma 128, and 10-bit Y 504
        // with chroma 512 times 0.25, both give 110 × 1.16438 = 128.08, so 128 in all channels and
        // bucket 42.
        for (int i = 0; i < count; ++i) {
            const double scaled = (double(luma[i]) * toEightBit - 16) * 1.1643835616438356;
            const double blueDifference = double(cb[i]) * toEightBit - 128;
            const double redDifference = double(cr[i]) * toEightBit - 128;
            red[i] = int(scaled + 1.5960267857142858 * redDifference) & 0xFF;
            // Out-of-range results wrap around: Y 16, Cb 128, Cr 240 gives -91.05, cut to -91, and
            // the mask makes it 165. Clamping here would move such samples to other buckets.
            green[i] = int(scaled - 0.39176229009491365 * blueDifference - 0.8129676472377709 * redDifference) & 0xFF;
            blue[i] = int(scaled + 2.017232142857143 * blueDifference) & 0xFF;
        }
        add(count);
    }

    // Counts red, green and blue as they stand (0 to 255).
    void add(int count)
    {
        // Expects the three channels to be filled up to count, either by convert or straight from
        // an RGB buffer. Bucket numbers are stored first, so this loop touches no counters.
        for (int i = 0; i < count; ++i) {
            sumRed += red[i];
            sumGreen += green[i];
            sumBlue += blue[i];
            bucket[i] = TWHistogram::bucketIndex(red[i], green[i], blue[i]);
        }
        int i = 0;
        // With 510 samples, 127 rounds take 508 and the last two go to lane 0. Which lane a sample
        // lands in does not matter, since finish adds all four.
        for (; i + 4 <= count; i += 4) {
            ++lanes[0][bucket[i]];
            ++lanes[1][bucket[i + 1]];
            ++lanes[2][bucket[i + 2]];
            ++lanes[3][bucket[i + 3]];
        }
        for (; i < count; ++i)
            ++lanes[0][bucket[i]];
    }

    // Overwrites the buckets with the totals so far, so it belongs after the last chunk.
    void finish(TWHistogram::Buckets &buckets) const
    {
        for (int i = 0; i < TWHistogram::bucketCount; ++i)
            buckets[size_t(i)] = lanes[0][i] + lanes[1][i] + lanes[2][i] + lanes[3][i];
    }

    // Index i means the same sample in all these arrays. They are not cleared between chunks:
    // entries from count onward may be left over from an earlier one.
    int luma[chunk] = {};
    int cb[chunk] = {};
    int cr[chunk] = {};
    int red[chunk] = {};
    int green[chunk] = {};
    int blue[chunk] = {};
    int bucket[chunk] = {};
    // Counters and sums run on over all chunks of a buffer, so a new buffer needs a new
    // SampleCounter.
    int64_t lanes[4][TWHistogram::bucketCount] = {};
    int64_t sumRed = 0;
    int64_t sumGreen = 0;
    int64_t sumBlue = 0;
};

} // namespace

TWHistogram TWHistogram::histogramFromColorBuffer(const platform::FramePixels &pixels)
{
    return histogramFromColorBuffer(pixels, false, 8);
}

TWHistogram TWHistogram::histogramFromColorBuffer(const platform::FramePixels &pixels,
                                                  bool convertFromYUV,
                                                  int bitDepth)
{
    TWHistogram histogram;
    const int64_t total = int64_t(pixels.bytesPerRow) * pixels.height;
    // Keeps the walk inside the data. A buffer longer than rows × height is accepted and its
    // surplus is not read.
    if (pixels.bytesPerRow <= 0 || pixels.height <= 0 || total > pixels.bytes.size())
        return histogram;
    const auto *bytes = reinterpret_cast<const uint8_t *>(pixels.bytes.constData());
    const int64_t step = bitDepth == 10 ? 8 : 4;
    // Takes about 16 KB, kept on the heap; make_unique also starts the counters at zero.
    const auto counter = std::make_unique<SampleCounter>();
    SampleCounter &samples = *counter;
    // Walks the buffer in steps, `reach` bytes of each read, gathering a chunk of samples at a time.
    auto walk = [&](int64_t reach, auto gather, auto count) {
        // The inner loop moves the offset on, at least once per round because both loops test the
        // same limit. A tail shorter than `reach` is left out. 1920 × 1080 pixels of 4 bytes
        // without padding make 4050 full chunks.
        for (int64_t o = 0; o + reach <= total;) {
            int filled = 0;
            for (; filled < SampleCounter::chunk && o + reach <= total; ++filled, o += step)
                gather(bytes + o, o, filled);
            count(filled);
        }
    };
    if (convertFromYUV && bitDepth == 8) {
        walk(
            4,
            [&](const uint8_t *group, int64_t, int i) { // Cb Y0 Cr Y1
                samples.cb[i] = group[0];
                samples.luma[i] = group[1];
                samples.cr[i] = group[2];
            },
            [&](int count) { samples.convert(count, 1.0); });
    } else if (convertFromYUV && bitDepth == 10) {
        walk(
            8,
            [&](const uint8_t *group, int64_t o, int i) {
                const uint32_t first = word(group);
                const uint32_t second = word(group + 4);
                // The offset runs from the start of the buffer, not of the row, so the halves keep
                // their meaning in later rows only if bytes per row is a multiple of 16.
                if (o % 16 == 0) { // Cb0 Y0 Cr0 in the first word
                    samples.cb[i] = int(first & 0x3FF);
                    samples.luma[i] = int(first >> 10 & 0x3FF);
                    samples.cr[i] = int(first >> 20 & 0x3FF);
                } else { // Cb2 at the top of the third word, Y4 and Cr2 at the bottom of the fourth
                    samples.cb[i] = int(first >> 20 & 0x3FF);
                    samples.luma[i] = int(second & 0x3FF);
                    samples.cr[i] = int(second >> 10 & 0x3FF);
                }
            },
            [&](int count) { samples.convert(count, 0.25); });
    } else {
        walk(
            4,
            [&](const uint8_t *group, int64_t, int i) { // bytes 1 to 3 are R, G and B
                samples.red[i] = group[1];
                samples.green[i] = group[2];
                samples.blue[i] = group[3];
            },
            [&](int count) { samples.add(count); });
    }
    samples.finish(histogram.m_buckets);
    // Divides by bytes, not samples: red 200 throughout gives 50 with 4-byte steps and 25 with
    // 8-byte steps. Averages compare directly only between buffers walked with the same step.
    histogram.m_rAverage = float(double(samples.sumRed) / double(total));
    histogram.m_gAverage = float(double(samples.sumGreen) / double(total));
    histogram.m_bAverage = float(double(samples.sumBlue) / double(total));
    return histogram;
}

TWHistogram TWHistogram::histogramFromBWBuffer(const platform::FramePixels &pixels)
{
    TWHistogram histogram;
    const int64_t total = int64_t(pixels.bytesPerRow) * pixels.height;
    if (pixels.bytesPerRow <= 0 || pixels.height <= 0 || total > pixels.bytes.size())
        return histogram;
    const auto *bytes = reinterpret_cast<const uint8_t *>(pixels.bytes.constData());
    int64_t sum = 0;
    for (int64_t o = 0; o + 4 <= total; o += 4) {
        // Takes byte 1, the red channel of an ARGB32 pixel, as the grey value: 200 goes to bucket
        // 50. The green and blue averages stay 0.
        ++histogram.m_buckets[size_t(greyBucketIndex(bytes[o + 1]))];
        sum += bytes[o + 1];
    }
    histogram.m_rAverage = float(double(sum) / double(total));
    return histogram;
}

std::optional<platform::FramePixels> TWHistogram::framePixelsForFrame(int64_t frame,
                                                                      platform::FrameGrabber &movie,
                                                                      const platform::FrameImageOptions &attributes,
                                                                      const platform::MovieTime &oneFrame)
{
    platform::FramePixels pixels;
    QString errorText;
    // The product is formed in 128 bits and checked before it is narrowed, so a huge frame number
    // ends in the log line below instead of a wrapped time. Frame 100 with a value of 1001 asks
    // for time 100100.
    const __int128 time = __int128(frame) * oneFrame.timeValue;
    if (time > INT64_MAX || time < INT64_MIN)
        errorText = QStringLiteral("The frame lies beyond the movie's time line.");
    else if (movie.framePixelsAtTime(int64_t(time), oneFrame.timeScale, attributes, pixels, errorText))
        return pixels;
    // Reached from both failures, the time out of range and the failed grab, with errorText set by
    // whichever occurred.
    platform::SystemLog::write(platform::format(QStringLiteral("Error getting frame %i - %@"), frame, errorText));
    return std::nullopt;
}

std::optional<TWHistogram> TWHistogram::histogramForColorFrame(int64_t frame,
                                                               platform::FrameGrabber &movie,
                                                               const platform::FrameImageOptions &attributes,
                                                               const platform::MovieTime &oneFrame)
{
    const std::optional<platform::FramePixels> pixels = framePixelsForFrame(frame, movie, attributes, oneFrame);
    if (!pixels)
        return std::nullopt;
    return histogramFromColorBuffer(*pixels);
}

std::optional<TWHistogram> TWHistogram::histogramForBWFrame(int64_t frame,
                                                            platform::FrameGrabber &movie,
                                                            const platform::FrameImageOptions &attributes,
                                                            const platform::MovieTime &oneFrame)
{
    const std::optional<platform::FramePixels> pixels = framePixelsForFrame(frame, movie, attributes, oneFrame);
    if (!pixels)
        return std::nullopt;
    return histogramFromBWBuffer(*pixels);
}

void TWHistogram::incrementValue(int bucket)
{
    // Other bucket numbers are ignored without notice. The averages do not follow these
    // increments.
    if (bucket >= 0 && bucket < bucketCount)
        ++m_buckets[size_t(bucket)];
}

float TWHistogram::difference(const TWHistogram *other) const
{
    if (!other)
        return 0;
    float sum = 0;
    // A sample that changes bucket counts twice, once where it is missing and once where it is
    // added: 10 moved samples give 20. Two frames of 1920 × 1080 samples differ by at most
    // 4147200, which a float still holds exactly; above 16777216 whole numbers start to be
    // rounded.
    for (int i = 0; i < bucketCount; ++i)
        sum += float(std::llabs(m_buckets[size_t(i)] - other->m_buckets[size_t(i)]));
    return sum;
}

QString TWHistogram::description() const
{
    // Counts appear in bucket order, zeros included, so the position in the text is the bucket
    // index.
    QStringList counts;
    for (const int64_t count : m_buckets)
        counts.append(QString::number(count));
    return QStringLiteral("Histogram: {") + counts.join(QStringLiteral(", ")) + QLatin1Char('}');
}
