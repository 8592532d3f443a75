/*
 * Checks a copy request on the calling thread, then copies a file, link or folder tree on a
 * detached thread that holds a shared pointer to the operation. That thread counts the tree for
 * the totals, copies it recursively and removes what it made if the copy fails or is cancelled.
 * Reports pass through one delivery step to the main thread and are dropped while the operation is
 * not scheduled, so schedule before starting. Atomic flags carry scheduling, start and
 * cancellation between threads, a mutex guards the callback and client information, and only the
 * copying thread touches the report times.
 */
#include "AsyncFileOperation.h"

#include "MainThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr std::size_t kChunkBytes = 1048576;

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// The steady clock keeps intervals and throughput right when the system time is changed during a
// copy.
std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sorted names of a folder's items (without "." and "..").
QStringList folderItems(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Adds the item and everything below it to the totals: a folder holding files of 10 and 20 bytes
// adds 3 objects and 30 bytes. Links count as objects but are not followed, and an item that
// cannot be examined adds nothing.
void countItems(const QString &path, std::uint64_t &bytes, std::uint64_t &objects)
{
    struct stat info = {};
    if (::lstat(native(path).constData(), &info) != 0)
        return;
    ++objects;
    if (S_ISREG(info.st_mode))
        bytes += static_cast<std::uint64_t>(info.st_size);
    else if (S_ISDIR(info.st_mode)) {
        for (const QString &name : folderItems(path))
            countItems(path + QLatin1Char('/') + name, bytes, objects);
    }
}

// Masking with 07777 drops the file type bits, so 0100644 becomes 0644. Both calls follow links,
// so this is used for files and folders only; their failures do not fail the copy.
void applyModeAndTimes(const QByteArray &destination, const struct stat &source)
{
    ::chmod(destination.constData(), source.st_mode & 07777);
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    ::utimensat(AT_FDCWD, destination.constData(), times, 0);
}

} // namespace

std::shared_ptr<AsyncFileOperation> AsyncFileOperation::create()
{
    return std::make_shared<AsyncFileOperation>(Key());
}

int AsyncFileOperation::scheduleWithMainRunLoop()
{
    m_scheduled.store(true);
    return 0;
}

int AsyncFileOperation::unscheduleFromRunLoop()
{
    // The exchange tells whether the operation was scheduled, so a second call in a row answers
    // EINVAL.
    return m_scheduled.exchange(false) ? 0 : EINVAL;
}

QVariantMap AsyncFileOperation::clientInfo() const
{
    const std::lock_guard lock(m_mutex);
    return m_clientInfo;
}

int AsyncFileOperation::copyObjectAsync(const QString &source,
                                        const QString &destinationFolder,
                                        const QString &destinationName,
                                        double statusIntervalSeconds,
                                        StatusCallback callback,
                                        const QVariantMap &clientInfo)
{
    struct stat info = {};
    if (source.isEmpty() || ::lstat(native(source).constData(), &info) != 0)
        return ENOENT;
    if (::stat(native(destinationFolder).constData(), &info) != 0)
        return ENOENT;
    if (!S_ISDIR(info.st_mode))
        return ENOTDIR;
    if (destinationName.isEmpty() || destinationName.contains(QLatin1Char('/')))
        return EINVAL;
    // A folder copied into itself would never end.
    const QString sourceCanonical = QFileInfo(source).canonicalFilePath();
    // Canonical paths reveal a folder reached through a link or "..". The added slash keeps /a/bc
    // from being taken for a folder inside /a/b.
    const QString folderCanonical = QFileInfo(destinationFolder).canonicalFilePath();
    if (folderCanonical == sourceCanonical || folderCanonical.startsWith(sourceCanonical + QLatin1Char('/')))
        return EINVAL;
    // Claimed only after the checks, so a refused request leaves the operation usable. Once a copy
    // has started the flag stays set, even after completion: each operation serves one copy.
    if (m_started.exchange(true))
        return EBUSY;
    {
        // Stored before the thread starts, so that its first report already finds the callback.
        const std::lock_guard lock(m_mutex);
        m_callback = std::move(callback);
        m_clientInfo = clientInfo;
    }
    const QString destination = destinationFolder + QLatin1Char('/') + destinationName;
    try {
        std::thread([self = shared_from_this(), source, destination, statusIntervalSeconds] {
            self->run(source, destination, statusIntervalSeconds);
        }).detach();
    } catch (const std::system_error &) {
        m_started.store(false);
        return EAGAIN;
    }
    return 0;
}

