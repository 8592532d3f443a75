#include "TWFileChecksum.h"

#include "FileDescriptor.h"
#include "TWDigestContext.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kDefaultChunkBytes = 4096;
// Reports are held back while the count is a whole multiple of this (150 MiB).
constexpr std::uint64_t kReportHoldBytes = 157286400;
// Reads from the file are made this large (or one chunk when chunks are larger) and then handed on chunk by chunk,
// which keeps the system calls few when chunks are small.
constexpr std::size_t kReadBytes = 1048576;

using platform::FileDescriptor;

struct ReadResult
{
    std::size_t sizeBytes = 0;
    bool failed = false;
};

// Fills the buffer up to its size; fewer bytes at the end of the file or before a read error.
ReadResult readChecksumBlock(int fd, char *buffer, std::size_t sizeBytes)
{
    ReadResult result;
    while (result.sizeBytes < sizeBytes) {
        const ssize_t readBytes = ::read(fd, buffer + result.sizeBytes, sizeBytes - result.sizeBytes);
        if (readBytes < 0) {
            if (errno == EINTR)
                continue;
            result.failed = true;
            break;
        }
        if (readBytes == 0)
            break;
        result.sizeBytes += static_cast<std::size_t>(readBytes);
    }
    return result;
}

std::optional<QString> digestFile(TWDigestContext::Algorithm algorithm,
                                  const QString &path,
                                  std::size_t chunkSizeBytes,
                                  const TWFileChecksumProgress &progress,
                                  const QVariant &object)
{
    const QByteArray nativePath = QFile::encodeName(path);
    if (path.isEmpty())
        return std::nullopt;
    const FileDescriptor file(::open(nativePath.constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return std::nullopt;
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    TWDigestContext digest(algorithm);
    if (!digest.isValid())
        return std::nullopt;

    const std::size_t chunkBytes = chunkSizeBytes == 0 ? kDefaultChunkBytes : chunkSizeBytes;
    const std::size_t chunksPerRead = chunkBytes >= kReadBytes ? 1 : kReadBytes / chunkBytes;
    std::vector<char> buffer;
    try {
        buffer.resize(chunkBytes * chunksPerRead);
    } catch (const std::exception &) {
        // No memory for a buffer of that size.
        return std::nullopt;
    }

    std::uint64_t unreportedBytes = 0;
    bool failed = false;
    for (;;) {
        const ReadResult read = readChecksumBlock(file.get(), buffer.data(), buffer.size());
        digest.update(buffer.data(), read.sizeBytes);
        if (progress) {
            // One report per chunk, as if the file had been read a chunk at a time.
            for (std::size_t offset = 0; offset < read.sizeBytes; offset += chunkBytes) {
                unreportedBytes += std::min(chunkBytes, read.sizeBytes - offset);
                if (unreportedBytes % kReportHoldBytes != 0) {
                    progress(unreportedBytes, object);
                    unreportedBytes = 0;
                }
            }
        }
        if (read.failed) {
            failed = true;
            break;
        }
        if (read.sizeBytes < buffer.size())
            break;
    }
    if (progress && unreportedBytes > 0)
        progress(unreportedBytes, object);

    QString text = digest.finishHex();
    if (failed || text.isNull())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<QString> FileMD5HashCreateWithPath(const QString &path,
                                                 std::size_t chunkSizeBytes,
                                                 const TWFileChecksumProgress &progress,
                                                 const QVariant &object)
{
    return digestFile(TWDigestContext::Algorithm::MD5, path, chunkSizeBytes, progress, object);
}

std::optional<QString> FileSHA1HashCreateWithPath(const QString &path,
                                                  std::size_t chunkSizeBytes,
                                                  const TWFileChecksumProgress &progress,
                                                  const QVariant &object)
{
    return digestFile(TWDigestContext::Algorithm::SHA1, path, chunkSizeBytes, progress, object);
}
