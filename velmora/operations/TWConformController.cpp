/*
 * Changes a movie's playback rate by rewriting timing numbers in its header atoms, leaving the
 * media samples as they are. ratesFor turns a pair of rates into factors. ConformPlan first
 * surveys the movies, working out new time scales and sample durations, and then its other passes
 * queue one Write per changed field. conformFile applies those writes to the file in place, while
 * conformMovie applies them to an atom tree that it hands back to the model. Because the plan only
 * collects, a refusal at any step comes before the first byte is changed. Two further methods find
 * an atom by its path and overwrite the sample durations of a file directly.
 */
#include "TWConformController.h"

#include "Movie.h"
#include "MovieAtom.h"
#include "MovieEdit.h"
#include "SampleDescriptions.h"
#include "SystemLog.h"
#include "TWLog.h"
#include "TWMovieEditableScope.h"
#include "TWQuickTime.h"
#include "UserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

using platform::Atom;
using platform::ByteReader;
using platform::FourCC;
using platform::fourCC;

namespace {

// ---- Rates ---------------------------------------------------------------------------------------------

struct ConformRates
{
    double from = 0;           // the source rate, normalised
    double to = 0;             // the target rate, normalised
    bool fixedPair = false;    // the time scales stay and the durations change
    bool slowMotion = false;   // a 59.94 source
    double soundFactor = 1;    // sound time scales and rates are divided by it
    double scaleDivisor = 1;   // the other time scales are divided by it
    double durationFactor = 1; // durations are multiplied by it
    double stretch = 1;        // how much longer every frame lasts: source ÷ target
};

// In each branch below, scaleDivisor × durationFactor comes to F ÷ T, so the seconds a frame lasts
// change by the same ratio however it is split between time scale and duration. Keep that product
// when adding a case. The exact comparisons with 59.94, 29.97 and 23.976 work because
// normalisedRate returns these very literals.
ConformRates ratesFor(double fromFrameRate, double toFrameRate)
{
    ConformRates rates;
    const double F = TWConformController::normalisedRate(fromFrameRate);
    const double T = TWConformController::normalisedRate(toFrameRate);
    rates.from = F;
    rates.to = T;
    // For these pairs the whole change goes into the durations: 59.94 to 29.97 doubles them, 59.94
    // to 23.976 makes them 2.5 times as long, and 23.976 to 29.97 multiplies them by 0.8.
    rates.fixedPair = (F == 59.94 && (T == 29.97 || T == 23.976)) || (F == 23.976 && T == 29.97);
    rates.slowMotion = F == 59.94;
    rates.soundFactor = F / T;
    rates.stretch = F / T;
    if (rates.fixedPair) {
        rates.durationFactor = F / T;
    } else if (F == 59.94) {
        // Frames double and the time scale absorbs the rest. For 59.94 to 25 the divisor is
        // 1.1988: a scale of 60000 with frames of 1001 becomes 50050 with frames of 2002, which is
        // 25 frames a second.
        rates.scaleDivisor = 29.97 / T;
        rates.durationFactor = 2.0;
    } else if (F == 25.0 && T == 23.976) {
        // A scale of 25000 with frames of 1000 becomes 29970 with frames of 1250, and 29970 ÷ 1250
        // is 23.976.
        rates.scaleDivisor = 25.0 / 29.97;
        rates.durationFactor = 29.97 / 23.976;
    } else {
        // Only the time scale moves, and durationFactor stays 1. For 24 to 25 a scale of 600 is
        // divided by 0.96 and becomes 625, so frames of 25 units now pass 25 times a second.
        rates.scaleDivisor = F / T;
    }
    return rates;
}

// ---- Fields of the header atoms ------------------------------------------------------------------------

// One field of an atom: where it lies (counted from the atom's first header byte), its width and the
// value it holds now.
struct Field
{
    // Borrowed from the atom tree, which must outlive the field and must not be moved while the
    // field is in use.
    const Atom *atom = nullptr;
    uint64_t offsetInAtom = 0;
    int widthBytes = 4;
    uint64_t value = 0;

    int64_t signedValue() const
    {
        // Only four-byte fields need their sign extended from 32 bits. An eight-byte value is
        // reinterpreted as it stands, and a two-byte value comes back unsigned.
        return widthBytes == 8 ? int64_t(value) : widthBytes == 4 ? int64_t(int32_t(value)) : int64_t(value);
    }
};

// A field at a distance from the start of the atom's payload.
std::optional<Field> fieldOf(const Atom &atom, uint64_t offsetInPayload, int widthBytes)
{
    // This check lets callers dereference the result without testing it once entryCount has shown
    // that the whole table fits.
    if (offsetInPayload + uint64_t(widthBytes) > uint64_t(atom.payload.size()))
        return std::nullopt;
    ByteReader reader(atom.payload);
    reader.skip(size_t(offsetInPayload));
    Field field;
    field.atom = &atom;
    // Counting from the header, not the payload, lets a write reach the atom's type as well. It
    // also makes the place in the file simply fileOffset + offsetInAtom.
    field.offsetInAtom = atom.headerSizeBytes + offsetInPayload;
    field.widthBytes = widthBytes;
    field.value = widthBytes == 2 ? reader.u16() : widthBytes == 4 ? reader.u32() : reader.u64();
    return field;
}

// An empty payload reads as version 0, and the field reads that follow then fail on their own
// bounds check.
uint8_t versionOf(const Atom &atom)
{
    return atom.payload.isEmpty() ? 0 : uint8_t(atom.payload.at(0));
}

// Time scale and duration of an 'mvhd' or 'mdhd' of version 0 or 1.
struct HeaderFields
{
    Field timeScale;
    Field duration;
};

// Version and flags take 4 bytes, followed by two dates of 4 bytes each in version 0 or 8 bytes
// each in version 1. The time scale therefore starts at 12 or 20, and the duration, which widens
// to 8 bytes in version 1, at 16 or 24.
std::optional<HeaderFields> headerFields(const Atom &atom)
{
    const uint8_t version = versionOf(atom);
    std::optional<Field> timeScale = fieldOf(atom, version == 1 ? 20 : 12, 4);
    std::optional<Field> duration = fieldOf(atom, version == 1 ? 24 : 16, version == 1 ? 8 : 4);
    if (version > 1 || !timeScale || !duration)
        return std::nullopt;
    return HeaderFields{*timeScale, *duration};
}

// A table's entry count, with its entries of entryBytes from offsetInPayload within the atom.
std::optional<uint32_t> entryCount(const Atom &atom, uint64_t countOffset, uint64_t entriesOffset, uint64_t entryBytes)
{
    const std::optional<Field> count = fieldOf(atom, countOffset, 4);
    // The count has 32 bits and is multiplied in 64, so a huge count cannot wrap round and pass.
    // With entryBytes of 0, as used for sample descriptions whose entries vary in size, only the
    // place where the entries start is checked.
    if (!count || entriesOffset + count->value * entryBytes > uint64_t(atom.payload.size()))
        return std::nullopt;
    return uint32_t(count->value);
}

// Searches the descendants depth first; the type of the atom passed in is not itself compared.
bool containsType(const Atom &atom, FourCC type)
{
    for (const Atom &child : atom.children) {
        if (child.type == fourCC("udta"))
            continue; // user data holds no track structure
        if (child.type == type || containsType(child, type))
            return true;
    }
    return false;
}

// Video, text and the rest are handled alike, except that tracks of timed text (chapters, subtitles)
// follow the pictures' time grid.
enum class TrackKind { Video, Sound, Timecode, TimedText };

// The order of the tests matters, since the first match wins. A track that matches none of them
// counts as Video, whatever its handler says, and so takes the picture path through planMedia and
// makeRateExact.
TrackKind kindOf(const Atom &trak)
{
    if (containsType(trak, fourCC("smhd")))
        return TrackKind::Sound;
    // A video track's timecode reference is a 'tmcd' too, but only a timecode track has a 'gmhd' as well.
    if (containsType(trak, fourCC("tmcd")) && containsType(trak, fourCC("gmhd")))
        return TrackKind::Timecode;
    // The handler's subtype follows 4 bytes of version and flags and 4 bytes of component type,
    // hence payload offset 8.
    if (const Atom *hdlr = trak.find({fourCC("mdia"), fourCC("hdlr")}))
        if (const std::optional<Field> subtype = fieldOf(*hdlr, 8, 4))
            switch (FourCC(subtype->value)) {
            case fourCC("text"):
            case fourCC("sbtl"):
            case fourCC("subt"):
                return TrackKind::TimedText;
            default:
                break;
            }
    return TrackKind::Video;
}

// Sound whose sample rate is stated only by its description: the formats whose own stream carries no
// rate (compressed sound such as AAC states it in its decoder configuration too).
bool rateOnlyInDescription(FourCC format)
{
    return platform::isLinearPCM(format) || format == fourCC("ulaw") || format == fourCC("alaw")
           || format == fourCC("ima4");
}

QString formatName(FourCC format)
{
    return format == fourCC("mp4a") ? QStringLiteral("AAC") : platform::fourCCString(format).trimmed();
}

// ---- The plan ------------------------------------------------------------------------------------------

// A new value for a field, written once every value has been worked out and checked.
struct Write
{
    const Atom *atom = nullptr;
    // Counted from the atom's first header byte, as in Field. An offset below the header size
    // means that the atom's type is being replaced.
    uint64_t offsetInAtom = 0;
    QByteArray bytes;
};

// Filled in two stages: survey sets the pointers and counts, then planMedia and makeRateExact set
// the new timing that the later passes read. The pointers refer into the atom trees given to
// build, so those trees must stay in place until the writes have been applied.
struct TrackPlan
{
    const Atom *trak = nullptr;
    size_t movie = 0; // which 'moov'
    TrackKind kind = TrackKind::Video;
    const Atom *tkhd = nullptr;
    const Atom *edts = nullptr;
    const Atom *elst = nullptr;
    const Atom *mdhd = nullptr;
    const Atom *stts = nullptr;
    const Atom *ctts = nullptr;
    const Atom *cslg = nullptr;
    const Atom *stsd = nullptr;
    std::optional<HeaderFields> media;
    // Stays 0 for sound, whose sample table is never rewritten.
    uint32_t sttsEntries = 0;
    // The new timing of the media.
    bool precision = false;             // its own time scale is below 100: counted ×100
    double newTimeScale = 0;            // before rounding
    bool linear = false;                // every span of its media takes unitFactor (pictures made exact, timed text)
    double unitFactor = 1;              // new units per old unit
    // Stays 1 for sound: its media is counted in samples, and these do not change.
    double mediaTimeFactor = 1;         // new units per old unit of composition offsets, edits' media times
    std::vector<uint32_t> newDurations; // per 'stts' entry
};

struct MoviePlan
{
    const Atom *moov = nullptr;
    HeaderFields header;
    bool precision = false;
    double newTimeScale = 0;      // before rounding
    double durationFactor = 1;    // for the movie, track and edit durations
    bool pacedByPictures = false; // durationFactor follows pictures made exact
};

class ConformPlan
{
public:
    ConformPlan(const ConformRates &rates, bool stripEditLists)
        : m_rates(rates)
        , m_stripEditLists(stripEditLists)
    {}

