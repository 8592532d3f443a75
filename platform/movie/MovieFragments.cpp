#include "MovieFragments.h"

#include "Movie.h"
#include "MovieSamples.h"

#include <QIODevice>

#include <algorithm>
#include <limits>
#include <map>

namespace platform {

// ---- Fragment atoms ---------------------------------------------------------------------------------

std::optional<TrackExtendsAtom> TrackExtendsAtom::parse(const QByteArray &payload)
{
    ByteReader reader(payload);
    TrackExtendsAtom atom;
    atom.versionFlags = reader.u32();
    atom.trackID = reader.u32();
    atom.defaultDescriptionIndex = reader.u32();
    atom.defaultSampleDuration = reader.u32();
    atom.defaultSampleSize = reader.u32();
    atom.defaultSampleFlags = reader.u32();
    if (!reader.ok())
        return std::nullopt;
    return atom;
}

std::optional<TrackFragmentHeaderAtom> TrackFragmentHeaderAtom::parse(const QByteArray &payload)
{
    ByteReader reader(payload);
    TrackFragmentHeaderAtom atom;
    atom.flags = reader.u32() & 0xFFFFFF;
    atom.trackID = reader.u32();
    if (atom.flags & BaseDataOffset)
        atom.baseDataOffset = reader.u64();
    if (atom.flags & DescriptionIndex)
        atom.descriptionIndex = reader.u32();
    if (atom.flags & DefaultDuration)
        atom.defaultSampleDuration = reader.u32();
    if (atom.flags & DefaultSize)
        atom.defaultSampleSize = reader.u32();
    if (atom.flags & DefaultFlags)
        atom.defaultSampleFlags = reader.u32();
    if (!reader.ok())
        return std::nullopt;
    return atom;
}

std::optional<TrackFragmentDecodeTimeAtom> TrackFragmentDecodeTimeAtom::parse(const QByteArray &payload)
{
    ByteReader reader(payload);
    TrackFragmentDecodeTimeAtom atom;
    atom.version = uint8_t(reader.u32() >> 24);
    if (atom.version > 1)
        return std::nullopt;
    atom.baseMediaDecodeTime = atom.version == 1 ? reader.u64() : reader.u32();
    if (!reader.ok())
        return std::nullopt;
    return atom;
}

std::optional<TrackRunAtom> TrackRunAtom::parse(const QByteArray &payload)
{
    ByteReader reader(payload);
    TrackRunAtom atom;
    const uint32_t versionFlags = reader.u32();
    atom.version = uint8_t(versionFlags >> 24);
    atom.flags = versionFlags & 0xFFFFFF;
    atom.sampleCount = reader.u32();
    if (atom.has(DataOffset))
        atom.dataOffset = reader.i32();
    if (atom.has(FirstSampleFlags))
        atom.firstSampleFlags = reader.u32();
    if (!reader.ok() || atom.version > 1)
        return std::nullopt;
    size_t perSampleBytes = 0;
    for (Flag field : {SampleDuration, SampleSize, SampleFlags, SampleCompositionOffset})
        if (atom.has(field))
            perSampleBytes += 4;
    if (perSampleBytes == 0)
        return atom;
    // Every sample's fields must be in the atom.
    if (uint64_t(atom.sampleCount) * perSampleBytes > reader.remaining())
        return std::nullopt;
    atom.samples.resize(atom.sampleCount);
    for (Sample &sample : atom.samples) {
        if (atom.has(SampleDuration))
            sample.duration = reader.u32();
        if (atom.has(SampleSize))
            sample.sizeBytes = reader.u32();
        if (atom.has(SampleFlags))
            sample.flags = reader.u32();
        if (atom.has(SampleCompositionOffset)) {
            const uint32_t offset = reader.u32();
            sample.compositionOffset = atom.version == 1 ? int64_t(int32_t(offset)) : int64_t(offset);
        }
    }
    if (!reader.ok())
        return std::nullopt;
    return atom;
}

// ---- Reading fragments into the sample tables -------------------------------------------------------

namespace {

// The most samples all fragments of a movie may hold: a day of 60 fps pictures is five million; a
// larger count is a damaged or hostile file.
constexpr uint64_t maxFragmentSamples = 1ull << 24;

// Uncompressed sound is stored one sample per frame; a fragment holds it in packets of many frames.
std::optional<uint32_t> pcmBytesPerFrame(const Track &track, uint32_t descriptionIndex)
{
    if (track.mediaType() != MediaType::sound)
        return std::nullopt;
    const std::optional<SoundDescription> sound = track.soundDescription(descriptionIndex);
    if (!sound)
        return std::nullopt;
    if (!isLinearPCM(sound->format))
        return std::nullopt;
    uint32_t bytes = 0;
    if (sound->version == 2)
        bytes = sound->constLPCMFramesPerAudioPacket == 1 ? sound->constBytesPerAudioPacket : 0;
    else if (sound->version == 1)
        bytes = sound->bytesPerFrame;
    else
        bytes = uint32_t(sound->numberOfChannels) * ((sound->sampleSizeBits + 7u) / 8u);
    return bytes > 0 ? std::optional(bytes) : std::nullopt;
}

// The samples of one track's fragments, collected before they go into its tables: uncompressed sound
// is kept one sample per frame only when every packet of it lasts exactly its frames.
struct FragmentSample
{
    uint32_t sizeBytes = 0;
    uint32_t duration = 0;
    int32_t compositionOffset = 0;
    bool sync = true;
};

struct FragmentRun
{
    uint64_t offset = 0; // of the first sample; the others follow it
    uint32_t descriptionIndex = 1;
    std::vector<FragmentSample> samples;
};

struct TrackFragments
{
    Track *track = nullptr;
    std::vector<FragmentRun> runs;
    int64_t decodeTime = 0;       // the end of the samples so far, media time scale
    int64_t leadingDelay = 0;     // the decode time of the first sample, which media time 0 stands for
    uint64_t tableSamples = 0;    // in the 'moov'
    uint64_t fragmentSamples = 0; // in the fragments

