#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <mutex>

namespace testsupport {

// The desktop's notification service as the session bus offers it (org.freedesktop.Notifications), on a connection
// of its own: records every notification it is asked to show and sends the service's signals (a click, a close)
// when the test says. install() takes the name on the test's session bus.
class NotificationServerDouble : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown
    {
        uint id = 0; // the first notification is 41
        QString appName;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };

    ~NotificationServerDouble() override;
    bool install();
    QList<Shown> shown() const;
    // Sends one of the service's signals ("ActionInvoked", "NotificationClosed") with its arguments.
    void emitSignal(const QString &name, const QVariantList &arguments);

public slots:
    Q_SCRIPTABLE uint Notify(const QString &appName,
                             uint replacesId,
                             const QString &appIcon,
                             const QString &summary,
                             const QString &body,
                             const QStringList &actions,
                             const QVariantMap &hints,
                             int timeout);
    Q_SCRIPTABLE QStringList GetCapabilities();
    Q_SCRIPTABLE void CloseNotification(uint id);

private:
    std::unique_ptr<QDBusConnection> m_bus;
    mutable std::mutex m_mutex;
    QList<Shown> m_shown;
    uint m_lastId = 40;
};

} // namespace testsupport
