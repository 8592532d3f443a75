/*
 * Runs one HTTP request to its end on the calling thread, streaming the body from memory and disk.
 * Each attempt builds a new body device, network manager and reply, then runs a local event loop
 * until the reply finishes, by itself or because the idle timer or the cancel token aborts it. The
 * outcome comes from the cancel flag, the time-out flag, then the status and the reply's error, in
 * that order. Only a time-out leads to another attempt. The count of reported body bytes outlives
 * the attempts, and the token's mutex guards what the cancelling and the sending thread share.
 */
#include "HttpTransfer.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace nimbara {

// The flag is set before the callback runs and is not reset here, so a token once cancelled also
// stops later requests that carry it. The callback runs with the mutex held and must not call back
// into the token, or it would deadlock.
void CancelToken::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    if (m_abort)
        m_abort();
}

bool CancelToken::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

// Does not look at the flag: a cancel() that came before finds no callback to run, so send() asks
// isCancelled() again after attaching.
void CancelToken::attach(std::function<void()> abort)
{
    std::lock_guard lock(m_mutex);
    m_abort = std::move(abort);
}

void CancelToken::detach()
{
    std::lock_guard lock(m_mutex);
    m_abort = nullptr;
}

namespace {

// The body as one random-access device over its parts, so that the network layer reads it as it sends and
// a retry can start again from the beginning.
class BodyDevice : public QIODevice
{
public:
    // Lays the parts end to end and opens each file at once. Ten bytes in memory followed by a
    // file of five give the offsets 0 and 10 and a size of 15.
    explicit BodyDevice(const QList<BodyPart> &parts)
    {
        qint64 offset = 0;
        for (const BodyPart &part : parts) {
            Segment segment;
            segment.offset = offset;
            if (!part.filePath.isEmpty()) {
                segment.file = std::make_unique<QFile>(part.filePath);
                const QFileInfo info(part.filePath);
                // One unreadable part marks the whole device as failed, and callers must ask
                // failed() before they use the size. The isFile() test rules out directories.
                if (!info.isFile() || !segment.file->open(QIODevice::ReadOnly)) {
                    m_failed = true;
                    segment.size = 0;
                } else {
                    // The size is fixed here and becomes part of the announced length, so bytes
                    // added to the file later are not sent.
                    segment.size = segment.file->size();
                }
            } else {
                segment.bytes = part.bytes;
                segment.size = part.bytes.size();
            }
            offset += segment.size;
            m_segments.push_back(std::move(segment));
        }
        m_size = offset;
    }

    bool failed() const { return m_failed; }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }

protected:
    // Fills the buffer across segment borders. With segments of 10 and 5 bytes, a read of 8 at
    // position 6 takes 4 bytes from the first and 4 from the second. QIODevice advances pos()
    // itself after the call, so only a local copy moves here.
    qint64 readData(char *data, qint64 maxSize) override
    {
        qint64 position = pos();
        qint64 done = 0;
        for (Segment &s : m_segments) {
            if (done >= maxSize)
                break;
            // Skips segments that end before the position, and empty ones too, since their end
            // equals their start.
            if (position >= s.offset + s.size || position < s.offset)
                continue;
            const qint64 inside = position - s.offset;
            const qint64 want = std::min(maxSize - done, s.size - inside);
            if (s.file) {
                if (!s.file->seek(inside))
                    return -1;
                const qint64 got = s.file->read(data + done, want);
                if (got != want) // the file shrank or could not be read: the body would be wrong
                    return -1;
            } else {
                std::memcpy(data + done, s.bytes.constData() + inside, static_cast<size_t>(want));
            }
            done += want;
            position += want;
        }
        return done;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    struct Segment
    {
        qint64 offset = 0;
        qint64 size = 0;
        QByteArray bytes;
        std::unique_ptr<QFile> file;
    };
    std::vector<Segment> m_segments;
    qint64 m_size = 0;
    bool m_failed = false;
};

} // namespace

qint64 HttpTransfer::bodySize(const QList<BodyPart> &body)
{
    // Opens and measures the files just as send() does, then closes them when the device goes
    // away. An empty list gives 0, not -1.
    BodyDevice device(body);
    return device.failed() ? -1 : device.size();
}

