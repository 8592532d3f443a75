/*
 * Keeps scanned frame lists on disk, one keyed archive per movie, found through a property list
 * index. Loading reads the index, checks its version and the movie's stamp, then unarchives and
 * sorts the frames; a step that fails gives none, which means scan the movie. Saving writes the
 * archive before the index, so a new entry reaches the disk only after its archive has been
 * written. The two paths share no state in memory, only these files.
 */
#include "PellorinFrameCache.h"

#include "PropertyList.h"
#include "TWFileManager.h"
#include "TWLocalPaths.h"

#include <QFile>

#include <sys/stat.h>

namespace pellorin {

namespace {

constexpr TWFileManager::Seconds kFileTimeout(20);

QString indexPath()
{
    return FrameCache::cacheFolder() + QLatin1Char('/') + FrameCache::kIndexName;
}

std::optional<QVariantMap> readIndex()
{
    const std::optional<QVariant> index = platform::PropertyList::readFile(indexPath());
    if (!index || index->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return index->toMap();
}

// The archive names are ours: anything else in an index (a path, "..") is never taken as a file name.
bool isUniqueName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.'));
}

// The unarchiver gets this table to turn stored class names back into objects; TWFrame is the one
// class a cache archive needs.
platform::KeyedClassTable frameClasses()
{
    platform::KeyedClassTable classes;
    classes.add<TWFrame>();
    return classes;
}

} // namespace

QString FrameCache::cacheFolder()
{
    return TWLocalPaths::cacheDirectory(true) + QStringLiteral("/Tarnwell/Pellorin");
}

std::optional<FrameCache::FileStamp> FrameCache::stampOfFile(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    // Seconds and nanoseconds are joined in one number: 5 s and 7 ns give 5000000007. Two writes
    // within the same second can therefore still differ.
    return FileStamp{qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

std::optional<FrameList> FrameCache::loadFrames(const QString &moviePath, const QString &version)
{
    const std::optional<QVariantMap> index = readIndex();
    if (!index)
        return std::nullopt;
    if (index->value(kVersionKey).toString() != version) {
        // Every entry of another version is stale.
        TWFileManager::removeFile(cacheFolder(), kFileTimeout);
        return std::nullopt;
    }
    const QVariantMap entry = index->value(moviePath).toMap();
    const QString name = entry.value(kNameKey).toString();
    const std::optional<FileStamp> stamp = stampOfFile(moviePath);
    // A movie without an entry yields an empty map and so an empty name, which stops here. The
    // contains checks matter because a missing number would read as 0 and could pass for a real
    // size or time.
    if (!isUniqueName(name) || !stamp || !entry.contains(kSizeKey) || !entry.contains(kModifiedKey)
        || *stamp != FileStamp{entry.value(kSizeKey).toLongLong(), entry.value(kModifiedKey).toLongLong()})
        return std::nullopt;
    const QString archivePath = cacheFolder() + QLatin1Char('/') + name;
    if (!TWFileManager::fileExistsAtPath(archivePath))
        return std::nullopt;
    const std::optional<QVariant> root
        = platform::KeyedUnarchiver::unarchiveObjectWithFile(archivePath, frameClasses());
    if (!root || root->typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList objects = root->toList();
    FrameList frames;
    frames.reserve(size_t(objects.size()));
    for (const QVariant &object : objects) {
        // One object that is not a frame rejects the whole archive, since a list with gaps would
        // shift the positions edit detection counts.
        std::shared_ptr<TWFrame> frame = platform::archivedObjectCast<TWFrame>(object);
        if (!frame)
            return std::nullopt;
        frames.push_back(std::move(frame));
    }
    if (frames.empty())
        return std::nullopt;
    // The archive holds the frames in the order they were saved, while detection needs them by
    // time.
    sortFrames(frames);
    return frames;
}

void FrameCache::saveFrames(const QString &moviePath,
                            const FileStamp &stamp,
                            const QString &version,
                            const FrameList &frames)
{
    if (frames.size() < 2)
        return;
    const QString folder = cacheFolder();
    // A load that met another version has removed the folder, so it may have to be made again.
    if (!TWFileManager::fileExistsAtPath(folder))
        TWFileManager::createDirectory(folder, kFileTimeout);
    QVariantMap index = readIndex().value_or(QVariantMap());
    index.insert(kVersionKey, version);
    // A movie saved before keeps its archive name, so its old archive is replaced and not left
    // behind under a name no entry holds.
    QString name = index.value(moviePath).toMap().value(kNameKey).toString();
    if (!isUniqueName(name))
        name = TWLocalPaths::uuid();
    index.insert(moviePath,
                 QVariantMap{{kNameKey, name}, {kSizeKey, stamp.sizeBytes}, {kModifiedKey, stamp.modifiedNs}});
    const QString archivePath = folder + QLatin1Char('/') + name;
    if (TWFileManager::fileExistsAtPath(archivePath))
        TWFileManager::removeFile(archivePath, kFileTimeout);
    QVariantList objects;
    objects.reserve(qsizetype(frames.size()));
    for (const std::shared_ptr<TWFrame> &frame : frames)
        objects.append(platform::archivedObject(frame));
    // On failure the index on disk stays as it was. If it still names the archive removed above,
    // loadFrames finds no file and answers none.
    if (!platform::KeyedArchiver::archiveRootObject(objects, archivePath))
        return;
    platform::PropertyList::writeFile(index, indexPath());
}

} // namespace pellorin
