/*
 * Turns the 'moov' atom of a QuickTime or MP4 file into a Movie with its Tracks and answers
 * questions about times, samples, formats and metadata from them. Movie::open reads the atom tree,
 * points each Track at its movie and has Track::build parse and check the tables; indexTables then
 * adds up running totals, which the sample look-ups search. A read goes from movie time through
 * the edit list to media time, from there to a sample index, then to a chunk and an offset, and
 * ends in readSample, which opens the holding file again. Tables must not change without a new
 * call to indexTables.
 */
#include "Movie.h"

#include "MacRoman.h"
#include "MovieFragments.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <sys/stat.h>

namespace platform {
namespace {

// Sample data read in one piece; timecode and chapter samples are a few bytes.
constexpr uint32_t maxReadableSampleBytes = 256u << 20;

// Counts seconds from the start of 1904 in UTC: 0 gives that moment and 2082844800 gives the start
// of 1970.
QDateTime fromMacEpoch(uint64_t seconds)
{
    static const QDateTime epoch(QDate(1904, 1, 1), QTime(0, 0), Qt::UTC);
    return epoch.addSecs(qint64(seconds));
}

// Hostile tables can hold sums beyond 64 bits; they stop at the largest value instead.
int64_t saturated(__int128 value)
{
    if (value > std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    if (value < std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::min();
    return int64_t(value);
}

QString trackError(uint32_t trackID, const QString &text)
{
    return QStringLiteral("Track %1: %2").arg(trackID).arg(text);
}

// isLinearPCM decides first, so a format it accepts never reaches the switch. An unknown format
// takes the compressor's name when there is one, else its own four characters.
QString codecName(FourCC format, const QString &compressorName)
{
    if (isLinearPCM(format))
        return QStringLiteral("Linear PCM");
    switch (format) {
    case fourCC("avc1"):
        return QStringLiteral("H.264");
    case fourCC("hvc1"):
    case fourCC("hev1"):
        return QStringLiteral("HEVC");
    case fourCC("jpeg"):
        return QStringLiteral("Photo - JPEG");
    case fourCC("mjpa"):
        return QStringLiteral("Motion JPEG A");
    case fourCC("mjpb"):
        return QStringLiteral("Motion JPEG B");
    case fourCC("AVdn"):
    case fourCC("AVdh"):
        return QStringLiteral("DNxHD");
    case fourCC("apcn"):
    case fourCC("apch"):
    case fourCC("apcs"):
    case fourCC("apco"):
    case fourCC("ap4h"):
        return QStringLiteral("ProRes");
    case fourCC("mp4a"):
        return QStringLiteral("AAC");
    case fourCC("tmcd"):
        return QStringLiteral("Timecode");
    case fourCC("text"):
        return QStringLiteral("Text");
    default:
        return compressorName.isEmpty() ? fourCCString(format) : compressorName;
    }
}

// Low depths are named by their count of colours: 2 bits give 4. Grey depths have 32 added to the
// bits, so 34 is 2 bits or 4 greys and 40 is 8 bits or 256 greys.
QString depthName(int depth)
{
    switch (depth) {
    case 1:
        return QStringLiteral("Black & White");
    case 2:
        return QStringLiteral("4");
    case 4:
        return QStringLiteral("16");
    case 8:
        return QStringLiteral("256");
    case 16:
        return QStringLiteral("Thousands");
    case 24:
        return QStringLiteral("Millions");
    case 32:
        return QStringLiteral("Millions+");
    case 34:
        return QStringLiteral("4 Grays");
    case 36:
        return QStringLiteral("16 Grays");
    case 40:
        return QStringLiteral("256 Grays");
    default:
        return QString::number(depth);
    }
}

// The text of a chapter sample: a 16-bit length, then UTF-16 with a byte-order mark, or 8-bit text.
QString chapterText(const QByteArray &sample)
{
    ByteReader reader(sample);
    const uint16_t length = reader.u16();
    // A stated length beyond the sample's end is cut to the bytes that are there: a length of 20
    // with 5 bytes left yields 5.
    QByteArray text = reader.bytes(std::min<size_t>(length, reader.remaining()));
    if (text.startsWith("\xFE\xFF")) {
        auto decoder = QStringDecoder(QStringDecoder::Utf16BE);
        return decoder(text.mid(2));
    }
    if (text.startsWith("\xFF\xFE")) {
        auto decoder = QStringDecoder(QStringDecoder::Utf16LE);
        return decoder(text.mid(2));
    }
    // Stateless makes a sequence cut off at the end count as an error too, where a decoder with
    // state would wait for more. A lone byte 0x8E is not UTF-8, so the text is read as Mac Roman,
    // where it is é.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString utf8 = decoder(text);
    return decoder.hasError() ? macRomanToString(text) : utf8;
}

// The bounding box of a rectangle through a matrix's scale, rotation and translation.
QRectF mapRect(const MovieMatrix &m, const QRectF &rect)
{
    // A rotation can put any corner outermost, so all four are mapped. Example: a 1920 by 1080
    // rectangle at the origin turned by x = 1080 − y, y = x gives a box from (0, 0) to (1080,
    // 1920).
    const QPointF corners[] = {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()};
    double left = 0, right = 0, top = 0, bottom = 0;
    for (int i = 0; i < 4; ++i) {
        const double x = corners[i].x() * m.value(0) + corners[i].y() * m.value(3) + m.value(6);
        const double y = corners[i].x() * m.value(1) + corners[i].y() * m.value(4) + m.value(7);
        // The first corner sets all four limits; starting from 0 would stretch the box to the
        // origin.
        left = i ? std::min(left, x) : x;
        right = i ? std::max(right, x) : x;
        top = i ? std::min(top, y) : y;
        bottom = i ? std::max(bottom, y) : y;
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// Returns null after writing the reason, so look-ups can be chained and stop at the first missing
// atom. errorText is written without a check and must not be null.
const Atom *requireChild(const Atom &parent, FourCC type, uint32_t trackID, QString *errorText)
{
    const Atom *child = parent.child(type);
    if (!child)
        *errorText = trackError(trackID, QStringLiteral("missing '%1'").arg(fourCCString(type)));
    return child;
}

// A uniform sample-size table that counts samples no file backs (their media lies in another file that cannot be
// found) may count no more than this: their data cannot be read, and every counted sample costs memory once the
// tables are expanded.
constexpr uint64_t maxSamplesWithoutData = uint64_t(1) << 20;

// The bytes of the files that hold a media's samples: the movie's own file and the files its data references name
// (relative to the movie's folder); none when one of them cannot be examined (no path, missing, not a plain file).
std::optional<unsigned __int128> bytesHoldingSamples(const MediaData &media,
                                                     const QString &moviePath,
                                                     uint64_t movieBytes)
{
    const auto &references = media.dataReferences.references;
    bool inOwnFile = references.empty();
    QStringList otherFiles;
    for (const DataReference &reference : references) {
        if (reference.selfContained()) {
            inOwnFile = true;
            continue;
        }
        QString path = reference.path();
        if (path.isEmpty() || (QFileInfo(path).isRelative() && moviePath.isEmpty()))
            return std::nullopt;
        if (QFileInfo(path).isRelative())
            path = QFileInfo(moviePath).dir().filePath(path);
        path = QDir::cleanPath(path);
        // A file named by several references counts once; cleaning the path first lets
        // 'a/../b.mov' and 'b.mov' match.
        if (!otherFiles.contains(path))
            otherFiles << path;
    }
    unsigned __int128 total = inOwnFile ? movieBytes : 0;
    for (const QString &path : otherFiles) {
        struct stat st
        {
        };
        if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        total += uint64_t(st.st_size);
    }
    return total;
}

// A sample-size table of one size for all samples states their count outright, with nothing to back it. The
// count may not exceed what the chunks hold nor what the files holding the media hold, wherever they lie.
bool uniformSampleCountFits(const MediaData &media, const QString &moviePath, uint64_t movieBytes)
{
    const SampleSizeAtom &sizes = media.sampleSizes;
    // A uniform size of 0 means that the sizes are listed one by one, so the count is not a bare
    // claim.
    if (sizes.uniformSize == 0 || sizes.sampleCount == 0)
        return true;
    unsigned __int128 capacity = 0;
    const auto &runs = media.sampleToChunk.entries;
    const uint64_t chunkCount = media.chunkOffsets.offsets.size();
    for (size_t i = 0; i < runs.size(); ++i) {
        // A run lasts until the next one starts, the last until the final chunk. With 5 chunks,
        // runs of 10 samples from chunk 1 and 5 from chunk 4 hold (4 − 1) × 10 + (6 − 4) × 5 = 40
        // samples.
        const uint64_t next = i + 1 < runs.size() ? runs[i + 1].firstChunk : chunkCount + 1;
        // The runs rise, as build has checked, so only a last run that starts past the final chunk
        // fails this test; it holds nothing and the subtraction would wrap.
        if (next > runs[i].firstChunk)
            capacity += (unsigned __int128)(next - runs[i].firstChunk) * runs[i].samplesPerChunk;
    }
    if (sizes.sampleCount > capacity)
        return false;
    const std::optional<unsigned __int128> held = bytesHoldingSamples(media, moviePath, movieBytes);
    if (!held)
        return sizes.sampleCount <= maxSamplesWithoutData;
    return (unsigned __int128)sizes.sampleCount * sizes.uniformSize <= *held;
}

// Runs one atom's parser and moves the result into target. On failure target keeps its old value
// and the message names the atom and its place in the file.
template<typename T>
bool parseInto(
    const Atom *atom, std::optional<T> (*parser)(const QByteArray &), T &target, uint32_t trackID, QString *errorText)
{
    std::optional<T> parsed = parser(atom->payload);
    if (!parsed) {
        *errorText = trackError(
            trackID,
            QStringLiteral("malformed '%1' atom at offset %2").arg(fourCCString(atom->type)).arg(atom->fileOffset));
        return false;
    }
    target = std::move(*parsed);
    return true;
}

// The payload of the file's leading 'ftyp': brands in whole words after the major brand and version.
QByteArray readFileType(QIODevice &file, const std::vector<TopLevelAtom> &atoms)
{
    for (const TopLevelAtom &atom : atoms) {
        if (atom.type != fourCC("ftyp"))
            continue;
        const uint64_t payloadBytes = atom.sizeBytes - atom.headerSizeBytes;
        // Eight bytes hold the major brand and version, and each further brand takes four. Only
        // the first 'ftyp' is looked at: one that does not fit these limits gives an empty result,
        // as does a short read.
        if (payloadBytes < 8 || payloadBytes % 4 != 0 || payloadBytes > 4096
            || !file.seek(qint64(atom.fileOffset + atom.headerSizeBytes)))
            return {};
        const QByteArray payload = file.read(qint64(payloadBytes));
        return uint64_t(payload.size()) == payloadBytes ? payload : QByteArray();
    }
    return {};
}

} // namespace

// ---- Track ----------------------------------------------------------------------------------------

bool Track::build(QString *errorText)
{
    // The movie pointer must be set before this runs, as the sample-count check asks the movie for
    // its path and size. The track header comes first because its ID goes into the later messages.
    // A false return leaves the track half filled; open then gives up the whole movie.
    const Atom &trak = m_data.trakAtom;
    const Atom *tkhd = trak.child(fourCC("tkhd"));
    if (!tkhd) {
        *errorText = QStringLiteral("A track has no 'tkhd' atom");
        return false;
    }
    std::optional<TrackHeaderAtom> header = TrackHeaderAtom::parse(tkhd->payload);
    if (!header) {
        *errorText = QStringLiteral("Malformed 'tkhd' atom at offset %1").arg(tkhd->fileOffset);
        return false;
    }
    m_data.header = *header;
    const uint32_t id = header->trackID;
    // Edits are optional: without them range, mediaTimeAtMovieTime and movieTimeAtMediaTime take
    // the media as shown from its start.
    if (const Atom *elst = trak.find({fourCC("edts"), fourCC("elst")})) {
        EditListAtom edits;
        if (!parseInto(elst, &EditListAtom::parse, edits, id, errorText))
            return false;
        m_data.editList = std::move(edits);
    }
    if (const Atom *tref = trak.child(fourCC("tref"))) {
        m_data.references = TrackReferenceAtom::parse(*tref);
        if (!m_data.references) {
            *errorText = trackError(id, QStringLiteral("malformed 'tref' atom"));
            return false;
        }
    }
    if (const Atom *tapt = trak.child(fourCC("tapt"))) {
        m_data.aperture = ApertureDimensionsAtom::parse(*tapt);
        if (!m_data.aperture) {
            *errorText = trackError(id, QStringLiteral("malformed 'tapt' atom"));
            return false;
        }
    }
    const Atom *mdia = trak.child(fourCC("mdia"));
    if (!mdia) {
        indexTables();
        return true; // a track without media
    }
    MediaData &media = m_data.media;
    const Atom *mdhd = requireChild(*mdia, fourCC("mdhd"), id, errorText);
    const Atom *hdlr = mdhd ? requireChild(*mdia, fourCC("hdlr"), id, errorText) : nullptr;
    if (!mdhd || !hdlr || !parseInto(mdhd, &MediaHeaderAtom::parse, media.header, id, errorText)
        || !parseInto(hdlr, &HandlerAtom::parse, media.handler, id, errorText))
        return false;
    // The scale is a divisor in the time conversions, so 0 is refused, and it is handed on as a
    // signed 32-bit number, so it may be at most 2147483647.
    if (media.header.timeScale == 0 || media.header.timeScale > 0x7FFFFFFF) {
        *errorText = trackError(id, QStringLiteral("invalid media time scale %1").arg(media.header.timeScale));
        return false;
    }
    const Atom *minf = requireChild(*mdia, fourCC("minf"), id, errorText);
    if (!minf)
        return false;
    if (const Atom *dref = minf->find({fourCC("dinf"), fourCC("dref")})) {
        if (!parseInto(dref, &DataReferenceAtom::parse, media.dataReferences, id, errorText))
            return false;
    }
    const Atom *stbl = requireChild(*minf, fourCC("stbl"), id, errorText);
    if (!stbl)
        return false;
    // A media that holds no samples may come without descriptions (and without 'stsd').
    const Atom *stsd = stbl->child(fourCC("stsd"));
    const Atom *stts = requireChild(*stbl, fourCC("stts"), id, errorText);
    const Atom *stsc = stts ? requireChild(*stbl, fourCC("stsc"), id, errorText) : nullptr;
    const Atom *stsz = stsc ? requireChild(*stbl, fourCC("stsz"), id, errorText) : nullptr;
    if (!stsz)
        return false;
    const Atom *stco = stbl->child(fourCC("stco"));
    const Atom *co64 = stbl->child(fourCC("co64"));
    if (!stco && !co64) {
        *errorText = trackError(id, QStringLiteral("missing 'stco'"));
        return false;
    }
    if ((stsd && !parseInto(stsd, &SampleDescriptionAtom::parse, media.sampleDescriptions, id, errorText))
        || !parseInto(stts, &TimeToSampleAtom::parse, media.timeToSample, id, errorText)
        || !parseInto(stsc, &SampleToChunkAtom::parse, media.sampleToChunk, id, errorText)
        || !parseInto(stsz, &SampleSizeAtom::parse, media.sampleSizes, id, errorText))
        return false;
    if (!stsd && media.sampleSizes.sampleCount > 0) {
        *errorText = trackError(id, QStringLiteral("missing 'stsd'"));
        return false;
    }
    // With both tables present the 64-bit 'co64' wins; the second argument of the parser tells it
    // which width to read.
    const Atom *offsets = co64 ? co64 : stco;
    std::optional<ChunkOffsetAtom> chunkOffsets = ChunkOffsetAtom::parse(offsets->payload, offsets == co64);
    if (!chunkOffsets) {
        *errorText = trackError(id,
                                QStringLiteral("malformed '%1' atom at offset %2")
                                    .arg(fourCCString(offsets->type))
                                    .arg(offsets->fileOffset));
        return false;
    }
    media.chunkOffsets = std::move(*chunkOffsets);
    // The two tables read next may be missing, with different meanings: no 'ctts' gives each
    // sample an offset of 0, while no 'stss' makes each sample a sync sample. An 'stss' that is
    // there but empty makes none of them one.
    if (const Atom *ctts = stbl->child(fourCC("ctts"))) {
        CompositionOffsetAtom table;
        if (!parseInto(ctts, &CompositionOffsetAtom::parse, table, id, errorText))
            return false;
        media.compositionOffsets = std::move(table);
    }
    if (const Atom *stss = stbl->child(fourCC("stss"))) {
        SyncSampleAtom table;
        if (!parseInto(stss, &SyncSampleAtom::parse, table, id, errorText))
            return false;
        media.syncSamples = std::move(table);
    }
    // The sample-to-chunk table must start at chunk 1, rise, and never hold an empty chunk run.
    uint32_t previousFirst = 0;
    for (const SampleToChunkAtom::Entry &entry : media.sampleToChunk.entries) {
        // sampleFileOffset divides by samplesPerChunk, so 0 would crash it, and the run look-ups
        // rely on first chunks that rise. Starting from 0 also refuses a first chunk of 0, since
        // chunks count from 1.
        if (entry.firstChunk <= previousFirst || entry.samplesPerChunk == 0) {
            *errorText = trackError(id, QStringLiteral("malformed 'stsc' table"));
            return false;
        }
        previousFirst = entry.firstChunk;
    }
    // Stands after the chunk tables are read and checked, as it counts their capacity, and before
    // indexTables, so a refused table is never indexed.
    if (!uniformSampleCountFits(media, m_movie->filePath(), m_movie->fileSizeBytes())) {
        *errorText = trackError(id, QStringLiteral("malformed 'stsz' table"));
        return false;
    }
    media.present = true;
    indexTables();
    return true;
}

// Adds up where each table run begins, so the look-ups can use a binary search in place of a walk.
// Time-to-sample runs of 3 samples lasting 100 and 2 lasting 50 give first samples 0, 3 and first
// times 0, 300. Each list has one entry per run and starts with 0, which is why a search for an
// index never lands before the first entry.
void Track::indexTables()
{
    const MediaData &media = m_data.media;
    uint64_t sample = 0;
    int64_t time = 0;
    m_timeToSampleFirstSample.clear();
    m_timeToSampleFirstTime.clear();
    for (const TimeToSampleAtom::Entry &entry : media.timeToSample.entries) {
        m_timeToSampleFirstSample.push_back(sample);
        m_timeToSampleFirstTime.push_back(time);
        sample += entry.sampleCount;
        // Without the limit a huge table would wrap the time round and break the rising order that
        // sampleIndexAtMediaTime searches.
        time = saturated(__int128(time) + __int128(entry.sampleCount) * entry.sampleDuration);
    }
    m_sampleToChunkFirstSample.clear();
    sample = 0;
    const auto &chunks = media.sampleToChunk.entries;
    for (size_t i = 0; i < chunks.size(); ++i) {
        m_sampleToChunkFirstSample.push_back(sample);
        const uint64_t nextFirst
            = i + 1 < chunks.size() ? chunks[i + 1].firstChunk : media.chunkOffsets.offsets.size() + 1;
        if (nextFirst > chunks[i].firstChunk) {
            // Sample indexes have 32 bits, so a run that would begin beyond them is set to begin
            // at 4294967296, one past the largest index. The cap also keeps the sum from
            // overflowing in later rounds.
            const __int128 next
                = __int128(sample) + __int128(nextFirst - chunks[i].firstChunk) * chunks[i].samplesPerChunk;
            sample = next > std::numeric_limits<uint32_t>::max() ? uint64_t(std::numeric_limits<uint32_t>::max()) + 1
                                                                 : uint64_t(next);
        }
    }
    m_compositionFirstSample.clear();
    sample = 0;
    if (media.compositionOffsets)
        for (const CompositionOffsetAtom::Entry &entry : media.compositionOffsets->entries) {
            m_compositionFirstSample.push_back(sample);
            sample += entry.sampleCount;
        }
}

MovieTimeRange Track::range() const
{
    const int32_t movieScale = m_movie->timeScale();
    if (!m_data.editList || m_data.editList->entries.empty())
        return {MovieTime(0, movieScale), duration()};
    int64_t start = 0;
    int64_t total = 0;
    bool leading = true;
    // Empty edits before the first real one delay the start; later ones are gaps inside the range.
    // An empty edit of 600 followed by a real one of 1200 adds up to 1800 and gives start 600,
    // duration 1200.
    for (const EditListAtom::Entry &entry : m_data.editList->entries) {
        if (leading && entry.mediaTime == -1)
            start = saturated(__int128(start) + entry.segmentDuration);
        else
            leading = false;
        total = saturated(__int128(total) + entry.segmentDuration);
    }
    return {MovieTime(start, movieScale), MovieTime(saturated(__int128(total) - start), movieScale)};
}

MovieTime Track::duration() const
{
    // The track header counts in movie units, unlike mediaDuration, which uses the media's own
    // scale.
    return MovieTime(int64_t(m_data.header.duration), m_movie->timeScale());
}

QSizeF Track::dimensions() const
{
    // Width and height are fixed-point numbers with 16 bits of fraction: 125829120 ÷ 65536 = 1920.
    return QSizeF(m_data.header.width / 65536.0, m_data.header.height / 65536.0);
}

QRectF Track::bounds() const
{
    // Applies the track's matrix only, giving the place in the movie's space; naturalSize adds the
    // movie's matrix on top.
    return mapRect(m_data.header.matrix, QRectF(QPointF(0, 0), dimensions()));
}

QString Track::displayName() const
{
    if (std::optional<QByteArray> name = userDataItem(fourCC("name"))) {
        QByteArray text = *name;
        // QuickTime writes it as international text (length, language, text) or as plain bytes.
        ByteReader reader(text);
        const uint16_t length = reader.u16();
        reader.u16();
        // Text is taken as international only if its length field matches the rest exactly. The
        // plain name 'Main' would read as length 0x4D61 with nothing left after the language, so
        // it stays whole.
        if (reader.ok() && length == reader.remaining())
            text = text.mid(4);
        return QString::fromUtf8(text);
    }
    for (const MetadataItem &item : metadataItems())
        if (item.keyFormat == MetadataItem::keyFormatQuickTime && item.key == "com.apple.quicktime.displayname")
            return item.valueText();
    switch (mediaType()) {
    case MediaType::video:
        return QStringLiteral("Video Track");
    case MediaType::sound:
        return QStringLiteral("Sound Track");
    case MediaType::timecode:
        return QStringLiteral("Timecode Track");
    case MediaType::text:
        return QStringLiteral("Text Track");
    case MediaType::sprite:
        return QStringLiteral("Sprite Track");
    case MediaType::closedCaption:
        return QStringLiteral("Closed Caption Track");
    default:
        return QStringLiteral("Track");
    }
}

// Describes the track by its first sample description only, such as 'H.264, 1920 x 1080, Millions'
// or 'Linear PCM, Stereo, 48000 Hz'. A description whose details cannot be parsed falls through to
// the bare codec name; without any description the text is empty.
QString Track::formatSummary() const
{
    const std::optional<SampleDescription> description = sampleDescription(1);
    if (!description)
        return QString();
    if (mediaType() == MediaType::video) {
        if (std::optional<ImageDescription> image = imageDescription(1))
            return QStringLiteral("%1, %2 x %3, %4")
                .arg(codecName(image->codecType, image->compressorName()))
                .arg(image->width)
                .arg(image->height)
                .arg(depthName(image->depth));
    }
    if (mediaType() == MediaType::sound) {
        if (std::optional<SoundDescription> sound = soundDescription(1)) {
            const uint32_t channels = sound->channelsPerFrame();
            return QStringLiteral("%1, %2, %3 Hz")
                .arg(codecName(sound->format, QString()))
                .arg(channels == 1   ? QStringLiteral("Mono")
                     : channels == 2 ? QStringLiteral("Stereo")
                                     : QStringLiteral("%1 channels").arg(channels))
                .arg(sound->sampleRate(), 0, 'f', 0);
        }
    }
    return codecName(description->format, QString());
}

std::vector<uint32_t> Track::trackReferences(FourCC referenceType) const
{
    return m_data.references ? m_data.references->trackIDs(referenceType) : std::vector<uint32_t>();
}

MovieTime Track::mediaDuration() const
{
    return MovieTime(int64_t(m_data.media.header.duration), mediaTimeScale());
}

// Finds the chunk by arithmetic within the run, then adds the sizes of the samples before this one
// in that chunk. With runs of 10 samples from chunk 1 and 5 from chunk 4, sample 37 is 7 into the
// run that starts at sample 30: chunk 4 + 7 / 5 = 5, whose first sample is 35, so the sizes of
// samples 35 and 36 are added. The offset counts within whatever holds the data, which readSample
// works out.
std::optional<uint64_t> Track::sampleFileOffset(uint32_t index) const
{
    const MediaData &media = m_data.media;
    if (index >= sampleCount() || m_sampleToChunkFirstSample.empty())
        return std::nullopt;
    // The last run whose first sample is at or before this one.
    const auto it
        = std::upper_bound(m_sampleToChunkFirstSample.begin(), m_sampleToChunkFirstSample.end(), uint64_t(index));
    // The first total is 0, so the search result is past the first entry and subtracting 1 cannot
    // go below it.
    const size_t run = size_t(it - m_sampleToChunkFirstSample.begin()) - 1;
    const SampleToChunkAtom::Entry &entry = media.sampleToChunk.entries[run];
    const uint64_t withinRun = index - m_sampleToChunkFirstSample[run];
    const uint64_t chunk = entry.firstChunk + withinRun / entry.samplesPerChunk; // 1-based
    // The runs may promise chunks that the offset table does not have; such a sample has no place
    // in a file.
    if (chunk == 0 || chunk > media.chunkOffsets.offsets.size())
        return std::nullopt;
    uint64_t offset = media.chunkOffsets.offsets[size_t(chunk - 1)];
    const uint64_t firstInChunk = index - withinRun % entry.samplesPerChunk;
    if (media.sampleSizes.uniformSize)
        offset += uint64_t(media.sampleSizes.uniformSize) * (index - firstInChunk);
    else
        for (uint64_t i = firstInChunk; i < index; ++i)
            offset += media.sampleSizes.sizes[size_t(i)];
    return offset;
}

// Searches the run that holds the index. With runs of 3 samples lasting 100 and 2 lasting 50,
// sample 4 gives 50, while sample 5 lies past the last run and gives 0.
uint32_t Track::sampleDuration(uint32_t index) const
{
    const auto it
        = std::upper_bound(m_timeToSampleFirstSample.begin(), m_timeToSampleFirstSample.end(), uint64_t(index));
    if (it == m_timeToSampleFirstSample.begin())
        return 0;
    const size_t entry = size_t(it - m_timeToSampleFirstSample.begin()) - 1;
    const TimeToSampleAtom::Entry &run = m_data.media.timeToSample.entries[entry];
    return index - m_timeToSampleFirstSample[entry] < run.sampleCount ? run.sampleDuration : 0;
}

int64_t Track::sampleDecodeTime(uint32_t index) const
{
    const auto it
        = std::upper_bound(m_timeToSampleFirstSample.begin(), m_timeToSampleFirstSample.end(), uint64_t(index));
    if (it == m_timeToSampleFirstSample.begin())
        return 0;
    const size_t entry = size_t(it - m_timeToSampleFirstSample.begin()) - 1;
    const TimeToSampleAtom::Entry &run = m_data.media.timeToSample.entries[entry];
    // An index past the last run is held at that run's end, so the result is the end of the media.
    // With runs of 3 × 100 and 2 × 50, sample 4 gives 300 + 50 = 350 and sample 9 gives 400.
    const uint64_t within = std::min<uint64_t>(index - m_timeToSampleFirstSample[entry], run.sampleCount);
    return saturated(__int128(m_timeToSampleFirstTime[entry]) + __int128(within) * run.sampleDuration);
}

int32_t Track::sampleCompositionOffset(uint32_t index) const
{
    if (!m_data.media.compositionOffsets)
        return 0;
    const auto it = std::upper_bound(m_compositionFirstSample.begin(), m_compositionFirstSample.end(), uint64_t(index));
    if (it == m_compositionFirstSample.begin())
        return 0;
    const size_t entry = size_t(it - m_compositionFirstSample.begin()) - 1;
    const CompositionOffsetAtom::Entry &run = m_data.media.compositionOffsets->entries[entry];
    // A table that covers fewer samples than the track leaves the rest at offset 0.
    return index - m_compositionFirstSample[entry] < run.sampleCount ? run.offset : 0;
}

bool Track::isSyncSample(uint32_t index) const
{
    if (!m_data.media.syncSamples)
        return true;
    const auto &numbers = m_data.media.syncSamples->sampleNumbers;
    // Sync sample numbers count from 1, so sample 0 is looked up as number 1. The binary search
    // needs the list in rising order.
    return std::binary_search(numbers.begin(), numbers.end(), index + 1);
}

// The result counts from 1, as sampleDescription expects. Without runs it is 1; an index past the
// last sample gets the description of the last run.
uint32_t Track::sampleDescriptionIndex(uint32_t index) const
{
    if (m_sampleToChunkFirstSample.empty())
        return 1;
    const auto it
        = std::upper_bound(m_sampleToChunkFirstSample.begin(), m_sampleToChunkFirstSample.end(), uint64_t(index));
    const size_t run = size_t(it - m_sampleToChunkFirstSample.begin()) - 1;
    return m_data.media.sampleToChunk.entries[run].descriptionIndex;
}

// The reverse of sampleDecodeTime: finds the last run that starts at or before the time, then
// divides within it. With runs of 3 samples lasting 100 and 2 lasting 50, time 320 is 20 into the
// second run and gives sample 3 + 20 / 50 = 3; time 400 is 100 into it, which is past its two
// samples, and gives none.
std::optional<uint32_t> Track::sampleIndexAtMediaTime(int64_t mediaTime) const
{
    if (mediaTime < 0 || m_timeToSampleFirstTime.empty())
        return std::nullopt;
    const auto it = std::upper_bound(m_timeToSampleFirstTime.begin(), m_timeToSampleFirstTime.end(), mediaTime);
    const size_t entry = size_t(it - m_timeToSampleFirstTime.begin()) - 1;
    const TimeToSampleAtom::Entry &run = m_data.media.timeToSample.entries[entry];
    uint64_t within = 0;
    // A run whose samples last 0 would divide by zero; its first sample is taken.
    if (run.sampleDuration)
        within = uint64_t(mediaTime - m_timeToSampleFirstTime[entry]) / run.sampleDuration;
    if (within >= run.sampleCount)
        return std::nullopt;
    const uint64_t index = m_timeToSampleFirstSample[entry] + within;
    // The time table may count more samples than the track has.
    if (index >= sampleCount())
        return std::nullopt;
    return uint32_t(index);
}

MovieTime Track::firstSampleDuration() const
{
    return MovieTime(sampleCount() ? sampleDuration(0) : 0, mediaTimeScale());
}

uint64_t Track::dataSizeBytes() const
{
    const SampleSizeAtom &sizes = m_data.media.sampleSizes;
    if (sizes.uniformSize)
        return uint64_t(sizes.uniformSize) * sizes.sampleCount;
    uint64_t total = 0;
    for (uint32_t size : sizes.sizes)
        total += size;
    return total;
}

// Works in three steps: where the sample starts, what holds it (memory, another file or the
// movie's own file), and a read that must deliver all its bytes. The file is opened and closed
// again on each call, so reading many samples costs an open for each. errorText may be null.
std::optional<QByteArray> Track::readSample(uint32_t index, QString *errorText) const
{
    QString error;
    const std::optional<uint64_t> offset = sampleFileOffset(index);
    const uint32_t sizeBytes = sampleSize(index);
    QString path = m_movie->filePath();
    if (!offset) {
        error = QStringLiteral("Sample %1 of track %2 has no data").arg(index).arg(trackID());
    } else if (sizeBytes > maxReadableSampleBytes) {
        error
            = QStringLiteral("Sample %1 of track %2 is too large (%3 bytes)").arg(index).arg(trackID()).arg(sizeBytes);
    } else {
        const std::optional<SampleDescription> description = sampleDescription(sampleDescriptionIndex(index));
        // Data references count from 1. An index that matches none of them leaves path at the
        // movie's own file.
        const size_t referenceIndex = description ? description->dataReferenceIndex : 1;
        const auto &references = dataReferences();
        if (referenceIndex >= 1 && referenceIndex <= references.size()
            && references[referenceIndex - 1].type == fourCC("hndl")) {
            // A sample added by an edit and not yet written lives in memory.
            const QByteArray &memory = m_data.media.memoryData;
            // Compared by subtraction, since offset plus size could wrap round. With 100 bytes in
            // memory, offset 90 leaves 10, so a sample of 20 is refused.
            if (*offset <= uint64_t(memory.size()) && sizeBytes <= uint64_t(memory.size()) - *offset)
                return memory.mid(qsizetype(*offset), qsizetype(sizeBytes));
            error = QStringLiteral("Sample %1 of track %2 lies past the end of its memory").arg(index).arg(trackID());
        } else if (referenceIndex >= 1 && referenceIndex <= references.size()
                   && !references[referenceIndex - 1].selfContained()) {
            // A relative path starts from the movie's folder, the same rule that
            // bytesHoldingSamples uses for its size check.
            const QString referenced = references[referenceIndex - 1].path();
            if (referenced.isEmpty())
                error
                    = QStringLiteral("Track %1 refers to media in another file that cannot be located").arg(trackID());
            else
                path = QFileInfo(referenced).isAbsolute() ? referenced
                                                          : QFileInfo(m_movie->filePath()).dir().filePath(referenced);
        }
    }
    if (error.isEmpty() && path.isEmpty())
        error = QStringLiteral("The movie has no file to read samples from");
    if (error.isEmpty()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("Cannot open %1").arg(path);
        } else if (*offset > uint64_t(file.size()) || sizeBytes > uint64_t(file.size()) - *offset) {
            error = QStringLiteral("Sample %1 of track %2 lies past the end of %3").arg(index).arg(trackID()).arg(path);
        } else if (file.seek(qint64(*offset))) {
            QByteArray bytes = file.read(sizeBytes);
            // The file may have shrunk since its size was checked, so a short read counts as a
            // failure.
            if (bytes.size() == qsizetype(sizeBytes))
                return bytes;
            error = QStringLiteral("Cannot read sample %1 of track %2").arg(index).arg(trackID());
        }
    }
    if (errorText)
        *errorText = error;
    return std::nullopt;
}

// Walks the edits until one ends after the given time; a time inside an empty edit, or at or past
// the end, shows no media and gives none. Example with movie scale 600 and media scale 24000:
// after an empty edit of 600 comes one of 1200 starting at media time 1000. Movie time 900 is 300
// units or half a second into it, so the result is 1000 + 12000 = 13000.
std::optional<int64_t> Track::mediaTimeAtMovieTime(const MovieTime &movieTime) const
{
    // Exact in the caller's scale: t = value / scale seconds; edits are in movie units.
    const __int128 value = movieTime.timeValue;
    const __int128 scale = movieTime.timeScale;
    const __int128 movieScale = m_movie->timeScale();
    const __int128 mediaScale = mediaTimeScale();
    if (value < 0 || scale <= 0 || movieScale <= 0 || mediaScale <= 0)
        return std::nullopt;
    const auto clamp = [](__int128 units) {
        return units > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max() : int64_t(units);
    };
    if (!m_data.editList || m_data.editList->entries.empty()) {
        if (value * movieScale >= __int128(m_data.header.duration) * scale)
            return std::nullopt;
        return clamp(value * mediaScale / scale);
    }
    __int128 position = 0; // movie units
    for (const EditListAtom::Entry &entry : m_data.editList->entries) {
        const __int128 end = position + entry.segmentDuration;
        if (value * movieScale < end * scale) {
            if (entry.mediaTime < 0)
                return std::nullopt;
            // A rate of 0 holds one picture for the whole edit, so the media time does not move
            // on.
            if (entry.mediaRate == 0)
                return entry.mediaTime;
            // (t − position ÷ movieScale) × mediaScale, rounded down.
            const __int128 numerator = (value * movieScale - position * scale) * mediaScale;
            return clamp(entry.mediaTime + numerator / (scale * movieScale));
        }
        position = end;
    }
    return std::nullopt;
}

// Gives the movie time in the first edit that shows the media time, or none if no edit does.
// Rounding up matters for stepForward: with scales 600 and 24000 a sample at media time 1001 falls
// at 25.025. Movie time 25 would map back to 1000, still in the sample before; 26 maps to 1040,
// past the new sample's start.
std::optional<MovieTime> Track::movieTimeAtMediaTime(int64_t mediaTime) const
{
    const int32_t movieScale = m_movie->timeScale();
    const int32_t mediaScale = mediaTimeScale();
    if (movieScale <= 0 || mediaScale <= 0)
        return std::nullopt;
    // Rounded up: the first movie time at which the media time is on show.
    const auto toMovie = [&](int64_t mediaUnits) {
        const __int128 product = __int128(mediaUnits) * movieScale;
        // Division cuts towards zero, which for a negative value is already upwards; only a
        // positive remainder needs the extra 1.
        const __int128 quotient = product / mediaScale + (product % mediaScale > 0 ? 1 : 0);
        return int64_t(quotient);
    };
    if (!m_data.editList || m_data.editList->entries.empty())
        return MovieTime(toMovie(mediaTime), movieScale);
    int64_t position = 0;
    for (const EditListAtom::Entry &entry : m_data.editList->entries) {
        const int64_t lengthInMedia = MovieTime(entry.segmentDuration, movieScale).convertedTo(mediaScale).timeValue;
        // Compared as offsets into the edit: a hostile file's times may be near the largest value.
        if (entry.mediaTime >= 0 && mediaTime >= entry.mediaTime && mediaTime - entry.mediaTime < lengthInMedia) {
            int64_t movieTime = 0;
            if (__builtin_add_overflow(position, toMovie(mediaTime - entry.mediaTime), &movieTime))
                return std::nullopt;
            return MovieTime(movieTime, movieScale);
        }
        // Edits that do not show the time, empty ones included, still take up movie time.
        if (__builtin_add_overflow(position, int64_t(entry.segmentDuration), &position))
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<SampleDescription> Track::sampleDescription(size_t index) const
{
    const auto &descriptions = m_data.media.sampleDescriptions.descriptions;
    if (index < 1 || index > descriptions.size())
        return std::nullopt;
    return descriptions[index - 1];
}

std::optional<ImageDescription> Track::imageDescription(size_t index) const
{
    const std::optional<SampleDescription> description = sampleDescription(index);
    // The media type decides how the bytes of a description are to be read, so another type gives
    // none instead of a misread picture format.
    if (!description || mediaType() != MediaType::video)
        return std::nullopt;
    return ImageDescription::parse(*description);
}

std::optional<SoundDescription> Track::soundDescription(size_t index) const
{
    const std::optional<SampleDescription> description = sampleDescription(index);
    if (!description || mediaType() != MediaType::sound)
        return std::nullopt;
    return SoundDescription::parse(*description);
}

std::optional<TimecodeDescription> Track::timecodeDescription(size_t index) const
{
    const std::optional<SampleDescription> description = sampleDescription(index);
    if (!description || description->format != fourCC("tmcd"))
        return std::nullopt;
    return TimecodeDescription::parse(*description);
}

std::optional<TextDescription> Track::textDescription(size_t index) const
{
    const std::optional<SampleDescription> description = sampleDescription(index);
    if (!description || description->format != fourCC("text"))
        return std::nullopt;
    return TextDescription::parse(*description);
}

std::optional<int64_t> Track::timecodeFrameNumberOfSample(uint32_t index) const
{
    const std::optional<QByteArray> bytes = readSample(index);
    if (!bytes || bytes->size() < 4)
        return std::nullopt;
    // A 32-bit frame number; 'tc64' media hold 64-bit ones.
    ByteReader reader(*bytes);
    const std::optional<SampleDescription> description = sampleDescription(sampleDescriptionIndex(index));
    if (description && description->format == fourCC("tc64") && bytes->size() >= 8)
        return reader.i64();
    return int64_t(reader.i32());
}

// Goes from movie time to media time, to the sample on show and its stored frame number, then
// counts on from there. With a first frame of 86400, a scale of 24000 and 1001 units per frame,
// 2500 units after the sample's start are 2500 / 1001 = 2 whole frames, so frame 86402 is turned
// into a record.
std::optional<TimecodeRecord> Track::timecodeRecordAtTime(const MovieTime &movieTime) const
{
    const std::optional<int64_t> mediaTime = mediaTimeAtMovieTime(movieTime);
    if (!mediaTime)
        return std::nullopt;
    const std::optional<uint32_t> sample = sampleIndexAtMediaTime(*mediaTime);
    if (!sample)
        return std::nullopt;
    const std::optional<TimecodeDescription> description = timecodeDescription(sampleDescriptionIndex(*sample));
    const std::optional<int64_t> firstFrame = timecodeFrameNumberOfSample(*sample);
    // The definition comes from the file; a zero frame duration would divide by zero below.
    if (!description || !firstFrame || description->definition.timeScale <= 0
        || description->definition.frameDuration <= 0)
        return std::nullopt;
    // Frames past the sample's start: the elapsed media time in the definition's scale ÷ frame duration.
    const int64_t elapsed = *mediaTime - sampleDecodeTime(*sample);
    const MovieTime inDefinition = MovieTime(elapsed, mediaTimeScale()).convertedTo(description->definition.timeScale);
    const int64_t frames
        = saturated(__int128(*firstFrame) + inDefinition.timeValue / description->definition.frameDuration);
    return TimecodeMedia::recordFromFrameNumber(frames, description->definition);
}

QString Track::timecodeTextAtTime(const MovieTime &movieTime) const
{
    const std::optional<TimecodeRecord> record = timecodeRecordAtTime(movieTime);
    if (!record)
        return QString();
    // The text follows the definition of the sample on show (its drop-frame and counter flags).
    const std::optional<int64_t> mediaTime = mediaTimeAtMovieTime(movieTime);
    const std::optional<uint32_t> sample = mediaTime ? sampleIndexAtMediaTime(*mediaTime) : std::nullopt;
    const std::optional<TimecodeDescription> timecode
        = timecodeDescription(sample ? sampleDescriptionIndex(*sample) : 1);
    return timecode ? TimecodeMedia::text(*record, timecode->definition) : QString();
}

std::vector<MetadataItem> Track::metadataItems() const
{
    return readMetadataItems(m_data.trakAtom);
}

std::optional<QByteArray> Track::userDataItem(FourCC type, int index) const
{
    const Atom *udta = m_data.trakAtom.child(fourCC("udta"));
    if (!udta)
        return std::nullopt;
    // The index counts from 1 among the items of this type only.
    const std::vector<const Atom *> items = udta->childrenOf(type);
    if (index < 1 || size_t(index) > items.size())
        return std::nullopt;
    return items[size_t(index) - 1]->payload;
}

// ---- Movie ----------------------------------------------------------------------------------------

Movie::Movie(Private) {}

// A quick look at the first atom's size and type; a true result does not promise that open will
// succeed, since no later atom is read.
bool Movie::canOpen(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(8);
    ByteReader reader(header);
    const uint32_t sizeBytes = reader.u32();
    const FourCC type = reader.u32();
    // A size of 0 means that the atom runs to the end of the file and 1 that a 64-bit size
    // follows. Any other size below 8 could not even cover the atom's own header.
    if (!reader.ok() || (sizeBytes != 0 && sizeBytes != 1 && sizeBytes < 8))
        return false;
    switch (type) {
    case fourCC("ftyp"):
    case fourCC("moov"):
    case fourCC("mdat"):
    case fourCC("wide"):
    case fourCC("free"):
    case fourCC("skip"):
    case fourCC("pnot"):
        return true;
    default:
        return false;
    }
}

Movie::OpenResult Movie::open(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        OpenResult result;
        result.errorText = QStringLiteral("Cannot open %1: %2").arg(path, file.errorString());
        return result;
    }
    // The file is closed on return; readSample opens it again by its path.
    return open(file, path);
}

// Fills the movie in an order the steps depend on: the top-level atoms locate 'moov', its tree
// supplies the header and the tracks, and MovieFragments runs once all tracks are built. The movie
// goes into the result only at the very end, so a half-built one is never handed out.
Movie::OpenResult Movie::open(QIODevice &file, const QString &path)
{
    OpenResult result;
    auto movie = std::make_shared<Movie>(Private());
    // Made absolute, so samples can still be read after the working directory changes.
    movie->m_path = QFileInfo(path).absoluteFilePath();
    movie->m_fileSizeBytes = uint64_t(file.size());
    if (movie->m_fileSizeBytes == 0) {
        result.errorText = QStringLiteral("%1 is empty").arg(path);
        return result;
    }
    QString walkError;
    // An error in the walk is not fatal as long as 'moov' was found; it is passed on to
    // MovieFragments::read, and without 'moov' it becomes the reason given.
    movie->m_topLevel = readTopLevelAtoms(file, movie->m_fileSizeBytes, &walkError);
    const auto moovIt = std::find_if(movie->m_topLevel.begin(), movie->m_topLevel.end(), [](const TopLevelAtom &a) {
        return a.type == fourCC("moov");
    });
    if (moovIt == movie->m_topLevel.end()) {
        result.errorText
            = !walkError.isEmpty() ? walkError : QStringLiteral("%1 holds no movie ('moov' atom)").arg(path);
        return result;
    }
    std::optional<Atom> moov = readAtomTree(file, *moovIt, &result.errorText);
    if (!moov)
        return result;
    movie->m_moov = std::move(*moov);
    // Checked before 'mvhd': a compressed header wraps the real one, so the message would
    // otherwise speak of a missing 'mvhd'.
    if (movie->m_moov.child(fourCC("cmov"))) {
        result.errorText = QStringLiteral("Compressed movie headers are not supported");
        return result;
    }
    const Atom *mvhd = movie->m_moov.child(fourCC("mvhd"));
    if (!mvhd) {
        result.errorText = QStringLiteral("The movie has no 'mvhd' atom");
        return result;
    }
    std::optional<MovieHeaderAtom> header = MovieHeaderAtom::parse(mvhd->payload);
    if (!header || header->timeScale == 0 || header->timeScale > 0x7FFFFFFF) {
        result.errorText = QStringLiteral("Malformed 'mvhd' atom at offset %1").arg(mvhd->fileOffset);
        return result;
    }
    movie->m_header = *header;
    for (const Atom &child : movie->m_moov.children) {
        if (child.type != fourCC("trak"))
            continue;
        auto track = std::make_unique<Track>();
        // A plain pointer back to the owner. It must be set before build, which reads the movie's
        // path and size, and it stays valid because the movie owns its tracks.
        track->m_movie = movie.get();
        // The track keeps its own copy of the atom; its metadataItems and userDataItem read that
        // copy, not m_moov.
        track->m_data.trakAtom = child;
        if (!track->build(&result.errorText))
            return result;
        movie->m_tracks.push_back(std::move(track));
    }
    if (!MovieFragments::read(*movie, file, walkError, &result.errorText))
        return result;
    // A missing or odd 'ftyp' only leaves this empty; the movie still opens.
    movie->m_fileTypePayload = readFileType(file, movie->m_topLevel);
    result.movie = std::move(movie);
    return result;
}

std::shared_ptr<Movie> Movie::makeEmpty(int32_t timeScale)
{
    auto movie = std::make_shared<Movie>(Private());
    // A scale of 0 or less would break the time conversions, so 600 takes its place.
    movie->m_header.timeScale = uint32_t(timeScale > 0 ? timeScale : 600);
    movie->m_header.nextTrackID = 1;
    movie->m_moov.type = fourCC("moov");
    movie->m_moov.container = true;
    Atom mvhd;
    mvhd.type = fourCC("mvhd");
    // Made from the header after its fields are set, so the atom and m_header say the same.
    mvhd.payload = movie->m_header.payload();
    movie->m_moov.children.push_back(std::move(mvhd));
    return movie;
}

// Gives a separate movie with its own tracks. The owning thread is not copied, so the copy has to
// be attached on its own.
std::shared_ptr<Movie> Movie::copy() const
{
    auto movie = std::make_shared<Movie>(Private());
    movie->m_path = m_path;
    movie->m_fileSizeBytes = m_fileSizeBytes;
    movie->m_topLevel = m_topLevel;
    movie->m_fragmented = m_fragmented;
    movie->m_fileTypePayload = m_fileTypePayload;
    movie->m_moov = m_moov;
    movie->m_header = m_header;
    movie->m_currentTime = m_currentTime;
    movie->m_idlingEnabled = m_idlingEnabled;
    movie->m_editable = m_editable;
    for (const std::unique_ptr<Track> &source : m_tracks) {
        auto track = std::make_unique<Track>(*source);
        // The copied track still points at the source movie, which may be gone before the copy is.
        track->m_movie = movie.get();
        movie->m_tracks.push_back(std::move(track));
    }
    return movie;
}

// Takes ownership if no thread has it. On failure compare_exchange_strong writes the present owner
// into expected, so a second call from the owning thread also returns true and another thread gets
// false. Calls are not counted: one detach undoes them all.
bool Movie::attachToCurrentThread()
{
    std::thread::id expected{};
    const std::thread::id self = std::this_thread::get_id();
    return m_owner.compare_exchange_strong(expected, self) || expected == self;
}

void Movie::detachFromCurrentThread()
{
    // Does nothing when another thread owns the movie, since the exchange needs this thread's ID
    // to match.
    std::thread::id expected = std::this_thread::get_id();
    m_owner.compare_exchange_strong(expected, std::thread::id{});
}

uint64_t Movie::dataSizeBytes() const
{
    uint64_t total = 0;
    for (const std::unique_ptr<Track> &track : m_tracks)
        total += track->dataSizeBytes();
    return total;
}

// Joins the boxes of the enabled tracks that have a size, leaving out sound and timecode, then
// maps the result through the movie's matrix. A 1920 by 1080 picture with a 1920 by 60 text track
// placed below it gives 1920 by 1140.
QSize Movie::naturalSize() const
{
    QRectF box;
    for (const std::unique_ptr<Track> &track : m_tracks) {
        if (!track->isEnabled() || track->dimensions().isEmpty())
            continue;
        const FourCC type = track->mediaType();
        if (type == MediaType::sound || type == MediaType::timecode)
            continue;
        box = box.united(track->bounds());
    }
    const QRectF mapped = box.isEmpty() ? box : mapRect(m_header.matrix, box);
    // Converting a double beyond the range of int is undefined, so the length is limited first.
    const auto pixels = [](double length) { return int(std::clamp(std::round(length), 0.0, 1e9)); };
    return QSize(pixels(mapped.width()), pixels(mapped.height()));
}

QDateTime Movie::creationTime() const
{
    return fromMacEpoch(m_header.creationTime);
}

QDateTime Movie::modificationTime() const
{
    return fromMacEpoch(m_header.modificationTime);
}

namespace {

// Searches the whole list once per key format, so a QuickTime key wins over user data and user
// data over the iTunes code, whatever their order in the list. The first match is returned even
// when its text is empty.
QString commonText(const std::vector<MetadataItem> &items,
                   const QByteArray &quickTimeKey,
                   FourCC userDataCode,
                   FourCC iTunesCode)
{
    for (const MetadataItem &item : items)
        if (item.keyFormat == MetadataItem::keyFormatQuickTime && item.key == quickTimeKey)
            return item.valueText();
    for (const MetadataItem &item : items)
        if (item.keyFormat == MetadataItem::keyFormatUserData && item.key == userDataKeyBytes(userDataCode))
            return item.valueText();
    for (const MetadataItem &item : items)
        if (item.keyFormat == MetadataItem::keyFormatiTunesShort && item.key == fourCCBytes(iTunesCode))
            return item.valueText();
    return QString();
}

} // namespace

QString Movie::displayName() const
{
    return commonText(metadataItems(), "com.apple.quicktime.displayname", fourCC("\xA9nam"), fourCC("\xA9nam"));
}

QString Movie::copyright() const
{
    // The literal is split after \xA9 because a hex escape takes in all hex digits that follow,
    // and the c of cpy is one.
    return commonText(metadataItems(),
                      "com.apple.quicktime.copyright",
                      fourCC("\xA9"
                             "cpy"),
                      fourCC("cprt"));
}

// Takes the first video track, enabled or not. The movie keeps ownership, so the pointer is good
// only as long as the movie.
const Track *Movie::firstVideoTrack() const
{
    for (const std::unique_ptr<Track> &track : m_tracks)
        if (track->mediaType() == MediaType::video)
            return track.get();
    return nullptr;
}

void Movie::setCurrentTime(const MovieTime &time)
{
    int64_t value = time.convertedTo(timeScale()).timeValue;
    m_currentTime = std::clamp<int64_t>(value, 0, int64_t(m_header.duration));
}

// Finds the sample on show, takes the decode time of the next one and maps it back through the
// edits. The time stays as it is on the last sample, or where no video or no edit showing the next
// sample is found.
void Movie::stepForward()
{
    const Track *video = firstVideoTrack();
    if (!video)
        return;
    const std::optional<int64_t> mediaTime = video->mediaTimeAtMovieTime(currentTime());
    if (!mediaTime)
        return;
    const std::optional<uint32_t> sample = video->sampleIndexAtMediaTime(*mediaTime);
    if (!sample || *sample + 1 >= video->sampleCount())
        return;
    if (const std::optional<MovieTime> next = video->movieTimeAtMediaTime(video->sampleDecodeTime(*sample + 1)))
        setCurrentTime(*next);
}

// Looks one unit before the current time and goes to the start of the sample shown there. With
// samples of 25 units, time 60 looks at 59 and goes to 50, the start of the same sample; from 50
// it looks at 49 and goes to 25. At time 0 there is nothing earlier.
void Movie::stepBackward()
{
    const Track *video = firstVideoTrack();
    if (!video || m_currentTime == 0)
        return;
    const std::optional<int64_t> mediaTime = video->mediaTimeAtMovieTime(MovieTime(m_currentTime - 1, timeScale()));
    if (!mediaTime)
        return;
    const std::optional<uint32_t> sample = video->sampleIndexAtMediaTime(*mediaTime);
    if (!sample)
        return;
    if (const std::optional<MovieTime> previous = video->movieTimeAtMediaTime(video->sampleDecodeTime(*sample)))
        setCurrentTime(*previous);
}

std::optional<QByteArray> Movie::userDataItem(FourCC type, int index) const
{
    const Atom *udta = m_moov.child(fourCC("udta"));
    if (!udta)
        return std::nullopt;
    const std::vector<const Atom *> items = udta->childrenOf(type);
    if (index < 1 || size_t(index) > items.size())
        return std::nullopt;
    return items[size_t(index) - 1]->payload;
}

bool Movie::userDataFlag(FourCC type) const
{
    const std::optional<QByteArray> item = userDataItem(type);
    // Set only if the first byte is exactly 1; a missing or empty item, or another value, reads as
    // false.
    return item && !item->isEmpty() && item->at(0) == 1;
}

std::optional<FourCC> Movie::controllerType() const
{
    const std::optional<QByteArray> item = userDataItem(fourCC("ctyp"));
    if (!item || item->size() < 4)
        return std::nullopt;
    return fourCCFromBytes(*item);
}

std::optional<FourCC> Movie::apertureMode() const
{
    const std::optional<QByteArray> item = userDataItem(fourCC("apmd"));
    if (!item || item->size() < 4)
        return std::nullopt;
    return fourCCFromBytes(*item);
}

// The result points at the track but counts references on the movie, so one held track keeps the
// whole movie alive. The movie must itself be held by a shared_ptr, as open, makeEmpty and copy
// arrange; otherwise shared_from_this throws. The const casts let a const movie hand out tracks
// that can be changed.
std::shared_ptr<Track> Movie::share(const Track *track) const
{
    // The track shares ownership of its movie.
    return std::shared_ptr<Track>(std::const_pointer_cast<Movie>(shared_from_this()), const_cast<Track *>(track));
}

std::vector<std::shared_ptr<Track>> Movie::tracks() const
{
    std::vector<std::shared_ptr<Track>> result;
    for (const std::unique_ptr<Track> &track : m_tracks)
        result.push_back(share(track.get()));
    return result;
}

std::vector<std::shared_ptr<Track>> Movie::tracksOfMediaType(FourCC mediaType) const
{
    std::vector<std::shared_ptr<Track>> result;
    for (const std::unique_ptr<Track> &track : m_tracks)
        if (track->mediaType() == mediaType)
            result.push_back(share(track.get()));
    return result;
}

std::shared_ptr<Track> Movie::trackWithID(uint32_t trackID) const
{
    // If two tracks carry the same ID, the first one is returned.
    for (const std::unique_ptr<Track> &track : m_tracks)
        if (track->trackID() == trackID)
            return share(track.get());
    return nullptr;
}

std::vector<MetadataItem> Movie::metadataItems() const
{
    return readMetadataItems(m_moov);
}

// Reads the first chapter track that any track refers to and that has media, then returns at once,
// so several tracks naming chapters do not list them twice. Samples that cannot be read are left
// out.
std::vector<Chapter> Movie::chapters() const
{
    std::vector<Chapter> result;
    for (const std::unique_ptr<Track> &track : m_tracks) {
        for (uint32_t id : track->trackReferences(fourCC("chap"))) {
            std::shared_ptr<Track> chapterTrack = trackWithID(id);
            if (!chapterTrack || !chapterTrack->hasMedia())
                continue;
            for (uint32_t i = 0; i < chapterTrack->sampleCount(); ++i) {
                const std::optional<QByteArray> sample = chapterTrack->readSample(i);
                if (!sample)
                    continue;
                // A chapter starts where the track's edits show its sample.
                const int64_t mediaTime = chapterTrack->sampleDecodeTime(i);
                const std::optional<MovieTime> start = chapterTrack->movieTimeAtMediaTime(mediaTime);
                const int32_t mediaScale = chapterTrack->mediaTimeScale();
                // A sample that no edit shows keeps its plain media time as start. Both cases use
                // the media's scale, so the starts can be compared directly.
                result.push_back(
                    {chapterText(*sample), start ? start->convertedTo(mediaScale) : MovieTime(mediaTime, mediaScale)});
            }
            return result;
        }
    }
    return result;
}

} // namespace platform