    bool build(const std::vector<const Atom *> &movies);
    const std::vector<Write> &writes() const { return m_writes; }
    const QString &refusal() const { return m_refusal; }

private:
    // Returns false so that a pass can log, record the reason and stop in one statement. Only the
    // first reason is kept for the user; a later one is still logged.
    bool refuse(const QString &logLine, const QString &sentence = QString())
    {
        TWLog::appendLog(QStringLiteral("%@"), logLine);
        if (m_refusal.isEmpty()) {
            QString reason = logLine;
            reason.remove(QStringLiteral("Error: "));
            m_refusal = sentence.isEmpty()
                            ? QStringLiteral("The movie cannot be conformed (%1). Nothing was changed.").arg(reason)
                            : sentence;
        }
        return false;
    }
    bool damaged(const Atom &atom)
    {
        return refuse(QStringLiteral("Error: the %1 atom at offset %2 runs past its end or has an unknown version")
                          .arg(platform::fourCCString(atom.type))
                          .arg(atom.fileOffset));
    }
    // Stores a rounded result when it fits the field (signed fields keep their sign).
    bool put(const Field &field, double value, const char *what, bool isSigned = false)
    {
        // Rounding comes before the range test, so a value is judged as it would be stored. A
        // two-byte sound rate may reach 65535: 48000 conformed from 24 to 25 gives 50000 and fits,
        // but from 23.976 to 59.94 it would be 120000 and is refused.
        const double rounded = std::round(value);
        const double bits = field.widthBytes * 8.0;
        const double high = isSigned ? std::ldexp(1.0, int(bits) - 1) - 1 : std::ldexp(1.0, int(bits)) - 1;
        const double low = isSigned ? -std::ldexp(1.0, int(bits) - 1) : 0.0;
        // The first comparison is written in the negative so that a NaN, for which every
        // comparison is false, is refused as well.
        if (!(rounded >= low) || rounded > high)
            return refuse(QStringLiteral("Error: new %1 %2 does not fit its field")
                              .arg(QLatin1String(what))
                              .arg(value, 0, 'f', 3));
        // Going through int64_t gives a negative number its two's complement form, of which
        // putExact keeps the low bytes: -2 in four bytes becomes FF FF FF FE.
        putExact(field, uint64_t(int64_t(rounded)));
        return true;
    }
    void putExact(const Field &field, uint64_t value)
    {
        QByteArray bytes;
        // Atoms store numbers with the highest byte first. The number of bytes equals the field's
        // width, so a write never changes the size of its atom.
        for (int i = field.widthBytes - 1; i >= 0; --i)
            bytes.append(char((value >> (8 * i)) & 0xFF));
        m_writes.push_back({field.atom, field.offsetInAtom, bytes});
    }
    // A value times 100 when its time scale is counted so; refused when it leaves 32 bits.
    std::optional<double> counted(const Field &field, bool precision, const char *what)
    {
        // Callers must return false on an empty result without refusing again, since the reason
        // has already been recorded here.
        if (!precision)
            return double(field.value);
        if (field.widthBytes == 4 && field.value * 100 > 0xFFFFFFFFull) {
            refuse(QStringLiteral("Error: %1 %2 times 100 does not fit its field")
                       .arg(QLatin1String(what))
                       .arg(field.value));
            return std::nullopt;
        }
        return double(field.value * 100);
    }
    // The new duration of a sample of a picture (or timecode) track, before rounding.
    double sampleDuration(const TrackPlan &track, double counted) const
    {
        // The factor of a linear track already takes old units straight to new ones, so none of
        // the rate rules below may be applied on top of it.
        if (track.linear)
            return counted * track.unitFactor;
        if (m_rates.slowMotion && m_rates.to != 23.976)
            return 2.0 * counted;
        return counted * m_rates.durationFactor;
    }

    bool survey(const std::vector<const Atom *> &movies);
    bool planMedia(TrackPlan &track);
    void makeRateExact(TrackPlan &track, MoviePlan &movie);
    bool movieHeaders();
    bool trackHeaders();
    bool editLists();
    bool mediaHeaders();
    bool sampleTables();
    bool descriptions();
    bool checkDisplayOrder(const TrackPlan &track);

