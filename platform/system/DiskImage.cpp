/*
 * Writes read-only UDIF images from a byte source and reads or checks existing ones. Writing goes
 * from convertDevice through convertDescriptor to writeImage, which cuts the source into chunks,
 * stores them one after another, then appends the property list and the trailer that points back
 * at both. Reading runs the other way: parseImage starts at the trailer, finds the property list,
 * decodes the block tables and checks their bounds, and expandChunk then relies on those bounds.
 * The running CRCs, offsets and sector counts must advance together for each chunk, because verify
 * recomputes them from the finished file.
 */
#include "DiskImage.h"

#include "FileDescriptor.h"
#include "PropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// The trailer is the last 512 bytes of the file, so the data fork and the property list must both
// end before fileSize - 512.
constexpr std::uint32_t kTrailerBytes = 512;
// The fixed part of a block table ends with the chunk count at bytes 200 to 203, and the chunk
// entries follow from byte 204.
constexpr std::uint32_t kTableHeaderBytes = 204;
constexpr std::uint32_t kChunkEntryBytes = 40;
// The one checksum type computed here. verify skips the comparison for a checksum marked with
// another type.
constexpr std::uint32_t kChecksumCRC32 = 2;
// 2048 sectors of 512 bytes give 1,048,576 bytes. Widening to 64 bits first keeps the product and
// the sums built on it in 64-bit arithmetic.
constexpr std::uint64_t kChunkBytes = std::uint64_t(DiskImage::kChunkSectors) * DiskImage::kSectorBytes;

// The error pointer is optional throughout the public interface, so messages go through here
// rather than being assigned directly.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString systemError(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

// Stores the highest byte first whatever the machine's own byte order: 512 becomes 00 00 02 00.
// The four bytes must already exist in the array, as nothing here checks or enlarges it.
void put32(QByteArray &bytes, int offset, std::uint32_t value)
{
    for (int index = 0; index < 4; ++index)
        bytes[offset + index] = static_cast<char>((value >> (24 - 8 * index)) & 0xff);
}

void put64(QByteArray &bytes, int offset, std::uint64_t value)
{
    put32(bytes, offset, static_cast<std::uint32_t>(value >> 32));
    put32(bytes, offset + 4, static_cast<std::uint32_t>(value & 0xffffffffu));
}

// The exact inverse of put32. The caller must have made sure that offset + 4 lies within the
// array.
std::uint32_t get32(const QByteArray &bytes, int offset)
{
    std::uint32_t value = 0;
    // The cast to unsigned char stops sign extension where char is signed. Without it, the last
    // byte of 00 00 00 ff would turn the whole value into ffffffff.
    for (int index = 0; index < 4; ++index)
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + index]);
    return value;
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
std::uint64_t get64(const QByteArray &bytes, int offset)
{
    return (std::uint64_t(get32(bytes, offset)) << 32) | get32(bytes, offset + 4);
}

// Continues a CRC32 from an earlier result, so feeding data in pieces gives the same value as
// feeding it whole. zlib takes the length as a uInt, hence the pieces of at most 1 GiB for 64-bit
// sizes.
std::uint32_t crcUpdate(std::uint32_t crc, const char *bytes, std::uint64_t sizeBytes)
{
    uLong value = crc;
    while (sizeBytes > 0) {
        const uInt piece = static_cast<uInt>(std::min<std::uint64_t>(sizeBytes, 1u << 30));
        value = ::crc32(value, reinterpret_cast<const Bytef *>(bytes), piece);
        bytes += piece;
        sizeBytes -= piece;
    }
    return static_cast<std::uint32_t>(value);
}

// Gives the CRC of a run of zeros without a buffer as long as the run. The 1 MiB block is built
// once and then only read, so concurrent calls can share it; a 3 MiB run passes over it three
// times.
std::uint32_t crcOfZeros(std::uint32_t crc, std::uint64_t sizeBytes)
{
    static const std::vector<char> zeros(kChunkBytes, 0);
    while (sizeBytes > 0) {
        const std::uint64_t piece = std::min<std::uint64_t>(sizeBytes, zeros.size());
        crc = crcUpdate(crc, zeros.data(), piece);
        sizeBytes -= piece;
    }
    return crc;
}

// Runs a CRC32 over the tables' checksums, each as four big-endian bytes, in table order.
// Reordering the tables or changing the byte order changes the result, so writeImage and verify
// both call this function.
std::uint32_t masterChecksum(const QVector<DiskImage::BlockTable> &tables)
{
    std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
    for (const DiskImage::BlockTable &table : tables) {
        QByteArray word(4, '\0');
        put32(word, 0, table.checksum);
        crc = crcUpdate(crc, word.constData(), 4);
    }
    return crc;
}

