/*
 * Turns frame differences into edit points and converts between movie time and frame numbers. The
 * slider value becomes a threshold, and detectEditPoints walks the sorted frames once, comparing
 * each magnitude with it and asking the clock for the frame number of each hit. The clock works in
 * whole-number fractions, not floating point, so long movies do not drift. Thumbnails and progress
 * reports go through the callbacks in the parameters, on the calling thread.
 */
#include "PellorinSceneDetect.h"

#include "Movie.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace pellorin {

namespace {

int64_t saturated(__int128 value)
{
    if (value > std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    if (value < std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::min();
    return int64_t(value);
}

// C++ division cuts toward zero, so an inexact negative quotient is lowered by one: -7 / 2 gives
// -3, then -4.
__int128 floorDivision(__int128 numerator, __int128 denominator)
{
    __int128 quotient = numerator / denominator;
    if (numerator % denominator != 0 && ((numerator < 0) != (denominator < 0)))
        --quotient;
    return quotient;
}

} // namespace

uint64_t thresholdForSensitivity(double sliderValue)
{
    const double difference = std::trunc(kThresholdBase - sliderValue);
    // NaN, infinity and values near the 64-bit limit cannot be cast to an integer, so they get the
    // highest threshold, which no difference exceeds.
    if (!std::isfinite(difference) || std::fabs(difference) >= 9.2e18)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(static_cast<int64_t>(difference));
}

QSize thumbnailSize(const QSize &naturalSize)
{
    if (naturalSize.width() <= 0 || naturalSize.height() <= 0)
        return QSize();
    const double w = naturalSize.width();
    const double h = naturalSize.height();
    // Rounding to float drops the tiny error of the double arithmetic, so an exact 3:2 movie gives
    // 40 and not a hair more. A 640 × 480 movie gives 45, too high, and becomes 53 × 40 instead.
    const double heightAtFullWidth = float(h / w * kThumbnailBox.width());
    if (heightAtFullWidth > kThumbnailBox.height())
        return QSize(std::max(1, int(std::lround(w / h * kThumbnailBox.height()))), kThumbnailBox.height());
    return QSize(kThumbnailBox.width(), std::max(1, int(std::lround(heightAtFullWidth))));
}

MovieFrameClock::MovieFrameClock(int32_t timeScale, int64_t rateNumerator, int64_t rateDenominator)
    : m_timeScale(timeScale)
    , m_numerator(rateNumerator)
    , m_denominator(rateDenominator)
{}

MovieFrameClock MovieFrameClock::forMovie(const platform::Movie &movie)
{
    const auto videos = movie.tracksOfMediaType(platform::MediaType::video);
    if (videos.empty() || !videos.front()->hasMedia())
        return MovieFrameClock(movie.timeScale(), 0, 0);
    const platform::Track &video = *videos.front();
    const int64_t numerator = int64_t(video.sampleCount()) * video.mediaTimeScale();
    return MovieFrameClock(movie.timeScale(), numerator, video.mediaDuration().timeValue);
}

int64_t MovieFrameClock::frameAtTime(int64_t timeValue) const
{
    if (m_numerator <= 0 || m_denominator <= 0 || m_timeScale <= 0)
        return 0;
    // The products are formed in 128 bits, as they can outgrow 64. With 24 fps and scale 1000,
    // time 41667 gives 1000008 / 1000, frame 1000.
    return saturated(floorDivision(__int128(timeValue) * m_numerator, __int128(m_timeScale) * m_denominator));
}

int64_t MovieFrameClock::startOfFrame(int64_t frame) const
{
    if (m_numerator <= 0 || m_denominator <= 0 || m_timeScale <= 0)
        return 0;
    // Negating before and after the floor rounds up: at 24 fps and scale 1000, frame 1 starts at
    // 41.67, giving 42. Time 42 maps back to frame 1, while 41 still belongs to frame 0.
    return saturated(-floorDivision(-__int128(frame) * m_timeScale * m_denominator, m_numerator));
}

int64_t MovieFrameClock::floorStartOfFrame(int64_t frame) const
{
    if (m_numerator <= 0 || m_denominator <= 0 || m_timeScale <= 0)
        return 0;
    return saturated(floorDivision(__int128(frame) * m_timeScale * m_denominator, m_numerator));
}

std::optional<EditPointList> detectEditPoints(const FrameList &frames,
                                              const DetectionParameters &parameters,
                                              const std::atomic<bool> &cancelled)
{
    EditPointList points;
    if (frames.empty())
        return points;
    const int32_t timeScale = parameters.clock.timeScale();
    auto addEditPoint = [&](uint64_t frameStart, int64_t timeValue, const QString &timecode) {
        const QImage image = parameters.thumbnail ? parameters.thumbnail(timeValue) : QImage();
        points.push_back(TWEditPoint::editPointWithFrameStart(
            frameStart, platform::MovieTime(timeValue, timeScale), timecode, image));
    };
    addEditPoint(1, 0, frames.front()->timecode());
    size_t lastEdit = 1; // positions count from 1
    for (size_t position = 2; position <= frames.size(); ++position) {
        if (cancelled.load())
            return std::nullopt;
        // The gap is counted in list positions, not frame numbers. After the first edit at
        // position 1, position 5 is skipped and 6 is the earliest candidate.
        if (position - lastEdit < size_t(kMinimumGapFrames))
            continue;
        const TWFrame &frame = *frames[position - 1];
        // Negating as unsigned keeps the lowest 64-bit value valid, whose magnitude has no signed
        // form.
        const uint64_t magnitude = frame.diff() < 0 ? 0 - uint64_t(frame.diff()) : uint64_t(frame.diff());
        if (magnitude <= parameters.threshold)
            continue;
        addEditPoint(uint64_t(parameters.clock.frameAtTime(frame.timeVal())), frame.timeVal(), frame.timecode());
        if (parameters.found)
            parameters.found(*points.back());
        // Only an accepted edit moves this mark; a large difference skipped for being too close
        // does not prolong the gap.
        lastEdit = position;
    }
    return points;
}

} // namespace pellorin
