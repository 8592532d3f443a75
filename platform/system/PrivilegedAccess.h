#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace platform {

class ChildProcess;

// A channel to a helper that runs tools with administrator rights, for as long as it is kept.
class PrivilegedSession
{
public:
    virtual ~PrivilegedSession() = default;
    // Runs a tool (a full path and its arguments) as root. With wait, returns when the tool has closed its
    // output. 0 when started, else an errno value (EPIPE when the helper is gone).
    virtual int run(const QString &program, const QStringList &arguments, bool wait) = 0;
};

// Obtains the administrator right. Tests put an authorizer of their own in place.
class Authorizer
{
public:
    virtual ~Authorizer() = default;
    // Asks the user through the desktop's authentication dialog; none when refused or failed.
    virtual std::unique_ptr<PrivilegedSession> authorize() = 0;
    // Without a dialog, with a name and password; none when refused or failed.
    virtual std::unique_ptr<PrivilegedSession> authorizeWithCredentials(const QString &user, const QString &password)
        = 0;
};

// The standard authorizer: starts the privileged helper once through a launcher ("pkexec" by default; the
// credentials form uses "sudo -S" for the process's own user), handing it one end of a socket pair as its
// standard input. The helper serves that channel alone.
class HelperAuthorizer : public Authorizer
{
public:
    // An empty launcher starts the helper directly (a process that already runs as root).
    explicit HelperAuthorizer(QStringList launcher = {QStringLiteral("/usr/bin/pkexec")}, QString helperPath = {});
    std::unique_ptr<PrivilegedSession> authorize() override;
    std::unique_ptr<PrivilegedSession> authorizeWithCredentials(const QString &user, const QString &password) override;

private:
    std::unique_ptr<PrivilegedSession> start(const QStringList &launcher, const QByteArray &firstInput);

    QStringList m_launcher;
    QString m_helperPath;
};

class PrivilegedAccess
{
public:
    static std::shared_ptr<Authorizer> authorizer();
    // Tests replace the authorizer; none restores the standard one.
    static void setAuthorizer(std::shared_ptr<Authorizer> authorizer);
    // The helper program.
    static QString helperPath();
};

} // namespace platform
