// File uploads: to the storage service and then registered with the service, or as one multipart form to a
// self-hosted server. Folders and packages go as zip archives.
#include "TWNimbara.h"

#include "NimbaraStorage.h"
#include "OperationQueue.h"
#include "TWFileManager.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "Workspace.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

using nimbara::Params;

namespace {

// Gathers a file's settings, sends its bytes from a queue and keeps the settings in
// m_uploadQueueSettings until the transfer ends. The uploadFile overloads lead to the longest one,
// which zips folders and then picks postURLWithFile or queueUpload. Both number the upload and
// store that number in its settings before queueing, so that later callbacks can find the entry.
// requestDidSendBytes reads the entry, while uploadFinished and uploadFailed take it out and
// remove a temporary archive. After a storage upload, uploadFinished posts the settings to the
// service. The list is touched only under m_mutex.
const QString kRequestKey = QStringLiteral("request");
// Holds the path of the file really sent, which for a folder is that of its archive.
// removeOwnArchive relies on it to find what to delete.
const QString kFileKey = QStringLiteral("file");

// A file name as a quoted form-data parameter: quotes and line breaks escaped as browsers do.
QString quotedFilename(const QString &name)
{
    QString out = name;
    // A raw quote would end the file name early and a raw line break would end the header line.
    // The name a"b.mov becomes a%22b.mov.
    out.replace(QLatin1Char('"'), QStringLiteral("%22"));
    out.replace(QLatin1Char('\r'), QStringLiteral("%0D"));
    out.replace(QLatin1Char('\n'), QStringLiteral("%0A"));
    return out;
}

} // namespace

// The zero frame rate, null timecode, zero duration and null description make the longest overload
// leave those settings out. Users are notified and auto-revision is off.
void TWNimbara::uploadFile(const QString &path, long projectID, const QString &parentFolder, const QString &title)
{
    uploadFile(path,
               projectID,
               parentFolder,
               -1,
               title,
               QString(),
               0,
               QString(),
               0,
               false,
               QStringList(),
               true,
               QString(),
               true,
               Params());
}

// Uploads for an app rather than a project. The project id is -1 and not 0, because the longest
// overload refuses 0. Auto-revision is on, in contrast to the project form.
void TWNimbara::uploadFile(const QString &path, const QString &appID, const QString &parentFolder, const QString &title)
{
    uploadFile(path,
               -1,
               parentFolder,
               -1,
               title,
               QStringLiteral(""),
               0,
               QString(),
               0,
               true,
               QStringList(),
               false,
               appID,
               true,
               Params());
}

// Like the other app upload, but without notifying users and with the given date as an extra
// setting.
void TWNimbara::uploadFile(
    const QString &path, const QString &appID, const QString &parentFolder, const QString &title, const QDateTime &date)
{
    // The date is sent as whole seconds since the epoch, rounded by the format: 1600 milliseconds
    // become 1.6 and are written as 2.
    const Params settings{
        {QStringLiteral("date"), QString::asprintf("%0.0f", static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0)}};
    uploadFile(path,
               -1,
               parentFolder,
               -1,
               title,
               QStringLiteral(""),
               0,
               QString(),
               0,
               true,
               QStringList(),
               false,
               appID,
               false,
               settings);
}

void TWNimbara::uploadFile(const QString &path,
                           long projectID,
                           const QString &parentFolder,
                           long departmentID,
                           const QString &title,
                           const QString &description,
                           float frameRate,
                           const QString &timecodeStart,
                           quint64 duration)
{
    uploadFile(
        path, projectID, parentFolder, departmentID, title, description, frameRate, timecodeStart, duration, false);
}

// Adds an empty list of link addresses. The allowComments value passed along then has no effect,
// since link_comments is set only when there are addresses.
void TWNimbara::uploadFile(const QString &path,
                           long projectID,
                           const QString &parentFolder,
                           long departmentID,
                           const QString &title,
                           const QString &description,
                           float frameRate,
                           const QString &timecodeStart,
                           quint64 duration,
                           bool autoRevise)
{
    uploadFile(path,
               projectID,
               parentFolder,
               departmentID,
               title,
               description,
               frameRate,
               timecodeStart,
               duration,
               autoRevise,
               QStringList(),
               true);
}

