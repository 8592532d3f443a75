/*
 * Walks a project folder recursively and sorts what it finds into folders to create, files to
 * upload and empty files to leave out, adding up the bytes on the way. A separate function starts
 * the preference sync program as a detached process.
 */
#include "StrandbyCloudMirror.h"

#include "TWLog.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace strandby {

namespace {

void visit(const QString &root, const QString &relative, StrandbyCloudMirror *mirror)
{
    const QDir folder(relative.isEmpty() ? root : root + QLatin1Char('/') + relative);
    const QFileInfoList entries
        = folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &info : entries) {
        const QString inside = relative.isEmpty() ? info.fileName() : relative + QLatin1Char('/') + info.fileName();
        // Links to folders are not entered, so a link to a parent folder cannot make the walk
        // endless.
        if (info.isDir() && !info.isSymLink()) {
            // Added before its contents, so parents precede children: A with B inside gives "/A",
            // then "/A/B", and a file in B gets "/A/B" as its parent folder.
            mirror->folders.append(QLatin1Char('/') + inside);
            visit(root, inside, mirror);
            continue;
        }
        // Hidden files drop out before the byte count, which therefore matches the uploads. Hidden
        // folders were handled above, and visible files inside them are uploaded.
        if (info.fileName().startsWith(QLatin1Char('.')))
            continue;
        const auto size = static_cast<std::uint64_t>(info.size());
        mirror->totalBytes += size;
        if (size == 0) {
            mirror->emptyFiles.append(info.absoluteFilePath());
            TWLog::appendLog(QStringLiteral("Cannot upload 0 byte file %@"), info.absoluteFilePath());
            continue;
        }
        mirror->uploads.append({info.absoluteFilePath(),
                                relative.isEmpty() ? QStringLiteral("/") : QLatin1Char('/') + relative,
                                info.fileName(),
                                size});
    }
}

} // namespace

StrandbyCloudMirror StrandbyCloudMirror::forProject(const QString &projectFolder)
{
    StrandbyCloudMirror mirror;
    // Cleaning removes a trailing slash, which would otherwise double when paths are joined.
    visit(QDir::cleanPath(projectFolder), QString(), &mirror);
    return mirror;
}

bool startPreferenceSync(const QString &resourceFolder, const QString &argument, const QString &bundleIdentifier)
{
    const QString app = resourceFolder + QStringLiteral("/Nimbara Preference Sync.app");
    const QString program = app + QStringLiteral("/Contents/MacOS/Nimbara Preference Sync");
    // An empty resource folder would turn the path into one at the file system's root, so it is
    // refused.
    if (resourceFolder.isEmpty() || !QFileInfo(app).isDir() || !QFileInfo(program).isExecutable())
        return false;
    return QProcess::startDetached(program, {argument, bundleIdentifier});
}

} // namespace strandby