    ConformRates m_rates;
    bool m_stripEditLists = false;
    bool m_mediaScaleMode = false;
    std::vector<MoviePlan> m_movies;
    std::vector<TrackPlan> m_tracks;
    std::vector<Write> m_writes;
    QString m_refusal;
};

// Gathers the atoms of each movie and track, refuses what cannot be conformed, and then settles
// the timing. The steps depend on one another: the counting mode needs all time scales,
// makeRateExact needs the movie's new time scale, and timed text needs the finished picture
// tracks.
bool ConformPlan::survey(const std::vector<const Atom *> &movies)
{
    bool movieBelow = false;
    bool mediaBelow = false;
    for (size_t m = 0; m < movies.size(); ++m) {
        const Atom &moov = *movies[m];
        const Atom *mvhd = moov.child(fourCC("mvhd"));
        if (!mvhd)
            return refuse(QStringLiteral("Error: the movie has no mvhd atom"));
        const std::optional<HeaderFields> header = headerFields(*mvhd);
        if (!header)
            return refuse(QStringLiteral("Error: mvhd version %1 is not handled").arg(versionOf(*mvhd)));
        // One plan is added per movie in the order given, so the index m stored in track.movie
        // also finds the movie's plan in m_movies.
        m_movies.push_back({&moov, *header});
        movieBelow = movieBelow || header->timeScale.value < 100;
        for (const Atom *trak : moov.childrenOf(fourCC("trak"))) {
            TrackPlan track;
            track.trak = trak;
            track.movie = m;
            track.kind = kindOf(*trak);
            track.tkhd = trak->child(fourCC("tkhd"));
            track.edts = trak->child(fourCC("edts"));
            track.elst = track.edts ? track.edts->child(fourCC("elst")) : nullptr;
            track.mdhd = trak->find({fourCC("mdia"), fourCC("mdhd")});
            if (const Atom *stbl = trak->find({fourCC("mdia"), fourCC("minf"), fourCC("stbl")})) {
                track.stts = stbl->child(fourCC("stts"));
                track.ctts = stbl->child(fourCC("ctts"));
                track.cslg = stbl->child(fourCC("cslg"));
                track.stsd = stbl->child(fourCC("stsd"));
            }
            if (track.mdhd) {
                track.media = headerFields(*track.mdhd);
                if (!track.media)
                    return refuse(QStringLiteral("Error: mdhd version %1 is not handled").arg(versionOf(*track.mdhd)));
                mediaBelow = mediaBelow || track.media->timeScale.value < 100;
            }
            if (track.stts && track.kind != TrackKind::Sound) {
                const std::optional<uint32_t> count = entryCount(*track.stts, 4, 8, 8);
                if (!count)
                    return refuse(QStringLiteral("Error: stts runs past its atom"));
                // An entry covers a run of samples of equal duration, so a movie at a constant
                // rate needs very few. The limit is on runs, not on frames.
                if (*count > 9999)
                    return refuse(QStringLiteral("Error: a sample table of %1 entries is not conformed").arg(*count));
                track.sttsEntries = *count;
            }
            if (track.kind == TrackKind::Sound && track.stsd) {
                const std::optional<uint32_t> count = entryCount(*track.stsd, 4, 8, 0);
                const std::optional<Field> format = fieldOf(*track.stsd, 12, 4);
                if (!count || (*count > 0 && !format))
                    return refuse(QStringLiteral("Error: sound description runs past its atom"));
                // Compressed formats are turned down here, before any new timing is worked out. A
                // description without entries has no format to test and passes.
                if (*count > 0 && !rateOnlyInDescription(FourCC(format->value))) {
                    const QString name = formatName(FourCC(format->value));
                    return refuse(
                        QStringLiteral("Error: the %1 sound states its sample rate in its own stream - not conformed")
                            .arg(name),
                        QStringLiteral("The movie's %1 sound states its sample rate in its own stream, which the "
                                       "conform cannot change: the sound would play at one rate and declare another. "
                                       "Nothing was changed.")
                            .arg(name));
                }
            }
            m_tracks.push_back(track);
        }
    }
    // Media-scale mode: only the media time scales below 100 are counted ×100 (the movie's stay).
    m_mediaScaleMode = !m_rates.fixedPair && !movieBelow && mediaBelow;
    for (MoviePlan &movie : m_movies) {
        // Counting in hundredths keeps small numbers from being ruined by rounding. From 25 to
        // 23.976, a scale of 25 with frames of 1 would become 29.97 and 1.25, rounded to 30 and 1.
        // Counted ×100 they become 2997 and 125, which is 23.976 again.
        movie.precision = !m_rates.fixedPair && !m_mediaScaleMode && movie.header.timeScale.value < 100;
        // Durations counted in the movie's time scale follow the media: each lasts the frames' stretch
        // longer, in the movie's new time scale.
        movie.durationFactor
            = m_mediaScaleMode ? m_rates.stretch : (movie.precision ? 100.0 : 1.0) * m_rates.durationFactor;
        const double scale = double(movie.header.timeScale.value) * (movie.precision ? 100.0 : 1.0);
        // With a scale of 24 and a duration of 240, going from 24 to 25 gives 2400 ÷ 0.96 = 2500
        // and 24000. The movie then lasts 9.6 seconds instead of 10, which is the stretch of 0.96.
        movie.newTimeScale = m_rates.fixedPair || m_mediaScaleMode ? scale : scale / m_rates.scaleDivisor;
    }
    // Pictures first: timed text takes the time scale and grid of the first of them.
    for (TrackPlan &track : m_tracks) {
        if (track.kind == TrackKind::TimedText)
            continue;
        if (!planMedia(track))
            return false;
        // Must follow planMedia, whose rounded time scale and first duration it tests against the
        // target. It may also replace the durationFactor set for the movie above.
        if (track.kind == TrackKind::Video)
            makeRateExact(track, m_movies[track.movie]);
    }
    for (TrackPlan &track : m_tracks)
        if (track.kind == TrackKind::TimedText && !planMedia(track))
            return false;
    return true;
}

// Works out a track's new time scale, its new sample durations and the factor for its other media
// times. Nothing is queued for writing yet, so makeRateExact can still replace the results.
bool ConformPlan::planMedia(TrackPlan &track)
{
    if (!track.media)
        return true;
    const HeaderFields &media = *track.media;
    if (track.kind == TrackKind::Sound) {
        // The sample durations stay, so a faster clock alone shortens the sound. From 24 to 25,
        // 48000 becomes 50000, and descriptions divides the stated sample rate by the same factor.
        track.newTimeScale = double(media.timeScale.value) / m_rates.soundFactor;
        return true;
    }
    // Timed text looks for the first picture track that already has a usable new first duration.
    // Without one it falls through to the rules for other tracks.
    const TrackPlan *video = nullptr;
    if (track.kind == TrackKind::TimedText)
        for (const TrackPlan &candidate : m_tracks)
            if (!video && candidate.kind == TrackKind::Video && candidate.media && !candidate.newDurations.empty()
                && candidate.newDurations.front() > 0)
                video = &candidate;
    if (video) {
        // Timed text moves onto the pictures' new time scale, with the same stretch as their frames, so
        // that a chapter on a frame's start stays on it.
        const Field first = *fieldOf(*video->stts, 12, 4);
        track.linear = true;
        track.newTimeScale = std::round(video->newTimeScale);
        // One old text unit lasts 1 ÷ its scale in seconds; multiplied by the stretch of a frame
        // and by the new scale, the new video scale cancels out. Take pictures of 600 and 25 going
        // from 24 to 25, and text counted in 1000: the factor is 25 × 600 ÷ (25 × 1000) = 0.6. A
        // chapter of 1000 units becomes 600 at a scale of 625, or 0.96 seconds, which is still 24
        // frames.
        track.unitFactor = double(video->newDurations.front()) * double(video->media->timeScale.value)
                           / (double(first.value) * double(media.timeScale.value));
    } else {
        // Decided per track, so a track with a coarse time scale is counted ×100 even when the
        // movie's own scale is not.
        track.precision = !m_rates.fixedPair && media.timeScale.value < 100;
        if (m_rates.fixedPair) {
            track.newTimeScale = double(media.timeScale.value);
        } else {
            const std::optional<double> scale = counted(media.timeScale, track.precision, "media time scale");
            if (!scale)
                return false;
            track.newTimeScale = *scale / m_rates.scaleDivisor;
        }
    }
    for (uint32_t i = 0; i < track.sttsEntries; ++i) {
        const Field duration = *fieldOf(*track.stts, 12 + 8 * i, 4);
        const std::optional<double> value = counted(duration, track.precision, "sample duration");
        if (!value)
            return false;
        const double result = std::round(sampleDuration(track, *value));
        // The same limits as put applies to an unsigned field, needed here because sampleTables
        // writes these values with putExact, which does not check them. The negated test catches
        // NaN.
        if (!(result >= 0) || result > 4294967295.0)
            return refuse(
                QStringLiteral("Error: new sample duration %1 does not fit its field").arg(result, 0, 'f', 0));
        track.newDurations.push_back(uint32_t(result));
    }
    // Composition offsets and the edits' media times stretch as the first sample does, so that the
    // frames keep their order and their spacing.
    const std::optional<Field> first = track.sttsEntries ? fieldOf(*track.stts, 12, 4) : std::nullopt;
    // Dividing the rounded first duration by the old one keeps offsets on the frame grid. If a
    // frame of 1001 becomes 801, an offset of five frames, 5005, becomes 4005 = 5 × 801; the
    // unrounded factor 0.8 would give 4004. Without a first duration above zero, the plain factor
    // for one unit is used, ×100 where the track is counted so.
    if (track.linear)
        track.mediaTimeFactor = track.unitFactor;
    else if (first && first->value > 0)
        track.mediaTimeFactor = double(track.newDurations.front()) / double(first->value);
    else
        track.mediaTimeFactor = sampleDuration(track, track.precision ? 100.0 : 1.0);
    return true;
}

// The target rate as other tools read it: 23.976, 29.97 and 59.94 as 24000/1001, 30000/1001 and
// 60000/1001, any other rate to a thousandth.
std::pair<int64_t, int64_t> exactRate(double rate)
{
    if (rate == 23.976)
        return {24000, 1001};
    if (rate == 29.97)
        return {30000, 1001};
    if (rate == 59.94)
        return {60000, 1001};
    // The pair is the time scale and the length of one frame in it, in lowest terms: 12.5 gives
    // 12500 over 1000 and so 25 and 2, and 25 gives 25 and 1.
    const int64_t thousandths = std::llround(rate * 1000);
    const int64_t common = std::gcd(thousandths, int64_t(1000));
    return {thousandths / common, 1000 / common};
}

// Pictures whose new time scale and frames make another rate than the target (a time scale rounded to a
// whole number, a frame of 800.8 rounded to 801) are given the target exactly: the frames and every other
// span of their media stretch by one factor into a time scale that counts the target's frames.
void ConformPlan::makeRateExact(TrackPlan &track, MoviePlan &movie)
{
    // Without a first frame of some length, before and after, there is no rate to compare, and
    // what planMedia worked out stands.
    const std::optional<Field> first = track.sttsEntries ? fieldOf(*track.stts, 12, 4) : std::nullopt;
    if (!first || first->value == 0 || track.newDurations.empty() || track.newDurations.front() == 0)
        return;
    const double target = m_rates.to;
    const auto [frames, seconds] = exactRate(target);
    // The comparison uses the rounded scale because that is what mediaHeaders stores. From 24 to
    // 23.976, a scale of 600 with frames of 25 becomes 599.4 and is stored as 599, and 599 × 1001
    // differs from 25 × 24000, so the track needs correcting.
    const double newScale = std::round(track.newTimeScale);
    const double newFrame = double(track.newDurations.front());
    // 23.976, 29.97 and 59.94 exactly as television counts them (24000/1001 ..., never 2997/125), whatever
    // the time scale; other rates as typed.
    if (target == 23.976 || target == 29.97 || target == 59.94
            ? newScale * double(seconds) == newFrame * double(frames)
            : std::fabs(newScale / newFrame - target) <= target * 2e-6)
        return;
    // Picks the whole multiple that brings the new frame nearest to its planned length, so the
    // time scale is about as fine as before, and at least 1. A frame of 25 aimed at 23.976 gives 0
    // and is raised to 1: the time scale becomes 24000 and the frame 1001.
    const int64_t multiple = std::max<int64_t>(1, std::llround(double(track.newDurations.front()) / double(seconds)));
    const int64_t timeScale = frames * multiple;
    const int64_t frame = seconds * multiple;
    // Where the exact form does not fit, the track keeps its rounded timing; this is not a
    // refusal. Nothing in the plan has been changed up to this point.
    if (timeScale > INT32_MAX || frame > INT32_MAX)
        return;
    std::vector<uint32_t> durations;
    // Taken from the durations as read, not from the rounded new ones, so rounding happens once.
    // With a first frame of 25 becoming 1001 the factor is 40.04, and a frame held twice as long,
    // 50, becomes 2002.
    const double factor = double(frame) / double(first->value);
    for (uint32_t i = 0; i < track.sttsEntries; ++i) {
        const double value = std::round(double(fieldOf(*track.stts, 12 + 8 * i, 4)->value) * factor);
        if (value > 4294967295.0)
            return;
        durations.push_back(uint32_t(value));
    }
    const double oldFrameSeconds = double(first->value) / double(track.media->timeScale.value);
    const double newFrameSeconds = double(frame) / double(timeScale);
    track.linear = true;
    // The factor starts from uncounted units. Leaving the ×100 on would make mediaHeaders scale
    // the media duration a hundred times too far.
    track.precision = false;
    track.unitFactor = factor;
    track.mediaTimeFactor = factor;
    track.newTimeScale = double(timeScale);
    track.newDurations = std::move(durations);
    // The movie's durations follow the stretch of its first pictures.
    if (!movie.pacedByPictures) {
        movie.pacedByPictures = true;
        const double oldMovieScale = double(movie.header.timeScale.value);
        // The factor is the stretch in seconds, converted from the old movie scale to the new one
        // as it will be stored. For 600 and 25 going from 24 to 23.976, the stretch is 1.001 and
        // the movie scale goes from 600 to 599. A duration of 6000, or 10 seconds, becomes 5996,
        // or 10.01 seconds.
        movie.durationFactor = newFrameSeconds / oldFrameSeconds * std::round(movie.newTimeScale) / oldMovieScale;
    }
}

bool ConformPlan::movieHeaders()
{
    TWLog::appendLog(QStringLiteral("Locating movie header..."));
    for (const MoviePlan &movie : m_movies) {
        // For a fixed pair, and in media-scale mode, the movie's time scale is left alone and only
        // its duration changes.
        if (!m_rates.fixedPair && !m_mediaScaleMode) {
            if (movie.precision && !counted(movie.header.timeScale, true, "movie time scale"))
                return false;
            if (!put(movie.header.timeScale, movie.newTimeScale, "movie time scale"))
                return false;
        }
        // The duration does not go through counted: where the movie is counted ×100,
        // durationFactor already includes it.
        if (!put(movie.header.duration, double(movie.header.duration.value) * movie.durationFactor, "movie duration"))
            return false;
    }
    return true;
}

bool ConformPlan::trackHeaders()
{
    TWLog::appendLog(QStringLiteral("Locating track headers..."));
    for (const TrackPlan &track : m_tracks) {
        if (!track.tkhd)
            continue;
        const uint8_t version = versionOf(*track.tkhd);
        // Ahead of the duration lie version and flags, two dates, the track ID and a reserved
        // word: 20 bytes in version 0, and 28 in version 1, where the dates are wider. This
        // duration is counted in the movie's time scale, so it takes the movie's factor and not
        // the track's.
        const std::optional<Field> duration = fieldOf(*track.tkhd, version == 1 ? 28 : 20, version == 1 ? 8 : 4);
        if (version > 1 || !duration)
            return refuse(QStringLiteral("Error: tkhd version %1 is not handled").arg(version));
        const double factor = m_movies[track.movie].durationFactor;
        TWLog::appendLog(QStringLiteral("Old track duration: %u"), unsigned(duration->value));
        TWLog::appendLog(QStringLiteral("Raw duration: %f"), double(duration->value) * factor);
        if (!put(*duration, double(duration->value) * factor, "track duration"))
            return false;
        TWLog::appendLog(QStringLiteral("New track duration: %u"),
                         unsigned(std::round(double(duration->value) * factor)));
    }
    return true;
}

bool ConformPlan::editLists()
{
    if (m_stripEditLists) {
        TWLog::appendLog(QStringLiteral("Stripping out edts atoms..."));
        // The type follows the four size bytes. Renaming the atom to 'skip' makes readers pass
        // over it, while its size and the place of everything after it stay as they were. The edit
        // list inside is still conformed by the loop below.
        for (const TrackPlan &track : m_tracks)
            if (track.edts)
                m_writes.push_back({track.edts, 4, QByteArrayLiteral("skip")});
    }
    TWLog::appendLog(QStringLiteral("Locating edit list..."));
    for (const TrackPlan &track : m_tracks) {
        if (!track.elst)
            continue;
        const uint8_t version = versionOf(*track.elst);
        // An entry holds a duration, a media time and a four-byte rate; the first two take 4 bytes
        // each in version 0 and 8 in version 1.
        const uint64_t entryBytes = version == 1 ? 20 : 12;
        const std::optional<uint32_t> count = entryCount(*track.elst, 4, 8, entryBytes);
        if (version > 1 || !count)
            return damaged(*track.elst);
        const int width = version == 1 ? 8 : 4;
        for (uint32_t i = 0; i < *count; ++i) {
            const Field segment = *fieldOf(*track.elst, 8 + entryBytes * i, width);
            const Field mediaTime = *fieldOf(*track.elst, 8 + entryBytes * i + width, width);
            // Every edit lasts as much longer as the frames it shows, and shows the same media.
            if (!put(segment, double(segment.value) * m_movies[track.movie].durationFactor, "edit duration"))
                return false;
            // The two numbers of an edit use different clocks: its duration counts in the movie's
            // time scale and its media time in the track's. A media time of -1 marks an empty edit
            // and must stay exactly that; 0 needs no scaling.
            if (mediaTime.signedValue() > 0
                && !put(mediaTime, double(mediaTime.signedValue()) * track.mediaTimeFactor, "edit media time", true))
                return false;
        }
    }
    return true;
}

bool ConformPlan::mediaHeaders()
{
    TWLog::appendLog(QStringLiteral("Locating media header..."));
    for (const TrackPlan &track : m_tracks) {
        if (!track.media)
            continue;
        const HeaderFields &media = *track.media;
        if (track.kind == TrackKind::Sound) {
            // Sound keeps its samples; its time scale and rate follow the pictures.
            if (std::round(track.newTimeScale) < 1)
                return refuse(QStringLiteral("Error: new sound time scale %1 is too small").arg(track.newTimeScale));
            if (!put(media.timeScale, track.newTimeScale, "sound time scale"))
                return false;
            // The media duration is counted in the same unchanged samples, so it needs no new
            // value.
            continue;
        }
        // A fixed pair normally keeps its time scales, but a track made linear has durations
        // counted in a new one, and both must be written together.
        if (!m_rates.fixedPair || track.linear) {
            if (!put(media.timeScale, track.newTimeScale, "media time scale"))
                return false;
            if (std::round(track.newTimeScale) < 1)
                return refuse(QStringLiteral("Error: new media time scale %1 is too small").arg(track.newTimeScale));
        }
        TWLog::appendLog(QStringLiteral("old mdhd duration: %u"), unsigned(media.duration.value));
        const std::optional<double> value = counted(media.duration, track.precision, "media duration");
        if (!value)
            return false;
        const double raw = sampleDuration(track, *value);
        TWLog::appendLog(QStringLiteral("raw mdhd duration: %@"), raw);
        // A media whose samples make up its duration keeps doing so.
        uint64_t oldSum = 0;
        uint64_t newSum = 0;
        for (uint32_t i = 0; i < track.sttsEntries; ++i) {
            const Field count = *fieldOf(*track.stts, 8 + 8 * i, 4);
            oldSum += count.value * fieldOf(*track.stts, 12 + 8 * i, 4)->value;
            newSum += count.value * track.newDurations[i];
        }
        // Scaling the total and adding up rounded samples can disagree: 100 samples of 1001 times
        // 0.8 make 80080, but rounded to 801 each they make 80100. The sum is used only if the old
        // duration was the sum of the old samples; otherwise, as when they differ on purpose or
        // the table is empty, the scaled total is used.
        const double duration = track.sttsEntries && oldSum == media.duration.value ? double(newSum) : raw;
        if (!put(media.duration, duration, "media duration"))
            return false;
        TWLog::appendLog(QStringLiteral("new mdhd duration: %u"), unsigned(std::round(duration)));
    }
    return true;
}

// Writes the sample durations settled by survey and stretches the composition offsets with them.
// The order check comes last for each track, once its offsets are known to lie within the atom.
bool ConformPlan::sampleTables()
{
    TWLog::appendLog(QStringLiteral("Locating sample table..."));
    for (const TrackPlan &track : m_tracks) {
        if (track.kind == TrackKind::Sound)
            continue;
        for (uint32_t i = 0; i < track.sttsEntries; ++i) {
            const Field duration = *fieldOf(*track.stts, 12 + 8 * i, 4);
            TWLog::appendLog(QStringLiteral("oldsample: %u"), unsigned(duration.value));
            if (!track.precision && !(m_rates.slowMotion && m_rates.to != 23.976) && !track.linear) {
                TWLog::appendLog(QStringLiteral("Ratio: %f"), m_rates.durationFactor);
                TWLog::appendLog(QStringLiteral("Raw calc: %f"), double(duration.value) * m_rates.durationFactor);
            }
            TWLog::appendLog(QStringLiteral("newsample: %u"), unsigned(track.newDurations[i]));
            // Already rounded and range-checked in planMedia or makeRateExact.
            putExact(duration, track.newDurations[i]);
        }
        if (track.ctts) {
            const std::optional<uint32_t> count = entryCount(*track.ctts, 4, 8, 8);
            if (!count)
                return damaged(*track.ctts);
            for (uint32_t i = 0; i < *count; ++i) {
                const Field offset = *fieldOf(*track.ctts, 12 + 8 * i, 4);
                // Offsets may be negative, so they are read and stored as signed. Each is rounded
                // by itself, which is why the display order is checked afterwards.
                if (!put(offset, double(offset.signedValue()) * track.mediaTimeFactor, "composition offset", true))
                    return false;
            }
        }
        if (track.cslg) {
            // The composition shift, the least and greatest offsets and the composition start and end.
            const uint8_t version = versionOf(*track.cslg);
            // The five values follow the version and flags without gaps, each 4 bytes wide in
            // version 0 and 8 in version 1.
            const int width = version == 1 ? 8 : 4;
            for (int i = 0; i < 5; ++i) {
                const std::optional<Field> value = fieldOf(*track.cslg, 4 + uint64_t(width) * i, width);
                if (version > 1 || !value)
                    return damaged(*track.cslg);
                if (!put(*value, double(value->signedValue()) * track.mediaTimeFactor, "composition value", true))
                    return false;
            }
        }
        if (track.ctts && !checkDisplayOrder(track))
            return false;
    }
    return true;
}

// Offsets and durations are rounded separately, so two frames could end up at the same time or
// change places. The check lays out the presentation times under the old and the new timing, sorts
// by the old ones and compares neighbours. The caller must have checked that the 'ctts' entries
// fit, because they are dereferenced here without a test.
bool ConformPlan::checkDisplayOrder(const TrackPlan &track)
{
    // Presentation times before and after, sample by sample.
    std::vector<int64_t> before;
    std::vector<int64_t> after;
    int64_t decode = 0;
    int64_t decodeAfter = 0;
    for (uint32_t i = 0; i < track.sttsEntries; ++i) {
        const uint64_t count = fieldOf(*track.stts, 8 + 8 * i, 4)->value;
        const uint64_t duration = fieldOf(*track.stts, 12 + 8 * i, 4)->value;
        // The limit of 2^24, or 16777216, samples bounds memory when a table claims enormous
        // counts. Samples past it are not compared.
        for (uint64_t j = 0; j < count && before.size() < (1u << 24); ++j) {
            before.push_back(decode);
            after.push_back(decodeAfter);
            decode += int64_t(duration);
            decodeAfter += track.newDurations[i];
        }
    }
    const uint32_t entries = *entryCount(*track.ctts, 4, 8, 8);
    size_t sample = 0;
    // Samples left over when the offset entries run out keep an offset of 0, and offset entries
    // beyond the last sample are ignored.
    for (uint32_t i = 0; i < entries && sample < before.size(); ++i) {
        const uint64_t count = fieldOf(*track.ctts, 8 + 8 * i, 4)->value;
        const int64_t offset = fieldOf(*track.ctts, 12 + 8 * i, 4)->signedValue();
        const int64_t offsetAfter = int64_t(std::round(double(offset) * track.mediaTimeFactor));
        for (uint64_t j = 0; j < count && sample < before.size(); ++j, ++sample) {
            before[sample] += offset;
            after[sample] += offsetAfter;
        }
    }
    std::vector<size_t> order(before.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return before[a] < before[b]; });
    for (size_t i = 1; i < order.size(); ++i) {
        const bool wasLater = before[order[i]] > before[order[i - 1]];
        // Neighbours are enough, since the order carries over from one pair to the next. A frame
        // that was strictly later must stay strictly later, and frames that shared a time must
        // still share it.
        if (wasLater ? after[order[i]] <= after[order[i - 1]] : after[order[i]] != after[order[i - 1]])
            return refuse(QStringLiteral("Error: the conform would show the frames of a track in another order"),
                          QStringLiteral("The conform would show the movie's frames in another order. Nothing was "
                                         "changed."));
    }
    return true;
}

