/*
 * Sends suspend, power-off and end-of-session requests to logind as blocking D-Bus calls. Every
 * request goes through call(), which reports a missing bus or a D-Bus error as text, and
 * succeeded() reduces the reply to a yes or no. Ending a session first needs its object path,
 * which ownSession() looks for in up to three ways. Nothing is kept between calls.
 */
#include "LoginSession.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <unistd.h>

namespace platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
// The longest that one call may block its thread; finding and ending a session can take several
// calls.
constexpr int kTimeoutMs = 25000;

// Without a bus the returned message is a default one of invalid type, so succeeded() is false for
// it just as for an error reply. The error text is written only on failure and may be null.
QDBusMessage call(
    const QString &path, const QString &interface, const QString &method, const QVariantList &arguments, QString *error)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        if (error)
            *error = QStringLiteral("There is no system bus.");
        return {};
    }
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = bus.call(message, QDBus::Block, kTimeoutMs);
    // An error without a message is reported by its D-Bus name.
    if (reply.type() == QDBusMessage::ErrorMessage && error)
        *error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    return reply;
}

bool succeeded(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ReplyMessage;
}

// An empty string stands for both a failed call and a reply without arguments, so callers need
// only one check.
QString objectPath(const QDBusMessage &reply)
{
    if (!succeeded(reply) || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusObjectPath>().path();
}

// The user's display session: the User object's "Display" property, a (session id, object path) pair.
QString displaySession(QString *error)
{
    // logind expects an unsigned 32-bit id, and D-Bus matches argument types strictly, hence the
    // explicit uint.
    const QString user = objectPath(call(kManagerPath, kManager, QStringLiteral("GetUser"), {uint(getuid())}, error));
    if (user.isEmpty())
        return {};
    const QDBusMessage reply = call(user,
                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"),
                                    {QStringLiteral("org.freedesktop.login1.User"), QStringLiteral("Display")},
                                    error);
    if (!succeeded(reply) || reply.arguments().isEmpty())
        return {};
    // The property arrives inside a variant, and its structure stays a QDBusArgument until it is
    // unpacked by hand, in the order of its fields.
    const QDBusArgument display = reply.arguments().first().value<QDBusVariant>().variant().value<QDBusArgument>();
    QString id;
    QDBusObjectPath path;
    display.beginStructure();
    display >> id >> path;
    display.endStructure();
    // logind gives the path "/" when the user has no display session; it is turned into the empty
    // string used for "none".
    return path.path() == QStringLiteral("/") ? QString() : path.path();
}

QString ownSession(QString *error)
{
    const QByteArray id = qgetenv("XDG_SESSION_ID");
    if (!id.isEmpty()) {
        // A failure in the first two lookups only leads to the next one, so their errors are
        // dropped. Only the last lookup may report to the caller.
        const QString path
            = objectPath(call(kManagerPath, kManager, QStringLiteral("GetSession"), {QString::fromUtf8(id)}, nullptr));
        if (!path.isEmpty())
            return path;
    }
    const QString byProcess
        = objectPath(call(kManagerPath, kManager, QStringLiteral("GetSessionByPID"), {uint(getpid())}, nullptr));
    if (!byProcess.isEmpty())
        return byProcess;
    return displaySession(error);
}

} // namespace

bool LoginSession::suspend(QString *error)
{
    // The argument true marks the call as interactive, which lets polkit ask the user to
    // authenticate. The same holds for PowerOff.
    return succeeded(call(kManagerPath, kManager, QStringLiteral("Suspend"), {true}, error));
}

bool LoginSession::powerOff(QString *error)
{
    return succeeded(call(kManagerPath, kManager, QStringLiteral("PowerOff"), {true}, error));
}

bool LoginSession::terminateSession(QString *error)
{
    const QString session = ownSession(error);
    if (session.isEmpty()) {
        // Every call can succeed and still yield no session, which leaves no D-Bus error to show;
        // text already present is kept.
        if (error && error->isEmpty())
            *error = QStringLiteral("This program belongs to no login session.");
        return false;
    }
    // Terminate is called on the session's own object, not on the manager.
    return succeeded(
        call(session, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Terminate"), {}, error));
}

} // namespace platform
