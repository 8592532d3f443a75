/*
 * Scans one time range of a movie for wrong mattes, luma outside the reference levels and flash
 * frames, and reports frame by frame. startScanning() attaches the asset to the thread, connects
 * to the process that publishes the movie's name, if there is one, and runs scan(). That pulls
 * frames from a FramePrefetcher, gives them to the enabled checks, and for each result first sends
 * a message and then prints a line. A failed send ends the scan, so a line is printed only after
 * its message went through or when there is no connection. The checks are const and work on one
 * picture at a time; what spans frames lives in the flash detector.
 */
#include "TWFrameScan.h"

#include "Format.h"
#include "FramePrefetcher.h"
#include "FrameReader.h"
#include "NamedConnection.h"
#include "SystemLog.h"
#include "TWAVFoundation.h"
#include "TWFlashFrameDetector.h"
#include "TWHistogram.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace vantryframescan {

namespace {

// A trailing colon marks a message that takes an argument; the finished message has none and is
// sent with an empty QVariant.
const QString frameProcessedSelector = QStringLiteral("frameProcessed:");
const QString frameProcessingFinishedSelector = QStringLiteral("frameProcessingFinished");
const QString frameProcessingFailedSelector = QStringLiteral("frameProcessingFailedWithError:");
const QString callbackSelector = QStringLiteral("callback:");

bool isTenBit(const platform::FramePixels &pixels)
{
    // The buffer's own layout decides how its bytes are read, not the bit depth that was asked
    // for.
    return pixels.layout == platform::FramePixelLayout::YUV422_v210;
}

uint32_t word(const uint8_t *bytes)
{
    // Putting the word together byte by byte gives the little-endian value on any host and needs
    // no alignment.
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// The luma of pixel x in a v210 row: six pixels per 16-byte group, Y0 in bits 10-19 of the first word,
// Y1 and Y2 in bits 0-9 and 20-29 of the second, Y3 in bits 10-19 of the third, Y4 and Y5 in bits 0-9
// and 20-29 of the fourth.
int v210Luma(const uint8_t *row, int64_t x)
{
    // Pixel 10 lies in the second group, at byte 16, and is its pixel 4, so it comes from the word
    // at byte 28 of the row.
    const uint8_t *group = row + (x / 6) * 16;
    switch (x % 6) {
    case 0:
        return int(word(group) >> 10 & 0x3FF);
    case 1:
        return int(word(group + 4) & 0x3FF);
    case 2:
        return int(word(group + 4) >> 20 & 0x3FF);
    case 3:
        return int(word(group + 8) >> 10 & 0x3FF);
    case 4:
        return int(word(group + 12) & 0x3FF);
    default:
        return int(word(group + 12) >> 20 & 0x3FF);
    }
}

// Calls f with the luma of every pixel of the picture, row by row.
template<typename Function>
void forEachLuma(const platform::FramePixels &pixels, Function f)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(pixels.bytes.constData());
    const int width = pixels.width;
    // A buffer smaller than its stated size gives no calls at all, so callers must cope with zero
    // samples.
    if (pixels.bytesPerRow <= 0 || int64_t(pixels.bytesPerRow) * pixels.height > pixels.bytes.size())
        return;
    for (int y = 0; y < pixels.height; ++y) {
        const uint8_t *row = bytes + int64_t(y) * pixels.bytesPerRow;
        if (!isTenBit(pixels)) {
            // In the 8-bit layout chroma and luma bytes alternate, chroma first, so pixel x has
            // its luma at byte 2x + 1. The second condition keeps a short row from running into
            // the next one.
            for (int x = 0; x < width && 2 * x + 1 < pixels.bytesPerRow; ++x)
                f(int(row[2 * x + 1]));
            continue;
        }
        int x = 0;
        // Full groups are decoded from four words loaded once; the last one to five pixels of a
        // width that is not a multiple of six go through v210Luma() below.
        for (; x + 6 <= width; x += 6) {
            const uint8_t *group = row + (x / 6) * 16;
            const uint32_t w0 = word(group), w1 = word(group + 4), w2 = word(group + 8), w3 = word(group + 12);
            f(int(w0 >> 10 & 0x3FF));
            f(int(w1 & 0x3FF));
            f(int(w1 >> 20 & 0x3FF));
            f(int(w2 >> 10 & 0x3FF));
            f(int(w3 & 0x3FF));
            f(int(w3 >> 20 & 0x3FF));
        }
        for (; x < width; ++x)
            f(v210Luma(row, x));
    }
}

int blackLevel(const platform::FramePixels &pixels)
{
    // Black in video range: 16 at 8 bits and, with two more bits, 64 at 10 bits. Samples at or
    // below it count as black in the matte scans.
    return isTenBit(pixels) ? 64 : 16;
}

void writeStandardOutput(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // Flushing after each line lets a process reading the pipe follow the scan as it goes, instead
    // of getting the lines in large blocks.
    std::fflush(stdout);
}

QByteArray problemLine(uint64_t frame, const QString &timecode, const platform::MovieTime &time, const QString &text)
{
    // The fields are frame, timecode, time value, time scale and text, joined by "@". Frame 120 at
    // 2880/600 begins with "120@", and its time fields read "2880@600". The text comes last and
    // may hold several problems.
    return platform::format(QStringLiteral("%u@%s@%llu@%d@%s\n"),
                            uint32_t(frame),
                            timecode.toUtf8(),
                            uint64_t(time.timeValue),
                            time.timeScale,
                            text.toUtf8())
        .toUtf8();
}

} // namespace

