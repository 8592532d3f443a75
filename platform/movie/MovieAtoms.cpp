/*
 * Converts the atoms that describe a movie, its tracks and their sample tables between stored
 * bytes and editable values. In parsing, a ByteReader walks the fields in stored order and its
 * error state is tested before a result is returned, so the order of the reads is the format
 * itself. Tables pass through readCount before space is made for their entries. The writing side
 * repeats the same order through a ByteWriter and takes counts and sizes from the current
 * containers. Two types work on an atom's children instead of its payload, and forTables derives a
 * new atom from two timing tables.
 */
#include "MovieAtoms.h"

#include "MacRoman.h"

#include <QUrl>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace platform {
namespace {

// Takes nine 32-bit values, 36 bytes in all, and leaves the check for a short payload to the
// caller's later ok() test.
void readMatrix(ByteReader &reader, MovieMatrix &matrix)
{
    for (int32_t &value : matrix.values)
        value = reader.i32();
}

void writeMatrix(ByteWriter &writer, const MovieMatrix &matrix)
{
    for (int32_t value : matrix.values)
        writer.i32(value);
}

// A table header: version and flags, then an entry count whose entries must fit in what is left.
bool readCount(ByteReader &reader, size_t entrySizeBytes, uint32_t &count)
{
    // The caller must have read version and flags already; only the count is taken here, so the
    // reader then stands at the first entry.
    count = reader.u32();
    if (!reader.ok())
        return false;
    // The product is formed in 64 bits because it can pass 32: 0x20000000 entries of 8 bytes would
    // wrap to 0 and seem to fit. Callers size their vectors by this count, so this test also
    // bounds the allocation by the payload's length. Bytes left over after the entries are
    // accepted.
    if (uint64_t(count) * entrySizeBytes > reader.remaining()) {
        reader.fail();
        return false;
    }
    return true;
}

} // namespace

std::optional<MovieHeaderAtom> MovieHeaderAtom::parse(const QByteArray &payload)
{
    ByteReader reader(payload);
    MovieHeaderAtom atom;
    const uint32_t versionFlags = reader.u32();
    // The version is the top byte and the flags the lower 24 bits: 0x01000007 gives version 1 and
    // flags 7.
    atom.version = uint8_t(versionFlags >> 24);
    atom.flags = versionFlags & 0xFFFFFF;
    // Version 1 stores both times and the duration in 64 bits, while the time scale stays at 32.
    // The fields after this branch have the same layout in both versions, so a wrong width here
    // would shift all of them.
    if (atom.version == 1) {
        atom.creationTime = reader.u64();
        atom.modificationTime = reader.u64();
        atom.timeScale = reader.u32();
        atom.duration = reader.u64();
    } else {
        atom.creationTime = reader.u32();
        atom.modificationTime = reader.u32();
        atom.timeScale = reader.u32();
        atom.duration = reader.u32();
    }
    atom.preferredRate = reader.i32();
    atom.preferredVolume = reader.i16();
    // Kept rather than skipped, so that payload() can write the same ten bytes back.
    atom.reserved = reader.bytes(10);
    readMatrix(reader, atom.matrix);
    atom.previewTime = reader.u32();
    atom.previewDuration = reader.u32();
    atom.posterTime = reader.u32();
    atom.selectionTime = reader.u32();
    atom.selectionDuration = reader.u32();
    atom.currentTime = reader.u32();
    atom.nextTrackID = reader.u32();
    // An unknown version was read with the short layout above, so its values mean nothing and are
    // dropped here together with those of a truncated payload.
    if (!reader.ok() || atom.version > 1)
        return std::nullopt;
    return atom;
}

QByteArray MovieHeaderAtom::payload() const
{
    ByteWriter writer;
    // The flags must stay within 24 bits, as higher bits would run into the version byte.
    writer.u32(uint32_t(version) << 24 | flags);
    if (version == 1) {
        writer.u64(creationTime);
        writer.u64(modificationTime);
        writer.u32(timeScale);
        writer.u64(duration);
    } else {
        // Version 0 keeps only the low 32 bits: a duration of 0x100000005 would be stored as 5.
        // The version is not raised here, so whoever sets a larger value must also set version 1.
        writer.u32(uint32_t(creationTime));
        writer.u32(uint32_t(modificationTime));
        writer.u32(timeScale);
        writer.u32(uint32_t(duration));
    }
    writer.i32(preferredRate);
    writer.i16(preferredVolume);
    // Cut or filled with zeros to exactly ten bytes, since the matrix must start at a fixed place:
    // a 4-byte value gets 6 zeros, a 12-byte one loses its last 2.
    QByteArray pad = reserved.left(10);
    pad.append(QByteArray(10 - pad.size(), '\0'));
    writer.bytes(pad);
    writeMatrix(writer, matrix);
    // The order of this list is the stored order and must match the reads in parse().
    for (uint32_t value :
         {previewTime, previewDuration, posterTime, selectionTime, selectionDuration, currentTime, nextTrackID})
        writer.u32(value);
    return writer.take();
}

