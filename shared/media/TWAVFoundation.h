#pragma once

#include "Movie.h"
#include "MovieTime.h"

#include <QString>

// The frame rate, the drop-frame flag and the timecode of a movie as the frame scanner counts them: the
// start timecode is the frame number in the first sample of the first timecode track, and the timecode of
// any movie time is counted from that start with the frame rate of the first video track. Nothing here
// fails loudly: a movie without the tracks or samples asked for gives the default text, 29.97 frames per
// second or no drop frame. Class operations only; each may be called on whichever thread holds the movie.
class TWAVFoundation
{
public:
    TWAVFoundation() = delete;

    // The nominal frame rate of the first video track (its sample count over its media duration); 29.97
    // without a video track.
    static double fpsForAsset(const platform::Movie &asset);
    // True when one of the timecode sample descriptions of the first timecode track has the drop-frame flag.
    static bool isDropFrame(const platform::Movie &asset);

    // The start timecode of the first timecode track, or the default text.
    static QString timecodeStartForAsset(const platform::Movie &asset, const QString &defaultStart);
    // The start timecode read from that track: the big-endian frame number of its first sample of at least
    // four bytes, as text at the description's frame quanta; the default text when there is none, or for
    // a playlist or a remote movie.
    static QString timecodeStartForAsset(const platform::Movie &asset,
                                         const platform::Track &timecodeTrack,
                                         const QString &defaultStart);

    // The timecode of a movie time counted from a start timecode text: the time's frame (seconds × rate,
    // to the nearest integer; a negative time counts as 0) added to the start's frame count.
    static QString timecodeForAsset(const platform::Movie &asset,
                                    const platform::MovieTime &time,
                                    const QString &startPoint,
                                    bool dropFrame);
    static QString timecodeForAsset(const platform::Movie &asset,
                                    const platform::MovieTime &time,
                                    const QString &startPoint);
    // The same, counted from the movie's start timecode (or the default text).
    static QString timecodeAtTime(const platform::MovieTime &time,
                                  const platform::Movie &asset,
                                  const QString &defaultStart);
};
