#include "TWVerifiedCopy.h"

#include "FileDescriptor.h"
#include "Format.h"
#include "SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Where the Finder information (type and creator codes, label) of a file is kept.
constexpr const char *kFinderInfoAttribute = "user.com.apple.FinderInfo";

template<typename... Args>
void logSystem(const QString &format, const Args &...args)
{
    platform::SystemLog::write(platform::format(format, args...));
}

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

using platform::FileDescriptor;

struct TransferResult
{
    std::size_t sizeBytes = 0;
    bool failed = false;
    int errorNumber = 0;
};

// Reads up to sizeBytes; fewer only at the end of the file or before an error.
TransferResult readFully(int fd, char *buffer, std::size_t sizeBytes)
{
    TransferResult result;
    while (result.sizeBytes < sizeBytes) {
        const ssize_t doneBytes = ::read(fd, buffer + result.sizeBytes, sizeBytes - result.sizeBytes);
        if (doneBytes < 0) {
            if (errno == EINTR)
                continue;
            result.failed = true;
            result.errorNumber = errno;
            break;
        }
        if (doneBytes == 0)
            break;
        result.sizeBytes += static_cast<std::size_t>(doneBytes);
    }
    return result;
}

// Writes all sizeBytes; fewer only before an error.
TransferResult writeFully(int fd, const char *buffer, std::size_t sizeBytes)
{
    TransferResult result;
    while (result.sizeBytes < sizeBytes) {
        const ssize_t doneBytes = ::write(fd, buffer + result.sizeBytes, sizeBytes - result.sizeBytes);
        if (doneBytes < 0) {
            if (errno == EINTR)
                continue;
            result.failed = true;
            result.errorNumber = errno;
            break;
        }
        if (doneBytes == 0) {
            result.failed = true;
            result.errorNumber = ENOSPC;
            break;
        }
        result.sizeBytes += static_cast<std::size_t>(doneBytes);
    }
    return result;
}

// The digest of one stream of blocks, computed on a thread of its own so that the copying thread only moves
// bytes. Blocks are placed straight into slabs of several blocks; a full slab goes to the digesting thread and
// the next free one takes its place, so the digest sees the blocks in order without being copied again. When no
// thread can be started, the copying thread digests each slab itself.
class StreamDigest
{
public:
    static constexpr std::size_t kSlabBytes = 8 * TWVerifiedCopy::kBlockBytes;
    static constexpr int kSlabCount = 4;

    explicit StreamDigest(TWDigestContext::Algorithm algorithm)
        : m_digest(algorithm)
    {
        for (int index = 0; index < kSlabCount; ++index) {
            m_slabs.push_back(Slab{std::vector<char>(kSlabBytes), 0});
            if (index > 0)
                m_freeSlabs.push_back(index);
        }
        try {
            m_thread = std::thread(&StreamDigest::run, this);
        } catch (const std::system_error &) {
            // Digested on the copying thread instead.
        }
    }
    ~StreamDigest() { stop(); }
    StreamDigest(const StreamDigest &) = delete;
    StreamDigest &operator=(const StreamDigest &) = delete;

    // Room for the next block (kBlockBytes); what is placed there counts once commit() is called.
    char *blockBuffer()
    {
        if (kSlabBytes - m_slabs[m_currentSlab].usedBytes < TWVerifiedCopy::kBlockBytes)
            submitCurrent();
        Slab &slab = m_slabs[m_currentSlab];
        return slab.bytes.data() + slab.usedBytes;
    }
    void commit(std::size_t sizeBytes) { m_slabs[m_currentSlab].usedBytes += sizeBytes; }

    // Digest text of every byte committed.
    QString finish()
    {
        if (m_slabs[m_currentSlab].usedBytes > 0)
            submitCurrent();
        stop();
        return m_digest.finishHex();
    }

private:
    struct Slab
    {
        std::vector<char> bytes;
        std::size_t usedBytes = 0;
    };

    void submitCurrent()
    {
        if (!m_thread.joinable()) {
            Slab &slab = m_slabs[m_currentSlab];
            m_digest.update(slab.bytes.data(), slab.usedBytes);
            slab.usedBytes = 0;
            return;
        }
        std::unique_lock lock(m_mutex);
        m_filledSlabs.push_back(m_currentSlab);
        m_workAvailable.notify_one();
        m_slabFreed.wait(lock, [this] { return !m_freeSlabs.empty(); });
        m_currentSlab = m_freeSlabs.front();
        m_freeSlabs.pop_front();
    }