void TWNimbara::uploadFile(const QString &path,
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
                           bool allowComments)
{
    uploadFile(path,
               projectID,
               parentFolder,
               departmentID,
               title,
               description,
               frameRate,
               timecodeStart,
               duration,
               autoRevise,
               linkEmails,
               allowComments,
               QString());
}

// Completes the arguments with notifications on and no extra settings. The shorter project forms
// that take a department come through here, so these defaults hold for them too.
void TWNimbara::uploadFile(const QString &path,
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
                           const QString &appID)
{
    uploadFile(path,
               projectID,
               parentFolder,
               departmentID,
               title,
               description,
               frameRate,
               timecodeStart,
               duration,
               autoRevise,
               linkEmails,
               allowComments,
               appID,
               true,
               Params());
}

// Does the real preparation for the other overloads. It returns without a report of its own when
// the path is empty or the project id is 0; negative ids pass, as app uploads use -1.
void TWNimbara::uploadFile(const QString &path,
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
                           const Params &extraSettings)
{
    if (!validateUsernameAndPassword() || path.isEmpty() || projectID == 0)
        return;
    const QString parent = parentFolder.isEmpty() ? QStringLiteral("/") : parentFolder;
    // Taken from the original path before any zipping, so a folder named Reel is titled Reel and
    // not Reel.zip.
    const QString shownTitle = title.isEmpty() ? QFileInfo(path).fileName() : title;

    QString uploadPath = path;
    bool compressed = false;
    const QFileInfo info(path);
    if (info.isDir() || platform::Workspace::isFilePackageAtPath(path)) {
        // A fresh folder of its own keeps the archive named after what it holds.
        const QString folder = TWLocalPaths::tempFile();
        const QString archive = folder + QLatin1Char('/') + info.fileName() + QStringLiteral(".zip");
        TWLog::appendLog(QStringLiteral("Temporary zip path: %@"), archive);
        // The order matters: the archive is written once its folder exists, and uploadPath
        // switches over only after the archive is found on disk. The compressed flag therefore
        // stands for an archive that was really made.
        if (!folder.isEmpty() && QDir().mkpath(folder) && TWFileManager::compressFile(path, archive, true)
            && QFileInfo::exists(archive)) {
            uploadPath = archive;
            compressed = true;
        }
    }

    // Asks about uploadPath rather than path, so a zipped folder gets the type of its archive. The
    // storage name below is likewise built from the archive's name.
    const QString mimeType = fileMIMEType(uploadPath);
    Params settings;
    // The 32 random characters keep two uploads of files with the same name apart. The
    // two-argument form of arg fills both places at once, so a %1 or %2 within the file name isn't
    // replaced in turn.
    settings.insert(
        QStringLiteral("source"),
        QStringLiteral("uploads/%1-%2").arg(randomString(32), sanitizeFilename(QFileInfo(uploadPath).fileName())));
    settings.insert(QStringLiteral("parent"), parent);
    settings.insert(QStringLiteral("department"), QString::number(departmentID));
    settings.insert(QStringLiteral("project_id"), QString::number(projectID));
    settings.insert(QStringLiteral("title"), shownTitle);
    settings.insert(QStringLiteral("mime-type"), mimeType);
    settings.insert(QStringLiteral("auto_revise"), QString::number(autoRevise ? 1 : 0));
    settings.insert(QStringLiteral("notifications"), QString::number(notifyUsers ? 1 : 0));
    // Null leaves the description out, while an empty non-null one is sent. The timecode and app
    // id below are tested for emptiness instead.
    if (!description.isNull())
        settings.insert(QStringLiteral("description"), description);
    // A frame rate of zero or less counts as unknown and is left out. Others are rounded to two
    // decimals, so 23.976 is sent as 23.98.
    if (frameRate > 0)
        settings.insert(QStringLiteral("frameRate"), QString::asprintf("%0.2f", static_cast<double>(frameRate)));
    if (!timecodeStart.isEmpty())
        settings.insert(QStringLiteral("timecodeStart"), timecodeStart);
    if (duration != 0)
        settings.insert(QStringLiteral("duration"), QString::number(duration));
    if (!appID.isEmpty())
        settings.insert(QStringLiteral("app_id"), appID);
    // Besides going to the service, this setting is the mark by which removeOwnArchive recognises
    // an upload that may have a temporary archive.
    if (compressed)
        settings.insert(QStringLiteral("resetsize"), true);
    for (const auto &[key, value] : extraSettings.items())
        settings.insert(key, value);
    // The comment permission belongs to the links, so it is sent only together with addresses.
    if (!linkEmails.isEmpty()) {
        settings.insert(QStringLiteral("link_emails"), linkEmails.join(QLatin1Char(',')));
        settings.insert(QStringLiteral("link_comments"), allowComments ? 1 : 0);
    }
    const QString sourceApp = sourceAppID();
    if (!sourceApp.isEmpty())
        settings.insert(QStringLiteral("source_id"), sourceApp);

    bool selfHosted = false;
    {
        // The lock covers just the reading of the two members. It is released before the upload is
        // handed on, because both branches take m_mutex again to store the settings.
        std::lock_guard lock(m_mutex);
        selfHosted = m_nimbaraServerEnabled && !m_nimbaraServerURLString.isEmpty();
    }
    if (selfHosted) {
        const QString key = settings.value(QStringLiteral("source")).toString();
        postURLWithFile(apiURLString() + QStringLiteral("/files/upload"),
                        &settings,
                        uploadPath,
                        mimeType,
                        key.mid(key.lastIndexOf(QLatin1Char('/')) + 1),
                        QStringLiteral("files/upload"));
    } else {
        queueUpload(settings, uploadPath);
    }
}

