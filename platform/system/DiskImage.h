#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

// UDIF disk images (".dmg"), the format the old disk-image tool writes and every desktop of the old system
// opens. An image is laid out as
//
//   [data fork: the chunks' bytes] [XML property list] [512-byte "koly" trailer]
//
// The property list's "resource-fork" → "blkx" array holds one block table ("mish") per partition; each
// table lists the chunks that make up the partition's sectors (raw, zero-filled or zlib-compressed) and the
// CRC32 of the partition's uncompressed bytes. The trailer holds the CRC32 of the data fork and a master
// CRC32 over the tables' checksums. All numbers are big-endian.
//
// The writers here make read-only images of one partition (a device's bytes, or a file system made from a
// folder): raw chunks ("UDRO") or zlib chunks ("UDZO"),
// chunks of at most 1 MiB, all-zero chunks stored as zero fills. A new image is written to a private
// temporary file beside the target and moved into place only when whole; an existing file is never replaced.
// Stateless and thread-safe.
class DiskImage
{
public:
    enum class Format { Invalid = 0, UDRO, UDZO };

    static constexpr std::uint32_t kSectorBytes = 512;
    static constexpr std::uint32_t kChunkSectors = 2048;

    // Chunk kinds of a block table.
    static constexpr std::uint32_t kChunkZeroFill = 0x00000000;
    static constexpr std::uint32_t kChunkRaw = 0x00000001;
    static constexpr std::uint32_t kChunkIgnored = 0x00000002;
    static constexpr std::uint32_t kChunkZlib = 0x80000005;
    static constexpr std::uint32_t kChunkComment = 0x7ffffffe;
    static constexpr std::uint32_t kChunkEnd = 0xffffffff;

    struct Chunk
    {
        std::uint32_t type = kChunkEnd;
        std::uint64_t firstSector = 0; // relative to the table's first sector
        std::uint64_t sectorCount = 0;
        std::uint64_t dataOffset = 0; // in the data fork
        std::uint64_t dataLength = 0;
    };

    // One block table ("mish"), as stored in the property list.
    struct BlockTable
    {
        QString name;
        std::uint64_t firstSector = 0;
        std::uint64_t sectorCount = 0;
        std::uint64_t dataOffset = 0;
        std::uint32_t checksumType = 2; // 2 = CRC32
        std::uint32_t checksum = 0;     // CRC32 of the table's uncompressed bytes
        QVector<Chunk> chunks;

        QByteArray encode() const;
        // None when the bytes are not a whole block table.
        static std::optional<BlockTable> decode(const QByteArray &bytes);
    };

    // Reads up to maxBytes into the buffer; the count read, 0 at the end, -1 on a read error.
    using ReadFunction = std::function<std::int64_t(char *buffer, std::int64_t maxBytes)>;
    // Told the bytes of the source read so far; answering false stops the work.
    using ProgressFunction = std::function<bool(std::uint64_t bytesRead)>;

    // Writes an image of every byte of the device (or of any file) at devicePath. A source whose size is not
    // a whole number of sectors is padded with zeros. The name is shown by readers for the partition.
    static bool convertDevice(const QString &devicePath,
                              const QString &imagePath,
                              Format format,
                              QString *error = nullptr,
                              const ProgressFunction &progress = {});
    // The same from a device already open for reading (one the privileged helper opened and handed over); the
    // name is the device's, shown for the partition. The descriptor stays open.
    static bool convertDescriptor(int device,
                                  const QString &deviceName,
                                  const QString &imagePath,
                                  Format format,
                                  QString *error = nullptr,
                                  const ProgressFunction &progress = {});
    // Writes an image of the bytes that read() gives until it answers 0.
    static bool writeImage(const ReadFunction &read,
                           const QString &imagePath,
                           Format format,
                           const QString &partitionName,
                           QString *error = nullptr,
                           const ProgressFunction &progress = {});

    // Writes an image of a file system made from the folder without mounting it: ISO 9660 (level 3, so files of
    // 4 GiB and more are kept) with Rock Ridge and Joliet, which both this system and the old desktop read. The
    // volume name defaults to the folder's name. Symbolic links are kept as links; hidden items are included.
    static bool createFromFolder(const QString &folder,
                                 const QString &imagePath,
                                 Format format,
                                 const QString &volumeName = {},
                                 QString *error = nullptr,
                                 const ProgressFunction &progress = {});

    // Checks an image: the trailer, the property list, every block table and chunk, and every checksum (the
    // data fork's, each table's over its uncompressed bytes, and the master checksum), read from the disk (cached
    // pages are dropped first). An error names the first fault.
    static bool verify(const QString &imagePath, QString *error = nullptr);

    // The sectors of an image as one stream of bytes, handed to the sink in pieces (for tools and tests).
    static bool readSectors(const QString &imagePath,
                            const std::function<bool(const char *bytes, std::int64_t sizeBytes)> &sink,
                            QString *error = nullptr);

    // The format named by the old tool's "-format" argument ("UDRO", "UDZO"); Invalid for others.
    static Format formatNamed(const QString &name);
};

} // namespace platform
