/*
 * Publishes a name on a local socket and answers the calls and probes that arrive there.
 * acceptClients() gives each admitted socket a buffer, readClient() turns its bytes into requests,
 * and handleWaiting() runs them from one queue shared by all clients and passes the answers to
 * reply(). A handler may enter an event loop, withdraw the name or delete the server, so state is
 * checked again after it returns. Handlers are kept apart from the published name and outlast
 * invalidate().
 */
#include "ConnectionServer.h"

#include "ConnectionEndpoint.h"

#include <QCborValue>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <unistd.h>

namespace platform {

namespace {

// True when a server answers at the path; false when nobody listens there (no file, or a file left behind).
bool isListening(const QString &path)
{
    int code = 0;
    const int descriptor = connection::connectToEndpoint(path, code);
    if (descriptor >= 0)
        ::close(descriptor);
    // An error other than these two counts as listening, so a path in an unclear state is not
    // taken over.
    return descriptor >= 0 || (code != ENOENT && code != ECONNREFUSED);
}

} // namespace

ConnectionServer::ConnectionServer(QObject *parent)
    : QObject(parent)
{}

ConnectionServer::~ConnectionServer()
{
    invalidate();
}

bool ConnectionServer::registerName(const QString &name, QString &errorText)
{
    // The earlier name is given up first, so it stays withdrawn even when publishing the new one
    // fails.
    invalidate();
    const QString folder = connection::endpointFolder(errorText);
    if (folder.isEmpty())
        return false;
    const QString path = connection::endpointPath(folder, name, errorText);
    if (path.isEmpty())
        return false;
    QString ignored;
    // Looks in each folder clients may search, not just the one chosen above: a running server of
    // this name may have published in another.
    for (const QString &published : connection::endpointFolders(ignored)) {
        if (isListening(connection::endpointPath(published, name, ignored))) {
            errorText = QStringLiteral("The name \"%1\" is already published.").arg(name);
            return false;
        }
    }
    // Clears a socket file left behind, which would make listen() fail. It has to follow the check
    // above, or it would remove the file of a running server.
    QLocalServer::removeServer(path);
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        errorText = QStringLiteral("Cannot publish \"%1\" (%2).").arg(name, server->errorString());
        delete server;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &ConnectionServer::acceptClients);
    m_server = server;
    m_name = name;
    return true;
}

void ConnectionServer::invalidate()
{
    if (!m_server)
        return;
    m_server->close(); // removes the socket file
    for (auto it = m_buffers.begin(); it != m_buffers.end(); ++it) {
        // Disconnected before abort(), whose disconnected signal would otherwise remove the entry
        // from m_buffers during this loop.
        it.key()->disconnect(this);
        it.key()->abort();
        it.key()->deleteLater();
    }
    m_buffers.clear();
    m_waiting.clear();
    delete m_server;
    m_server = nullptr;
    m_name.clear();
}

bool ConnectionServer::isValid() const
{
    return m_server != nullptr;
}

QString ConnectionServer::name() const
{
    return m_name;
}

void ConnectionServer::setHandler(const QString &selector, Handler handler)
{
    if (handler)
        m_handlers.insert(selector, std::move(handler));
    else
        m_handlers.remove(selector);
}

bool ConnectionServer::respondsToSelector(const QString &selector) const
{
    return m_handlers.contains(selector);
}

void ConnectionServer::acceptClients()
{
    // m_server is tested on each round because readClient() can run a handler that calls
    // invalidate().
    while (m_server && m_server->hasPendingConnections()) {
        QLocalSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        // An unknown peer gives -1, which does not equal our user id, so it is refused too.
        if (connection::peerUserId(int(socket->socketDescriptor())) != long(::geteuid())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_buffers.insert(socket, QByteArray());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readClient(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
        // Bytes that came in before readyRead was connected may not raise the signal again, so
        // they are read now.
        if (socket->bytesAvailable() > 0)
            readClient(socket);
    }
}

void ConnectionServer::readClient(QLocalSocket *socket)
{
    auto buffer = m_buffers.find(socket);
    if (buffer == m_buffers.end())
        return;
    buffer->append(socket->readAll());
    for (;;) {
        QCborMap message;
        const connection::TakeResult taken = connection::takeMessage(*buffer, message);
        if (taken == connection::TakeResult::Incomplete)
            break;
        if (taken == connection::TakeResult::Malformed) {
            m_buffers.erase(buffer);
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
            return;
        }
        m_waiting.push_back(Request{socket, message});
    }
    // Runs after the last use of `buffer`, since a handler can change m_buffers and make that
    // iterator invalid.
    handleWaiting();
}

void ConnectionServer::handleWaiting()
{
    // A handler with its own event loop can lead back here. The nested call leaves its requests
    // queued, and the outer loop takes them when the handler returns.
    if (m_handling)
        return;
    m_handling = true;
    const QPointer<ConnectionServer> self(this);
    while (!m_waiting.empty()) {
        Request request = std::move(m_waiting.front());
        m_waiting.pop_front();
        if (!request.socket)
            continue;
        const QCborValue sequence = request.message.value(QStringLiteral("seq"));
        QCborMap answer;
        answer.insert(QStringLiteral("seq"), sequence);
        if (request.message.contains(QStringLiteral("probe"))) {
            answer.insert(QStringLiteral("ok"), true);
            answer.insert(QStringLiteral("result"),
                          respondsToSelector(request.message.value(QStringLiteral("probe")).toString()));
        } else {
            const QString selector = request.message.value(QStringLiteral("call")).toString();
            const auto handler = m_handlers.constFind(selector);
            if (handler == m_handlers.constEnd()) {
                answer.insert(QStringLiteral("ok"), false);
                answer.insert(QStringLiteral("error"),
                              QStringLiteral("The root object does not take the message %1.").arg(selector));
            } else {
                const Handler run = *handler; // the handler may replace itself
                const QVariant result = run(request.message.value(QStringLiteral("arg")).toVariant());
                // The handler deleted this server, so no member may be touched, m_handling
                // included.
                if (!self)
                    return;
                answer.insert(QStringLiteral("ok"), true);
                // A handler that returns an invalid QVariant gets an "ok" answer without a
                // "result" key.
                if (result.isValid())
                    answer.insert(QStringLiteral("result"), QCborValue::fromVariant(result));
            }
        }
        // The client may have gone while the handler ran; the QPointer is null once its socket is
        // deleted.
        if (request.socket)
            reply(request.socket, answer);
    }
    m_handling = false;
}

void ConnectionServer::reply(QLocalSocket *socket, const QCborMap &message)
{
    socket->write(connection::encodeMessage(message));
    socket->flush();
}

} // namespace platform
