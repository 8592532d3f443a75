/*
 * Records what a TWNimbara client reports to its delegate and lets a test wait for it. Success and
 * failure callbacks become Call entries under a mutex, while uploaded bytes and finished notices
 * are summed in atomics, so a transfer's thread can write while the test polls. Tests poll through
 * waitFor, which keeps the main thread's events moving so that callbacks delivered there can
 * arrive. Two further helpers compute a digest with an external tool and decide whether tests that
 * need the keyring run at all.
 */
#pragma once

#include "MainThread.h"
#include "TWNimbara.h"

#include "TestSupport.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <mutex>

namespace nimbaratest {

// One delegate call: the method's name, its argument and whether it came on the main thread.
struct Call
{
    QString method;
    // Stays an invalid variant for a failure, just as the error stays default-constructed for a
    // success.
    QVariant reply;
    TWNimbaraError error;
    bool onMainThread = false;
};

// A delegate that records every call it gets.
class RecordingDelegate : public TWNimbaraDelegate
{
public:
    QList<Call> calls() const
    {
        // The list is copied under the lock, so a caller can walk its copy while callbacks go on
        // appending.
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    qsizetype count() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls.size();
    }
    QStringList methods() const
    {
        // The lock is taken inside calls(). Taking it here as well would deadlock, since
        // std::mutex is not recursive.
        QStringList names;
        for (const Call &c : calls())
            names << c.method;
        return names;
    }
    int finishedCount() const { return m_finished.load(); }
    quint64 uploadedBytes() const { return m_uploaded.load(); }
    QList<QVariantMap> progressSettings() const
    {
        std::lock_guard lock(m_mutex);
        return m_progressSettings;
    }
    // Runs on the transfer's thread at every progress report.
    std::function<void(quint64)> onProgress;

    // Counted apart from the recorded calls, so a test can compare methods() with an exact list of
    // results.
    void nimbaraProcessingFinished(TWNimbara *) override { ++m_finished; }
    // Written out by hand because it has no client parameter and so does not fit the macros below.
    void nimbaraAuthorizationFailed(const TWNimbaraError &e) override { failure("nimbaraAuthorizationFailed", e); }
    void nimbaraDidUploadBytes(TWNimbara *, quint64 bytes, const QVariantMap &settings) override
    {
        m_uploaded += bytes;
        {
            std::lock_guard lock(m_mutex);
            // Settings are kept only when "source" differs from the last entry. Reports from
            // sources A, A, B leave two entries, while A, B, A would leave three and so show
            // transfers that mix.
            if (m_progressSettings.isEmpty()
                || m_progressSettings.last().value(QStringLiteral("source"))
                       != settings.value(QStringLiteral("source")))
                m_progressSettings.append(settings);
        }
        // Called after the lock is released, so the callback may use calls() and the other locking
        // readers. Nothing guards the function object itself, so it has to be set before the
        // upload starts.
        if (onProgress)
            onProgress(bytes);
    }

// The method's own name is turned into the recorded string, so tests look up calls by exactly the
// delegate method's name.
#define TW_SUCCESS(name) \
    void name(TWNimbara *, const QVariant &r) override \
    { \
        success(#name, r); \
    }
#define TW_FAILURE(name) \
    void name(TWNimbara *, const TWNimbaraError &e) override \
    { \
        failure(#name, e); \
    }
    TW_SUCCESS(nimbaraAuthorizationSuccessful)
    TW_FAILURE(nimbaraAuthorizationFailedWithError)
    TW_SUCCESS(nimbaraProjectsReceived)
    TW_FAILURE(nimbaraPopulateProjectsFailedWithError)
    TW_SUCCESS(nimbaraProjectCreated)
    TW_FAILURE(nimbaraCreateProjectFailedWithError)
    TW_SUCCESS(nimbaraDepartmentsReceived)
    TW_FAILURE(nimbaraPopulateDepartmentsFailedWithError)
    TW_SUCCESS(nimbaraFilesReceived)
    TW_FAILURE(nimbaraPopulateFilesFailedWithError)
    TW_SUCCESS(nimbaraFoldersReceived)
    TW_FAILURE(nimbaraPopulateFoldersFailedWithError)
    TW_SUCCESS(nimbaraRevisionsReceived)
    TW_FAILURE(nimbaraPopulateRevisionsFailedWithError)
    TW_SUCCESS(nimbaraFileRemoved)
    TW_FAILURE(nimbaraFileRemoveFailedWithError)
    TW_SUCCESS(nimbaraFileURLReceived)
    TW_FAILURE(nimbaraFileURLFailedWithError)
    TW_SUCCESS(nimbaraFoldersCreated)
    TW_FAILURE(nimbaraCreateFoldersFailedWithError)
    TW_SUCCESS(nimbaraThumbnailUploadSuccessful)
    TW_FAILURE(nimbaraThumbnailUploadFailedWithError)
    TW_SUCCESS(nimbaraMetadataReceived)
    TW_SUCCESS(nimbaraCommentCreated)
    TW_SUCCESS(nimbaraAnnotationReceived)
    TW_FAILURE(nimbaraAnnotationFailedWithError)
    TW_SUCCESS(nimbaraUniqueProjectID)
    TW_SUCCESS(nimbaraFileUploaded)
    TW_FAILURE(nimbaraUploadFileFailedWithError)
#undef TW_SUCCESS
#undef TW_FAILURE

private:
    void success(const char *name, const QVariant &reply)
    {
        std::lock_guard lock(m_mutex);
        // The thread is checked here, inside the callback, because a later check would describe
        // the reader's thread.
        m_calls.append({QString::fromLatin1(name), reply, {}, platform::MainThread::isMainThread()});
    }
    void failure(const char *name, const TWNimbaraError &error)
    {
        std::lock_guard lock(m_mutex);
        m_calls.append({QString::fromLatin1(name), {}, error, platform::MainThread::isMainThread()});
    }

    // Guards the two lists below; the counters are atomic and need no lock. It is mutable so that
    // const readers can take it.
    mutable std::mutex m_mutex;
    QList<Call> m_calls;
    QList<QVariantMap> m_progressSettings;
    std::atomic<int> m_finished{0};
    std::atomic<quint64> m_uploaded{0};
};

// Waits on the main thread (dispatching its events) until the condition holds; false after timeoutMs.
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs = 20000)
{
    return platform::MainThread::runUntil(condition, 2, timeoutMs);
}

// The SHA-512 digest as sha512sum prints it.
inline QString sha512sum(const QByteArray &text)
{
    const QString path = testsupport::makeTempDir(QStringLiteral("sha")) + QStringLiteral("/text");
    testsupport::writeFile(path, text);
    const testsupport::ProcessResult r = testsupport::run(QStringLiteral("sha512sum"), {path});
    // The tool prints the digest, spaces and then the path, so the part before the first space is
    // the digest. With no output the result is an empty string.
    return QString::fromLatin1(r.standardOutput.split(' ').value(0));
}

// Looks only at the environment variable and does not try the keyring. Unset or empty means
// available; any other value, even "0", makes the tests skip.
inline bool keyringAvailable()
{
    return qEnvironmentVariableIsEmpty("TW_KEYRING_UNAVAILABLE");
}

} // namespace nimbaratest
