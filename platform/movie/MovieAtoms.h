#pragma once

// One small type per atom kind of the movie header. Each reads itself from an atom's payload
// (`parse`, empty on malformed bytes) and writes its payload back (`payload`), so an edited model can
// rebuild its atoms with sizes recomputed (see Atom::serialize).

#include "MovieAtom.h"
#include "MovieBytes.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace platform {

// A transformation matrix as stored: a, b, u, c, d, v, x, y, w; u, v and w are 2.30 fixed point,
// the others 16.16.
struct MovieMatrix
{
    std::array<int32_t, 9> values{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};

    double value(int index) const
    {
        return index % 3 == 2 ? values[size_t(index)] / double(1 << 30) : values[size_t(index)] / 65536.0;
    }
    bool isIdentity() const { return *this == MovieMatrix(); }
    bool operator==(const MovieMatrix &) const = default;
};

struct MovieHeaderAtom
{
    uint8_t version = 0;
    uint32_t flags = 0;
    uint64_t creationTime = 0; // seconds since 1904-01-01 00:00 UTC
    uint64_t modificationTime = 0;
    uint32_t timeScale = 600;
    uint64_t duration = 0;           // in timeScale units
    int32_t preferredRate = 0x10000; // 16.16
    int16_t preferredVolume = 0x100; // 8.8
    QByteArray reserved = QByteArray(10, '\0');
    MovieMatrix matrix;
    uint32_t previewTime = 0;
    uint32_t previewDuration = 0;
    uint32_t posterTime = 0;
    uint32_t selectionTime = 0;
    uint32_t selectionDuration = 0;
    uint32_t currentTime = 0;
    uint32_t nextTrackID = 1;

    static std::optional<MovieHeaderAtom> parse(const QByteArray &payload);
    QByteArray payload() const;
};

struct TrackHeaderAtom
{
    enum Flag : uint32_t { Enabled = 1, InMovie = 2, InPreview = 4, InPoster = 8 };
    uint8_t version = 0;
    uint32_t flags = Enabled | InMovie;
    uint64_t creationTime = 0;
    uint64_t modificationTime = 0;
    uint32_t trackID = 0;
    uint64_t duration = 0; // in the movie's time scale
    int16_t layer = 0;
    int16_t alternateGroup = 0;
    int16_t volume = 0; // 8.8
    MovieMatrix matrix;
    uint32_t width = 0;  // 16.16
    uint32_t height = 0; // 16.16

    static std::optional<TrackHeaderAtom> parse(const QByteArray &payload);
    QByteArray payload() const;
};

struct EditListAtom
{
    struct Entry
    {
        int64_t segmentDuration = 0; // movie time scale
        int64_t mediaTime = -1;      // media time scale; -1 for an empty edit
        int32_t mediaRate = 0x10000; // 16.16
    };
    uint8_t version = 0;
    uint32_t flags = 0;
    std::vector<Entry> entries;

    static std::optional<EditListAtom> parse(const QByteArray &payload);
    QByteArray payload() const;
};

struct MediaHeaderAtom
{
    uint8_t version = 0;
    uint32_t flags = 0;
    uint64_t creationTime = 0;
    uint64_t modificationTime = 0;
    uint32_t timeScale = 600;
    uint64_t duration = 0;
    uint16_t language = 0;
    uint16_t quality = 0;

    static std::optional<MediaHeaderAtom> parse(const QByteArray &payload);
    QByteArray payload() const;
};

struct HandlerAtom
{
    uint32_t versionFlags = 0;
    FourCC componentType = 0;    // 'mhlr', 'dhlr', or 0 in ISO files
    FourCC componentSubtype = 0; // the media type: 'vide', 'soun', 'tmcd', ...
    FourCC manufacturer = 0;
    uint32_t componentFlags = 0;
    uint32_t componentFlagsMask = 0;
    QByteArray nameBytes; // as stored: a Pascal string (QuickTime) or a C string (ISO)

    QString name() const;
    static std::optional<HandlerAtom> parse(const QByteArray &payload);
    QByteArray payload() const;
};

struct TimeToSampleAtom
{
    struct Entry
    {
        uint32_t sampleCount = 0;
        uint32_t sampleDuration = 0;
    };
    uint32_t versionFlags = 0;
    std::vector<Entry> entries;

    static std::optional<TimeToSampleAtom> parse(const QByteArray &payload);
    QByteArray payload() const;
};

struct CompositionOffsetAtom
{
    struct Entry
    {
        uint32_t sampleCount = 0;
        int32_t offset = 0;
    };
    uint32_t versionFlags = 0;
    std::vector<Entry> entries;

    static std::optional<CompositionOffsetAtom> parse(const QByteArray &payload);
    QByteArray payload() const;
    bool hasNegativeOffsets() const;
};

// 'cslg': how far composition offsets reach, which readers need where an offset is negative (ISO readers
// take the offsets of a version-0 'ctts' as unsigned). Version 0 holds 32-bit fields, version 1 64-bit ones.
struct CompositionShiftAtom
{
    uint8_t version = 0;
    int64_t compositionToDecodeShift = 0; // added to every composition time, none comes before its decode time
    int64_t leastOffset = 0;
    int64_t greatestOffset = 0;
    int64_t compositionStart = 0; // the earliest composition time
    int64_t compositionEnd = 0;   // the latest composition time plus its sample's duration

