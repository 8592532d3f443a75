/*
 * Starts a copy through platform::AsyncFileOperation and turns its status callbacks into calls on
 * a TWFileOperationDelegate. The start checks the source, makes the destination folder, schedules
 * the operation and then hands it a settings map. That map comes back through clientInfo() in
 * statusCallback, which finds the delegate there, adds the stage and queues the call on the main
 * thread. The delegate travels as a plain pointer, so it has to stay alive until its finished call
 * has run. A refused start is logged and gives false, with no delegate call from here.
 */
#include "TWVerifiedCopy.h"

#include "Format.h"
#include "SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

template<typename... Args>
void logAsyncToSystem(const QString &format, const Args &...args)
{
    platform::SystemLog::write(platform::format(format, args...));
}

// Runs the call later on the main thread's event loop (directly when there is no application object).
void queueOnMainThread(std::function<void()> call)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application) {
        call();
        return;
    }
    // Queued even when the caller is on the main thread, so delegate code does not run inside the
    // status callback.
    QMetaObject::invokeMethod(application, std::move(call), Qt::QueuedConnection);
}

} // namespace

bool TWVerifiedCopy::copyFileWithProgressOld(const QString &source,
                                             const QString &destination,
                                             TWFileOperationDelegate *delegate,
                                             const QVariant &object,
                                             const QVariant &object2,
                                             const CreateDirectoryFunction &createDirectory)
{
    if (source.isEmpty() || !QFileInfo::exists(source)) {
        logAsyncToSystem(QStringLiteral("Error: File %@ doesn't exist. Aborting copy process..."), source);
        return false;
    }
    const QFileInfo destinationInfo(destination);
    // For "/a/new/copy.mov" the folder is "/a/new"; the name "copy.mov" goes to the operation
    // separately.
    const QString folder = destinationInfo.path();
    if (!QFileInfo::exists(folder)) {
        // mkpath also makes missing parents; a function given by the caller takes its place
        // completely.
        const bool created = createDirectory ? createDirectory(folder) : QDir().mkpath(folder);
        if (!created) {
            logAsyncToSystem(
                QStringLiteral("Unable to copy file %@ - destination directory %@ doesn't exist. Aborting copy "
                               "process..."),
                source,
                folder);
            return false;
        }
    }

    const std::shared_ptr<platform::AsyncFileOperation> operation = platform::AsyncFileOperation::create();
    const int scheduled = operation->scheduleWithMainRunLoop();
    if (scheduled != 0) {
        logAsyncToSystem(QStringLiteral("Failed to schedule operation with run loop: %d"), scheduled);
        return false;
    }

    QVariantMap settings;
    settings.insert(QStringLiteral("source"), source);
    settings.insert(QStringLiteral("destination"), destination);
    settings.insert(QStringLiteral("operationtype"), QStringLiteral("copy"));
    if (delegate)
        settings.insert(QStringLiteral("delegate"), QVariant::fromValue(delegate));
    if (object.isValid())
        settings.insert(QStringLiteral("object"), object);
    if (object2.isValid())
        settings.insert(QStringLiteral("object2"), object2);

    const int started
        = operation->copyObjectAsync(source, folder, destinationInfo.fileName(), 1.0, &statusCallback, settings);
    // The operation is already scheduled at this point, so a failed start has to undo that before
    // returning.
    if (started != 0) {
        operation->unscheduleFromRunLoop();
        logAsyncToSystem(QStringLiteral("Failed to begin asynchronous object copy: %d"), started);
        return false;
    }
    return true;
}

void TWVerifiedCopy::cancelFileOperation(const std::shared_ptr<platform::AsyncFileOperation> &fileOperation)
{
    if (fileOperation)
        fileOperation->cancel();
}

void TWVerifiedCopy::statusCallback(platform::AsyncFileOperation &fileOperation,
                                    int stage,
                                    int error,
                                    const QVariantMap &status)
{
    Q_UNUSED(error);
    // The starting method drops its own pointer when it returns; the copy captured below keeps the
    // operation alive until the queued call has run.
    const std::shared_ptr<platform::AsyncFileOperation> operation = fileOperation.shared_from_this();
    QVariantMap report = operation->clientInfo();
    report.insert(QStringLiteral("stage"), stage);
    // A start without a delegate left the key out, which gives a null pointer here.
    auto *delegate = report.value(QStringLiteral("delegate")).value<TWFileOperationDelegate *>();

    if (stage == platform::AsyncFileOperation::StageRunning && !status.isEmpty()) {
        // Added after the client info, so a status entry replaces a setting with the same key.
        for (auto entry = status.cbegin(); entry != status.cend(); ++entry)
            report.insert(entry.key(), entry.value());
        if (delegate)
            queueOnMainThread([delegate, report, operation] { delegate->fileOperationProgress(report, operation); });
    } else if (stage == platform::AsyncFileOperation::StageComplete) {
        if (delegate)
            queueOnMainThread([delegate, report, operation] { delegate->fileOperationFinished(report, operation); });
        const int unscheduled = operation->unscheduleFromRunLoop();
        if (unscheduled != 0)
            logAsyncToSystem(QStringLiteral("Failed to unschedule operation from run loop: %d"), unscheduled);
    }
}
