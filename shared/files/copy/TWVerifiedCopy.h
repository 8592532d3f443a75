#pragma once

#include "AsyncFileOperation.h"
#include "TWDigestContext.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

// Hears a verified copy. Every call is made synchronously on the copying thread and carries the copy's settings
// (one map per copy, the same object in every call; a delegate may add entries of its own). Every method is
// optional.
class TWFileCopyDelegate
{
public:
    virtual ~TWFileCopyDelegate() = default;

    // Bytes of the source copied so far to every destination: after every 41943040 bytes, and once at the end.
    virtual void fileCopyBytesWritten(std::uint64_t bytesWritten, QVariantMap &settings)
    {
        Q_UNUSED(bytesWritten);
        Q_UNUSED(settings);
    }
    // Asked after each progress report during the copy; false stops it.
    virtual bool fileCopyShouldContinue(QVariantMap &settings)
    {
        Q_UNUSED(settings);
        return true;
    }
    // A destination whose digest differs from the source's, or that was not written whole. With verification the
    // settings hold its digest under "destChecksum". Answer true to take the report; the default answers false,
    // which means nobody took it.
    virtual bool fileCopyVerificationFailed(QVariantMap &settings, const QString &file)
    {
        Q_UNUSED(settings);
        Q_UNUSED(file);
        return false;
    }
    // The copy ended well.
    virtual void fileCopyFinished(QVariantMap &settings) { Q_UNUSED(settings); }
};

Q_DECLARE_METATYPE(TWFileCopyDelegate *)

// Hears an asynchronous copy, on the main thread. The status holds "stage" (2 running, 3 complete), the copy's
// "source", "destination", "operationtype", "delegate", "object" and "object2", and while running the operation's
// status entries (bytes and items done and in all, throughput). The two-argument forms are preferred; by default
// they hand on to the one-argument forms. The delegate must outlive the copy.
class TWFileOperationDelegate
{
public:
    virtual ~TWFileOperationDelegate() = default;

    virtual void fileOperationProgress(const QVariantMap &status,
                                       const std::shared_ptr<platform::AsyncFileOperation> &fileOperation)
    {
        Q_UNUSED(fileOperation);
        fileOperationProgress(status);
    }
    virtual void fileOperationProgress(const QVariantMap &status) { Q_UNUSED(status); }
    virtual void fileOperationFinished(const QVariantMap &status,
                                       const std::shared_ptr<platform::AsyncFileOperation> &fileOperation)
    {
        Q_UNUSED(fileOperation);
        fileOperationFinished(status);
    }
    virtual void fileOperationFinished(const QVariantMap &status) { Q_UNUSED(status); }
};

Q_DECLARE_METATYPE(TWFileOperationDelegate *)

// The suite's central copy: one source read once, in blocks of 32768 bytes, each block written to every
// destination in turn. When the file is written, each destination is flushed to its disk (fdatasync: an error
// there makes it a failed destination), its cached pages are dropped, and with verification it is read back
// whole from the disk into a digest of its own, the destinations in parallel where they lie on different
// devices; the source's digest and each destination's are then compared. A destination that stored other bytes
// than it was given, or failed at write-back, is never reported as a good copy. Copies never carry set-uid,
// set-gid or sticky bits. The file manager's copy operations of this kind forward here.
//
// Settings keys: "source", "destinations", "operationtype" ("copy"), "delegate", "object", "object2" when given;
// "sourceChecksum", "destChecksum" and "destChecksums" with verification.
class TWVerifiedCopy
{
public:
    static constexpr int kVerificationNone = 0;
    static constexpr int kVerificationMD5 = 1;
    static constexpr int kVerificationSHA1 = 2;

    static constexpr std::size_t kBlockBytes = 32768;
    static constexpr std::uint64_t kProgressIntervalBytes = 41943040;

    // Makes a destination folder that is missing; answers whether it could. The default makes it with every
    // missing folder above it, as the user.
    using CreateDirectoryFunction = std::function<bool(const QString &folder)>;
    // Opens a destination file for reading and writing, created or emptied: a descriptor, or -1 with errno set.
    // The default opens the path (O_RDWR | O_CREAT | O_TRUNC); a caller that owns the destination folders opens
    // them beneath it, exclusively and without following links.
    using OpenDestinationFunction = std::function<int(const QString &destination)>;

