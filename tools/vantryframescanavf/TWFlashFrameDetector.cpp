/*
 * Finds short flashes by comparing the colour histograms of recent frames. addFrame() shifts the
 * new histogram into the ring, tests the previous frame as a single flash, then walks from the
 * oldest slot towards the newest for a run bounded by two jumps. finish() repeats that walk while
 * emptying the ring from its old end, so it belongs after the last addFrame() and uses the frame
 * number, time and size which that call stored. Both pass runs through reportRun(), whose two
 * remembered numbers keep neighbouring finds from being reported twice.
 */
#include "TWFlashFrameDetector.h"

#include "Format.h"

#include <algorithm>
#include <cmath>

namespace vantryframescan {

TWFlashFrameDetector::TWFlashFrameDetector(int64_t flashFrameLength, int64_t sensitivity, double frameRate)
    : m_length(std::max<int64_t>(flashFrameLength, 1))
    , m_sensitivity(sensitivity)
    , m_rate(frameRate)
    , m_contrast(contrastFactor(sensitivity))
    , m_ring(size_t(m_length + 2))
{}

float TWFlashFrameDetector::rampFactor(int64_t sensitivity)
{
    const float distance = float(10 - sensitivity);
    // Falls steeply as the sensitivity rises: 0 gives 8, 5 gives 1 and 10 gives 0.
    return distance * distance * distance / 125.0f;
}

float TWFlashFrameDetector::contrastFactor(int64_t sensitivity)
{
    // Sensitivity 5 gives 3; from about 12.25 upwards the floor of 0.1 holds, so the factor stays
    // positive.
    return std::max(5.0f - 0.4f * float(sensitivity), 0.1f);
}

float TWFlashFrameDetector::singleFrameThreshold(int64_t totalBytes)
{
    // A frame of 600000 bytes gives 300; from 1000000 bytes on the cap of 500 applies.
    return std::min(500.0f, float(totalBytes) * 0.5f * 0.001f);
}

float TWFlashFrameDetector::runThreshold(int64_t totalBytes, int64_t sensitivity)
{
    // For 4147200 bytes (1920 × 1080, two bytes a pixel) and sensitivity 5 this is 414720 ÷ 64 =
    // 6480.
    return float(totalBytes) * 0.5f * 0.2f * rampFactor(sensitivity) / 64.0f;
}

float TWFlashFrameDetector::rawDifference(size_t a, size_t b) const
{
    if (!m_ring[a] || !m_ring[b])
        return 0;
    return m_ring[a]->difference(&*m_ring[b]);
}

float TWFlashFrameDetector::difference(size_t newer, size_t older) const
{
    return rawDifference(newer, older) / 64.0f;
}

bool TWFlashFrameDetector::isUniformRun(size_t first, size_t last) const
{
    // Comparing all pairs, not just neighbours, rejects a slow drift whose single steps are small.
    // A run of one frame has no pair and passes.
    for (size_t a = first; a <= last; ++a)
        for (size_t b = a + 1; b <= last; ++b)
            if (difference(a, b) > 100)
                return false;
    return true;
}

platform::MovieTime TWFlashFrameDetector::timeBefore(double frames) const
{
    // The frames' length in seconds, expressed in the time's own scale (to the nearest unit).
    const int64_t units = m_rate > 0 ? std::llround(frames / m_rate * double(m_time.timeScale)) : 0;
    return platform::MovieTime(m_time.timeValue - units, m_time.timeScale);
}

void TWFlashFrameDetector::reportRun(
    std::vector<Report> &reports, int64_t first, int64_t frames, const platform::MovieTime &time, bool afterLastFrame)
{
    // Drops chain: after a report at 10, a find at 11 is dropped and remembered, which in turn
    // drops one at 12. Both numbers start at -2 so that frame 0 is not taken for a neighbour.
    if (first == m_lastReported + 1 || first == m_lastDropped + 1) {
        m_lastDropped = first;
        return;
    }
    Report report;
    report.frame = first;
    report.time = time;
    report.text = platform::format(
        QStringLiteral("Flash frame (%i frame%@)"), frames, frames == 1 ? QString() : QStringLiteral("s"));
    report.afterLastFrame = afterLastFrame;
    reports.push_back(report);
    m_lastReported = first;
}

std::vector<TWFlashFrameDetector::Report> TWFlashFrameDetector::addFrame(const TWHistogram &histogram,
                                                                         int64_t frame,
                                                                         const platform::MovieTime &time,
                                                                         int64_t totalBytes)
{
    std::vector<Report> reports;
    m_frame = frame;
    m_time = time;
    m_totalBytes = totalBytes;
    const size_t length = size_t(m_length);
    // Rotating the reversed range moves slot 0 to 1, 1 to 2 and so on; the oldest histogram lands
    // in slot 0 and is overwritten next.
    std::rotate(m_ring.rbegin(), m_ring.rbegin() + 1, m_ring.rend()); // slot L + 1 falls out
    m_ring[0] = histogram;

    const float single = singleFrameThreshold(totalBytes);
    const float run = runThreshold(totalBytes, m_sensitivity);

    // A single frame that differs from both neighbours, which resemble each other.
    const float d1 = difference(0, 1);
    const float d2 = difference(1, 2);
    const float d3 = difference(0, 2);
    // Slot 1 is the candidate. With a contrast of 3 and neighbours 100 apart, both jumps must
    // exceed 300 as well as the single-frame threshold.
    if (d1 > single && d2 > single && d3 > 20 && d1 > m_contrast * d3 && d2 > m_contrast * d3) {
        // The run walk later numbers this same frame one higher, so remembering it here makes
        // reportRun() drop the repeat.
        m_lastReported = frame - 1;
        Report report;
        report.frame = frame - 1;
        report.time = timeBefore(1);
        report.text = QStringLiteral("Flash frame (1 frame)");
        report.info = platform::format(QStringLiteral("diff1: %f, diff2: %f, diff3: %f"), d1, d2, d3);
        reports.push_back(report);
    }

    // A run: a jump into it from slot L + 1, similar frames, then a jump out of it.
    int64_t frames = 0;
    // With L = 4, a jump between slots 5 and 4, likeness between 4 and 3 and a jump between 3 and
    // 2 stop the walk at j = 2: frames = 4 - 2 = 2, slots 4 and 3.
    for (size_t j = length; j >= 1; --j) {
        if (!m_ring[j + 1] || !m_ring[j])
            break;
        const float d = difference(j + 1, j);
        if (j == length) {
            if (d < run)
                break;
        } else if (d > run) {
            frames = int64_t(length - j);
            break;
        } else if (d > 100) {
            // Too different to belong to the run, yet too small for a jump out: no run is
            // reported.
            break;
        }
    }
    if (frames > 0) {
        bool confirmed = true;
        // A run of one frame must also be followed by a change from slot L - 1 to L - 2, measured
        // on raw differences, which are 64 times those of the walk.
        if (frames == 1)
            confirmed = rawDifference(length - 1, length) >= run && length >= 2
                        && rawDifference(length - 1, length - 2) >= run;
        if (confirmed && isUniformRun(length - size_t(frames) + 1, length))
            reportRun(reports, frame - m_length + 1, frames, timeBefore(double(m_length)), false);
    }
    return reports;
}

std::vector<TWFlashFrameDetector::Report> TWFlashFrameDetector::finish()
{
    std::vector<Report> reports;
    const float run = runThreshold(m_totalBytes, m_sensitivity);
    const size_t length = size_t(m_length);
    for (;;) {
        // The oldest frame left goes; the walk looks at the frames after it.
        size_t oldest = m_ring.size();
        for (size_t slot = m_ring.size(); slot-- > 0;) {
            if (m_ring[slot]) {
                oldest = slot;
                break;
            }
        }
        if (oldest == m_ring.size())
            break;
        m_ring[oldest].reset();

        bool compared = false;
        int64_t frames = 0;
        for (size_t j = length; j >= 1; --j) {
            // Slots already emptied are skipped here, so the first pair compared is the two oldest
            // frames left.
            if (!m_ring[j + 1] || !m_ring[j])
                continue;
            const float d = difference(j + 1, j);
            if (!compared) {
                compared = true;
                if (d < run)
                    break;
                continue;
            }
            if (d > run) {
                // With oldest = 5 and the jump out at j = 1 the run has 5 - 2 - 1 = 2 frames,
                // slots 3 and 2. Slot 4, the frame before the run, is not counted.
                frames = int64_t(oldest) - 2 - int64_t(j);
                break;
            }
            if (d > 100)
                break;
        }
        if (frames > 0 && isUniformRun(oldest - 1 - size_t(frames), oldest - 2)) {
            // The run starts in slot oldest - 2: with the last frame numbered 100 and oldest = 5
            // that is frame 97.
            const int64_t first = m_frame + 2 - int64_t(oldest);
            reportRun(reports, first, frames, timeBefore(double(oldest) - 2), true);
        }
        // At most one pair of frames is left, and a run needs a jump at both ends.
        if (oldest < 3)
            break;
    }
    return reports;
}

} // namespace vantryframescan
