/*
 * Runs what follows a finished copy and erases cards on request. The constructor hooks
 * performPostActions into the controller; it works through the steps in a fixed order, each
 * switched by a preference read when its turn comes, except the checksum file, which has no switch
 * here. Later steps build on earlier ones, so the order matters: metadata goes into the movies
 * before they are shown or archived, and the card gets its done flag before it is ejected. Steps
 * report failures to the log and do not stop the rest. Calls on the window go through the main
 * thread.
 */
#include "PostActions.h"

#include "AppleEventChannel.h"
#include "BeneathFolder.h"
#include "Bundle.h"
#include "ChildProcess.h"
#include "DiskInfo.h"
#include "KellicotPreferences.h"
#include "MainThread.h"
#include "SystemSound.h"
#include "TWAppleEvents.h"
#include "TWFileManager.h"
#include "TWLog.h"
#include "TWTaskEx.h"
#include "TransferController.h"
#include "Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace kellicot {

namespace {

// Passed with each run of Dovrin, so it applies to one movie and not to the whole folder.
constexpr double kDovrinTimeoutSeconds = 10.0;
constexpr const char *kCardDoneFlagName = ".kellicot";

// Runs one step; an exception it throws is logged and the next step runs.
template<typename Step>
void runStep(const char *name, Step &&step)
{
    // Catches what derives from std::exception; anything else passes through and ends the caller's
    // sequence.
    try {
        step();
    } catch (const std::exception &exception) {
        TWException::logException(exception, name);
    }
}

// A hidden name beside the final file's folder that nothing else holds.
QString hiddenTemporaryPath(const QString &folder, const QString &finalName)
{
    // The random part is 64 bits in base 36, so the first name is almost certainly free and the
    // loop rarely turns.
    for (;;) {
        const QString candidate = folder + QStringLiteral("/.") + finalName + QLatin1Char('.')
                                  + QString::number(QRandomGenerator::global()->generate64(), 36);
        // exists() follows links and is false for a link whose target is gone, so links are tested
        // separately.
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
            return candidate;
    }
}

// Moves a finished archive into its folder under its name, or the first free numbered form of it (" 2"), never
// replacing anything.
bool moveArchiveIntoPlace(const QString &temporary, const QString &target, QString *placed)
{
    // A name free when uniqueFilename looked may be taken before the move. In that case the
    // candidate now exists and a new name is tried, at most 100 times; the path is answered only
    // after a move that worked.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = TWFileManager::uniqueFilename(target);
        if (TWFileManager::moveFile(temporary, candidate, false)) {
            *placed = candidate;
            return true;
        }
        if (!QFileInfo::exists(candidate))
            break; // not a name taken meanwhile: the move itself failed
    }
    return false;
}

} // namespace

PostActions::PostActions(TransferController &controller, Programs programs)
    : m_controller(controller)
    , m_programs(std::move(programs))
{
    // Paths given by the caller win; empty ones are filled with the tools inside the application
    // bundle.
    if (m_programs.dovrin.isEmpty())
        m_programs.dovrin = dovrinPath();
    if (m_programs.lumtick.isEmpty())
        m_programs.lumtick = lumtickPath();
    // The hook holds a bare pointer to this object, which is why the destructor has to take it out
    // again.
    m_controller.setPerformPostActions([this](const std::shared_ptr<TWVolume> &volume) { performPostActions(volume); });
}

PostActions::~PostActions()
{
    // Comes first, so that the controller cannot start new post actions on an object that is going
    // away.
    m_controller.setPerformPostActions({});
    // The movie was opened on the main thread and is released there; the wait keeps this object
    // alive until that is done.
    if (m_movie)
        onMain([this] { m_movie.reset(); }, true);
}

void PostActions::onMain(std::function<void()> fn, bool wait)
{
    platform::MainThread::perform(std::move(fn), wait);
}

QString PostActions::dovrinPath()
{
    const platform::Bundle &bundle = platform::Bundle::mainBundle();
    const QString path = bundle.pathForResource(QStringLiteral("Dovrin"), QString());
    // A tool the bundle cannot find still gets its expected path, so that the result is never
    // empty.
    return path.isEmpty() ? bundle.resourcePath() + QStringLiteral("/Dovrin") : path;
}

