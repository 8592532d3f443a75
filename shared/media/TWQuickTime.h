#pragma once

#include "Movie.h"
#include "MovieTime.h"
#include "SampleDescriptions.h"

#include <QString>

#include <cstdint>

// Frame rates, frame counts, frame times, display texts and timecode of a movie, and the display name
// of an audio channel. Class operations only; every one works on its arguments alone and may be called
// on whichever thread holds the movie.
//
// The first video track of a movie is the first track of media type video in the movie's track order,
// whatever its ID; the first timecode track likewise. Nothing here needs decoded pictures.
class TWQuickTime
{
public:
    TWQuickTime() = delete;

    // Media time scale × sample count ÷ media duration: an average over the whole media. 0 for a null
    // track, a track without media or samples, or of zero duration.
    static double fpsFromQTTrack(const platform::Track *track);
    static double fpsForMovie(const platform::Movie &movie);

    // lround(value ÷ scale × rate); 0 when the scale is 0.
    static int frameCountForTimeValue(int32_t timeValue, int32_t timeScale, double frameRate);
    // The track's rate narrowed to single precision, with the low 32 bits of the time value.
    static int frameCountForQTTime(const platform::MovieTime &time, const platform::Track *track);
    static int frameCountForQTTime(const platform::MovieTime &time, const platform::Movie &movie);

    // The first time unit of that scale at or after the frame's start (frame ÷ rate × scale, rounded up),
    // so that the time shows that frame; time value 0 when the rate is 0.
    static platform::MovieTime qtTimeFromFrame(int frame, int32_t timeScale, double frameRate);
    static platform::MovieTime qtTimeFromFrame(int frame, const platform::Movie &movie);
    // The start of the last frame, or the duration when the movie has no frames.
    static platform::MovieTime lastFrameTimeForMovie(const platform::Movie &movie);
    // One frame in movie time units (the duration's scale ÷ the rate, truncated); 0 when the rate is 0.
    static int64_t frameLengthForMovie(const platform::Movie &movie);

    // Hours (days counted in), minutes, seconds and frames joined by ":" (never ";", never a sign);
    // frames are the fraction of a second times the rate, rounded, without carry.
    static QString formattedQTTime(const platform::MovieTime &time, double fps);
    static QString formattedQTTime(const platform::MovieTime &time, const platform::Track *track);
    static QString formattedQTTime(const platform::MovieTime &time, const platform::Movie &movie);

    // Exact frame arithmetic in 64 bits, without floating point: the first video track's rate is the fraction
    // sample count × media time scale over media duration. Frames count from the first presented frame, as
    // ffprobe counts them: where the first video track first shows a frame (after leading empty edits, or
    // where reordered frames first show: 0.08 s into a fragmented 25 fps movie with B-frames). The frame
    // whose interval holds the time, ⌊(time − first) × rate⌋ (0 for a time before the first frame); 0
    // without a video track.
    static int64_t frameNumberAtTime(const platform::MovieTime &time, const platform::Movie &movie);
    // The first unit of the movie's time scale at or after the frame's start, first + ⌈frame ÷ rate × scale⌉,
    // so that the time shows that frame; time value 0 without a video track.
    static platform::MovieTime timeOfFrameNumber(int64_t frame, const platform::Movie &movie);

    // Timebase and NTSC flag from the rate; drop frame from the first timecode track's description.
    // Null out arguments are skipped.
    static void getTimingInfoForMovie(const platform::Movie &movie, int *timebase, bool *ntsc, bool *dropFrame);

    // The first timecode track's timecode at the movie time (its text form shows drop frame with ";");
    // without a timecode track, the frame count at that time as timecode text.
    static QString timecodeAtTime(const platform::MovieTime &time, const platform::Movie &movie);
    // The movie time of a timecode, counted from the movie's start timecode.
    static platform::MovieTime qtTimeFromTimecode(const QString &timecode, const platform::Movie &movie);

    static QString friendlyAudioChannelLabel(const platform::AudioChannelDescription &description);
};

// The XMP frame-rate form: "f" rate ["s" divisor], or a plain number.
class TWXMPParser
{
public:
    TWXMPParser() = delete;

    static double frameRateFromString(const QString &text);
};