bool ConformPlan::descriptions()
{
    TWLog::appendLog(QStringLiteral("Locating track description..."));
    for (const TrackPlan &track : m_tracks) {
        if (!track.stsd)
            continue;
        const std::optional<uint32_t> count = entryCount(*track.stsd, 4, 8, 0);
        if (!count)
            return damaged(*track.stsd);
        if (*count == 0)
            continue;
        if (track.kind == TrackKind::Sound) {
            // The first description starts at payload byte 8. Its size, format, reserved bytes and
            // data reference take 16 bytes, which puts the version of a sound description at 24.
            // The fixed offsets below count on this same layout.
            const std::optional<Field> version = fieldOf(*track.stsd, 24, 2);
            if (!version)
                return refuse(QStringLiteral("Error: sound description runs past its atom"));
            if (version->value == 2) {
                // The real rate is a 64-bit float further on; the 16.16 field holds 1.0.
                const std::optional<Field> rate = fieldOf(*track.stsd, 48, 8);
                if (!rate)
                    return refuse(QStringLiteral("Error: sound description runs past its atom"));
                double oldRate = 0;
                // The field was read as an integer, so its bits are copied into a double rather
                // than converted; the new rate goes back the same way.
                std::memcpy(&oldRate, &rate->value, sizeof oldRate);
                const double newRate = oldRate / m_rates.soundFactor;
                if (!(newRate > 0) || !std::isfinite(newRate))
                    return refuse(QStringLiteral("Error: sound rate %1 cannot be conformed").arg(oldRate));
                uint64_t bits = 0;
                std::memcpy(&bits, &newRate, sizeof bits);
                putExact(*rate, bits);
            } else if (version->value <= 1) {
                // Two bytes are enough: they are the whole part of the 16.16 rate, and the
                // fraction after them is left as it is.
                const std::optional<Field> rate = fieldOf(*track.stsd, 40, 2);
                if (!rate)
                    return refuse(QStringLiteral("Error: sound description runs past its atom"));
                if (!put(*rate, double(rate->value) / m_rates.soundFactor, "sound sample rate"))
                    return false;
            } else {
                return refuse(QStringLiteral("Error: sound description version %1 is not handled").arg(version->value));
            }
        } else if (track.kind == TrackKind::Timecode) {
            TWLog::appendLog(QStringLiteral("Has timecode track"));
            const std::optional<Field> frameDuration = fieldOf(*track.stsd, 36, 4);
            if (!frameDuration)
                return refuse(QStringLiteral("Error: timecode description runs past its atom"));
            TWLog::appendLog(QStringLiteral("timecode stsd duration: %lu"), (unsigned long)frameDuration->value);
            if (m_rates.slowMotion)
                TWLog::appendLog(QStringLiteral("isslowmo"));
            // The time scale inside this description is not rewritten, so a 59.94 source needs the
            // full F ÷ T here. With a scale of 60000, going to 25 turns 1001 into 1001 × 2.3976,
            // rounded to 2400, and 60000 ÷ 2400 is 25.
            const double value
                = double(frameDuration->value) * (m_rates.slowMotion ? m_rates.soundFactor : m_rates.durationFactor);
            if (!put(*frameDuration, value, "timecode frame duration"))
                return false;
            TWLog::appendLog(QStringLiteral("timecode new stsd duration: %lu"), (unsigned long)std::lround(value));
        }
    }
    return true;
}