uint64_t frameNumberAt(const platform::MovieTime &time, double rate)
{
    // Times at or before zero count as frame 0, which also covers a lead that begins ahead of the
    // movie's start.
    if (time.timeScale <= 0 || time.timeValue <= 0 || rate <= 0)
        return 0;
    // The product of a frame's start time and the rate lies within a rounding error of a whole number.
    const double frames = double(time.timeValue) / double(time.timeScale) * rate;
    // Without the small addition, a product such as 2.9999999999 would be cut to frame 2 although
    // the time is the start of frame 3.
    return uint64_t(std::floor(frames + 1e-6));
}

TWFrameScan::TWFrameScan() = default;
TWFrameScan::~TWFrameScan() = default;

void TWFrameScan::print(const QByteArray &line)
{
    if (m_output)
        m_output(line);
    else
        writeStandardOutput(line);
}

bool TWFrameScan::send(const QString &selector, const QVariant &argument)
{
    if (!m_connection)
        return true; // no one publishes the name: the results go to standard output only
    QString errorText;
    if (m_connection->send(selector, argument, errorText))
        return true;
    // The failure is logged here, so callers need only stop and pass the false on.
    platform::SystemLog::write(platform::format(QStringLiteral("Exception: %@"), errorText));
    return false;
}

bool TWFrameScan::connect()
{
    const QString name = QStringLiteral("Vantry - ") + m_filename;
    platform::NamedConnection::Lookup lookup = platform::NamedConnection::lookUp(name, m_replyTimeout);
    bool answers = false;
    QString errorText = lookup.errorText;
    // A connection is kept only when the question comes back without an error. When nobody
    // publishes the name, m_connection stays empty and send() then succeeds without doing
    // anything; the remaining outcomes are failures that stop the scan before the first frame.
    if (lookup.status == platform::NamedConnection::LookupStatus::Connected
        && lookup.connection->respondsToSelector(frameProcessedSelector, answers, errorText)) {
        m_connection = std::move(lookup.connection);
    } else if (lookup.status != platform::NamedConnection::LookupStatus::NoEndpoint) {
        platform::SystemLog::write(platform::format(QStringLiteral("Exception: %@"), errorText));
        print(QByteArrayLiteral("ERR:Unable to connect to owning process\n"));
        return false;
    }
    const platform::MovieTime duration = m_asset ? m_asset->duration() : platform::MovieTime();
    // The greeting goes out in this order and stops at the first message that fails. The time
    // range is written with its duration first and its start second: ten seconds from second 2 in
    // a scale of 600 reads "timerange: 6000,600 - 1200, 600".
    return send(callbackSelector, QStringLiteral("init"))
           && send(callbackSelector,
                   platform::format(QStringLiteral("timerange: %lli,%i - %lli, %i"),
                                    m_timeRange.duration.timeValue,
                                    m_timeRange.duration.timeScale,
                                    m_timeRange.time.timeValue,
                                    m_timeRange.time.timeScale))
           && send(callbackSelector,
                   platform::format(QStringLiteral("duration: %lli %i"), duration.timeValue, duration.timeScale))
           && send(callbackSelector, platform::format(QStringLiteral("args: %@"), QVariant(m_arguments)));
}

