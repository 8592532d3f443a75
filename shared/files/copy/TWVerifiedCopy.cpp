#include "TWVerifiedCopy.h"

#include "FileDescriptor.h"
#include "Format.h"
#include "SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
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

// The digest of streams of blocks, one stream after another, computed on a thread of its own so that the reading
// thread only moves bytes. Blocks are placed straight into slabs of several blocks; a full slab goes to the
// digesting thread and the next free one takes its place, so the digest sees the blocks in order without being
// copied again. A copy job keeps its digests from file to file: the slabs are allocated once, when first used,
// and the thread starts with the first full slab and stays, so a stream shorter than a slab (a small file) is
// digested where it is finished and costs neither a thread nor a buffer of its own. When no thread can be
// started, the reading thread digests each slab itself.
class StreamDigest
{
public:
    static constexpr int kSlabCount = 4;

    // Blocks of up to blockBytes each, blocksPerSlab of them to a slab.
    StreamDigest(std::size_t blockBytes, std::size_t blocksPerSlab)
        : m_digest(TWDigestContext::Algorithm::Invalid)
        , m_blockBytes(blockBytes)
        , m_slabBytes(blockBytes * blocksPerSlab)
    {
        for (int index = 0; index < kSlabCount; ++index) {
            m_slabs.push_back(Slab{});
            if (index > 0)
                m_freeSlabs.push_back(index);
        }
    }
    ~StreamDigest() { stop(); }
    StreamDigest(const StreamDigest &) = delete;
    StreamDigest &operator=(const StreamDigest &) = delete;

    // Starts a stream; what an earlier stream left unfinished is dropped.
    void begin(TWDigestContext::Algorithm algorithm)
    {
        waitDigested();
        m_digest = TWDigestContext(algorithm);
        m_slabs[m_currentSlab].usedBytes = 0;
        m_submitted = false;
    }

    // Room for the next block (blockBytes); what is placed there counts once commit() is called.
    char *blockBuffer()
    {
        if (m_slabBytes - m_slabs[m_currentSlab].usedBytes < m_blockBytes)
            submitCurrent();
        Slab &slab = m_slabs[m_currentSlab];
        if (!slab.bytes)
            slab.bytes = std::make_unique_for_overwrite<char[]>(m_slabBytes);
        return slab.bytes.get() + slab.usedBytes;
    }
    void commit(std::size_t sizeBytes) { m_slabs[m_currentSlab].usedBytes += sizeBytes; }

    // Digest text of every byte committed since begin().
    QString finish()
    {
        Slab &last = m_slabs[m_currentSlab];
        if (last.usedBytes > 0 && m_submitted) {
            submitCurrent();
        } else if (last.usedBytes > 0) {
            m_digest.update(last.bytes.get(), last.usedBytes);
            last.usedBytes = 0;
        }
        waitDigested();
        return m_digest.finishHex();
    }

private:
    struct Slab
    {
        std::unique_ptr<char[]> bytes;
        std::size_t usedBytes = 0;
    };

    void submitCurrent()
    {
        if (!m_thread.joinable() && !m_threadFailed) {
            try {
                m_thread = std::thread(&StreamDigest::run, this);
            } catch (const std::system_error &) {
                m_threadFailed = true; // digested on the reading thread instead
            }
        }
        if (!m_thread.joinable()) {
            Slab &slab = m_slabs[m_currentSlab];
            m_digest.update(slab.bytes.get(), slab.usedBytes);
            slab.usedBytes = 0;
            return;
        }
        m_submitted = true;
        std::unique_lock lock(m_mutex);
        m_filledSlabs.push_back(m_currentSlab);
        ++m_pendingSlabs;
        m_workAvailable.notify_one();
        m_slabFreed.wait(lock, [this] { return !m_freeSlabs.empty(); });
        m_currentSlab = m_freeSlabs.front();
        m_freeSlabs.pop_front();
    }