    // Copies the source to every destination (each created or emptied). Answers true when the whole source was
    // read and written to every destination without the copy being stopped, and every destination that was not
    // written whole has been reported to the delegate; a digest mismatch is told only to the delegate. Problems
    // go to the system log. Verification: kVerificationNone, kVerificationMD5 or kVerificationSHA1 (any other
    // value copies without verification).
    static bool copyFileWithProgress(const QString &source,
                                     const QStringList &destinations,
                                     int verificationType,
                                     TWFileCopyDelegate *delegate,
                                     const QVariant &object = {},
                                     const QVariant &object2 = {},
                                     const CreateDirectoryFunction &createDirectory = {},
                                     const OpenDestinationFunction &openDestination = {});
    // One destination, no verification.
    static bool copyFileWithProgress(const QString &source,
                                     const QString &destination,
                                     TWFileCopyDelegate *delegate,
                                     const QVariant &object,
                                     const QVariant &object2);
    static bool copyFileWithProgress(const QString &source,
                                     const QString &destination,
                                     TWFileCopyDelegate *delegate,
                                     const QVariant &object);

    // Starts an asynchronous copy of the source (a file or a folder) to the destination path, whose status is
    // reported to the delegate on the main thread every second and once at the end. An item already at the
    // destination is not replaced. Answers true when the copy started.
    static bool copyFileWithProgressOld(const QString &source,
                                        const QString &destination,
                                        TWFileOperationDelegate *delegate,
                                        const QVariant &object,
                                        const QVariant &object2,
                                        const CreateDirectoryFunction &createDirectory = {});
    // Cancels an asynchronous copy; the delegate still hears its end.
    static void cancelFileOperation(const std::shared_ptr<platform::AsyncFileOperation> &fileOperation);
    // Called on the main thread with each status of an asynchronous copy started here.
    static void statusCallback(platform::AsyncFileOperation &fileOperation,
                               int stage,
                               int error,
                               const QVariantMap &status);

    // Finishes the digest handed in and answers its text; a null string for a context of another algorithm.
    static QString md5HashWithContext(TWDigestContext context);
    static QString sha1HashWithContext(TWDigestContext context);
};

// Verified copies of one file after another, in which the flush and read-back of a file from its destinations
// runs while the next files are copied (at most a few files behind). Each file's delegate calls are made on the
// thread that calls copy() and finish(): its progress and continuation questions during its copy(), its
// verification failures and its finish during a later copy() or finish(), in the order of the files. Used from
// one thread; the destructor abandons what is still being read back (nobody hears of it).
class TWVerifiedCopyQueue
{
public:
    // The answer the single copy would give, once the file's read-back ended and its delegate heard of it.
    using Completion = std::function<void(bool copied)>;
    // Asked while files are read back (on other threads): true stops the read-backs; the files still being
    // read back are abandoned without delegate calls.
    using StopFunction = std::function<bool()>;

    static constexpr int kFilesInFlight = 16;

    explicit TWVerifiedCopyQueue(StopFunction stop = {});
    ~TWVerifiedCopyQueue();
    TWVerifiedCopyQueue(const TWVerifiedCopyQueue &) = delete;
    TWVerifiedCopyQueue &operator=(const TWVerifiedCopyQueue &) = delete;

    // Copies the file as TWVerifiedCopy::copyFileWithProgress does and queues its read-back. False (done is never
    // called) when the copy failed or was stopped before the file was written: the single copy's false answers.
    // When a destination could not take every byte, the file's calls are made before this returns.
    bool copy(const QString &source,
              const QStringList &destinations,
              int verificationType,
              TWFileCopyDelegate *delegate,
              const QVariant &object,
              const QVariant &object2,
              const TWVerifiedCopy::CreateDirectoryFunction &createDirectory,
              const TWVerifiedCopy::OpenDestinationFunction &openDestination,
              Completion done);
    // Waits for every queued read-back and makes its calls. False when the stop function stopped them.
    bool finish();

private:
    struct File;
    struct Workers;
    void deliver(File &file);
    // Delivers the files at the front whose read-back ended; with wait, waits until at most `keep` are left.
    void deliverReady(bool wait, std::size_t keep);

    StopFunction m_stop;
    std::deque<std::unique_ptr<File>> m_files;
    bool m_stopped = false;
    // The threads that read files back, made as they are needed (at most one per file in flight), and the digests
    // of sources and read-backs: kept from file to file.
    std::unique_ptr<Workers> m_workers;
};
