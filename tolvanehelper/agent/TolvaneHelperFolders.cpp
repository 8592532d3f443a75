// Folder watching and render completion: event batches flag folders, and a quiet folder's fresh, complete movies
// become finished renders.
#include "TolvaneHelperController.h"

#include "TWFinderInfo.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "TWTaskEx.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include "FileDescriptor.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tolvanehelper {

namespace {

// Compared with a suffix already turned to lower case, so entries must be lower case and carry no
// dot.
const QStringList kMovieExtensions{QStringLiteral("mov"),
                                   QStringLiteral("qt"),
                                   QStringLiteral("mpg"),
                                   QStringLiteral("m4v"),
                                   QStringLiteral("mp4"),
                                   QStringLiteral("r3d"),
                                   QStringLiteral("wmv"),
                                   QStringLiteral("avi"),
                                   QStringLiteral("mxf"),
                                   QStringLiteral("mpeg")};
const QString kAMELog = QStringLiteral("AMEEncodingLog.txt");
const QString kAMEFolder = QStringLiteral("/Adobe/Adobe Media Encoder");
const QString kAvidFolder = QStringLiteral("/Avid MediaFiles");

// A fresh QFileInfo at each call reads the size anew, which the before-and-after comparison in
// processFolders needs. A missing file gives 0.
qint64 sizeOf(const QString &path)
{
    return QFileInfo(path).size();
}

QString withoutExtension(const QString &name)
{
    // Only the last dot counts, and a leading one is kept: "Trip.v2.PRV" gives "Trip.v2", ".PRV"
    // stays as it is.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// The application whose render folder this is, for the busy test; empty for other folders.
QString writerOf(const AppController &controller, const QString &folder)
{
    // An empty render path must be ruled out first, because every folder starts with the empty
    // string.
    if (!controller.fcpRenderPath().isEmpty() && folder.startsWith(controller.fcpRenderPath()))
        return QStringLiteral("Final Cut Pro");
    if (folder.contains(kAvidFolder))
        return QStringLiteral("Avid Media Composer");
    if (controller.pathIsPremierePreviewLocation(folder))
        return QStringLiteral("Adobe Premiere Pro");
    return {};
}

// Whether the media encoder's log says its queue has stopped.
bool ameQueueStopped(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        TWLog::appendLog(QStringLiteral("Error getting contents of AME log: %@"), file.errorString());
        return false;
    }
    QStringDecoder decoder(QStringDecoder::Utf16LE);
    // The whole log is decoded before the error test; a log that cannot be opened or decoded
    // counts as not stopped, so no notice comes from it.
    const QString text = decoder(file.readAll());
    if (decoder.hasError()) {
        TWLog::appendLog(QStringLiteral("Error getting contents of AME log: %@"),
                         QStringLiteral("The log is not UTF-16 text."));
        return false;
    }
    // Only the end of the log matters: an earlier "Queue Stopped" followed by new entries does not
    // count. Trimming removes the line ends after the last entry.
    if (!text.trimmed().endsWith(QStringLiteral("Queue Stopped")))
        return false;
    TWLog::appendLog(QStringLiteral("AME queue stopped"));
    return true;
}

// A folder's entry names in name order, "." and ".." left out; empty when it cannot be listed.
QStringList sortedEntryNames(const QString &folder)
{
    QStringList names;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const struct dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            names << QFile::decodeName(name);
    }
    ::closedir(dir);
    names.sort();
    return names;
}

} // namespace