std::optional<TrackHeaderAtom> TrackHeaderAtom::parse(const QByteArray &payload)
{
    ByteReader reader(payload);
    TrackHeaderAtom atom;
    const uint32_t versionFlags = reader.u32();
    atom.version = uint8_t(versionFlags >> 24);
    atom.flags = versionFlags & 0xFFFFFF;
    // The track ID and four reserved bytes stand between the times and the duration, so each
    // branch must read them before the duration.
    if (atom.version == 1) {
        atom.creationTime = reader.u64();
        atom.modificationTime = reader.u64();
        atom.trackID = reader.u32();
        reader.skip(4);
        atom.duration = reader.u64();
    } else {
        atom.creationTime = reader.u32();
        atom.modificationTime = reader.u32();
        atom.trackID = reader.u32();
        reader.skip(4);
        atom.duration = reader.u32();
    }
    // Reserved bytes are passed over and not kept; payload() writes zeros in their place.
    reader.skip(8);
    atom.layer = reader.i16();
    atom.alternateGroup = reader.i16();
    atom.volume = reader.i16();
    reader.skip(2);
    readMatrix(reader, atom.matrix);
    atom.width = reader.u32();
    atom.height = reader.u32();
    if (!reader.ok() || atom.version > 1)
        return std::nullopt;
    return atom;
}

QByteArray TrackHeaderAtom::payload() const
{
    ByteWriter writer;
    writer.u32(uint32_t(version) << 24 | flags);
    if (version == 1) {
        writer.u64(creationTime);
        writer.u64(modificationTime);
        writer.u32(trackID);
        // Fills the reserved field that parse() skips after the track ID, so that the duration
        // lands where it is expected.
        writer.u32(0);
        writer.u64(duration);
    } else {
        writer.u32(uint32_t(creationTime));
        writer.u32(uint32_t(modificationTime));
        writer.u32(trackID);
        writer.u32(0);
        writer.u32(uint32_t(duration));
    }
    writer.zeros(8);
    writer.i16(layer);
    writer.i16(alternateGroup);
    writer.i16(volume);
    writer.u16(0);
    writeMatrix(writer, matrix);
    writer.u32(width);
    writer.u32(height);
    return writer.take();
}

std::optional<EditListAtom> EditListAtom::parse(const QByteArray &payload)
{
    ByteReader reader(payload);
    EditListAtom atom;
    const uint32_t versionFlags = reader.u32();
    atom.version = uint8_t(versionFlags >> 24);
    atom.flags = versionFlags & 0xFFFFFF;
    // Checked before the table rather than at the end, because the version decides how long an
    // entry is.
    if (atom.version > 1)
        return std::nullopt;
    uint32_t count = 0;
    // An entry is 8 + 8 + 4 = 20 bytes in version 1 and 4 + 4 + 4 = 12 in version 0. With 24 bytes
    // left, a version 0 count of 2 is accepted and a count of 3 is refused.
    if (!readCount(reader, atom.version == 1 ? 20 : 12, count))
        return std::nullopt;
    atom.entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        Entry entry;
        if (atom.version == 1) {
            entry.segmentDuration = reader.i64();
            entry.mediaTime = reader.i64();
        } else {
            // The duration is unsigned but the media time is signed, so a stored 0xFFFFFFFF
            // becomes -1, the mark of an empty edit, and not 4294967295.
            entry.segmentDuration = reader.u32();
            entry.mediaTime = reader.i32();
        }
        entry.mediaRate = reader.i32();
        atom.entries.push_back(entry);
    }
    if (!reader.ok())
        return std::nullopt;
    return atom;
}

