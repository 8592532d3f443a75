/*
 * Creates, replaces, rewrites and reads timecode tracks, which it builds with one sample holding
 * the frame number of the movie's first label. Insertions from plain numbers, a date, a THM file
 * or another movie all end in insertTrack, which takes the rate from the video, checks the label,
 * builds the media and links a reference track to it. Rewrites end in modifyTimecode, which keeps
 * the rate stored in the track and changes flags, label and reel. In both paths the flags must be
 * settled before the label becomes a frame number, because drop frame changes which labels exist.
 */
#include "TWTimecodeController.h"

#include "MacRoman.h"
#include "MovieBytes.h"
#include "MovieEdit.h"
#include "SystemLog.h"
#include "TWLog.h"
#include "TWMovieEditableScope.h"
#include "TWQuickTime.h"
#include "TWTHMReader.h"
#include "TimecodeMedia.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

using platform::Atom;
using platform::fourCC;
namespace MediaType = platform::MediaType;
using platform::Movie;
using platform::MovieEdit;
using platform::MovieTime;
using platform::TimecodeDefinition;
using platform::TimecodeDescription;
using platform::TimecodeMedia;
using platform::TimecodeRecord;
using platform::Track;

namespace {

// Stands in for the %d of a failure line, since the edit calls used here report success or failure
// without a code.
constexpr int kFailed = -1;

QStringList splitTimecode(const QString &text)
{
    // A semicolon separates just as a colon does, so 01:00:00;02 also gives four parts. Callers
    // test for exactly four; empty text or a bare count gives one part and is turned away by that
    // test.
    static const QRegularExpression separators(QStringLiteral("[:;]"));
    return text.split(separators);
}

// The record's frame number, or empty when a field lies outside what the definition can show.
std::optional<int64_t> checkedFrameNumber(const TimecodeRecord &record, const TimecodeDefinition &definition)
{
    // The upper bound is that of the signed 32-bit number frameNumberSample writes; anything
    // larger would be cut down by its cast.
    const int64_t frameNumber = TimecodeMedia::frameNumberFromRecord(record, definition);
    if (frameNumber < 0 || frameNumber > INT32_MAX)
        return std::nullopt;
    // A counter has no fields that could name a skipped or impossible label, so the round trip
    // below does not apply and just the sign is tested.
    if (definition.counter())
        return record.counter >= 0 ? std::optional(frameNumber) : std::nullopt;
    // A record that does not come back from its own frame number names a frame the timecode never
    // shows: minutes or seconds above 59, frames not below the rate, a frame drop frame skips, hours
    // past the 24-hour limit.
    if (TimecodeMedia::recordFromFrameNumber(frameNumber, definition) != record)
        return std::nullopt;
    return frameNumber;
}

uint32_t rewriteFlags(bool dropFrame, bool negativeTC, bool limit24Hrs, bool counter)
{
    // A counter takes none of the other flags, so callers may pass them in any combination without
    // mixing the two modes.
    if (counter)
        return TimecodeDefinition::Counter;
    uint32_t flags = 0;
    if (dropFrame)
        flags |= TimecodeDefinition::DropFrame;
    if (negativeTC)
        flags |= TimecodeDefinition::NegativeTimesOK;
    if (limit24Hrs)
        flags |= TimecodeDefinition::Max24Hour;
    return flags;
}

// The frame number of a start (in counter mode frames is the count), or empty when the definition cannot
// show it.
std::optional<int64_t> startFrameNumber(int hours, int mins, int secs, int frames, const TimecodeDefinition &definition)
{
    TimecodeRecord record;
    // Counter mode ignores hours, mins and secs.
    if (definition.counter()) {
        if (frames < 0)
            return std::nullopt;
        record.counter = frames;
        return checkedFrameNumber(record, definition);
    }
    // The record's fields are single bytes, so the range is tested before the casts. Without this,
    // 256 hours would turn into 0 and pass checkedFrameNumber as a valid label.
    for (const int field : {hours, mins, secs, frames})
        if (field < 0 || field > 255)
            return std::nullopt;
    record.hours = uint8_t(hours);
    record.minutes = uint8_t(mins);
    record.seconds = uint8_t(secs);
    record.frames = uint8_t(frames);
    return checkedFrameNumber(record, definition);
}

// The cast loses nothing as long as the number has been through checkedFrameNumber, which both
// building paths see to.
QByteArray frameNumberSample(int64_t frameNumber)
{
    platform::ByteWriter writer;
    writer.i32(int32_t(frameNumber));
    return writer.take();
}

// The source reference: a 'name' text item (length, language 0, the bytes).
platform::DescriptionExtensions sourceReference(const QByteArray &reelBytes)
{
    // The length field has 16 bits, which suffices because reelNameBytes stops at 255 bytes. An
    // empty reel still yields a 'name' atom, with length 0 and no text after the language.
    platform::ByteWriter writer;
    writer.u16(uint16_t(reelBytes.size()));
    writer.u16(0);
    writer.bytes(reelBytes);
    Atom name;
    name.type = fourCC("name");
    name.payload = writer.take();
    platform::DescriptionExtensions extensions;
    extensions.atoms.push_back(name);
    return extensions;
}

QByteArray storedReelBytes(const platform::DescriptionExtensions &source)
{
    const Atom *name = source.find(fourCC("name"));
    // Declared outside the branch because name may point into it and is still read after the
    // branch ends; a narrower scope would leave that pointer dangling.
    platform::DescriptionExtensions inner;
    if (!name) {
        if (const Atom *udta = source.find(fourCC("udta"))) {
            inner = platform::DescriptionExtensions::parse(udta->payload);
            name = inner.find(fourCC("name"));
        }
    }
    if (!name)
        return {};
    platform::ByteReader reader(name->payload);
    const uint16_t length = reader.u16();
    reader.u16(); // language
    // A stored length that claims more than the payload holds is cut to the bytes that are left.
    return reader.bytes(std::min<size_t>(length, reader.remaining()));
}

// Gives the track a new timecode media holding one sample for the movie's whole duration.
bool fillTimecodeMedia(
    Track &track, const TimecodeDescription &description, int64_t frameNumber, Movie &movie, const char **failedStep)
{
    // The media counts in the definition's time scale, as timecode media do. Its one sample lasts the
    // movie's duration in whole frames (the nearest number), so that readers that count the track's frames
    // from its length count the video's frames.
    const TimecodeDefinition &definition = description.definition;
    // Without a usable rate in the definition the media falls back to the movie's own time scale
    // and its duration is not fitted to whole frames.
    const bool framed = definition.timeScale > 0 && definition.frameDuration > 0;
    const int32_t mediaScale = framed ? definition.timeScale : movie.timeScale();
    // The products below multiply a 64-bit duration by scales and by two, so they are formed in
    // 128 bits to keep them from overflowing.
    const __int128 movieDuration = movie.duration().timeValue;
    const __int128 movieScale = std::max(movie.timeScale(), 1);
    __int128 units = (movieDuration * mediaScale * 2 + movieScale) / (movieScale * 2);
    if (framed) {
        const __int128 frameUnits = __int128(movieScale) * definition.frameDuration;
        // Doubling both sides and adding one divisor rounds to the nearest frame in pure integers.
        // A movie of 6006 units at scale 600 lasts 10.01 seconds; at 30000/1001 that is 360960600
        // / 1201200 = 300 frames, hence 300300 media units.
        units = (movieDuration * mediaScale * 2 + frameUnits) / (frameUnits * 2) * definition.frameDuration;
        // A movie shorter than half a frame rounds to zero, yet its track needs some length, so it
        // gets one frame. An empty movie keeps zero.
        if (units == 0 && movieDuration > 0)
            units = definition.frameDuration;
    }
    // addSample takes the duration as 32 bits. Clamping first keeps that cast exact, so the sample
    // and the span placed in the track have the same length.
    const int64_t duration = int64_t(std::clamp<__int128>(units, 0, UINT32_MAX));
    // The order is fixed: the media must exist before it can take the sample, and the sample
    // before insertMedia can place it from movie time 0. failedStep is written just before a false
    // return, so callers may read it only after a failure.
    if (!MovieEdit::newMedia(track, MediaType::timecode, mediaScale)) {
        *failedStep = "Error creating timecode media";
        return false;
    }
    if (!MovieEdit::addSample(
            track, frameNumberSample(frameNumber), uint32_t(duration), description.toSampleDescription())) {
        *failedStep = "Error adding timecode media sample: %d";
        return false;
    }
    if (!MovieEdit::insertMedia(track, MovieTime(0, movie.timeScale()), 0, duration)) {
        *failedStep = "Error inserting media into track: %d";
        return false;
    }
    return true;
}

// The frame rate of a video track's media as a time scale and a frame duration, or empty when the media
// has no samples. Samples of one length (the last may be cut short) give the media's own scale and that
// length; samples of mixed lengths give the standard rate their average is, else the average itself.
std::optional<std::pair<int32_t, int32_t>> videoFrameRate(const Track &video)
{
    const int32_t mediaScale = video.mediaTimeScale();
    const double average = TWQuickTime::fpsFromQTTrack(&video);
    // Written as a negation so that an average that is not a number is turned away along with zero
    // and negative ones.
    if (mediaScale <= 0 || !(average > 0))
        return std::nullopt;

    // How many samples have each length.
    std::map<uint32_t, uint64_t> samplesOfLength;
    uint64_t samples = 0;
    for (const platform::TimeToSampleAtom::Entry &entry : video.data().media.timeToSample.entries) {
        if (entry.sampleDuration > 0 && entry.sampleCount > 0) {
            // Counts are added up per length because the same length may return in several
            // separate entries.
            samplesOfLength[entry.sampleDuration] += entry.sampleCount;
            samples += entry.sampleCount;
        }
    }
    const auto commonest = std::max_element(samplesOfLength.begin(),
                                            samplesOfLength.end(),
                                            [](const auto &a, const auto &b) { return a.second < b.second; });
    // One sample may deviate. With 299 samples of 1001 units and a last one of 500, 299 + 1
    // reaches the total of 300, so the rate is the exact media scale over 1001 and the average,
    // slightly off because of the short sample, is not used.
    if (commonest != samplesOfLength.end() && commonest->second + 1 >= samples
        && commonest->first <= uint32_t(INT32_MAX))
        return std::pair(mediaScale, int32_t(commonest->first));

    // An average of 29.975 lies 0.005 from 30000/1001 and is taken as that rate. The windows here
    // and for whole rates below do not overlap: 23.976 and 24 are 0.024 apart, more than twice the
    // tolerance.
    for (const int nominal : {24, 30, 48, 60, 120}) {
        if (std::fabs(average - nominal * 1000.0 / 1001.0) < 0.01)
            return std::pair(nominal * 1000, 1001);
    }
    const double whole = std::round(average);
    if (whole >= 1 && std::fabs(average - whole) < 0.01)
        return std::pair(int32_t(whole), 1);
    // An average that fits no standard rate is kept in the media's scale: 12.5 frames a second at
    // scale 600 gives a frame duration of 48. The lower bound of 1 avoids a zero duration when the
    // average is far above the scale.
    return std::pair(mediaScale, int32_t(std::max<long>(1, std::lround(mediaScale / average))));
}

// Failure lines come with and without a %d; the number is passed only when the line has a place
// for it.
void logFailure(const char *line)
{
    if (QByteArray(line).contains("%d"))
        TWLog::appendLog(QString::fromLatin1(line), kFailed);
    else
        TWLog::appendLog(QString::fromLatin1(line));
}

// A new timecode track at the movie's video rate, starting at the record.
std::shared_ptr<TWMovTrack> insertTrack(
    const TimecodeRecord &record, int32_t flags, const QString &reel, Movie &movie, bool removeHalfMadeTrack)
{
    // The format is judged by the file name's extension, in any letter case, before the movie is
    // touched.
    const QString extension = QFileInfo(movie.filePath()).suffix().toLower();
    if (extension == QStringLiteral("mp4") || extension == QStringLiteral("m4v") || extension == QStringLiteral("dv")) {
        const QString refusal
            = QStringLiteral("Unable to add timecode track - timecode is not supported by this file format");
        platform::SystemLog::write(refusal);
        TWLog::appendLog(QStringLiteral("%@"), refusal);
        return nullptr;
    }
    // The first video track is the one that will refer to the timecode; a movie without video uses
    // its first track of whatever type.
    std::vector<std::shared_ptr<Track>> candidates = movie.tracksOfMediaType(MediaType::video);
    if (candidates.empty())
        candidates = movie.tracks();
    if (candidates.empty()) {
        TWLog::appendLog(QStringLiteral("No tracks in movie"));
        return nullptr;
    }
    const std::shared_ptr<Track> reference = candidates.front();

    // Drop frame is a request here, not a given. At 25 frames a second the flag is cleared, and
    // the label is then checked and counted without skipped numbers, so this has to come before
    // the frame number is worked out.
    TimecodeDefinition definition = TWTimecodeController::timecodeDefinitionForMovie(movie, flags);
    if (!TWTimecodeController::dropFrameAllowed(definition))
        definition.flags &= ~uint32_t(TimecodeDefinition::DropFrame);
    // Tested before a track is created, so a label the rate cannot show leaves the movie as it
    // was.
    const std::optional<int64_t> frameNumber = checkedFrameNumber(record, definition);
    if (!frameNumber || definition.frameDuration <= 0) {
        TWLog::appendLog(QStringLiteral("Timecode out of range"));
        return nullptr;
    }

    const QSize size = movie.naturalSize();
    const std::shared_ptr<Track> track = MovieEdit::newTrack(movie, size.width(), size.height(), 0);
    if (!track) {
        TWLog::appendLog(QStringLiteral("Error creating timecode track: %d"), kFailed);
        return nullptr;
    }

    TWLog::appendLog(QStringLiteral("Settings for new timecode track:"));
    TWLog::appendLog(QStringLiteral("Flags: %i"), int(definition.flags));
    TWLog::appendLog(QStringLiteral("Timescale: %u"), unsigned(definition.timeScale));
    TWLog::appendLog(QStringLiteral("Frame duration: %i"), int(definition.frameDuration));
    TWLog::appendLog(QStringLiteral("Num frames: %i"), int(definition.framesPerSecond));
    TWLog::appendLog(QStringLiteral("Hours: %i"), int(record.hours));
    TWLog::appendLog(QStringLiteral("Mins: %i"), int(record.minutes));
    TWLog::appendLog(QStringLiteral("Secs: %i"), int(record.seconds));
    TWLog::appendLog(QStringLiteral("Frames: %i"), int(record.frames));

    TimecodeDescription description;
    description.definition = definition;
    // Null and empty differ here: a null reel leaves the description without a source reference,
    // while an empty one would store a 'name' with no text. Callers with no reel to give therefore
    // pass QString().
    if (!reel.isNull())
        description.sourceReference = sourceReference(TWTimecodeController::reelNameBytes(reel));

    const char *failedStep = nullptr;
    bool made = fillTimecodeMedia(*track, description, *frameNumber, movie, &failedStep);
    if (made) {
        // References the track already has are kept and the new one goes at the end, because the
        // call below is handed the full list.
        std::vector<uint32_t> references = reference->trackReferences(fourCC("tmcd"));
        references.push_back(track->trackID());
        if (!MovieEdit::setTrackReferences(*reference, fourCC("tmcd"), references)) {
            failedStep = "Error adding timecode track reference: %d";
            made = false;
        }
    }
    // The caller decides what happens to the unfinished track. replaceTimecodeTrack asks for its
    // removal, so that a failed replacement does not leave a half-made track beside the old one.
    if (!made) {
        logFailure(failedStep);
        TWLog::appendLog(QStringLiteral("Error - bailing out..."));
        if (removeHalfMadeTrack)
            MovieEdit::removeTrack(movie, track->trackID());
        return nullptr;
    }
    return TWMovTrack::trackWithQuickTimeTrack(movie, track->trackID());
}

// Of several timecode tracks, the first counts as the movie's timecode for reading and updating;
// null means there is none.
std::shared_ptr<Track> firstTimecodeTrack(const Movie &movie)
{
    const std::vector<std::shared_ptr<Track>> tracks = movie.tracksOfMediaType(MediaType::timecode);
    return tracks.empty() ? nullptr : tracks.front();
}

} // namespace