    FragmentSample *lastSample()
    {
        for (auto run = runs.rbegin(); run != runs.rend(); ++run)
            if (!run->samples.empty())
                return &run->samples.back();
        return nullptr;
    }

    // A fragment's first decode time: a gap after the samples before it lengthens the last of them; a
    // track whose first sample comes later starts with that delay (its media still starts at 0).
    void decodeTimeIs(int64_t time)
    {
        FragmentSample *last = lastSample();
        if (!last && tableSamples == 0) {
            leadingDelay = std::max<int64_t>(time, 0);
            return;
        }
        const int64_t mediaTime = time - leadingDelay;
        if (!last || mediaTime <= decodeTime)
            return;
        const int64_t gap = mediaTime - decodeTime;
        if (gap > int64_t(std::numeric_limits<uint32_t>::max() - last->duration))
            return;
        last->duration += uint32_t(gap);
        decodeTime = mediaTime;
    }
};

// The tables read from the 'moov' must agree on the number of samples before more are added.
bool tablesAgree(const MediaData &media, uint32_t trackID, uint64_t *count, int64_t *decodeTime, QString *errorText)
{
    uint64_t timed = 0;
    *decodeTime = 0;
    for (const TimeToSampleAtom::Entry &entry : media.timeToSample.entries) {
        timed += entry.sampleCount;
        *decodeTime += int64_t(entry.sampleCount) * entry.sampleDuration;
    }
    *count = media.sampleSizes.sampleCount;
    uint64_t composed = *count;
    if (media.compositionOffsets) {
        composed = 0;
        for (const CompositionOffsetAtom::Entry &entry : media.compositionOffsets->entries)
            composed += entry.sampleCount;
    }
    uint64_t chunked = 0;
    const auto &runs = media.sampleToChunk.entries;
    const uint64_t chunks = media.chunkOffsets.offsets.size();
    for (size_t i = 0; i < runs.size(); ++i) {
        const uint64_t next = i + 1 < runs.size() ? runs[i + 1].firstChunk : chunks + 1;
        if (runs[i].firstChunk > chunks + 1 || next < runs[i].firstChunk) {
            chunked = ~0ull;
            break;
        }
        chunked += (next - runs[i].firstChunk) * runs[i].samplesPerChunk;
    }
    if (timed != *count || composed != *count || chunked != *count) {
        *errorText = QStringLiteral("track %1: its sample tables disagree on the number of samples").arg(trackID);
        return false;
    }
    return true;
}

// Appends runs of samples to a media's tables.
class TableBuilder
{
public:
    TableBuilder(MediaData &media, uint64_t count)
        : m_media(media)
        , m_count(count)
    {}