QByteArray EditListAtom::payload() const
{
    ByteWriter writer;
    writer.u32(uint32_t(version) << 24 | flags);
    writer.u32(uint32_t(entries.size()));
    for (const Entry &entry : entries) {
        // The version applies to the whole table, so one entry that needs 64 bits requires version
        // 1 for all of them. Narrowing leaves the -1 of an empty edit intact.
        if (version == 1) {
            writer.i64(entry.segmentDuration);
            writer.i64(entry.mediaTime);
        } else {
            writer.u32(uint32_t(entry.segmentDuration));
            writer.i32(int32_t(entry.mediaTime));
        }
        writer.i32(entry.mediaRate);
    }
    return writer.take();
}

std::optional<MediaHeaderAtom> MediaHeaderAtom::parse(const QByteArray &payload)
{
    ByteReader reader(payload);
    MediaHeaderAtom atom;
    const uint32_t versionFlags = reader.u32();
    atom.version = uint8_t(versionFlags >> 24);
    atom.flags = versionFlags & 0xFFFFFF;
    // Same widths as in the movie header: 64-bit times and duration in version 1, 32-bit ones
    // otherwise, with unknown versions refused after the last read.
    if (atom.version == 1) {
        atom.creationTime = reader.u64();
        atom.modificationTime = reader.u64();
        atom.timeScale = reader.u32();
        atom.duration = reader.u64();
    } else {
        atom.creationTime = reader.u32();
        atom.modificationTime = reader.u32();
        atom.timeScale = reader.u32();
        atom.duration = reader.u32();
    }
    // The language stays the raw 16-bit code; nothing here translates it.
    atom.language = reader.u16();
    atom.quality = reader.u16();
    if (!reader.ok() || atom.version > 1)
        return std::nullopt;
    return atom;
}

QByteArray MediaHeaderAtom::payload() const
{
    ByteWriter writer;
    writer.u32(uint32_t(version) << 24 | flags);
    if (version == 1) {
        writer.u64(creationTime);
        writer.u64(modificationTime);
        writer.u32(timeScale);
        writer.u64(duration);
    } else {
        writer.u32(uint32_t(creationTime));
        writer.u32(uint32_t(modificationTime));
        writer.u32(timeScale);
        writer.u32(uint32_t(duration));
    }
    writer.u16(language);
    writer.u16(quality);
    return writer.take();
}

// Works out the text from the stored bytes on each call and leaves nameBytes as they are, so
// reading a name never changes what payload() writes.
QString HandlerAtom::name() const
{
    if (nameBytes.isEmpty())
        return QString();
    // A Pascal string whose length byte matches what follows; otherwise a C string.
    const int length = uint8_t(nameBytes[0]);
    // The bytes 5, V, i, d, e, o have a length byte of 5 and five bytes after it, so they give
    // "Video". The C string "Video" with its ending zero is also six bytes, but its first byte is
    // 86, so it goes on to the code below.
    if (length == nameBytes.size() - 1 && length > 0)
        return QString::fromUtf8(nameBytes.mid(1));
    // A single zero byte is an empty name in either form.
    if (length == 0 && nameBytes.size() == 1)
        return QString();
    QByteArray text = nameBytes;
    // The ending zero is optional: without one, all the bytes are taken as text.
    const int zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    return QString::fromUtf8(text);
}

std::optional<HandlerAtom> HandlerAtom::parse(const QByteArray &payload)
{
    ByteReader reader(payload);
    HandlerAtom atom;
    atom.versionFlags = reader.u32();
    atom.componentType = reader.u32();
    atom.componentSubtype = reader.u32();
    atom.manufacturer = reader.u32();
    atom.componentFlags = reader.u32();
    atom.componentFlagsMask = reader.u32();
    // Tested before the name is read, since the name has no length of its own to check: it is
    // whatever remains, and may be empty.
    if (!reader.ok())
        return std::nullopt;
    atom.nameBytes = reader.bytes(reader.remaining());
    return atom;
}

QByteArray HandlerAtom::payload() const
{
    ByteWriter writer;
    for (uint32_t value :
         {versionFlags, componentType, componentSubtype, manufacturer, componentFlags, componentFlagsMask})
        writer.u32(value);
    writer.bytes(nameBytes);
    return writer.take();
}

