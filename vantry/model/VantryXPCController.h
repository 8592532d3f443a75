#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace platform {
class ConnectionServer;
}

namespace vantry {

// What the results service hands to its document, on the main thread, one message at a time.
class TWXPCControllerDelegate
{
public:
    virtual ~TWXPCControllerDelegate() = default;
    virtual void frameProcessed(const QVariantMap &report) = 0;
    virtual void frameProcessingFinished() = 0;
    virtual void frameProcessingFailedWithError(const QString &description, const QString &failureReason) = 0;
};

// The results service of one document: the named connection "Vantry - <movie path>" whose messages the frame
// scanners send. "frameProcessed:" (a report with "info" logs "frame: %@,info: %@" first),
// "frameProcessingFinished", "frameProcessingFailedWithError:" (a map {"description", "failureReason"}, written
// to the system log as "error: %@") and "callback:" (a text written to the system log as it stands). The
// delegate is not owned; clearing it (or invalidate()) stops the messages from reaching it.
class TWXPCController : public QObject
{
    Q_OBJECT
public:
    explicit TWXPCController(QObject *parent = nullptr);
    ~TWXPCController() override;

    // "Vantry - %@" with the movie's path.
    static QString serviceNameForPath(const QString &moviePath);

    // Publishes the service for the movie; false with the reason when the name cannot be published.
    bool registerForMovie(const QString &moviePath, QString &errorText);
    // Withdraws the service.
    void invalidate();
    bool isValid() const;
    QString name() const;

    void setDelegate(TWXPCControllerDelegate *delegate) { m_delegate = delegate; }
    TWXPCControllerDelegate *delegate() const { return m_delegate; }

    // The four messages as the service runs them.
    void frameProcessed(const QVariantMap &report);
    void frameProcessingFinished();
    void frameProcessingFailedWithError(const QVariantMap &error);
    static void callback(const QString &text);

private:
    std::unique_ptr<platform::ConnectionServer> m_server;
    TWXPCControllerDelegate *m_delegate = nullptr;
};

} // namespace vantry
