#pragma once

#include <QString>
#include <QStringList>

#include <cerrno>
#include <memory>

namespace platform {

// A channel to the fixed operations done with administrator rights (PrivilegedOperations.h), for as long
// as it is kept.
class PrivilegedSession
{
public:
    virtual ~PrivilegedSession() = default;
    // Performs one request: 0 when done (a tool started with "start": started), else an errno value
    // (EPIPE when the helper is gone).
    virtual int perform(const QStringList &request) = 0;
    // The same for an operation that opens something ("opendevice"): the descriptor handed over in *descriptor
    // (the caller owns it), -1 when none came. A session that cannot hand descriptors over refuses (ENOTSUP).
    virtual int performOpening(const QStringList &request, int *descriptor)
    {
        Q_UNUSED(request);
        *descriptor = -1;
        return ENOTSUP;
    }
};

// The operations done in this process, for a process that already runs as root.
class DirectSession : public PrivilegedSession
{
public:
    int perform(const QStringList &request) override;
    int performOpening(const QStringList &request, int *descriptor) override;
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

// The standard authorizer: starts the privileged helper once through a launcher ("pkexec" by default, which
// asks with the suite's polkit action; the credentials form uses "sudo -S" for the process's own user),
// handing it one end of a socket pair as its standard input. The helper serves that channel alone. Only the
// installed helper is started, and only while it is owned by root and writable by nobody else.
class HelperAuthorizer : public Authorizer
{
public:
    // An empty launcher starts the helper directly (a process that already runs as root).
    explicit HelperAuthorizer(QStringList launcher = {QStringLiteral("/usr/bin/pkexec")});
    std::unique_ptr<PrivilegedSession> authorize() override;
    std::unique_ptr<PrivilegedSession> authorizeWithCredentials(const QString &user, const QString &password) override;

private:
    std::unique_ptr<PrivilegedSession> start(const QStringList &launcher, const QByteArray &firstInput);

    QStringList m_launcher;
};

class PrivilegedAccess
{
public:
    static std::shared_ptr<Authorizer> authorizer();
    // Tests replace the authorizer; none restores the standard one.
    static void setAuthorizer(std::shared_ptr<Authorizer> authorizer);

    // The helper program: one fixed installed file, "<local root chosen when building>/libexec/tw_privhelper".
    static QString helperPath();
    // True when the file may run as the helper: a regular file owned by root that neither its group nor
    // others may write, in a folder of the same kind. The reason otherwise.
    static bool isTrustedHelper(const QString &path, QString *reason = nullptr);

#ifdef TW_TEST_BUILD
    // Test builds only: the helper built beside the tests, and a way to start it instead of the installed one.
    static QString builtHelperPath();
    static void setHelperPathForTesting(const QString &path);
    // Test builds only: when the environment variable TW_TEST_PRIVILEGED_CHANNEL names an open descriptor, the
    // standard authorizer serves its requests over that channel to a helper the test started as root, so that a
    // program run by the test as another user reaches it.
    static constexpr const char *kTestChannelVariable = "TW_TEST_PRIVILEGED_CHANNEL";
#endif
};

} // namespace platform