void TWFrameScan::startScanning()
{
    // Cleared first, so that an early return, a failed message or an exception leaves the scan
    // marked as not complete.
    m_scanComplete = false;
    // The asset has to belong to this thread before connect() asks for its duration and scan() for
    // its tracks.
    if (m_asset && !m_asset->attachToCurrentThread()) {
        platform::SystemLog::write(QStringLiteral("Exception: the movie is in use by another thread"));
        return;
    }
    try {
        if (connect() && scan())
            m_scanComplete = true;
    } catch (const std::exception &exception) {
        platform::SystemLog::write(platform::format(QStringLiteral("Exception: %s"), exception.what()));
    }
    // Reached after success, failure and a caught exception alike, so the connection does not
    // outlive the scan.
    m_connection.reset();
}

bool TWFrameScan::scan()
{
    const double rate = m_asset ? TWAVFoundation::fpsForAsset(*m_asset) : 0.0;
    const bool hasVideo = m_asset && !m_asset->tracksOfMediaType(platform::MediaType::video).empty();
    platform::FrameReader &reader = m_reader;
    QString errorText;
    bool readerFailed = false;
    // Without a video track or a usable rate no frame is read, and the scan goes straight to the
    // finished message.
    if (hasVideo && rate > 0) {
        // A reader that has already been opened is used as it is; only one in the Invalid state is
        // opened here.
        if (reader.status() == platform::FrameReader::Status::Invalid && !reader.open(m_filename, errorText)) {
            readerFailed = true;
        } else {
            // The detector also counts a length below 1 as 1, so the lead covers the frames it
            // really looks back on.
            const int64_t length = std::max<int64_t>(m_flashFrameLength, 1);
            const int32_t scale = m_timeRange.duration.timeScale;
            // L frames in front of the range, for the flash detection, and the range itself.
            const int64_t lead = std::llround(double(length) / rate * double(scale));
            const platform::MovieTime start = m_timeRange.time.convertedTo(scale) - platform::MovieTime(lead, scale);
            const platform::FramePixelLayout layout
                = m_bitDepth == 10 ? platform::FramePixelLayout::YUV422_v210 : platform::FramePixelLayout::YUV422_2vuy;
            // The start moves back by the lead and the duration grows by the same amount, so the
            // end of the range stays where it was.
            readerFailed = !reader.startReading(
                layout, start.convertedTo(scale).timeValue, m_timeRange.duration.timeValue + lead, scale);
        }
        if (!readerFailed) {
            TWFlashFrameDetector flash(m_flashFrameLength, m_flashFrameSensitivity, rate);
            // The prefetcher starts reading as soon as it exists, so it comes after
            // startReading(). From here on the reader is left to its thread. The early returns
            // below run its destructor, which waits for that thread.
            FramePrefetcher frames(reader);
            platform::FramePixels pixels;
            while (frames.next(pixels)) {
                QStringList problems;
                if (m_enforceAspectRatio)
                    problems += checkAspectRatio(pixels);
                if (m_shouldCheckLuma)
                    problems += checkLuma(pixels);
                const platform::MovieTime time(pixels.timeValue, pixels.timeScale);
                const uint64_t frame = frameNumberAt(time, rate);
                if (m_shouldCheckFlashFrames) {
                    // Counts whole rows, padding included. The detector's thresholds scale with
                    // this number.
                    const int64_t totalBytes = int64_t(pixels.bytesPerRow) * pixels.height;
                    const TWHistogram histogram
                        = TWHistogram::histogramFromColorBuffer(pixels, true, m_bitDepth == 10 ? 10 : 8);
                    for (const TWFlashFrameDetector::Report &report :
                         flash.addFrame(histogram, int64_t(frame), time, totalBytes)) {
                        // A flash in the frames read ahead of the range belongs to the scanner of the stretch
                        // before.
                        if (!m_timeRange.contains(report.time))
                            continue;
                        const QString timecode = TWAVFoundation::timecodeAtTime(report.time, *m_asset, m_timecodeStart);
                        QVariantMap message{{QStringLiteral("frame"), qint64(report.frame)},
                                            {QStringLiteral("timecode"), timecode},
                                            {QStringLiteral("val"), qint64(report.time.timeValue)},
                                            {QStringLiteral("timescale"), report.time.timeScale},
                                            {QStringLiteral("errors"), QStringList{report.text}}};
                        if (!report.info.isEmpty())
                            message.insert(QStringLiteral("info"), report.info);
                        if (!send(frameProcessedSelector, message))
                            return false;
                        print(problemLine(uint64_t(report.frame), timecode, report.time, report.text));
                    }
                }
                // Flash frames were dealt with above and do not enter here: this branch tells of
                // the current frame's matte and luma problems alone. Several problems share one
                // line, joined by "#", while the message carries them as a list.
                if (!problems.isEmpty() && m_timeRange.contains(time)) {
                    const QString timecode = TWAVFoundation::timecodeAtTime(time, *m_asset, m_timecodeStart);
                    const QVariantMap message{{QStringLiteral("frame"), qint64(frame)},
                                              {QStringLiteral("timecode"), timecode},
                                              {QStringLiteral("val"), qint64(time.timeValue)},
                                              {QStringLiteral("timescale"), time.timeScale},
                                              {QStringLiteral("errors"), problems}};
                    if (!send(frameProcessedSelector, message))
                        return false;
                    print(problemLine(frame, timecode, time, problems.join(QLatin1Char('#'))));
                } else {
                    if (!send(frameProcessedSelector, QVariantMap{{QStringLiteral("frame"), qint64(frame)}}))
                        return false;
                    print(QByteArray::number(uint32_t(frame)) + QByteArrayLiteral("@No errors\n"));
                }
            }
            if (m_shouldCheckFlashFrames) {
                for (const TWFlashFrameDetector::Report &report : flash.finish()) {
                    if (!m_timeRange.contains(report.time))
                        continue;
                    // A flash in the last frames of the range is told only now; it reaches the document too.
                    const QString timecode = TWAVFoundation::timecodeAtTime(report.time, *m_asset, m_timecodeStart);
                    const QVariantMap message{{QStringLiteral("frame"), qint64(report.frame)},
                                              {QStringLiteral("timecode"), timecode},
                                              {QStringLiteral("val"), qint64(report.time.timeValue)},
                                              {QStringLiteral("timescale"), report.time.timeScale},
                                              {QStringLiteral("errors"), QStringList{report.text}}};
                    if (!send(frameProcessedSelector, message))
                        return false;
                    print(problemLine(uint64_t(report.frame), timecode, report.time, report.text));
                }
            }
            // next() has returned false by now, so the prefetcher has already copied the reader's
            // final status and error text. Asked earlier, it would still answer Reading.
            readerFailed = frames.status() == platform::FrameReader::Status::Failed;
            errorText = frames.errorText();
        }
    }
    if (readerFailed) {
        const QVariantMap error{
            {QStringLiteral("description"), QStringLiteral("The movie's frames could not be read.")},
            {QStringLiteral("failureReason"), errorText}};
        // The result tells whether the message got through, not whether the movie could be read: a
        // read failure that was passed on still counts as a completed scan.
        return send(frameProcessingFailedSelector, error);
    }
    return send(frameProcessingFinishedSelector, QVariant());
}