    void run()
    {
        for (;;) {
            int index = -1;
            {
                std::unique_lock lock(m_mutex);
                m_workAvailable.wait(lock, [this] { return !m_filledSlabs.empty() || m_stopping; });
                if (m_filledSlabs.empty())
                    return;
                index = m_filledSlabs.front();
                m_filledSlabs.pop_front();
            }
            Slab &slab = m_slabs[static_cast<std::size_t>(index)];
            m_digest.update(slab.bytes.data(), slab.usedBytes);
            slab.usedBytes = 0;
            {
                const std::lock_guard lock(m_mutex);
                m_freeSlabs.push_back(index);
            }
            m_slabFreed.notify_one();
        }
    }

    void stop()
    {
        if (!m_thread.joinable())
            return;
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_workAvailable.notify_one();
        m_thread.join();
    }

    TWDigestContext m_digest;
    std::vector<Slab> m_slabs;
    int m_currentSlab = 0;
    std::mutex m_mutex;
    std::condition_variable m_workAvailable;
    std::condition_variable m_slabFreed;
    std::deque<int> m_filledSlabs;
    std::deque<int> m_freeSlabs;
    bool m_stopping = false;
    std::thread m_thread;
};

struct Destination
{
    QString path;
    FileDescriptor file;
    std::unique_ptr<StreamDigest> digest;
    // Not written whole: a short write, a failed seek or read-back, a failed close, or the file vanished.
    bool incomplete = false;
};

bool defaultCreateDirectory(const QString &folder)
{
    return QDir().mkpath(folder);
}

// The file at the path is still the one written through the descriptor.
bool isStillAtPath(const Destination &destination)
{
    struct stat opened = {};
    struct stat atPath = {};
    if (::fstat(destination.file.get(), &opened) != 0 || opened.st_nlink == 0)
        return false;
    if (::stat(nativePath(destination.path).constData(), &atPath) != 0)
        return false;
    return opened.st_dev == atPath.st_dev && opened.st_ino == atPath.st_ino;
}

// Dates, permissions, owner and Finder information of the source applied to a destination.
bool applyAttributes(const struct stat &source, const QString &sourcePath, const QString &destinationPath)
{
    const QByteArray destination = nativePath(destinationPath);
    bool applied = true;
    struct stat current = {};
    if (::stat(destination.constData(), &current) != 0)
        return false;
    if ((current.st_uid != source.st_uid || current.st_gid != source.st_gid)
        && ::chown(destination.constData(), source.st_uid, source.st_gid) != 0)
        applied = false;
    if (::chmod(destination.constData(), source.st_mode & 07777) != 0)
        applied = false;

    const QByteArray sourceNative = nativePath(sourcePath);
    const ssize_t infoBytes = ::getxattr(sourceNative.constData(), kFinderInfoAttribute, nullptr, 0);
    if (infoBytes > 0) {
        std::vector<char> info(static_cast<std::size_t>(infoBytes));
        const ssize_t readBytes = ::getxattr(sourceNative.constData(), kFinderInfoAttribute, info.data(), info.size());
        if (readBytes > 0
            && ::setxattr(
                   destination.constData(), kFinderInfoAttribute, info.data(), static_cast<std::size_t>(readBytes), 0)
                   != 0
            && errno != ENOTSUP)
            applied = false;
    }

    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (::utimensat(AT_FDCWD, destination.constData(), times, 0) != 0)
        applied = false;
    return applied;
}

TWDigestContext::Algorithm algorithmFor(int verificationType)
{
    switch (verificationType) {
    case TWVerifiedCopy::kVerificationMD5:
        return TWDigestContext::Algorithm::MD5;
    case TWVerifiedCopy::kVerificationSHA1:
        return TWDigestContext::Algorithm::SHA1;
    default:
        return TWDigestContext::Algorithm::Invalid;
    }
}

} // namespace