// Strips whatever is neither letter nor number from both ends and leaves the inside alone:
// "__A001_C002 " becomes "A001_C002". A name made of punctuation alone comes out empty.
QByteArray TWTimecodeController::reelNameBytes(const QString &reel)
{
    // Whole code points are used so that a character stored as a surrogate pair is classified and
    // encoded as one.
    const QList<uint> characters = reel.toUcs4();
    qsizetype first = 0;
    qsizetype last = characters.size();
    while (first < last && !QChar::isLetterOrNumber(characters[first]))
        ++first;
    while (last > first && !QChar::isLetterOrNumber(characters[last - 1]))
        --last;
    QByteArray bytes;
    for (qsizetype i = first; i < last; ++i) {
        const QByteArray one = QString::fromUcs4(reinterpret_cast<const char32_t *>(&characters[i]), 1).toUtf8();
        // Stops before a character that would not fit whole, so the UTF-8 is never cut inside a
        // sequence: with 254 bytes taken, a two-byte character ends the loop.
        if (bytes.size() + one.size() > 255)
            break;
        bytes += one;
    }
    return bytes;
}

QString TWTimecodeController::reelNameFromBytes(const QByteArray &bytes)
{
    // Stateless makes an incomplete sequence at the end count as an error instead of being held
    // back for more input, so such bytes also reach the Mac Roman fallback.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder does its work in this conversion to QString, so hasError may be asked only
    // afterwards.
    QString text = decoder(bytes);
    if (decoder.hasError())
        text = platform::macRomanToString(bytes);
    // Control characters, NULs among them, go before the trimming; otherwise blanks standing in
    // front of a trailing NUL would survive it.
    text.removeIf([](QChar c) { return c.category() == QChar::Other_Control || c.isNull(); });
    return text.trimmed();
}