HttpResponse HttpTransfer::send(const HttpRequest &request)
{
    HttpResponse response;
    // The highest count of sent bytes over all attempts. If a first attempt reached 500, a retry
    // reports nothing at 300 and 200 at 700.
    quint64 reported = 0;
    for (int attempt = 0;; ++attempt) {
        if (request.cancel && request.cancel->isCancelled()) {
            response.outcome = HttpResponse::Outcome::Cancelled;
            response.errorText = QStringLiteral("The request was cancelled.");
            return response;
        }
        // Declared before the network manager, and so destroyed after it, because the reply reads
        // from this device while it runs.
        BodyDevice body(request.body);
        if (body.failed() || !body.open(QIODevice::ReadOnly)) {
            response.outcome = HttpResponse::Outcome::Failed;
            response.errorText = QStringLiteral("The file to upload could not be read.");
            return response;
        }

        QNetworkAccessManager network;
        QNetworkRequest r(request.url);
        r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        r.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        r.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       request.followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                               : QNetworkRequest::ManualRedirectPolicy);
        for (const auto &[name, value] : request.headers)
            r.setRawHeader(name, value);
        // Depends on the number of parts, not on their size: a single empty file is still sent as
        // a body, with a length of 0.
        const bool hasBody = !request.body.isEmpty();
        if (hasBody)
            r.setHeader(QNetworkRequest::ContentLengthHeader, body.size());

        QEventLoop loop;
        QTimer idle;
        idle.setSingleShot(true);
        idle.setInterval(request.idleTimeoutMs);
        bool timedOut = false;
        QNetworkReply *reply = network.sendCustomRequest(r, request.method, hasBody ? &body : nullptr);
        // abort() makes the reply finish, which ends the loop; the flag tells this abort from a
        // cancellation or a network error.
        QObject::connect(&idle, &QTimer::timeout, reply, [&timedOut, reply] {
            timedOut = true;
            reply->abort();
        });
        // Restarting the timer on each sign of traffic makes the limit one of silence, not of
        // total time, so a slow but steady transfer can last longer.
        const auto alive = [&idle] { idle.start(); };
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [&, alive](qint64 sent, qint64) {
            alive();
            if (sent > 0 && static_cast<quint64>(sent) > reported) {
                const quint64 delta = static_cast<quint64>(sent) - reported;
                reported = static_cast<quint64>(sent);
                if (request.progress)
                    request.progress(delta);
            }
        });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, alive);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, alive);
        QObject::connect(reply, &QNetworkReply::readyRead, reply, alive);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (request.cancel) {
            // The reply belongs to this thread, so the abort is queued to it instead of running on
            // the thread that cancels. Qt drops the queued call if the reply is deleted first.
            request.cancel->attach([reply] {
                QMetaObject::invokeMethod(
                    reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
            });
        }
        // Catches a cancel() that came after the check at the top of the loop but before the
        // callback was attached.
        const bool cancelledBefore = request.cancel && request.cancel->isCancelled();
        if (cancelledBefore)
            reply->abort();
        // A reply that was just aborted has already emitted finished(), and a loop started after
        // that would have no signal left to quit it.
        if (!reply->isFinished()) {
            idle.start();
            loop.exec();
        }
        // Must come before the reply is deleted: once this returns, cancel() can no longer reach
        // the reply.
        if (request.cancel)
            request.cancel->detach();
        idle.stop();

        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Read again after the loop, so a cancellation wins even over a reply that arrived whole.
        const bool cancelled = request.cancel && request.cancel->isCancelled();
        // Clears what an earlier timed-out attempt left, such as its error text.
        response = HttpResponse();
        if (cancelled) {
            response.outcome = HttpResponse::Outcome::Cancelled;
            response.errorText = QStringLiteral("The request was cancelled.");
        } else if (timedOut) {
            response.outcome = HttpResponse::Outcome::TimedOut;
            response.errorText = QStringLiteral("The request timed out.");
        } else if (status.isValid() && status.toInt() > 0
                   && !(reply->error() > QNetworkReply::NoError
                        && reply->error() < QNetworkReply::ProxyConnectionRefusedError)) {
            // A status with its whole body; a connection lost in the middle of the body counts as failed.
            response.outcome = HttpResponse::Outcome::Received;
            // A 404 also gets here, because its error code lies above the excluded range of
            // connection errors. Callers must check the status themselves.
            response.status = status.toInt();
            response.body = reply->readAll();
        } else {
            response.outcome = HttpResponse::Outcome::Failed;
            response.errorText = reply->errorString();
        }
        delete reply;
        // Attempts count from 0, so a retry limit of 2 allows three sends in all.
        if (response.outcome == HttpResponse::Outcome::TimedOut && attempt < request.retriesAfterTimeout)
            continue;
        return response;
    }
}

} // namespace nimbara