std::optional<TimeToSampleAtom> TimeToSampleAtom::parse(const QByteArray &payload)
{
    ByteReader reader(payload);
    TimeToSampleAtom atom;
    atom.versionFlags = reader.u32();
    uint32_t count = 0;
    // Two 32-bit fields make an entry of 8 bytes. A count of 0 is valid and gives an atom with no
    // entries, which differs from the nullopt of a malformed payload.
    if (!readCount(reader, 8, count))
        return std::nullopt;
    atom.entries.resize(count);
    for (Entry &entry : atom.entries) {
        entry.sampleCount = reader.u32();
        entry.sampleDuration = reader.u32();
    }
    if (!reader.ok())
        return std::nullopt;
    return atom;
}

QByteArray TimeToSampleAtom::payload() const
{
    ByteWriter writer;
    writer.u32(versionFlags);
    // The count comes from the vector, so entries can be added or removed without updating a
    // second field.
    writer.u32(uint32_t(entries.size()));
    for (const Entry &entry : entries) {
        writer.u32(entry.sampleCount);
        writer.u32(entry.sampleDuration);
    }
    return writer.take();
}

std::optional<CompositionOffsetAtom> CompositionOffsetAtom::parse(const QByteArray &payload)
{
    ByteReader reader(payload);
    CompositionOffsetAtom atom;
    atom.versionFlags = reader.u32();
    uint32_t count = 0;
    if (!readCount(reader, 8, count))
        return std::nullopt;
    atom.entries.resize(count);
    for (Entry &entry : atom.entries) {
        entry.sampleCount = reader.u32();
        // Read as signed whatever the version says, so 0xFFFFFFF6 is -10. hasNegativeOffsets() and
        // forTables() depend on this sign.
        entry.offset = reader.i32();
    }
    if (!reader.ok())
        return std::nullopt;
    return atom;
}

QByteArray CompositionOffsetAtom::payload() const
{
    ByteWriter writer;
    writer.u32(versionFlags);
    writer.u32(uint32_t(entries.size()));
    for (const Entry &entry : entries) {
        writer.u32(entry.sampleCount);
        writer.i32(entry.offset);
    }
    return writer.take();
}

// Looks at every entry, including one that covers no samples; an empty table gives false.
bool CompositionOffsetAtom::hasNegativeOffsets() const
{
    return std::any_of(entries.begin(), entries.end(), [](const Entry &entry) { return entry.offset < 0; });
}

std::optional<CompositionShiftAtom> CompositionShiftAtom::parse(const QByteArray &payload)
{
    ByteReader reader(payload);
    CompositionShiftAtom atom;
    atom.version = reader.u8();
    reader.skip(3); // flags
    if (atom.version > 1)
        return std::nullopt;
    // Picks the width of the five values by version, 4 bytes or 8, and widens the short ones with
    // their sign. Each call moves the reader on, so the assignments below must keep the stored
    // order.
    const auto value = [&reader, &atom] { return atom.version == 1 ? reader.i64() : int64_t(reader.i32()); };
    atom.compositionToDecodeShift = value();
    atom.leastOffset = value();
    atom.greatestOffset = value();
    atom.compositionStart = value();
    atom.compositionEnd = value();
    if (!reader.ok())
        return std::nullopt;
    return atom;
}

QByteArray CompositionShiftAtom::payload() const
{
    ByteWriter writer;
    // The flags are not kept by parse(), so they are written as 0.
    writer.u32(uint32_t(version) << 24);
    for (const int64_t value :
         {compositionToDecodeShift, leastOffset, greatestOffset, compositionStart, compositionEnd}) {
        // Version 0 narrows each value to 32 bits, so the version must suit the values, as
        // forTables() makes sure for its own result.
        if (version == 1)
            writer.i64(value);
        else
            writer.i32(int32_t(value));
    }
    return writer.take();
}

