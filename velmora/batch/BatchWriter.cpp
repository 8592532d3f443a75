#include "BatchWriter.h"

#include "Movie.h"
#include "MovieWriter.h"
#include "TWFileManager.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "VelmoraRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

void setError(QString *errorText, const QString &text)
{
    if (errorText)
        *errorText = text;
}

dev_t deviceOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : dev_t(0);
}

// Where the save-as route writes its new file: the per-user temporary folder when it lies on the output's
// file system (the new file is then renamed into place), otherwise nothing, and the new file is written
// beside the output: a movie is never copied between file systems nor written into memory-backed space.
QString temporaryFileFor(const QString &target)
{
    const QString folder = TWLocalPaths::tempDirectory();
    const dev_t targetDevice = deviceOf(QFileInfo(target).absolutePath());
    if (folder.isEmpty() || targetDevice == 0 || deviceOf(folder) != targetDevice)
        return QString();
    return TWLocalPaths::tempFile();
}

// The steps of a replacement as the log and the options' hook see them.
std::function<void(const char *)> replacementSteps(const QString &target, const BatchWriteOptions &options)
{
    return [target, hook = options.stepHook](const char *step) {
        if (qstrcmp(step, "moved-in") == 0)
            TWLog::appendLog(QStringLiteral("Moved the new file to %@"), target);
        if (hook)
            hook(step);
    };
}

// A replacement's error goes to the log; it is the write's error only when the output was not replaced (a new
// file in place whose old one stayed out of the Trash is a success).
void noteReplacement(bool replaced, const QString &error, QString *errorText)
{
    if (error.isEmpty())
        return;
    TWLog::appendLog(QStringLiteral("%@"), error);
    if (!replaced)
        setError(errorText, error);
}

} // namespace

bool BatchWriter::writeAttributesToURL(const QString &path)
{
    return platform::MovieWriter::setTypeAndCreator(path, platform::fourCC("MooV"), platform::fourCC("TVOD"));
}

bool BatchWriter::writeMovie(platform::Movie &movie,
                             const QString &target,
                             BatchSaveOperation operation,
                             bool &needsFlattening,
                             const BatchWriteOptions &options,
                             QString *errorText)
{
    const platform::MovieTime remembered = movie.currentTime();
    movie.gotoBeginning();
    TWLog::appendLog(QStringLiteral("Saving to %@..."), target);
    const QString fileSystem = options.fileSystemType ? options.fileSystemType(target) : fileSystemTypeForPath(target);

    bool written = false;
    if (options.nonHFSResave && !isHFSLikeFileSystem(fileSystem)) {
        TWLog::appendLog(QStringLiteral("Non-HFS volume detected - forcing a Save As."));
        if (needsFlattening)
            TWLog::appendLog(QStringLiteral("Movie needs flattening"));
        needsFlattening = false;
        written = flatteningRoute(movie, target, options, errorText);
    } else if (needsFlattening || operation == BatchSaveOperation::SaveAs) {
        if (needsFlattening)
            TWLog::appendLog(QStringLiteral("Movie needs flattening"));
        needsFlattening = false;
        written = flatteningRoute(movie, target, options, errorText);
    } else {
        // The update route: the movie's own file, in place.
        const bool ownFile = QFileInfo(movie.filePath()).absoluteFilePath() == QFileInfo(target).absoluteFilePath();
        QString reason;
        if (!ownFile || !platform::MovieWriter::canUpdateInPlace(movie, &reason)) {
            TWLog::appendLog(QStringLiteral("Unable to update movie file"));
            if (!reason.isEmpty())
                TWLog::appendLog(QStringLiteral("%@"), reason);
            written = saveAsRoute(movie, target, options, errorText);
        } else {
            TWLog::appendLog(QStringLiteral("Saving movie..."));
            QString error;
            if (platform::MovieWriter::updateInPlace(movie, &error, options.stepHook)) {
                written = true;
            } else {
                TWLog::appendLog(QStringLiteral("Failed to save movie. Trying to Save As..."));
                TWLog::appendLog(QStringLiteral("%@"), error);
                written = saveAsRoute(movie, target, options, errorText);
            }
        }
    }
    movie.setCurrentTime(remembered);
    return written;
}

bool BatchWriter::flatteningRoute(platform::Movie &movie,
                                  const QString &target,
                                  const BatchWriteOptions &options,
                                  QString *errorText)
{
    // Written beside the output under a hidden name and moved in whole: an output is never half written.
    QString error;
    const bool replaced = TWFileManager::replaceFileAtPath(
        target,
        [&movie](const QString &temporary, int fd, QString *writeError) {
            return platform::MovieWriter::writeFlattened(movie, temporary, writeError, fd);
        },
        &error,
        replacementSteps(target, options));
    noteReplacement(replaced, error, errorText);
    if (replaced)
        writeAttributesToURL(target);
    return replaced;
}

bool BatchWriter::saveAsRoute(platform::Movie &movie,
                              const QString &target,
                              const BatchWriteOptions &options,
                              QString *errorText)
{
    TWLog::appendLog(QStringLiteral("Saving movie as..."));
    const QString temporary = temporaryFileFor(target);
    if (temporary.isEmpty())
        return flatteningRoute(movie, target, options, errorText);
    TWLog::appendLog(QStringLiteral("Saving to temporary file %@"), temporary);
    QString error;
    if (!platform::MovieWriter::writeFlattened(movie, temporary, &error)) {
        QFile::remove(temporary);
        TWLog::appendLogAndPrint(QStringLiteral("Error writing movie: %@"), error);
        setError(errorText, error);
        return false;
    }
    TWLog::appendLog(QStringLiteral("Moving %@ to %@..."), temporary, target);
    error.clear();
    const bool replaced = TWFileManager::replaceItemAtPath(
        target, temporary, TWFileManager::ReplaceTransfer::Move, &error, replacementSteps(target, options));
    noteReplacement(replaced, error, errorText);
    QFile::remove(temporary); // left only when it could not be moved
    if (replaced)
        writeAttributesToURL(target);
    return replaced;
}

} // namespace velmora