// Sends the settings and the file as one multipart form. The settings object of the caller is
// changed too: it receives the request number and the file path before being stored.
void TWNimbara::postURLWithFile(const QString &url,
                                Params *settings,
                                const QString &filePath,
                                const QString &,
                                const QString &,
                                const QString &context)
{
    // The credentials are added to a separate set. The settings are kept in the list, handed to
    // the delegate with progress reports and may be logged, so credentials must not be put into
    // them.
    Params fields;
    if (!addCredentials(url, &fields, context))
        return;
    // Copied before the request number and file path are added to settings further down, so those
    // two entries don't become form fields.
    for (const auto &[key, value] : settings->items())
        fields.insert(key, value);

    // The file part takes its name and type from the path, as a browser's form would.
    const QString boundary = QStringLiteral("----TarnwellFormBoundary") + randomString(24);
    QByteArray head;
    // Each field becomes a delimiter line, a header, a blank line and the value. The delimiter is
    // the boundary with two more dashes in front, as the multipart format requires.
    for (const auto &[key, value] : fields.items()) {
        head += "--" + boundary.toUtf8() + "\r\n";
        head += "Content-Disposition: form-data; name=\"" + key.toUtf8() + "\"\r\n\r\n";
        head += Params::text(value).toUtf8() + "\r\n";
    }
    head += "--" + boundary.toUtf8() + "\r\n";
    head += "Content-Disposition: form-data; name=\"file\"; filename=\""
            + quotedFilename(QFileInfo(filePath).fileName()).toUtf8() + "\"\r\n";
    // The double line break ends the part's headers; the file's bytes must follow directly, so
    // nothing may be appended to head after this.
    head += "Content-Type: " + fileMIMEType(filePath).toUtf8() + "\r\n\r\n";
    // Begins with a line break because the file's bytes come right before it and needn't end with
    // one. The two dashes after the boundary mark the end of the form.
    const QByteArray tail = "\r\n--" + boundary.toUtf8() + "--\r\n";

    nimbara::HttpRequest request;
    request.method = "POST";
    request.url = QUrl(url);
    request.headers.append(qMakePair(QByteArray("Content-Type"), "multipart/form-data; boundary=" + boundary.toUtf8()));
    // The body has three pieces: bytes, a file given by its path, and bytes. The file's content is
    // thus not read into head here.
    request.body = {{head, {}}, {{}, filePath}, {tail, {}}};
    request.idleTimeoutMs = timeouts().selfHostedUploadMs;
    request.retriesAfterTimeout = 3;

    qint64 requestID = 0;
    {
        // Numbering and storing happen under one lock and before enqueue, so the entry is in place
        // when the first progress or end callback looks for it.
        std::lock_guard lock(m_mutex);
        requestID = m_nextRequestID++;
        settings->insert(kRequestKey, requestID);
        settings->insert(kFileKey, filePath);
        m_uploadQueueSettings.append(*settings);
    }
    request.progress = [this, requestID](quint64 bytes) { requestDidSendBytes(requestID, bytes); };
    enqueue(
        [this, request, requestID, context](const std::shared_ptr<nimbara::CancelToken> &cancel) {
            // The captured request is const inside the lambda, so a copy is made to receive the
            // cancel token, which is known only when the job runs.
            nimbara::HttpRequest r = request;
            r.cancel = cancel;
            const nimbara::HttpResponse response = nimbara::HttpTransfer::send(r);
            // Received means that some reply arrived, whatever its status. The status is passed on
            // with the body below, so a refusal by the server is dealt with in
            // processReturnedData.
            if (response.outcome != nimbara::HttpResponse::Outcome::Received) {
                uploadFailed(requestID, response.errorText);
                return;
            }
            // The whole reply, once.
            processReturnedData(response.body, context, response.status);
            uploadFinished(requestID);
        },
        [this, requestID] { uploadFailed(requestID, QString()); });
}