QString PostActions::lumtickPath()
{
    return platform::Bundle::mainBundle().contentsPath() + QStringLiteral("/MacOS/Lumtick");
}

void PostActions::performPostActions(const std::shared_ptr<TWVolume> &volume)
{
    if (!volume)
        return;
    KellicotPreferences &preferences = m_controller.preferences();
    // May be null when there is no window; each use below tests it.
    TransferInterface *interface = m_controller.interface();

    TWLog::appendLog(QStringLiteral("Performing post actions on volume %@"), volume->name());
    volume->setStatus(TWVolume::kStatusFinishing);
    onMain(
        [interface] {
            if (interface)
                interface->reloadVolumeTable();
        },
        true);

    if (!volume->isFolder() && preferences.writeDoneFlag() == 1) {
        runStep("performPostActions: (done flag)", [&] {
            // The flag counts what the transfer copied, so that it proves the transfer (see checkDoneFlagForVolume).
            const QString flag = volume->path() + QLatin1Char('/') + QLatin1String(kCardDoneFlagName);
            // The same movies-only switch as the volume's goes into the count.
            const QByteArray contents = TransferController::doneFlagContents(
                TransferController::countTransferable(volume->path(), volume->hasQTMovies()));
            QString error;
            const platform::BeneathFolder card = platform::BeneathFolder::open(volume->path());
            if (!card.writeWhole(QLatin1String(kCardDoneFlagName), contents, &error))
                TWLog::appendLog(QStringLiteral("Error writing done flag %@: %@"), flag, error);
        });
    }

    TWLog::appendLog(QStringLiteral("Writing checksum file..."));
    runStep("writeChecksumFileForVolume:", [&] { m_controller.writeChecksumFileForVolume(volume); });

    if (preferences.actionProjectMetadata() == 1) {
        TWLog::appendLog(QStringLiteral("Writing metadata spreadsheet..."));
        runStep("writeMetadataToFile:volume:", [&] {
            // The volume may yield several paths; each gets the same spreadsheet.
            for (const QString &path : spreadsheetPathsForVolume(volume))
                writeMetadataToFile(path, volume);
        });
    }

    const QStringList destinations = volume->destinations();
    // value(0) answers an empty string for a volume without destinations, where first() would not
    // be allowed.
    const QString first = destinations.value(0);
    // The steps inside work on the copies, so they are skipped when the first destination is gone.
    // Ejecting, the sound and the notification still follow.
    if (!first.isEmpty() && QFileInfo(first).exists()) {
        if (preferences.actionEmbedQTMetadata() == 1) {
            runStep("performPostActions: (metadata)", [&] {
                // Built once, as the text is the same for each movie of the volume, in each
                // destination.
                const QString text = metadataText(preferences.metadataFields(), volume);
                const QString dovrin = m_programs.dovrin;
                for (const QString &destination : destinations) {
                    for (const QString &movie : qtMoviesInFolder(destination))
                        TWTaskEx::runTask(dovrin, {movie, text}, kDovrinTimeoutSeconds);
                }
            });
        }

        // Comes after the metadata step, so that those changes are covered by the notice as well.
        for (const QString &destination : destinations)
            TWFileManager::notifyFileSystemChanged(destination);

        if (preferences.actionShowFinder() == 1) {
            TWLog::appendLog(QStringLiteral("Showing folder in Finder..."));
            runStep("performPostActions: (file manager)", [&] {
                QString error;
                if (!platform::Workspace::showFolders({first}, &error))
                    TWLog::appendLog(QStringLiteral("Unable to show folder %@: %@"), first, error);
            });
        }

        // A volume that already knows its movies supplies them. Otherwise only the first
        // destination is searched, so that a movie copied to two places is opened and imported
        // once.
        const QStringList movies = volume->hasQTMovies() ? volume->qtMoviePaths() : qtMoviesInFolder(first);
        if (preferences.actionOpenQTPlayer() == 1) {
            TWLog::appendLog(QStringLiteral("Opening files in QuickTime Player..."));
            if (!movies.isEmpty() && !platform::Workspace::openFiles(movies))
                TWLog::appendLog(QStringLiteral("Unable to open the movies of volume %@"), volume->name());
        }

        if (preferences.actionSendFCP() == 1) {
            TWLog::appendLog(QStringLiteral("Importing into Final Cut Pro..."));
            if (!movies.isEmpty()) {
                runStep("sendXMLToFCP:projectPath:", [&] {
                    const std::shared_ptr<platform::AppleEventChannel> channel = platform::AppleEventChannel::current();
                    const QString editor = channel->applicationPath(TWAppleEvents::kBundleIdentifier);
                    // A failed launch is logged, and the document is still built and sent.
                    if (editor.isEmpty() || !channel->launchApplication(editor))
                        TWLog::appendLog(QStringLiteral("Unable to open %@"), TWAppleEvents::kBundleIdentifier);
                    const QString xml = xmlForClips(movies);
                    TWLog::appendLog(QStringLiteral("XML for clips: %@"), xml);
                    const QString project = preferences.fcpProjectPath();
                    TWAppleEvents::sendXMLToFCP(xml, project.isEmpty() ? QString() : project);
                });
            }
        }

        // The first destination alone is archived, however many copies there are.
        if (preferences.actionArchive() == 1)
            runStep("performPostActions: (archive)", [&] { archiveVolume(volume, first); });
    }

    if (preferences.actionEject() == 1) {
        TWLog::appendLog(QStringLiteral("Ejecting volume %@"), volume->name());
        // The answer is not used: ejectVolume logs a failure itself, and the volume goes on to its
        // final status.
        runStep("ejectVolume:", [&] { ejectVolume(volume); });
    }
    if (preferences.actionSound() == 1) {
        TWLog::appendLog(QStringLiteral("Playing sound..."));
        if (!platform::SystemSound::play(QStringLiteral("Glass")))
            TWLog::appendLog(QStringLiteral("Unable to find the sound %@"), QStringLiteral("Glass"));
    }
    if (preferences.actionGrowl() == 1) {
        TWLog::appendLog(QStringLiteral("Showing Growl alert..."));
        m_controller.notify(QStringLiteral("Transfer Complete"), volume->name(), QStringLiteral("Transfer Complete"));
    }

    TWLog::appendLog(QStringLiteral("Finishing..."));
    // The user may cancel while the volume finishes (and remove its copies): it stays Canceled.
    if (volume->status() == TWVolume::kStatusCanceled)
        TWLog::appendLog(QStringLiteral("Transfer of volume %@ was canceled while finishing"), volume->name());
    else
        volume->setStatus(TWVolume::kStatusDone);
    // Runs after the status is set, so that the reloaded table shows Done or Canceled and not
    // Finishing.
    onMain(
        [this, interface] {
            if (interface) {
                interface->reloadVolumeTable();
                interface->updateToolbar();
            }
            m_controller.refreshTotalRemainingSpace();
        },
        true);
    if (preferences.actionBounceDock() == 1) {
        onMain(
            [interface] {
                if (interface)
                    interface->requestUserAttention();
            },
            true);
    }
}

