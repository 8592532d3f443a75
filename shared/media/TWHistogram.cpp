#include "TWHistogram.h"

#include "Format.h"
#include "SystemLog.h"

#include <QStringList>

#include <cstdlib>

namespace {

// The video-range Y'CbCr to R'G'B' conversion of the 8-bit scale, as terms indexed by component value:
// R = y + red(Cr), G = y - greenFromCb(Cb) - greenFromCr(Cr), B = y + blue(Cb), each computed in double
// precision exactly as the sums of these products, then truncated toward zero.
template<int Levels>
struct ConversionTerms
{
    double luma[Levels];
    double redFromCr[Levels];
    double greenFromCb[Levels];
    double greenFromCr[Levels];
    double blueFromCb[Levels];

    ConversionTerms()
    {
        // Levels 1024 are 10-bit components, brought to the 8-bit scale first.
        const double toEightBit = Levels == 1024 ? 4.0 : 1.0;
        for (int v = 0; v < Levels; ++v) {
            const double value = double(v) / toEightBit;
            luma[v] = (value - 16) * 1.1643835616438356;
            redFromCr[v] = 1.5960267857142858 * (value - 128);
            greenFromCb[v] = 0.39176229009491365 * (value - 128);
            greenFromCr[v] = 0.8129676472377709 * (value - 128);
            blueFromCb[v] = 2.017232142857143 * (value - 128);
        }
    }

    void sample(int y, int cb, int cr, int &red, int &green, int &blue) const
    {
        const double scaled = luma[y];
        red = int(scaled + redFromCr[cr]);
        green = int(scaled - greenFromCb[cb] - greenFromCr[cr]);
        blue = int(scaled + blueFromCb[cb]);
    }
};

const ConversionTerms<256> &eightBitTerms()
{
    static const ConversionTerms<256> terms;
    return terms;
}

const ConversionTerms<1024> &tenBitTerms()
{
    static const ConversionTerms<1024> terms;
    return terms;
}

uint32_t word(const uint8_t *bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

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
    if (pixels.bytesPerRow <= 0 || pixels.height <= 0 || total > pixels.bytes.size())
        return histogram;
    const auto *bytes = reinterpret_cast<const uint8_t *>(pixels.bytes.constData());
    const int64_t step = bitDepth == 10 ? 8 : 4;
    int64_t sumRed = 0;
    int64_t sumGreen = 0;
    int64_t sumBlue = 0;
    auto count = [&](int red, int green, int blue) {
        red &= 0xFF;
        green &= 0xFF;
        blue &= 0xFF;
        ++histogram.m_buckets[size_t(bucketIndex(red, green, blue))];
        sumRed += red;
        sumGreen += green;
        sumBlue += blue;
    };
    if (convertFromYUV && bitDepth == 8) {
        const ConversionTerms<256> &terms = eightBitTerms();
        for (int64_t o = 0; o + 4 <= total; o += 4) {
            int red = 0, green = 0, blue = 0;
            terms.sample(bytes[o + 1], bytes[o], bytes[o + 2], red, green, blue);
            count(red, green, blue);
        }
    } else if (convertFromYUV && bitDepth == 10) {
        const ConversionTerms<1024> &terms = tenBitTerms();
        for (int64_t o = 0; o + 8 <= total; o += 8) {
            const uint32_t first = word(bytes + o);
            const uint32_t second = word(bytes + o + 4);
            int red = 0, green = 0, blue = 0;
            if (o % 16 == 0) // Cb0 Y0 Cr0 in the first word
                terms.sample(int(first >> 10 & 0x3FF), int(first & 0x3FF), int(first >> 20 & 0x3FF), red, green, blue);
            else // Cb2 at the top of the third word, Y4 and Cr2 at the bottom of the fourth
                terms.sample(
                    int(second & 0x3FF), int(first >> 20 & 0x3FF), int(second >> 10 & 0x3FF), red, green, blue);
            count(red, green, blue);
        }
    } else {
        for (int64_t o = 0; o + 4 <= total; o += step)
            count(bytes[o + 1], bytes[o + 2], bytes[o + 3]);
    }
    histogram.m_rAverage = float(double(sumRed) / double(total));
    histogram.m_gAverage = float(double(sumGreen) / double(total));
    histogram.m_bAverage = float(double(sumBlue) / double(total));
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
    const __int128 time = __int128(frame) * oneFrame.timeValue;
    if (time > INT64_MAX || time < INT64_MIN)
        errorText = QStringLiteral("The frame lies beyond the movie's time line.");
    else if (movie.framePixelsAtTime(int64_t(time), oneFrame.timeScale, attributes, pixels, errorText))
        return pixels;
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
    if (bucket >= 0 && bucket < bucketCount)
        ++m_buckets[size_t(bucket)];
}

float TWHistogram::difference(const TWHistogram *other) const
{
    if (!other)
        return 0;
    float sum = 0;
    for (int i = 0; i < bucketCount; ++i)
        sum += float(std::llabs(m_buckets[size_t(i)] - other->m_buckets[size_t(i)]));
    return sum;
}

QString TWHistogram::description() const
{
    QStringList counts;
    for (const int64_t count : m_buckets)
        counts.append(QString::number(count));
    return QStringLiteral("Histogram: {") + counts.join(QStringLiteral(", ")) + QLatin1Char('}');
}