    void beginChunk(uint64_t offset, uint32_t descriptionIndex)
    {
        m_media.chunkOffsets.offsets.push_back(offset);
        m_chunkSamples = 0;
        m_chunkDescription = descriptionIndex;
    }
    void endChunk()
    {
        if (m_chunkSamples == 0) {
            m_media.chunkOffsets.offsets.pop_back();
            return;
        }
        auto &runs = m_media.sampleToChunk.entries;
        if (runs.empty() || runs.back().samplesPerChunk != m_chunkSamples
            || runs.back().descriptionIndex != m_chunkDescription)
            runs.push_back({uint32_t(m_media.chunkOffsets.offsets.size()), m_chunkSamples, m_chunkDescription});
    }

    // sampleCount samples of one size and duration in the current chunk.
    void addSamples(uint32_t sampleCount, uint32_t sizeBytes, uint32_t duration, int32_t compositionOffset, bool sync)
    {
        auto &stts = m_media.timeToSample.entries;
        if (!stts.empty() && stts.back().sampleDuration == duration)
            stts.back().sampleCount += sampleCount;
        else
            stts.push_back({sampleCount, duration});
        SampleSizeAtom &sizes = m_media.sampleSizes;
        if (sizes.uniformSize && sizes.uniformSize != sizeBytes) {
            sizes.sizes.assign(size_t(m_count), sizes.uniformSize);
            sizes.uniformSize = 0;
        }
        if (m_count == 0 && sizes.sizes.empty() && sizeBytes > 0)
            sizes.uniformSize = sizeBytes;
        else if (!sizes.uniformSize)
            sizes.sizes.insert(sizes.sizes.end(), sampleCount, sizeBytes);
        if (compositionOffset != 0 && !m_media.compositionOffsets) {
            m_media.compositionOffsets = CompositionOffsetAtom();
            if (m_count > 0)
                m_media.compositionOffsets->entries.push_back({uint32_t(m_count), 0});
        }
        if (m_media.compositionOffsets) {
            auto &ctts = m_media.compositionOffsets->entries;
            if (!ctts.empty() && ctts.back().offset == compositionOffset)
                ctts.back().sampleCount += sampleCount;
            else
                ctts.push_back({sampleCount, compositionOffset});
        }
        if (!sync && !m_media.syncSamples) {
            m_media.syncSamples = SyncSampleAtom();
            for (uint64_t number = 1; number <= m_count; ++number)
                m_media.syncSamples->sampleNumbers.push_back(uint32_t(number));
        }
        if (sync && m_media.syncSamples)
            for (uint32_t i = 0; i < sampleCount; ++i)
                m_media.syncSamples->sampleNumbers.push_back(uint32_t(m_count + i + 1));
        m_count += sampleCount;
        sizes.sampleCount = uint32_t(m_count);
        m_chunkSamples += sampleCount;
    }

private:
    MediaData &m_media;
    uint64_t m_count = 0;
    uint32_t m_chunkSamples = 0;
    uint32_t m_chunkDescription = 1;
};

// Whether every packet of uncompressed sound lasts exactly the frames it holds, so that the track can
// be kept one sample per frame; the bytes per frame by description.
bool soundByFrame(const TrackFragments &fragments, std::map<uint32_t, uint32_t> &frameBytes)
{
    uint64_t frames = fragments.tableSamples;
    for (const FragmentRun &run : fragments.runs) {
        if (!frameBytes.count(run.descriptionIndex)) {
            const std::optional<uint32_t> bytes = pcmBytesPerFrame(*fragments.track, run.descriptionIndex);
            if (!bytes)
                return false;
            frameBytes[run.descriptionIndex] = *bytes;
        }
        const uint32_t bytes = frameBytes[run.descriptionIndex];
        for (const FragmentSample &sample : run.samples) {
            if (sample.sizeBytes % bytes != 0 || sample.duration != sample.sizeBytes / bytes || sample.duration == 0
                || sample.compositionOffset != 0)
                return false;
            frames += sample.duration;
        }
    }
    return frames <= std::numeric_limits<uint32_t>::max();
}

// Negative composition offsets of fragments (CMAF and Smooth Streaming write version-1 runs) are shown by
// readers shifted, so that no frame shows before it is decoded: ffmpeg and GStreamer present such a track's
// first frame at its decode time plus the largest negative offset. The track's offsets take that shift, so
// that the movie shows its frames when those readers do, and so do the files it is written to.
void shiftNegativeCompositionOffsets(MediaData &media, TrackFragments &fragments)
{
    int64_t least = 0;
    if (media.compositionOffsets)
        for (const CompositionOffsetAtom::Entry &entry : media.compositionOffsets->entries)
            least = std::min<int64_t>(least, entry.offset);
    for (const FragmentRun &run : fragments.runs)
        for (const FragmentSample &sample : run.samples)
            least = std::min<int64_t>(least, sample.compositionOffset);
    if (least >= 0)
        return;
    const auto shifted = [least](int32_t offset) {
        return int32_t(std::min<int64_t>(int64_t(offset) - least, std::numeric_limits<int32_t>::max()));
    };
    if (media.compositionOffsets)
        for (CompositionOffsetAtom::Entry &entry : media.compositionOffsets->entries)
            entry.offset = shifted(entry.offset);
    else if (fragments.tableSamples > 0)
        media.compositionOffsets = CompositionOffsetAtom{0, {{uint32_t(fragments.tableSamples), shifted(0)}}};
    for (FragmentRun &run : fragments.runs)
        for (FragmentSample &sample : run.samples)
            sample.compositionOffset = shifted(sample.compositionOffset);
}

// The fragments' samples into the track's tables, and its durations after them.
void appendFragments(Movie &movie, TrackFragments &fragments)
{
    Track &track = *fragments.track;
    TrackData &data = MovieSamples::data(track);
    MediaData &media = data.media;
    shiftNegativeCompositionOffsets(media, fragments);
    std::map<uint32_t, uint32_t> frameBytes;
    const bool byFrame = soundByFrame(fragments, frameBytes);
    TableBuilder builder(media, fragments.tableSamples);
    for (const FragmentRun &run : fragments.runs) {
        builder.beginChunk(run.offset, run.descriptionIndex);
        for (const FragmentSample &sample : run.samples) {
            if (byFrame)
                builder.addSamples(sample.duration, frameBytes[run.descriptionIndex], 1, 0, sample.sync);
            else
                builder.addSamples(1, sample.sizeBytes, sample.duration, sample.compositionOffset, sample.sync);
        }
        builder.endChunk();
    }
    const int64_t oldMediaDuration = int64_t(media.header.duration);
    media.header.duration = uint64_t(std::max<int64_t>(fragments.decodeTime, 0));
    const int32_t movieScale = movie.timeScale();
    const int32_t mediaScale = int32_t(media.header.timeScale);
    std::optional<EditListAtom> &edits = data.editList;
    if (fragments.leadingDelay > 0) {
        // The media now starts at its first sample, where the fragments counted the first sample's decode
        // time; edits count media time as the fragments did. Where an edit showed nothing before the first
        // frame on show (after a reordering delay), it becomes an empty edit up to that frame and shows
        // the media from it, so every frame stays at its movie time. Without edits, the whole media is
        // shown from decode time 0.
        int64_t decode = 0;
        int64_t firstShown = std::numeric_limits<int64_t>::max();
        for (const FragmentRun &run : fragments.runs)
            for (const FragmentSample &sample : run.samples) {
                firstShown = std::min(firstShown, decode + sample.compositionOffset);
                decode += sample.duration;
            }
        firstShown = std::max<int64_t>(firstShown == std::numeric_limits<int64_t>::max() ? 0 : firstShown, 0);
        if (!edits || edits->entries.empty()) {
            edits = EditListAtom{};
            edits->entries.push_back({0, 0, 0x10000}); // to the media's end, set below
        }
        std::vector<EditListAtom::Entry> shifted;
        for (EditListAtom::Entry entry : edits->entries) {
            if (entry.mediaTime < 0) {
                shifted.push_back(entry);
                continue;
            }
            const int64_t before = fragments.leadingDelay + firstShown - entry.mediaTime;
            if (before <= 0 || entry.mediaRate != 0x10000) {
                entry.mediaTime = std::max<int64_t>(entry.mediaTime - fragments.leadingDelay, 0);
                shifted.push_back(entry);
                continue;
            }
            const int64_t empty = MovieTime(before, mediaScale).convertedTo(movieScale).timeValue;
            if (entry.segmentDuration != 0 && entry.segmentDuration <= empty) {
                shifted.push_back({entry.segmentDuration, -1, 0x10000});
                continue;
            }
            shifted.push_back({empty, -1, 0x10000});
            if (entry.segmentDuration != 0)
                entry.segmentDuration -= empty;
            entry.mediaTime = firstShown;
            shifted.push_back(entry);
        }
        edits->entries = shifted;
    }
    // The media as readers show it: frames reordered for decoding show from the earliest composition time,
    // and the last of them may end after the last decode time; readers of fragments show it whole.
    const int64_t decodeEnd = int64_t(media.header.duration);
    const std::optional<CompositionShiftAtom> composition
        = media.compositionOffsets
              ? std::optional(CompositionShiftAtom::forTables(media.timeToSample, *media.compositionOffsets))
              : std::nullopt;
    const int64_t shownEnd = composition ? std::max(decodeEnd, composition->compositionEnd) : decodeEnd;
    if (edits && !edits->entries.empty()) {
        // The last edit that shows the media to its end (or, written before the fragments, to the end of
        // the samples in the 'moov') shows it to its new end.
        EditListAtom::Entry &last = edits->entries.back();
        const int64_t shown
            = MovieTime(last.segmentDuration, movieScale).convertedTo(mediaScale).timeValue + last.mediaTime;
        if (last.mediaTime >= 0 && last.mediaRate == 0x10000
            && (last.segmentDuration == 0 || shown >= oldMediaDuration)) {
            const int64_t rest = shownEnd - last.mediaTime;
            if (rest > 0)
                last.segmentDuration = MovieTime(rest, mediaScale).convertedTo(movieScale).timeValue;
        }
    } else if (shownEnd > decodeEnd) {
        // Without edits the track would end with its last decode time and cut the frames shown after it.
        // The edits show the media from its first frame on show, at the movie time it is shown at, to its
        // end (as ffmpeg writes such a movie unfragmented).
        const int64_t firstShown = std::clamp<int64_t>(composition->compositionStart, 0, shownEnd);
        edits = EditListAtom{};
        if (firstShown > 0)
            edits->entries.push_back(
                {MovieTime(firstShown, mediaScale).convertedTo(movieScale).timeValue, -1, 0x10000});
        edits->entries.push_back(
            {MovieTime(shownEnd - firstShown, mediaScale).convertedTo(movieScale).timeValue, firstShown, 0x10000});
    }
    MovieSamples::reindex(track);
}

} // namespace

bool MovieFragments::read(Movie &movie, QIODevice &file, const QString &walkError, QString *errorText)
{
    Atom &moov = movie.m_moov;
    const bool announced = moov.child(fourCC("mvex")) != nullptr;
    std::vector<TopLevelAtom> fragmentHeaders;
    for (const TopLevelAtom &atom : movie.m_topLevel)
        if (atom.type == fourCC("moof"))
            fragmentHeaders.push_back(atom);
    if (!announced && fragmentHeaders.empty())
        return true;
    movie.m_fragmented = true;
    // A fragmented file is read to its end: a damaged atom on the way may hide fragments behind it.
    if (!walkError.isEmpty()) {
        *errorText = QStringLiteral("The movie's fragments cannot be read whole: %1").arg(walkError);
        return false;
    }

    std::map<uint32_t, TrackExtendsAtom> defaults;
    if (const Atom *mvex = moov.child(fourCC("mvex"))) {
        for (const Atom *trex : mvex->childrenOf(fourCC("trex"))) {
            const std::optional<TrackExtendsAtom> parsed = TrackExtendsAtom::parse(trex->payload);
            if (!parsed) {
                *errorText = QStringLiteral("Malformed 'trex' atom at offset %1").arg(trex->fileOffset);
                return false;
            }
            defaults[parsed->trackID] = *parsed;
        }
    }

    std::map<uint32_t, TrackFragments> tracks;
    const auto fragmentsOf = [&](uint32_t trackID, QString *error) -> TrackFragments * {
        if (const auto found = tracks.find(trackID); found != tracks.end())
            return &found->second;
        for (const std::unique_ptr<Track> &track : movie.m_tracks) {
            if (track->trackID() != trackID || !track->hasMedia())
                continue;
            TrackFragments fragments;
            fragments.track = track.get();
            if (!tablesAgree(track->m_data.media, trackID, &fragments.tableSamples, &fragments.decodeTime, error))
                return nullptr;
            return &tracks.emplace(trackID, std::move(fragments)).first->second;
        }
        *error = QStringLiteral("it holds samples of track %1, which the movie does not have").arg(trackID);
        return nullptr;
    };

    const uint64_t fileSize = movie.m_fileSizeBytes;
    uint64_t fragmentSamples = 0;
    for (const TopLevelAtom &header : fragmentHeaders) {
        const auto fail = [&](const QString &text) {
            *errorText
                = QStringLiteral("The movie fragment at offset %1 cannot be read: %2").arg(header.fileOffset).arg(text);
            return false;
        };
        QString parseError;
        const std::optional<Atom> moof = readAtomTree(file, header, &parseError);
        if (!moof)
            return fail(parseError);
        // Without a base of its own, a track fragment's data follows the previous one's (the first
        // follows the start of the 'moof').
        uint64_t implicitBase = header.fileOffset;
        for (const Atom *traf : moof->childrenOf(fourCC("traf"))) {
            const Atom *tfhdAtom = traf->child(fourCC("tfhd"));
            const std::optional<TrackFragmentHeaderAtom> tfhd
                = tfhdAtom ? TrackFragmentHeaderAtom::parse(tfhdAtom->payload) : std::nullopt;
            if (!tfhd)
                return fail(QStringLiteral("a track fragment has no valid 'tfhd'"));
            QString trackError;
            TrackFragments *fragments = fragmentsOf(tfhd->trackID, &trackError);
            if (!fragments)
                return fail(trackError);
            const auto own = [&](TrackFragmentHeaderAtom::Flag flag) { return (tfhd->flags & flag) != 0; };
            const TrackExtendsAtom trex = defaults.count(tfhd->trackID) ? defaults[tfhd->trackID] : TrackExtendsAtom();
            const uint32_t descriptionIndex = own(TrackFragmentHeaderAtom::DescriptionIndex)
                                                  ? tfhd->descriptionIndex
                                                  : trex.defaultDescriptionIndex;
            const uint32_t defaultDuration = own(TrackFragmentHeaderAtom::DefaultDuration) ? tfhd->defaultSampleDuration
                                                                                           : trex.defaultSampleDuration;
            const uint32_t defaultSize
                = own(TrackFragmentHeaderAtom::DefaultSize) ? tfhd->defaultSampleSize : trex.defaultSampleSize;
            const uint32_t defaultFlags
                = own(TrackFragmentHeaderAtom::DefaultFlags) ? tfhd->defaultSampleFlags : trex.defaultSampleFlags;
            const uint64_t base = own(TrackFragmentHeaderAtom::BaseDataOffset)      ? tfhd->baseDataOffset
                                  : own(TrackFragmentHeaderAtom::DefaultBaseIsMoof) ? header.fileOffset
                                                                                    : implicitBase;
            if (descriptionIndex < 1 || descriptionIndex > fragments->track->sampleDescriptionCount())
                return fail(
                    QStringLiteral("track %1 has no sample description %2").arg(tfhd->trackID).arg(descriptionIndex));
            if (const Atom *tfdtAtom = traf->child(fourCC("tfdt"))) {
                const std::optional<TrackFragmentDecodeTimeAtom> tfdt
                    = TrackFragmentDecodeTimeAtom::parse(tfdtAtom->payload);
                if (!tfdt || tfdt->baseMediaDecodeTime > uint64_t(std::numeric_limits<int64_t>::max() / 2))
                    return fail(QStringLiteral("malformed 'tfdt' atom"));
                fragments->decodeTimeIs(int64_t(tfdt->baseMediaDecodeTime));
            }
            uint64_t position = base;
            bool firstRun = true;
            for (const Atom *trunAtom : traf->childrenOf(fourCC("trun"))) {
                const std::optional<TrackRunAtom> trun = TrackRunAtom::parse(trunAtom->payload);
                if (!trun)
                    return fail(QStringLiteral("malformed 'trun' atom at offset %1").arg(trunAtom->fileOffset));
                if (own(TrackFragmentHeaderAtom::DurationIsEmpty))
                    break;
                // A run with an offset of its own starts there; one without follows the run before it.
                if (trun->has(TrackRunAtom::DataOffset) || firstRun) {
                    const __int128 start = __int128(base) + trun->dataOffset;
                    if (start < 0 || start > __int128(fileSize))
                        return fail(
                            QStringLiteral("the samples of track %1 run past the end of the file").arg(tfhd->trackID));
                    position = uint64_t(start);
                }
                firstRun = false;
                fragmentSamples += trun->sampleCount;
                fragments->fragmentSamples += trun->sampleCount;
                if (fragmentSamples > maxFragmentSamples
                    || fragments->tableSamples + fragments->fragmentSamples > std::numeric_limits<uint32_t>::max())
                    return fail(QStringLiteral("too many samples"));
                FragmentRun run;
                run.offset = position;
                run.descriptionIndex = descriptionIndex;
                run.samples.reserve(trun->sampleCount);
                for (uint32_t i = 0; i < trun->sampleCount; ++i) {
                    const TrackRunAtom::Sample *fields = trun->samples.empty() ? nullptr : &trun->samples[i];
                    FragmentSample sample;
                    sample.duration
                        = fields && trun->has(TrackRunAtom::SampleDuration) ? fields->duration : defaultDuration;
                    sample.sizeBytes = fields && trun->has(TrackRunAtom::SampleSize) ? fields->sizeBytes : defaultSize;
                    uint32_t flags = fields && trun->has(TrackRunAtom::SampleFlags) ? fields->flags : defaultFlags;
                    if (i == 0 && trun->has(TrackRunAtom::FirstSampleFlags))
                        flags = trun->firstSampleFlags;
                    sample.sync = (flags & kFragmentSampleIsNonSync) == 0;
                    const int64_t compositionOffset = fields ? fields->compositionOffset : 0;
                    if (compositionOffset > std::numeric_limits<int32_t>::max()
                        || compositionOffset < std::numeric_limits<int32_t>::min())
                        return fail(QStringLiteral("a composition offset out of range"));
                    sample.compositionOffset = int32_t(compositionOffset);
                    if (sample.sizeBytes > fileSize || position > fileSize - sample.sizeBytes)
                        return fail(
                            QStringLiteral("the samples of track %1 run past the end of the file").arg(tfhd->trackID));
                    position += sample.sizeBytes;
                    fragments->decodeTime += sample.duration;
                    run.samples.push_back(sample);
                }
                fragments->runs.push_back(std::move(run));
            }
            implicitBase = position;
        }
    }

    for (auto &[trackID, fragments] : tracks)
        appendFragments(movie, fragments);
    MovieSamples::recomputeDurations(movie);
    std::erase_if(moov.children, [](const Atom &atom) { return atom.type == fourCC("mvex"); });
    return true;
}

} // namespace platform
