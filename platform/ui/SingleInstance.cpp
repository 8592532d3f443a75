// The only place that speaks D-Bus for the application shell.
#include "SingleInstance.h"

#include "ApplicationEndpoint.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QFileInfo>

namespace platform {

namespace {

// The object exported on the bus. Its slots are callable there under their C++ names, so renaming
// OpenFiles also means changing the call in handOver.
class Endpoint : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarnwell.Application")
public:
    explicit Endpoint(SingleInstance::Handlers handlers)
        : m_handlers(std::move(handlers))
    {}

public slots:
    // The answer is true even without a handler; handOver in the second copy returns it as its own
    // result.
    bool OpenFiles(const QStringList &paths)
    {
        if (m_handlers.openFiles)
            m_handlers.openFiles(paths);
        return true;
    }
    int Terminate() { return m_handlers.terminate ? m_handlers.terminate() : 0; }

private:
    SingleInstance::Handlers m_handlers;
};
} // namespace

SingleInstance::SingleInstance(const QString &bundleIdentifier)
    : m_name(busName(bundleIdentifier))
{}

SingleInstance::~SingleInstance()
{
    // Only a successful claim leaves something registered. This body runs before m_endpoint is
    // destroyed, so the bus never refers to a deleted object.
    if (m_primary) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(ApplicationEndpoint::objectPath());
        bus.unregisterService(m_name);
    }
}

QString SingleInstance::busName(const QString &bundleIdentifier)
{
    return ApplicationEndpoint::busName(bundleIdentifier);
}

SingleInstance::Claim SingleInstance::claim(std::function<void(const QStringList &)> openFiles)
{
    Handlers handlers;
    handlers.openFiles = std::move(openFiles);
    return claim(std::move(handlers));
}

SingleInstance::Claim SingleInstance::claim(Handlers handlers)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // NoBus also covers an empty name and an object path that could not be registered.
    if (!bus.isConnected() || m_name.isEmpty())
        return Claim::NoBus;
    auto endpoint = std::make_unique<Endpoint>(std::move(handlers));
    // The object goes up before the name is taken, so that a program which sees the name can
    // already call the endpoint.
    if (!bus.registerObject(ApplicationEndpoint::objectPath(), endpoint.get(), QDBusConnection::ExportAllSlots))
        return Claim::NoBus;
    QDBusConnectionInterface *busInterface = bus.interface();
    // Without queueing, the answer comes at once instead of the name being inherited when its
    // owner quits. Without replacement, a later copy cannot take the name away.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = busInterface->registerService(
        m_name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    // A failed call is reported as AlreadyRunning too, not only a name that is taken.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        // The endpoint is destroyed on return, so it has to leave the bus first.
        bus.unregisterObject(ApplicationEndpoint::objectPath());
        return Claim::AlreadyRunning;
    }
    // The registration does not own the endpoint, so it is kept for as long as this copy is
    // primary.
    m_endpoint = std::move(endpoint);
    m_primary = true;
    return Claim::Primary;
}

bool SingleInstance::handOver(const QString &bundleIdentifier, const QStringList &paths)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // The running copy may have another working directory, so "a.txt" given in /tmp is sent as
    // "/tmp/a.txt". An empty list stays empty and still makes the call.
    QStringList absolute;
    for (const QString &path : paths)
        absolute << QFileInfo(path).absoluteFilePath();
    QDBusInterface remote(
        busName(bundleIdentifier), ApplicationEndpoint::objectPath(), ApplicationEndpoint::interfaceName(), bus);
    if (!remote.isValid())
        return false;
    // The call blocks this process, here for ten seconds at most. A timeout gives an invalid reply
    // and so false.
    remote.setTimeout(10000);
    const QDBusReply<bool> reply = remote.call(QStringLiteral("OpenFiles"), absolute);
    return reply.isValid() && reply.value();
}

bool SingleInstance::isRunning(const QString &bundleIdentifier)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // A failed query reads the same as a program that is not running.
    const QDBusReply<bool> reply = bus.interface()->isServiceRegistered(busName(bundleIdentifier));
    return reply.isValid() && reply.value();
}

} // namespace platform

#include "SingleInstance.moc"