qint64 AppController::modificationMs(const struct stat &st)
{
    // Nanoseconds are cut down to whole milliseconds, so 12 s and 345678901 ns give 12345. Told
    // files are matched by equality on this value, so both sides must keep the same precision.
    return static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

std::optional<qint64> AppController::modificationMs(const QString &path)
{
    struct stat st = {};
    // Follows symbolic links, so the time is that of the target; a path that cannot be read gives
    // no value rather than 0.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return modificationMs(st);
}

void AppController::fileSystemEventsReceived(const QVariantList &events)
{
    // Each batch restarts the settling time, so folders are checked only once 3 seconds have
    // passed without another batch.
    m_folderTimer.stop();
    // The batch works on a copy, which replaces the member only if some folder was flagged;
    // removals made by a batch that flagged nothing are dropped with the copy.
    QHash<QString, QDateTime> folders = m_currentFolders;
    bool flagged = false;
    bool otherKind = false;
    const QString spool = qmasterSpoolPath();
    // The spool folder is matched under "/private" as well, since an event may name the same place
    // by that longer path.
    const QStringList spoolPrefixes{spool, qmaster4SpoolPath(), QStringLiteral("/private") + spool};
    const QString fcpSettings = TWLocalPaths::prefsDirectory(true) + QStringLiteral("/Final Cut Pro User Data");
    for (const QVariant &value : events) {
        const QString path = value.toMap().value(QStringLiteral("path")).toString();
        if (std::any_of(spoolPrefixes.begin(), spoolPrefixes.end(), [&](const QString &prefix) {
                return !prefix.isEmpty() && path.startsWith(prefix);
            })) {
            processQmaster();
            otherKind = true;
            continue;
        }
        if (path.startsWith(fcpSettings)) {
            otherKind = true;
            // Settings events can come in quick succession, so the render folder is looked up
            // again only if no time is stored or more than 30 seconds have passed since it.
            if (!m_lastFCPRenderPathUpdate.isValid()
                || m_lastFCPRenderPathUpdate.secsTo(m_env.now()) > kFCPLookupSeconds)
                startFCPTolvane();
            continue;
        }
        if (path.isEmpty() || path.endsWith(QStringLiteral("/Constant Frames/")))
            continue;
        const QString latest = latestFileInFolder(path);
        TWLog::appendLog(QStringLiteral("Latest file: %@"), latest);
        // A folder whose only fresh files have been told already yields an empty name and is taken
        // off the list, as is one whose freshest file is still empty.
        if (!latest.isEmpty() && sizeOf(latest) != 0) {
            folders.insert(path, m_env.now());
            flagged = true;
        } else {
            folders.remove(path);
        }
    }
    // A flagged folder and an event of another kind take at least two events, so a mixed batch
    // passes the size test and its folders are kept.
    if (flagged && (!otherKind || events.size() >= 2)) {
        TWLog::appendLog(QStringLiteral("Starting timeout"));
        m_currentFolders = folders;
    }
    // Folders flagged earlier still wait for their check, also after a batch that flagged nothing.
    if (!m_currentFolders.isEmpty())
        m_folderTimer.start(kSettleMs);
    TWLog::appendLog(QStringLiteral("File system events: %@"), QVariant(events));
}

void AppController::processFolders()
{
    TWLog::appendLog(QStringLiteral("Processing folders..."));
    // The list is taken and emptied before the work, so a folder stays out of later checks unless
    // a new event flags it again.
    const QStringList folders = m_currentFolders.keys();
    m_currentFolders.clear();
    TWLog::appendLog(QStringLiteral("Checking folders %@"), QVariant(folders));

    struct Candidate
    {
        QString folder;
        QString file;
        // The size before the wait, kept to be compared with the size after it.
        qint64 size = 0;
    };
    QList<Candidate> candidates;
    for (const QString &folder : folders) {
        // All untold files are taken, not just the freshest, so two movies finished in one folder
        // during the settling time are both considered.
        const QStringList files = untoldFilesInFolder(folder);
        TWLog::appendLog(QStringLiteral("Most recent file in folder %@ is %@"), folder, files.value(0));
        const QString writer = writerOf(*this, folder);
        // The usage is a whole number with its fraction cut off: 65.9 counts as 65 and passes, 66
        // holds the folder back.
        if (!writer.isEmpty() && cpuUsageForApplication(writer) > kBusyPercent) {
            // The application is still at work; its next write flags the folder again.
            TWLog::appendLog(QStringLiteral("CPU usage for %@ is greater than 65%% - waiting..."), writer);
            continue;
        }
        for (const QString &file : files) {
            TWLog::appendLog(QStringLiteral("%@ was modified recently"), file);
            candidates.append({folder, file, sizeOf(file)});
        }
    }
    if (candidates.isEmpty())
        return;
    // One wait for all of them: a file still being written changes its size meanwhile.
    m_env.sleep(kSizeWaitSeconds);

    bool finished = false;
    for (const Candidate &candidate : std::as_const(candidates)) {
        // A file that grew or vanished during the wait is passed over without being told, so a
        // later event in its folder can bring it up again.
        if (sizeOf(candidate.file) != candidate.size)
            continue;
        const QString name = QFileInfo(candidate.file).fileName();
        // The encoder's log stands for its whole queue, so it counts as a finished render only
        // when its last entry says the queue has stopped.
        if (name == kAMELog && candidate.file.contains(QStringLiteral("Adobe/Adobe Media Encoder"))
            && !ameQueueStopped(candidate.file))
            continue;
        // A movie must be larger than 102400 bytes; text files are exempt because the encoder's
        // log may be much smaller.
        if (sizeOf(candidate.file) <= kMinimumMovieBytes && QFileInfo(candidate.file).suffix() != QStringLiteral("txt"))
            continue;

        QVariantMap record{{QStringLiteral("watchFilename"), name},
                           {QStringLiteral("fullPath"), candidate.file},
                           {QStringLiteral("type"), QStringLiteral("watchFile")}};
        const QString &folder = candidate.folder;
        // The cases are tried in the same order as in writerOf, so the type told belongs to the
        // application whose load was tested.
        if (!m_fcpRenderPath.isEmpty() && folder.startsWith(m_fcpRenderPath)) {
            record.insert(QStringLiteral("type"), QStringLiteral("fcpRender"));
            // The project is the first folder below the render path. With "/R/FCP" and
            // "/R/FCP/Trip/", the rest is "/Trip/", then "Trip/", and the project "Trip". The
            // folder "/R/FCP/" itself is not long enough and gets no project name.
            if (folder.size() > m_fcpRenderPath.size() + 1) {
                QString rest = folder.mid(m_fcpRenderPath.size());
                if (rest.startsWith(QLatin1Char('/')))
                    rest.remove(0, 1);
                const QString project = rest.section(QLatin1Char('/'), 0, 0);
                if (!project.isEmpty())
                    record.insert(QStringLiteral("projectName"), project);
            }
        } else if (folder.contains(kAvidFolder)) {
            record.insert(QStringLiteral("type"), QStringLiteral("avidRender"));
        } else if (pathIsPremierePreviewLocation(folder)) {
            record.insert(QStringLiteral("type"), QStringLiteral("premiereRender"));
            // Cleaning drops a closing slash, without which fileName() would be empty:
            // "/P/Trip.PRV/" gives "Trip.PRV" and then "Trip".
            const QString project = withoutExtension(QFileInfo(QDir::cleanPath(folder)).fileName());
            if (!project.isEmpty())
                record.insert(QStringLiteral("projectName"), project);
        } else if (folder.contains(kAMEFolder)) {
            record.insert(QStringLiteral("type"), QStringLiteral("ameQueue"));
        }
        renderDidFinishSuccessfully(record);
        finished = true;
    }
    // One after-render step serves the whole check, however many files were told, so the user is
    // not asked once per file.
    if (finished)
        startPostRenderActions();
}

void AppController::startPostRenderActions()
{
    // Ended steps are cleared first. A thread must be joined before its entry is erased, since
    // destroying a joinable std::thread ends the program; the flag ensures the main thread does
    // not wait on a step still at work.
    for (auto it = m_postRenderSteps.begin(); it != m_postRenderSteps.end();) {
        if (*it->ended) {
            it->thread.join();
            it = m_postRenderSteps.erase(it);
        } else {
            ++it;
        }
    }
    // The flag is shared by the list entry and the thread. It is set as the thread's last act, so
    // a join after seeing it returns almost at once.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    m_postRenderSteps.push_back({std::thread([this, ended] {
                                     performPostRenderActions();
                                     *ended = true;
                                 }),
                                 ended});
}

