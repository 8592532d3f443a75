/*
 * Plays the notification service over a separately named bus connection, so the process's default
 * session connection talks to it as to another bus client. Incoming Notify calls are stored under
 * a mutex and shown() returns a copy; in the other direction, emitSignal() sends what the test
 * chooses. install() has to come first, as it creates the connection that emitSignal() uses.
 */
#include "NotificationServerDouble.h"

#include <QDBusMessage>

namespace testsupport {

namespace {
const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kConnection = QStringLiteral("tw-notification-server-double");
} // namespace

NotificationServerDouble::~NotificationServerDouble()
{
    // Set even when install() failed partway, so that case is cleaned up too.
    if (!m_bus)
        return;
    m_bus->unregisterService(kNotificationsService);
    m_bus->unregisterObject(kNotificationsPath);
    // The connection closes only when no QDBusConnection object refers to it, so this one is
    // dropped before the disconnect.
    m_bus.reset();
    QDBusConnection::disconnectFromBus(kConnection);
}

bool NotificationServerDouble::install()
{
    m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection));
    return m_bus->isConnected()
           && m_bus->registerObject(kNotificationsPath, this, QDBusConnection::ExportScriptableSlots)
           && m_bus->registerService(kNotificationsService);
}

QList<NotificationServerDouble::Shown> NotificationServerDouble::shown() const
{
    const std::lock_guard lock(m_mutex);
    return m_shown;
}

uint NotificationServerDouble::Notify(const QString &appName,
                                      uint replacesId,
                                      const QString &appIcon,
                                      const QString &summary,
                                      const QString &body,
                                      const QStringList &actions,
                                      const QVariantMap &hints,
                                      int timeout)
{
    Q_UNUSED(replacesId);
    const std::lock_guard lock(m_mutex);
    // A replacement is stored as a new entry with a new id: replacesId 41 after one notification
    // returns 42.
    m_shown.append({++m_lastId, appName, appIcon, summary, body, actions, hints, timeout});
    return m_lastId;
}

void NotificationServerDouble::emitSignal(const QString &name, const QVariantList &arguments)
{
    QDBusMessage signal = QDBusMessage::createSignal(kNotificationsPath, kNotificationsService, name);
    signal.setArguments(arguments);
    m_bus->send(signal);
}

QStringList NotificationServerDouble::GetCapabilities()
{
    return {QStringLiteral("actions"), QStringLiteral("body")};
}

void NotificationServerDouble::CloseNotification(uint id)
{
    // The record stays and no NotificationClosed goes out; a test that wants the signal sends it
    // through emitSignal().
    Q_UNUSED(id);
}

} // namespace testsupport
