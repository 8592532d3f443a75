#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace platform {
class OperationQueue;
}

// Opt-in usage analytics: asks once for consent, records a few anonymous events ("launch", and "specs" when
// the system version changes), keeps them in a cache file per application and uploads them about once a day
// as a multipart form to the analytics service. Nothing is recorded, written or sent without consent.
class TWQC
{
public:
    static TWQC *sharedController();

    // After the application has finished launching: consent, launch events, upload scheduling.
    void loadQC(void *parentWindow = nullptr);

    void logQCEvent(const QVariantMap &event);
    void logLoadEvent();
    void logSystemSpecsEvent();
    void writeCache();
    void writeCacheOnThread();

    void setQCLogging(bool enabled);
    void enableQCLogging() { setQCLogging(true); }
    void disableQCLogging() { setQCLogging(false); }
    // The preferences check box (any object with a "checked" property).
    void toggleQCLogging(QObject *checkbox);
    void awakeFromNib();

    void uploadData();
    static QByteArray generateFormData(const QVariantMap &fields, const QString &boundary);
    void postDictionary(const QVariantMap &fields, const QUrl &url);
    static QString generateRandomString(int length);

    // The application is quitting: drop queued work and write the cache.
    void willTerminate();

    QVariantList cache() const;
    std::optional<QDateTime> lastCacheWrite() const;
    platform::OperationQueue *opQueue() const;
    bool shouldLog() const;
    QObject *qcShouldLogCheckbox() const;
    void setQcShouldLogCheckbox(QObject *checkbox);
    // True while an upload request is in flight.
    bool hasConnection() const;

    // Where uploads go: the service's address (scheme and host), a setting; the path is fixed.
    static QUrl serviceAddress();
    static void setServiceAddress(const QUrl &address);
    static QUrl uploadURL();

    // The suite-wide analytics file and this application's cache file.
    static QString qcPlistPath();
    static QString cacheFilePath(const QString &bundleIdentifier);

    // Tests only: forgets the singleton (waiting for its queue) so that the next sharedController() acts as
    // the first of a new launch.
    static void resetSharedControllerForTesting();

    ~TWQC();

private:
    TWQC();
    TWQC(const TWQC &) = delete;
    TWQC &operator=(const TWQC &) = delete;

    void startRequest(const QByteArray &body, const QString &boundary, const QUrl &url);
    static QString bundleIdentifier();

    mutable std::recursive_mutex m_lock;
    QVariantList m_cache;
    std::optional<QDateTime> m_lastCacheWrite;
    QPointer<QNetworkReply> m_connection;
    std::unique_ptr<platform::OperationQueue> m_opQueue;
    bool m_shouldLog = false;
    QPointer<QObject> m_qcShouldLogCheckbox;

    std::unique_ptr<QNetworkAccessManager> m_network; // lives on the main thread
    QMetaObject::Connection m_quitConnection;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // requests queued for the main thread check it
};
