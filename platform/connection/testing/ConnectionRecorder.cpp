/*
 * Gives its server one handler per selector, each of which appends to a shared list, tells the
 * observer and answers with an empty result.
 */
#include "ConnectionRecorder.h"

namespace platform {

ConnectionRecorder::ConnectionRecorder(const QStringList &selectors, QObject *parent)
    : QObject(parent)
{
    for (const QString &selector : selectors) {
        m_server.setHandler(selector, [this, selector](const QVariant &argument) {
            // The observer gets a reference into m_messages, so it must read what it needs before
            // calling clear().
            m_messages.append(Message{selector, argument});
            if (m_observer)
                m_observer(m_messages.constLast());
            return QVariant();
        });
    }
}

bool ConnectionRecorder::registerName(const QString &name, QString &errorText)
{
    return m_server.registerName(name, errorText);
}

void ConnectionRecorder::invalidate()
{
    m_server.invalidate();
}

QStringList ConnectionRecorder::selectors() const
{
    QStringList selectors;
    for (const Message &message : m_messages)
        selectors.append(message.selector);
    return selectors;
}

} // namespace platform