// A write may take fewer bytes than asked or be interrupted by a signal, so it repeats until all
// are written. After a failure some bytes may already be in the file; writeImage then discards the
// temporary file.
bool writeAll(int fd, const char *bytes, std::uint64_t sizeBytes)
{
    while (sizeBytes > 0) {
        const ssize_t written = ::write(fd, bytes, sizeBytes);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        sizeBytes -= static_cast<std::uint64_t>(written);
    }
    return true;
}

// Fills the buffer as far as the source allows, so a result below maxBytes means the end was
// reached. A read error gives -1 even when earlier bytes had arrived, and leaves errno for the
// caller's message.
std::int64_t readAll(int fd, char *bytes, std::int64_t maxBytes)
{
    std::int64_t total = 0;
    while (total < maxBytes) {
        const ssize_t got = ::read(fd, bytes + total, static_cast<std::size_t>(maxBytes - total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

// Reads exactly sizeBytes or fails; meeting the end of the file counts as failure. pread leaves
// the descriptor's position alone, so callers can jump between trailer, property list and chunks
// in any order.
bool readAt(int fd, std::uint64_t offset, char *bytes, std::uint64_t sizeBytes)
{
    while (sizeBytes > 0) {
        const ssize_t got = ::pread(fd, bytes, sizeBytes, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        offset += static_cast<std::uint64_t>(got);
        sizeBytes -= static_cast<std::uint64_t>(got);
    }
    return true;
}

// Moves a finished temporary file to a path that must still be free.
bool moveIntoPlace(const QByteArray &from, const QByteArray &to, int *errorNumber)
{
    // RENAME_NOREPLACE makes the check for an existing target and the move one atomic step, so a
    // file created since writeImage's first check is not overwritten.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // These two codes mean that the kernel or the file system does not offer the flag, and the
    // fallback is tried. Others, such as EEXIST, are final answers.
    if (errno != EINVAL && errno != ENOSYS) {
        *errorNumber = errno;
        return false;
    }
    // link also refuses an existing target, which keeps the no-replace rule. The temporary name is
    // removed once the new one exists, so the data has a name at each moment.
    if (::link(from.constData(), to.constData()) != 0) {
        *errorNumber = errno;
        return false;
    }
    ::unlink(from.constData());
    return true;
}

// What parseImage took from the trailer and the property list. In a returned value the data fork
// lies inside the file and the chunks that carry content lie inside the data fork, which
// expandChunk does not check again.
struct ParsedImage
{
    std::uint64_t fileSize = 0;
    std::uint64_t dataForkOffset = 0;
    std::uint64_t dataForkLength = 0;
    std::uint32_t dataForkChecksumType = 0;
    std::uint32_t dataForkChecksum = 0;
    std::uint32_t masterChecksumType = 0;
    std::uint32_t masterChecksum = 0;
    QVector<DiskImage::BlockTable> tables;
};

// Reads from the end of the file inwards, since the trailer is the one part at a known place. Each
// offset and length is checked before it is used to read or allocate, and the first failure ends
// the parse with a message.
std::optional<ParsedImage> parseImage(int fd, QString *error)
{
    struct stat info = {};
    // The minimum size also keeps fileSize - kTrailerBytes below from wrapping around.
    if (::fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(kTrailerBytes)) {
        setError(error, QStringLiteral("not a disk image: the file is too short"));
        return std::nullopt;
    }
    ParsedImage image;
    image.fileSize = static_cast<std::uint64_t>(info.st_size);
    QByteArray trailer(kTrailerBytes, '\0');
    if (!readAt(fd, image.fileSize - kTrailerBytes, trailer.data(), kTrailerBytes)) {
        setError(error, QStringLiteral("cannot read the image trailer"));
        return std::nullopt;
    }
    if (trailer.left(4) != "koly" || get32(trailer, 8) != kTrailerBytes) {
        setError(error, QStringLiteral("not a disk image: no UDIF trailer"));
        return std::nullopt;
    }
    const std::uint64_t limit = image.fileSize - kTrailerBytes;
    image.dataForkOffset = get64(trailer, 24);
    image.dataForkLength = get64(trailer, 32);
    image.dataForkChecksumType = get32(trailer, 80);
    image.dataForkChecksum = get32(trailer, 88);
    const std::uint64_t xmlOffset = get64(trailer, 216);
    const std::uint64_t xmlLength = get64(trailer, 224);
    image.masterChecksumType = get32(trailer, 352);
    image.masterChecksum = get32(trailer, 360);
    // The offset is tested first so that the subtraction cannot wrap, and the sum of offset and
    // length is never formed. With a limit of 1000 and an offset of 900, a length of 200 is
    // refused because it exceeds the remaining 100.
    if (image.dataForkOffset > limit || image.dataForkLength > limit - image.dataForkOffset) {
        setError(error, QStringLiteral("the data fork lies outside the image"));
        return std::nullopt;
    }
    // The 256 MiB cap bounds the buffer allocated from a length that the file itself supplies.
    if (xmlLength == 0 || xmlOffset > limit || xmlLength > limit - xmlOffset || xmlLength > (256u << 20)) {
        setError(error, QStringLiteral("the resource list lies outside the image"));
        return std::nullopt;
    }
    QByteArray xml(static_cast<qsizetype>(xmlLength), '\0');
    if (!readAt(fd, xmlOffset, xml.data(), xmlLength)) {
        setError(error, QStringLiteral("cannot read the resource list"));
        return std::nullopt;
    }
    QString plistError;
    const std::optional<QVariant> plist = PropertyList::fromData(xml, &plistError);
    if (!plist || plist->typeId() != QMetaType::QVariantMap) {
        setError(error, QStringLiteral("the resource list is not a property list: ") + plistError);
        return std::nullopt;
    }
    // A missing key or a value of another type yields an empty map or list at each step, so the
    // one isEmpty test below covers all such cases.
    const QVariantList blkx
        = plist->toMap().value(QStringLiteral("resource-fork")).toMap().value(QStringLiteral("blkx")).toList();
    if (blkx.isEmpty()) {
        setError(error, QStringLiteral("the resource list holds no block table"));
        return std::nullopt;
    }
    for (const QVariant &entry : blkx) {
        const QVariantMap record = entry.toMap();
        // An entry without "Data" gives an empty array, which decode refuses, so it is reported as
        // damaged too.
        std::optional<DiskImage::BlockTable> table
            = DiskImage::BlockTable::decode(record.value(QStringLiteral("Data")).toByteArray());
        if (!table) {
            setError(error, QStringLiteral("a block table is damaged"));
            return std::nullopt;
        }
        // The encoded table has no name in it; the name comes from the property list entry and is
        // needed for the messages below.
        table->name = record.value(QStringLiteral("Name")).toString();
        for (const DiskImage::Chunk &chunk : table->chunks) {
            // These kinds carry no content and expandChunk returns for them before using their
            // ranges.
            if (chunk.type == DiskImage::kChunkComment || chunk.type == DiskImage::kChunkEnd)
                continue;
            // Chunk offsets count from the table's own offset. A sum smaller than one of its parts
            // has wrapped around 64 bits, which the first test catches before the range tests rely
            // on it.
            const std::uint64_t start = table->dataOffset + chunk.dataOffset;
            if (start < chunk.dataOffset || start > image.dataForkLength
                || chunk.dataLength > image.dataForkLength - start) {
                setError(error, QStringLiteral("a chunk of %1 lies outside the data fork").arg(table->name));
                return std::nullopt;
            }
            // At most 2^40 sectors makes at most 2^49 bytes, so multiplying by the sector size in
            // expandChunk and verify cannot overflow for a single chunk.
            if (chunk.sectorCount > (std::uint64_t(1) << 40)) {
                setError(error, QStringLiteral("a chunk of %1 is too large").arg(table->name));
                return std::nullopt;
            }
        }
        image.tables.append(*table);
    }
    return image;
}

// The uncompressed bytes of one chunk, handed to the sink; false with an error when they cannot be had.
bool expandChunk(int fd,
                 const ParsedImage &image,
                 const DiskImage::BlockTable &table,
                 const DiskImage::Chunk &chunk,
                 std::vector<char> &packed,
                 std::vector<char> &expanded,
                 const std::function<bool(const char *, std::uint64_t)> &sink,
                 QString *error)
{
    const std::uint64_t expandedBytes = chunk.sectorCount * DiskImage::kSectorBytes;
    const std::uint64_t offset = image.dataForkOffset + table.dataOffset + chunk.dataOffset;
    switch (chunk.type) {
    case DiskImage::kChunkComment:
    case DiskImage::kChunkEnd:
        return true;
    case DiskImage::kChunkZeroFill:
    case DiskImage::kChunkIgnored: {
        // One block of zeros is handed out repeatedly, so memory stays at 1 MiB or less. A chunk
        // of 5000 sectors is 2,560,000 bytes and goes out as 1,048,576, 1,048,576 and 462,848. A
        // chunk of no sectors never enters the loop.
        expanded.assign(std::min<std::uint64_t>(expandedBytes, kChunkBytes), 0);
        std::uint64_t left = expandedBytes;
        while (left > 0) {
            const std::uint64_t piece = std::min<std::uint64_t>(left, expanded.size());
            // When the sink declines, the error text is left as it was; the sink's owner knows why
            // it stopped.
            if (!sink(expanded.data(), piece))
                return false;
            left -= piece;
        }
        return true;
    }
    case DiskImage::kChunkRaw: {
        // Raw bytes are stored one for one, so the stored length must equal the sector count times
        // 512. The loop below takes its read range from the expanded size and needs the two to
        // agree.
        if (chunk.dataLength != expandedBytes) {
            setError(error, QStringLiteral("a raw chunk of %1 has the wrong length").arg(table.name));
            return false;
        }
        std::uint64_t done = 0;
        while (done < expandedBytes) {
            const std::uint64_t piece = std::min<std::uint64_t>(expandedBytes - done, kChunkBytes);
            expanded.resize(piece);
            if (!readAt(fd, offset + done, expanded.data(), piece)) {
                setError(error, QStringLiteral("cannot read a chunk of %1").arg(table.name));
                return false;
            }
            if (!sink(expanded.data(), piece))
                return false;
            done += piece;
        }
        return true;
    }
    case DiskImage::kChunkZlib: {
        // A compressed chunk is expanded in one call, with both buffers sized from the file's
        // numbers, so they are limited to 64 MiB each before allocation. writeImage makes chunks
        // of at most 1 MiB.
        if (expandedBytes > (std::uint64_t(64) << 20) || chunk.dataLength > (std::uint64_t(64) << 20)) {
            setError(error, QStringLiteral("a compressed chunk of %1 is too large").arg(table.name));
            return false;
        }
        packed.resize(chunk.dataLength);
        expanded.resize(expandedBytes);
        if (!readAt(fd, offset, packed.data(), chunk.dataLength)) {
            setError(error, QStringLiteral("cannot read a chunk of %1").arg(table.name));
            return false;
        }
        // Goes in as the room available and comes back as the bytes produced. Data that expands to
        // more fails in uncompress, and data that expands to less is caught by comparing with
        // expandedBytes.
        uLongf outBytes = static_cast<uLongf>(expandedBytes);
        const int rc = ::uncompress(reinterpret_cast<Bytef *>(expanded.data()),
                                    &outBytes,
                                    reinterpret_cast<const Bytef *>(packed.data()),
                                    static_cast<uLong>(chunk.dataLength));
        if (rc != Z_OK || outBytes != expandedBytes) {
            setError(error, QStringLiteral("a compressed chunk of %1 does not expand").arg(table.name));
            return false;
        }
        return sink(expanded.data(), expandedBytes);
    }
    default:
        setError(error,
                 QStringLiteral("a chunk of %1 has the unsupported kind 0x%2")
                     .arg(table.name)
                     .arg(chunk.type, 8, 16, QLatin1Char('0')));
        return false;
    }
}

} // namespace

// Lays the table out at the fixed offsets that decode reads back. The array starts zeroed, so
// fields not set here stay zero. Two chunks give 204 + 2 * 40 = 284 bytes. The name is not
// included and must be stored beside the table.
QByteArray DiskImage::BlockTable::encode() const
{
    QByteArray bytes(static_cast<qsizetype>(kTableHeaderBytes + kChunkEntryBytes * chunks.size()), '\0');
    bytes.replace(0, 4, "mish");
    put32(bytes, 4, 1);
    put64(bytes, 8, firstSector);
    put64(bytes, 16, sectorCount);
    put64(bytes, 24, dataOffset);
    // The header records the sector count of the largest chunk, which is at most 2048 for tables
    // made by writeImage. A table without chunks records 0.
    std::uint64_t largest = 0;
    for (const Chunk &chunk : chunks)
        largest = std::max(largest, chunk.sectorCount);
    put32(bytes, 32, static_cast<std::uint32_t>(largest));
    put32(bytes, 36, 0);
    put32(bytes, 64, checksumType);
    put32(bytes, 68, 32);
    put32(bytes, 72, checksum);
    put32(bytes, 200, static_cast<std::uint32_t>(chunks.size()));
    int offset = kTableHeaderBytes;
    for (const Chunk &chunk : chunks) {
        put32(bytes, offset, chunk.type);
        put64(bytes, offset + 8, chunk.firstSector);
        put64(bytes, offset + 16, chunk.sectorCount);
        put64(bytes, offset + 24, chunk.dataOffset);
        put64(bytes, offset + 32, chunk.dataLength);
        offset += kChunkEntryBytes;
    }
    return bytes;
}

// Accepts bytes that are at least as long as the header and the announced chunks need; extra bytes
// at the end are ignored. Offsets and checksums are copied unchecked, and parseImage tests the
// ranges afterwards.
std::optional<DiskImage::BlockTable> DiskImage::BlockTable::decode(const QByteArray &bytes)
{
    if (bytes.size() < static_cast<qsizetype>(kTableHeaderBytes) || bytes.left(4) != "mish")
        return std::nullopt;
    const std::uint32_t count = get32(bytes, 200);
    // The product is taken in 64 bits, so a huge count cannot wrap to a small size and let the
    // loop read past the array.
    if (std::uint64_t(bytes.size()) < kTableHeaderBytes + std::uint64_t(count) * kChunkEntryBytes)
        return std::nullopt;
    BlockTable table;
    table.firstSector = get64(bytes, 8);
    table.sectorCount = get64(bytes, 16);
    table.dataOffset = get64(bytes, 24);
    table.checksumType = get32(bytes, 64);
    table.checksum = get32(bytes, 72);
    int offset = kTableHeaderBytes;
    for (std::uint32_t index = 0; index < count; ++index) {
        Chunk chunk;
        chunk.type = get32(bytes, offset);
        chunk.firstSector = get64(bytes, offset + 8);
        chunk.sectorCount = get64(bytes, offset + 16);
        chunk.dataOffset = get64(bytes, offset + 24);
        chunk.dataLength = get64(bytes, offset + 32);
        table.chunks.append(chunk);
        offset += kChunkEntryBytes;
    }
    return table;
}

// The match is exact and case-sensitive. Other names give Invalid, which writeImage refuses before
// it touches the disk.
DiskImage::Format DiskImage::formatNamed(const QString &name)
{
    if (name == QLatin1String("UDRO"))
        return Format::UDRO;
    if (name == QLatin1String("UDZO"))
        return Format::UDZO;
    return Format::Invalid;
}

bool DiskImage::convertDevice(const QString &devicePath,
                              const QString &imagePath,
                              Format format,
                              QString *error,
                              const ProgressFunction &progress)
{
    FileDescriptor device(::open(QFile::encodeName(devicePath).constData(), O_RDONLY | O_CLOEXEC));
    if (device.get() < 0) {
        setError(error, QStringLiteral("cannot open %1: %2").arg(devicePath, systemError(errno)));
        return false;
    }
    // The last path component becomes part of the partition name: "/dev/sdb" gives "whole disk
    // (sdb : 0)".
    return convertDescriptor(device.get(), QFileInfo(devicePath).fileName(), imagePath, format, error, progress);
}

// Reads from the descriptor's current position to its end, so the caller must hand it over
// positioned at the first byte wanted.
bool DiskImage::convertDescriptor(int device,
                                  const QString &deviceName,
                                  const QString &imagePath,
                                  Format format,
                                  QString *error,
                                  const ProgressFunction &progress)
{
    ::posix_fadvise(device, 0, 0, POSIX_FADV_SEQUENTIAL);
    return writeImage([device](char *buffer, std::int64_t maxBytes) { return readAll(device, buffer, maxBytes); },
                      imagePath,
                      format,
                      QStringLiteral("whole disk (%1 : 0)").arg(deviceName),
                      error,
                      progress);
}

// Streams the source once, holding one chunk at a time, and leaves the sizes and checksums for the
// end because they are known only then. Each early return after the temporary file exists deletes
// it through the remover below.
bool DiskImage::writeImage(const ReadFunction &read,
                           const QString &imagePath,
                           Format format,
                           const QString &partitionName,
                           QString *error,
                           const ProgressFunction &progress)
{
    if (format == Format::Invalid) {
        setError(error, QStringLiteral("unsupported image format"));
        return false;
    }
    const QByteArray target = QFile::encodeName(imagePath);
    struct stat existing = {};
    // lstat does not follow links, so a symbolic link that leads nowhere also counts as existing.
    // This check saves a long conversion that could not be placed; the move at the end is what
    // enforces the rule.
    if (::lstat(target.constData(), &existing) == 0) {
        setError(error, QStringLiteral("%1 already exists").arg(imagePath));
        return false;
    }
    const QFileInfo targetInfo(imagePath);
    // The temporary file sits in the target's folder because a rename or link works only within
    // one file system. For "disk.dmg" the pattern is ".disk.dmg.XXXXXX", and mkostemp replaces the
    // X characters in this array.
    QByteArray temporary
        = QFile::encodeName(targetInfo.path() + QStringLiteral("/.") + targetInfo.fileName()) + ".XXXXXX";
    FileDescriptor output(::mkostemp(temporary.data(), O_CLOEXEC));
    if (output.get() < 0) {
        setError(error, QStringLiteral("cannot write in %1: %2").arg(targetInfo.path(), systemError(errno)));
        return false;
    }
    // Created once the file exists and its final name is known, so its destructor removes exactly
    // that file on an early return.
    struct Remover
    {
        QByteArray path;
        bool keep = false;
        ~Remover()
        {
            if (!keep)
                ::unlink(path.constData());
        }
    } remover{temporary};

    // Two checksums run side by side: the table's covers the uncompressed, padded bytes, and the
    // data fork's covers the bytes as stored. They match only when the chunks are all stored raw.
    BlockTable table;
    table.name = partitionName;
    table.checksum = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
    std::uint32_t dataForkChecksum = table.checksum;
    std::uint64_t dataForkBytes = 0;
    std::uint64_t sectorNumber = 0;
    std::uint64_t bytesRead = 0;
    std::vector<char> buffer(kChunkBytes);
    // compressBound gives the largest size that compressing a full chunk can need, so compress2
    // does not run out of room on data that does not shrink.
    std::vector<char> packed(compressBound(static_cast<uLong>(kChunkBytes)));
    for (;;) {
        std::int64_t filled = 0;
        // A source may answer with fewer bytes than asked, so the buffer is filled before a chunk
        // is cut. Chunks therefore have the full size except possibly the last.
        while (filled < static_cast<std::int64_t>(kChunkBytes)) {
            const std::int64_t got = read(buffer.data() + filled, static_cast<std::int64_t>(kChunkBytes) - filled);
            if (got < 0) {
                setError(error, QStringLiteral("cannot read the source: %1").arg(systemError(errno)));
                return false;
            }
            if (got == 0)
                break;
            filled += got;
        }
        // Reached when the source is empty or its size is an exact multiple of 1 MiB. An empty
        // source yields an image with the end chunk alone and no sectors.
        if (filled == 0)
            break;
        bytesRead += static_cast<std::uint64_t>(filled);
        // Rounds up to whole sectors. A source of 1,049,076 bytes leaves 500 for the second chunk:
        // (500 + 511) / 512 * 512 = 512, so it holds one sector and the image 2049.
        const std::uint64_t padded
            = (static_cast<std::uint64_t>(filled) + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
        // The buffer is reused, so the padding would otherwise hold bytes of the previous chunk.
        // It must be cleared before the checksum, the zero test and the compression below read it.
        std::fill(buffer.begin() + filled, buffer.begin() + static_cast<std::ptrdiff_t>(padded), 0);
        table.checksum = crcUpdate(table.checksum, buffer.data(), padded);

        Chunk chunk;
        chunk.firstSector = sectorNumber;
        chunk.sectorCount = padded / kSectorBytes;
        chunk.dataOffset = dataForkBytes;
        const bool allZero = std::all_of(
            buffer.cbegin(), buffer.cbegin() + static_cast<std::ptrdiff_t>(padded), [](char c) { return c == 0; });
        const char *stored = buffer.data();
        std::uint64_t storedBytes = padded;
        if (allZero) {
            chunk.type = kChunkZeroFill;
            // A zero fill stores nothing, but it keeps the current data offset, which lies within
            // the data fork and so passes parseImage's range check.
            storedBytes = 0;
        } else if (format == Format::UDZO) {
            // The compressed form is kept only when it is smaller than the input; otherwise the
            // chunk is stored raw, so no chunk takes more room than its sectors.
            uLongf packedBytes = static_cast<uLongf>(packed.size());
            if (::compress2(reinterpret_cast<Bytef *>(packed.data()),
                            &packedBytes,
                            reinterpret_cast<const Bytef *>(buffer.data()),
                            static_cast<uLong>(padded),
                            Z_BEST_SPEED)
                    == Z_OK
                && packedBytes < padded) {
                chunk.type = kChunkZlib;
                stored = packed.data();
                storedBytes = packedBytes;
            } else {
                chunk.type = kChunkRaw;
            }
        } else {
            chunk.type = kChunkRaw;
        }
        if (storedBytes > 0) {
            if (!writeAll(output.get(), stored, storedBytes)) {
                setError(error, QStringLiteral("cannot write %1: %2").arg(imagePath, systemError(errno)));
                return false;
            }
            // Only stored bytes enter this checksum, since verify computes it by reading the data
            // fork straight through.
            dataForkChecksum = crcUpdate(dataForkChecksum, stored, storedBytes);
        }
        chunk.dataLength = storedBytes;
        dataForkBytes += storedBytes;
        sectorNumber += chunk.sectorCount;
        table.chunks.append(chunk);
        // Progress counts source bytes without the padding and is reported once the chunk is
        // recorded. An answer of false ends the work, and the remover deletes the partial file.
        if (progress && !progress(bytesRead)) {
            setError(error, QStringLiteral("stopped"));
            return false;
        }
        // A short fill means the source has already answered 0, so it is not asked again.
        if (filled < static_cast<std::int64_t>(kChunkBytes))
            break;
    }
    // Closes the chunk list. It covers no sectors and no data, and its positions mark the end of
    // both, so it adds nothing to the partition's sector count.
    Chunk end;
    end.type = kChunkEnd;
    end.firstSector = sectorNumber;
    end.dataOffset = dataForkBytes;
    table.chunks.append(end);
    table.sectorCount = sectorNumber;

    QVariantMap blkxEntry;
    blkxEntry.insert(QStringLiteral("Attributes"), QStringLiteral("0x0050"));
    blkxEntry.insert(QStringLiteral("CFName"), partitionName);
    blkxEntry.insert(QStringLiteral("Data"), table.encode());
    blkxEntry.insert(QStringLiteral("ID"), QStringLiteral("0"));
    blkxEntry.insert(QStringLiteral("Name"), partitionName);
    QVariantMap resourceFork;
    resourceFork.insert(QStringLiteral("blkx"), QVariantList{blkxEntry});
    QVariantMap root;
    root.insert(QStringLiteral("resource-fork"), resourceFork);
    QString plistError;
    const std::optional<QByteArray> xml = PropertyList::toXml(root, &plistError);
    if (!xml) {
        setError(error, QStringLiteral("cannot write the resource list: ") + plistError);
        return false;
    }

    // Can be built only now, as it holds the final checksums, the length of the data fork and the
    // size of the property list. Fields not set stay zero, including the data fork's offset at
    // byte 24, which fits a data fork that starts the file.
    QByteArray trailer(kTrailerBytes, '\0');
    trailer.replace(0, 4, "koly");
    put32(trailer, 4, 4);
    put32(trailer, 8, kTrailerBytes);
    put32(trailer, 12, 1); // flattened
    put64(trailer, 32, dataForkBytes);
    put32(trailer, 56, 1);
    put32(trailer, 60, 1);
    trailer.replace(64, 16, QUuid::createUuid().toRfc4122());
    put32(trailer, 80, kChecksumCRC32);
    put32(trailer, 84, 32);
    put32(trailer, 88, dataForkChecksum);
    // The property list is written directly after the last chunk, so its offset equals the length
    // of the data fork.
    put64(trailer, 216, dataForkBytes);
    put64(trailer, 224, static_cast<std::uint64_t>(xml->size()));
    put32(trailer, 352, kChecksumCRC32);
    put32(trailer, 356, 32);
    put32(trailer, 360, masterChecksum({table}));
    put32(trailer, 488, 1);
    put64(trailer, 492, sectorNumber);

    // The order of the writes must match the offsets in the trailer, with the trailer last. The
    // data is flushed before the file gets its final name, so that name is not given to an image
    // whose contents are still unwritten.
    if (!writeAll(output.get(), xml->constData(), static_cast<std::uint64_t>(xml->size()))
        || !writeAll(output.get(), trailer.constData(), kTrailerBytes) || ::fdatasync(output.get()) != 0) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(imagePath, systemError(errno)));
        return false;
    }
    // The descriptor is taken back from its owner so that close is called here and its result
    // checked, as some file systems report a write error only then.
    const int fd = output.release();
    if (::close(fd) != 0) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(imagePath, systemError(errno)));
        return false;
    }
    // Readable like any file the user saves.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temporary.constData(), 0666 & ~mask);
    int moveError = 0;
    if (!moveIntoPlace(temporary, target, &moveError)) {
        setError(error, QStringLiteral("cannot place %1: %2").arg(imagePath, systemError(moveError)));
        return false;
    }
    // The temporary name is gone after the move, so the remover must no longer unlink it.
    remover.keep = true;
    return true;
}

// Delivers the bytes in the order in which the tables and their chunks are listed, without
// comparing checksums. Pieces sent before a failure have already reached the sink, so its output
// counts only when the result is true.
bool DiskImage::readSectors(const QString &imagePath,
                            const std::function<bool(const char *, std::int64_t)> &sink,
                            QString *error)
{
    FileDescriptor file(::open(QFile::encodeName(imagePath).constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        setError(error, QStringLiteral("cannot open %1: %2").arg(imagePath, systemError(errno)));
        return false;
    }
    const std::optional<ParsedImage> image = parseImage(file.get(), error);
    if (!image)
        return false;
    // Both buffers are kept across chunks so that they are not allocated anew for each one.
    std::vector<char> packed;
    std::vector<char> expanded;
    for (const BlockTable &table : image->tables) {
        for (const Chunk &chunk : table.chunks) {
            const auto forward = [&sink](const char *bytes, std::uint64_t sizeBytes) {
                return sink(bytes, static_cast<std::int64_t>(sizeBytes));
            };
            if (!expandChunk(file.get(), *image, table, chunk, packed, expanded, forward, error))
                return false;
        }
    }
    return true;
}

// Works from the stored bytes to the expanded ones: first the data fork as it lies in the file,
// then each table's sectors, then the checksum over the table checksums. It stops at the first
// mismatch.
bool DiskImage::verify(const QString &imagePath, QString *error)
{
    FileDescriptor file(::open(QFile::encodeName(imagePath).constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        setError(error, QStringLiteral("cannot open %1: %2").arg(imagePath, systemError(errno)));
        return false;
    }
    // What is checked comes from the disk, not from pages the writer left in memory: the image is flushed (a
    // read-only descriptor may flush) and its cached pages dropped first.
    ::fdatasync(file.get());
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::optional<ParsedImage> image = parseImage(file.get(), error);
    if (!image)
        return false;

    // Read as one plain run, without regard to chunk borders. For an empty data fork the loop does
    // not run and the CRC stays at its starting value, which is also what writeImage records for
    // an image of zeros.
    if (image->dataForkChecksumType == kChecksumCRC32) {
        std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
        std::vector<char> buffer(kChunkBytes);
        std::uint64_t done = 0;
        while (done < image->dataForkLength) {
            const std::uint64_t piece = std::min<std::uint64_t>(image->dataForkLength - done, buffer.size());
            if (!readAt(file.get(), image->dataForkOffset + done, buffer.data(), piece)) {
                setError(error, QStringLiteral("cannot read the data fork"));
                return false;
            }
            crc = crcUpdate(crc, buffer.data(), piece);
            done += piece;
        }
        if (crc != image->dataForkChecksum) {
            setError(error, QStringLiteral("the data fork checksum does not match"));
            return false;
        }
    }

    std::vector<char> packed;
    std::vector<char> expanded;
    for (const BlockTable &table : image->tables) {
        std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
        std::uint64_t expandedBytes = 0;
        // Feeds expanded bytes into the table's CRC and counts them. It never declines, so a false
        // result from expandChunk here always comes with an error text.
        const auto digest = [&crc, &expandedBytes](const char *bytes, std::uint64_t sizeBytes) {
            crc = crcUpdate(crc, bytes, sizeBytes);
            expandedBytes += sizeBytes;
            return true;
        };
        for (const Chunk &chunk : table.chunks) {
            // Zero chunks have nothing to read, so their CRC is taken from the shared block of
            // zeros without filling the expansion buffer.
            if (chunk.type == kChunkZeroFill || chunk.type == kChunkIgnored) {
                crc = crcOfZeros(crc, chunk.sectorCount * kSectorBytes);
                expandedBytes += chunk.sectorCount * kSectorBytes;
                continue;
            }
            if (!expandChunk(file.get(), *image, table, chunk, packed, expanded, digest, error))
                return false;
        }
        // Chunks that expand without error may still leave out or repeat sectors. This catches a
        // wrong total even when the table's checksum is of a type not compared here.
        if (expandedBytes != table.sectorCount * kSectorBytes) {
            setError(error, QStringLiteral("the chunks of %1 do not cover its sectors").arg(table.name));
            return false;
        }
        if (table.checksumType == kChecksumCRC32 && crc != table.checksum) {
            setError(error, QStringLiteral("the checksum of %1 does not match").arg(table.name));
            return false;
        }
    }
    // Uses the checksums stored in the tables; those of type CRC32 have been matched against the
    // contents by now, so this ties the set of tables to the trailer.
    if (image->masterChecksumType == kChecksumCRC32 && masterChecksum(image->tables) != image->masterChecksum) {
        setError(error, QStringLiteral("the master checksum does not match"));
        return false;
    }
    return true;
}

} // namespace platform
