#pragma once

#include "Movie.h"
#include "MovieTime.h"

#include <QStringList>

#include <optional>

namespace pellorinframescan {

// The PellorinFrameScan program: for every frame of a range of a movie, how much its colour content differs
// from the frame before.
//
//   PellorinFrameScan <movie> <start> <end>     one line per frame, "%i %lli %i %s\n": the frame number,
//                                               the frame's start time value, the histogram difference to
//                                               the frame before (0 for frame 0), the timecode
//   PellorinFrameScan <movie> -timing           "%i %i %i": timebase, NTSC flag, drop-frame flag
//
// Start and end are time values in the time scale of the movie's duration; an end past the duration is cut
// to it. The frames are those numbered from start ÷ one frame up to (not including) end ÷ one frame, where
// one frame is the length that stepping once forward from the movie's start measures; with a movie time
// scale that does not divide into frames this length is kept exact (in the video's media time scale), so
// that frame i is the i-th frame of the movie and its time value the first time unit at or after its start.
// Each frame is compared at 100 × 75 pixels. Returns the exit status: 0 when the range (or the timing) has
// been written, 1 on wrong arguments, a movie that cannot be read, or a movie whose first step does not
// advance. Messages go to the system log and standard error.
int run(const QStringList &arguments);

// The length of one frame as stepping once forward from the movie's start measures it (movie time 0 to
// the start of the next sample of the first video track), exactly, in that track's media time scale.
// Empty when stepping does not advance.
std::optional<platform::MovieTime> oneFrameLength(const platform::Movie &movie);

} // namespace pellorinframescan