QStringList TWFrameScan::checkLuma(const platform::FramePixels &pixels) const
{
    // How often each luma value occurs in the picture; four tallies, so that equal neighbours do not wait
    // for each other.
    const bool tenBit = isTenBit(pixels);
    const int levels = tenBit ? 1024 : 256;
    // The four tallies lie one after the other: at 8 bits value 20 is counted at index 20, 276,
    // 532 or 788, and the sums are formed after the picture has been read.
    std::vector<int64_t> tallies(size_t(4 * levels), 0);
    int64_t samples = 0;
    // The direct loop needs full rows and a full buffer, because it indexes without further
    // checks. Other pictures take the general path below, which checks bounds itself.
    if (!tenBit && pixels.bytesPerRow >= 2 * pixels.width
        && int64_t(pixels.bytesPerRow) * pixels.height <= pixels.bytes.size()) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(pixels.bytes.constData());
        for (int y = 0; y < pixels.height; ++y) {
            const uint8_t *luma = bytes + int64_t(y) * pixels.bytesPerRow + 1;
            int x = 0;
            for (; x + 4 <= pixels.width; x += 4) {
                // The pointer already stands on the first luma byte, so the next pixels are 2, 4
                // and 6 bytes further on.
                ++tallies[luma[2 * x]];
                ++tallies[size_t(256 + luma[2 * x + 2])];
                ++tallies[size_t(512 + luma[2 * x + 4])];
                ++tallies[size_t(768 + luma[2 * x + 6])];
            }
            for (; x < pixels.width; ++x)
                ++tallies[luma[2 * x]];
        }
        samples = int64_t(pixels.width) * pixels.height;
    } else {
        int lane = 0;
        forEachLuma(pixels, [&](int value) {
            ++tallies[size_t(lane * levels + value)];
            // Goes through lanes 0, 1, 2, 3 and back to 0.
            lane = (lane + 1) & 3;
            ++samples;
        });
    }
    int64_t whiteCount = 0;
    int64_t blackCount = 0;
    int64_t whiteMost = 0;
    int64_t blackLeast = levels - 1;
    for (int value = 0; value < levels; ++value) {
        const int64_t count = tallies[size_t(value)] + tallies[size_t(levels + value)]
                              + tallies[size_t(2 * levels + value)] + tallies[size_t(3 * levels + value)];
        if (count == 0)
            continue;
        // Values equal to a reference level are within limits; only those beyond it count.
        if (value > m_refWhite) {
            whiteCount += count;
            whiteMost = value;
        } else if (value < m_refBlack) {
            blackCount += count;
            blackLeast = std::min<int64_t>(blackLeast, value);
        }
    }
    QStringList problems;
    // Percentages of the picture's luma samples.
    if (blackCount > 0 && blackLeast < m_refBlack)
        problems.append(platform::format(
            QStringLiteral("Blacks too low (%i, %0.2f%%)"), blackLeast, 100.0 * double(blackCount) / double(samples)));
    if (whiteCount > 0 && whiteMost > m_refWhite)
        problems.append(platform::format(
            QStringLiteral("Whites too high (%i, %0.2f%%)"), whiteMost, 100.0 * double(whiteCount) / double(samples)));
    return problems;
}

