/*
 * Converts between movie times, frame numbers, display texts and timecode, names audio channels
 * and reads XMP frame rates. Frame conversions follow two separate paths: one takes the rate as a
 * double from fpsFromQTTrack and rounds, the other takes a fraction from exactRate and divides
 * whole numbers in 128 bits. The exact path counts from the first shown frame and the
 * floating-point path from movie time 0, so their frame numbers can differ for the same time.
 * Overloads taking a movie pick its first video track and pass on to those taking a track or a
 * rate. Apart from constant regular expressions nothing is kept between calls, so they need no
 * order.
 */
#include "TWQuickTime.h"

#include "TWTimecode.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

namespace {

// The local list's shared pointers are released on return, so the plain pointer is valid only
// while the movie or another owner keeps the track. Callers must handle null, which means the
// movie has no track of that type.
const platform::Track *firstTrackOfType(const platform::Movie &movie, platform::FourCC mediaType)
{
    const std::vector<std::shared_ptr<platform::Track>> tracks = movie.tracksOfMediaType(mediaType);
    return tracks.empty() ? nullptr : tracks.front().get();
}

// Two digits at least: a "0" in front below 10.
QString twoDigits(long value)
{
    // 7 becomes "07", while 100 and -5 are written as they are.
    return value < 10 && value >= 0 ? QStringLiteral("0%1").arg(value) : QString::number(value);
}

// The leading decimal number of a text (white space, sign, digits, fraction, exponent); 0 when none.
double numberValue(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?"));
    const QRegularExpressionMatch match = number.match(text);
    return match.hasMatch() ? match.captured(0).trimmed().toDouble() : 0.0;
}

// A track's frame rate in lowest terms: numerator ÷ denominator frames per second, both positive.
struct RateFraction
{
    int64_t numerator = 0;
    int64_t denominator = 0;
};

// 300 samples in a media of scale 30000 and duration 300300 give 9000000 ÷ 300300, which the
// divisor 300 reduces to 30000 ÷ 1001. No value is returned where the rate would be zero, negative
// or undefined, so callers may divide by either part.
std::optional<RateFraction> exactRate(const platform::Track *track)
{
    if (!track || !track->hasMedia() || track->sampleCount() < 1 || track->mediaTimeScale() <= 0)
        return std::nullopt;
    const int64_t duration = track->mediaDuration().timeValue;
    if (duration <= 0)
        return std::nullopt;
    // At most (2^32 − 1) × (2^31 − 1), inside 64 bits.
    const int64_t numerator = int64_t(track->sampleCount()) * int64_t(track->mediaTimeScale());
    // Both operands are positive here, so the divisor is at least 1. Lowest terms also keep the
    // later 128-bit products small.
    const int64_t divisor = std::gcd(numerator, duration);
    return RateFraction{numerator / divisor, duration / divisor};
}

// Clamps to the nearest 64-bit limit, since a plain conversion would keep only the low 64 bits and
// could turn a huge time into a small or negative one.
int64_t saturatedInt64(__int128 value)
{
    if (value > std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    if (value < std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::min();
    return int64_t(value);
}

// ⌊a ÷ b⌋ and ⌈a ÷ b⌉ for b > 0.
__int128 floorDivision(__int128 a, __int128 b)
{
    // C++ division truncates toward zero, which is already the floor unless the result is negative
    // with a remainder: -7 ÷ 2 gives -3, corrected to -4.
    const __int128 quotient = a / b;
    return (a % b != 0 && a < 0) ? quotient - 1 : quotient;
}

__int128 ceilingDivision(__int128 a, __int128 b)
{
    // Truncation falls short of the ceiling only for a positive result with a remainder: 7 ÷ 2
    // gives 3, corrected to 4, while -7 ÷ 2 stays at -3.
    const __int128 quotient = a / b;
    return (a % b != 0 && a > 0) ? quotient + 1 : quotient;
}

// The movie time at which a video track shows its first frame, as ffprobe's start time counts it: frames
// reordered for decoding (B-frames) show from their smallest composition time, which need not be 0, and the
// edit list (leading empty edits, a media start time) puts that time into the movie.
int64_t firstFrameTime(const platform::Track *video, int32_t movieScale)
{
    if (!video || !video->hasMedia() || video->mediaTimeScale() <= 0 || video->sampleCount() == 0)
        return 0;
    const platform::MediaData &media = video->data().media;
    // Without composition offsets frames show in decoding order, so the first one starts at media
    // time 0.
    const int64_t earliest
        = media.compositionOffsets
              ? platform::CompositionShiftAtom::forTables(media.timeToSample, *media.compositionOffsets)
                    .compositionStart
              : 0;
    const int32_t mediaScale = video->mediaTimeScale();
    // The two starts are kept apart because they use different units: segment durations are in the
    // movie's time scale, media times in the media's own.
    __int128 movieStart = 0;
    int64_t mediaStart = 0;
    if (const std::optional<platform::EditListAtom> &edits = video->data().editList) {
        // The first edit that shows media.
        for (const platform::EditListAtom::Entry &edit : edits->entries) {
            // An empty edit has a negative media time (-1 in the file format). Its duration delays
            // everything after it, so it is added up until an edit with media is found.
            if (edit.mediaTime >= 0) {
                mediaStart = edit.mediaTime;
                break;
            }
            movieStart += edit.segmentDuration;
        }
    }
    // When the edit starts at or after the earliest composition time, a frame is on screen as soon
    // as the edit begins, so the difference is held at 0 instead of moving the start earlier.
    const __int128 shownLater = std::max<__int128>(__int128(earliest) - mediaStart, 0);
    // With an earliest time of 1024 in media scale 12800, a media start of 0 and movie scale 1000,
    // this is 1024 × 1000 ÷ 12800 = 80 units; an empty edit of 500 before it makes 580. Rounding
    // up keeps the result from falling before the frame appears.
    return saturatedInt64(movieStart + ceilingDivision(shownLater * movieScale, mediaScale));
}

} // namespace

double TWQuickTime::fpsFromQTTrack(const platform::Track *track)
{
    if (!track || !track->hasMedia())
        return 0;
    const uint32_t sampleCount = track->sampleCount();
    if (sampleCount < 1)
        return 0;
    const int64_t duration = track->mediaDuration().timeValue;
    if (duration == 0)
        return 0;
    // The product is formed in double precision, so a large time scale and sample count cannot
    // overflow an integer.
    return double(track->mediaTimeScale()) * double(sampleCount) / double(duration);
}

double TWQuickTime::fpsForMovie(const platform::Movie &movie)
{
    return fpsFromQTTrack(firstTrackOfType(movie, platform::MediaType::video));
}

// A time of 1040 in scale 1000 at 25 frames per second gives 26. Rounding to the nearest frame
// makes this a count of elapsed frames, unlike frameNumberAtTime, which rounds down to the frame
// being shown.
int TWQuickTime::frameCountForTimeValue(int32_t timeValue, int32_t timeScale, double frameRate)
{
    if (timeScale == 0)
        return 0;
    const double frames = double(timeValue) / double(timeScale) * frameRate;
    // Checked before rounding, because lround and the conversion to int have no defined result for
    // infinities, NaN or values out of range.
    if (!std::isfinite(frames) || std::fabs(frames) > double(std::numeric_limits<int>::max()))
        return 0;
    return int(std::lround(frames));
}

int TWQuickTime::frameCountForQTTime(const platform::MovieTime &time, const platform::Track *track)
{
    // The rate passes through single precision: 30000/1001 becomes 29.9700298309326171875.
    const double rate = double(float(fpsFromQTTrack(track)));
    return frameCountForTimeValue(int32_t(uint32_t(uint64_t(time.timeValue))), time.timeScale, rate);
}

int TWQuickTime::frameCountForQTTime(const platform::MovieTime &time, const platform::Movie &movie)
{
    return frameCountForQTTime(time, firstTrackOfType(movie, platform::MediaType::video));
}

platform::MovieTime TWQuickTime::qtTimeFromFrame(int frame, int32_t timeScale, double frameRate)
{
    if (frameRate == 0)
        return platform::MovieTime(0, timeScale);
    // The first time unit at or after the frame's start: a start that falls between two units belongs to
    // the later one, since the earlier still shows the frame before. A start on a unit (within the rate's
    // rounding) is that unit.
    const double exact = double(frame) / frameRate * double(timeScale);
    // In scale 600, frame 1 at 30000/1001 starts at 20.02 units and gives 21. At 25 frames per
    // second it starts at 24 and must stay 24 even if the division yields 24.0000000001, which a
    // bare ceil would turn into 25.
    const double nearest = std::round(exact);
    const double value = std::fabs(exact - nearest) <= 1e-6 ? nearest : std::ceil(exact);
    // Converting a double outside the 32-bit range to an integer is undefined, so such values give
    // time 0 instead.
    if (!std::isfinite(value) || value > double(std::numeric_limits<int32_t>::max())
        || value < double(std::numeric_limits<int32_t>::min()))
        return platform::MovieTime(0, timeScale);
    return platform::MovieTime(int64_t(int32_t(value)), timeScale);
}

platform::MovieTime TWQuickTime::qtTimeFromFrame(int frame, const platform::Movie &movie)
{
    return qtTimeFromFrame(frame, movie.timeScale(), fpsForMovie(movie));
}

platform::MovieTime TWQuickTime::lastFrameTimeForMovie(const platform::Movie &movie)
{
    // Frames are numbered from 0, so the last is the count less one: a duration of 2400 in scale
    // 600 at 25 frames per second holds 100 frames, and frame 99 starts at 2376.
    const int frames = frameCountForQTTime(movie.duration(), movie);
    if (frames > 0)
        return qtTimeFromFrame(frames - 1, movie);
    return movie.duration();
}

int64_t TWQuickTime::frameLengthForMovie(const platform::Movie &movie)
{
    const double rate = fpsForMovie(movie);
    if (rate == 0)
        return 0;
    const double length = double(movie.duration().timeScale) / rate;
    // The bound lies just below 2^63, about 9.22e18, so the conversion that follows stays in
    // range. A rate of 30000/1001 in scale 600 gives 20.02, returned as 20; adding up this length
    // therefore drifts from the real frame starts.
    if (!std::isfinite(length) || std::fabs(length) >= 9.2e18)
        return 0;
    return int64_t(length);
}

// The inverse of timeOfFrameNumber. With scale 600, rate 30000 ÷ 1001 and a first frame at 0, time
// 21 gives 630000 ÷ 600600, frame 1, while time 20 gives 600000 ÷ 600600, still frame 0.
int64_t TWQuickTime::frameNumberAtTime(const platform::MovieTime &time, const platform::Movie &movie)
{
    const platform::Track *video = firstTrackOfType(movie, platform::MediaType::video);
    const std::optional<RateFraction> rate = exactRate(video);
    if (!rate || time.timeScale <= 0 || movie.timeScale() <= 0)
        return 0;
    // Counted from the first presented frame, in the time's own scale; a time before it shows that frame.
    const __int128 first
        = ceilingDivision(__int128(firstFrameTime(video, movie.timeScale())) * time.timeScale, movie.timeScale());
    const __int128 value
        = time.timeValue >= 0 ? std::max<__int128>(time.timeValue - first, 0) : __int128(time.timeValue);
    // value × numerator < 2^64 × 2^63 and scale × denominator < 2^31 × 2^63: both inside 128 bits.
    return saturatedInt64(floorDivision(value * rate->numerator, __int128(time.timeScale) * rate->denominator));
}

// Rounds up where frameNumberAtTime rounds down, which makes the round trip return the same frame:
// frame 1 at 30000 ÷ 1001 in scale 600 is 20.02, so time 21, and that time lies in frame 1.
platform::MovieTime TWQuickTime::timeOfFrameNumber(int64_t frame, const platform::Movie &movie)
{
    const int32_t timeScale = movie.timeScale();
    const platform::Track *video = firstTrackOfType(movie, platform::MediaType::video);
    const std::optional<RateFraction> rate = exactRate(video);
    if (!rate || timeScale <= 0)
        return platform::MovieTime(0, timeScale);
    __int128 units = 0;
    // Frame times scale stays below 2^94, but a denominator of up to 63 bits can push the product
    // past 128 bits. Such a time is far beyond 64 bits anyway, so the limit on the frame's side of
    // zero is returned.
    if (__builtin_mul_overflow(__int128(frame) * timeScale, __int128(rate->denominator), &units))
        return platform::MovieTime(
            frame < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max(), timeScale);
    return platform::MovieTime(
        saturatedInt64(ceilingDivision(units, rate->numerator) + firstFrameTime(video, timeScale)), timeScale);
}

QString TWQuickTime::formattedQTTime(const platform::MovieTime &time, double fps)
{
    // The text is read as days, hours, minutes and seconds from the front, and as fraction value
    // and its scale from the back. Parts 0, 01, 02, 03, 15 and 25 at 25 frames per second give
    // "01:02:03:15".
    static const QRegularExpression separators(QStringLiteral("[:;./]"));
    const QStringList parts = time.toString().split(separators);
    if (parts.size() < 6)
        return QStringLiteral("00:00:00:00");
    const long days = std::labs(parts[0].toLong());
    long hours = parts[1].toLong();
    // The result has no field for days, so 1 day and 2 hours show as 26 hours.
    if (days != 0)
        hours += 24 * days;
    const double scale = parts[parts.size() - 1].toDouble();
    const double fraction = scale != 0 ? parts[parts.size() - 2].toDouble() / scale : 0.0;
    const long frames = std::lround(fraction * fps);
    return QStringList{twoDigits(hours), parts[2], parts[3], twoDigits(frames)}.join(QLatin1Char(':'));
}

QString TWQuickTime::formattedQTTime(const platform::MovieTime &time, const platform::Track *track)
{
    return formattedQTTime(time, fpsFromQTTrack(track));
}

QString TWQuickTime::formattedQTTime(const platform::MovieTime &time, const platform::Movie &movie)
{
    return formattedQTTime(time, firstTrackOfType(movie, platform::MediaType::video));
}

void TWQuickTime::getTimingInfoForMovie(const platform::Movie &movie, int *timebase, bool *ntsc, bool *dropFrame)
{
    const double rate = fpsForMovie(movie);
    int base = 0;
    bool isNTSC = false;
    // The bounds are exclusive, so 29.97, 23.976 and 59.94 take the next whole timebase with the
    // NTSC flag, while exactly 30, 24 or 60 falls through to the last branch and stays unflagged.
    if (rate > 29 && rate < 30) {
        base = 30;
        isNTSC = true;
    } else if (rate > 23 && rate < 24) {
        base = 24;
        isNTSC = true;
    } else if (rate > 59 && rate < 60) {
        base = 60;
        isNTSC = true;
    } else {
        // Other rates round up, so that 12.5 has room for frame numbers 0 to 12 in a timebase of
        // 13. A movie without a video rate gets timebase 0.
        base = int(std::ceil(rate));
    }
    // The rate alone never sets this flag: a 29.97 movie without a timecode track counts as
    // non-drop.
    bool isDropFrame = false;
    if (const platform::Track *timecode = firstTrackOfType(movie, platform::MediaType::timecode))
        if (const std::optional<platform::TimecodeDescription> description = timecode->timecodeDescription(1))
            isDropFrame = description->definition.flags & platform::TimecodeDefinition::DropFrame;
    if (timebase)
        *timebase = base;
    if (ntsc)
        *ntsc = isNTSC;
    if (dropFrame)
        *dropFrame = isDropFrame;
}

QString TWQuickTime::timecodeAtTime(const platform::MovieTime &time, const platform::Movie &movie)
{
    // The time is a movie time; the timecode track maps it through its own edit list into its media.
    if (const platform::Track *timecode = firstTrackOfType(movie, platform::MediaType::timecode))
        return timecode->timecodeTextAtTime(time).trimmed();
    // No timecode track exists on this path, so the drop-frame flag comes back false and the text
    // counts from a start of 0.
    int timebase = 0;
    bool ntsc = false;
    bool dropFrame = false;
    getTimingInfoForMovie(movie, &timebase, &ntsc, &dropFrame);
    return TWTimecode::timecodeFromFrameCount(frameCountForQTTime(time, movie), timebase, ntsc, dropFrame, 0);
}

platform::MovieTime TWQuickTime::qtTimeFromTimecode(const QString &timecode, const platform::Movie &movie)
{
    int timebase = 0;
    bool ntsc = false;
    bool dropFrame = false;
    getTimingInfoForMovie(movie, &timebase, &ntsc, &dropFrame);
    // The start text is read with the same timebase and flags as the wanted timecode, so the two
    // frame numbers can be compared. With a start of 01:00:00:00 at 25 frames per second the start
    // frame is 90000, and 01:00:01:00 lies 25 frames into the movie.
    const QString startTimecode = timecodeAtTime(platform::MovieTime(0, movie.timeScale()), movie);
    const qint64 startFrame = TWTimecode::frameCountFromTimecode(startTimecode, timebase, ntsc, dropFrame, 0);
    const qint64 frame = TWTimecode::frameCountFromTimecode(timecode, timebase, ntsc, dropFrame, startFrame);
    return qtTimeFromFrame(int(frame), movie);
}

QString TWQuickTime::friendlyAudioChannelLabel(const platform::AudioChannelDescription &description)
{
    const uint32_t label = description.mChannelLabel;
    // Sixteen consecutive labels carry their channel number as an offset from 65536, counted from
    // 0: 65538 is "Discrete 2". Label 400 below is the discrete channel without a number.
    if (label >= 65536 && label <= 65551)
        return QStringLiteral("Discrete %1").arg(label - 65536);
    switch (label) {
    case 1:
        return QStringLiteral("Left");
    case 2:
        return QStringLiteral("Right");
    case 3:
        return QStringLiteral("Center");
    case 4:
        return QStringLiteral("LFE");
    case 5:
        return QStringLiteral("Left Surround");
    case 6:
        return QStringLiteral("Right Surround");
    case 7:
        return QStringLiteral("Left Center");
    case 8:
        return QStringLiteral("Right Center");
    case 9:
        return QStringLiteral("Center Surround");
    case 10:
        return QStringLiteral("Left Surround Direct");
    case 11:
        return QStringLiteral("Right Surround Direct");
    case 12:
        return QStringLiteral("Top Center Surround");
    case 13:
        return QStringLiteral("Vertical Height Left");
    case 14:
        return QStringLiteral("Vertical Height Center");
    case 15:
        return QStringLiteral("Vertical Height Right");
    case 16:
        return QStringLiteral("Top Back Left");
    case 17:
        return QStringLiteral("Top Back Center");
    case 18:
        return QStringLiteral("Top Back Right");
    case 33:
        return QStringLiteral("Rear Surround Left");
    case 34:
        return QStringLiteral("Rear Surround Right");
    case 35:
        return QStringLiteral("Left Wide");
    case 36:
        return QStringLiteral("Right Wide");
    case 37:
        return QStringLiteral("LFE2");
    case 38:
        return QStringLiteral("Left Total");
    case 39:
        return QStringLiteral("Right Total");
    case 40:
        return QStringLiteral("Hearing Impaired");
    case 41:
        return QStringLiteral("Narration");
    case 42:
        return QStringLiteral("Mono");
    case 43:
        return QStringLiteral("Dialogue Centric Mix");
    case 44:
        return QStringLiteral("Center Surround Direct");
    case 45:
        return QStringLiteral("Haptic");
    case 301:
        return QStringLiteral("Headphones Left");
    case 302:
        return QStringLiteral("Headphones Right");
    case 304:
        return QStringLiteral("Click Track");
    case 305:
        return QStringLiteral("Foreign Language");
    case 400:
        return QStringLiteral("Discrete");
    default:
        return QStringLiteral("Unknown");
    }
}

// "f30s1.001" gives 30 ÷ 1.001, about 29.97, and "f25" gives 25.
double TWXMPParser::frameRateFromString(const QString &text)
{
    if (text.startsWith(QLatin1Char('f'))) {
        const QString rest = text.mid(1);
        const QStringList parts = rest.split(QLatin1Char('s'));
        if (parts.size() == 1)
            return numberValue(parts[0]);
        // The divisor is tested first, so "f25s0" is not divided by zero. It goes on to the
        // fallback, which reads the leading number of "25s0" and returns 25.
        if (parts.size() == 2 && numberValue(parts[1]) != 0)
            return numberValue(parts[0]) / numberValue(parts[1]);
        const double value = numberValue(rest);
        return value != 0 ? value : 1.0;
    }
    // Text without a leading number, or with 0, gives 1.0, so a caller may divide by the result of
    // this plain form.
    const double value = numberValue(text);
    return value != 0 ? value : 1.0;
}
