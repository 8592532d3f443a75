/*
 * Each public method turns its event into one or two candidate messages and hands them to
 * notifyServer, which finds a callback server, asks which message it understands, sends that one
 * and pauses briefly. The richer form goes first, and a plainer one serves as fallback where there
 * is one. No connection or other state is kept between calls, and failures end in the log, since
 * nothing is returned to the caller.
 */
#include "TWTaskNotification.h"

#include "NamedConnection.h"
#include "TWLog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds replyTimeout = 10s;
constexpr std::chrono::microseconds pauseAfterMessage = 15ms;

QString callingProcessName()
{
    const QString name = QCoreApplication::applicationName();
    if (!name.isEmpty())
        return name;
    // Without an application name, the last part of the executable's path is used, so /opt/x/tool
    // gives tool.
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(QLatin1Char('/'), -1);
}

QVariantMap errorMap(const TWTaskNotification::Error &error)
{
    return {{QStringLiteral("domain"), error.domain},
            {QStringLiteral("code"), error.code},
            {QStringLiteral("description"), error.description},
            {QStringLiteral("failureReason"), error.failureReason}};
}

// An empty selector marks a message that does not exist, which is how a caller without a fallback
// is represented.
struct Message
{
    QString selector;
    QVariant argument;
};

// Sends the first message the server's root object takes (the first choice, else the fallback); a
// server that takes neither gets nothing. Failures of the connection are logged under `method`.
void notifyServer(const char *method, const Message &first, const Message &fallback = {})
{
    QString errorText;
    std::unique_ptr<platform::NamedConnection> server;
    // The first name that connects wins. A failed lookup is logged and the next name is still
    // tried, while a status other than Connected or Failed passes silently.
    for (const QString &name : {QStringLiteral("TWFallowenClientCallback"), QStringLiteral("TWMRWClientCallback")}) {
        platform::NamedConnection::Lookup lookup = platform::NamedConnection::lookUp(name, replyTimeout);
        if (lookup.status == platform::NamedConnection::LookupStatus::Connected) {
            server = std::move(lookup.connection);
            break;
        }
        if (lookup.status == platform::NamedConnection::LookupStatus::Failed)
            TWException::logException(QStringLiteral("NSInvalidSendPortException"), lookup.errorText, method);
    }
    if (!server)
        return;

    bool responds = false;
    const Message *chosen = nullptr;
    for (const Message *message : {&first, &fallback}) {
        if (message->selector.isEmpty())
            continue;
        // A failed query ends the search with chosen still null, so nothing is sent; a plain no
        // moves on to the fallback.
        if (!server->respondsToSelector(message->selector, responds, errorText))
            break;
        if (responds) {
            chosen = message;
            break;
        }
    }
    if (chosen && server->send(chosen->selector, chosen->argument, errorText))
        errorText.clear();
    if (!errorText.isEmpty()) {
        // The text is the only failure detail at hand here, so the phrase "in time" selects the
        // time-out exception name; any other wording is logged as an invalid port.
        const bool timedOut = errorText.contains(QLatin1String("in time"));
        TWException::logException(timedOut ? QStringLiteral("NSPortTimeoutException")
                                           : QStringLiteral("NSInvalidSendPortException"),
                                  errorText,
                                  method);
        return;
    }
    if (chosen)
        std::this_thread::sleep_for(pauseAfterMessage);
}

} // namespace

void TWTaskNotification::postIncrementProgress()
{
    notifyServer("+[TWTaskNotification postIncrementProgress]", {QStringLiteral("incrementRemoteProgress"), {}});
}

void TWTaskNotification::postTaskFinished()
{
    notifyServer("+[TWTaskNotification postTaskFinished]", {QStringLiteral("postFinishedTask"), {}});
}

void TWTaskNotification::postTaskError(const Error &error)
{
    const QVariantMap map = errorMap(error);
    notifyServer("+[TWTaskNotification postTaskError:]",
                 {QStringLiteral("postError:forApp:"), QVariantList{map, callingProcessName()}},
                 {QStringLiteral("postError:"), map});
}

void TWTaskNotification::postTaskErrorString(const QString &text)
{
    const QVariantMap userInfo{{QStringLiteral("appName"), callingProcessName()}};
    notifyServer("+[TWTaskNotification postTaskErrorString:]",
                 {QStringLiteral("postErrorString:userInfo:"), QVariantList{text, userInfo}},
                 {QStringLiteral("postErrorString:"), text});
}

void TWTaskNotification::postDisconnect()
{
    notifyServer("+[TWTaskNotification postDisconnect]", {QStringLiteral("postDisconnect"), {}});
}