// survey must run first, as the other passes only read what it settled and add to the list of
// writes. The chain stops at the first refusal, and the writes gathered up to then must not be
// used.
bool ConformPlan::build(const std::vector<const Atom *> &movies)
{
    return survey(movies) && movieHeaders() && trackHeaders() && editLists() && mediaHeaders() && sampleTables()
           && descriptions();
}

// The offsets of the atom types the conform rewrites or locates, for the trace: type → offsets.
QVariantMap offsetTable(const std::vector<const Atom *> &movies)
{
    static const QStringList types = {"mvhd",
                                      "trak",
                                      "tkhd",
                                      "edts",
                                      "elst",
                                      "mdia",
                                      "mdhd",
                                      "stbl",
                                      "stsd",
                                      "stts",
                                      "minf",
                                      "smhd",
                                      "tmcd",
                                      "gmhd",
                                      "vide",
                                      "ctts"};
    QVariantMap table;
    // A std::function, because the lambda has to call itself for the children. Types that do not
    // occur get no entry in the table.
    std::function<void(const Atom &)> visit = [&](const Atom &atom) {
        const QString type = platform::fourCCString(atom.type);
        if (types.contains(type)) {
            QVariantList offsets = table.value(type).toList();
            offsets << QVariant::fromValue(qulonglong(atom.fileOffset));
            table.insert(type, offsets);
        }
        if (atom.type != fourCC("udta"))
            for (const Atom &child : atom.children)
                visit(child);
    };
    for (const Atom *moov : movies)
        visit(*moov);
    return table;
}