int64_t TWFrameScan::rowSamples(const platform::FramePixels &pixels) const
{
    if (!isTenBit(pixels))
        return pixels.width;
    // One value per 8 bytes of the picture: pixels 0 and 3 of each group of six.
    const int64_t groups = pixels.width / 6;
    const int64_t rest = pixels.width % 6;
    // A width of 1280 has 213 full groups and 2 pixels over: 426 + 1 = 427 values. Pixel 3 of the
    // last group exists only from a rest of 4 on.
    return 2 * groups + (rest > 0 ? 1 : 0) + (rest > 3 ? 1 : 0);
}

void TWFrameScan::scanPixelRow(const platform::FramePixels &pixels,
                               int64_t row,
                               int64_t &blackPixels,
                               int64_t &nonBlackPixels) const
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(pixels.bytes.constData());
    const int64_t rowBytes = pixels.bytesPerRow;
    // The smaller of the stated and the real size is the bound, so a short buffer ends the scan
    // with a log entry and keeps the counts made so far. The counts are added to what the caller
    // passes in, which lets several rows be summed.
    const int64_t bufferBytes = std::min<int64_t>(rowBytes * pixels.height, pixels.bytes.size());
    const int level = blackLevel(pixels);
    if (!isTenBit(pixels)) {
        // Runs over the whole row length, padding included, the same basis as the 8-bit tolerance
        // in checkAspectRatio().
        for (int64_t o = row * rowBytes + 1; o < (row + 1) * rowBytes; o += 2) {
            if (o >= bufferBytes) {
                platform::SystemLog::write(
                    platform::format(QStringLiteral("Error: %li beyond bounds %li"), o, rowBytes * pixels.height));
                return;
            }
            if (bytes[o] <= level)
                ++blackPixels;
            else
                ++nonBlackPixels;
        }
        return;
    }
    // Steps of 8 bytes land on the first and third word of a group, where pixels 0 and 3 have
    // their luma in the same bits. The test on x ends the row before its padding.
    for (int64_t o = row * rowBytes, x = 0; o < (row + 1) * rowBytes && x < pixels.width; o += 8, x += 3) {
        if (o + 7 >= bufferBytes) {
            platform::SystemLog::write(
                platform::format(QStringLiteral("Error: %i beyond bounds %li"), o, rowBytes * pixels.height));
            return;
        }
        // Takes bits 10-19 of the word: the low four bits of byte 2 are the top of the value and
        // the upper six of byte 1 the rest. Bytes 144 and 1 give 64 + 36 = 100.
        const int value = (bytes[o + 2] & 15) * 64 | bytes[o + 1] / 4;
        if (value <= level)
            ++blackPixels;
        else
            ++nonBlackPixels;
    }
}