    static std::optional<CompositionShiftAtom> parse(const QByteArray &payload);
    QByteArray payload() const;
    // The values of a media's timing tables (version 1 only where a value leaves 32 bits).
    static CompositionShiftAtom forTables(const TimeToSampleAtom &timing, const CompositionOffsetAtom &offsets);
};

// 'chpl' in the movie's user data: a list of chapter starts (in 100 ns) and titles that ffmpeg writes beside
// the chapter track, and that readers of MPEG-4 chapters take as the movie's chapters.
struct ChapterListAtom
{
    struct Entry
    {
        int64_t start = 0; // 100 ns units
        QByteArray title;  // UTF-8, at most 255 bytes
    };
    uint8_t version = 1;
    uint32_t flags = 0;
    uint32_t reserved = 0; // version 1 only
    std::vector<Entry> entries;

    static std::optional<ChapterListAtom> parse(const QByteArray &payload);
    // At most 255 entries (the count is one byte); longer titles are cut at a character's start.
    QByteArray payload() const;
};

struct SampleToChunkAtom
{
    struct Entry
    {
        uint32_t firstChunk = 1;
        uint32_t samplesPerChunk = 1;
        uint32_t descriptionIndex = 1;
    };
    uint32_t versionFlags = 0;
    std::vector<Entry> entries;

    static std::optional<SampleToChunkAtom> parse(const QByteArray &payload);
    QByteArray payload() const;
};

struct SampleSizeAtom
{
    uint32_t versionFlags = 0;
    uint32_t uniformSize = 0; // not 0: every sample has this size
    uint32_t sampleCount = 0;
    std::vector<uint32_t> sizes; // empty when uniformSize is not 0

    uint32_t sizeOf(uint32_t index) const
    {
        return uniformSize ? uniformSize : (index < sizes.size() ? sizes[index] : 0);
    }
    static std::optional<SampleSizeAtom> parse(const QByteArray &payload);
    QByteArray payload() const;
};

struct ChunkOffsetAtom
{
    uint32_t versionFlags = 0;
    bool wide = false; // 'co64' rather than 'stco'
    std::vector<uint64_t> offsets;

    FourCC type() const { return wide ? fourCC("co64") : fourCC("stco"); }
    static std::optional<ChunkOffsetAtom> parse(const QByteArray &payload, bool wide);
    QByteArray payload() const;
};

struct SyncSampleAtom
{
    uint32_t versionFlags = 0;
    std::vector<uint32_t> sampleNumbers; // 1-based, ascending

    static std::optional<SyncSampleAtom> parse(const QByteArray &payload);
    QByteArray payload() const;
};

struct DataReference
{
    FourCC type = 0;           // 'alis', 'url ', 'rsrc', ...
    uint32_t versionFlags = 0; // flag 1: the data is in the movie's own file
    QByteArray data;

    bool selfContained() const { return (versionFlags & 1) != 0; }
    // The referenced file for a 'url ' reference (a file: URL or a plain path); empty otherwise.
    QString path() const;
};

struct DataReferenceAtom
{
    uint32_t versionFlags = 0;
    std::vector<DataReference> references;

    static std::optional<DataReferenceAtom> parse(const QByteArray &payload);
    QByteArray payload() const;
};

// One entry of a sample description table, kept as bytes: the format, the data reference index and
// everything after them. The typed readers below interpret it for each media type.
struct SampleDescription
{
    FourCC format = 0;
    uint16_t dataReferenceIndex = 1;
    QByteArray body; // the entry's bytes after the 16-byte common header

    QByteArray entryBytes() const; // the whole entry, size and format included
};

struct SampleDescriptionAtom
{
    uint32_t versionFlags = 0;
    std::vector<SampleDescription> descriptions;

    static std::optional<SampleDescriptionAtom> parse(const QByteArray &payload);
    QByteArray payload() const;
};

struct TrackReferenceAtom
{
    // Reference type ('tmcd', 'chap', ...) to the referenced track IDs, in the file's order.
    std::vector<std::pair<FourCC, std::vector<uint32_t>>> references;

    std::vector<uint32_t> trackIDs(FourCC type) const;
    static std::optional<TrackReferenceAtom> parse(const Atom &tref);
    Atom toAtom() const;
};

// A width and height in 16.16 fixed point, as in the aperture atoms 'clef', 'prof' and 'enof'.
struct ApertureDimension
{
    uint32_t versionFlags = 0;
    uint32_t width = 0;
    uint32_t height = 0;

    double widthPixels() const { return width / 65536.0; }
    double heightPixels() const { return height / 65536.0; }
    static std::optional<ApertureDimension> parse(const QByteArray &payload);
    QByteArray payload() const;
};

struct ApertureDimensionsAtom
{
    std::optional<ApertureDimension> cleanAperture;      // 'clef'
    std::optional<ApertureDimension> productionAperture; // 'prof'
    std::optional<ApertureDimension> encodedPixels;      // 'enof'

    static std::optional<ApertureDimensionsAtom> parse(const Atom &tapt);
    Atom toAtom() const;
};

} // namespace platform