    // Returns once the thread digested every slab handed to it.
    void waitDigested()
    {
        if (!m_thread.joinable())
            return;
        std::unique_lock lock(m_mutex);
        m_slabFreed.wait(lock, [this] { return m_pendingSlabs == 0; });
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
            m_digest.update(slab.bytes.get(), slab.usedBytes);
            slab.usedBytes = 0;
            {
                const std::lock_guard lock(m_mutex);
                m_freeSlabs.push_back(index);
                --m_pendingSlabs;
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
    std::size_t m_blockBytes = 0;
    std::size_t m_slabBytes = 0;
    std::vector<Slab> m_slabs;
    int m_currentSlab = 0;
    // Whether this stream handed slabs to the thread (then its last slab goes there too, in order).
    bool m_submitted = false;
    std::mutex m_mutex;
    std::condition_variable m_workAvailable;
    std::condition_variable m_slabFreed;
    std::deque<int> m_filledSlabs;
    std::deque<int> m_freeSlabs;
    int m_pendingSlabs = 0;
    bool m_stopping = false;
    bool m_threadFailed = false;
    std::thread m_thread;
};

// Read-back blocks come from the disk: larger than the copy's, so that each read asks for more at once.
constexpr std::size_t kReadBackBlockBytes = 128 * 1024;
constexpr std::size_t kReadBackBlocksPerSlab = 4;
// Files from this size on are read back from destinations on different devices in parallel.
constexpr std::uint64_t kParallelReadBackBytes = 8 * 1024 * 1024;

struct Destination
{
    QString path;
    FileDescriptor file;
    dev_t device = 0;
    // Not written whole: a short write, a failed flush or read-back, or the file vanished.
    bool incomplete = false;
    // The digest of what the disk gives back (with verification).
    QString checksum;
};

bool defaultCreateDirectory(const QString &folder)
{
    return QDir().mkpath(folder);
}

int defaultOpenDestination(const QString &path)
{
    return ::open(nativePath(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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

// Dates, permissions (never set-uid, set-gid or sticky), owner and Finder information of the source, applied
// through the destination's descriptor.
bool applyAttributes(const struct stat &source, const QString &sourcePath, int destination)
{
    bool applied = true;
    struct stat current = {};
    if (::fstat(destination, &current) != 0)
        return false;
    if ((current.st_uid != source.st_uid || current.st_gid != source.st_gid)
        && ::fchown(destination, source.st_uid, source.st_gid) != 0)
        applied = false;
    if (::fchmod(destination, source.st_mode & 0777) != 0)
        applied = false;

    const QByteArray sourceNative = nativePath(sourcePath);
    const ssize_t infoBytes = ::lgetxattr(sourceNative.constData(), kFinderInfoAttribute, nullptr, 0);
    if (infoBytes > 0) {
        std::vector<char> info(static_cast<std::size_t>(infoBytes));
        const ssize_t readBytes = ::lgetxattr(sourceNative.constData(), kFinderInfoAttribute, info.data(), info.size());
        if (readBytes > 0
            && ::fsetxattr(destination, kFinderInfoAttribute, info.data(), static_cast<std::size_t>(readBytes), 0) != 0
            && errno != ENOTSUP)
            applied = false;
    }

    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (::futimens(destination, times) != 0)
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

// Flushes a written destination to its disk, drops its cached pages and, with verification, reads it back whole
// from the disk into its digest. A flush or read that fails makes the destination incomplete.
void readBack(Destination &destination,
              TWDigestContext::Algorithm algorithm,
              std::uint64_t writtenBytes,
              const std::function<bool()> &stopped,
              StreamDigest &digest)
{
    const int fd = destination.file.get();
    // EINVAL: a special file, which keeps nothing to flush; what it gives back decides.
    if (::fdatasync(fd) != 0 && errno != EINVAL) {
        logSystem(QStringLiteral("Error: unable to flush file %@: %@"),
                  destination.path,
                  QString::fromLocal8Bit(std::strerror(errno)));
        destination.incomplete = true;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (algorithm == TWDigestContext::Algorithm::Invalid)
        return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    digest.begin(algorithm);
    std::uint64_t offset = 0;
    // What was written is read back (a device may give more than that forever); a regular file that holds more
    // or less than that is not the copy.
    while (offset < writtenBytes) {
        if (stopped())
            return;
        char *block = digest.blockBuffer();
        const std::size_t wanted
            = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBackBlockBytes, writtenBytes - offset));
        const ssize_t got = ::pread(fd, block, wanted, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int errorNumber = errno;
            logSystem(QStringLiteral("Error: unable to seek within file %@"), destination.path);
            logSystem(QStringLiteral("cur pos: %llu"), offset);
            logSystem(QStringLiteral("read size: %i"), static_cast<int>(kReadBackBlockBytes));
            logSystem(QStringLiteral("errno: %i"), errorNumber);
            logSystem(QStringLiteral("err: %i"), 1);
            destination.incomplete = true;
            break;
        }
        if (got == 0)
            break;
        digest.commit(static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
    struct stat info = {};
    if (offset != writtenBytes
        || (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
            && static_cast<std::uint64_t>(info.st_size) != writtenBytes))
        destination.incomplete = true;
    destination.checksum = digest.finish();
}

} // namespace

struct TWVerifiedCopyQueue::Workers
{
    // The job's digests, kept from file to file: the sources' and the read-backs' (one per read-back under way).
    StreamDigest sourceDigest{TWVerifiedCopy::kBlockBytes, 8};
    std::mutex digestMutex;
    std::vector<std::unique_ptr<StreamDigest>> idleDigests;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> tasks;
    std::vector<std::thread> threads;
    int idle = 0;
    bool stopping = false;

    ~Workers()
    {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        for (std::thread &thread : threads)
            thread.join();
    }
    std::unique_ptr<StreamDigest> takeDigest()
    {
        {
            const std::lock_guard lock(digestMutex);
            if (!idleDigests.empty()) {
                std::unique_ptr<StreamDigest> digest = std::move(idleDigests.back());
                idleDigests.pop_back();
                return digest;
            }
        }
        return std::make_unique<StreamDigest>(kReadBackBlockBytes, kReadBackBlocksPerSlab);
    }
    void returnDigest(std::unique_ptr<StreamDigest> digest)
    {
        const std::lock_guard lock(digestMutex);
        idleDigests.push_back(std::move(digest));
    }
    // Runs the task on a worker; false when no worker could be started (the caller runs it).
    bool post(std::function<void()> task)
    {
        std::unique_lock lock(mutex);
        if (idle == 0 && threads.size() < static_cast<std::size_t>(TWVerifiedCopyQueue::kFilesInFlight)) {
            try {
                threads.emplace_back([this] { work(); });
            } catch (const std::system_error &) {
                if (threads.empty())
                    return false;
            }
        }
        tasks.push_back(std::move(task));
        lock.unlock();
        changed.notify_one();
        return true;
    }
    void work()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            changed.wait(lock, [this] { return stopping || !tasks.empty(); });
            --idle;
            if (tasks.empty())
                return;
            std::function<void()> task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }
};

struct TWVerifiedCopyQueue::File
{
    QString source;
    struct stat sourceStat = {};
    bool haveSourceStat = false;
    QVariantMap settings;
    TWFileCopyDelegate *delegate = nullptr;
    TWDigestContext::Algorithm algorithm = TWDigestContext::Algorithm::Invalid;
    QString sourceChecksum;
    std::uint64_t copiedBytes = 0;
    std::vector<Destination> targets;
    Completion done;
    std::atomic<bool> stopped{false};

    // Set by the worker when the read-back ended.
    std::mutex endMutex;
    std::condition_variable endChanged;
    bool readBackEnded = false;
    void markEnded()
    {
        {
            const std::lock_guard lock(endMutex);
            readBackEnded = true;
        }
        endChanged.notify_all();
    }
    bool hasEnded()
    {
        const std::lock_guard lock(endMutex);
        return readBackEnded;
    }
    void waitEnded()
    {
        std::unique_lock lock(endMutex);
        endChanged.wait(lock, [this] { return readBackEnded; });
    }
};

TWVerifiedCopyQueue::TWVerifiedCopyQueue(StopFunction stop)
    : m_stop(std::move(stop))
{}

TWVerifiedCopyQueue::~TWVerifiedCopyQueue()
{
    for (const std::unique_ptr<File> &file : m_files)
        file->stopped = true;
    for (const std::unique_ptr<File> &file : m_files)
        file->waitEnded();
    m_workers.reset();
}

bool TWVerifiedCopyQueue::copy(const QString &source,
                               const QStringList &destinations,
                               int verificationType,
                               TWFileCopyDelegate *delegate,
                               const QVariant &object,
                               const QVariant &object2,
                               const TWVerifiedCopy::CreateDirectoryFunction &createDirectory,
                               const TWVerifiedCopy::OpenDestinationFunction &openDestination,
                               Completion done)
{
    deliverReady(false, 0);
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

    auto file = std::make_unique<File>();
    file->source = source;
    file->delegate = delegate;
    file->done = std::move(done);
    QVariantMap &settings = file->settings;
    settings.insert(QStringLiteral("source"), source);
    settings.insert(QStringLiteral("destinations"), destinations);
    settings.insert(QStringLiteral("operationtype"), QStringLiteral("copy"));
    if (delegate)
        settings.insert(QStringLiteral("delegate"), QVariant::fromValue(delegate));
    if (object.isValid())
        settings.insert(QStringLiteral("object"), object);
    if (object2.isValid())
        settings.insert(QStringLiteral("object2"), object2);

    // Only a regular file is read, never what a link at its name points to, and a FIFO is never waited for.
    FileDescriptor sourceFile(::open(sourceNative.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat openedStat = {};
    if (!sourceFile.isOpen() || ::fstat(sourceFile.get(), &openedStat) != 0 || !S_ISREG(openedStat.st_mode)) {
        logSystem(QStringLiteral("Error: Unable to read source file %@. Aborting copy process..."), source);
        return false;
    }
    ::posix_fadvise(sourceFile.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::uint64_t sourceSizeBytes = static_cast<std::uint64_t>(openedStat.st_size);

    file->algorithm = algorithmFor(verificationType);
    const bool verifying = file->algorithm != TWDigestContext::Algorithm::Invalid;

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

    std::vector<Destination> &targets = file->targets;
    targets.reserve(static_cast<std::size_t>(destinations.size()));
    for (const QString &path : destinations) {
        Destination destination;
        destination.path = path;
        destination.file = FileDescriptor(openDestination ? openDestination(path) : defaultOpenDestination(path));
        struct stat opened = {};
        if (!destination.file.isOpen() || ::fstat(destination.file.get(), &opened) != 0) {
            logSystem(QStringLiteral("Error: Unable to open destination file %@. Aborting copy process..."), path);
            return false;
        }
        destination.device = opened.st_dev;
        targets.push_back(std::move(destination));
    }

    if (!m_workers)
        m_workers = std::make_unique<Workers>();
    StreamDigest &sourceDigest = m_workers->sourceDigest;
    std::vector<char> plainBlock;
    try {
        if (verifying)
            sourceDigest.begin(file->algorithm);
        else
            plainBlock.resize(TWVerifiedCopy::kBlockBytes);
    } catch (const std::bad_alloc &) {
        logSystem(QStringLiteral("Error copying file %@ - out of memory"), source);
        return false;
    }

    std::uint64_t copiedBytes = 0;
    std::uint64_t reportedBytes = 0;
    bool stopped = false;
    bool sourceReadFailed = false;
    bool everyDestinationFailed = false;
    for (;;) {
        char *block = verifying ? sourceDigest.blockBuffer() : plainBlock.data();
        const TransferResult read = readFully(sourceFile.get(), block, TWVerifiedCopy::kBlockBytes);
        const std::size_t blockBytes = read.sizeBytes;
        if (blockBytes == 0)
            logSystem(QStringLiteral("%@ returned 0 bytes"), source);
        if (verifying)
            sourceDigest.commit(blockBytes);

        // A destination that could not take a block gets no more of this file.
        everyDestinationFailed = true;
        for (Destination &destination : targets) {
            if (blockBytes > 0 && !destination.incomplete) {
                const TransferResult written = writeFully(destination.file.get(), block, blockBytes);
                if (written.sizeBytes < blockBytes) {
                    logSystem(QStringLiteral("Error writing file %@: %i"), destination.path, written.errorNumber);
                    destination.incomplete = true;
                }
            }
            everyDestinationFailed = everyDestinationFailed && destination.incomplete;
        }

        copiedBytes += blockBytes;
        if (delegate && copiedBytes - reportedBytes >= TWVerifiedCopy::kProgressIntervalBytes) {
            reportedBytes = copiedBytes;
            delegate->fileCopyBytesWritten(copiedBytes, settings);
            if (!delegate->fileCopyShouldContinue(settings)) {
                stopped = true;
                break;
            }
        }
        sourceReadFailed = read.failed;
        if (read.failed || blockBytes < TWVerifiedCopy::kBlockBytes || everyDestinationFailed)
            break;
    }
    file->haveSourceStat = ::fstat(sourceFile.get(), &file->sourceStat) == 0;
    sourceFile.close();

    if (stopped)
        return false;
    // When no destination took the file, each is reported as failed; otherwise a short read is the source's.
    if (!everyDestinationFailed && (sourceReadFailed || copiedBytes < sourceSizeBytes)) {
        logSystem(QStringLiteral("Error: copied file size does not match original source %@"), source);
        return false;
    }
    if (delegate)
        delegate->fileCopyBytesWritten(copiedBytes, settings);
    if (verifying)
        file->sourceChecksum = sourceDigest.finish();
    file->copiedBytes = copiedBytes;

    // The read-back: destinations on one device one after the other, those on different devices in parallel.
    File *raw = file.get();
    const auto readBackAll = [this, raw] {
        const std::function<bool()> stopRequested = [this, raw] {
            if (!raw->stopped && m_stop && m_stop())
                raw->stopped = true;
            return raw->stopped.load();
        };
        std::vector<std::vector<Destination *>> groups;
        for (Destination &destination : raw->targets) {
            auto group = std::find_if(groups.begin(), groups.end(), [&destination](const auto &members) {
                return members.front()->device == destination.device;
            });
            if (group == groups.end())
                groups.push_back({&destination});
            else
                group->push_back(&destination);
        }
        const auto readGroup = [this, raw, &stopRequested](const std::vector<Destination *> &members) {
            std::unique_ptr<StreamDigest> digest = m_workers->takeDigest();
            for (Destination *destination : members)
                readBack(*destination, raw->algorithm, raw->copiedBytes, stopRequested, *digest);
            m_workers->returnDigest(std::move(digest));
        };
        // A small file is read back from its devices in turn: the other files in flight keep them busy.
        std::vector<std::thread> others;
        for (std::size_t index = 1; index < groups.size(); ++index) {
            bool started = false;
            if (raw->copiedBytes >= kParallelReadBackBytes) {
                try {
                    others.emplace_back(readGroup, std::cref(groups[index]));
                    started = true;
                } catch (const std::system_error &) {
                    // Read on this thread instead.
                }
            }
            if (!started)
                readGroup(groups[index]);
        }
        readGroup(groups.front());
        for (std::thread &other : others)
            other.join();
        raw->markEnded();
    };
    // A destination that could not take the file is heard of before the next file is copied, so that the caller
    // can leave it out of them.
    const bool writeFailed
        = std::any_of(targets.begin(), targets.end(), [](const Destination &target) { return target.incomplete; });
    if (!m_workers->post(readBackAll))
        readBackAll();
    m_files.push_back(std::move(file));
    deliverReady(true, writeFailed ? 0 : kFilesInFlight);
    return true;
}

bool TWVerifiedCopyQueue::finish()
{
    deliverReady(true, 0);
    return !m_stopped;
}

void TWVerifiedCopyQueue::deliverReady(bool wait, std::size_t keep)
{
    while (!m_files.empty()) {
        File &front = *m_files.front();
        if (!front.hasEnded() && !(wait && m_files.size() > keep))
            break;
        front.waitEnded();
        const std::unique_ptr<File> file = std::move(m_files.front());
        m_files.pop_front();
        // Once read-backs were stopped, nobody hears of this file or the ones after it.
        if (file->stopped || m_stopped) {
            m_stopped = true;
            continue;
        }
        deliver(*file);
    }
}

void TWVerifiedCopyQueue::deliver(File &file)
{
    QVariantMap &settings = file.settings;
    TWFileCopyDelegate *delegate = file.delegate;
    const bool verifying = file.algorithm != TWDigestContext::Algorithm::Invalid;
    for (Destination &destination : file.targets) {
        if (!destination.incomplete && !isStillAtPath(destination))
            destination.incomplete = true;
    }

    const QString destChecksumKey = QStringLiteral("destChecksum");
    if (verifying)
        settings.insert(QStringLiteral("sourceChecksum"), file.sourceChecksum);
    QStringList destinationChecksums;
    bool unreportedFailure = false;
    for (Destination &destination : file.targets) {
        if (verifying)
            destinationChecksums.append(destination.checksum);
        if (destination.incomplete)
            logSystem(QStringLiteral("Error: destination file %@ was not written completely"), destination.path);
        const bool differs = verifying && destination.checksum != file.sourceChecksum;
        if (!differs && !destination.incomplete)
            continue;
        bool taken = false;
        if (delegate) {
            const QVariant previousChecksum = settings.value(destChecksumKey);
            if (verifying)
                settings.insert(destChecksumKey, destination.checksum);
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
    if (unreportedFailure) {
        if (file.done)
            file.done(false);
        return;
    }

    if (!file.haveSourceStat) {
        logSystem(QStringLiteral("Error getting metadata for file %@"), file.source);
    } else {
        for (Destination &destination : file.targets) {
            if (!applyAttributes(file.sourceStat, file.source, destination.file.get()))
                logSystem(QStringLiteral("Error setting metadata for file %@"), destination.path);
        }
    }
    for (Destination &destination : file.targets)
        destination.file.close();

    if (delegate)
        delegate->fileCopyFinished(settings);
    if (file.done)
        file.done(true);
}

bool TWVerifiedCopy::copyFileWithProgress(const QString &source,
                                          const QStringList &destinations,
                                          int verificationType,
                                          TWFileCopyDelegate *delegate,
                                          const QVariant &object,
                                          const QVariant &object2,
                                          const CreateDirectoryFunction &createDirectory,
                                          const OpenDestinationFunction &openDestination)
{
    TWVerifiedCopyQueue queue;
    bool copied = false;
    if (!queue.copy(source,
                    destinations,
                    verificationType,
                    delegate,
                    object,
                    object2,
                    createDirectory,
                    openDestination,
                    [&copied](bool answer) { copied = answer; }))
        return false;
    queue.finish();
    return copied;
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