void TWFrameScan::scanPixelColumn(const platform::FramePixels &pixels,
                                  int64_t column,
                                  int64_t &blackPixels,
                                  int64_t &nonBlackPixels) const
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(pixels.bytes.constData());
    const int64_t rowBytes = pixels.bytesPerRow;
    const int64_t bufferBytes = std::min<int64_t>(rowBytes * pixels.height, pixels.bytes.size());
    const int level = blackLevel(pixels);
    if (column < 0 || column >= pixels.width) {
        // A column outside the picture holds no samples (its bytes would belong to the next row).
        platform::SystemLog::write(
            platform::format(QStringLiteral("Error: %li beyond bounds %li"), column, int64_t(pixels.width)));
        return;
    }
    // The last row is left out, so a column of a 1080-row picture gives 1079 samples.
    for (int64_t y = 0; y + 1 < pixels.height; ++y) {
        const uint8_t *row = bytes + y * rowBytes;
        int value = 0;
        if (!isTenBit(pixels)) {
            const int64_t o = y * rowBytes + 2 * column + 1;
            if (o >= bufferBytes) {
                platform::SystemLog::write(
                    platform::format(QStringLiteral("Error: %li beyond bounds %li"), o, rowBytes * pixels.height));
                return;
            }
            value = bytes[o];
        } else {
            const int64_t o = y * rowBytes + (column / 6) * 16;
            // The whole 16-byte group has to lie inside the buffer, since v210Luma() may read any
            // of its four words, depending on the column.
            if (o + 15 >= bufferBytes) {
                platform::SystemLog::write(
                    platform::format(QStringLiteral("Error: %i beyond bounds %li"), o, rowBytes * pixels.height));
                return;
            }
            value = v210Luma(row, column);
        }
        if (value <= level)
            ++blackPixels;
        else
            ++nonBlackPixels;
    }
}

namespace {

// One pair of opposite mattes: above and below the picture (lines are rows) or left and right of it (lines
// are columns). count(first, last, black) counts the black, or the non-black, samples of lines first to last.
struct MatteSides
{
    QString near;               // the side at line 0: "Upper" or "Left"
    QString far;                // the side at the last line: "Lower" or "Right"
    int64_t lines = 0;          // rows or columns of the frame
    int64_t expected = 0;       // lines of each expected matte, less the inset
    int64_t matteTolerance = 0; // non-black samples a whole matte may hold
    int64_t lineTolerance = 0;  // black samples above which a line counts as matte
    double someShare = 0;       // share of the limit from which a larger matte is reported
};

QStringList checkMatteSides(const MatteSides &sides, const std::function<int64_t(int64_t, int64_t, bool)> &count)
{
    QStringList problems;
    // For 1080 rows and a share of 0.12, limit is 216, mostly is 195 and some is 26.
    const int64_t limit = int64_t(std::ceil(0.2 * double(sides.lines)));
    const int64_t mostly = int64_t(std::ceil(0.9 * double(limit)));
    const int64_t some = int64_t(std::ceil(sides.someShare * double(limit)));
    // Consecutive matte lines from `from` on, at most `limit`. A frame taken over by black (a fade) reaches
    // `mostly` and is not reported.
    auto blackLines = [&](int64_t from, int64_t direction) {
        int64_t lines = 0;
        for (int64_t line = from; lines < limit; line += direction) {
            // The first line without enough black samples ends the count, so black areas further
            // into the picture do not add to a matte.
            if (count(line, line, true) <= sides.lineTolerance)
                break;
            ++lines;
        }
        return lines;
    };
    const int64_t e = sides.expected;
    // The expected matte is judged as one area. When it holds too much picture, its size is not
    // looked at, so a side gives at most one problem.
    if (e > 0 && count(0, e - 1, false) > sides.matteTolerance) {
        problems.append(sides.near + QStringLiteral(" matte area is not completely black"));
    } else {
        const int64_t c = blackLines(e, 1);
        // With 1080 rows this reports 26 to 194 extra rows. For larger frames some passes 30, and
        // then the fixed limit decides: 1920 columns with a share of 0.1 give some = 39, but 31
        // columns are enough.
        if (c < mostly && (c > 30 || c >= some))
            problems.append(sides.near + QStringLiteral(" matte area is larger than expected"));
    }
    // The far count starts at the first line inside the expected matte and needs one line more.
    const int64_t first = sides.lines - e;
    if (first < sides.lines && count(first, sides.lines - 1, false) > sides.matteTolerance) {
        problems.append(sides.far + QStringLiteral(" matte area is not completely black"));
        return problems;
    }
    const int64_t c = blackLines(first, -1);
    // With 1080 rows and 60 expected, the count starts at row 1020, itself part of the expected
    // matte. A count of 27 therefore means 26 rows too many, which is why this side compares with
    // > and the near side with >=.
    if (c < mostly && (c > 30 || c > some))
        problems.append(sides.far + QStringLiteral(" matte area is larger than expected"));
    return problems;
}

} // namespace