// Walks both tables together and gathers the extremes of offset and composition time. With timing
// of 4 samples lasting 10 and offsets 0 for one sample, 20 for one and -10 for two, the decode
// times are 0, 10, 20 and 30, and the composition times 0, 30, 10 and 20. The result is a least
// offset of -10, a greatest of 20, a shift of 10, a start of 0 and an end of 40. Offsets that
// cover no samples leave all the values at 0.
CompositionShiftAtom CompositionShiftAtom::forTables(const TimeToSampleAtom &timing,
                                                     const CompositionOffsetAtom &offsets)
{
    CompositionShiftAtom atom;
    bool first = true;
    // Sums of 2^32 runs of 2^32 units leave 64 bits: worked out in 128 and kept within 64.
    const auto clamped = [](__int128 value) { return int64_t(std::clamp<__int128>(value, INT64_MIN, INT64_MAX)); };
    __int128 decode = 0;
    // Runs where both tables stay the same, so that the work follows the tables' entries, not the samples.
    size_t timingEntry = 0;
    // An empty timing table starts with nothing left, so every sample is then treated as lasting
    // 0.
    uint64_t timingLeft = timing.entries.empty() ? 0 : timing.entries.front().sampleCount;
    for (const CompositionOffsetAtom::Entry &entry : offsets.entries) {
        uint64_t left = entry.sampleCount;
        while (left > 0) {
            // Moves on past used-up entries and those with a count of 0. It stops at the last
            // entry, so a zero after this loop means that the timing table has run out.
            while (timingLeft == 0 && timingEntry + 1 < timing.entries.size())
                timingLeft = timing.entries[++timingEntry].sampleCount;
            // Samples past the time-to-sample table last 0.
            const bool timed = timingLeft > 0;
            const int64_t duration = timed ? timing.entries[timingEntry].sampleDuration : 0;
            // The run ends where either table changes. It is at least 1, because both counts are
            // above 0 when they are used, so run - 1 below cannot wrap.
            const uint64_t run = timed ? std::min(left, timingLeft) : left;
            const int64_t firstComposition = clamped(decode + entry.offset);
            // Offset and duration are constant within a run and the duration is not negative, so
            // its first sample starts earliest and its last ends latest; the samples between need
            // no look. From decode time 100, 3 samples of 10 with offset 5 have their last start
            // at 125 and end at 135.
            const int64_t lastEnd = clamped(decode + __int128(run - 1) * duration + entry.offset + duration);
            // The first run sets the starting values. Comparing with the initial zeros would
            // report a least offset of 0 for a table whose offsets are 20 and 30.
            if (first) {
                atom.leastOffset = atom.greatestOffset = entry.offset;
                atom.compositionStart = firstComposition;
                atom.compositionEnd = lastEnd;
                first = false;
            }
            atom.leastOffset = std::min<int64_t>(atom.leastOffset, entry.offset);
            atom.greatestOffset = std::max<int64_t>(atom.greatestOffset, entry.offset);
            atom.compositionStart = std::min(atom.compositionStart, firstComposition);
            atom.compositionEnd = std::max(atom.compositionEnd, lastEnd);
            // Moved on only after the run's times are worked out, since they count from the decode
            // time of its first sample.
            decode += __int128(run) * duration;
            left -= run;
            // Untimed samples leave the timing count at 0; subtracting from it would wrap.
            if (timed)
                timingLeft -= run;
        }
    }
    // Only a negative offset needs a shift: -10 gives 10, while 20 gives 0. The value is negated
    // in 64 bits, so an offset of -2147483648 gives 2147483648, which then calls for version 1
    // below.
    atom.compositionToDecodeShift = std::max<int64_t>(0, -atom.leastOffset);
    // One value outside 32 bits is enough, since the version sets the width of all five.
    for (const int64_t value : {atom.compositionToDecodeShift,
                                atom.leastOffset,
                                atom.greatestOffset,
                                atom.compositionStart,
                                atom.compositionEnd})
        if (value < INT32_MIN || value > INT32_MAX)
            atom.version = 1;
    return atom;
}

std::optional<ChapterListAtom> ChapterListAtom::parse(const QByteArray &payload)
{
    ByteReader reader(payload);
    ChapterListAtom atom;
    const uint32_t versionFlags = reader.u32();
    atom.version = uint8_t(versionFlags >> 24);
    atom.flags = versionFlags & 0xFFFFFF;
    // This field exists only above version 0; reading it for version 0 would take the count and
    // the first start as part of it.
    if (atom.version > 0)
        atom.reserved = reader.u32();
    const uint8_t count = reader.u8();
    // The entries vary in length, so the count cannot be checked against the remaining bytes up
    // front. The loop stops at the first failed read instead, and the test after it discards the
    // partly read list.
    for (uint8_t i = 0; i < count && reader.ok(); ++i) {
        Entry entry;
        entry.start = reader.i64();
        // The inner read takes the length byte first, then that many bytes follow as the title. A
        // length of 0 gives an empty title.
        entry.title = reader.bytes(reader.u8());
        atom.entries.push_back(entry);
    }
    if (!reader.ok())
        return std::nullopt;
    return atom;
}

