#pragma once

#include "PellorinFrame.h"

#include <QImage>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace platform {
class Movie;
}

namespace pellorin {

// Edit detection over a movie's scanned frames: a frame starts a new edit when the magnitude of its difference
// exceeds a threshold set by the sensitivity slider and it lies at least five frames after the previous edit;
// the first frame of the movie always starts one.

constexpr double kThresholdBase = 2070.0;
constexpr int64_t kMinimumGapFrames = 5;
constexpr QSize kThumbnailBox(60, 40);

// 2070 minus the slider's value, truncated toward zero and held as an unsigned 64-bit number: 1170 for the
// default 900; a value above 2070 wraps to a threshold no difference reaches.
uint64_t thresholdForSensitivity(double sliderValue);

// The largest size inside the 60 × 40 box with the movie's aspect ratio: 60 wide unless the height at that
// width exceeds 40 (a movie narrower than 3:2), then 40 high. Empty for an empty size.
QSize thumbnailSize(const QSize &naturalSize);

// The frame number that shows a time value of the movie's time scale, from the first video track's rate as
// the exact fraction sample count × media time scale over media duration (as TWQuickTime counts frames).
class MovieFrameClock
{
public:
    MovieFrameClock() = default;
    MovieFrameClock(int32_t timeScale, int64_t rateNumerator, int64_t rateDenominator);
    // The first video track's rate; a clock without a rate counts every time as frame 0.
    static MovieFrameClock forMovie(const platform::Movie &movie);

    int32_t timeScale() const { return m_timeScale; }
    // ⌊time × rate⌋.
    int64_t frameAtTime(int64_t timeValue) const;
    // The first time unit at or after the frame's start, ⌈frame ÷ rate × scale⌉.
    int64_t startOfFrame(int64_t frame) const;
    // The last time unit at or before the frame's start, ⌊frame ÷ rate × scale⌋: where a cut before the frame
    // ends, so that no part of the frame is in it.
    int64_t floorStartOfFrame(int64_t frame) const;

private:
    int32_t m_timeScale = 0;
    int64_t m_numerator = 0;
    int64_t m_denominator = 0;
};

struct DetectionParameters
{
    uint64_t threshold = 0;
    MovieFrameClock clock;
    // The picture of the frame shown at a time value of the clock's scale; none when thumbnails are off.
    std::function<QImage(int64_t timeValue)> thumbnail;
    // Each edit found after the first, as it is found ("Edit Point: %i %@" in the program's log).
    std::function<void(const TWEditPoint &)> found;
};

// One detection run over frames sorted by time value: the first edit point (frame 1 at time 0 with the first
// frame's timecode), then every frame at position p ≥ 2 that lies at least five positions after the last edit
// and whose |diff| > threshold, with frameStart the frame number of its time. None when cancelled turns true
// during the run; an empty list for no frames.
std::optional<EditPointList> detectEditPoints(const FrameList &frames,
                                              const DetectionParameters &parameters,
                                              const std::atomic<bool> &cancelled);

} // namespace pellorin
