#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

// A tiny HTTP server on the loopback address for the tests of network clients: it takes whole requests
// (headers and a body of Content-Length bytes), keeps them, and answers each with the reply set for its
// path (by default 200 "OK"). It runs on the thread that made it, so that thread's event loop must run
// while a client waits for it.
class LoopbackHttpServer : public QObject
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    // What to answer. More than one chunk goes out with chunked transfer coding, one piece per event loop
    // turn, so the client sees the body arrive in parts. A stalled reply is never sent.
    struct Reply
    {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QList<QByteArray> chunks{QByteArray("OK")};
        bool stall = false;
    };

    LoopbackHttpServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_connections;
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    Request request;
                    const QList<QByteArray> lines = buffer->left(end).split('\n');
                    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                    request.method = first.value(0);
                    request.path = first.value(1);
                    for (qsizetype i = 1; i < lines.size(); ++i) {
                        const qsizetype colon = lines.at(i).indexOf(':');
                        if (colon > 0)
                            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                                   lines.at(i).mid(colon + 1).trimmed());
                    }
                    const qsizetype length = request.headers.value("content-length").toLongLong();
                    if (buffer->size() < end + 4 + length)
                        return;
                    request.body = buffer->mid(end + 4, length);
                    buffer->clear();
                    m_requests.append(request);
                    answer(socket, replyFor(request.path));
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return m_server.serverPort(); }
    int connections() const { return m_connections; }
    const QList<Request> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

    // The reply to requests whose path (without the query) is the given one; others get the default.
    void setReply(const QByteArray &path, const Reply &reply) { m_replies.insert(path, reply); }
    void setDefaultReply(const Reply &reply) { m_default = reply; }
    static Reply jsonReply(const QByteArray &json, int status = 200)
    {
        Reply reply;
        reply.status = status;
        reply.headers = {{"Content-Type", "application/json"}};
        reply.chunks = {json};
        return reply;
    }

private:
    Reply replyFor(const QByteArray &path) const
    {
        const QByteArray plain = path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
        return m_replies.value(plain, m_default);
    }

    static void answer(QTcpSocket *socket, const Reply &reply)
    {
        if (reply.stall)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
        for (const auto &[name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        head += "Connection: close\r\n";
        if (reply.chunks.size() <= 1) {
            const QByteArray body = reply.chunks.value(0);
            socket->write(head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            socket->disconnectFromHost();
            return;
        }
        socket->write(head + "Transfer-Encoding: chunked\r\n\r\n");
        socket->flush();
        QPointer<QTcpSocket> guard(socket);
        int delayMs = 0;
        for (const QByteArray &piece : reply.chunks) {
            delayMs += 5;
            QTimer::singleShot(delayMs, socket, [guard, piece] {
                if (!guard)
                    return;
                guard->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
                guard->flush();
            });
        }
        QTimer::singleShot(delayMs + 5, socket, [guard] {
            if (!guard)
                return;
            guard->write("0\r\n\r\n");
            guard->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    int m_connections = 0;
    QList<Request> m_requests;
    QMap<QByteArray, Reply> m_replies;
    Reply m_default;
};