QByteArray ChapterListAtom::payload() const
{
    ByteWriter writer;
    writer.u32(uint32_t(version) << 24 | (flags & 0xFFFFFF));
    if (version > 0)
        writer.u32(reserved);
    // The same limit sets the count byte and the loop, so the two always agree; entries past the
    // 255th are not written.
    const size_t count = std::min<size_t>(entries.size(), 255);
    writer.u8(uint8_t(count));
    for (size_t i = 0; i < count; ++i) {
        // The cut looks at the first byte left out. With 254 plain letters and a two-byte
        // character, the title has 256 bytes; the byte at 255 is a continuation, so one byte is
        // dropped. The byte at 254 is then a lead byte, and the title ends there with 254 whole
        // bytes.
        QByteArray title = entries[i].title.left(255);
        // A UTF-8 sequence cut short loses its lead byte and continuation bytes.
        if (entries[i].title.size() > 255)
            while (!title.isEmpty() && (uchar(entries[i].title.at(title.size())) & 0xC0) == 0x80)
                title.chop(1);
        writer.i64(entries[i].start);
        writer.u8(uint8_t(title.size()));
        writer.bytes(title);
    }
    return writer.take();
}

std::optional<SampleToChunkAtom> SampleToChunkAtom::parse(const QByteArray &payload)
{
    ByteReader reader(payload);
    SampleToChunkAtom atom;
    atom.versionFlags = reader.u32();
    uint32_t count = 0;
    // Three 32-bit fields make 12 bytes. The runs stay as stored and are not expanded per chunk,
    // so payload() can write the same entries back.
    if (!readCount(reader, 12, count))
        return std::nullopt;
    atom.entries.resize(count);
    for (Entry &entry : atom.entries) {
        entry.firstChunk = reader.u32();
        entry.samplesPerChunk = reader.u32();
        entry.descriptionIndex = reader.u32();
    }
    if (!reader.ok())
        return std::nullopt;
    return atom;
}

QByteArray SampleToChunkAtom::payload() const
{
    ByteWriter writer;
    writer.u32(versionFlags);
    writer.u32(uint32_t(entries.size()));
    for (const Entry &entry : entries) {
        writer.u32(entry.firstChunk);
        writer.u32(entry.samplesPerChunk);
        writer.u32(entry.descriptionIndex);
    }
    return writer.take();
}

std::optional<SampleSizeAtom> SampleSizeAtom::parse(const QByteArray &payload)
{
    ByteReader reader(payload);
    SampleSizeAtom atom;
    atom.versionFlags = reader.u32();
    atom.uniformSize = reader.u32();
    // With a uniform size the count has no entries behind it, so it must not go through readCount:
    // 1000 samples of 4 bytes each are valid with nothing left in the payload.
    if (atom.uniformSize) {
        atom.sampleCount = reader.u32();
    } else {
        // The count goes straight into sampleCount, so it equals the number of sizes after
        // parsing.
        if (!readCount(reader, 4, atom.sampleCount))
            return std::nullopt;
        atom.sizes.resize(atom.sampleCount);
        for (uint32_t &size : atom.sizes)
            size = reader.u32();
    }
    if (!reader.ok())
        return std::nullopt;
    return atom;
}

QByteArray SampleSizeAtom::payload() const
{
    ByteWriter writer;
    writer.u32(versionFlags);
    writer.u32(uniformSize);
    // For separate sizes the vector sets the count and sampleCount is ignored; for a uniform size
    // sampleCount is the only source and must be kept up to date.
    writer.u32(uniformSize ? sampleCount : uint32_t(sizes.size()));
    if (!uniformSize)
        for (uint32_t size : sizes)
            writer.u32(size);
    return writer.take();
}

// The width comes from the caller because the payload does not tell: it follows from the atom's
// type, which type() gives back for writing.
std::optional<ChunkOffsetAtom> ChunkOffsetAtom::parse(const QByteArray &payload, bool wide)
{
    ByteReader reader(payload);
    ChunkOffsetAtom atom;
    atom.wide = wide;
    atom.versionFlags = reader.u32();
    uint32_t count = 0;
    if (!readCount(reader, wide ? 8 : 4, count))
        return std::nullopt;
    atom.offsets.resize(count);
    for (uint64_t &offset : atom.offsets)
        offset = wide ? reader.u64() : reader.u32();
    if (!reader.ok())
        return std::nullopt;
    return atom;
}

