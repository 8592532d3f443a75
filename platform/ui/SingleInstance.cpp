// The only place that speaks D-Bus for the application shell.
#include "SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QFileInfo>

namespace platform {

namespace {
const char *const kObjectPath = "/com/tarnwell/Application";
const char *const kInterface = "com.tarnwell.Application";

class Endpoint : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarnwell.Application")
public:
    explicit Endpoint(std::function<void(const QStringList &)> openFiles)
        : m_openFiles(std::move(openFiles))
    {}

public slots:
    bool OpenFiles(const QStringList &paths)
    {
        if (m_openFiles)
            m_openFiles(paths);
        return true;
    }

private:
    std::function<void(const QStringList &)> m_openFiles;
};
} // namespace

SingleInstance::SingleInstance(const QString &bundleIdentifier)
    : m_name(busName(bundleIdentifier))
{}

SingleInstance::~SingleInstance()
{
    if (m_primary) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(QString::fromLatin1(kObjectPath));
        bus.unregisterService(m_name);
    }
}

QString SingleInstance::busName(const QString &bundleIdentifier)
{
    // Bus name elements hold letters, digits, "_" and "-" and do not start with a digit.
    QStringList parts = bundleIdentifier.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    for (QString &part : parts) {
        for (QChar &c : part) {
            if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_') && c != QLatin1Char('-'))
                c = QLatin1Char('_');
        }
        if (part.at(0).isDigit())
            part.prepend(QLatin1Char('_'));
    }
    if (parts.size() == 1)
        parts.prepend(QStringLiteral("com"));
    return parts.join(QLatin1Char('.'));
}

SingleInstance::Claim SingleInstance::claim(std::function<void(const QStringList &)> openFiles)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || m_name.isEmpty())
        return Claim::NoBus;
    auto endpoint = std::make_unique<Endpoint>(std::move(openFiles));
    if (!bus.registerObject(QString::fromLatin1(kObjectPath), endpoint.get(), QDBusConnection::ExportAllSlots))
        return Claim::NoBus;
    QDBusConnectionInterface *busInterface = bus.interface();
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = busInterface->registerService(
        m_name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(QString::fromLatin1(kObjectPath));
        return Claim::AlreadyRunning;
    }
    m_endpoint = std::move(endpoint);
    m_primary = true;
    return Claim::Primary;
}

bool SingleInstance::handOver(const QString &bundleIdentifier, const QStringList &paths)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QStringList absolute;
    for (const QString &path : paths)
        absolute << QFileInfo(path).absoluteFilePath();
    QDBusInterface remote(
        busName(bundleIdentifier), QString::fromLatin1(kObjectPath), QString::fromLatin1(kInterface), bus);
    if (!remote.isValid())
        return false;
    remote.setTimeout(10000);
    const QDBusReply<bool> reply = remote.call(QStringLiteral("OpenFiles"), absolute);
    return reply.isValid() && reply.value();
}

bool SingleInstance::isRunning(const QString &bundleIdentifier)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QDBusReply<bool> reply = bus.interface()->isServiceRegistered(busName(bundleIdentifier));
    return reply.isValid() && reply.value();
}

} // namespace platform

#include "SingleInstance.moc"