QStringList TWFrameScan::checkAspectRatio(const platform::FramePixels &pixels) const
{
    const double a = m_aspectRatio;
    if (a <= 0 || pixels.width <= 0 || pixels.height <= 0)
        return {};
    const int64_t width = pixels.width;
    const int64_t height = pixels.height;
    // The height left over when the picture fills the width: 1920 × 1080 with a ratio of 2.4
    // leaves 1080 - 800 = 280 rows. A negative value means the picture is narrower than the frame,
    // and the mattes are at its sides.
    const double m = double(height) - double(width) / a;
    MatteSides sides;
    if (m >= 0) {
        // Mattes above and below the picture. Tolerance for a matte and for one row: 30 % of the row's bytes
        // at 8 bits (60 % of its samples), the same share of the samples a 10-bit row scan takes.
        const int64_t equivalentRowBytes = isTenBit(pixels) ? 2 * rowSamples(pixels) : int64_t(pixels.bytesPerRow);
        // An 8-bit row of 3840 bytes gives 1152 of its 1920 samples. A 10-bit row of the same
        // width is scanned at 640 samples and gives 384, again 60 %.
        const int64_t t = int64_t(std::ceil(0.3 * double(equivalentRowBytes)));
        // Six rows next to the picture are taken off the expected matte, so a soft edge there does
        // not make it impure. With 280 spare rows, 140 - 6 = 134 are expected, and an exact matte
        // adds only the 6 rows to the upper count, well below the 26 that would be reported.
        sides = {QStringLiteral("Upper"),
                 QStringLiteral("Lower"),
                 height,
                 std::max<int64_t>(int64_t(std::floor(m * 0.5)) - 6, 0),
                 t,
                 t,
                 0.12};
        return checkMatteSides(sides, [&](int64_t first, int64_t last, bool black) {
            int64_t blackPixels = 0;
            int64_t nonBlackPixels = 0;
            for (int64_t row = first; row <= last; ++row)
                scanPixelRow(pixels, row, blackPixels, nonBlackPixels);
            return black ? blackPixels : nonBlackPixels;
        });
    }
    // Mattes left and right of the picture: 30 % of a column's samples, per column and per matte column.
    const int64_t e = std::max<int64_t>(int64_t(std::floor((double(width) - a * double(height)) * 0.5)) - 6, 0);
    sides = {QStringLiteral("Left"),
             QStringLiteral("Right"),
             width,
             e,
             int64_t(std::ceil(0.3 * double(height) * double(e))),
             int64_t(std::ceil(0.3 * double(height))),
             0.1};
    return checkMatteSides(sides, [&](int64_t first, int64_t last, bool black) {
        int64_t blackPixels = 0;
        int64_t nonBlackPixels = 0;
        // The counts start at zero for each call and add up over the columns, so one function
        // serves both the single-line and the whole-matte questions of checkMatteSides().
        for (int64_t column = first; column <= last; ++column)
            scanPixelColumn(pixels, column, blackPixels, nonBlackPixels);
        return black ? blackPixels : nonBlackPixels;
    });
}

} // namespace vantryframescan