QByteArray ChunkOffsetAtom::payload() const
{
    ByteWriter writer;
    writer.u32(versionFlags);
    writer.u32(uint32_t(offsets.size()));
    // Without wide, only the low 32 bits are stored: 0x100000010 would become 0x10. Offsets that
    // grow past 32 bits need wide set first, which also changes type().
    for (uint64_t offset : offsets) {
        if (wide)
            writer.u64(offset);
        else
            writer.u32(uint32_t(offset));
    }
    return writer.take();
}

std::optional<SyncSampleAtom> SyncSampleAtom::parse(const QByteArray &payload)
{
    ByteReader reader(payload);
    SyncSampleAtom atom;
    atom.versionFlags = reader.u32();
    uint32_t count = 0;
    // A count of 0 is accepted and gives an empty list, not nullopt. The numbers are taken in
    // stored order without sorting.
    if (!readCount(reader, 4, count))
        return std::nullopt;
    atom.sampleNumbers.resize(count);
    for (uint32_t &number : atom.sampleNumbers)
        number = reader.u32();
    if (!reader.ok())
        return std::nullopt;
    return atom;
}

QByteArray SyncSampleAtom::payload() const
{
    ByteWriter writer;
    writer.u32(versionFlags);
    writer.u32(uint32_t(sampleNumbers.size()));
    for (uint32_t number : sampleNumbers)
        writer.u32(number);
    return writer.take();
}

QString DataReference::path() const
{
    // A reference to the movie's own file gives an empty path even if it holds data.
    if (type != fourCC("url ") || selfContained())
        return QString();
    QByteArray text = data;
    const int zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    const QString location = QString::fromUtf8(text);
    const QUrl url(location);
    return url.isLocalFile() ? url.toLocalFile() : location;
}

std::optional<DataReferenceAtom> DataReferenceAtom::parse(const QByteArray &payload)
{
    ByteReader reader(payload);
    DataReferenceAtom atom;
    atom.versionFlags = reader.u32();
    uint32_t count = 0;
    // 12 is the smallest entry: size, type and version with flags. This bounds the count only;
    // each entry's own size is checked in the loop.
    if (!readCount(reader, 12, count))
        return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t sizeBytes = reader.u32();
        DataReference reference;
        reference.type = reader.u32();
        reference.versionFlags = reader.u32();
        // The lower bound must come first: a size of 8 minus 12 would wrap to 4294967292. A size
        // of exactly 12 is valid and gives a reference without data.
        if (!reader.ok() || sizeBytes < 12 || sizeBytes - 12 > reader.remaining())
            return std::nullopt;
        reference.data = reader.bytes(sizeBytes - 12);
        atom.references.push_back(std::move(reference));
    }
    return atom;
}

QByteArray DataReferenceAtom::payload() const
{
    ByteWriter writer;
    writer.u32(versionFlags);
    writer.u32(uint32_t(references.size()));
    for (const DataReference &reference : references) {
        // The stored size includes the 12 bytes of the entry's own header, as parse() expects when
        // it subtracts them.
        writer.u32(uint32_t(12 + reference.data.size()));
        writer.u32(reference.type);
        writer.u32(reference.versionFlags);
        writer.bytes(reference.data);
    }
    return writer.take();
}

QByteArray SampleDescription::entryBytes() const
{
    ByteWriter writer;
    // The header is 4 bytes of size, 4 of format, 6 reserved and 2 of index, so a body of 70 bytes
    // gives a size of 86.
    writer.u32(uint32_t(16 + body.size()));
    writer.u32(format);
    writer.zeros(6);
    writer.u16(dataReferenceIndex);
    writer.bytes(body);
    return writer.take();
}

std::optional<SampleDescriptionAtom> SampleDescriptionAtom::parse(const QByteArray &payload)
{
    ByteReader reader(payload);
    SampleDescriptionAtom atom;
    atom.versionFlags = reader.u32();
    uint32_t count = 0;
    if (!readCount(reader, 16, count))
        return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t sizeBytes = reader.u32();
        SampleDescription description;
        description.format = reader.u32();
        reader.skip(6);
        description.dataReferenceIndex = reader.u16();
        // The size covers the 16 bytes already read, so only the rest is compared with what
        // remains. An entry shorter than its header fails before the subtraction can wrap.
        if (!reader.ok() || sizeBytes < 16 || sizeBytes - 16 > reader.remaining())
            return std::nullopt;
        description.body = reader.bytes(sizeBytes - 16);
        atom.descriptions.push_back(std::move(description));
    }
    return atom;
}

