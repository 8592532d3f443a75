// The rename engine: the processing run and the walk that renames each item on disk. Every move goes through the
// file layer's move, which never replaces an existing file; whatever stands in the way is moved aside first.
#include "QuillonBatch.h"

#include "TWFileManager.h"
#include "TWLocalPaths.h"
#include "TWLog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace quillon {

namespace {

QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool exists(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool sameFile(const QString &a, const QString &b)
{
    struct stat first;
    struct stat second;
    return ::lstat(QFile::encodeName(a).constData(), &first) == 0
           && ::lstat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev
           && first.st_ino == second.st_ino;
}

// Whether the path names the file itself under another letter case. A volume that ignores case finds a file under
// any case of its name but lists it under one; through FUSE the two lookups may even answer different inode numbers.
bool isSameFileUnderOtherCase(const QString &oldPath, const QString &newPath)
{
    if (sameFile(oldPath, newPath))
        return true;
    DIR *folder = ::opendir(QFile::encodeName(folderOf(newPath)).constData());
    if (!folder)
        return false;
    const QByteArray name = QFile::encodeName(lastPathComponent(newPath));
    bool listed = false;
    while (const dirent *entry = ::readdir(folder)) {
        if (name == entry->d_name) {
            listed = true;
            break;
        }
    }
    ::closedir(folder);
    return !listed;
}

// A move that never replaces, by the user's own rights; the reason of a failure in errorText.
bool move(const QString &from, const QString &to, QString *errorText)
{
    errno = 0;
    if (TWFileManager::moveFile(from, to, false))
        return true;
    const int error = errno;
    *errorText = exists(to) ? QStringLiteral("A file named “%1” already exists.").arg(lastPathComponent(to))
                            : (error ? QString::fromLocal8Bit(std::strerror(error))
                                     : QStringLiteral("The file could not be moved."));
    return false;
}

// A proposed name must be one path component: no "/", not "." or "..", no NUL.
bool isSingleComponent(const QString &name)
{
    return !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && name != QLatin1String(".")
           && name != QLatin1String("..");
}

} // namespace

QString BatchDocumentModel::timeStampedPath(const QString &path)
{
    const QString folder = folderOf(path);
    const auto [base, extension] = splitExtension(lastPathComponent(path));
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    QString stamped = base + QStringLiteral("_") + stamp;
    if (!extension.isEmpty())
        stamped += QLatin1Char('.') + extension;
    return (folder == QLatin1String("/") ? QString() : folder) + QLatin1Char('/') + stamped;
}

RenameOutcome BatchDocumentModel::startProcessing(int count)
{
    if (count == 0)
        count = this->count();
    m_processingCancelled = false;
    {
        std::lock_guard lock(m_itemErrorsLock);
        m_itemErrors.clear();
    }
    m_renamedInWalk = 0;
    m_failedInWalk.clear();
    startProgress(this->count());
    const int tag = selectedTag();
    const QVariantMap settings = dictionaryFromSettings();
    RenameOutcome outcome;
    if (tags::hasOperation(tag))
        outcome.operationSucceeded
            = processOperation(tag, tagPassesSettings(tag) ? std::optional(settings) : std::nullopt);
    // An item that was not renamed (failed, not reached, or stopped by an exception) gets its components back from
    // the name it has, so that the next preview starts from that name and nothing is applied twice.
    for (const TWFileItem::Ptr &item : fileArray()) {
        if (item->proposedFileName() != item->fileName())
            item->generateComponentsFromFile(item->fileName());
    }
    outcome.cancelled = processingCancelled();
    outcome.renamed = m_renamedInWalk;
    outcome.failed = m_failedInWalk;
    endProgress();
    listDidChange();
    requestAttention();
    const QString plural = outcome.renamed == 1 ? QString() : QStringLiteral("s");
    if (outcome.cancelled)
        presentAlert(
            QStringLiteral("Rename cancelled"),
            QStringLiteral("%1 file%2 renamed before the rename was cancelled.").arg(outcome.renamed).arg(plural));
    else if (outcome.operationSucceeded)
        presentAlert(QStringLiteral("Rename complete"),
                     QStringLiteral("%1 file%2 renamed.").arg(outcome.renamed).arg(plural));
    return outcome;
}

void BatchDocumentModel::rebuildQueueIndex() const
{
    m_queueIndex.clear();
    const ItemList items = fileArray();
    m_queueIndex.reserve(items.size());
    for (const TWFileItem::Ptr &item : items)
        m_queueIndex.insert(item->fullPath(), item); // the first item of a path wins below
    for (auto it = items.crbegin(); it != items.crend(); ++it)
        m_queueIndex.insert((*it)->fullPath(), *it);
    m_queueIndexValid = true;
}

TWFileItem::Ptr BatchDocumentModel::fileInQueue(const QString &path) const
{
    std::lock_guard lock(m_queueIndexLock);
    if (!m_queueIndexValid)
        rebuildQueueIndex();
    return m_queueIndex.value(path);
}

bool BatchDocumentModel::copyFiles()
{
    const ItemList items = fileArray();
    {
        std::lock_guard lock(m_queueIndexLock);
        m_queueIndexValid = false;
    }
    QStringList failed;
    for (const TWFileItem::Ptr &item : items) {
        if (processingCancelled())
            break;
        const QString oldPath = item->fullPath();
        const QString newPath = item->containerDir() + QLatin1Char('/') + item->proposedFileName();
        if (renameItem(item, oldPath, newPath)) {
            if (newPath != oldPath) {
                ++m_renamedInWalk;
                if (item->isDir())
                    updateFilesInFolder(oldPath, newPath);
            }
            item->synchronize();
            std::lock_guard lock(m_queueIndexLock);
            if (m_queueIndexValid && newPath != oldPath) {
                if (m_queueIndex.value(oldPath) == item)
                    m_queueIndex.remove(oldPath);
                if (!m_queueIndex.contains(newPath))
                    m_queueIndex.insert(newPath, item);
            }
        } else {
            failed.append(lastPathComponent(oldPath));
        }
        incrementProgress();
    }
    m_failedInWalk += failed;
    if (failed.isEmpty())
        return true;
    presentAlert(QStringLiteral("Some files could not be renamed"),
                 QStringLiteral("The following files were not renamed:\n\n") + failed.join(QLatin1Char('\n')));
    return false;
}

bool BatchDocumentModel::renameItem(const TWFileItem::Ptr &item, const QString &oldPath, const QString &newPath)
{
    const QString name = item->proposedFileName();
    if (const QString reason = itemError(item); !reason.isEmpty()) {
        TWLog::appendLog(QStringLiteral("Unable to rename %@ - %@"), oldPath, reason);
        return false;
    }
    if (name.isEmpty()) {
        TWLog::appendLog(QStringLiteral("Unable to rename %@ - new filename is blank"), oldPath);
        return false;
    }
    if (!isSingleComponent(name)) {
        TWLog::appendLog(QStringLiteral("Unable to rename %@ - new filename %@ is not a single name"), oldPath, name);
        return false;
    }
    if (newPath == oldPath)
        return true;
    QString error;
    // A change of letter case alone goes through a temporary name on a volume that ignores case (where the new
    // name finds the file itself). A volume that tells case apart moves it directly when the new name is free, and
    // treats another file of the new name as any file in the way.
    if (newPath.compare(oldPath, Qt::CaseInsensitive) == 0 && exists(newPath)
        && isSameFileUnderOtherCase(oldPath, newPath)) {
        const QString temporary = folderOf(oldPath) + QLatin1Char('/') + lastPathComponent(TWLocalPaths::tempFile());
        TWLog::appendLog(QStringLiteral("Creating temp file %@ for %@"), temporary, oldPath);
        if (!move(oldPath, temporary, &error)) {
            TWLog::appendLog(QStringLiteral("Unable to assign temporary name to old file %@. %@"), oldPath, error);
            return false;
        }
        willMoveItem(temporary, newPath);
        if (!move(temporary, newPath, &error)) {
            TWLog::appendLog(QStringLiteral("Unable to move to %@. %@"), newPath, error);
            // Back under its own name where that is still free; otherwise it keeps the temporary one.
            QString ignored;
            if (!move(temporary, oldPath, &ignored))
                item->setFileName(lastPathComponent(temporary));
            return false;
        }
        return true;
    }
    if (exists(newPath) && !clearTheWay(newPath))
        return false;
    willMoveItem(oldPath, newPath);
    if (!move(oldPath, newPath, &error)) {
        TWLog::appendLog(QStringLiteral("Unable to rename file %@ to %@. %@"), oldPath, newPath, error);
        return false;
    }
    return true;
}

bool BatchDocumentModel::clearTheWay(const QString &newPath)
{
    QString error;
    if (const TWFileItem::Ptr holder = fileInQueue(newPath)) {
        // Another item of the batch still holds the name: it moves to a time-stamped name and is renamed from there.
        TWLog::appendLog(QStringLiteral("Proposed file %@ exists, renaming old file..."), newPath);
        const QString stamped = timeStampedPath(newPath);
        if (!move(newPath, stamped, &error)) {
            TWLog::appendLog(QStringLiteral("Unable to assign temporary name to old file %@. %@"), newPath, error);
            return false;
        }
        holder->setFileName(lastPathComponent(stamped));
        std::lock_guard lock(m_queueIndexLock);
        m_queueIndex.remove(newPath);
        m_queueIndex.insert(stamped, holder);
        return true;
    }
    switch (conflictAction()) {
    case static_cast<int>(ConflictAction::MoveToConflictingFolder): {
        const QString folder = folderOf(newPath) + QStringLiteral("/Conflicting files");
        if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
            TWLog::appendLog(QStringLiteral("Unable to create directory %@. %@"),
                             folder,
                             QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        QString destination = folder + QLatin1Char('/') + lastPathComponent(newPath);
        if (exists(destination))
            destination = timeStampedPath(destination);
        if (!move(newPath, destination, &error)) {
            TWLog::appendLog(QStringLiteral("Unable to move file %@ to %@. %@"), newPath, destination, error);
            return false;
        }
        return true;
    }
    case static_cast<int>(ConflictAction::RenameWithTimeStamp): {
        const QString stamped = timeStampedPath(newPath);
        if (!move(newPath, stamped, &error)) {
            TWLog::appendLog(QStringLiteral("Unable to rename file %@ to %@. %@"), newPath, stamped, error);
            return false;
        }
        return true;
    }
    case static_cast<int>(ConflictAction::MoveToTrash):
        if (!TWFileManager::trashFile(newPath, false)) {
            TWLog::appendLog(QStringLiteral("Unable to trash file %@"), newPath);
            return false;
        }
        return true;
    default:
        return false;
    }
}

void BatchDocumentModel::updateFilesInFolder(const QString &oldFolder, const QString &newFolder)
{
    // By whole path components: a sibling folder whose name merely begins with the same letters is not inside.
    const QString inside = oldFolder + QLatin1Char('/');
    for (const TWFileItem::Ptr &item : fileArray()) {
        const QString folder = item->containerDir();
        if (folder != oldFolder && !folder.startsWith(inside))
            continue;
        const QString moved = newFolder + folder.mid(oldFolder.size());
        item->setContainerDir(moved);
        if (const TWFileItem::Ptr preview = item->previewObject())
            preview->setContainerDir(moved);
    }
    std::lock_guard lock(m_queueIndexLock);
    m_queueIndexValid = false;
}

} // namespace quillon
