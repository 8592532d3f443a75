#pragma once

#include "Movie.h"
#include "TWMovTrack.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>

// Timecode tracks of a movie: one sample spanning the whole movie that holds the start timecode (or
// start count), described by a timecode definition, with the reel name as the name of the source.
// Every change sets the movie's editable flag for its duration and clears it on every way out.
class TWTimecodeController
{
public:
    // Timecode definition flags.
    enum Flags : int32_t { DropFrame = 1, Max24Hour = 2, NegativeTimesOK = 4, Counter = 8 };

    // A null reel (QString()) stores no reel name.
    static std::shared_ptr<TWMovTrack> insertTimecodeTrack(uint8_t hours,
                                                           uint8_t mins,
                                                           uint8_t secs,
                                                           uint8_t frames,
                                                           int32_t flags,
                                                           const QString &reel,
                                                           platform::Movie &movie);
    static std::shared_ptr<TWMovTrack> insertTimecodeTrack(
        uint8_t hours, uint8_t mins, uint8_t secs, uint8_t frames, platform::Movie &movie);
    // 01:00:00:00, flags 0, no reel.
    static std::shared_ptr<TWMovTrack> insertBlankTimecodeTrack(platform::Movie &movie);
    // At the date's time of day in the local time zone, frame 0.
    static std::shared_ptr<TWMovTrack> addTimecodeTrackWithDate(const QDateTime &date, platform::Movie &movie);
    static std::shared_ptr<TWMovTrack> addTimecodeFromTHMFile(const QString &path, platform::Movie &movie);
    static std::shared_ptr<TWMovTrack> addTimecodeFromTHMFolder(const QString &folder, platform::Movie &movie);
    // The movie of the destination's file name in the folder (else the same name with "mov", then "mp4")
    // gives its first timecode track's start, flags and reel to a new track; null, with the reason logged,
    // when there is no such movie or it has no timecode to give.
    static std::shared_ptr<TWMovTrack> addTimecodeFromMovieInFolder(const QString &folder, platform::Movie &destMovie);

    // A new track at the video's rate in place of the old one (after a conform), with the same start label,
    // flags and reel: the first frame keeps the timecode that reports name it by. A frame field the new rate
    // cannot show is scaled to it (23:59:59;58 at 59.94 becomes 23:59:59;29 at 29.97), and drop frame stays
    // only where the new rate allows it. The old track stays as it was when the new one cannot be made.
    static bool replaceTimecodeTrack(platform::Track &track);

    // Rewrites the track's start, flags and reel. In counter mode frames is the start count. Drop frame is
    // stored only where dropFrameAllowed. Fields out of range (minutes or seconds above 59, frames not below
    // the frame rate, a frame that drop frame skips, hours above 23 with the 24-hour limit, a negative
    // count) are refused. The new media is built first and the track changes only when it was built.
    static bool modifyTimecode(int hours,
                               int mins,
                               int secs,
                               int frames,
                               const QString &reel,
                               platform::Track &track,
                               platform::Movie &movie,
                               bool dropFrame,
                               bool negativeTC,
                               bool limit24Hrs,
                               bool counter);
    static bool modifyTimecode(
        int hours, int mins, int secs, int frames, platform::Track &track, platform::Movie &movie);
    // True at 30000/1001 and 60000/1001 frames a second, the rates whose timecode skips frame numbers. At
    // any other rate a timecode track is stored without the drop-frame flag (other readers refuse it there).
    static bool dropFrameAllowed(const platform::TimecodeDefinition &definition);
    // False for a start that modifyTimecode refuses as out of range on this track with these switches.
    static bool timecodeFitsTrack(int hours,
                                  int mins,
                                  int secs,
                                  int frames,
                                  const platform::Track &track,
                                  bool dropFrame,
                                  bool limit24Hrs,
                                  bool counter);
    // "HH:MM:SS:FF" (":" or ";") on the first timecode track, a blank one made when there is none. False when
    // the start was not written (the reason logged).
    static bool updateTimecode(const QString &timecode,
                               const QString &reel,
                               platform::Movie &movie,
                               bool dropFrame,
                               bool negativeTC,
                               bool limit24Hrs);
    static bool updateCounter(int32_t count, const QString &reel, platform::Movie &movie);

    // The start as text ("HH:MM:SS:FF", ";" before the frames for drop frame; the count in counter mode).
    static QString timecodeForTrack(const platform::Track &track,
                                    platform::TimecodeDefinition *timecodeDef,
                                    QString *reelName);
    // Samples × media time scale ÷ media duration; 30 when it cannot be worked out.
    static float frameRateForMedia(const platform::Track &track);

    // The definition of a timecode track that runs at the movie's video rate, with the given flags. Time
    // scale and frame duration are those of the first video track's media: its time scale and the duration
    // its samples have (24000/1001, 30000/1001, 2500/100, 12800/512 ...). Media whose samples differ in
    // length (a 23.976 movie in thousandths of a second) take the standard rate their average is (24000/1001
    // there), or else their average in their own time scale. Frames per second are that rate rounded up
    // (24 at 23.976, 30 at 29.97). A movie without a video track, or whose video has no samples, counts 30
    // frames a second in the movie's time scale. Every new timecode track, and every track rebuilt after the
    // video was retimed, takes its timing from here.
    static platform::TimecodeDefinition timecodeDefinitionForMovie(const platform::Movie &movie, int32_t flags = 0);

    // Reel names: stored as UTF-8 without the non-alphanumeric characters at both ends (at most 255
    // bytes); read as UTF-8 when valid UTF-8, else as Mac Roman, without control characters and
    // surrounding white space.
    static QByteArray reelNameBytes(const QString &reel);
    static QString reelNameFromBytes(const QByteArray &bytes);
};