std::shared_ptr<TWMovTrack> TWTimecodeController::insertTimecodeTrack(
    uint8_t hours, uint8_t mins, uint8_t secs, uint8_t frames, int32_t flags, const QString &reel, Movie &movie)
{
    TimecodeRecord record;
    record.hours = hours;
    record.minutes = mins;
    record.seconds = secs;
    record.frames = frames;
    // Lives until the return, so it spans all the edits insertTrack makes.
    TWMovieEditableScope editable(movie);
    return insertTrack(record, flags, reel, movie, false);
}

std::shared_ptr<TWMovTrack> TWTimecodeController::insertTimecodeTrack(
    uint8_t hours, uint8_t mins, uint8_t secs, uint8_t frames, Movie &movie)
{
    // Flags of 0 and a null reel mean labels without drop frame and a description without a source
    // reference.
    return insertTimecodeTrack(hours, mins, secs, frames, 0, QString(), movie);
}

std::shared_ptr<TWMovTrack> TWTimecodeController::insertBlankTimecodeTrack(Movie &movie)
{
    // Starts at 01:00:00:00. updateTimecode and updateCounter use such a track as a base, then
    // write the requested start over it.
    return insertTimecodeTrack(1, 0, 0, 0, movie);
}

std::shared_ptr<TWMovTrack> TWTimecodeController::addTimecodeTrackWithDate(const QDateTime &date, Movie &movie)
{
    if (!date.isValid()) {
        TWLog::appendLog(QStringLiteral("No date to start the timecode from"));
        return nullptr;
    }
    // The label shows wall-clock time in the computer's zone, so a date held in UTC is shifted
    // before its hour is read. Fractions of a second are ignored: 13:45:10.500 starts at
    // 13:45:10:00.
    const QTime time = date.toLocalTime().time();
    return insertTimecodeTrack(uint8_t(time.hour()), uint8_t(time.minute()), uint8_t(time.second()), 0, movie);
}

