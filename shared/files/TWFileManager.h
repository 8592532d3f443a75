#pragma once

#include <QColor>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <optional>
#include <sys/types.h>

// A file reference: the item a path named when it was made (its device and inode).
struct TWFileRef
{
    QString path;
    dev_t device = 0;
    ino_t inode = 0;
};

// Sends the file manager's refresh for an item; 0 on success. The desktops here watch the file system
// themselves, so nothing needs to be sent.
int SendFinderSyncEvent(const TWFileRef &ref);

// The suite's file operations. Changes are tried as the user first and, when the flag allows it and the failure was
// a refusal of rights (EACCES, EPERM), retried with administrator rights (TWAuthorization): an item in the way, a
// read-only volume or a missing item is no question of rights. Moves and copies never replace an existing item.
// Time-outs are whole seconds; while waiting, the main thread keeps dispatching events every 0.01 s and other threads
// sleep 0.3 s between checks.
#include "SafeReplace.h"
#include "TWVerifiedCopy.h"

class TWFileManager
{
public:
    using Seconds = std::chrono::seconds;

    // Tests and volumes.
    static bool fileExistsAtPath(const QString &path);
    static bool isDirectoryAtPath(const QString &path);
    static bool isPackageAtPath(const QString &path);
    static bool isSymbolicLinkAtPath(const QString &path);
    static bool isVolumeMountedForPath(const QString &path);
    static bool isDriveMountedForPath(const QString &path);
    // The mount point of the local volume holding the path; "/" for other paths, a null string for a path
    // under a volume root that no mounted volume holds.
    static QString volumeMountPointForPath(const QString &path);
    static bool isFolderEmpty(const QString &path);
    static bool isFileLocked(const QString &path);

    // Trash, remove, create, copy, move.
    static bool trashFile(const QString &path, bool shouldAuth);
    static bool trashFile(const QString &path) { return trashFile(path, true); }
    static bool trashFile(const QString &path, Seconds timeout);
    static bool trashDirectoryContents(const QString &folder, bool shouldAuth);
    static bool trashDirectoryContents(const QString &folder) { return trashDirectoryContents(folder, true); }
    static QStringList trashFilesOfType(const QString &extension, const QString &folder);
    static QStringList trashFilesNamed(const QString &name, const QString &folder);
    static bool removeFile(const QString &path, bool shouldAuth);
    static bool removeFile(const QString &path) { return removeFile(path, true); }
    static bool removeFile(const QString &path, Seconds timeout);
    static bool removeFolderIfEmpty(const QString &folder);
    static bool createDirectory(const QString &path, bool shouldAuth);
    static bool createDirectory(const QString &path) { return createDirectory(path, true); }
    static bool createDirectory(const QString &path, Seconds timeout);
    static QString createDirectoryStructure(const QString &path, const QString &destination);
    static bool copyFile(const QString &source, const QString &destination, bool shouldAuth);
    static bool copyFile(const QString &source, const QString &destination)
    {
        return copyFile(source, destination, true);
    }
    static bool copyFile(const QString &source, const QString &destination, Seconds timeout);
    static bool copyContentsOfDirectory(const QString &source, const QString &destination, Seconds timeout);
    static bool moveFile(const QString &source, const QString &destination, bool shouldAuth);
    static bool moveFile(const QString &source, const QString &destination)
    {
        return moveFile(source, destination, true);
    }
    static bool moveFile(const QString &source, const QString &destination, Seconds timeout);
    static bool createEmptyFile(const QString &path);

    // Safe replacement (platform::SafeReplace): the item at destination, if any, is replaced by a new one so that
    // the destination names the old item or the new one at every moment: the new item goes beside it under a
    // hidden name, the old one is set aside under a numbered name, the new one moved in, and only then does the
    // old one go to the Trash (20 seconds; "Removing existing file at %@" is logged). When the new item cannot be
    // moved in, the old one is put back and the new one goes back where it came from. A locked destination is
    // unlocked first. With the user's rights only: no administrator retry. False with errorText when the
    // destination still holds what it held; true with errorText when only the Trash refused the old item, which
    // then stays beside the destination under its numbered name.
    using ReplaceTransfer = platform::SafeReplace::Transfer;
    static bool replaceItemAtPath(const QString &destination,
                                  const QString &newItem,
                                  ReplaceTransfer transfer,
                                  QString *errorText = nullptr,
                                  const platform::SafeReplace::StepHook &hook = {});
    // The same for a file written anew: write fills the hidden file beside the destination.
    static bool replaceFileAtPath(const QString &destination,
                                  const platform::SafeReplace::Writer &write,
                                  QString *errorText = nullptr,
                                  const platform::SafeReplace::StepHook &hook = {});

