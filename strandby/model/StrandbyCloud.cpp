/*
 * Keeps a template library in step with a cloud storage area and mirrors a new project folder to a
 * cloud project, both as chains of requests answered through the delegate methods. A sync goes
 * from syncCloudTemplates to nimbaraFilesReceived, where a plan becomes downloads and uploads, and
 * ends in syncFinished once the queue is empty and m_pendingTransfers has reached zero. A project
 * goes through createCloudProject and createNimbaraFolderStructure to nimbaraProcessingFinished.
 * Both share the client and the progress sheet, so the upload replies look at m_isSyncing to tell
 * whose transfer they report.
 */
#include "StrandbyCloud.h"

#include "HttpTransfer.h"
#include "MainThread.h"
#include "OperationQueue.h"
#include "StrandbyCloudMirror.h"
#include "StrandbyInterface.h"
#include "StrandbyPreferences.h"
#include "StrandbyTemplateSync.h"
#include "TWDataController.h"
#include "TWFileManager.h"
#include "TWLog.h"
#include "TWNimbara.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <thread>

#ifndef TW_STRANDBY_NIMBARA_APP_ID
#define TW_STRANDBY_NIMBARA_APP_ID "STRANDBYTEMPLATES001"
#endif

namespace strandby {

QString StrandbyCloud::applicationID(platform::UserDefaults &defaults)
{
    // An empty preference counts as unset. The listing and the template uploads both ask here,
    // which makes them address the same storage area.
    const QString configured = defaults.stringForKey(kApplicationIDKey);
    return configured.isEmpty() ? QStringLiteral(TW_STRANDBY_NIMBARA_APP_ID) : configured;
}

StrandbyCloud::StrandbyCloud(TWNimbara *nimbara,
                             ProgressReporter *progress,
                             StrandbyInterface *interface,
                             TWDataController *library,
                             platform::UserDefaults &defaults)
    : m_nimbara(nimbara)
    , m_progress(progress)
    , m_interface(interface)
    , m_library(library)
    , m_defaults(defaults)
    , m_syncQueue(std::make_unique<platform::OperationQueue>(1))
{}

StrandbyCloud::~StrandbyCloud()
{
    // Cancelling first shortens the wait. The wait itself is needed because queued operations and
    // the detached check threads hold a plain this.
    m_syncQueue->cancelAllOperations();
    waitUntilIdle();
    // What the sync posted to the main thread runs before this object goes.
    if (platform::MainThread::isMainThread())
        QCoreApplication::sendPostedEvents();
}

void StrandbyCloud::waitUntilIdle()
{
    // Delayed checks are counted as well as operations, since their threads are detached and
    // cannot be joined.
    while (m_syncQueue->operationCount() > 0 || m_delayedChecks.load() > 0) {
        // A worker may be blocked in onMain until this thread runs its work, so the main thread
        // pumps events here; sleeping would leave both waiting for each other.
        if (platform::MainThread::isMainThread())
            platform::MainThread::pumpEvents(50);
        else
            QThread::msleep(20);
    }
}

void StrandbyCloud::onMain(std::function<void()> work) const
{
    platform::MainThread::perform(std::move(work), true);
}

void StrandbyCloud::postToMain(std::function<void()> work) const
{
    platform::MainThread::perform(std::move(work), false);
}

// --- Template sync ---

void StrandbyCloud::syncCloudTemplates()
{
    std::lock_guard lock(m_lock);
    if (!m_nimbara->isLinked() || m_defaults.integerForKey(keys::nimbaraSyncTemplates) != 1)
        return;
    if (m_isSyncing && m_syncQueue->operationCount() > 0)
        return;
    m_isSyncing = true;
    m_syncFailed = false;
    // The start is kept because syncFinished stores it as the last sync date. With a sync from
    // 10:00 to 10:02, 10:00 is stored, and a template edited at 10:01 still counts as newer.
    m_syncStarted = QDateTime::currentDateTimeUtc();
    postToMain([this] {
        m_progress->show();
        m_progress->setIndeterminate();
        m_progress->updateLabel(QStringLiteral("Syncing templates with Nimbara..."));
    });
    m_nimbara->populateFilesForApp(applicationID(m_defaults), StrandbyTemplateSync::kFolder);
}

bool StrandbyCloud::applicationShouldWaitToTerminate()
{
    // Set before the sync starts, so that even a sync that ends at once finds the quit pending and
    // answers it. The result is also true for a sync that was already running; false means no
    // answer will follow through m_replyToQuit.
    m_isQuitting = true;
    syncCloudTemplates();
    return m_isSyncing.load();
}

void StrandbyCloud::answerPendingQuit()
{
    if (m_isQuitting && m_replyToQuit)
        postToMain([this] { m_replyToQuit(true); });
}

void StrandbyCloud::nimbaraFilesReceived(TWNimbara *, const QVariant &listing)
{
    if (m_progress->isCancelled()) {
        m_nimbara->cancelAllOperations();
        answerPendingQuit();
        return;
    }
    // Stays on while the steps are handed out and goes off after the last one, telling the client
    // that the batch is complete.
    m_nimbara->setShouldExpectAdditionalTasks(true);
    const QVariant stored = m_defaults.objectForKey(kLastSyncDateKey);
    // Stays empty when no valid date is stored, which lets the plan tell a first sync from a later
    // one.
    std::optional<qint64> lastSync;
    if (stored.isValid() && stored.toDateTime().isValid()) {
        lastSync = stored.toDateTime().toSecsSinceEpoch();
        TWLog::appendLog(QStringLiteral("Last Nimbara sync date: %@"), stored.toDateTime().toString(Qt::ISODate));
    }
    StrandbyTemplateSync::Library library;
    library.names = m_library->templates();
    library.localDate = [this](const QString &name) {
        return StrandbyTemplateSync::bundleDate(m_library->bundlePathForTemplate(name));
    };
    library.isBuiltIn
        = [this](const QString &name) { return StrandbyTemplateSync::isBuiltInTemplate(m_resourceTemplates, name); };
    const QList<StrandbyTemplateSync::Step> steps = StrandbyTemplateSync::plan(listing.toList(), library, lastSync);
    // Set before the loop because an upload can start, and fail, as soon as it is queued. Two
    // downloads and one upload give 3, and each step takes one off when it ends.
    m_pendingTransfers = static_cast<int>(steps.size());
    for (const StrandbyTemplateSync::Step &step : steps) {
        if (step.action == StrandbyTemplateSync::Action::Download) {
            // Only the address is asked for here; the download is queued when
            // nimbaraFileURLReceived gets it. Until then the step shows in m_pendingTransfers but
            // not in the queue.
            m_nimbara->generateURLForFileWithID(step.fileID);
        } else {
            const QString bundle = m_library->bundlePathForTemplate(step.title);
            const qint64 date = library.localDate(step.title);
            m_syncQueue->addOperation(
                [this, bundle, title = step.title, date] { uploadTemplate(bundle, title, date); });
        }
    }
    m_nimbara->setShouldExpectAdditionalTasks(false);
    if (steps.isEmpty()) {
        // Without steps no transfer will end and ask for the check, so it is made here. No delay
        // is needed, as this sync queued no operation.
        checkIfSyncFinished(0);
        return;
    }
    m_progress->setMaxProgress(static_cast<double>(steps.size()));
    m_progress->setIndeterminate();
}

void StrandbyCloud::nimbaraPopulateFilesFailedWithError(TWNimbara *, const TWNimbaraError &error)
{
    // No transfers follow a failed listing, so the sync ends here and not in syncFinished. The
    // stored sync date stays as it was, and the next sync compares against the same moment.
    m_isSyncing = false;
    m_nimbara->showAlertForError(error);
    answerPendingQuit();
}

void StrandbyCloud::nimbaraFileURLReceived(TWNimbara *, const QVariant &reply)
{
    if (m_progress->isCancelled()) {
        m_nimbara->cancelAllOperations();
        answerPendingQuit();
        return;
    }
    const QVariantMap map = reply.toMap();
    const QString url = map.value(QStringLiteral("url")).toString();
    const std::optional<qint64> date = StrandbyTemplateSync::dateValue(map.value(QStringLiteral("date")));
    // The reply arrives on the main thread; the blocking transfer and the unpacking move to the
    // queue.
    m_syncQueue->addOperation([this, url, date] { downloadFile(url, date); });
}

void StrandbyCloud::nimbaraFileURLFailedWithError(TWNimbara *, const TWNimbaraError &error)
{
    if (m_progress->isCancelled()) {
        m_nimbara->cancelAllOperations();
        answerPendingQuit();
    }
    // This step never reaches downloadFile, so it is taken off the count here. Skipping that would
    // keep m_pendingTransfers above zero and the sync open.
    transferEnded(false);
    checkIfSyncFinished();
    m_nimbara->showAlertForError(error);
}

void StrandbyCloud::downloadFile(const QString &url, std::optional<qint64> date)
{
    // Closes the step on every way out. The count has to fall before the check, which would
    // otherwise still see this transfer as pending.
    const auto counted = [this](bool succeeded) {
        transferEnded(succeeded);
        onMain([this] { m_progress->incrementProgress(); });
        checkIfSyncFinished();
    };
    if (m_progress->isCancelled()) {
        // Ends the whole sync first; the check inside counted then finds m_isSyncing false and
        // does nothing.
        progressCancelled();
        return counted(false);
    }
    nimbara::HttpRequest request;
    request.method = "GET";
    request.url = QUrl(url);
    request.idleTimeoutMs = 60000;
    request.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-cache")));
    const nimbara::HttpResponse response = nimbara::HttpTransfer::send(request);
    if (m_progress->isCancelled()) {
        progressCancelled();
        return counted(false);
    }
    // A transfer that completes can still carry an error status: a 404 is reported as "The server
    // answered 404.", while a failed connection shows the transfer's own text.
    if (response.outcome != nimbara::HttpResponse::Outcome::Received || response.status < 200
        || response.status > 299) {
        const QString reason = response.outcome == nimbara::HttpResponse::Outcome::Received
                                   ? QStringLiteral("The server answered %1.").arg(response.status)
                                   : response.errorText;
        m_interface->showAlert(QStringLiteral("Unable to download file"), reason);
        return counted(false);
    }
    QString name, error;
    const auto result
        = StrandbyTemplateSync::installArchive(response.body, m_library->templateLocation(), date, &name, &error);
    // Any result but Installed counts as a failed transfer, yet only Failed brings up an alert.
    if (result == StrandbyTemplateSync::Install::Failed)
        m_interface->showAlert(QStringLiteral("Unable to write data"), error);
    counted(result == StrandbyTemplateSync::Install::Installed);
}

void StrandbyCloud::uploadTemplate(const QString &bundlePath, const QString &title, qint64 localDate)
{
    if (m_progress->isCancelled()) {
        transferEnded(false);
        progressCancelled();
        return;
    }
    bool tooLarge = false;
    QString error;
    const QString zip = StrandbyTemplateSync::makeUploadArchive(bundlePath, title, &tooLarge, &error);
    if (zip.isEmpty()) {
        // A template skipped for its size does not hold back the sync's date.
        transferEnded(tooLarge);
        checkIfSyncFinished();
        if (!tooLarge) {
            m_interface->showAlert(QStringLiteral("Unable to sync to Nimbara"), error);
            answerPendingQuit();
        }
        return;
    }
    // Asked again because packing the bundle may take long enough for the user to cancel
    // meanwhile.
    if (m_progress->isCancelled()) {
        transferEnded(false);
        progressCancelled();
        return;
    }
    // The step stays pending after this call; nimbaraFileUploaded or
    // nimbaraUploadFileFailedWithError closes it. The bundle's own date goes along, not the time
    // of the upload.
    m_nimbara->uploadFile(
        zip, applicationID(m_defaults), StrandbyTemplateSync::kFolder, title, QDateTime::fromSecsSinceEpoch(localDate));
}

void StrandbyCloud::nimbaraFileUploaded(TWNimbara *, const QVariant &)
{
    if (m_isSyncing) {
        transferEnded(true);
        onMain([this] { m_progress->incrementProgress(); });
        checkIfSyncFinished();
        return;
    }
    if (m_progress->isCancelled()) {
        m_nimbara->cancelAllOperations();
        answerPendingQuit();
    }
}

void StrandbyCloud::nimbaraUploadFileFailedWithError(TWNimbara *, const TWNimbaraError &error)
{
    if (m_isSyncing) {
        transferEnded(false);
        m_nimbara->showAlertForError(error);
        checkIfSyncFinished();
        return;
    }
    if (m_progress->isCancelled())
        return;
    // A failed upload of the mirror is reported; the rest of the mirror goes on and the project still finishes,
    // so hiding the sheet here must not read as a cancel.
    m_progress->hide();
    // Must come after hide, which sets the flag.
    m_progress->setIsCancelled(false);
    m_nimbara->showAlertForError(error);
}

void StrandbyCloud::nimbaraDidUploadBytes(TWNimbara *, quint64 bytes, const QVariantMap &)
{
    // The bar counts finished transfers during a sync and bytes during a project upload; adding
    // bytes to a sync of 3 steps would fill it at once.
    if (m_isSyncing)
        return;
    onMain([this, bytes] { m_progress->incrementProgress(static_cast<double>(bytes)); });
}

void StrandbyCloud::checkIfSyncFinished(int delaySeconds)
{
    // The lock is recursive because syncFinished takes it again from here.
    std::lock_guard lock(m_lock);
    if (!m_isSyncing)
        return;
    // Both conditions are needed: the queue can be empty while replies are outstanding, and the
    // count can reach zero while the last operation is still returning.
    if (m_syncQueue->operationCount() == 0 && m_pendingTransfers.load() <= 0) {
        syncFinished();
        return;
    }
    // The operation that asks is still counted while it runs: look once more after it ended.
    if (delaySeconds <= 0)
        return;
    // Raised before the thread exists and lowered after its last use of this object, so
    // waitUntilIdle cannot miss it. For the last download, the count is 0 but the queue still
    // holds 1; a second later the queue is empty and the sync finishes.
    ++m_delayedChecks;
    std::thread([this, delaySeconds] {
        QThread::sleep(delaySeconds);
        checkIfSyncFinished(0);
        --m_delayedChecks;
    }).detach();
}

void StrandbyCloud::transferEnded(bool succeeded)
{
    // The failure is noted before the count falls, so a check that sees zero also sees the
    // failure.
    if (!succeeded)
        m_syncFailed = true;
    --m_pendingTransfers;
}

void StrandbyCloud::syncFinished()
{
    // A cancel and a delayed check can both arrive here. The flag is tested under the lock, and
    // the second one leaves without finishing twice.
    std::lock_guard lock(m_lock);
    if (!m_isSyncing)
        return;
    // An amount far beyond any number of steps, to fill the bar whatever was counted so far.
    postToMain([this] { m_progress->incrementProgress(1e12); });
    // The moment the sync started, and only when every transfer of it succeeded: a template edited during the
    // sync, or one that failed, is looked at again next time.
    if (!m_syncFailed)
        m_defaults.setObject(m_syncStarted, kLastSyncDateKey);
    if (!m_isQuitting) {
        postToMain([this] {
            m_library->populateTemplates();
            if (m_templatesChanged)
                m_templatesChanged();
        });
    }
    m_isSyncing = false;
    postToMain([this] { m_progress->hide(); });
    answerPendingQuit();
}

void StrandbyCloud::progressCancelled()
{
    if (!m_isSyncing)
        return;
    m_nimbara->cancelAllOperations();
    m_syncQueue->cancelAllOperations();
    // Marks the sync as failed so that syncFinished leaves the last sync date alone and the
    // dropped transfers are planned again.
    m_syncFailed = true;
    syncFinished();
}

// --- Cloud projects ---

bool StrandbyCloud::checkUniqueProjectID(const QString &value)
{
    if (!m_nimbara->isLinked() || !m_nimbara->nimbaraServerEnabled() || m_nimbara->nimbaraServerURLString().isEmpty())
        return false;
    m_progress->show();
    m_progress->setIndeterminate();
    m_progress->updateLabel(QStringLiteral("Checking unique project ID..."));
    m_nimbara->checkUniqueProjectID(value);
    return true;
}

void StrandbyCloud::nimbaraUniqueProjectID(TWNimbara *, const QVariant &)
{
    if (m_progress->isCancelled())
        return;
    m_progress->hide();
    // hide has just set the flag, and nimbaraProjectCreated drops its reply while it is set.
    m_progress->setIsCancelled(false);
    TWLog::appendLog(QStringLiteral("Project ID is unique"));
    if (m_createProject)
        m_createProject();
}

void StrandbyCloud::nimbaraUniqueProjectIDFailedWithError(TWNimbara *, const TWNimbaraError &error)
{
    m_progress->hide();
    m_nimbara->showAlertForError(error);
}

void StrandbyCloud::createCloudProject(const QString &projectPath, const QString &title, const QString &client)
{
    // Kept for the later replies, which take the local folder from here.
    m_lastProjectLocation = projectPath;
    onMain([this] { m_progress->updateLabel(QStringLiteral("Creating cloud project...")); });
    TWLog::appendLog(QStringLiteral("Creating cloud project..."));
    m_nimbara->createProject(title, QString(), client, 0);
}

void StrandbyCloud::nimbaraProjectCreated(TWNimbara *, const QVariant &reply)
{
    if (m_progress->isCancelled())
        return;
    // Without folder mirroring the empty cloud project is all that is wanted, so the finishing
    // step runs right away.
    if (!StrandbyPreferences::isOne(m_defaults, keys::nimbaraCreateStructures)) {
        if (m_finishProcessing)
            m_finishProcessing(m_lastProjectLocation);
        return;
    }
    createNimbaraFolderStructure(m_lastProjectLocation, reply.toMap().value(QStringLiteral("id")).toLongLong());
}

void StrandbyCloud::nimbaraCreateProjectFailedWithError(TWNimbara *, const TWNimbaraError &error)
{
    m_progress->hide();
    m_nimbara->showAlertForError(error);
}

void StrandbyCloud::createNimbaraFolderStructure(const QString &projectPath, long projectID)
{
    if (m_progress->isCancelled()) {
        m_nimbara->cancelAllOperations();
        return;
    }
    const StrandbyCloudMirror mirror = StrandbyCloudMirror::forProject(projectPath);
    if (m_progress->isCancelled())
        return;
    m_nimbara->setShouldExpectAdditionalTasks(true);
    // Folders are requested before the files, whose uploads name their parent folder by path.
    m_nimbara->createFolders(mirror.folders, projectID, -1);
    m_processingNimbaraFiles = true;
    m_progress->updateLabel(QStringLiteral("Uploading files..."));
    for (const StrandbyCloudMirror::Upload &upload : mirror.uploads) {
        if (m_progress->isCancelled()) {
            m_nimbara->cancelAllOperations();
            return;
        }
        m_nimbara->uploadFile(upload.path, projectID, upload.parentFolder, upload.title);
    }
    // Files of 300 and 700 bytes give a maximum of 1000, which nimbaraDidUploadBytes fills by the
    // bytes sent.
    m_progress->setMaxProgress(static_cast<double>(mirror.totalBytes));
    m_nimbara->setShouldExpectAdditionalTasks(false);
}

void StrandbyCloud::nimbaraProcessingFinished(TWNimbara *)
{
    // The exchange lets one notice through per mirrored project; those that follow other work,
    // such as a template sync, find false and are ignored.
    if (!m_processingNimbaraFiles.exchange(false))
        return;
    const QString project = m_lastProjectLocation;
    // Type 2 keeps the local folder and runs the local actions on it, type 1 removes it. Either
    // way the finishing step gets the path, which for type 1 no longer needs to exist.
    if (m_defaults.integerForKey(keys::projectType) == 2) {
        if (m_localActions)
            m_localActions(project);
    } else if (m_defaults.integerForKey(keys::projectType) == 1) {
        TWFileManager::removeFile(project);
    }
    onMain([this, project] {
        if (m_finishProcessing)
            m_finishProcessing(project);
    });
}

} // namespace strandby
