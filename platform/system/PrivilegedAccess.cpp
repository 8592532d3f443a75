#include "PrivilegedAccess.h"

#include "ChildProcess.h"
#include "Machine.h"
#include "PrivilegedProtocol.h"
#include "SystemTools.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

std::string bytes(const QString &text)
{
    return text.toLocal8Bit().toStdString();
}

class HelperSession : public PrivilegedSession
{
public:
    HelperSession(int fd, std::shared_ptr<ChildProcess> process)
        : m_fd(fd)
        , m_process(std::move(process))
    {}
    ~HelperSession() override
    {
        // Closing the channel ends the helper.
        ::close(m_fd);
        if (m_process)
            m_process->waitUntilExit();
    }

    int run(const QString &program, const QStringList &arguments, bool wait) override
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> request{"run", wait ? "wait" : "start", bytes(program)};
        for (const QString &a : arguments)
            request.push_back(bytes(a));
        std::vector<std::string> reply;
        if (!privileged::writeMessage(m_fd, request) || !privileged::readMessage(m_fd, &reply))
            return EPIPE;
        if (reply.size() != 2 || reply[0] != "status")
            return EPROTO;
        return std::atoi(reply[1].c_str());
    }

private:
    std::mutex m_mutex;
    int m_fd = -1;
    std::shared_ptr<ChildProcess> m_process;
};

std::mutex g_mutex;
std::shared_ptr<Authorizer> g_authorizer;

} // namespace

HelperAuthorizer::HelperAuthorizer(QStringList launcher, QString helperPath)
    : m_launcher(std::move(launcher))
    , m_helperPath(std::move(helperPath))
{}

std::unique_ptr<PrivilegedSession> HelperAuthorizer::authorize()
{
    return start(m_launcher, {});
}

std::unique_ptr<PrivilegedSession> HelperAuthorizer::authorizeWithCredentials(const QString &user,
                                                                              const QString &password)
{
    if (Machine::isRoot())
        return start({}, {});
    // sudo checks the password of the user who runs it, so only the process's own user can be named.
    if (user != Machine::processUserName())
        return nullptr;
    const QString sudo = SystemTools::firstExisting({QStringLiteral("/usr/bin/sudo"), QStringLiteral("/bin/sudo")});
    return start({sudo, QStringLiteral("-S"), QStringLiteral("-k"), QStringLiteral("-p"), QString()},
                 password.toUtf8() + '\n');
}

std::unique_ptr<PrivilegedSession> HelperAuthorizer::start(const QStringList &launcher, const QByteArray &firstInput)
{
    const QString helper = m_helperPath.isEmpty() ? PrivilegedAccess::helperPath() : m_helperPath;
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return nullptr;
    ChildProcess::Options options;
    if (launcher.isEmpty()) {
        options.program = helper;
    } else {
        options.program = launcher.first();
        options.arguments = launcher.mid(1);
        options.arguments << helper;
    }
    options.standardInput = ChildProcess::Stream::Descriptor;
    options.standardInputDescriptor = fds[1];
    options.standardOutput = ChildProcess::Stream::Inherit;
    options.standardError = ChildProcess::Stream::Inherit;
    auto process = std::make_shared<ChildProcess>(options.program);
    const bool started = process->start(options);
    ::close(fds[1]);
    if (!started) {
        ::close(fds[0]);
        return nullptr;
    }
    std::vector<std::string> reply;
    const bool ready = (firstInput.isEmpty()
                        || privileged::writeAll(fds[0], firstInput.constData(), static_cast<size_t>(firstInput.size())))
                       && privileged::readMessage(fds[0], &reply) && reply.size() == 1 && reply[0] == "ready";
    if (!ready) {
        // Refused, cancelled or failed: the launcher has ended or ends when the channel closes.
        ::close(fds[0]);
        process->terminate();
        process->waitUntilExit();
        return nullptr;
    }
    return std::make_unique<HelperSession>(fds[0], std::move(process));
}

std::shared_ptr<Authorizer> PrivilegedAccess::authorizer()
{
    std::lock_guard lock(g_mutex);
    if (!g_authorizer)
        g_authorizer = std::make_shared<HelperAuthorizer>();
    return g_authorizer;
}

void PrivilegedAccess::setAuthorizer(std::shared_ptr<Authorizer> authorizer)
{
    std::lock_guard lock(g_mutex);
    g_authorizer = std::move(authorizer);
}

QString PrivilegedAccess::helperPath()
{
    return SystemTools::helperProgram(QStringLiteral("tw_privhelper"));
}

} // namespace platform
