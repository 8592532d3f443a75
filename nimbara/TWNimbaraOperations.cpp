// The service's API operations: each checks the credentials, builds its parameters and queues one request
// whose context selects the delegate's methods.
#include "TWNimbara.h"

#include "TWLog.h"

#include <cstdio>

using nimbara::Params;

namespace {

// Turns typed calls about projects, files, folders, comments, sessions and annotations into text
// parameters for the service's API. Control takes much the same path throughout: a short overload
// fills in defaults and hands over to the fullest one, the credential check runs first and ends
// the call when it fails, ids and flags become strings, and post adds the base URL. A reply
// doesn't come back to the caller; the context string travels with the request to tell replies
// apart. The context is usually the path without its leading slash, and the few exceptions matter
// to whoever handles the reply.
QString number(long value)
{
    return QString::number(value);
}

// Sends both states, so a false value reaches the service as "0". The listing options further down
// work differently: they are sent as "1" when set and left out when not.
QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

// Takes params by value because postURL wants a pointer to a Params object. The copy lets callers
// pass a braced list directly and keeps a caller's own object untouched. The path must begin with
// a slash, as it is appended to the base URL as it stands.
void TWNimbara::post(const QString &path, Params params, const QString &context)
{
    postURL(apiURLString() + path, &params, context);
}

void TWNimbara::populateProjects()
{
    populateProjects(false);
}

// The flag is sent in both cases, so the overload without arguments posts privateStorage=0 rather
// than omitting the parameter.
void TWNimbara::populateProjects(bool privateStorage)
{
    // When the check fails the method ends here and posts nothing. The same guard opens the other
    // operations, and the short overloads leave it to the one they call, so it runs once per call.
    if (!validateUsernameAndPassword())
        return;
    post(QStringLiteral("/projects"),
         {{QStringLiteral("privateStorage"), flag(privateStorage)}},
         QStringLiteral("projects"));
}

// A true result means that the request was handed to post, not that the project exists; the
// outcome arrives later under the context projects/create. A null title is refused here, while an
// empty but non-null one passes.
bool TWNimbara::createProject(const QString &title, const QString &description, const QString &client, long status)
{
    if (!validateUsernameAndPassword() || title.isNull())
        return false;
    Params params{{QStringLiteral("title"), title}, {QStringLiteral("status"), number(status)}};
    // Null and empty differ: a null description or client is left out of the request, an empty
    // non-null one is sent as an empty value.
    if (!description.isNull())
        params.insert(QStringLiteral("description"), description);
    if (!client.isNull())
        params.insert(QStringLiteral("client"), client);
    post(QStringLiteral("/projects/create"), params, QStringLiteral("projects/create"));
    return true;
}

void TWNimbara::populateDepartmentsForProjectID(long projectID)
{
    if (!validateUsernameAndPassword())
        return;
    post(QStringLiteral("/projects/departments"),
         {{QStringLiteral("project_id"), number(projectID)}},
         QStringLiteral("projects/departments"));
}

namespace {

// The parameters shared by the file listings.
Params listingParams(
    long projectID, bool thumbnails, bool folders, const QString &parentFolder, long departmentID, bool showDepts)
{
    // The department is sent even when it is -1, the value the shorter overloads fill in. With
    // project 7, thumbnails on and the rest off, null or -1, the result is project_id=7, dept=-1,
    // thumbs=1.
    Params params{{QStringLiteral("project_id"), number(projectID)}, {QStringLiteral("dept"), number(departmentID)}};
    if (thumbnails)
        params.insert(QStringLiteral("thumbs"), QStringLiteral("1"));
    if (folders)
        params.insert(QStringLiteral("folders"), QStringLiteral("1"));
    // Only a null parent drops the parameter. An empty string still goes out as an empty parent,
    // so callers wanting no parent at all must pass QString().
    if (!parentFolder.isNull())
        params.insert(QStringLiteral("parent"), parentFolder);
    if (showDepts)
        params.insert(QStringLiteral("depts"), QStringLiteral("1"));
    return params;
}

// The video listings add the comment streams.
Params mediaListingParams(long projectID,
                          bool thumbnails,
                          bool folders,
                          const QString &parentFolder,
                          long departmentID,
                          bool showDepts,
                          bool showCommentStreams)
{
    // Builds on listingParams, so a parameter added there reaches the plain file listing as well
    // as both media listings.
    Params params = listingParams(projectID, thumbnails, folders, parentFolder, departmentID, showDepts);
    if (showCommentStreams)
        params.insert(QStringLiteral("commentstreams"), QStringLiteral("1"));
    return params;
}

} // namespace

void TWNimbara::populateVideoFilesForProjectID(long projectID)
{
    populateVideoFilesForProjectID(projectID, false);
}

// Supplies the root folder and department -1. A call with just project 7 comes through here with
// thumbnails false and ends up posting project_id=7, dept=-1 and parent=/.
void TWNimbara::populateVideoFilesForProjectID(long projectID, bool thumbnails)
{
    populateVideoFilesForProjectID(projectID, thumbnails, false, QStringLiteral("/"), -1);
}

void TWNimbara::populateVideoFilesForProjectID(
    long projectID, bool thumbnails, bool folders, const QString &parentFolder, long departmentID)
{
    populateVideoFilesForProjectID(projectID, thumbnails, folders, parentFolder, departmentID, false);
}

void TWNimbara::populateVideoFilesForProjectID(
    long projectID, bool thumbnails, bool folders, const QString &parentFolder, long departmentID, bool showDepts)
{
    populateVideoFilesForProjectID(projectID, thumbnails, folders, parentFolder, departmentID, showDepts, false);
}

// The five shorter forms lead here one step at a time, each adding defaults for what it lacks.
// This is where the credentials are checked and the request is built, so a change made here
// applies to all of them.
void TWNimbara::populateVideoFilesForProjectID(long projectID,
                                               bool thumbnails,
                                               bool folders,
                                               const QString &parentFolder,
                                               long departmentID,
                                               bool showDepts,
                                               bool showCommentStreams)
{
    if (!validateUsernameAndPassword())
        return;
    post(QStringLiteral("/projects/files/video"),
         mediaListingParams(projectID, thumbnails, folders, parentFolder, departmentID, showDepts, showCommentStreams),
         QStringLiteral("projects/files/video"));
}

// Takes the same parameters as the fullest video listing; just the path and the context differ.
// There are no shorter forms, so the caller states each option.
void TWNimbara::populateAudioVideoFilesForProjectID(long projectID,
                                                    bool thumbnails,
                                                    bool folders,
                                                    const QString &parentFolder,
                                                    long departmentID,
                                                    bool showDepts,
                                                    bool showCommentStreams)
{
    if (!validateUsernameAndPassword())
        return;
    post(QStringLiteral("/projects/files/audiovideo"),
         mediaListingParams(projectID, thumbnails, folders, parentFolder, departmentID, showDepts, showCommentStreams),
         QStringLiteral("projects/files/audiovideo"));
}

// Serves two endpoints, chosen by whether appID is empty. Both use the context projects/files, so
// the reply to an app listing is handled like that of a project listing.
void TWNimbara::populateFilesForProjectID(long projectID,
                                          bool thumbnails,
                                          bool folders,
                                          const QString &parentFolder,
                                          long departmentID,
                                          bool showDepts,
                                          const QString &appID)
{
    if (!validateUsernameAndPassword())
        return;
    Params params = listingParams(projectID, thumbnails, folders, parentFolder, departmentID, showDepts);
    // This test and the choice of path below must agree: app_id is added exactly when the request
    // goes to /apps/files.
    if (!appID.isEmpty())
        params.insert(QStringLiteral("app_id"), appID);
    post(appID.isEmpty() ? QStringLiteral("/projects/files") : QStringLiteral("/apps/files"),
         params,
         QStringLiteral("projects/files"));
}

// Has no project or department, so project_id=-1 and dept=-1 go along with the app's id. The id
// must not be empty, since an empty one selects the project endpoint instead.
void TWNimbara::populateFilesForApp(const QString &appID, const QString &folder)
{
    populateFilesForProjectID(-1, false, false, folder, -1, false, appID);
}

void TWNimbara::populateFoldersForProjectID(long projectID,
                                            const QString &parentFolder,
                                            long departmentID,
                                            bool subfolders)
{
    if (!validateUsernameAndPassword())
        return;
    // Built separately from listingParams because a folder listing has its own subfolders option
    // and none of the thumbs, folders or depts options. The rule for a null parent is the same.
    Params params{{QStringLiteral("project_id"), number(projectID)}, {QStringLiteral("dept"), number(departmentID)}};
    if (subfolders)
        params.insert(QStringLiteral("subfolders"), QStringLiteral("1"));
    if (!parentFolder.isNull())
        params.insert(QStringLiteral("parent"), parentFolder);
    post(QStringLiteral("/projects/folders"), params, QStringLiteral("projects/folders"));
}

void TWNimbara::populateRevisionsForFile(long fileID, bool thumbnails)
{
    if (!validateUsernameAndPassword())
        return;
    Params params{{QStringLiteral("file_id"), number(fileID)}};
    if (thumbnails)
        params.insert(QStringLiteral("thumbs"), QStringLiteral("1"));
    post(QStringLiteral("/projects/files/revisions"), params, QStringLiteral("projects/files/revisions"));
}

// Posts all seven fields regardless of content, so an empty title, timecode or folder is still
// sent as an empty value. The department travels as dept_id here, whereas the listings and
// createFolders call it dept.
void TWNimbara::createCommentStream(const QString &title,
                                    long projectID,
                                    long departmentID,
                                    const QString &folder,
                                    double fps,
                                    const QString &timecode,
                                    bool dropFrame)
{
    if (!validateUsernameAndPassword())
        return;
    // The frame rate is rounded to two decimals: 23.976 is sent as 23.98 and 25 as 25.00.
    post(QStringLiteral("/commentstream/create"),
         {{QStringLiteral("project_id"), number(projectID)},
          {QStringLiteral("title"), title},
          {QStringLiteral("frame_rate"), QString::asprintf("%0.2f", fps)},
          {QStringLiteral("timecode"), timecode},
          {QStringLiteral("drop_frame"), flag(dropFrame)},
          {QStringLiteral("dept_id"), number(departmentID)},
          {QStringLiteral("folder"), folder}},
         QStringLiteral("commentstream/create"));
}

void TWNimbara::getFile(long fileID)
{
    if (!validateUsernameAndPassword())
        return;
    post(QStringLiteral("/file"), {{QStringLiteral("file_id"), number(fileID)}}, QStringLiteral("file"));
}

// The path lies under /apps but the context is files/remove, so the two can't be derived from each
// other. The app_id is sent even when appID is empty, unlike in populateFilesForProjectID.
void TWNimbara::removeFile(long fileID, const QString &appID)
{
    if (!validateUsernameAndPassword())
        return;
    post(QStringLiteral("/apps/files/remove"),
         {{QStringLiteral("file_id"), number(fileID)}, {QStringLiteral("app_id"), appID}},
         QStringLiteral("files/remove"));
}

void TWNimbara::generateURLForFileWithID(long fileID)
{
    if (!validateUsernameAndPassword())
        return;
    // The casts match the %i in both format strings, which expects an int where fileID is a long.
    // They affect just the log and the console line; the request below carries the full value.
    TWLog::appendLog(QStringLiteral("file id: %i"), static_cast<int>(fileID));
    std::printf("file id: %i\n", static_cast<int>(fileID));
    post(QStringLiteral("/files/url"), {{QStringLiteral("file_id"), number(fileID)}}, QStringLiteral("files/url"));
}

void TWNimbara::createFolder(const QString &folder, long projectID, long departmentID)
{
    createFolders(QStringList{folder}, projectID, departmentID);
}

// The names share one folder parameter, joined by semicolons: a list of Audio and Video becomes
// Audio;Video. createFolder passes a list of one, which comes out as the bare name.
void TWNimbara::createFolders(const QStringList &folders, long projectID, long departmentID)
{
    if (!validateUsernameAndPassword())
        return;
    post(QStringLiteral("/folders/create"),
         {{QStringLiteral("folder"), folders.join(QLatin1Char(';'))},
          {QStringLiteral("dept"), number(departmentID)},
          {QStringLiteral("project_id"), number(projectID)}},
         QStringLiteral("folders/create"));
}

// Unlike the other operations this one sends binary data, so it bypasses post and calls the
// postURL overload that takes the bytes, their type and a file name.
void TWNimbara::uploadThumbnailImage(const QImage &image, long fileID)
{
    if (!validateUsernameAndPassword())
        return;
    // An image already 80 pixels wide is passed with its own width and height. Any other width
    // asks for 80 with a height of 0, so a 200 by 100 image is resized with the arguments 80 and
    // 0.
    const QByteArray jpeg = image.width() == 80 ? resizeImage(image, image.width(), image.height(), 3, 0.8)
                                                : resizeImage(image, 80, 0, 3, 0.8);
    // An empty result means there is nothing to send. The failure is logged and reported under
    // files/thumb, the context a reply would have had, so a handler for that context sees both
    // kinds of outcome.
    if (jpeg.isEmpty()) {
        TWLog::appendLog(QStringLiteral("Unable to make a thumbnail of the image."));
        postError(TWNimbaraError::withMessage(QStringLiteral("Unable to make a thumbnail of the image.")),
                  QStringLiteral("files/thumb"));
        return;
    }
    Params params{{QStringLiteral("file_id"), number(fileID)}};
    // The file name is 32 random characters plus .jpg, so it doesn't depend on the image or on the
    // file it belongs to; file_id makes that link.
    postURL(apiURLString() + QStringLiteral("/files/thumb"),
            &params,
            jpeg,
            QStringLiteral("image/jpeg"),
            QStringLiteral("%1.jpg").arg(randomString(32)),
            QStringLiteral("files/thumb"));
}

// Reading and writing metadata share one path and one context. The request differs only in the
// metadata parameter, which setMetadata adds and this method omits.
void TWNimbara::metadataForFile(long fileID)
{
    if (!validateUsernameAndPassword())
        return;
    post(QStringLiteral("/files/metadata"),
         {{QStringLiteral("file_id"), number(fileID)}},
         QStringLiteral("files/metadata"));
}

void TWNimbara::setMetadata(const Params &metadata, long fileID)
{
    if (!validateUsernameAndPassword())
        return;
    // One separator does both jobs, between a key and its value and between pairs. The pairs a=1
    // and b=2, taken in that order, become a<=|=>1<=|=>b<=|=>2, so a reader has to take the pieces
    // two at a time.
    const QString separator = QStringLiteral("<=|=>");
    QString text;
    for (const auto &[key, value] : metadata.items()) {
        // Tells the first pair from the rest. After one pass the text holds at least a separator,
        // so the test works even if the first key and value are both empty.
        if (!text.isEmpty())
            text += separator;
        text += key + separator + Params::text(value);
    }
    post(QStringLiteral("/files/metadata"),
         {{QStringLiteral("file_id"), number(fileID)}, {QStringLiteral("metadata"), text}},
         QStringLiteral("files/metadata"));
}

// A null comment is left out, while an empty one is sent. rejectFile follows the same rule and
// differs only in its path and context.
void TWNimbara::approveFile(long fileID, const QString &comment)
{
    if (!validateUsernameAndPassword())
        return;
    Params params{{QStringLiteral("file_id"), number(fileID)}};
    if (!comment.isNull())
        params.insert(QStringLiteral("comment"), comment);
    post(QStringLiteral("/files/approve"), params, QStringLiteral("files/approve"));
}

void TWNimbara::rejectFile(long fileID, const QString &comment)
{
    if (!validateUsernameAndPassword())
        return;
    Params params{{QStringLiteral("file_id"), number(fileID)}};
    if (!comment.isNull())
        params.insert(QStringLiteral("comment"), comment);
    post(QStringLiteral("/files/reject"), params, QStringLiteral("files/reject"));
}

void TWNimbara::commentsForFileID(long fileID)
{
    if (!validateUsernameAndPassword())
        return;
    post(QStringLiteral("/comments"), {{QStringLiteral("file_id"), number(fileID)}}, QStringLiteral("comments"));
}

void TWNimbara::postComment(const QString &body, const QString &timecode, long fileID)
{
    postComment(body, timecode, fileID, -1);
}

void TWNimbara::postComment(const QString &body, const QString &timecode, long fileID, long colorID)
{
    if (!validateUsernameAndPassword())
        return;
    Params params{{QStringLiteral("file_id"), number(fileID)},
                  {QStringLiteral("body"), body},
                  {QStringLiteral("timecode"), timecode}};
    // Zero is a valid colour id and is sent; a negative one, such as the -1 from the shorter
    // overload, leaves the parameter out.
    if (colorID >= 0)
        params.insert(QStringLiteral("color"), number(colorID));
    post(QStringLiteral("/comments/create"), params, QStringLiteral("comments/create"));
}

// Passes a null timecode and colour -1, so neither is sent and the request holds just the
// comment's id and its new body.
void TWNimbara::editComment(const QString &body, long commentID)
{
    editComment(body, QString(), commentID, -1);
}

void TWNimbara::editComment(const QString &body, const QString &timecode, long commentID)
{
    editComment(body, timecode, commentID, -1);
}

// The body is sent on each edit, even when just the timecode or colour is to change, so callers
// must supply the full text. An empty but non-null timecode is sent too.
void TWNimbara::editComment(const QString &body, const QString &timecode, long commentID, long colorID)
{
    if (!validateUsernameAndPassword())
        return;
    Params params{{QStringLiteral("comment_id"), number(commentID)}, {QStringLiteral("body"), body}};
    if (!timecode.isNull())
        params.insert(QStringLiteral("timecode"), timecode);
    if (colorID >= 0)
        params.insert(QStringLiteral("color"), number(colorID));
    post(QStringLiteral("/comments/edit"), params, QStringLiteral("comments/edit"));
}

void TWNimbara::removeComment(long commentID)
{
    if (!validateUsernameAndPassword())
        return;
    post(QStringLiteral("/comments/remove"),
         {{QStringLiteral("comment_id"), number(commentID)}},
         QStringLiteral("comments/remove"));
}

void TWNimbara::setSyncIP(const QString &ip)
{
    if (!validateUsernameAndPassword())
        return;
    post(QStringLiteral("/sync/localip"), {{QStringLiteral("ip"), ip}}, QStringLiteral("sync/localip"));
}

void TWNimbara::getRemoteControlToken()
{
    if (!validateUsernameAndPassword())
        return;
    // This operation has no parameters of its own, so an empty set is passed on.
    post(QStringLiteral("/remote/token"), Params(), QStringLiteral("remote/token"));
}

void TWNimbara::sessionsForProject(long projectID)
{
    if (!validateUsernameAndPassword())
        return;
    post(QStringLiteral("/sessions"), {{QStringLiteral("project_id"), number(projectID)}}, QStringLiteral("sessions"));
}

// Participants are joined by commas, not by the semicolons used for folders: ann and bob become
// ann,bob. An empty list still sends the parameter, with an empty value.
void TWNimbara::createSession(const QString &name, const QStringList &participants, long projectID)
{
    if (!validateUsernameAndPassword())
        return;
    post(QStringLiteral("/sessions/create"),
         {{QStringLiteral("name"), name},
          {QStringLiteral("participants"), participants.join(QLatin1Char(','))},
          {QStringLiteral("project_id"), number(projectID)}},
         QStringLiteral("sessions/create"));
}

// Takes the file first and the session second. Both are long, so swapped arguments compile without
// complaint.
void TWNimbara::setFileID(long fileID, long sessionID)
{
    if (!validateUsernameAndPassword())
        return;
    post(QStringLiteral("/sessions/fileid"),
         {{QStringLiteral("file_id"), number(fileID)}, {QStringLiteral("session_id"), number(sessionID)}},
         QStringLiteral("sessions/fileid"));
}

void TWNimbara::removeSession(long sessionID)
{
    if (!validateUsernameAndPassword())
        return;
    // The session's id is named id here, whereas setFileID sends it as session_id.
    post(QStringLiteral("/sessions/remove"),
         {{QStringLiteral("id"), number(sessionID)}},
         QStringLiteral("sessions/remove"));
}

void TWNimbara::usersForProject(long projectID)
{
    if (!validateUsernameAndPassword())
        return;
    post(QStringLiteral("/users"), {{QStringLiteral("project_id"), number(projectID)}}, QStringLiteral("users"));
}

void TWNimbara::relationshipsForFile(long fileID)
{
    relationshipsForFile(fileID, QStringList());
}

// An empty list means no linktypes parameter at all, which is what the short overload asks for.
// Otherwise the types are joined by commas.
void TWNimbara::relationshipsForFile(long fileID, const QStringList &types)
{
    if (!validateUsernameAndPassword())
        return;
    Params params{{QStringLiteral("file_id"), number(fileID)}};
    if (!types.isEmpty())
        params.insert(QStringLiteral("linktypes"), types.join(QLatin1Char(',')));
    post(QStringLiteral("/relationships"), params, QStringLiteral("relationships"));
}

void TWNimbara::annotationWithID(long annotationID)
{
    if (!validateUsernameAndPassword())
        return;
    post(QStringLiteral("/annotation"),
         {{QStringLiteral("annotation_id"), number(annotationID)}},
         QStringLiteral("annotation"));
}

// Shares path and context with annotationWithID. The parameters tell them apart: reading names an
// annotation_id, writing names the comment_id and the data.
void TWNimbara::setAnnotation(const QString &data, long commentID)
{
    if (!validateUsernameAndPassword())
        return;
    post(QStringLiteral("/annotation"),
         {{QStringLiteral("comment_id"), number(commentID)}, {QStringLiteral("data"), data}},
         QStringLiteral("annotation"));
}

void TWNimbara::removeAnnotationWithID(long annotationID)
{
    if (!validateUsernameAndPassword())
        return;
    post(QStringLiteral("/annotation/remove"),
         {{QStringLiteral("annotation_id"), number(annotationID)}},
         QStringLiteral("annotation/remove"));
}

// Returns nothing itself; the answer arrives later with the context files/canupload, so a caller
// can't test it inline.
void TWNimbara::canUploadToProject(long projectID)
{
    if (!validateUsernameAndPassword())
        return;
    post(QStringLiteral("/files/canupload"),
         {{QStringLiteral("project_id"), number(projectID)}},
         QStringLiteral("files/canupload"));
}

// The id is a string and goes out unchanged, unlike the numeric project ids used by the other
// operations.
void TWNimbara::checkUniqueProjectID(const QString &uniqueProjectID)
{
    if (!validateUsernameAndPassword())
        return;
    post(QStringLiteral("/uniqueprojectid"),
         {{QStringLiteral("unique_project_id"), uniqueProjectID}},
         QStringLiteral("uniqueprojectid"));
}