QStringList AppController::untoldFilesInFolder(const QString &folder)
{
    const bool inAvid = folder.contains(kAvidFolder);
    const bool inAME = folder.contains(kAMEFolder);
    const bool inAMEPreferences = folder.contains(QStringLiteral("Preferences/Adobe/Adobe Media Encoder"));
    QString base = folder;
    // With the slash added, "/M" and "/M/" give the same file paths, and these paths are the keys
    // under which told files are looked up.
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    struct Counting
    {
        QString path;
        qint64 modifiedMs = 0;
    };
    QList<Counting> counting;
    qint64 bestMs = 0;
    // Every folder of a busy tree is listed about once a second: the entries are read and looked at relative to
    // the opened folder, with no conversion of dates until one is logged.
    const QStringList names = sortedEntryNames(folder);
    // If the folder cannot be opened the descriptor is negative, and the loop then skips every
    // name, leaving the result empty.
    platform::FileDescriptor dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const QString &name : names) {
        if (dir.get() < 0 || name.startsWith(QLatin1Char('.')))
            continue;
        const QString path = base + name;
        const QString extension = QFileInfo(name).suffix().toLower();
        // The file type is asked for last, so it is read only for names that neither the extension
        // nor the log test has accepted.
        const bool candidate = kMovieExtensions.contains(extension) || (inAME && name == kAMELog)
                               || TWFinderInfo::fileType(path) == QByteArray("MooV");
        if (!candidate)
            continue;
        struct stat st = {};
        // Links are followed, so a dangling one fails here and is skipped; a folder named like a
        // movie is dropped too.
        if (::fstatat(dir.get(), QFile::encodeName(name).constData(), &st, 0) != 0 || S_ISDIR(st.st_mode))
            continue;
        // In Avid's media folders only "mxf" files count, even though other movie extensions
        // passed the test above.
        if (inAvid && extension != QStringLiteral("mxf"))
            continue;
        // In the encoder's preferences folder the log alone counts; movies lying there are
        // ignored.
        if (inAMEPreferences && name != kAMELog)
            continue;
        const qint64 modifiedMs = modificationMs(st);
        if (counting.isEmpty() || modifiedMs > bestMs)
            bestMs = modifiedMs;
        counting.append({path, modifiedMs});
    }
    TWLog::appendLog(QStringLiteral("Latest mod date: %@"),
                     counting.isEmpty() ? QVariant(QStringLiteral("none"))
                                        : QVariant(QDateTime::fromMSecsSinceEpoch(bestMs)));
    // Must come before the lock below: tidyRecentFiles takes m_mutex itself, and locking it twice
    // on one thread would hang.
    tidyRecentFiles();

    // The sort is stable, so files with equal times stay in name order and the result does not
    // vary between calls.
    std::stable_sort(counting.begin(), counting.end(), [](const Counting &a, const Counting &b) {
        return a.modifiedMs > b.modifiedMs;
    });
    const qint64 nowMs = m_env.now().toMSecsSinceEpoch();
    QStringList untold;
    const std::lock_guard lock(m_mutex);
    for (const Counting &file : std::as_const(counting)) {
        const auto told = m_recentFiles.constFind(file.path);
        // A file is passed over only if its time equals the one remembered; one written again
        // under the same name has a new time and counts as untold.
        if (told != m_recentFiles.cend() && told->toMSecsSinceEpoch() == file.modifiedMs)
            continue;
        // A file exactly 60000 ms old still counts, one of 60001 ms does not. A time ahead of the
        // clock gives a negative age and counts as fresh.
        if (nowMs - file.modifiedMs > kRecentFileSeconds * 1000LL)
            continue;
        untold << file.path;
    }
    return untold;
}

