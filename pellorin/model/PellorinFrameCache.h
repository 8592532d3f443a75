#pragma once

#include "PellorinFrame.h"

#include <QString>

#include <optional>

namespace pellorin {

// The frame cache: the frames of every movie scanned to the end, in "Tarnwell/Pellorin" of the user's Caches
// folder, so that opening the movie again skips the scan.
//
//   cacheindex.plist   XML property list: "version" (the application's Info key TWCacheVersion) and one entry
//                      per movie, keyed by the movie file's full path: {"name": a unique name, "size": the
//                      file's size in bytes, "modified": its modification time in nanoseconds since 1970}
//   <unique name>      keyed archive whose root is the list of the movie's TWFrame records, in the order the
//                      scan delivered them
//
// An entry counts only while the movie file still has the size and modification time it had when it was
// scanned: a movie replaced by another file at the same path is scanned again (and keeps its unique name).
// An index of another version empties the whole cache on the first load. No failure is reported: a cache that
// cannot be read is a movie to scan, a cache that cannot be written is scanned again next time.
//
// Callable from any thread; two saves at once each write the whole index, the later one winning.
class FrameCache
{
public:
    static inline const QString kIndexName = QStringLiteral("cacheindex.plist");
    static inline const QString kVersionKey = QStringLiteral("version");
    static inline const QString kNameKey = QStringLiteral("name");
    static inline const QString kSizeKey = QStringLiteral("size");
    static inline const QString kModifiedKey = QStringLiteral("modified");

    // "Tarnwell/Pellorin" of the user's Caches folder.
    static QString cacheFolder();

    // The file's size and modification time as an entry records them; none when the file cannot be read.
    struct FileStamp
    {
        qint64 sizeBytes = 0;
        qint64 modifiedNs = 0;
        bool operator==(const FileStamp &) const = default;
    };
    static std::optional<FileStamp> stampOfFile(const QString &path);

    // The movie's frames sorted by time value; none when the movie must be scanned.
    static std::optional<FrameList> loadFrames(const QString &moviePath, const QString &version);
    // Stores the frames in their current order for the movie file as it was when it was opened (its stamp then);
    // nothing happens with fewer than two frames.
    static void saveFrames(const QString &moviePath,
                           const FileStamp &stamp,
                           const QString &version,
                           const FrameList &frames);
};

} // namespace pellorin
