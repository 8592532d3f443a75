#pragma once

#include "HttpTransfer.h"
#include "NimbaraParams.h"
#include "TWNimbaraDelegate.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <mutex>

namespace platform {
class OperationQueue;
}

// The client of the Nimbara review service. It keeps the account (shared by every program of the suite: the
// user name and server choice in the per-host preference domain "com.tarnwell.nimbara", the password in the
// keychain service "com.tarnwell.nimbara", the display name in the calling program's own preferences), turns
// each API operation into one POST request, and sends requests and uploads one at a time, in the order
// queued, on a queue of its own. Replies are parsed as JSON and handed to the delegate on the main thread,
// through the success or failure method that the request's context selects.
//
// The password is sent only as its SHA-512 digest; neither it, its digest nor the storage account's secret
// key is ever written to the log. Uploads go to the storage service (an S3 PUT signed with Signature
// Version 4, then a registration request) or, with a self-hosted server, as one multipart form to it; files
// are streamed from disk.
//
// Threads: create, configure and destroy a client on the main thread; operations may be queued from any
// thread. Destruction cancels whatever is still queued or running and waits for the queue's thread.
class TWNimbara
{
public:
    // Nimbara Preference Sync speaks an older form of the multipart body and of the service's errors.
    enum class Dialect { Invalid = 0, Standard, PreferenceSync };

    // Idle time-outs (no byte sent or received for this long) of the three kinds of request.
    struct Timeouts
    {
        int apiMs = 90000;
        int selfHostedUploadMs = 120000;
        int storageUploadMs = 300000;
    };

    static inline const QString kCredentialsDomain = QStringLiteral("com.tarnwell.nimbara");
    static inline const QString kKeychainService = QStringLiteral("com.tarnwell.nimbara");
    static inline const QString kUpdateSettingsNotification = QStringLiteral("TWNimbaraUpdateSettings");
    static inline const QString kBoundary = QStringLiteral("axhTsLbOxNzArUD");
    static inline const QString kPreferenceSyncBoundary = QStringLiteral("xKhTmLbOuNdArY");
    static inline const QString kBucket = QStringLiteral("nimbara_bucket");
    // Settings of the program that links the client (its own preference domain). The storage account's
    // secret key lives in the keychain: service = the program's domain, account kStorageSecretAccount.
    static inline const QString kSiteURLKey = QStringLiteral("nimbaraSiteURL");
    static inline const QString kStorageEndpointKey = QStringLiteral("nimbaraStorageEndpoint");
    static inline const QString kStorageRegionKey = QStringLiteral("nimbaraStorageRegion");
    static inline const QString kStorageAccessKeyIDKey = QStringLiteral("nimbaraStorageAccessKeyID");
    static inline const QString kStorageSecretAccount = QStringLiteral("nimbaraStorageSecretAccessKey");

    explicit TWNimbara(Dialect dialect = Dialect::Standard);
    ~TWNimbara();
    TWNimbara(const TWNimbara &) = delete;
    TWNimbara &operator=(const TWNimbara &) = delete;

    // --- Account ---
    bool isLinked() const;
    // isLinked, and when not, the authentication error to the delegate on the main thread.
    bool validateUsernameAndPassword();
    void authenticateWithUsername(const QString &username, const QString &password);
    void saveSettings();
    void loadSavedSettings();
    void revokeAuthorization();
    bool setKeychainString(const QString &value, const QString &key);

    QString username() const;
    void setUsername(const QString &username);
    QString password() const;
    void setPassword(const QString &password);
    QString name() const;
    void setName(const QString &name);
    TWNimbaraDelegate *delegate() const;
    void setDelegate(TWNimbaraDelegate *delegate); // not owned
    bool nimbaraServerEnabled() const;
    void setNimbaraServerEnabled(bool enabled);
    QString nimbaraServerURLString() const;
    void setNimbaraServerURLString(const QString &url);
    bool shouldExpectAdditionalTasks() const;
    void setShouldExpectAdditionalTasks(bool expect);
    QString sourceAppID() const;
    void setSourceAppID(const QString &sourceAppID);
    QList<QVariantMap> uploadQueueSettings() const;
    Dialect dialect() const { return m_dialect; }
    Timeouts timeouts() const;
    void setTimeouts(const Timeouts &timeouts);

    // --- Requests ---
    // Form requests; the parameters are changed in place (the credentials are added).
    void postURL(const QString &url, nimbara::Params *params, const QString &context);
    // With data and a file name the body is a multipart form with the data as the part "file".
    void postURL(const QString &url,
                 nimbara::Params *params,
                 const QByteArray &data,
                 const QString &mimeType,
                 const QString &filename,
                 const QString &context);
    // The self-hosted upload: a multipart form of the credentials and settings whose part "file" is streamed
    // from the path; that part's file name and type are the path's own (mimeType and filename are not used).
    void postURLWithFile(const QString &url,
                         nimbara::Params *settings,
                         const QString &filePath,
                         const QString &mimeType,
                         const QString &filename,
                         const QString &context);
    void addRequestToQueue(const nimbara::HttpRequest &request, const QString &context);
    // The bodies of a form request and of a multipart request, as sent.
    static QByteArray formBody(const nimbara::Params &params);
    QByteArray multipartBody(const nimbara::Params &params,
                             const QByteArray &data,
                             const QString &mimeType,
                             const QString &filename) const;