void setError(QString *errorText, const QString &text)
{
    if (errorText)
        *errorText = text;
}

} // namespace

// Gathers the usual spellings of the television rates, such as 23.98, onto one literal each, so
// that other code can compare rates with ==. The bounds are exclusive: 24, 30 and 60 remain rates
// of their own.
double TWConformController::normalisedRate(double rate)
{
    if (rate > 23.9 && rate < 24.0)
        return 23.976;
    if (rate > 29.9 && rate < 30.0)
        return 29.97;
    if (rate > 59.9 && rate < 60.0)
        return 59.94;
    return rate;
}

bool TWConformController::conformFile(const QString &path, double fromFrameRate, double toFrameRate)
{
    return conformFile(path, fromFrameRate, toFrameRate, nullptr);
}

// Conforms the file in place. All reading, planning and checking comes before the first write, and
// each write replaces bytes with the same number of bytes, so the file keeps its length and the
// chunk offsets stay valid. errorText may be null.
bool TWConformController::conformFile(const QString &path, double fromFrameRate, double toFrameRate, QString *errorText)
{
    TWLog::appendLog(QStringLiteral("Conforming file from %f to %f..."), fromFrameRate, toFrameRate);
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || info.size() == 0) {
        TWLog::appendLog(QStringLiteral("Error: unable to conform file - couldn't generate offsets."));
        return false;
    }
    if (!(fromFrameRate > 0) || !(toFrameRate > 0)) {
        TWLog::appendLog(QStringLiteral("Error: unable to conform file - frame rates must be above 0."));
        setError(errorText, QStringLiteral("Frame rates must be above 0."));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        TWLog::appendLog(QStringLiteral("Error: unable to conform file - cannot open it for writing."));
        setError(errorText, QStringLiteral("The movie file cannot be written."));
        return false;
    }
    const uint64_t fileSizeBytes = uint64_t(file.size());
    QString walkError;
    const std::vector<platform::TopLevelAtom> topLevel = platform::readTopLevelAtoms(file, fileSizeBytes, &walkError);
    std::vector<Atom> trees;
    bool fragments = false;
    for (const platform::TopLevelAtom &header : topLevel) {
        fragments = fragments || header.type == fourCC("moof");
        if (header.type == fourCC("moov")) {
            std::optional<Atom> moov = platform::readAtomTree(file, header, &walkError);
            if (!moov)
                break;
            trees.push_back(std::move(*moov));
        }
    }
    if (!walkError.isEmpty() || trees.empty()) {
        TWLog::appendLog(QStringLiteral("Error: unable to conform file - couldn't generate offsets."));
        if (!walkError.isEmpty())
            TWLog::appendLog(QStringLiteral("%@"), walkError);
        setError(errorText, QStringLiteral("The movie file could not be read whole: %1").arg(walkError));
        return false;
    }
    // The pointers are taken only after the last tree has been added, because a growing vector
    // moves its elements. From here on trees must not change: the plan and its writes point into
    // it.
    std::vector<const Atom *> movies;
    for (const Atom &moov : trees) {
        movies.push_back(&moov);
        // An 'mvex' announces fragments even where no 'moof' has been found at the top level.
        fragments = fragments || moov.child(fourCC("mvex"));
    }
    if (fragments) {
        // The samples of the fragments have timing of their own, which an in-place conform cannot reach.
        TWLog::appendLog(QStringLiteral("Error: unable to conform file - its samples are in movie fragments."));
        setError(errorText,
                 QStringLiteral("The movie keeps its samples in fragments. Save it first: it is then written "
                                "unfragmented and can be conformed."));
        return false;
    }

    const ConformRates rates = ratesFor(fromFrameRate, toFrameRate);
    TWLog::appendLog(QStringLiteral("Ratio: %f"), rates.durationFactor);
    TWLog::appendLog(QStringLiteral("Offsets: %@"), offsetTable(movies));
    ConformPlan plan(rates,
                     platform::UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("conformStripEDTS")));
    if (!plan.build(movies)) {
        setError(errorText, plan.refusal());
        return false;
    }
    // Every field lies in the file as it was read; one past its end (the file changed meanwhile) stops
    // the conform before anything is written.
    const uint64_t sizeNow = uint64_t(file.size());
    for (const Write &write : plan.writes()) {
        if (write.atom->fileOffset + write.offsetInAtom + uint64_t(write.bytes.size()) > sizeNow) {
            TWLog::appendLog(QStringLiteral("Error: %@ position exceeds file size"),
                             platform::fourCCString(write.atom->type));
            setError(errorText, QStringLiteral("The movie file changed while it was being conformed."));
            return false;
        }
    }
    // Runs only after the loop above has passed every write, so a field out of range is found
    // before the first byte changes.
    for (const Write &write : plan.writes()) {
        if (!file.seek(qint64(write.atom->fileOffset + write.offsetInAtom))
            || file.write(write.bytes) != write.bytes.size()) {
            TWLog::appendLog(QStringLiteral("Error: unable to write the conformed file."));
            setError(errorText, QStringLiteral("The movie file could not be written."));
            return false;
        }
    }
    // QFile buffers what it is given, so a failure of the disk may show only when the buffer is
    // flushed.
    if (!file.flush()) {
        TWLog::appendLog(QStringLiteral("Error: unable to write the conformed file."));
        setError(errorText, QStringLiteral("The movie file could not be written."));
        return false;
    }
    file.close();
    TWLog::appendLog(QStringLiteral("Conform complete"));
    return true;
}

