/*
 * Turns a range of movie time values into frame numbers and writes one line per frame with its
 * histogram difference to the frame before. The movie is opened twice from the same path: once for
 * durations, samples and timecode, once through a grabber that supplies the pixels. The length of
 * one frame must be known before the range can be divided, and the loop then carries each
 * histogram over to the next frame, so that a frame is not grabbed twice. Each return of 1 comes
 * before the first line is written.
 */
#include "PellorinFrameScan.h"

#include "Format.h"
#include "FrameGrabber.h"
#include "PellorinHistogram.h"
#include "SystemLog.h"
#include "TWQuickTime.h"
#include "TextValues.h"

#include <cstdio>
#include <limits>

namespace pellorinframescan {

namespace {

void logError(const QString &text)
{
    platform::SystemLog::writeWithStandardError(text);
}

// floor(numerator ÷ denominator) for a positive denominator.
int64_t floorDivide(__int128 numerator, __int128 denominator)
{
    __int128 quotient = numerator / denominator;
    // Integer division in C++ truncates towards zero, so a negative quotient with a remainder is
    // one too high: -7 ÷ 2 gives -3 and becomes -4.
    if (numerator % denominator != 0 && numerator < 0)
        quotient -= 1;
    // The quotient can exceed 64 bits. Pinning it to the nearest limit keeps its sign and order,
    // where a plain conversion would lose the high bits.
    if (quotient > std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    if (quotient < std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::min();
    return int64_t(quotient);
}

} // namespace

std::optional<platform::MovieTime> oneFrameLength(const platform::Movie &movie)
{
    const std::vector<std::shared_ptr<platform::Track>> videos = movie.tracksOfMediaType(platform::MediaType::video);
    if (videos.empty() || movie.timeScale() <= 0)
        return std::nullopt;
    const platform::Track &video = *videos.front();
    // The media time shown at movie time 0 need not be 0, because an edit list can start a track
    // later in its media.
    const std::optional<int64_t> shown = video.mediaTimeAtMovieTime(platform::MovieTime(0, movie.timeScale()));
    if (!shown)
        return std::nullopt;
    const std::optional<uint32_t> sample = video.sampleIndexAtMediaTime(*shown);
    // The step needs a following sample, so a movie with a single frame has no frame length.
    if (!sample || *sample + 1 >= video.sampleCount())
        return std::nullopt;
    const int64_t length = video.sampleDecodeTime(*sample + 1) - *shown;
    // run() divides by values built from this length and this scale, and floorDivide() needs a
    // positive denominator.
    if (length <= 0 || video.mediaTimeScale() <= 0)
        return std::nullopt;
    return platform::MovieTime(length, video.mediaTimeScale());
}

int run(const QStringList &arguments)
{
    // The search skips only the program name, so the option counts in whatever place it stands
    // after it.
    const bool timing = arguments.mid(1).contains(QStringLiteral("-timing"));
    // Four entries are needed: program, movie, start and end. The timing request needs no range.
    if (arguments.size() <= 3 && !timing) {
        logError(QStringLiteral("Invalid argument count"));
        return 1;
    }
    const QString path = arguments.value(1);
    if (!platform::Movie::canOpen(path)) {
        logError(QStringLiteral("Error: Cannot initialize QuickTime movie"));
        return 1;
    }
    const platform::Movie::OpenResult opened = platform::Movie::open(path);
    // A movie that passed canOpen() can still fail here, and then the reason comes from the error
    // text of open().
    if (!opened.movie) {
        logError(platform::format(QStringLiteral("Error: Unable to load movie - %@"), opened.errorText));
        return 1;
    }
    const platform::Movie &movie = *opened.movie;
    if (timing) {
        int timebase = 0;
        bool ntsc = false;
        bool dropFrame = false;
        TWQuickTime::getTimingInfoForMovie(movie, &timebase, &ntsc, &dropFrame);
        std::printf("%i %i %i", timebase, ntsc ? 1 : 0, dropFrame ? 1 : 0);
        std::fflush(stdout);
        return 0;
    }

    const platform::MovieTime duration = movie.duration();
    const int64_t start = platform::integerValue(arguments[2]);
    int64_t end = platform::integerValue(arguments[3]);
    const bool toTheEnd = end >= duration.timeValue;
    if (toTheEnd)
        end = duration.timeValue;

    const std::optional<platform::MovieTime> oneFrame = oneFrameLength(movie);
    if (!oneFrame) {
        logError(QStringLiteral("Error: Stepping one frame from the movie's start does not advance, so the "
                                "length of a frame is 0 and the range cannot be divided into frames"));
        return 1;
    }
    platform::FrameGrabber grabber;
    QString errorText;
    if (!grabber.open(path, errorText)) {
        logError(platform::format(QStringLiteral("Error: Unable to load movie - %@"), errorText));
        return 1;
    }

    // Frame numbers and time values: frame i starts at i × one frame.
    const __int128 frameInMovieUnits = __int128(oneFrame->timeValue) * duration.timeScale; // ÷ media scale
    // With a frame of 1001 in a media scale of 30000 and a movie scale of 1000, start 1836 gives
    // 55080000 ÷ 1001000, frame 55, while 1835 gives frame 54.
    const int64_t firstFrame = floorDivide(__int128(start) * oneFrame->timeScale, frameInMovieUnits);
    // A range to the end takes the grabber's count, because a duration rounded to whole units can
    // divide to one frame too few: 2001 ÷ 33.37 gives 59 for a movie of 60.
    int64_t endFrame
        = toTheEnd ? grabber.frameCount() : floorDivide(__int128(end) * oneFrame->timeScale, frameInMovieUnits);
    endFrame = std::min(endFrame, grabber.frameCount());
    auto startTimeValue = [&](int64_t frame) {
        // Negating before and after turns the floor into a ceiling: frame 55 at 1835.17 becomes
        // 1836. Rounded down, 1835 given back as a start would select frame 54.
        return -floorDivide(-__int128(frame) * frameInMovieUnits, oneFrame->timeScale); // rounded up
    };

    platform::FrameImageOptions attributes;
    attributes.size = QSize(100, 75);
    std::optional<TWHistogram> previous;
    bool havePrevious = false;
    for (int64_t frame = std::max<int64_t>(firstFrame, 0); frame < endFrame; ++frame) {
        // The frame's time: the first time unit at or after its start.
        const int64_t timeValue = startTimeValue(frame);
        const QByteArray timecode
            = TWQuickTime::timecodeAtTime(platform::MovieTime(timeValue, duration.timeScale), movie).toUtf8();
        // Frame 0 has no frame before it. It leaves havePrevious unset, so frame 1 grabs frame 0
        // itself.
        if (frame == 0) {
            std::printf("0 0 0 %s\n", timecode.constData());
            std::fflush(stdout);
            continue;
        }
        std::optional<TWHistogram> current = TWHistogram::histogramForColorFrame(frame, grabber, attributes, *oneFrame);
        // Only the first compared frame needs this extra grab. It makes a scan that starts
        // mid-movie give the same difference there as a scan from the start.
        if (!havePrevious)
            previous = TWHistogram::histogramForColorFrame(frame - 1, grabber, attributes, *oneFrame);
        // A frame that could not be grabbed yields 0 here and again for the frame after it, since
        // both sides are needed.
        const uint32_t difference = current && previous ? current->difference(&*previous) : 0;
        std::printf(
            "%i %lli %i %s\n", int(frame), static_cast<long long>(timeValue), int(difference), timecode.constData());
        // Output to a pipe is block buffered, so without the flush a reader would get the lines
        // late and in bunches.
        std::fflush(stdout);
        previous = std::move(current);
        havePrevious = true;
    }
    return 0;
}

} // namespace pellorinframescan