std::shared_ptr<TWMovTrack> TWTimecodeController::addTimecodeFromTHMFile(const QString &path, Movie &movie)
{
    const QString text = TWTHMReader::dateTimeOriginal(path);
    QDateTime date = QDateTime::fromString(text, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    if (!date.isValid()) {
        TWLog::appendLog(QStringLiteral("No original date in THM file %@"), path);
        return nullptr;
    }
    // The EXIF text names no zone, so the camera's clock is read as local time. The toLocalTime()
    // in addTimecodeTrackWithDate then gives the same hours back, and "2011:05:03 14:20:09" starts
    // at 14:20:09:00.
    date.setTimeZone(QTimeZone::systemTimeZone());
    return addTimecodeTrackWithDate(date, movie);
}

std::shared_ptr<TWMovTrack> TWTimecodeController::addTimecodeFromTHMFolder(const QString &folder, Movie &movie)
{
    // The complete base name drops just the last suffix, so clip.v2.mov is matched with
    // clip.v2.THM.
    const QString baseName = QFileInfo(movie.filePath()).completeBaseName();
    return addTimecodeFromTHMFile(QDir(folder).filePath(baseName + QStringLiteral(".THM")), movie);
}

std::shared_ptr<TWMovTrack> TWTimecodeController::addTimecodeFromMovieInFolder(const QString &folder, Movie &destMovie)
{
    const QFileInfo destination(destMovie.filePath());
    const QDir directory(folder);
    // The same file name is tried first, then the base name with .mov, then with .mp4, each step
    // running only while nothing has been found. For clip.avi that means clip.avi, clip.mov,
    // clip.mp4; for clip.mov the second step is skipped.
    QString candidate = directory.filePath(destination.fileName());
    if (destination.suffix() != QStringLiteral("mov") && !QFileInfo::exists(candidate))
        candidate = directory.filePath(destination.completeBaseName() + QStringLiteral(".mov"));
    if (destination.suffix() != QStringLiteral("mp4") && !QFileInfo::exists(candidate))
        candidate = directory.filePath(destination.completeBaseName() + QStringLiteral(".mp4"));
    if (!QFileInfo::exists(candidate)) {
        TWLog::appendLog(QStringLiteral("No movie named %@ in %@"), destination.completeBaseName(), folder);
        return nullptr;
    }
    const Movie::OpenResult source = Movie::open(candidate);
    if (!source.movie) {
        TWLog::appendLog(QStringLiteral("Unable to open %@: %@"), candidate, source.errorText);
        return nullptr;
    }
    const std::shared_ptr<Track> timecode = firstTimecodeTrack(*source.movie);
    TimecodeDefinition definition;
    QString reel;
    // One call delivers the label and, through its pointers, the flags and the reel. A missing
    // track gives an empty list, which fails the same test as unreadable text.
    const QStringList parts = timecode ? splitTimecode(timecodeForTrack(*timecode, &definition, &reel)) : QStringList();
    if (parts.size() != 4) {
        TWLog::appendLog(QStringLiteral("%@ has no timecode to copy"), candidate);
        return nullptr;
    }
    // From the source's definition just the flags travel. insertTrack takes the rate from the
    // destination's own video and clears drop frame if that rate does not allow it. An empty reel
    // is turned into a null one so that no blank source reference is written.
    return insertTimecodeTrack(uint8_t(parts[0].toInt()),
                               uint8_t(parts[1].toInt()),
                               uint8_t(parts[2].toInt()),
                               uint8_t(parts[3].toInt()),
                               int32_t(definition.flags),
                               reel.isEmpty() ? QString() : reel,
                               destMovie);
}

bool TWTimecodeController::replaceTimecodeTrack(Track &track)
{
    Movie &movie = twMovieOfTrack(track);
    TimecodeDefinition before;
    QString reel;
    const QStringList parts = splitTimecode(timecodeForTrack(track, &before, &reel));
    if (parts.size() != 4)
        return false;
    TimecodeRecord record;
    record.hours = uint8_t(parts[0].toInt());
    record.minutes = uint8_t(parts[1].toInt());
    record.seconds = uint8_t(parts[2].toInt());
    record.frames = uint8_t(parts[3].toInt());
    // The label stays; only a frame field the new rate cannot show is scaled to it, and a label that drop
    // frame skips becomes the minute's first label.
    TimecodeDefinition after = timecodeDefinitionForMovie(movie, int32_t(before.flags));
    // Settled before the skipped labels are worked out: a move to 25 frames a second clears the
    // flag, and then no label has to be shifted.
    if (!dropFrameAllowed(after))
        after.flags &= ~uint32_t(TimecodeDefinition::DropFrame);
    // Frame 50 at 60 frames a second becomes 50 * 25 / 60 = 20 at 25, while frame 12 stays 12. The
    // upper limit covers a stored frame that was not below its own rate.
    if (record.frames >= after.framesPerSecond && before.framesPerSecond > 0)
        record.frames = uint8_t(std::min<int>(int(record.frames) * after.framesPerSecond / before.framesPerSecond,
                                              after.framesPerSecond - 1));
    // Drop frame skips the first two labels of a minute at 29.97 and four at 59.94, except every tenth.
    const int dropped = after.dropFrame() ? after.framesPerSecond / 15 : 0;
    // At 30 frames a second dropped is 2, so 00:01:00:00 moves to 00:01:00:02, while 00:10:00:00
    // stays. Without this step checkedFrameNumber would refuse the label and the replacement would
    // fail.
    if (record.seconds == 0 && record.minutes % 10 != 0 && record.frames < dropped)
        record.frames = uint8_t(dropped);
    TWMovieEditableScope editable(movie);
    const uint32_t oldTrackID = track.trackID();
    // The new track is made first; the old one goes only once its replacement stands.
    if (!insertTrack(record, int32_t(after.flags), reel.isEmpty() ? QString() : reel, movie, true))
        return false;
    return MovieEdit::removeTrack(movie, oldTrackID);
}

bool TWTimecodeController::modifyTimecode(int hours,
                                          int mins,
                                          int secs,
                                          int frames,
                                          const QString &reel,
                                          Track &track,
                                          Movie &movie,
                                          bool dropFrame,
                                          bool negativeTC,
                                          bool limit24Hrs,
                                          bool counter)
{
    // Other media types are turned away first, because fillTimecodeMedia further down gives the
    // track a new media.
    if (track.mediaType() != MediaType::timecode)
        return false;
    TWMovieEditableScope editable(movie);
    std::optional<TimecodeDescription> description = track.timecodeDescription(1);
    if (!description)
        return false;
    TimecodeDefinition &definition = description->definition;
    // The flags are built afresh, so any the caller does not ask for are cleared. Rate and frame
    // count stay as stored in the track, and drop frame is judged by that stored rate, not by the
    // movie's video.
    definition.flags = rewriteFlags(dropFrame && dropFrameAllowed(definition), negativeTC, limit24Hrs, counter);
    const std::optional<int64_t> frameNumber = startFrameNumber(hours, mins, secs, frames, definition);
    if (!frameNumber) {
        TWLog::appendLog(QStringLiteral("Timecode out of range"));
        return false;
    }
    // The source reference is replaced as a whole, so a null or empty reel stores an empty name
    // instead of keeping the old one.
    description->sourceReference = sourceReference(reelNameBytes(reel));

    // The new media is built in a scratch track first, so that a failure leaves this track untouched.
    const char *failedStep = nullptr;
    const QSizeF size = track.dimensions();
    const std::shared_ptr<Track> scratch = MovieEdit::newTrack(movie, size.width(), size.height(), 0);
    if (!scratch) {
        TWLog::appendLog(QStringLiteral("Error: %d: Unable to start new timecode media edits"), kFailed);
        return false;
    }
    const bool built = fillTimecodeMedia(*scratch, *description, *frameNumber, movie, &failedStep);
    // The scratch track goes whether or not it could be built, so none is left behind. The test
    // below short-circuits: the real track is filled only after the same steps have worked on the
    // scratch one.
    MovieEdit::removeTrack(movie, scratch->trackID());
    if (!built || !fillTimecodeMedia(track, *description, *frameNumber, movie, &failedStep)) {
        logFailure(failedStep);
        return false;
    }
    return true;
}

// Runs the flag and range steps of modifyTimecode on a copy of the description, so a start can be
// tried without changing the track. The negative-times flag has no argument here and counts as
// off.
bool TWTimecodeController::timecodeFitsTrack(
    int hours, int mins, int secs, int frames, const Track &track, bool dropFrame, bool limit24Hrs, bool counter)
{
    std::optional<TimecodeDescription> description = track.timecodeDescription(1);
    if (!description)
        return false;
    TimecodeDefinition &definition = description->definition;
    definition.flags = rewriteFlags(dropFrame && dropFrameAllowed(definition), false, limit24Hrs, counter);
    return startFrameNumber(hours, mins, secs, frames, definition).has_value();
}

bool TWTimecodeController::dropFrameAllowed(const TimecodeDefinition &definition)
{
    // Keeps the division below from meeting a zero duration.
    if (definition.timeScale <= 0 || definition.frameDuration <= 0)
        return false;
    const double rate = double(definition.timeScale) / double(definition.frameDuration);
    // Both the nominal count and the true rate must agree. 30000/1001 with 30 frames a second
    // passes; 30/1 misses by 0.03, and 24000/1001 fails because 24 is not among the nominal rates.
    for (const double nominal : {30.0, 60.0})
        if (definition.framesPerSecond == nominal && std::fabs(rate - nominal * 1000.0 / 1001.0) < 0.001)
            return true;
    return false;
}

// Passes all flags as false and a null reel, so a drop-frame track becomes a plain one and its
// stored reel name is emptied.
bool TWTimecodeController::modifyTimecode(int hours, int mins, int secs, int frames, Track &track, Movie &movie)
{
    return modifyTimecode(hours, mins, secs, frames, QString(), track, movie, false, false, false, false);
}

bool TWTimecodeController::updateTimecode(
    const QString &timecode, const QString &reel, Movie &movie, bool dropFrame, bool negativeTC, bool limit24Hrs)
{
    std::shared_ptr<Track> track = firstTimecodeTrack(movie);
    if (!track) {
        // The blank track brings a definition at the movie's video rate, which modifyTimecode
        // needs because it keeps the rate it finds.
        const std::shared_ptr<TWMovTrack> blank = insertBlankTimecodeTrack(movie);
        if (!blank)
            return false;
        track = blank->track();
    }
    const QStringList parts = splitTimecode(timecode.trimmed());
    if (parts.size() != 4) {
        TWLog::appendLog(QStringLiteral("Invalid timecode string"));
        return false;
    }
    // The numbers go on as full ints, so a field of 300 is still 300 when startFrameNumber tests
    // it.
    return modifyTimecode(parts[0].toInt(),
                          parts[1].toInt(),
                          parts[2].toInt(),
                          parts[3].toInt(),
                          reel,
                          *track,
                          movie,
                          dropFrame,
                          negativeTC,
                          limit24Hrs,
                          false);
}

// The count travels in the frames argument with the counter flag set. A negative count is refused
// by startFrameNumber, and an existing label track is turned into a counter, with its other flags
// cleared.
bool TWTimecodeController::updateCounter(int32_t count, const QString &reel, Movie &movie)
{
    std::shared_ptr<Track> track = firstTimecodeTrack(movie);
    if (!track) {
        const std::shared_ptr<TWMovTrack> blank = insertBlankTimecodeTrack(movie);
        if (!blank)
            return false;
        track = blank->track();
    }
    // The whole count reaches the track.
    return modifyTimecode(0, 0, 0, count, reel, *track, movie, false, false, false, true);
}

// The two pointers may be null. They are filled as soon as a description exists, even if the frame
// number then cannot be read and the text comes back empty; without a description they stay
// untouched.
QString TWTimecodeController::timecodeForTrack(const Track &track, TimecodeDefinition *timecodeDef, QString *reelName)
{
    const std::optional<TimecodeDescription> description = track.timecodeDescription(1);
    if (!description)
        return {};
    if (timecodeDef)
        *timecodeDef = description->definition;
    if (reelName)
        *reelName = reelNameFromBytes(storedReelBytes(description->sourceReference));
    // The start label comes from the sample that covers media time 0.
    const std::optional<uint32_t> sample = track.sampleIndexAtMediaTime(0);
    const std::optional<int64_t> frameNumber = sample ? track.timecodeFrameNumberOfSample(*sample) : std::nullopt;
    if (!frameNumber)
        return {};
    return TimecodeMedia::text(TimecodeMedia::recordFromFrameNumber(*frameNumber, description->definition),
                               description->definition);
}

TimecodeDefinition TWTimecodeController::timecodeDefinitionForMovie(const Movie &movie, int32_t flags)
{
    TimecodeDefinition definition;
    definition.flags = uint32_t(flags);
    const std::vector<std::shared_ptr<Track>> videoTracks = movie.tracksOfMediaType(MediaType::video);
    const Track *video = videoTracks.empty() ? nullptr : videoTracks.front().get();
    const std::optional<std::pair<int32_t, int32_t>> rate = video ? videoFrameRate(*video) : std::nullopt;
    if (rate) {
        definition.timeScale = rate->first;
        definition.frameDuration = rate->second;
    } else {
        // Without pictures there is no frame rate to follow: count 30 frames a second, exactly, so that other
        // readers take the labels as they are written (a scale that 30 does not divide would give 30.3 frames a
        // second). Drop-frame labels belong to 29.97 frames a second.
        const int32_t movieScale = std::max(movie.timeScale(), 1);
        // 30000/1001 with its count of 30 passes dropFrameAllowed, so a requested drop-frame flag
        // survives in a movie without video.
        if (definition.flags & TimecodeDefinition::DropFrame) {
            definition.timeScale = 30000;
            definition.frameDuration = 1001;
        } else if (movieScale % 30 == 0) {
            // A movie scale of 600 gives a frame duration of 20, and 90000 gives 3000, both
            // exactly 30 frames a second.
            definition.timeScale = movieScale;
            definition.frameDuration = movieScale / 30;
        } else {
            // A scale such as 1000 ends up here and is replaced by 600/20, so the timecode media
            // then counts in another scale than the movie.
            definition.timeScale = 600;
            definition.frameDuration = 20;
        }
    }
    // Frames per second: the rate rounded up, a hair's breadth above a whole number counting as that number.
    const double framesPerSecond = double(definition.timeScale) / double(definition.frameDuration);
    // 29.97 becomes 30, and 25.0005 stays 25 because a thousandth is taken off before rounding up.
    // The clamp fits the byte-sized field and keeps slow rates at no less than 1.
    definition.framesPerSecond = uint8_t(std::clamp(int(std::ceil(framesPerSecond - 1e-3)), 1, 255));
    return definition;
}

// Averages over the whole media: 300 samples at scale 30000 lasting 300300 units give about 29.97.
// Media without samples or length has nothing to measure and reports 30.
float TWTimecodeController::frameRateForMedia(const Track &track)
{
    const int64_t duration = track.mediaDuration().timeValue;
    if (!track.hasMedia() || track.sampleCount() == 0 || duration <= 0)
        return 30.0f;
    const double rate = double(track.sampleCount()) * track.mediaTimeScale() / double(duration);
    // A time scale of zero would make the rate zero, so it gets the same default.
    return rate > 0 ? float(rate) : 30.0f;
}