bool TWVerifiedCopy::copyFileWithProgress(const QString &source,
                                          const QStringList &destinations,
                                          int verificationType,
                                          TWFileCopyDelegate *delegate,
                                          const QVariant &object,
                                          const QVariant &object2,
                                          const CreateDirectoryFunction &createDirectory)
{
    const QByteArray sourceNative = nativePath(source);
    struct stat sourceStat = {};
    if (source.isEmpty() || ::stat(sourceNative.constData(), &sourceStat) != 0) {
        logSystem(QStringLiteral("Error: File %@ doesn't exist. Aborting copy process..."), source);
        return false;
    }
    if (destinations.isEmpty()) {
        logSystem(QStringLiteral("Error: You must have at least one destination. Aborting copy process..."));
        return false;
    }
    for (const QString &destination : destinations) {
        const QString folder = QFileInfo(destination).path();
        if (QFileInfo::exists(folder))
            continue;
        const bool created = createDirectory ? createDirectory(folder) : defaultCreateDirectory(folder);
        if (!created) {
            logSystem(QStringLiteral("Unable to copy file %@ - destination directory %@ doesn't exist. Aborting copy "
                                     "process..."),
                      source,
                      folder);
            return false;
        }
    }

    QVariantMap settings;
    settings.insert(QStringLiteral("source"), source);
    settings.insert(QStringLiteral("destinations"), destinations);
    settings.insert(QStringLiteral("operationtype"), QStringLiteral("copy"));
    if (delegate)
        settings.insert(QStringLiteral("delegate"), QVariant::fromValue(delegate));
    if (object.isValid())
        settings.insert(QStringLiteral("object"), object);
    if (object2.isValid())
        settings.insert(QStringLiteral("object2"), object2);

    FileDescriptor sourceFile(::open(sourceNative.constData(), O_RDONLY | O_CLOEXEC));
    if (!sourceFile.isOpen()) {
        logSystem(QStringLiteral("Error: Unable to read source file %@. Aborting copy process..."), source);
        return false;
    }
    ::posix_fadvise(sourceFile.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    struct stat openedStat = {};
    const std::uint64_t sourceSizeBytes
        = ::fstat(sourceFile.get(), &openedStat) == 0 ? static_cast<std::uint64_t>(openedStat.st_size) : 0;

    const TWDigestContext::Algorithm algorithm = algorithmFor(verificationType);
    const bool verifying = algorithm != TWDigestContext::Algorithm::Invalid;

    // Opening a destination empties it: a destination that is the source itself (the same path, a link or a
    // hard link to it) would destroy the only copy of the footage, so it is refused before anything is opened.
    for (const QString &path : destinations) {
        struct stat existing = {};
        if (::stat(nativePath(path).constData(), &existing) == 0 && existing.st_dev == openedStat.st_dev
            && existing.st_ino == openedStat.st_ino) {
            logSystem(
                QStringLiteral("Error: destination %@ is the source file %@. Aborting copy process..."), path, source);
            return false;
        }
    }

    std::vector<Destination> targets;
    targets.reserve(static_cast<std::size_t>(destinations.size()));
    for (const QString &path : destinations) {
        Destination destination;
        destination.path = path;
        destination.file
            = FileDescriptor(::open(nativePath(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!destination.file.isOpen()) {
            logSystem(QStringLiteral("Error: Unable to open destination file %@. Aborting copy process..."), path);
            return false;
        }
        targets.push_back(std::move(destination));
    }

    std::unique_ptr<StreamDigest> sourceDigest;
    std::vector<char> plainBlock;
    try {
        if (verifying) {
            for (Destination &destination : targets)
                destination.digest = std::make_unique<StreamDigest>(algorithm);
            sourceDigest = std::make_unique<StreamDigest>(algorithm);
        } else {
            plainBlock.resize(kBlockBytes);
        }
    } catch (const std::bad_alloc &) {
        logSystem(QStringLiteral("Error copying file %@ - out of memory"), source);
        return false;
    }

    std::uint64_t copiedBytes = 0;
    std::uint64_t reportedBytes = 0;
    bool stopped = false;
    bool sourceReadFailed = false;
    for (;;) {
        char *block = verifying ? sourceDigest->blockBuffer() : plainBlock.data();
        const TransferResult read = readFully(sourceFile.get(), block, kBlockBytes);
        const std::size_t blockBytes = read.sizeBytes;
        if (blockBytes == 0)
            logSystem(QStringLiteral("%@ returned 0 bytes"), source);
        if (verifying)
            sourceDigest->commit(blockBytes);

        for (Destination &destination : targets) {
            if (blockBytes == 0)
                break;
            const int fd = destination.file.get();
            const off_t position = ::lseek(fd, 0, SEEK_CUR);
            const int positionErrorNumber = position < 0 ? errno : 0;
            const TransferResult written = writeFully(fd, block, blockBytes);
            if (written.sizeBytes < blockBytes) {
                logSystem(QStringLiteral("Error writing file %@: %i"), destination.path, written.errorNumber);
                destination.incomplete = true;
            }
            if (!verifying)
                continue;
            if (position < 0 || ::lseek(fd, position, SEEK_SET) != position) {
                const int errorNumber = position < 0 ? positionErrorNumber : errno;
                logSystem(QStringLiteral("Error: unable to seek within file %@"), destination.path);
                logSystem(QStringLiteral("cur pos: %llu"), copiedBytes);
                logSystem(QStringLiteral("read size: %i"), static_cast<int>(blockBytes));
                logSystem(QStringLiteral("errno: %i"), errorNumber);
                logSystem(QStringLiteral("err: %i"), written.failed ? 1 : 0);
                destination.incomplete = true;
                continue;
            }
            const TransferResult readBack = readFully(fd, destination.digest->blockBuffer(), blockBytes);
            destination.digest->commit(readBack.sizeBytes);
            if (readBack.sizeBytes < blockBytes)
                destination.incomplete = true;
        }

        copiedBytes += blockBytes;
        if (delegate && copiedBytes - reportedBytes >= kProgressIntervalBytes) {
            reportedBytes = copiedBytes;
            delegate->fileCopyBytesWritten(copiedBytes, settings);
            if (!delegate->fileCopyShouldContinue(settings)) {
                stopped = true;
                break;
            }
        }
        sourceReadFailed = read.failed;
        if (read.failed || blockBytes < kBlockBytes)
            break;
    }

    if (!stopped) {
        for (Destination &destination : targets) {
            if (!destination.incomplete && !isStillAtPath(destination))
                destination.incomplete = true;
        }
    }
    sourceFile.close();
    for (Destination &destination : targets) {
        if (!destination.file.close())
            destination.incomplete = true;
    }

    if (stopped)
        return false;
    if (sourceReadFailed || copiedBytes < sourceSizeBytes) {
        logSystem(QStringLiteral("Error: copied file size does not match original source %@"), source);
        return false;
    }
    if (delegate)
        delegate->fileCopyBytesWritten(copiedBytes, settings);

    const QString destChecksumKey = QStringLiteral("destChecksum");
    QString sourceChecksum;
    if (verifying) {
        sourceChecksum = sourceDigest->finish();
        settings.insert(QStringLiteral("sourceChecksum"), sourceChecksum);
    }
    QStringList destinationChecksums;
    bool unreportedFailure = false;
    for (Destination &destination : targets) {
        QString checksum;
        if (verifying) {
            checksum = destination.digest->finish();
            destinationChecksums.append(checksum);
        }
        if (destination.incomplete)
            logSystem(QStringLiteral("Error: destination file %@ was not written completely"), destination.path);
        const bool differs = verifying && checksum != sourceChecksum;
        if (!differs && !destination.incomplete)
            continue;
        bool taken = false;
        if (delegate) {
            const QVariant previousChecksum = settings.value(destChecksumKey);
            if (verifying)
                settings.insert(destChecksumKey, checksum);
            taken = delegate->fileCopyVerificationFailed(settings, destination.path);
            if (!taken && verifying) {
                if (previousChecksum.isValid())
                    settings.insert(destChecksumKey, previousChecksum);
                else
                    settings.remove(destChecksumKey);
            }
        }
        if (!taken && destination.incomplete)
            unreportedFailure = true;
    }
    if (verifying)
        settings.insert(QStringLiteral("destChecksums"), destinationChecksums);
    if (unreportedFailure)
        return false;

    struct stat attributes = {};
    if (::stat(sourceNative.constData(), &attributes) != 0) {
        logSystem(QStringLiteral("Error getting metadata for file %@"), source);
    } else {
        for (const QString &path : destinations) {
            if (!applyAttributes(attributes, source, path))
                logSystem(QStringLiteral("Error setting metadata for file %@"), path);
        }
    }

    if (delegate)
        delegate->fileCopyFinished(settings);
    return true;
}

bool TWVerifiedCopy::copyFileWithProgress(const QString &source,
                                          const QString &destination,
                                          TWFileCopyDelegate *delegate,
                                          const QVariant &object,
                                          const QVariant &object2)
{
    return copyFileWithProgress(source, QStringList{destination}, kVerificationNone, delegate, object, object2);
}

bool TWVerifiedCopy::copyFileWithProgress(const QString &source,
                                          const QString &destination,
                                          TWFileCopyDelegate *delegate,
                                          const QVariant &object)
{
    return copyFileWithProgress(source, destination, delegate, object, QVariant());
}

QString TWVerifiedCopy::md5HashWithContext(TWDigestContext context)
{
    if (context.algorithm() != TWDigestContext::Algorithm::MD5)
        return {};
    return context.finishHex();
}

QString TWVerifiedCopy::sha1HashWithContext(TWDigestContext context)
{
    if (context.algorithm() != TWDigestContext::Algorithm::SHA1)
        return {};
    return context.finishHex();
}