QByteArray SampleDescriptionAtom::payload() const
{
    ByteWriter writer;
    writer.u32(versionFlags);
    writer.u32(uint32_t(descriptions.size()));
    // Each entry computes its own size, so a changed body needs no other update.
    for (const SampleDescription &description : descriptions)
        writer.bytes(description.entryBytes());
    return writer.take();
}

// Returns a copy of the IDs from the first entry of this type; a later entry of the same type is
// not looked at. An unknown type gives an empty list.
std::vector<uint32_t> TrackReferenceAtom::trackIDs(FourCC type) const
{
    for (const auto &[referenceType, ids] : references)
        if (referenceType == type)
            return ids;
    return {};
}

std::optional<TrackReferenceAtom> TrackReferenceAtom::parse(const Atom &tref)
{
    TrackReferenceAtom atom;
    for (const Atom &child : tref.children) {
        // The list has no count of its own: its length gives it. 8 bytes hold two IDs, while 10
        // bytes make the whole atom malformed.
        if (child.payload.size() % 4 != 0)
            return std::nullopt;
        ByteReader reader(child.payload);
        std::vector<uint32_t> ids;
        while (reader.remaining() >= 4)
            ids.push_back(reader.u32());
        atom.references.emplace_back(child.type, std::move(ids));
    }
    return atom;
}

// Builds a child per entry in the kept order, including one with an empty payload where an entry
// has no IDs.
Atom TrackReferenceAtom::toAtom() const
{
    Atom tref;
    tref.type = fourCC("tref");
    tref.container = true;
    for (const auto &[type, ids] : references) {
        Atom child;
        child.type = type;
        ByteWriter writer;
        for (uint32_t id : ids)
            writer.u32(id);
        child.payload = writer.take();
        tref.children.push_back(std::move(child));
    }
    return tref;
}

std::optional<ApertureDimension> ApertureDimension::parse(const QByteArray &payload)
{
    ByteReader reader(payload);
    ApertureDimension dimension;
    // Width and height stay raw 16.16 values, so writing them back loses nothing to rounding.
    dimension.versionFlags = reader.u32();
    dimension.width = reader.u32();
    dimension.height = reader.u32();
    if (!reader.ok())
        return std::nullopt;
    return dimension;
}

QByteArray ApertureDimension::payload() const
{
    ByteWriter writer;
    writer.u32(versionFlags);
    writer.u32(width);
    writer.u32(height);
    return writer.take();
}

std::optional<ApertureDimensionsAtom> ApertureDimensionsAtom::parse(const Atom &tapt)
{
    ApertureDimensionsAtom atom;
    // Pairs each child type with the field it fills, so that one loop serves all three. The
    // pointers lead into the local atom, which outlives the loop.
    const std::pair<FourCC, std::optional<ApertureDimension> *> parts[] = {
        {fourCC("clef"), &atom.cleanAperture},
        {fourCC("prof"), &atom.productionAperture},
        {fourCC("enof"), &atom.encodedPixels},
    };
    for (const auto &[type, target] : parts) {
        // An absent child leaves its field empty and is no error, but a child that is present and
        // malformed fails the whole atom.
        if (const Atom *child = tapt.child(type)) {
            *target = ApertureDimension::parse(child->payload);
            if (!*target)
                return std::nullopt;
        }
    }
    return atom;
}

Atom ApertureDimensionsAtom::toAtom() const
{
    Atom tapt;
    tapt.type = fourCC("tapt");
    tapt.container = true;
    const std::pair<FourCC, const std::optional<ApertureDimension> *> parts[] = {
        {fourCC("clef"), &cleanAperture},
        {fourCC("prof"), &productionAperture},
        {fourCC("enof"), &encodedPixels},
    };
    // Writes just the dimensions that are set, in this fixed order whatever order the children
    // were read in. With none set, the result is a container without children.
    for (const auto &[type, source] : parts) {
        if (*source) {
            Atom child;
            child.type = type;
            child.payload = (*source)->payload();
            tapt.children.push_back(std::move(child));
        }
    }
    return tapt;
}

} // namespace platform