// Packs the first destination into a zip file or disk image. The tool writes to a hidden temporary
// name, and the archive gets its real name only after the tool has succeeded, so a half-written
// archive never stands under that name.
void PostActions::archiveVolume(const std::shared_ptr<TWVolume> &volume, const QString &firstDestination)
{
    KellicotPreferences &preferences = m_controller.preferences();
    TWLog::appendLog(QStringLiteral("Archiving volume..."));
    QString folder = firstDestination;
    if (preferences.archiveToCustomDir() == 1) {
        QString project;
        // The name is read from the window on the main thread; waiting keeps the reference to the
        // local string valid. Without a window, or with an empty name there, the stored project
        // name is used.
        onMain(
            [this, &project] {
                if (m_controller.interface())
                    project = m_controller.interface()->currentProjectName();
            },
            true);
        if (project.isEmpty())
            project = preferences.projectName();
        // A name the user typed is one folder level, never a path of its own.
        QString component = TWFileManager::validateFilename(project);
        if (component.isEmpty())
            component = QStringLiteral("Unknown");
        const QString custom = QDir::cleanPath(preferences.archiveDirectory()) + QLatin1Char('/') + component;
        // The setting is tested before the folder is made. With an empty setting the path would be
        // "/" and the project name, and the test stops it from being created at the root of the
        // disk.
        if (!preferences.archiveDirectory().isEmpty() && TWFileManager::createDirectory(custom, false))
            folder = custom;
        else
            TWLog::appendLog(
                QStringLiteral("Unable to create archive directory at %@ - defaulting to first destination "
                               "%@"),
                custom,
                firstDestination);
    }

    const QString volumeName = volume->name();
    // The path is cleaned first, since fileName() is empty for a path that ends in a slash.
    const QString lastFolder = QFileInfo(QDir::cleanPath(firstDestination)).fileName();
    const bool zip = preferences.actionArchiveType() != 0;
    // Volume "CARD" copied to "/Media/Day 1" gives "CARD Day 1 Archive.zip", and the temporary
    // file is put into "/Media".
    const QString archiveName = platform::format(
        zip ? QStringLiteral("%@ %@ Archive.zip") : QStringLiteral("%@ %@ Archive.dmg"), volumeName, lastFolder);
    // The archive is made beside the folder it archives, so that it never holds itself, and then moved into place.
    const QString temporary = hiddenTemporaryPath(QFileInfo(QDir::cleanPath(firstDestination)).path(), archiveName);
    TWTaskRef task;
    QString output;
    if (zip) {
        TWLog::appendLog(QStringLiteral("Archiving %@ to zip file..."), firstDestination);
        // With -c and -k, ditto writes a zip archive. Without its option to keep the parent, the
        // archive holds the contents of the folder and not the folder itself.
        output = TWTaskEx::stringFromTask(QStringLiteral("/usr/bin/ditto"),
                                          {QStringLiteral("-c"), QStringLiteral("-k"), firstDestination, temporary},
                                          TWUTF8StringEncoding,
                                          &task);
        TWLog::appendLog(QStringLiteral("Zip creation output: %@"), output);
    } else {
        TWLog::appendLog(QStringLiteral("Archiving %@ to disk image..."), firstDestination);
        // An image made from a folder takes that folder's name as its volume name. The name goes
        // on the ignored list before the image exists, so that mounting it later does not start a
        // transfer. If it cannot be stored, the image is still made.
        if (!preferences.addIgnoredVolume(lastFolder))
            TWLog::appendLog(QStringLiteral("Unable to store the ignored volume %@"), lastFolder);
        output = TWTaskEx::stringFromTask(QStringLiteral("/usr/bin/hdiutil"),
                                          {QStringLiteral("create"),
                                           QStringLiteral("-srcfolder"),
                                           firstDestination,
                                           temporary,
                                           QStringLiteral("-puppetstrings")},
                                          TWUTF8StringEncoding,
                                          &task);
        TWLog::appendLog(QStringLiteral("Disk image creation output: %@"), output);
    }
    // Stays -1 when no task came back, which the test below treats like any other failure.
    int status = -1;
    if (task) {
        task->waitUntilExit();
        status = task->terminationStatus();
    }
    // Both are required: an exit status of 0 and a regular file at the temporary path. Whatever
    // was written is removed otherwise.
    if (status != 0 || !QFileInfo(temporary).isFile()) {
        TWLog::appendLog(QStringLiteral("Error: unable to archive %@ (exit status %i)"), firstDestination, status);
        QFile::remove(temporary);
        return;
    }
    QString placed;
    // The target folder may be the first destination itself; the tool has finished reading it by
    // now.
    if (!moveArchiveIntoPlace(temporary, folder + QLatin1Char('/') + archiveName, &placed)) {
        TWLog::appendLog(QStringLiteral("Error: unable to move the archive into %@"), folder);
        QFile::remove(temporary);
        return;
    }
    TWLog::appendLog(QStringLiteral("Archive written to %@"), placed);
}