// Takes the settings by value, so the request number and file path are added to its own copy and
// then stored. The key and type are read from the same settings that are later registered, which
// keeps both in step with the stored object.
void TWNimbara::queueUpload(Params settings, const QString &path)
{
    qint64 requestID = 0;
    {
        std::lock_guard lock(m_mutex);
        requestID = m_nextRequestID++;
        settings.insert(kRequestKey, requestID);
        settings.insert(kFileKey, path);
        m_uploadQueueSettings.append(settings);
    }
    const QString key = settings.value(QStringLiteral("source")).toString();
    const QString mimeType = settings.value(QStringLiteral("mime-type")).toString();
    enqueue(
        [this, requestID, path, key, mimeType](const std::shared_ptr<nimbara::CancelToken> &cancel) {
            sendStorageUpload(requestID, path, key, mimeType, cancel);
        },
        [this, requestID] { uploadFailed(requestID, QString()); });
}

// Runs as the queued job. Each way out ends in exactly one call to uploadFailed or uploadFinished,
// which is what removes the entry from the list; a new early return must do the same.
void TWNimbara::sendStorageUpload(qint64 requestID,
                                  const QString &path,
                                  const QString &key,
                                  const QString &mimeType,
                                  const std::shared_ptr<nimbara::CancelToken> &cancel)
{
    const nimbara::StorageSettings storage = nimbara::StorageService::settings();
    // Checked when the job runs, not when it is queued, so the keys may still be set while the
    // upload waits.
    if (!storage.hasCredentials()) {
        TWLog::appendLog(QStringLiteral("The storage account's keys are not set; nothing was uploaded."));
        uploadFailed(requestID, QStringLiteral("The storage account's keys are not set."));
        return;
    }
    // Signed as the transfer starts, since the signature holds for a limited time.
    nimbara::HttpRequest request = nimbara::StorageService::putObjectRequest(
        storage, kBucket, key, path, mimeType, QDateTime::currentSecsSinceEpoch());
    request.idleTimeoutMs = timeouts().storageUploadMs;
    request.retriesAfterTimeout = 0;
    request.cancel = cancel;
    request.progress = [this, requestID](quint64 bytes) { requestDidSendBytes(requestID, bytes); };
    const nimbara::HttpResponse response = nimbara::HttpTransfer::send(request);
    if (response.outcome != nimbara::HttpResponse::Outcome::Received) {
        uploadFailed(requestID, response.errorText);
        return;
    }
    // A refusal also counts as a received reply, so the status has to be tested separately.
    // Without this a 403 would go on to uploadFinished and be registered.
    if (response.status < 200 || response.status > 299) {
        // The storage service's error code, when its reply names one.
        QString code;
        const qsizetype start = response.body.indexOf("<Code>");
        const qsizetype end = response.body.indexOf("</Code>");
        // The 6 is the length of the opening tag. For <Error><Code>SlowDown</Code> the start is 7
        // and the end 21, so 8 characters are taken from position 13. A missing or empty code
        // gives the message without one.
        if (start >= 0 && end > start)
            code = QString::fromUtf8(response.body.mid(start + 6, end - start - 6));
        uploadFailed(requestID,
                     code.isEmpty()
                         ? QStringLiteral("The storage service refused the upload (HTTP %1).").arg(response.status)
                         : QStringLiteral("The storage service refused the upload (HTTP %1, %2).")
                               .arg(response.status)
                               .arg(code));
        return;
    }
    uploadFinished(requestID);
}

namespace {

// The settings of a request, taken out of the list: the entry of that request, else the oldest.
std::optional<Params> takeSettings(QList<Params> &list, qint64 requestID)
{
    // The caller must hold m_mutex. A match is removed as it is returned, so a second call for the
    // same number finds nothing; without a match the result is nullopt and the list stays as it
    // was.
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).value(kRequestKey).toLongLong() == requestID)
            return list.takeAt(i);
    }
    return std::nullopt;
}