    // Zip archives.
    static bool compressFile(const QString &source, const QString &zipPath, bool includeParent);
    static bool compressFile(const QString &source, const QString &zipPath)
    {
        return compressFile(source, zipPath, true);
    }
    static bool decompressFile(const QString &zipPath, const QString &folder);

    // Sizes and disks.
    static std::uint64_t fileSize(const QString &path);
    static QString formatFileSize(double bytes);
    static std::optional<QVariantMap> infoForDiskAtMountpoint(const QString &mountPoint);

    // Locking, permissions, dates, attributes. The locked flag is the file system's immutable flag.
    static bool lockFile(const QString &path);
    static bool unlockFile(const QString &path);
    static void lockFolder(const QString &folder);
    static void unlockFolder(const QString &folder);
    static void setPosixPermissions(unsigned permissions, const QString &path);
    static bool setModificationDate(const QDateTime &date, const QString &path);
    static bool touchFile(const QString &path, bool setCreationDate);
    static bool touchFile(const QString &path) { return touchFile(path, false); }
    // Extended attributes by the old names ("com.apple.metadata:kMDItemWhereFroms"); they live in the "user."
    // namespace here. A null string when absent or empty.
    static QString metadataValueForKey(const QString &key, const QString &path);
    static bool setMetadataValue(const QString &value, const QString &key, const QString &path);
    static void disableFileSystemCachingForFile(const QString &path);

    // Names and wildcards.
    static QString validateFilename(const QString &name);
    static QString uniqueFilename(const QString &path);
    static QStringList filesMatchingWildcardPath(const QString &path, const QString &basePath, bool searchSubdirs);
    static QStringList filesMatchingWildcardPath(const QString &path, const QString &basePath)
    {
        return filesMatchingWildcardPath(path, basePath, false);
    }
    static QStringList filesMatchingWildcardPath(const QString &path)
    {
        return filesMatchingWildcardPath(path, QString(), false);
    }
    static QString decodeWildcardPath(const QString &path, const QString &basePath);

    // The file manager, the desktop and labels. Labels live in the 32-byte "user.com.apple.FinderInfo"
    // attribute (its flags word at bytes 8-9, big-endian); on file systems without user attributes they
    // read as 0 and are not stored.
    static void notifyFileSystemChanged(const QString &path);
    static std::optional<TWFileRef> stringToFSRef(const QString &path);
    static QString stringWithFSRef(const TWFileRef &ref);
    static bool registerApplicationWithLaunchServices(const QString &bundlePath);
    static int finderColorIndexForPath(const QString &path);
    static void setFinderColorIndex(int index, const QString &path);
    static std::optional<QColor> finderColorForColorIndex(int index);
    static std::optional<QColor> finderColorForPath(const QString &path);

    // Waiting for other writers.
    static void waitForFileCreation(const QString &path, std::int64_t timeoutSeconds);
    static void waitForFileWrites(const QString &path);
    static void waitForFileWrites(const QString &path, const QString &lockFile);

    // The verified copy of one source to several destinations (see TWVerifiedCopy), with missing destination
    // folders made through createDirectory and its administrator retry (10 seconds).
    static bool copyFileWithProgress(const QString &source,
                                     const QStringList &destinations,
                                     int verificationType,
                                     TWFileCopyDelegate *delegate,
                                     const QVariant &object = {},
                                     const QVariant &object2 = {});
    static bool copyFileWithProgress(const QString &source,
                                     const QString &destination,
                                     TWFileCopyDelegate *delegate,
                                     const QVariant &object,
                                     const QVariant &object2);
    static bool copyFileWithProgress(const QString &source,
                                     const QString &destination,
                                     TWFileCopyDelegate *delegate,
                                     const QVariant &object);
    static bool copyFileWithProgressOld(const QString &source,
                                        const QString &destination,
                                        TWFileOperationDelegate *delegate,
                                        const QVariant &object,
                                        const QVariant &object2);
    static void cancelFileOperation(const std::shared_ptr<platform::AsyncFileOperation> &fileOperation);
    static QString md5HashWithContext(TWDigestContext context);
    static QString sha1HashWithContext(TWDigestContext context);

private:
    enum class MoveResult { Invalid = 0, Failed, Moved, CaseRenamed };
    static MoveResult moveItem(const QString &source, const QString &destination, bool shouldAuth);
    // The workspace's recycle: into the freedesktop trash without unlocking or the administrator retry.
    static bool recycle(const QString &path);
};
