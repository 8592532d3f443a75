#pragma once

#include "ConnectionServer.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace platform {

// A published name whose root object takes the given messages and records every one, in arrival order,
// with its argument. Tests stand it in for the program a tool reports to.
class ConnectionRecorder : public QObject
{
    Q_OBJECT

public:
    struct Message
    {
        QString selector;
        QVariant argument;
    };

    explicit ConnectionRecorder(const QStringList &selectors, QObject *parent = nullptr);

    bool registerName(const QString &name, QString &errorText);
    void invalidate();

    QList<Message> messages() const { return m_messages; }
    QStringList selectors() const;
    void clear() { m_messages.clear(); }
    // Called after each message is recorded (on the server's thread).
    void setObserver(std::function<void(const Message &)> observer) { m_observer = std::move(observer); }

private:
    ConnectionServer m_server;
    QList<Message> m_messages;
    std::function<void(const Message &)> m_observer;
};

} // namespace platform