// Conforms a movie held in memory. The plan works on the local tree moov, and the model takes on
// the new timing only when setMovieAtom accepts that tree. A refusal therefore returns before the
// model is given any new timing.
bool TWConformController::conformMovie(platform::Movie &movie, double toFrameRate, QString *errorText)
{
    const double rate = TWQuickTime::fpsForMovie(movie);
    if (normalisedRate(rate) == 59.94 && shouldRetimeVideoTrackSamplesForMovie(movie, 100))
        TWLog::appendLog(QStringLiteral("Shot is slow-mo"));
    // A movie without a measurable rate is turned away as well. Comparing normalised rates makes
    // 23.98 and 23.976 count as the same rate, so nothing is conformed twice for a difference in
    // spelling.
    if (!(rate > 0) || normalisedRate(rate) == normalisedRate(toFrameRate) || toFrameRate < 1.0) {
        setError(errorText, QStringLiteral("The movie already plays at that rate, or the rate is below 1."));
        return false;
    }
    TWMovieEditableScope editable(movie);
    TWLog::appendLog(QStringLiteral("Conforming frame rate from %f to %f"), rate, toFrameRate);
    // The movie's header atoms as they stand, conformed by the same plan as a file's.
    platform::MovieEdit::synchronise(movie);
    Atom moov = movie.moovAtom();
    ConformPlan plan(ratesFor(rate, toFrameRate),
                     platform::UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("conformStripEDTS")));
    if (!plan.build({&moov})) {
        setError(errorText, plan.refusal());
        return false;
    }
    for (const Write &write : plan.writes()) {
        // Casting const away is allowed because the pointers lead into the local moov, which is
        // not const. The tree's structure must stay as it is during this loop, or the remaining
        // writes would point at the wrong atoms.
        Atom &atom = const_cast<Atom &>(*write.atom);
        // An offset inside the header can only be the type of an 'edts' being renamed to 'skip'.
        // Other writes have the header size taken off again to give a payload offset, and since
        // they replace equal lengths, later offsets stay right.
        if (write.offsetInAtom < atom.headerSizeBytes)
            atom.type = platform::fourCCFromBytes(write.bytes);
        else
            atom.payload.replace(qsizetype(write.offsetInAtom - atom.headerSizeBytes), write.bytes.size(), write.bytes);
    }
    // The old values are noted before the model takes the new tree, since the log lines below
    // compare both.
    const int32_t oldScale = movie.timeScale();
    const platform::MovieTime oldDuration = movie.duration();
    std::vector<int32_t> oldMediaScales;
    std::vector<double> oldSoundRates;
    for (const auto &track : movie.tracks()) {
        oldMediaScales.push_back(track->mediaTimeScale());
        const auto sound = track->soundDescription();
        oldSoundRates.push_back(sound ? sound->sampleRate() : 0.0);
    }
    QString modelError;
    if (!platform::MovieEdit::setMovieAtom(movie, moov, &modelError)) {
        TWLog::appendLog(QStringLiteral("Error: %@"), modelError);
        setError(errorText, QStringLiteral("The conformed movie could not be read: %1").arg(modelError));
        return false;
    }
    TWLog::appendLog(QStringLiteral("Old timescale: %i, new timescale: %i"), oldScale, movie.timeScale());
    TWLog::appendLog(
        QStringLiteral("Old duration: %@, new duration %@"), oldDuration.toString(), movie.duration().toString());
    const auto tracks = movie.tracks();
    // The old values are matched by index, which relies on the model listing the same tracks in
    // the same order after the change.
    for (size_t i = 0; i < tracks.size(); ++i) {
        const platform::Track &track = *tracks[i];
        if (track.mediaType() == platform::MediaType::video) {
            TWLog::appendLog(QStringLiteral("Old video media timescale: %i, new video media timescale: %i"),
                             oldMediaScales[i],
                             track.mediaTimeScale());
        } else if (track.mediaType() == platform::MediaType::sound) {
            TWLog::appendLog(QStringLiteral("Sound sample count: %i"), int(track.sampleDescriptionCount()));
            const auto sound = track.soundDescription();
            TWLog::appendLog(QStringLiteral("Old audio sample rate %f, new audio sample rate %f"),
                             oldSoundRates[i],
                             sound ? sound->sampleRate() : 0.0);
            TWLog::appendLog(QStringLiteral("Old audio media timescale: %i, new audio media timescale: %i"),
                             oldMediaScales[i],
                             track.mediaTimeScale());
        }
    }
    TWLog::appendLog(QStringLiteral("Conform complete"));
    return true;
}

