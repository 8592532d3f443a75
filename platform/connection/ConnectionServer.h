#pragma once

#include <QCborMap>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <deque>
#include <functional>

class QLocalServer;
class QLocalSocket;

namespace platform {

// The publishing side of a named connection (see NamedConnection for the caller's side and
// ConnectionEndpoint.h for the endpoint and the wire format).
//
// registerName() publishes the root object under a name; the handlers set with setHandler() are its
// messages. Every message is handled on the thread the server belongs to (the main thread in the
// programs), one at a time and in arrival order, through that thread's event loop: a message that
// arrives while a handler runs (for instance during a modal alert inside it) waits until the handler has
// returned. A probe answers whether a handler exists for a selector. Clients of another user are refused.
//
// The name is withdrawn by invalidate() and by the destructor; a name whose earlier server has ended
// without withdrawing it can be published again, one that a running server holds cannot.
class ConnectionServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<QVariant(const QVariant &argument)>;

    explicit ConnectionServer(QObject *parent = nullptr);
    ~ConnectionServer() override;

    bool registerName(const QString &name, QString &errorText);
    void invalidate();
    bool isValid() const;
    QString name() const;

    void setHandler(const QString &selector, Handler handler);
    bool respondsToSelector(const QString &selector) const;

private:
    struct Request
    {
        QPointer<QLocalSocket> socket;
        QCborMap message;
    };

    void acceptClients();
    void readClient(QLocalSocket *socket);
    void handleWaiting();
    void reply(QLocalSocket *socket, const QCborMap &message);

    QLocalServer *m_server = nullptr;
    QString m_name;
    QHash<QString, Handler> m_handlers;
    QHash<QLocalSocket *, QByteArray> m_buffers;
    std::deque<Request> m_waiting;
    bool m_handling = false;
};

} // namespace platform