// True only when the tool ran and exited with 0. On a tool failure the trimmed output goes to the
// log and, if given, to "why"; a null volume answers false and leaves "why" untouched.
bool PostActions::ejectVolume(const std::shared_ptr<TWVolume> &volume, QString *why)
{
    if (!volume)
        return false;
    TWTaskRef task;
    const QString output = TWTaskEx::stringFromTask(
        QStringLiteral("/usr/sbin/diskutil"), {QStringLiteral("eject"), volume->path()}, TWUTF8StringEncoding, &task);
    // The exit status is only known once the process has ended, so the wait has to come first.
    if (task)
        task->waitUntilExit();
    if (!task || task->terminationStatus() != 0) {
        TWLog::appendLog(QStringLiteral("Unable to eject volume %@: %@"), volume->name(), output.trimmed());
        if (why)
            *why = output.trimmed();
        return false;
    }
    return true;
}

void PostActions::eraseVolume(const std::shared_ptr<TWVolume> &volume)
{
    // Switched off before the thread starts, so that the item cannot start a second erase
    // meanwhile; finishErase switches it on again.
    if (TransferInterface *interface = m_controller.interface())
        interface->setEraseItemEnabled(false);
    // The thread gets its own shared pointer, which keeps the volume alive until the erase is
    // over.
    m_controller.startThread([this, volume] { eraseVolumeOnThread(volume); });
}

