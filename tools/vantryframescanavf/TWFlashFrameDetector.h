#pragma once

#include "MovieTime.h"
#include "TWHistogram.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace vantryframescan {

// Flash frames: a single frame, or a run of up to L - 1 similar frames, whose colour content jumps away
// from the frames around it and back (L = the flash frame length). The detector keeps the histograms of
// the last L + 2 frames (slot 0 the newest) and compares them pairwise; differences D are histogram
// differences divided by 64, a missing histogram on either side giving 0.
//
// Thresholds, in single precision, with s the sensitivity and total the frame's bytes per row × height:
// f = (10 - s)³ ÷ 125, k = max(5 - 0.4 s, 0.1), T1 = min(500, total × 0.0005), T2 = total × 0.1 × f ÷ 64.
//
// Reported frame numbers and times follow the scanner's counting: a single flash frame is reported with
// its own number and time; a run found while frames arrive is reported with the number one after its
// first frame and the time of its first frame (reports of neighbouring frames are then merged by the
// "one after the last report" rule); a run found after the last frame with its first frame's number and
// time. A flash frame length below 1 counts as 1.
class TWFlashFrameDetector
{
public:
    struct Report
    {
        int64_t frame = 0;
        platform::MovieTime time;    // in the time scale of the frame that revealed it
        QString text;                // "Flash frame (1 frame)", "Flash frame (3 frames)"
        QString info;                // "diff1: %f, diff2: %f, diff3: %f" for a single flash frame, else empty
        bool afterLastFrame = false; // found by finish(): reported on standard output only
    };

    TWFlashFrameDetector(int64_t flashFrameLength, int64_t sensitivity, double frameRate);

    static float rampFactor(int64_t sensitivity);     // f
    static float contrastFactor(int64_t sensitivity); // k
    static float singleFrameThreshold(int64_t totalBytes);
    static float runThreshold(int64_t totalBytes, int64_t sensitivity);

    int64_t flashFrameLength() const { return m_length; }

    // One frame, numbered `frame` and shown at `time`: the flash frames it reveals, in report order.
    std::vector<Report> addFrame(const TWHistogram &histogram,
                                 int64_t frame,
                                 const platform::MovieTime &time,
                                 int64_t totalBytes);
    // After the last frame: the runs that end with the scan.
    std::vector<Report> finish();

private:
    float difference(size_t newer, size_t older) const; // D of two slots
    float rawDifference(size_t a, size_t b) const;
    bool isUniformRun(size_t first, size_t last) const; // every two frames of slots first..last within 100
    platform::MovieTime timeBefore(double frames) const;
    void reportRun(std::vector<Report> &reports,
                   int64_t first,
                   int64_t frames,
                   const platform::MovieTime &time,
                   bool afterLastFrame);

    int64_t m_length = 1;
    int64_t m_sensitivity = 5;
    double m_rate = 0;
    float m_contrast = 0;
    std::vector<std::optional<TWHistogram>> m_ring; // L + 2 slots
    int64_t m_lastReported = -2;
    int64_t m_lastDropped = -2;
    int64_t m_frame = -1;
    platform::MovieTime m_time;
    int64_t m_totalBytes = 0;
};

} // namespace vantryframescan
