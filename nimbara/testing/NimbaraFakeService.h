#pragma once

// The cloud service double, for the tests (and demonstrations) of every program that links the cloud client:
// the loopback stand-in for the Nimbara service and its storage (fake_nimbara.py, run by python3 for the life of
// the object), which
//   - checks every storage upload's signature with botocore and reads every form with Werkzeug;
//   - keeps what is uploaded: a registered upload joins the stored files, listed by the application storage
//     listing ("/apps/files") and a project's listing ("/projects/files") with "id", "title" and "date", and
//     downloadable at the address "/files/url" answers (a plain GET);
//   - answers an operation with scripted replies in place of its own (an error, a project identifier, an
//     account's name, a stalled answer);
//   - logs every request, so a test can read what the client sent.
// configure() points a program's client settings at it. Everything it needs besides Qt: python3 with
// python3-werkzeug and python3-botocore (missingPeers() says when they are not there).
//
// Main thread: the control requests wait for their answers in a nested event loop. One object per test program
// is enough; reset() gives each test a fresh start.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace platform {
class UserDefaults;
}

namespace nimbara {

class FakeService
{
public:
    // The storage account the service accepts.
    static inline const QString kAccessKey = QStringLiteral("AKIAIOSFODNN7EXAMPLE");
    static inline const QByteArray kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    static inline const QString kRegion = QStringLiteral("eu-west-3");

    // One answer of a scripted operation: JSON with a status, any other body, or no answer at all.
    struct Reply
    {
        int status = 200;
        QJsonValue json = QJsonValue::Undefined; // undefined: the body below is sent instead
        QByteArray body;
        bool stall = false;

        static Reply withJSON(const QJsonValue &json, int status = 200) { return {status, json, {}, false}; }
        static Reply error(const QString &message) { return withJSON(QJsonObject{{QStringLiteral("error"), message}}); }
        static Reply withBody(int status, const QByteArray &body)
        {
            return {status, QJsonValue::Undefined, body, false};
        }
        static Reply stalled() { return {200, QJsonValue::Undefined, {}, true}; }
    };

    // A file in the service's storage: of an application storage area (appID) or of a project (projectID).
    struct StoredFile
    {
        long id = 0;
        QString appID;
        long projectID = -1;
        QString folder = QStringLiteral("/");
        QString title;
        qint64 date = 0;  // seconds since 1970
        QString filename; // the last part of its storage key
        qint64 sizeBytes = 0;
        QString sha256;
        QByteArray bytes; // for addFile; files() does not fill it (download() does)
    };

    FakeService();
    ~FakeService();
    FakeService(const FakeService &) = delete;
    FakeService &operator=(const FakeService &) = delete;

    // What is missing for the service to run here ("python3-werkzeug and python3-botocore"), or nothing.
    static QString missingPeers();
    bool running() const { return m_port != 0; }
    // "http://127.0.0.1:<port>", the site and the storage address at once.
    QString address() const;
    // The folder where uploaded bytes are kept.
    QString keptFolder() const { return m_kept; }

    // Points a program's client at the service: the site address, the storage address, region and access key in
    // the program's preferences (defaults), and the storage secret in its keychain service (the defaults'
    // domain). False when the keychain did not take the secret.
    bool configure(platform::UserDefaults &defaults, const QByteArray &secret = kSecret) const;
    // Removes what configure wrote into the preferences.
    static void unconfigure(platform::UserDefaults &defaults);

    // A fresh start for a test: the options for the requests that follow ("storage_status", "download_status",
    // "stall_first_uploads", "throttle_ms"; those left out go back to none), no scripted replies, requests()
    // listing only what comes next; the stored files stay unless clearFiles.
    bool reset(const QJsonObject &options = {}, bool clearFiles = false);
    // The replies to an operation ("/authenticate", "/projects/create", "/files/upload"…), one per call in order,
    // the last one repeating, in place of the service's own answer until the next reset.
    bool setReplies(const QString &operation, const QList<Reply> &replies);
    bool setReply(const QString &operation, const Reply &reply) { return setReplies(operation, {reply}); }

    // Puts a file into storage as if it had been uploaded; its identifier (0 on failure).
    long addFile(const StoredFile &file);
    // The stored files, oldest first.
    QList<StoredFile> files() const;
    // The bytes the download address of a stored file serves (empty when it serves none).
    QByteArray download(long id) const;

    // What the service received since the last reset (all: since it started), oldest first; each a JSON object
    // with "kind" ("put", "form", "get", "stalled"), "method", "path", and per kind the fields, files, sizes
    // and digests.
    QList<QJsonObject> requests(bool all = false) const;
    QList<QJsonObject> requests(const QString &kind) const;

private:
    bool control(const QString &path, const QJsonObject &body, QByteArray *answer = nullptr) const;

    QTemporaryDir m_folder;
    QString m_log;
    QString m_kept;
    QProcess m_process;
    quint16 m_port = 0;
    qsizetype m_seen = 0;
};

} // namespace nimbara
