/*
 * Gets sessions that carry out root operations and passes requests to them. A request is a list of
 * strings that goes either straight into privileged::perform in this process or over a socket pair
 * to a helper process, which answers with "status" and a number. The authorizer checks the helper
 * file, starts it through a launcher and wraps the channel in a session only once the helper has
 * sent "ready". A session owns its channel and child process until it is destroyed. The current
 * authorizer is shared by the whole process under one mutex.
 */
#include "PrivilegedAccess.h"

#include "ChildProcess.h"
#include "Machine.h"
#include "PrivilegedOperations.h"
#include "PrivilegedProtocol.h"
#include "StandardFolders.h"
#include "SystemLog.h"
#include "SystemTools.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef TW_PRIVHELPER_INSTALLED_PATH
#define TW_PRIVHELPER_INSTALLED_PATH "/usr/local/lib/tarnwell/libexec/tw_privhelper"
#endif

namespace platform {

namespace {

// The receiver reads fields by position, so the order is kept. encodeName gives the bytes the file
// system uses for a path.
std::vector<std::string> fields(const QStringList &request)
{
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(request.size()));
    for (const QString &field : request)
        out.push_back(QFile::encodeName(field).toStdString());
    return out;
}

class HelperSession : public PrivilegedSession
{
public:
    // Takes ownership of fd. The process may be null when the helper was started elsewhere; the
    // destructor then has no child to wait for.
    HelperSession(int fd, std::shared_ptr<ChildProcess> process)
        : m_fd(fd)
        , m_process(std::move(process))
    {}
    ~HelperSession() override
    {
        // Closing the channel ends the helper.
        ::close(m_fd);
        // The wait must follow the close: with the channel still open the helper would not end.
        if (m_process)
            m_process->waitUntilExit();
    }

    int perform(const QStringList &request) override
    {
        // A descriptor that arrives although this caller has no use for it is closed here, so that
        // it does not leak.
        int descriptor = -1;
        const int status = performOpening(request, &descriptor);
        if (descriptor >= 0)
            ::close(descriptor);
        return status;
    }