void PostActions::eraseVolumeOnThread(const std::shared_ptr<TWVolume> &volume)
{
    const QString name = volume ? volume->name() : QString();
    // Cleaned so that a trailing slash does not make the path differ from the listed mount point.
    const QString path = volume ? QDir::cleanPath(volume->path()) : QString();
    // Becomes 0 only through a run of the tool, so a refused volume or an exception counts as a
    // failure below.
    int status = -1;
    QString refusal;
    // Only the whole volume of a mounted card is erased; an imported folder, or any path that is not the mount
    // point of a removable volume, would take the rest of its disk with it. The disk tool refuses a volume whose
    // disk is not removable, and says why.
    if (volume && !volume->isFolder() && platform::DiskInfo::mountedRemovableVolumes().contains(path)) {
        runStep("eraseVolumeOnThread:", [&] {
            TWTaskRef task;
            const QString output = TWTaskEx::stringFromTask(
                QStringLiteral("/usr/sbin/diskutil"),
                {QStringLiteral("quiet"), QStringLiteral("eraseVolume"), QStringLiteral("MS-DOS"), name, path},
                TWUTF8StringEncoding,
                &task);
            if (task) {
                task->waitUntilExit();
                status = task->terminationStatus();
            }
            // Keeps what follows the first "failed: ", so "Erase failed: not a removable disk"
            // gives "not a removable disk". Without that marker the result is empty and the
            // general explanation is shown.
            if (status != 0 && output.contains(QLatin1String("not a removable disk")))
                refusal = output.trimmed().section(QStringLiteral("failed: "), 1);
        });
    } else {
        refusal = platform::format(QStringLiteral("%@ is not the mount point of a removable volume."), path);
        TWLog::appendLog(QStringLiteral("Refusing to erase %@: not the mount point of a removable volume"), path);
    }
    TransferInterface *interface = m_controller.interface();
    // Any status but 0 is a failure (a tool that could not run answers -1).
    const QString message = status == 0 ? platform::format(QStringLiteral("'%@' erased successfully"), name)
                                        : platform::format(QStringLiteral("Unable to erase volume '%@'"), name);
    const QString informative = status == 0         ? QStringLiteral("The volume is now ready for use.")
                                : refusal.isEmpty() ? QStringLiteral("The volume may not exist or may be read-only.")
                                                    : refusal;
    // Not waited for, so that an open alert does not hold up this thread; the texts are captured
    // by value because the function may have returned by then.
    onMain(
        [interface, message, informative] {
            if (interface)
                interface->showAlert(message, informative);
        },
        false);
    // Reached after success, failure and refusal alike. runStep has caught a standard exception
    // from the erase, so the menu item does not stay disabled because of one.
    onMain([this] { finishErase(); }, true);
}

void PostActions::finishErase()
{
    if (TransferInterface *interface = m_controller.interface())
        interface->setEraseItemEnabled(true);
}

} // namespace kellicot
