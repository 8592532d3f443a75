/*
 * Builds the launcher's progress properties, keeps a copy behind a mutex for lastProperties, and
 * broadcasts them as a D-Bus signal.
 */
#include "LauncherEntry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QMutex>

namespace platform {

namespace {

QMutex g_mutex;
QVariantMap g_last;

} // namespace

QString LauncherEntry::applicationURI()
{
    QString name = QGuiApplication::desktopFileName();
    if (name.isEmpty())
        name = QGuiApplication::applicationName();
    return QStringLiteral("application://") + name + QStringLiteral(".desktop");
}

bool LauncherEntry::setProgress(std::optional<double> fraction)
{
    QVariantMap properties;
    // A value of 1.7 is sent as 1.0; with no fraction the key is still present, as 0.0.
    properties.insert(QStringLiteral("progress"), fraction ? std::clamp(*fraction, 0.0, 1.0) : 0.0);
    properties.insert(QStringLiteral("progress-visible"), fraction.has_value());
    {
        // Stored before the bus is checked, so lastProperties shows these values even after a
        // false return.
        const QMutexLocker lock(&g_mutex);
        g_last = properties;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/tarnwell/LauncherEntry"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    signal << applicationURI() << properties;
    // True means the message was queued, not that a launcher received it.
    return bus.send(signal);
}

QVariantMap LauncherEntry::lastProperties()
{
    const QMutexLocker lock(&g_mutex);
    return g_last;
}

} // namespace platform
