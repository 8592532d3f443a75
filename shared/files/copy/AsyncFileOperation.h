#pragma once

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

// An asynchronous copy of one item (a file, or a folder with everything in it) into a folder, done on a thread of
// its own and reported on the main thread: a status report of the running stage at a fixed interval, then one of
// the complete stage. An item already at the destination is never replaced; a copy that fails or is cancelled
// leaves nothing behind. Holders share the operation; it lives until its last report has been delivered.
class AsyncFileOperation : public std::enable_shared_from_this<AsyncFileOperation>
{
public:
    enum Stage { StageUndefined = 0, StagePreflighting = 1, StageRunning = 2, StageComplete = 3 };

    // Status entries of the running stage.
    static inline const QString kBytesCompletedKey = QStringLiteral("bytesCompleted");
    static inline const QString kTotalBytesKey = QStringLiteral("totalBytes");
    static inline const QString kObjectsCompletedKey = QStringLiteral("objectsCompleted");
    static inline const QString kTotalObjectsKey = QStringLiteral("totalObjects");
    static inline const QString kThroughputKey = QStringLiteral("throughput"); // bytes per second

    // operation, stage, error (0 or an errno value; ECANCELED after cancel()), status entries.
    using StatusCallback
        = std::function<void(AsyncFileOperation &operation, int stage, int error, const QVariantMap &status)>;

    static std::shared_ptr<AsyncFileOperation> create();

    // Made only through create().
    class Key
    {
        friend class AsyncFileOperation;
        Key() = default;
    };
    explicit AsyncFileOperation(Key) {}

    // Reports are delivered on the main thread while the operation is scheduled. Answer 0, or an errno value.
    int scheduleWithMainRunLoop();
    int unscheduleFromRunLoop();
    bool isScheduled() const { return m_scheduled.load(); }

    // Starts the copy of source to destinationFolder/destinationName. Answers 0 when it started, else an errno
    // value (a missing source or folder, an operation already started).
    int copyObjectAsync(const QString &source,
                        const QString &destinationFolder,
                        const QString &destinationName,
                        double statusIntervalSeconds,
                        StatusCallback callback,
                        const QVariantMap &clientInfo);
    // Stops a running copy; its complete stage follows with ECANCELED.
    void cancel() { m_cancelled.store(true); }

    QVariantMap clientInfo() const;

    AsyncFileOperation(const AsyncFileOperation &) = delete;
    AsyncFileOperation &operator=(const AsyncFileOperation &) = delete;

private:
    struct Progress
    {
        std::uint64_t bytesCompleted = 0;
        std::uint64_t totalBytes = 0;
        std::uint64_t objectsCompleted = 0;
        std::uint64_t totalObjects = 0;
    };
    void run(const QString &source, const QString &destination, double statusIntervalSeconds);
    // made is set once the item itself has been created at the destination.
    int copyItem(const QString &source,
                 const QString &destination,
                 Progress &progress,
                 double statusIntervalSeconds,
                 bool *made);
    void reportIfDue(const Progress &progress, double statusIntervalSeconds, bool force);
    void deliver(int stage, int error, const QVariantMap &status);

    std::atomic<bool> m_scheduled{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_cancelled{false};
    mutable std::mutex m_mutex;
    StatusCallback m_callback;
    QVariantMap m_clientInfo;
    std::int64_t m_startMs = 0;
    std::int64_t m_lastReportMs = 0;
};

} // namespace platform
