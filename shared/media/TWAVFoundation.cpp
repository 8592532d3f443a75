/*
 * Works out a movie's frame rate and turns movie times into timecode text, using the first video
 * track for the rate and the first timecode track for the start. timecodeAtTime shows the whole
 * path: the start text is read from the track, turned back into a frame count, and the frame of
 * the requested time is formatted with that count as its offset. Nothing about a movie is kept
 * between calls, so rate, flag and start are worked out anew each time.
 */
#include "TWAVFoundation.h"

#include "TWTimecode.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

namespace {

std::shared_ptr<platform::Track> firstTrackOfType(const platform::Movie &movie, platform::FourCC mediaType)
{
    const std::vector<std::shared_ptr<platform::Track>> tracks = movie.tracksOfMediaType(mediaType);
    return tracks.empty() ? nullptr : tracks.front();
}

struct Timebase
{
    int timebase = 0;
    bool ntsc = false;
};

// 25.0 gives 25 without the ntsc flag, 29.97 gives 30 with it. The comparison is exact, so a rate
// that is off a whole number by any amount sets the flag.
Timebase timebaseForRate(double rate)
{
    Timebase result;
    result.timebase = int(std::lround(rate));
    result.ntsc = double(result.timebase) != rate;
    return result;
}

// Playlists and movies that are not local files never have their timecode track read.
bool isStreamed(const QString &path)
{
    // Lower-casing lets "LIST.M3U8" count as a playlist too.
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == QLatin1String("m3u") || extension == QLatin1String("m3u8"))
        return true;
    static const QRegularExpression remote(QStringLiteral("^(https?|ftp)://"),
                                           QRegularExpression::CaseInsensitiveOption);
    return remote.match(path).hasMatch();
}

} // namespace

double TWAVFoundation::fpsForAsset(const platform::Movie &asset)
{
    const std::shared_ptr<platform::Track> video = firstTrackOfType(asset, platform::MediaType::video);
    if (!video)
        return 29.97;
    const int64_t duration = video->mediaDuration().timeValue;
    // Guards the division below. The result 0 tells a video track without usable media apart from
    // a missing track, which gives 29.97.
    if (!video->hasMedia() || video->sampleCount() < 1 || duration <= 0)
        return 0;
    // For example 30000 × 300 samples / 300300 = 29.97. Converting before multiplying keeps large
    // products from overflowing an integer.
    return double(video->mediaTimeScale()) * double(video->sampleCount()) / double(duration);
}

bool TWAVFoundation::isDropFrame(const platform::Movie &asset)
{
    const std::shared_ptr<platform::Track> timecode = firstTrackOfType(asset, platform::MediaType::timecode);
    if (!timecode)
        return false;
    // Sample descriptions are numbered from 1, unlike the samples read further down, which start
    // at 0.
    for (size_t index = 1; index <= timecode->sampleDescriptionCount(); ++index) {
        const std::optional<platform::SampleDescription> description = timecode->sampleDescription(index);
        if (!description || description->format != platform::fourCC("tmcd"))
            continue;
        const std::optional<platform::TimecodeDescription> definition = timecode->timecodeDescription(index);
        if (definition && definition->definition.dropFrame())
            return true;
    }
    return false;
}

QString TWAVFoundation::timecodeStartForAsset(const platform::Movie &asset, const QString &defaultStart)
{
    const std::shared_ptr<platform::Track> timecode = firstTrackOfType(asset, platform::MediaType::timecode);
    return timecode ? timecodeStartForAsset(asset, *timecode, defaultStart) : defaultStart;
}

QString TWAVFoundation::timecodeStartForAsset(const platform::Movie &asset,
                                              const platform::Track &timecodeTrack,
                                              const QString &defaultStart)
{
    // Comes before any track access, so streamed movies do not wait for sample data.
    if (isStreamed(asset.filePath()))
        return defaultStart;
    const Timebase video = timebaseForRate(fpsForAsset(asset));
    const bool dropFrame = isDropFrame(asset);
    for (uint32_t index = 0; index < timecodeTrack.sampleCount(); ++index) {
        const std::optional<QByteArray> bytes = timecodeTrack.readSample(index);
        if (!bytes)
            return defaultStart; // reading ends with the first sample that cannot be read
        // Too short for a frame number: the search goes on with the next sample, whereas an
        // unreadable one ends it.
        if (bytes->size() < 4)
            continue;
        const auto *data = reinterpret_cast<const uint8_t *>(bytes->constData());
        // The bytes 00 01 A5 E0 give 108000, one hour of frames at 30 per second. The casts come
        // before the shifts so that a high first byte does not reach an int's sign bit.
        const uint32_t frameNumber
            = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | uint32_t(data[3]);
        const std::optional<platform::TimecodeDescription> description
            = timecodeTrack.timecodeDescription(timecodeTrack.sampleDescriptionIndex(index));
        // The frames per second come from the timecode track's own description, while the ntsc
        // flag comes from the video rate; without a description 0 is passed on.
        const int quanta = description ? description->definition.framesPerSecond : 0;
        // Returns in the first pass that gets this far, so later samples have no influence.
        return TWTimecode::timecodeFromFrameCount(qint64(frameNumber), quanta, video.ntsc, dropFrame, 0);
    }
    return defaultStart;
}

QString TWAVFoundation::timecodeForAsset(const platform::Movie &asset,
                                         const platform::MovieTime &time,
                                         const QString &startPoint,
                                         bool dropFrame)
{
    const double rate = fpsForAsset(asset);
    const Timebase video = timebaseForRate(rate);
    const double seconds = time.timeValue < 0 ? 0.0 : time.seconds();
    const qint64 start = TWTimecode::frameCountFromTimecode(startPoint, video.timebase, video.ntsc, dropFrame, 0);
    // Uses the exact rate, not the rounded timebase: 10 s at 29.97 is 299.7, hence frame 300. The
    // timebase serves for reading and writing the text, and both calls must get the same values or
    // the start would shift.
    const qint64 frame = qint64(std::llround(seconds * rate));
    return TWTimecode::timecodeFromFrameCount(frame, video.timebase, video.ntsc, dropFrame, start);
}

QString TWAVFoundation::timecodeForAsset(const platform::Movie &asset,
                                         const platform::MovieTime &time,
                                         const QString &startPoint)
{
    // Scans the sample descriptions on each call; a caller with many times for one movie can fetch
    // the flag once and use the longer form.
    return timecodeForAsset(asset, time, startPoint, isDropFrame(asset));
}

QString TWAVFoundation::timecodeAtTime(const platform::MovieTime &time,
                                       const platform::Movie &asset,
                                       const QString &defaultStart)
{
    return timecodeForAsset(asset, time, timecodeStartForAsset(asset, defaultStart));
}
