#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>

namespace nimbara {

// Lets another thread stop a transfer: cancel() aborts the request in flight (or the next one to start).
class CancelToken
{
public:
    void cancel();
    bool isCancelled() const;

private:
    friend class HttpTransfer;
    // The transfer hands over how to abort it while it runs; cancel() calls it under the same lock, so the
    // transfer outlives the call.
    void attach(std::function<void()> abort);
    void detach();

    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    std::function<void()> m_abort;
};

// One piece of a request body: bytes in memory, or a whole file read from disk while the body is sent.
struct BodyPart
{
    QByteArray bytes;
    QString filePath; // set: the file, not the bytes
};

struct HttpRequest
{
    QByteArray method = "POST";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QList<BodyPart> body;
    // The transfer fails after this long without any byte sent or received.
    int idleTimeoutMs = 90000;
    // After an idle time-out the request is sent again from the start of its body, this many times.
    int retriesAfterTimeout = 0;
    // Redirects are followed for requests whose body can be sent again from memory only.
    bool followRedirects = false;
    // Bytes of the body sent since the previous report, never counting a byte twice (a retry resends
    // bytes that were already counted). Called on the sending thread.
    std::function<void(quint64 bytes)> progress;
    std::shared_ptr<CancelToken> cancel;
};

struct HttpResponse
{
    enum class Outcome {
        Invalid = 0,
        Received, // an HTTP status and its body (of any status)
        TimedOut,
        Cancelled,
        Failed, // no connection, a broken one, a file that could not be read...
    };
    Outcome outcome = Outcome::Invalid;
    int status = 0;
    QByteArray body; // decompressed when the server compressed it
    QString errorText;
};

// Sends one HTTP request and waits for the whole reply, on the calling thread (which must not be the main
// thread's event loop owner in a blocking context: it runs a local event loop). Bodies are streamed: files
// are read as they are sent, so a body of any size takes a few hundred kilobytes of memory at most.
class HttpTransfer
{
public:
    static HttpResponse send(const HttpRequest &request);
    // The size of a body as it will be sent; -1 when a file of it cannot be read.
    static qint64 bodySize(const QList<BodyPart> &body);
};

} // namespace nimbara