QString AppController::latestFileInFolder(const QString &folder)
{
    // For an empty list value(0) returns an empty string, which callers read as "nothing new".
    return untoldFilesInFolder(folder).value(0);
}

bool AppController::isFileRepeated(const QString &path) const
{
    // The file is looked at before the lock is taken, so a slow disk does not hold up other users
    // of the record. A file that is gone is not a repeat.
    const std::optional<qint64> modifiedMs = modificationMs(path);
    const std::lock_guard lock(m_mutex);
    const auto told = m_recentFiles.constFind(path);
    return told != m_recentFiles.cend() && modifiedMs && told->toMSecsSinceEpoch() == *modifiedMs;
}

void AppController::tidyRecentFiles()
{
    const QDateTime now = m_env.now();
    const std::lock_guard lock(m_mutex);
    for (auto it = m_recentFiles.begin(); it != m_recentFiles.end();) {
        // Whole seconds are compared: an entry 59.9 seconds old stays, one of 60 seconds goes.
        if (it.value().secsTo(now) >= kRecentFileSeconds)
            it = m_recentFiles.erase(it);
        else
            ++it;
    }
}

int AppController::cpuUsageForApplication(const QString &processName) const
{
    const QString output = TWTaskEx::stringFromTask(QStringLiteral("/bin/ps"), {QStringLiteral("aux")}, 1.0);
    const QStringList lines = output.split(QLatin1Char('\n'));
    // Without a line after the heading there is nothing to read, and the 0 returned lets the
    // folder be checked as if the application were idle.
    if (lines.size() < 2)
        return 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!lines.at(i).contains(processName))
            continue;
        const QStringList pieces = lines.at(i).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // The third column of "ps aux" is the CPU share; "12.7" gives 12. The first line
        // containing the name decides, and shares of several processes are not added up.
        if (pieces.size() > 3)
            return pieces.at(2).section(QLatin1Char('.'), 0, 0).toInt();
    }
    return 0;
}

bool AppController::pathIsPremierePreviewLocation(const QString &path) const
{
    const QStringList locations = premierePaths();
    return std::any_of(locations.cbegin(), locations.cend(), [&](const QString &location) {
        // An empty location is skipped because it would match every path.
        return !location.isEmpty() && path.startsWith(location);
    });
}

} // namespace tolvanehelper