    int performOpening(const QStringList &request, int *descriptor) override
    {
        // Requests and replies carry no identifier, so the lock spans both; otherwise two threads
        // could take each other's answers.
        std::lock_guard lock(m_mutex);
        std::vector<std::string> reply;
        *descriptor = -1;
        if (!privileged::writeMessage(m_fd, fields(request))
            || !privileged::readMessageWithDescriptor(m_fd, &reply, descriptor))
            return EPIPE;
        // {"status", "13"} makes the result 13. A reply of another shape gives EPROTO, and a
        // descriptor that came with it is closed, so the caller gets none.
        if (reply.size() != 2 || reply[0] != "status") {
            if (*descriptor >= 0)
                ::close(*descriptor);
            *descriptor = -1;
            return EPROTO;
        }
        return std::atoi(reply[1].c_str());
    }

private:
    std::mutex m_mutex;
    int m_fd = -1;
    std::shared_ptr<ChildProcess> m_process;
};

// Guards g_authorizer and, in test builds, g_helperPathForTesting.
std::mutex g_mutex;
std::shared_ptr<Authorizer> g_authorizer;
#ifdef TW_TEST_BUILD
QString g_helperPathForTesting;
#endif

// Type, owner and mode are those of a link's target, because stat follows links. Mode 0755 passes;
// 0775 fails on the group's write bit. A path that cannot be examined counts as not held.
bool heldByRoot(const QString &path, bool folder)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    const bool kind = folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    return kind && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

namespace {

// Built anew for each direct request, so the volume roots are those present at that moment.
privileged::Context directContext()
{
    privileged::Context context{QFile::encodeName(Machine::localRoot()).toStdString(),
                                QFile::encodeName(QFileInfo(SystemTools::toolProgram()).path()).toStdString(),
                                {}};
    for (const QString &root : StandardFolders::volumeRoots()) {
        // The roots are later compared with real paths read from the kernel, so links are resolved
        // here. A root that does not exist has no canonical path and is left out.
        const QString real = QFileInfo(root).canonicalFilePath();
        if (!real.isEmpty())
            context.volumeRoots.push_back(QFile::encodeName(real).toStdString());
    }
    return context;
}

} // namespace

int DirectSession::perform(const QStringList &request)
{
    return privileged::perform(fields(request), directContext());
}

int DirectSession::performOpening(const QStringList &request, int *descriptor)
{
    return privileged::perform(fields(request), directContext(), descriptor);
}

HelperAuthorizer::HelperAuthorizer(QStringList launcher)
    : m_launcher(std::move(launcher))
{}

std::unique_ptr<PrivilegedSession> HelperAuthorizer::authorize()
{
#ifdef TW_TEST_BUILD
    // A helper the test started as root, for this process run as another user.
    bool isNumber = false;
    const int channel = qEnvironmentVariable(PrivilegedAccess::kTestChannelVariable).toInt(&isNumber);
    if (isNumber && channel >= 0) {
        std::vector<std::string> reply;
        // The session gets a duplicate because its destructor closes what it holds; the inherited
        // channel itself stays open.
        if (privileged::readMessage(channel, &reply) && reply.size() == 1 && reply[0] == "ready")
            return std::make_unique<HelperSession>(::fcntl(channel, F_DUPFD_CLOEXEC, 0), nullptr);
        return nullptr;
    }
#endif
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
    // With -S sudo reads the password from its standard input, which is the channel itself, so the
    // password line goes ahead of the helper's messages. With -k a cached authentication does not
    // count.
    return start({sudo, QStringLiteral("-S"), QStringLiteral("-k"), QStringLiteral("-p"), QString()},
                 password.toUtf8() + '\n');
}

std::unique_ptr<PrivilegedSession> HelperAuthorizer::start(const QStringList &launcher, const QByteArray &firstInput)
{
    const QString helper = PrivilegedAccess::helperPath();
    QString reason;
    if (!PrivilegedAccess::isTrustedHelper(helper, &reason)) {
        SystemLog::write(QStringLiteral("The privileged helper %1 is not started: %2").arg(helper, reason));
        return nullptr;
    }
    int fds[2] = {-1, -1};
    // Close-on-exec keeps other children from inheriting either end. A stray copy of fds[0] would
    // hold the channel open after the session has closed its own.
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
    // The parent's copy of the child's end is closed right after this, whatever the result. If it
    // stayed open, reading fds[0] would never see the end when the helper exits.
    const bool started = process->start(options);
    ::close(fds[1]);
    if (!started) {
        ::close(fds[0]);
        return nullptr;
    }
    std::vector<std::string> reply;
    // The order matters: the launcher needs firstInput before it runs the helper, and only the
    // helper sends "ready". The read blocks while the launcher is still asking the user.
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
    // Callers get a share of the ownership, so an authorizer in use survives a later
    // setAuthorizer.
    return g_authorizer;
}

void PrivilegedAccess::setAuthorizer(std::shared_ptr<Authorizer> authorizer)
{
    std::lock_guard lock(g_mutex);
    g_authorizer = std::move(authorizer);
}

QString PrivilegedAccess::helperPath()
{
#ifdef TW_TEST_BUILD
    {
        std::lock_guard lock(g_mutex);
        if (!g_helperPathForTesting.isEmpty())
            return g_helperPathForTesting;
    }
#endif
    return QStringLiteral(TW_PRIVHELPER_INSTALLED_PATH);
}

bool PrivilegedAccess::isTrustedHelper(const QString &path, QString *reason)
{
    const auto refuse = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (!QFileInfo(path).isAbsolute() || !QFileInfo::exists(path))
        return refuse(QStringLiteral("it is not installed"));
    if (!heldByRoot(path, false))
        return refuse(QStringLiteral("it is not a file owned by root that only root may change"));
    // The folder counts as well, since whoever may write to it could put another file under the
    // same name.
    if (!heldByRoot(QFileInfo(path).path(), true))
        return refuse(QStringLiteral("its folder is not owned by root or may be changed by others"));
    return true;
}

#ifdef TW_TEST_BUILD
QString PrivilegedAccess::builtHelperPath()
{
    return QStringLiteral(TW_SYSTEM_HELPER_DIR "/tw_privhelper");
}

void PrivilegedAccess::setHelperPathForTesting(const QString &path)
{
    std::lock_guard lock(g_mutex);
    g_helperPathForTesting = path;
}
#endif

} // namespace platform