void AsyncFileOperation::run(const QString &source, const QString &destination, double statusIntervalSeconds)
{
    Progress progress;
    countItems(source, progress.totalBytes, progress.totalObjects);
    // Taken after counting, so the time spent on a large tree's count does not lower the
    // throughput.
    m_startMs = nowMs();
    m_lastReportMs = m_startMs;
    // Tells a copy that failed halfway from one refused because the destination already existed;
    // only the former may be removed.
    bool made = false;
    int error = copyItem(source, destination, progress, statusIntervalSeconds, &made);
    // A cancel that arrives after the last check inside the copy still counts, and the finished
    // item is removed.
    if (error == 0 && m_cancelled.load())
        error = ECANCELED;
    if (error != 0 && made) {
        // Whatever this copy made goes again; an item that was there before is never touched.
        const QByteArray path = native(destination);
        struct stat info = {};
        if (::lstat(path.constData(), &info) == 0) {
            if (S_ISDIR(info.st_mode))
                QDir(destination).removeRecursively();
            else
                ::unlink(path.constData());
        }
    }
    // Forced, so that the final counts are reported even when the last interval has not passed.
    if (error == 0)
        reportIfDue(progress, statusIntervalSeconds, true);
    deliver(StageComplete, error, {});
}

int AsyncFileOperation::copyItem(
    const QString &source, const QString &destination, Progress &progress, double statusIntervalSeconds, bool *made)
{
    if (m_cancelled.load())
        return ECANCELED;
    const QByteArray sourcePath = native(source);
    const QByteArray destinationPath = native(destination);
    struct stat info = {};
    if (::lstat(sourcePath.constData(), &info) != 0)
        return errno;

    if (S_ISLNK(info.st_mode)) {
        // Some file systems give a link's size as 0, hence the fallback. The extra byte is for the
        // terminator, which readlink does not write: an 11-byte target gets 12 bytes, with the
        // zero at index 11.
        std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlink(sourcePath.constData(), target.data(), target.size() - 1);
        if (length < 0)
            return errno;
        target[static_cast<std::size_t>(length)] = '\0';
        if (::symlink(target.data(), destinationPath.constData()) != 0)
            return errno;
        if (made)
            *made = true;
        ++progress.objectsCompleted;
        return 0;
    }

    if (S_ISDIR(info.st_mode)) {
        // Fails with EEXIST when anything has this name. The owner-only mode lets the items be
        // created even if the source folder is read-only.
        if (::mkdir(destinationPath.constData(), 0700) != 0)
            return errno;
        if (made)
            *made = true;
        for (const QString &name : folderItems(source)) {
            // Items inside pass no flag, because removing the top folder takes them along. The
            // first error ends the whole tree.
            const int error = copyItem(source + QLatin1Char('/') + name,
                                       destination + QLatin1Char('/') + name,
                                       progress,
                                       statusIntervalSeconds,
                                       nullptr);
            if (error != 0)
                return error;
        }
        // Comes after the items, since creating them would change the folder's modification time
        // and a read-only mode would block them.
        applyModeAndTimes(destinationPath, info);
        ++progress.objectsCompleted;
        reportIfDue(progress, statusIntervalSeconds, false);
        return 0;
    }

    // Refused before opening, as opening a FIFO could wait forever. One such item fails the whole
    // folder.
    if (!S_ISREG(info.st_mode))
        return ENOTSUP;
    const int input = ::open(sourcePath.constData(), O_RDONLY | O_CLOEXEC);
    if (input < 0)
        return errno;
    // O_EXCL makes an existing item an error instead of overwriting it, and the file stays private
    // to its owner until its final mode is set.
    const int output = ::open(destinationPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (output < 0) {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(input);
        return error;
    }
    if (made)
        *made = true;
    int error = 0;
    std::vector<char> buffer(kChunkBytes);
    for (;;) {
        // Checked before each chunk, so a cancel waits for at most one chunk's read and write.
        if (m_cancelled.load()) {
            error = ECANCELED;
            break;
        }
        const ssize_t readBytes = ::read(input, buffer.data(), buffer.size());
        if (readBytes < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (readBytes == 0)
            break;
        // A write may take only part of the chunk: if 600 of 1000 bytes are taken, the next call
        // starts at offset 600 with 400 left. A write of 0 bytes becomes ENOSPC, which keeps the
        // loop from spinning.
        for (ssize_t doneBytes = 0; doneBytes < readBytes && error == 0;) {
            const ssize_t writtenBytes
                = ::write(output, buffer.data() + doneBytes, static_cast<std::size_t>(readBytes - doneBytes));
            if (writtenBytes < 0 && errno == EINTR)
                continue;
            if (writtenBytes <= 0)
                error = writtenBytes < 0 ? errno : ENOSPC;
            else
                doneBytes += writtenBytes;
        }
        if (error != 0)
            break;
        progress.bytesCompleted += static_cast<std::uint64_t>(readBytes);
        reportIfDue(progress, statusIntervalSeconds, false);
    }
    ::close(input);
    // Closing can reveal a delayed write error; an earlier error is kept.
    if (::close(output) != 0 && error == 0)
        error = errno;
    if (error == 0) {
        applyModeAndTimes(destinationPath, info);
        ++progress.objectsCompleted;
    }
    return error;
}

void AsyncFileOperation::reportIfDue(const Progress &progress, double statusIntervalSeconds, bool force)
{
    const std::int64_t now = nowMs();
    // An interval of 0.5 holds reports back until 500 ms have passed; 0 lets every call through.
    if (!force && static_cast<double>(now - m_lastReportMs) < statusIntervalSeconds * 1000.0)
        return;
    m_lastReportMs = now;
    const double elapsedSeconds = static_cast<double>(now - m_startMs) / 1000.0;
    QVariantMap status;
    status.insert(kBytesCompletedKey, static_cast<qulonglong>(progress.bytesCompleted));
    status.insert(kTotalBytesKey, static_cast<qulonglong>(progress.totalBytes));
    status.insert(kObjectsCompletedKey, static_cast<qulonglong>(progress.objectsCompleted));
    status.insert(kTotalObjectsKey, static_cast<qulonglong>(progress.totalObjects));
    // 3145728 bytes after 1500 ms give 2097152 per second; the test avoids dividing by zero in the
    // first millisecond.
    status.insert(kThroughputKey,
                  elapsedSeconds > 0.0 ? static_cast<double>(progress.bytesCompleted) / elapsedSeconds : 0.0);
    deliver(StageRunning, 0, status);
}

void AsyncFileOperation::deliver(int stage, int error, const QVariantMap &status)
{
    if (!m_scheduled.load())
        return;
    MainThread::perform(
        [self = shared_from_this(), stage, error, status] {
            StatusCallback callback;
            {
                // The callback is copied under the lock but called without it, since it may call
                // clientInfo(), which takes the same mutex.
                const std::lock_guard lock(self->m_mutex);
                callback = self->m_callback;
            }
            // Checked again because the operation may have been unscheduled while the report was
            // waiting.
            if (self->m_scheduled.load() && callback)
                callback(*self, stage, error, status);
        },
        false);
}

} // namespace platform
