/*
 * Checks the files of copied folders against the digests listed beside them. A comparison loads
 * the list, walks the folder to collect its files, digests them one at a time and hands each
 * result to a callback, then reports the listed entries that no file matched. For several folders
 * this runs on one worker thread, which shares two atomic flags with its owner, one to cancel and
 * one to tell that it has finished.
 */
#include "ChecksumValidator.h"

#include "TWDigestContext.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fcntl.h>

namespace kellicot {

namespace {

constexpr qsizetype kReadChunkBytes = 1024 * 1024;
// The list is loaded into memory whole, so a larger file is treated as if there were no list.
constexpr qint64 kMaxChecksumListBytes = 256 * 1024 * 1024;

// The file's digest read in large chunks; empty when it cannot be read or the comparison was cancelled (checked
// after every chunk, so a cancel never waits for a whole clip).
QString digestOf(const QString &path, bool sha1, const std::atomic_bool *cancelled)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The bytes on the disk are checked, not pages left in memory by the copy.
    ::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_DONTNEED);
    ::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
    TWDigestContext context(sha1 ? TWDigestContext::Algorithm::SHA1 : TWDigestContext::Algorithm::MD5);
    QByteArray buffer(kReadChunkBytes, Qt::Uninitialized);
    for (;;) {
        if (cancelled && cancelled->load())
            return {};
        const qint64 read = file.read(buffer.data(), buffer.size());
        // A read error midway drops the partial digest, which would otherwise look like changed
        // content.
        if (read < 0)
            return {};
        if (read == 0)
            break;
        context.update(buffer.constData(), static_cast<std::size_t>(read));
    }
    return context.finishHex();
}

} // namespace

QVariantMap ChecksumValidator::Result::record() const
{
    return {{QStringLiteral("file"), file},
            {QStringLiteral("checksum"), checksum},
            {QStringLiteral("SourceChecksum"), sourceChecksum}};
}

bool ChecksumValidator::validateDrop(const QStringList &paths)
{
    if (paths.isEmpty())
        return false;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.exists() && !info.isDir())
            return false;
    }
    return true;
}

QHash<QString, QString> ChecksumValidator::readChecksumList(const QString &path)
{
    QHash<QString, QString> list;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxChecksumListBytes)
        return list;
    const QByteArray text = file.readAll();
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        // Skips lines without a tab and lines with nothing before it.
        if (tab <= 0)
            continue;
        QByteArray name = line.mid(tab + 1);
        if (name.endsWith('\r'))
            name.chop(1);
        if (name.isEmpty())
            continue;
        // Result::matches() compares exact strings, so case and stray spaces are removed here. A
        // name listed twice keeps its last digest.
        list.insert(QString::fromUtf8(name), QString::fromLatin1(line.left(tab)).trimmed().toLower());
    }
    return list;
}

void ChecksumValidator::compareFolder(const QString &folder,
                                      qint64 checksumFormat,
                                      const std::function<void(const Result &)> &onResult,
                                      const std::atomic_bool *cancelled)
{
    const auto stopped = [cancelled] { return cancelled && cancelled->load(); };
    const QDir top(folder);
    const QString listPath = top.filePath(QString::fromLatin1(kChecksumFileName));
    const QHash<QString, QString> listed = readChecksumList(listPath);
    QSet<QString> seen;
    // Files in a stable order: the folder walked depth first, each folder's entries by name.
    QStringList files;
    QStringList pending{folder};
    while (!pending.isEmpty() && !stopped()) {
        const QString current = pending.takeFirst();
        // Leaving out symbolic links keeps the walk inside the folder and free of cycles.
        const QFileInfoList entries = QDir(current).entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System
                                                                      | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                                                  QDir::Name);
        QStringList folders;
        for (const QFileInfo &entry : entries) {
            if (entry.isDir())
                folders.append(entry.filePath());
            else if (entry.filePath() != listPath)
                files.append(entry.filePath());
        }
        // Subfolders go in front of what is waiting, which makes the walk depth first: with A and
        // B pending, A's children A1 and A2 give A1, A2, B.
        pending = folders + pending;
    }
    for (const QString &path : std::as_const(files)) {
        if (stopped())
            return;
        // Listed under its path in the folder, or (lists of older copies) under its name alone.
        const QString relative = top.relativeFilePath(path);
        // CONTENTS/A.MXF is looked up under that path first and then as A.MXF.
        const QString name = listed.contains(relative) ? relative : QFileInfo(path).fileName();
        Result result;
        result.file = path;
        result.sourceChecksum = listed.value(name);
        bool sha1 = checksumFormat != 0;
        // The listed digest's length overrides the preferred format: 40 characters select SHA-1,
        // any other length MD5.
        if (!result.sourceChecksum.isEmpty())
            sha1 = result.sourceChecksum.size() == 40;
        result.checksum = digestOf(path, sha1, cancelled);
        // A cancelled digest is empty just like that of an unreadable file, so it must not be
        // reported as a result.
        if (stopped())
            return;
        seen.insert(name);
        onResult(result);
    }
    QStringList missing;
    for (auto it = listed.cbegin(); it != listed.cend(); ++it) {
        if (!seen.contains(it.key()))
            missing.append(it.key());
    }
    // QHash has no fixed order; sorting makes the rows repeatable.
    missing.sort();
    for (const QString &name : std::as_const(missing)) {
        if (stopped())
            return;
        onResult({top.filePath(name), QString(), listed.value(name)});
    }
}

ChecksumComparison::ChecksumComparison(QStringList folders,
                                       qint64 checksumFormat,
                                       std::function<void(const ChecksumValidator::Result &)> onResult,
                                       std::function<void()> onFinished)
{
    // The thread uses this object's flags, so the object must stay in place until the thread is
    // joined.
    m_thread = std::thread([this,
                            folders = std::move(folders),
                            checksumFormat,
                            onResult = std::move(onResult),
                            onFinished = std::move(onFinished)] {
        for (const QString &folder : folders) {
            if (m_cancelled)
                break;
            ChecksumValidator::compareFolder(folder, checksumFormat, onResult, &m_cancelled);
        }
        // Set before the callback, so that onFinished already sees isFinished() as true.
        m_finished = true;
        if (onFinished)
            onFinished();
    });
}

ChecksumComparison::~ChecksumComparison()
{
    // Destroying a std::thread that is still joinable ends the program, so the thread is told to
    // stop and then joined.
    m_cancelled = true;
    wait();
}

void ChecksumComparison::wait()
{
    // The test lets wait() be called again after a join. It must not be called from the callbacks,
    // since a thread cannot join itself.
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace kellicot