// True only when the first run of like samples is a single sample of duration 50 and the new
// duration is 100. A run of two or more gives false, as does a movie with no video samples. In
// this code conformMovie uses the answer only for a log line.
bool TWConformController::shouldRetimeVideoTrackSamplesForMovie(const platform::Movie &movie,
                                                                uint32_t newSampleDuration)
{
    const std::vector<std::shared_ptr<platform::Track>> videos = movie.tracksOfMediaType(platform::MediaType::video);
    if (videos.empty() || !videos.front()->hasMedia() || videos.front()->sampleCount() == 0)
        return false;
    const platform::Track &track = *videos.front();
    // The samples from decode time 0 that share the first one's duration, size and description and follow
    // it in the file, as one reference of at most 999 samples.
    const uint32_t duration = track.sampleDuration(0);
    // Without a known file offset the loop below stops at once and the count stays 1.
    const std::optional<uint64_t> firstOffset = track.sampleFileOffset(0);
    uint32_t count = 1;
    while (count < 999 && count < track.sampleCount() && track.sampleDuration(count) == duration
           && track.sampleSize(count) == track.sampleSize(0)
           && track.sampleDescriptionIndex(count) == track.sampleDescriptionIndex(0) && firstOffset
           && track.sampleFileOffset(count) == *firstOffset + uint64_t(count) * track.sampleSize(0))
        ++count;
    TWLog::appendLog(QStringLiteral("Sample ref count: %i"), int(count));
    TWLog::appendLog(QStringLiteral("Sample duration: %i"), int(duration));
    return count == 1 && duration == 50 && newSampleDuration == 100;
}

// Walks the file as one flat sequence of atoms. An atom whose type is in the path is entered by
// stepping over its header alone, and others are skipped whole, so the first atom of the last type
// reached this way is the answer. Nesting is not checked against the path. 0 stands for not found
// and for a failed read.
uint64_t TWConformController::positionOfAtom(const QStringList &atomPath, QIODevice &file)
{
    if (atomPath.isEmpty() || !file.seek(0))
        return 0;
    const uint64_t fileSizeBytes = uint64_t(file.size());
    uint64_t position = 0;
    // Every step moves forward, so the walk ends at the end of the file.
    while (position + 8 <= fileSizeBytes) {
        if (!file.seek(qint64(position)))
            return 0;
        const QByteArray header = file.read(8);
        if (header.size() < 8)
            return 0;
        ByteReader reader(header);
        uint64_t sizeBytes = reader.u32();
        const QString type = QString::fromLatin1(header.mid(4, 4));
        uint64_t headerBytes = 8;
        // A size of 1 means that the real size follows the type as 64 bits, making the header 16
        // bytes long; a size of 0 means that the atom runs to the end of the file.
        if (sizeBytes == 1) {
            const QByteArray wide = file.read(8);
            if (wide.size() < 8)
                return 0;
            ByteReader wideReader(wide);
            sizeBytes = wideReader.u64();
            headerBytes = 16;
        } else if (sizeBytes == 0) {
            sizeBytes = fileSizeBytes - position;
        }
        // A size smaller than its own header is damage; stepping by it could land inside the same
        // header.
        if (sizeBytes < headerBytes)
            return 0;
        if (type == atomPath.last())
            return position;
        // With a 32-byte 'ftyp' first, the walk goes from 0 to 32. A 'moov' found there is in the
        // path, so the next position is 40, its first child.
        position += atomPath.contains(type) ? headerBytes : sizeBytes;
    }
    return 0;
}

// Gives each entry of the 'stts' that positionOfAtom finds the same new sample duration, directly
// in the file. The counts in the entries, the time scale and the durations in the headers are not
// touched.
bool TWConformController::retimeVideoTrackSamplesForMovieFile(const QString &path, uint32_t newSampleDuration)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return false;
    const uint64_t position = positionOfAtom({"moov", "trak", "mdia", "minf", "stbl", "stts"}, file);
    platform::SystemLog::write(QStringLiteral("position: %1").arg(position));
    if (position == 0 || !file.seek(qint64(position)))
        return false;
    const QByteArray header = file.read(16);
    ByteReader reader(header);
    const uint64_t sizeBytes = reader.u32();
    // Passes over the type and the version with its flags, leaving the reader at the entry count.
    reader.skip(8);
    const uint64_t count = reader.u32();
    // The size must be tested for 16 before 16 is subtracted, or the unsigned result would wrap. A
    // short read fails here through the reader, and so do the special sizes 0 and 1.
    if (!reader.ok() || sizeBytes < 16 || count > (sizeBytes - 16) / 8)
        return false;
    QByteArray duration(4, '\0');
    for (int i = 0; i < 4; ++i)
        duration[i] = char((newSampleDuration >> (24 - 8 * i)) & 0xFF);
    // Entries start 16 bytes into the atom and take 8 bytes each, a sample count followed by a
    // duration. The first duration is therefore at 20, the second at 28.
    for (uint64_t i = 0; i < count; ++i)
        if (!file.seek(qint64(position + 20 + 8 * i)) || file.write(duration) != 4)
            return false;
    return file.flush();
}