    // Classifies a reply (its body, or none after a transport failure) and schedules the callback.
    void processReturnedData(const QByteArray &data, const QString &context, int returnCode);
    void postSuccess(const QVariant &result, const QString &context);
    void postError(const TWNimbaraError &error, const QString &context);
    void postSuccessOnMainThread(const QVariant &result, const QString &context);
    void postErrorOnMainThread(const TWNimbaraError &error, const QString &context);

    void cancelCurrentOperation();
    void cancelAllOperations();

    // --- Presentation and utilities ---
    void showAlertForError(const TWNimbaraError &error);
    QString siteURLString() const;
    QString apiURLString() const;
    // The public service's site address: the program's setting, else the address chosen when building.
    static QString publicSiteURLString();
    static QString sha512(const QString &text);
    static QString sha1(const QString &text);
    // Letters a-z and digits from the system's secure random generator.
    static QString randomString(int length);
    static QString sanitizeFilename(const QString &name);
    static QString sanitizeURLParameter(const QString &value);
    static QString fileMIMEType(const QString &path);
    static bool isMovieFile(const QString &path);
    static bool isAudioFile(const QString &path);
    static bool isImageFile(const QString &path);
    // type: "public.movie", "public.audio" or "public.image".
    static bool utiConformsTo(const QString &type, const QString &path);
    // The image scaled (a width or height of 0 keeps the aspect ratio) as a file of the type (3: JPEG,
    // else PNG) with the compression factor; empty when it cannot be written.
    static QByteArray resizeImage(const QImage &image, int width, int height, int fileType, double factor);
    void connectToCommentSocketForFileID(long fileID);
    void closeCommentSocket();

    // --- API operations ---
    void populateProjects();
    void populateProjects(bool privateStorage);
    bool createProject(const QString &title, const QString &description, const QString &client, long status);
    void populateDepartmentsForProjectID(long projectID);
    void populateVideoFilesForProjectID(long projectID);
    void populateVideoFilesForProjectID(long projectID, bool thumbnails);
    void populateVideoFilesForProjectID(
        long projectID, bool thumbnails, bool folders, const QString &parentFolder, long departmentID);
    void populateVideoFilesForProjectID(
        long projectID, bool thumbnails, bool folders, const QString &parentFolder, long departmentID, bool showDepts);
    void populateVideoFilesForProjectID(long projectID,
                                        bool thumbnails,
                                        bool folders,
                                        const QString &parentFolder,
                                        long departmentID,
                                        bool showDepts,
                                        bool showCommentStreams);
    void populateAudioVideoFilesForProjectID(long projectID,
                                             bool thumbnails,
                                             bool folders,
                                             const QString &parentFolder,
                                             long departmentID,
                                             bool showDepts,
                                             bool showCommentStreams);
    void populateFilesForProjectID(long projectID,
                                   bool thumbnails,
                                   bool folders,
                                   const QString &parentFolder,
                                   long departmentID,
                                   bool showDepts,
                                   const QString &appID);
    void populateFilesForApp(const QString &appID, const QString &folder);
    void populateFoldersForProjectID(long projectID, const QString &parentFolder, long departmentID, bool subfolders);
    void populateRevisionsForFile(long fileID, bool thumbnails);
    void createCommentStream(const QString &title,
                             long projectID,
                             long departmentID,
                             const QString &folder,
                             double fps,
                             const QString &timecode,
                             bool dropFrame);
    void getFile(long fileID);
    void removeFile(long fileID, const QString &appID);
    void generateURLForFileWithID(long fileID);
    void createFolder(const QString &folder, long projectID, long departmentID);
    void createFolders(const QStringList &folders, long projectID, long departmentID);
    void uploadThumbnailImage(const QImage &image, long fileID);
    void metadataForFile(long fileID);
    void setMetadata(const nimbara::Params &metadata, long fileID);
    void approveFile(long fileID, const QString &comment);
    void rejectFile(long fileID, const QString &comment);
    void commentsForFileID(long fileID);
    void postComment(const QString &body, const QString &timecode, long fileID);
    void postComment(const QString &body, const QString &timecode, long fileID, long colorID);
    void editComment(const QString &body, long commentID);
    void editComment(const QString &body, const QString &timecode, long commentID);
    void editComment(const QString &body, const QString &timecode, long commentID, long colorID);
    void removeComment(long commentID);
    void setSyncIP(const QString &ip);
    void getRemoteControlToken();
    void sessionsForProject(long projectID);
    void createSession(const QString &name, const QStringList &participants, long projectID);
    void setFileID(long fileID, long sessionID);
    void removeSession(long sessionID);
    void usersForProject(long projectID);
    void relationshipsForFile(long fileID);
    void relationshipsForFile(long fileID, const QStringList &types);
    void annotationWithID(long annotationID);
    void setAnnotation(const QString &data, long commentID);
    void removeAnnotationWithID(long annotationID);
    void canUploadToProject(long projectID);
    void checkUniqueProjectID(const QString &uniqueProjectID);