// An archive the client made for the upload is its own temporary file.
void removeOwnArchive(const Params &settings)
{
    // The mark alone isn't enough, since extra settings from a caller could hold the same key; the
    // location is tested below as well.
    if (!settings.contains(QStringLiteral("resetsize")))
        return;
    const QFileInfo archive(settings.value(kFileKey).toString());
    const QString temporary = TWLocalPaths::tempDirectory();
    // The added slash demands a folder inside the temporary directory. If that is /tmp/x, then
    // /tmp/x/k1/Cut.zip is removed, but /tmp/x/Cut.zip and /tmp/x2/k1/Cut.zip are not.
    if (!temporary.isEmpty() && archive.absolutePath().startsWith(temporary + QLatin1Char('/'))) {
        QFile::remove(archive.absoluteFilePath());
        // The archive was given a folder of its own, so that goes too. rmdir removes only an empty
        // folder, which is why the file must be deleted first.
        QDir().rmdir(archive.absolutePath());
    }
}

} // namespace

// Ends a transfer that went through. The entry is taken out under the lock, and the file removal,
// logging and posting follow after its release.
void TWNimbara::uploadFinished(qint64 requestID)
{
    std::optional<Params> settings;
    bool selfHosted = false;
    {
        std::lock_guard lock(m_mutex);
        settings = takeSettings(m_uploadQueueSettings, requestID);
        selfHosted = m_nimbaraServerEnabled && !m_nimbaraServerURLString.isEmpty();
    }
    if (!settings) {
        TWLog::appendLog(QStringLiteral("Upload finished for unknown file"));
        return;
    }
    TWLog::appendLog(QStringLiteral("Upload finished"));
    removeOwnArchive(*settings);
    // The multipart form already carried the settings to /files/upload, so a self-hosted upload is
    // complete here. A storage upload still has to be made known to the service, which needs a
    // linked account.
    if (selfHosted || !isLinked())
        return;
    Params registration = *settings;
    // The number only matches callbacks to entries within this client, so it is dropped before the
    // settings are logged and posted.
    registration.remove(kRequestKey);
    QStringList logged;
    for (const auto &[key, value] : registration.items())
        logged << key + QStringLiteral(" = ") + Params::text(value);
    TWLog::appendLog(QStringLiteral("params: %@"), logged.join(QStringLiteral("; ")));
    postURL(apiURLString() + QStringLiteral("/files/upload"), &registration, QStringLiteral("files/upload"));
}

// Cleans up before deciding whether to report, so a silent cancellation also loses its entry and
// archive. Null and empty texts differ: an empty but non-null one is still reported to the
// delegate's side through postError.
void TWNimbara::uploadFailed(qint64 requestID, const QString &errorText)
{
    std::optional<Params> settings;
    {
        std::lock_guard lock(m_mutex);
        settings = takeSettings(m_uploadQueueSettings, requestID);
    }
    if (settings)
        removeOwnArchive(*settings);
    // An upload cancelled before it started reports nothing.
    if (errorText.isNull())
        return;
    postError(TWNimbaraError::withMessage(errorText), QStringLiteral("files/upload"));
    TWLog::appendLog(QStringLiteral("Upload failed"));
}

// Copies the entry instead of taking it, because more progress reports and the final callback
// still need it in the list.
void TWNimbara::requestDidSendBytes(qint64 requestID, quint64 bytes)
{
    std::optional<Params> settings;
    TWNimbaraDelegate *d = nullptr;
    {
        std::lock_guard lock(m_mutex);
        for (const Params &entry : std::as_const(m_uploadQueueSettings)) {
            if (entry.value(kRequestKey).toLongLong() == requestID) {
                settings = entry;
                break;
            }
        }
        // Read under the lock but called after its release, so a delegate that calls back into a
        // method taking m_mutex isn't blocked by this one.
        d = m_delegate;
    }
    if (!settings) {
        TWLog::appendLog(QStringLiteral("Error: uploaded data for unknown file"));
        return;
    }
    // The delegate gets the settings as a map that includes the request number and file path, so
    // it can tell parallel uploads apart.
    if (d)
        d->nimbaraDidUploadBytes(this, bytes, settings->toVariantMap());
}
