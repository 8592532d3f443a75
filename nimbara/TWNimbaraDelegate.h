#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

class TWNimbara;

// An error of the cloud client: the domain "TWNimbaraErrorDomain", a code (403 for missing credentials, else 0)
// and the user info, whose "error" holds the message (a reply of the service that carries "error" is the whole
// user info).
struct TWNimbaraError
{
    static inline const QString kDomain = QStringLiteral("TWNimbaraErrorDomain");

    QString domain = kDomain;
    long code = 0;
    QVariantMap userInfo;

    // "error" of the user info, else the description.
    QString message() const;
    QString localizedDescription() const;
    static TWNimbaraError withMessage(const QString &message, long code = 0);
};

// What the cloud client tells its owner. Every method has an empty default: an owner implements the ones it
// needs. Per request context there is one success method (the client and the parsed reply: a dictionary, a
// list or null) and one failure method (the client and the error); the names join the sender keyword
// "nimbara" to the second keyword of the callback ("nimbara:projectCreated:" is nimbaraProjectCreated).
//
// Threads: the success and failure methods and nimbaraAuthorizationFailed arrive on the main thread, in the
// order the replies were processed. nimbaraProcessingFinished arrives on the client's queue thread (or on the
// thread that closes a batch whose requests had all ended) and nimbaraDidUploadBytes on the thread of the
// transfer; owners move interface work to the main thread.
class TWNimbaraDelegate
{
public:
    virtual ~TWNimbaraDelegate() = default;

    // The queue ran empty (and no further tasks are announced).
    virtual void nimbaraProcessingFinished(TWNimbara *) {}
    // No credentials: nothing was sent.
    virtual void nimbaraAuthorizationFailed(const TWNimbaraError &) {}
    // Bytes sent since the previous report, and the settings of the upload in progress.
    virtual void nimbaraDidUploadBytes(TWNimbara *, quint64, const QVariantMap &) {}

    // "authenticate"
    virtual void nimbaraAuthorizationSuccessful(TWNimbara *, const QVariant &) {}
    virtual void nimbaraAuthorizationFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "projects"
    virtual void nimbaraProjectsReceived(TWNimbara *, const QVariant &) {}
    virtual void nimbaraPopulateProjectsFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "projects/create"
    virtual void nimbaraProjectCreated(TWNimbara *, const QVariant &) {}
    virtual void nimbaraCreateProjectFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "projects/departments"
    virtual void nimbaraDepartmentsReceived(TWNimbara *, const QVariant &) {}
    virtual void nimbaraPopulateDepartmentsFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "projects/files"
    virtual void nimbaraFilesReceived(TWNimbara *, const QVariant &) {}
    virtual void nimbaraPopulateFilesFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "projects/folders"
    virtual void nimbaraFoldersReceived(TWNimbara *, const QVariant &) {}
    virtual void nimbaraPopulateFoldersFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "projects/files/revisions"
    virtual void nimbaraRevisionsReceived(TWNimbara *, const QVariant &) {}
    virtual void nimbaraPopulateRevisionsFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "commentstream/create"
    virtual void nimbaraCommentStreamCreated(TWNimbara *, const QVariant &) {}
    virtual void nimbaraCreateCommentStreamFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "file"
    virtual void nimbaraFileReceived(TWNimbara *, const QVariant &) {}
    virtual void nimbaraFileFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "files/remove"
    virtual void nimbaraFileRemoved(TWNimbara *, const QVariant &) {}
    virtual void nimbaraFileRemoveFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "files/url"
    virtual void nimbaraFileURLReceived(TWNimbara *, const QVariant &) {}
    virtual void nimbaraFileURLFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "folders/create"
    virtual void nimbaraFoldersCreated(TWNimbara *, const QVariant &) {}
    virtual void nimbaraCreateFoldersFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "files/thumb"
    virtual void nimbaraThumbnailUploadSuccessful(TWNimbara *, const QVariant &) {}
    virtual void nimbaraThumbnailUploadFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "files/metadata"
    virtual void nimbaraMetadataReceived(TWNimbara *, const QVariant &) {}
    virtual void nimbaraMetadataFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "files/approve"
    virtual void nimbaraFileApproved(TWNimbara *, const QVariant &) {}
    virtual void nimbaraFileApprovalFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "files/reject"
    virtual void nimbaraFileRejected(TWNimbara *, const QVariant &) {}
    virtual void nimbaraFileRejectionFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "comments"
    virtual void nimbaraCommentsReceived(TWNimbara *, const QVariant &) {}
    virtual void nimbaraCommentsFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "comments/create"
    virtual void nimbaraCommentCreated(TWNimbara *, const QVariant &) {}
    virtual void nimbaraCreateCommentFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "comments/edit"
    virtual void nimbaraCommentEdited(TWNimbara *, const QVariant &) {}
    virtual void nimbaraEditCommentFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "comments/remove"
    virtual void nimbaraCommentRemoved(TWNimbara *, const QVariant &) {}
    virtual void nimbaraRemoveCommentFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "sync/localip"
    virtual void nimbaraSyncIPSet(TWNimbara *, const QVariant &) {}
    virtual void nimbaraSetSyncIPFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "remote/token"
    virtual void nimbaraRemoteTokenReceived(TWNimbara *, const QVariant &) {}
    virtual void nimbaraRemoteTokenFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "sessions"
    virtual void nimbaraSessionsReceived(TWNimbara *, const QVariant &) {}
    virtual void nimbaraSessionsFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "sessions/create"
    virtual void nimbaraSessionCreated(TWNimbara *, const QVariant &) {}
    virtual void nimbaraSessionCreationFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "sessions/fileid"
    virtual void nimbaraSessionFileIDSet(TWNimbara *, const QVariant &) {}
    virtual void nimbaraSessionFileIDFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "sessions/remove"
    virtual void nimbaraSessionRemoved(TWNimbara *, const QVariant &) {}
    virtual void nimbaraSessionRemovalFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "users"
    virtual void nimbaraUsersReceived(TWNimbara *, const QVariant &) {}
    virtual void nimbaraUsersFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "relationships"
    virtual void nimbaraRelationshipsReceived(TWNimbara *, const QVariant &) {}
    virtual void nimbaraRelationshipsFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "annotation"
    virtual void nimbaraAnnotationReceived(TWNimbara *, const QVariant &) {}
    virtual void nimbaraAnnotationFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "annotation/remove"
    virtual void nimbaraAnnotationRemoved(TWNimbara *, const QVariant &) {}
    virtual void nimbaraRemoveAnnotationFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "files/canupload"
    virtual void nimbaraCanUpload(TWNimbara *, const QVariant &) {}
    virtual void nimbaraCannotUploadWithError(TWNimbara *, const TWNimbaraError &) {}
    // "uniqueprojectid"
    virtual void nimbaraUniqueProjectID(TWNimbara *, const QVariant &) {}
    virtual void nimbaraUniqueProjectIDFailedWithError(TWNimbara *, const TWNimbaraError &) {}
    // "files/upload"
    virtual void nimbaraFileUploaded(TWNimbara *, const QVariant &) {}
    virtual void nimbaraUploadFileFailedWithError(TWNimbara *, const TWNimbaraError &) {}
};
