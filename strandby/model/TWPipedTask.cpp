/*
 * Starts a program and feeds its standard input through one end of a socket pair. A start checks
 * the path, ends the input of an earlier run, gives one end to the child and keeps the other in
 * m_inputFd, where -1 means that no input is open. The write methods send the whole data or report
 * failure.
 */
#include "TWPipedTask.h"

#include "ChildProcess.h"
#include "FileTypes.h"
#include "SystemLog.h"
#include "TWLog.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace strandby {

TWPipedTask::TWPipedTask() = default;

TWPipedTask::~TWPipedTask()
{
    closeInputPipe();
}

bool TWPipedTask::pipedTaskWithPath(const QString &path, const QStringList &arguments)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isExecutable() || platform::FileTypes::isPackageAtPath(path)) {
        const QString message = QStringLiteral("Error: %1 is not executable").arg(path);
        platform::SystemLog::write(message);
        TWLog::appendLog(message);
        return false;
    }
    // Comes after the path check, so a rejected path leaves the input of the program already
    // running open.
    closeInputPipe();
    int fds[2] = {-1, -1};
    // A socket pair rather than a pipe: a write after the program has ended fails instead of raising SIGPIPE.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    auto task = std::make_shared<platform::ChildProcess>(path);
    platform::ChildProcess::Options options;
    options.program = path;
    options.arguments = arguments;
    options.standardInput = platform::ChildProcess::Stream::Descriptor;
    options.standardInputDescriptor = fds[0];
    options.standardOutput = platform::ChildProcess::Stream::Null;
    options.standardError = platform::ChildProcess::Stream::Null;
    QString error;
    // A started child has its own copy of fds[0], so this side's copy is closed whatever the
    // result. Left open, it would keep the pair connected after the child ended, and writes would
    // not fail.
    const bool started = task->start(options, &error);
    ::close(fds[0]);
    if (!started) {
        ::close(fds[1]);
        TWLog::appendLog(QStringLiteral("Unable to start %@: %@"), path, error);
        return false;
    }
    m_task = task;
    m_inputFd = fds[1];
    return true;
}

bool TWPipedTask::writeToInputPipe(const QString &text)
{
    return writeDataToInputPipe(text.toUtf8());
}

bool TWPipedTask::writeDataToInputPipe(const QByteArray &data)
{
    qsizetype written = 0;
    while (m_inputFd >= 0 && written < data.size()) {
        // send() may take less than it is offered: of 10 bytes it may take 4, and the next round
        // offers the other 6.
        const ssize_t n
            = ::send(m_inputFd, data.constData() + written, static_cast<size_t>(data.size() - written), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    // Empty data gives true while the input is open and false when there is none.
    return m_inputFd >= 0;
}

void TWPipedTask::closeInputPipe()
{
    if (m_inputFd >= 0)
        ::close(m_inputFd);
    m_inputFd = -1;
}

} // namespace strandby
