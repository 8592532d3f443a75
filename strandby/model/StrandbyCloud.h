#pragma once

#include "TWNimbaraDelegate.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class TWNimbara;

namespace platform {
class OperationQueue;
class UserDefaults;
} // namespace platform

namespace strandby {

class ProgressReporter;
class StrandbyInterface;
class TWDataController;

// Strandby's side of the cloud service: the template library kept in step with the program's storage area (in
// both directions, by dates), and the cloud project that mirrors a project folder just made. Owns the client's
// delegate role; transfers of the sync run one at a time on a queue of its own. Create and destroy on the main
// thread; the client's replies arrive there.
class StrandbyCloud : public TWNimbaraDelegate
{
public:
    static inline const QString kLastSyncDateKey = QStringLiteral("nimbaraLastSyncDate");
    // The storage area's identifier: this preference, else the identifier chosen when building.
    static inline const QString kApplicationIDKey = QStringLiteral("nimbaraApplicationID");
    static QString applicationID(platform::UserDefaults &defaults);

    StrandbyCloud(TWNimbara *nimbara,
                  ProgressReporter *progress,
                  StrandbyInterface *interface,
                  TWDataController *library,
                  platform::UserDefaults &defaults);
    ~StrandbyCloud() override;

    // The program's default template folder (built-in templates are not uploaded).
    void setResourceTemplates(const QString &folder) { m_resourceTemplates = folder; }
    // The template menu is rebuilt from the library (main thread).
    void setTemplatesChangedHandler(std::function<void()> handler) { m_templatesChanged = std::move(handler); }
    // A pending quit is answered (main thread): true lets the application end.
    void setQuitReplyHandler(std::function<void(bool)> handler) { m_replyToQuit = std::move(handler); }
    // The end of a cloud project (main thread): the project creator's finishing step with the project path.
    void setFinishProcessingHandler(std::function<void(const QString &)> handler)
    {
        m_finishProcessing = std::move(handler);
    }
    // The local template actions of a project that is kept (any thread).
    void setLocalActionsHandler(std::function<void(const QString &)> handler) { m_localActions = std::move(handler); }

    // --- Template sync ---
    void syncCloudTemplates();
    bool isSyncing() const { return m_isSyncing.load(); }
    // The quit: starts a sync when one is due; true when the application must wait for it.
    bool applicationShouldWaitToTerminate();
    void progressCancelled();
    void checkIfSyncFinished(int delaySeconds = 1);
    void downloadFile(const QString &url, std::optional<qint64> date);
    void uploadTemplate(const QString &bundlePath, const QString &title, qint64 localDate);
    void waitUntilIdle();

    // --- Cloud projects ---
    // The creation that follows a free project ID (main thread).
    void setCreateProjectHandler(std::function<void()> handler) { m_createProject = std::move(handler); }
    // Sends the project ID to the self-hosted server; false (nothing sent) without one.
    bool checkUniqueProjectID(const QString &value);
    // After the local folder was made: the cloud project's request (title = path name, client value).
    void createCloudProject(const QString &projectPath, const QString &title, const QString &client);
    void createNimbaraFolderStructure(const QString &projectPath, long projectID);

    // The client's replies.
    void nimbaraFilesReceived(TWNimbara *, const QVariant &listing) override;
    void nimbaraPopulateFilesFailedWithError(TWNimbara *, const TWNimbaraError &error) override;
    void nimbaraFileURLReceived(TWNimbara *, const QVariant &reply) override;
    void nimbaraFileURLFailedWithError(TWNimbara *, const TWNimbaraError &error) override;
    void nimbaraFileUploaded(TWNimbara *, const QVariant &reply) override;
    void nimbaraUploadFileFailedWithError(TWNimbara *, const TWNimbaraError &error) override;
    void nimbaraDidUploadBytes(TWNimbara *, quint64 bytes, const QVariantMap &settings) override;
    void nimbaraUniqueProjectID(TWNimbara *, const QVariant &reply) override;
    void nimbaraUniqueProjectIDFailedWithError(TWNimbara *, const TWNimbaraError &error) override;
    void nimbaraProjectCreated(TWNimbara *, const QVariant &reply) override;
    void nimbaraCreateProjectFailedWithError(TWNimbara *, const TWNimbaraError &error) override;
    void nimbaraProcessingFinished(TWNimbara *) override;

private:
    void syncFinished();
    void answerPendingQuit();
    // A transfer of the sync ended (downloaded, uploaded, skipped for its size, or failed).
    void transferEnded(bool succeeded);
    void onMain(std::function<void()> work) const;
    // Runs work on the main thread without waiting for it: for the places that hold m_lock, which the main
    // thread may be waiting for (waiting there would deadlock). Posts from one thread keep their order.
    void postToMain(std::function<void()> work) const;

    TWNimbara *m_nimbara;
    ProgressReporter *m_progress;
    StrandbyInterface *m_interface;
    TWDataController *m_library;
    platform::UserDefaults &m_defaults;
    QString m_resourceTemplates;
    std::function<void()> m_templatesChanged;
    std::function<void(bool)> m_replyToQuit;
    std::function<void(const QString &)> m_finishProcessing;
    std::function<void(const QString &)> m_localActions;
    std::function<void()> m_createProject;

    std::recursive_mutex m_lock;
    std::unique_ptr<platform::OperationQueue> m_syncQueue;
    std::atomic<bool> m_isSyncing{false};
    std::atomic<bool> m_isQuitting{false};
    std::atomic<bool> m_syncFailed{false};
    std::atomic<int> m_pendingTransfers{0};
    std::atomic<bool> m_processingNimbaraFiles{false};
    QDateTime m_syncStarted;
    QString m_lastProjectLocation;
    std::atomic<int> m_delayedChecks{0};
};

} // namespace strandby
