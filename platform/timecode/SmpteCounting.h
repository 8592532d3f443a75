#pragma once

// SMPTE ST 12-1 frame counting: how timecode labels number the frames of a nominal rate. Every reader of
// timecode (editing applications, ffmpeg, mediainfo) counts this way, so everything we store as a frame
// number and everything we show as timecode text goes through these few functions.
//
// A label count is the frame number with the frame numbers that drop frame skips counted in: label ÷ rate
// gives the clock's seconds and label mod rate its frames. Drop frame skips the first `dropped` frame
// numbers of every minute except each tenth (2 at 29.97, 4 at 59.94); without drop frame label and frame
// number are the same.
//
// Pure integer arithmetic without dependencies, usable from any thread and from the smallest tool.

#include <cstdint>

namespace platform::smpte {

// Frame numbers that drop-frame timecode skips a minute at a nominal rate: rate ÷ 15 at every multiple of
// 30 (2 at 30, 4 at 60); 0 at any other rate, which has no drop-frame form.
constexpr int64_t droppedPerMinute(int64_t nominalRate)
{
    return nominalRate > 0 && nominalRate % 30 == 0 ? nominalRate / 15 : 0;
}

// Frames in 24 hours of timecode.
constexpr int64_t framesPerDay(int64_t nominalRate, int64_t dropped)
{
    return nominalRate * 86400 - dropped * (24 * 60 - 24 * 6);
}

// The label count of a frame number (frame ≥ 0, nominalRate > 0).
constexpr int64_t labelOfFrame(int64_t frame, int64_t nominalRate, int64_t dropped)
{
    if (dropped <= 0)
        return frame;
    const int64_t perMinute = nominalRate * 60 - dropped;
    const int64_t perTenMinutes = nominalRate * 600 - 9 * dropped;
    const int64_t tens = frame / perTenMinutes;
    const int64_t rest = frame % perTenMinutes;
    int64_t label = frame + 9 * dropped * tens;
    if (rest > dropped)
        label += dropped * ((rest - dropped) / perMinute);
    return label;
}

// The frame number that the clock fields label. The minutes are those of the fields (hours × 60 +
// minutes), so fields beyond their range count as written; a label that drop frame skips gives the frame
// number just before the minute.
constexpr int64_t frameOfFields(
    int64_t hours, int64_t minutes, int64_t seconds, int64_t frames, int64_t nominalRate, int64_t dropped)
{
    const int64_t totalMinutes = hours * 60 + minutes;
    return (totalMinutes * 60 + seconds) * nominalRate + frames - dropped * (totalMinutes - totalMinutes / 10);
}

} // namespace platform::smpte
