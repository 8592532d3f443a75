#include "Lumtick.h"

#include "Format.h"
#include "Movie.h"
#include "SystemLog.h"
#include "TWQuickTime.h"
#include "TWTimecode.h"

#include <cstdint>
#include <cstdlib>

using platform::Movie;
using platform::MovieTime;

namespace lumtick {
namespace {

enum class Mode { None = 0, Timing, TimecodeFromTime, TimeForTimecode };

// The first of the modes, in this order, that stands anywhere in the arguments as a whole argument.
Mode modeOf(const QStringList &arguments)
{
    if (arguments.contains(QStringLiteral("-timing")))
        return Mode::Timing;
    if (arguments.contains(QStringLiteral("-tcfromtime")))
        return Mode::TimecodeFromTime;
    if (arguments.contains(QStringLiteral("-timefortc")))
        return Mode::TimeForTimecode;
    return Mode::None;
}

void report(const QString &line)
{
    platform::SystemLog::writeWithStandardError(line);
}

// Leading white space, an optional sign and the leading decimal digits; 0 when there are none. Values beyond
// 64 bits stop at the ends of the range.
int64_t leadingInteger(const QString &text)
{
    return std::strtoll(text.toUtf8().constData(), nullptr, 10);
}

struct Timing
{
    int timebase = 0;
    bool ntsc = false;
    bool dropFrame = false;
};

Timing timingOf(const Movie &movie)
{
    Timing timing;
    TWQuickTime::getTimingInfoForMovie(movie, &timing.timebase, &timing.ntsc, &timing.dropFrame);
    return timing;
}

// The timecode text at a movie time: the first timecode track's, or without one the frame number at that
// time counted at the movie's timebase from 00:00:00:00, without drop frame.
QString timecodeAt(const MovieTime &time, int64_t frame, const Movie &movie)
{
    if (!movie.tracksOfMediaType(platform::MediaType::timecode).empty())
        return TWQuickTime::timecodeAtTime(time, movie);
    return TWTimecode::timecodeFromFrameCount(frame, timingOf(movie).timebase, false, false, 0);
}

void answerTiming(const Movie &movie, QByteArray &output)
{
    const Timing timing = timingOf(movie);
    output += platform::format(QStringLiteral("%i %i %i"), timing.timebase, int(timing.ntsc), int(timing.dropFrame))
                  .toUtf8();
}

void answerTimecodeFromTime(const QString &value, const Movie &movie, QByteArray &output)
{
    const MovieTime time(leadingInteger(value), movie.timeScale());
    const int64_t frame = TWQuickTime::frameNumberAtTime(time, movie);
    output += QByteArray::number(frame) + ' ' + timecodeAt(time, frame, movie).toUtf8() + '\n';
}

void answerTimeForTimecode(const QString &timecode, const Movie &movie, QByteArray &output)
{
    const Timing timing = timingOf(movie);
    // Frames count from the timecode of the first presented frame; a start without four fields (a counter)
    // counts as -1, which the conversion takes as one hour of drop-frame timecode.
    const QString start = timecodeAt(TWQuickTime::timeOfFrameNumber(0, movie), 0, movie);
    const qint64 startFrame
        = TWTimecode::frameCountFromTimecode(start, timing.timebase, timing.ntsc, timing.dropFrame, 0);
    const qint64 frame
        = TWTimecode::frameCountFromTimecode(timecode, timing.timebase, timing.ntsc, timing.dropFrame, startFrame);
    const MovieTime time = TWQuickTime::timeOfFrameNumber(frame, movie);
    output += QByteArray::number(frame) + ' ' + QByteArray::number(time.timeValue) + '\n';
}

} // namespace

int run(const QStringList &arguments, QByteArray &output)
{
    const Mode mode = modeOf(arguments);
    const bool needsValue = mode == Mode::TimecodeFromTime || mode == Mode::TimeForTimecode;
    if (arguments.size() < 2 || (needsValue && arguments.size() < 4)) {
        report(QStringLiteral("Invalid argument count"));
        return 1;
    }
    const QString path = arguments.at(1);
    if (!Movie::canOpen(path)) {
        report(QStringLiteral("Error: Cannot initialize QuickTime movie"));
        return 1;
    }
    const Movie::OpenResult opened = Movie::open(path);
    if (!opened.movie) {
        report(platform::format(QStringLiteral("Error: Unable to load movie - %@"), opened.errorText));
        return 1;
    }
    const Movie &movie = *opened.movie;
    switch (mode) {
    case Mode::Timing:
        answerTiming(movie, output);
        break;
    case Mode::TimecodeFromTime:
        answerTimecodeFromTime(arguments.at(3), movie, output);
        break;
    case Mode::TimeForTimecode:
        answerTimeForTimecode(arguments.at(3), movie, output);
        break;
    case Mode::None:
        break;
    }
    return 0;
}

} // namespace lumtick