    // --- Uploads ---
    void uploadFile(const QString &path, long projectID, const QString &parentFolder, const QString &title);
    void uploadFile(const QString &path, const QString &appID, const QString &parentFolder, const QString &title);
    void uploadFile(const QString &path,
                    const QString &appID,
                    const QString &parentFolder,
                    const QString &title,
                    const QDateTime &date);
    void uploadFile(const QString &path,
                    long projectID,
                    const QString &parentFolder,
                    long departmentID,
                    const QString &title,
                    const QString &description,
                    float frameRate,
                    const QString &timecodeStart,
                    quint64 duration);
    void uploadFile(const QString &path,
                    long projectID,
                    const QString &parentFolder,
                    long departmentID,
                    const QString &title,
                    const QString &description,
                    float frameRate,
                    const QString &timecodeStart,
                    quint64 duration,
                    bool autoRevise);
    void uploadFile(const QString &path,
                    long projectID,
                    const QString &parentFolder,
                    long departmentID,
                    const QString &title,
                    const QString &description,
                    float frameRate,
                    const QString &timecodeStart,
                    quint64 duration,
                    bool autoRevise,
                    const QStringList &linkEmails,
                    bool allowComments);
    void uploadFile(const QString &path,
                    long projectID,
                    const QString &parentFolder,
                    long departmentID,
                    const QString &title,
                    const QString &description,
                    float frameRate,
                    const QString &timecodeStart,
                    quint64 duration,
                    bool autoRevise,
                    const QStringList &linkEmails,
                    bool allowComments,
                    const QString &appID);
    void uploadFile(const QString &path,
                    long projectID,
                    const QString &parentFolder,
                    long departmentID,
                    const QString &title,
                    const QString &description,
                    float frameRate,
                    const QString &timecodeStart,
                    quint64 duration,
                    bool autoRevise,
                    const QStringList &linkEmails,
                    bool allowComments,
                    const QString &appID,
                    bool notifyUsers,
                    const nimbara::Params &settings);

private:
    using Work = std::function<void(const std::shared_ptr<nimbara::CancelToken> &)>;
    // Queues work; a cancelled operation that has not started is skipped (onSkipped runs instead).
    void enqueue(Work work, std::function<void()> onSkipped = {});
    void operationEnded();
    void sendRequest(const nimbara::HttpRequest &request,
                     const QString &context,
                     const std::shared_ptr<nimbara::CancelToken> &cancel);
    nimbara::HttpRequest formRequest(const QString &url) const;
    // Adds the user name and the password digest for a request to the address; false (the error posted for the
    // context) without credentials, or when the address is neither https:// nor this machine's own (loopback).
    bool addCredentials(const QString &url, nimbara::Params *params, const QString &context);
    void post(const QString &path, nimbara::Params params, const QString &context);
    void queueUpload(nimbara::Params settings, const QString &path);
    void uploadFinished(qint64 requestID);
    void uploadFailed(qint64 requestID, const QString &errorText);
    void requestDidSendBytes(qint64 requestID, quint64 bytes);
    void sendStorageUpload(qint64 requestID,
                           const QString &path,
                           const QString &key,
                           const QString &mimeType,
                           const std::shared_ptr<nimbara::CancelToken> &cancel);
    void scheduleAuthenticationError();
    // Text for the log with the password and its digest blotted out.
    QString redacted(const QString &text) const;
    void routeSuccess(const QVariant &result, const QString &context);
    void routeError(const TWNimbaraError &error, const QString &context);

    const Dialect m_dialect;
    mutable std::recursive_mutex m_mutex;
    std::unique_ptr<platform::OperationQueue> m_opQueue;
    QList<nimbara::Params> m_uploadQueueSettings;
    bool m_shouldExpectAdditionalTasks = false;
    QString m_username;
    QString m_password;
    QString m_name;
    TWNimbaraDelegate *m_delegate = nullptr;
    bool m_nimbaraServerEnabled = false;
    QString m_nimbaraServerURLString;
    QString m_sourceAppID;
    Timeouts m_timeouts;
    // Operations queued or running, oldest first (their cancel tokens), and their count.
    QList<std::shared_ptr<nimbara::CancelToken>> m_operations;
    int m_pendingOperations = 0;
    qint64 m_nextRequestID = 1;
    std::uint64_t m_observer = 0;
    // Lets work handed to the main thread notice that the client is gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
