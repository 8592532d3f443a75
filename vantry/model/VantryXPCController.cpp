/*
 * Receives the messages of the frame scanners over a named connection and passes them to a
 * delegate. The constructor ties each message name to a method, registerForMovie then publishes
 * the connection under a name made from the movie's path, and invalidate withdraws it. Reports,
 * the end of processing and failures go on to the delegate if one is set; logging happens with or
 * without it.
 */
#include "VantryXPCController.h"

#include "ConnectionServer.h"
#include "Format.h"
#include "SystemLog.h"
#include "TWLog.h"

namespace vantry {

TWXPCController::TWXPCController(QObject *parent)
    : QObject(parent)
    , m_server(std::make_unique<platform::ConnectionServer>(this))
{
    // The names, including the colon on those that take an argument, are the contract with the
    // senders and must match exactly. Each handler answers with an empty QVariant.
    m_server->setHandler(QStringLiteral("frameProcessed:"), [this](const QVariant &argument) {
        frameProcessed(argument.toMap());
        return QVariant();
    });
    m_server->setHandler(QStringLiteral("frameProcessingFinished"), [this](const QVariant &) {
        frameProcessingFinished();
        return QVariant();
    });
    m_server->setHandler(QStringLiteral("frameProcessingFailedWithError:"), [this](const QVariant &argument) {
        frameProcessingFailedWithError(argument.toMap());
        return QVariant();
    });
    m_server->setHandler(QStringLiteral("callback:"), [](const QVariant &argument) {
        callback(argument.toString());
        return QVariant();
    });
}

// Defined here, where ConnectionServer is a complete type, because the unique_ptr in the header
// cannot delete a type that is only declared.
TWXPCController::~TWXPCController()
{
    m_delegate = nullptr;
    m_server->invalidate();
}

QString TWXPCController::serviceNameForPath(const QString &moviePath)
{
    // A sender has to build the name from the identical path text; another spelling of the same
    // file gives a different name.
    return platform::format(QStringLiteral("Vantry - %@"), moviePath);
}

bool TWXPCController::registerForMovie(const QString &moviePath, QString &errorText)
{
    return m_server->registerName(serviceNameForPath(moviePath), errorText);
}

void TWXPCController::invalidate()
{
    // Cleared before the connection closes, so a message handled meanwhile no longer reaches the
    // delegate. To use the service again, set the delegate anew.
    m_delegate = nullptr;
    m_server->invalidate();
}

bool TWXPCController::isValid() const
{
    return m_server->isValid();
}

QString TWXPCController::name() const
{
    return m_server->name();
}

void TWXPCController::frameProcessed(const QVariantMap &report)
{
    if (report.contains(QStringLiteral("info")))
        TWLog::appendLogAndPrint(QStringLiteral("frame: %@,info: %@"),
                                 report.value(QStringLiteral("frame")),
                                 report.value(QStringLiteral("info")));
    if (m_delegate)
        m_delegate->frameProcessed(report);
}

void TWXPCController::frameProcessingFinished()
{
    if (m_delegate)
        m_delegate->frameProcessingFinished();
}

void TWXPCController::frameProcessingFailedWithError(const QVariantMap &error)
{
    const QString description = error.value(QStringLiteral("description")).toString();
    // Only the description is logged; the failure reason goes to the delegate alone. A key missing
    // from the map gives an empty text.
    platform::SystemLog::write(platform::format(QStringLiteral("error: %@"), description));
    if (m_delegate)
        m_delegate->frameProcessingFailedWithError(description,
                                                   error.value(QStringLiteral("failureReason")).toString());
}

void TWXPCController::callback(const QString &text)
{
    // The text is written as it stands, never used as a format.
    platform::SystemLog::write(text);
}

} // namespace vantry
