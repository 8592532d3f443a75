/*
 * Compares the cloud listing with the local templates by date and carries out the file side of
 * each transfer, leaving the network calls to the caller. plan() turns listing, library and last
 * sync time into ordered steps; makeUploadArchive() prepares the file for an upload step, and
 * installArchive() takes in the bytes of a download. The functions keep no state between calls,
 * but both archive functions work in the temporary folder, where installArchive() uses one fixed
 * unpacking folder, so its calls must not overlap.
 */
#include "StrandbyTemplateSync.h"

#include "TWFileManager.h"
#include "TWLocalPaths.h"
#include "TWLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

namespace strandby {

QList<StrandbyTemplateSync::Step> StrandbyTemplateSync::plan(const QVariantList &listing,
                                                             const Library &library,
                                                             std::optional<qint64> lastSync)
{
    QList<Step> steps;
    // Names not yet matched by a listing entry; what remains after the loop exists only locally.
    QStringList working = library.names;
    for (const QVariant &item : listing) {
        const QVariantMap entry = item.toMap();
        const QString title = entry.value(QStringLiteral("title")).toString();
        if (title.isEmpty())
            continue;
        const long fileID = entry.value(QStringLiteral("id")).toLongLong();
        if (!working.contains(title)) {
            steps.append({Action::Download, title, fileID});
            continue;
        }
        working.removeOne(title);
        // Without a last sync time there is nothing to compare against, so the cloud copy wins for
        // every title on both sides.
        if (!lastSync) {
            // The local date is tested first, which settles conflicts: with a last sync of 1000,
            // local 1200 and remote 1300 give an upload. Dates equal to the last sync count as
            // unchanged, and an entry without a readable date causes no download here.
            // library.localDate must be set once there is a last sync time.
            steps.append({Action::Download, title, fileID});
        } else if (library.localDate(title) > *lastSync) {
            steps.append({Action::Upload, title, 0});
        } else if (const auto remote = dateValue(entry.value(QStringLiteral("date"))); remote && *remote > *lastSync) {
            steps.append({Action::Download, title, fileID});
        }
    }
    for (const QString &name : working) {
        if (!library.isBuiltIn || !library.isBuiltIn(name))
            steps.append({Action::Upload, name, 0});
    }
    return steps;
}

std::optional<qint64> StrandbyTemplateSync::dateValue(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    // Going through text accepts both numbers and strings; fractions are cut off, so "1200.9"
    // gives 1200.
    bool ok = false;
    const double seconds = value.toString().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return static_cast<qint64>(seconds);
}

qint64 StrandbyTemplateSync::bundleDate(const QString &bundlePath)
{
    struct stat st;
    // A path that can't be read gives 0, the start of 1970, rather than an error.
    if (::stat(QFile::encodeName(bundlePath).constData(), &st) != 0)
        return 0;
    return static_cast<qint64>(st.st_mtim.tv_sec);
}

bool StrandbyTemplateSync::isBuiltInTemplate(const QString &resourceTemplates, const QString &name)
{
    // QDir takes an empty path as the current directory, so the lookup would otherwise search
    // there.
    if (resourceTemplates.isEmpty())
        return false;
    const QDir folder(resourceTemplates);
    return QFileInfo::exists(folder.filePath(name + QStringLiteral(".zip")))
           || QFileInfo::exists(folder.filePath(name + QStringLiteral(".sbt")));
}

QString StrandbyTemplateSync::makeUploadArchive(const QString &bundlePath,
                                                const QString &name,
                                                bool *tooLarge,
                                                QString *errorText)
{
    *tooLarge = false;
    // A bundle of exactly the limit still passes. On this path errorText stays untouched and
    // tooLarge alone carries the reason.
    if (TWFileManager::fileSize(bundlePath) > kMaximumUploadBytes) {
        *tooLarge = true;
        TWLog::appendLog(QStringLiteral("Unable to upload %@ - file size is greater than 50 MB"), bundlePath);
        return {};
    }
    const QString zipPath = TWLocalPaths::tempPath(name + QStringLiteral(".zip"));
    if (zipPath.isEmpty() || !TWFileManager::compressFile(bundlePath, zipPath, true)) {
        *errorText = QStringLiteral("Could not compress file.");
        return {};
    }
    return zipPath;
}

StrandbyTemplateSync::Install StrandbyTemplateSync::installArchive(const QByteArray &archive,
                                                                   const QString &templateLocation,
                                                                   std::optional<qint64> date,
                                                                   QString *installedName,
                                                                   QString *errorText)
{
    const QString zipPath = TWLocalPaths::tempFile();
    if (zipPath.isEmpty()) {
        *errorText = QStringLiteral("No temporary folder.");
        return Install::Failed;
    }
    const QString archivePath = zipPath + QStringLiteral(".zip");
    {
        // The inner scope ends the file object before unpacking; commit() puts the archive under
        // its final name only once it is completely written.
        QSaveFile file(archivePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size() || !file.commit()) {
            *errorText = file.errorString();
            return Install::Failed;
        }
    }
    const QString unpacked = TWLocalPaths::tempPath(QStringLiteral("Strandby Temp"));
    // Leftovers from an earlier run must go, or the search below could pick an old bundle.
    if (QFileInfo::exists(unpacked))
        QDir(unpacked).removeRecursively();
    QDir().mkpath(unpacked);
    TWFileManager::decompressFile(archivePath, unpacked);
    QFile::remove(archivePath);

    QString bundleName;
    // Sorting by name makes the choice repeatable when several bundles lie at the top level;
    // deeper folders aren't searched.
    const QStringList entries
        = QDir(unpacked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString &entry : entries) {
        if (entry.endsWith(QStringLiteral(".sbt"), Qt::CaseInsensitive)) {
            bundleName = entry;
            break;
        }
    }
    if (bundleName.isEmpty()) {
        TWLog::appendLog(QStringLiteral("Error - unable to find .sbt file in zip."));
        return Install::NoTemplate;
    }
    const QString destination = QDir(templateLocation).filePath(bundleName);
    if (!TWFileManager::replaceItemAtPath(
            destination, QDir(unpacked).filePath(bundleName), TWFileManager::ReplaceTransfer::Move, errorText))
        return Install::Failed;
    // Dating comes after the move, since it applies to the bundle in place. A bundle left with a
    // date later than the last sync would look locally changed to plan() and go up again.
    if (date)
        TWFileManager::setModificationDate(QDateTime::fromSecsSinceEpoch(*date), destination);
    *installedName = QFileInfo(bundleName).completeBaseName();
    return Install::Installed;
}

} // namespace strandby
