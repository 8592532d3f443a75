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
// destination in turn and, with verification, read back from it into a digest of its own; the source's digest
// and each destination's are compared when the copy ends. The file manager's copy operations of this kind
// forward here.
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
                                     const CreateDirectoryFunction &createDirectory = {});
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
