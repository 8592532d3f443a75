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
// of its own: records every notification it is asked to show. install() takes the name on the test's session bus.
class NotificationServerDouble : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown
    {
        QString appName;
        QString appIcon;
        QString summary;
        QString body;
        QVariantMap hints;
    };

    ~NotificationServerDouble() override;
    bool install();
    QList<Shown> shown() const;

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
};

} // namespace testsupport
