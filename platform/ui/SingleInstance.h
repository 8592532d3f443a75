#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace platform {

// One running copy per user session: the program owns its bundle identifier as a name on the session bus.
// A second launch hands its files to the first and ends; the same name tells other programs that it runs.
class SingleInstance
{
public:
    enum class Claim { Invalid = 0, Primary, AlreadyRunning, NoBus };

    explicit SingleInstance(const QString &bundleIdentifier);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // What the primary copy answers on its endpoint (ApplicationEndpoint), on the main thread.
    struct Handlers
    {
        std::function<void(const QStringList &paths)> openFiles; // an empty list: come to the front
        std::function<int()> terminate;                          // the quit request's reply
    };
    // Takes the name. As the primary copy, files handed over later reach openFiles on the main thread.
    Claim claim(std::function<void(const QStringList &paths)> openFiles);
    Claim claim(Handlers handlers);
    bool isPrimary() const { return m_primary; }

    // Hands files to the running copy and asks it to come to the front; true when it took them.
    static bool handOver(const QString &bundleIdentifier, const QStringList &paths);
    // Whether a program with this bundle identifier runs in this session.
    static bool isRunning(const QString &bundleIdentifier);
    // The bus name of a bundle identifier.
    static QString busName(const QString &bundleIdentifier);

private:
    QString m_name;
    bool m_primary = false;
    std::unique_ptr<QObject> m_endpoint;
};

} // namespace platform
