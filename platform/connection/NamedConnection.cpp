/*
 * Connects to a name served by another process of the same user and exchanges CBOR messages with
 * it, one request and one reply at a time. lookUp() tries the candidate folders, checks who is at
 * the other end and wraps the connected descriptor. respondsToSelector() and send() both go
 * through call(), which writes one frame and polls for its answer under a single deadline.
 * Time-outs, broken sockets, unreadable or misnumbered replies and oversized requests go through
 * fail(), which clears m_valid for the rest of the object's life; a refusal by the server does
 * not.
 */
#include "NamedConnection.h"

#include "ConnectionEndpoint.h"

#include <QCborValue>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Milliseconds left until the deadline, at least 0.
int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    // The cast truncates, so 0.6 ms left counts as 0 and poll() then returns without waiting.
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A deadline passed 20 ms ago gives -20, which poll() would take as waiting without limit,
    // hence the floor of 0. The upper bound keeps a very long time-out within an int.
    return int(std::max<int64_t>(0, std::min<int64_t>(left.count(), INT32_MAX)));
}

} // namespace

NamedConnection::Lookup NamedConnection::lookUp(const QString &name, std::chrono::milliseconds replyTimeout)
{
    Lookup lookup;
    QString errorText;
    const QStringList folders = connection::endpointFolders(errorText);
    if (folders.isEmpty()) {
        // An empty list means that nobody can have published anything, unless an error text says
        // why the folders could not be determined.
        lookup.status = errorText.isEmpty() ? LookupStatus::NoEndpoint : LookupStatus::Failed;
        lookup.errorText = errorText;
        return lookup;
    }
    // The first folder where a server answers; no socket, or one whose server has ended, is nobody.
    int descriptor = -1;
    for (const QString &folder : folders) {
        const QString path = connection::endpointPath(folder, name, errorText);
        if (path.isEmpty()) {
            lookup.status = LookupStatus::Failed;
            lookup.errorText = errorText;
            return lookup;
        }
        int code = 0;
        descriptor = connection::connectToEndpoint(path, code);
        if (descriptor >= 0)
            break;
        // Any other code, such as EACCES, ends the search, so that a socket which exists but
        // cannot be reached is reported as Failed and not as a missing name.
        if (code != ENOENT && code != ECONNREFUSED) {
            lookup.status = LookupStatus::Failed;
            lookup.errorText = QStringLiteral("Cannot connect to \"%1\" (%2).").arg(name, systemError(code));
            return lookup;
        }
    }
    if (descriptor < 0) {
        lookup.status = LookupStatus::NoEndpoint;
        return lookup;
    }
    // Checked before a connection object exists, so no selector or argument reaches a process of
    // another user. The descriptor has no owner yet and must be closed by hand here.
    if (connection::peerUserId(descriptor) != long(::geteuid())) {
        ::close(descriptor);
        lookup.status = LookupStatus::Failed;
        lookup.errorText = QStringLiteral("The process that publishes \"%1\" belongs to another user.").arg(name);
        return lookup;
    }
    lookup.status = LookupStatus::Connected;
    // From here the object owns the descriptor and closes it when destroyed. The constructor is
    // private, which rules out std::make_unique.
    lookup.connection.reset(new NamedConnection(descriptor, replyTimeout));
    return lookup;
}

NamedConnection::NamedConnection(int socketDescriptor, std::chrono::milliseconds replyTimeout)
    : m_socket(socketDescriptor)
    , m_replyTimeout(replyTimeout)
    , m_valid(socketDescriptor >= 0)
{}

NamedConnection::~NamedConnection()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

// Takes effect with the next call, as call() works out its deadline from this value when it
// starts.
void NamedConnection::setReplyTimeout(std::chrono::milliseconds replyTimeout)
{
    m_replyTimeout = replyTimeout;
}

bool NamedConnection::isValid() const
{
    return m_valid;
}

// Sends a "probe" request instead of a "call". The return value says whether the question was
// answered, responds what the answer was; it is false whenever the call fails.
bool NamedConnection::respondsToSelector(const QString &selector, bool &responds, QString &errorText)
{
    responds = false;
    QVariant result;
    if (!call(QStringLiteral("probe"), selector, QVariant(), result, errorText))
        return false;
    responds = result.toBool();
    return true;
}

// Writes to result only on success, so after a failure the caller's variable keeps its old value.
bool NamedConnection::send(const QString &selector, const QVariant &argument, QString &errorText, QVariant *result)
{
    QVariant answer;
    if (!call(QStringLiteral("call"), selector, argument, answer, errorText))
        return false;
    if (result)
        *result = answer;
    return true;
}

// Returns false so that call() can report and leave in one statement. The socket stays open until
// the destructor runs.
bool NamedConnection::fail(const QString &text, QString &errorText)
{
    errorText = text;
    m_valid = false;
    return false;
}

bool NamedConnection::call(
    const QString &kind, const QString &selector, const QVariant &argument, QVariant &result, QString &errorText)
{
    errorText.clear();
    if (!m_valid)
        return fail(QStringLiteral("The connection is no longer valid."), errorText);
    // Numbers start at 1, so the -1 that stands for a reply without a number cannot match one.
    const int64_t sequence = ++m_sequence;
    QCborMap request;
    request.insert(QStringLiteral("seq"), qint64(sequence));
    // The kind is itself the key: a first probe for "echo:" is sent as seq 1 and probe "echo:".
    request.insert(kind, selector);
    // For an invalid argument the key is left out rather than sent with a null value.
    if (argument.isValid())
        request.insert(QStringLiteral("arg"), QCborValue::fromVariant(argument));
    const QByteArray frame = connection::encodeMessage(request);
    // Four bytes of the frame do not count towards the limit, so a frame of exactly
    // maximumMessageBytes + 4 bytes still passes.
    if (uint32_t(frame.size() - 4) > connection::maximumMessageBytes)
        return fail(QStringLiteral("The message %1 is too large to send.").arg(selector), errorText);

    // One deadline covers writing and reading together: with a time-out of 5 s, 2 s spent writing
    // leave 3 s for the answer.
    const auto deadline = std::chrono::steady_clock::now() + m_replyTimeout;
    qsizetype written = 0;
    while (written < frame.size()) {
        // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a SIGPIPE that would end the
        // process. MSG_DONTWAIT gives EAGAIN when the socket buffer is full, so that the waiting
        // is done in poll(), which knows the deadline.
        const ssize_t count = ::send(
            m_socket, frame.constData() + written, size_t(frame.size() - written), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            written += count;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd waiting{m_socket, POLLOUT, 0};
            const int ready = ::poll(&waiting, 1, remainingMs(deadline));
            if (ready == 0)
                return fail(QStringLiteral("The message %1 could not be delivered in time.").arg(selector), errorText);
            if (ready < 0 && errno != EINTR)
                return fail(QStringLiteral("The connection broke (%1).").arg(systemError(errno)), errorText);
            continue;
        }
        // A count of 0 sets no errno, so EPIPE stands in for it.
        return fail(QStringLiteral("The connection broke (%1).").arg(systemError(count < 0 ? errno : EPIPE)),
                    errorText);
    }

    QByteArray buffer;
    char chunk[4096];
    for (;;) {
        QCborMap reply;
        // Tried before reading: the first pass has an empty buffer, and later passes repeat until
        // a whole message has gathered from chunks of up to 4096 bytes.
        const connection::TakeResult taken = connection::takeMessage(buffer, reply);
        if (taken == connection::TakeResult::Malformed)
            return fail(QStringLiteral("The answer to %1 cannot be read.").arg(selector), errorText);
        if (taken == connection::TakeResult::Message) {
            // A wrong number means that requests and replies are out of step, so the connection is
            // given up instead of matching later answers to the wrong calls.
            if (reply.value(QStringLiteral("seq")).toInteger(-1) != sequence)
                return fail(QStringLiteral("The answer to %1 is out of order.").arg(selector), errorText);
            if (!reply.value(QStringLiteral("ok")).toBool(false)) {
                // The server refused this message; the connection itself stays usable.
                errorText = reply.value(QStringLiteral("error")).toString();
                if (errorText.isEmpty())
                    errorText = QStringLiteral("The message %1 failed.").arg(selector);
                return false;
            }
            result = reply.value(QStringLiteral("result")).toVariant();
            return true;
        }
        pollfd waiting{m_socket, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, remainingMs(deadline));
        if (ready == 0)
            return fail(QStringLiteral("No answer to %1 came in time.").arg(selector), errorText);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return fail(QStringLiteral("The connection broke (%1).").arg(systemError(errno)), errorText);
        }
        // poll() also returns for a hang-up or a socket error; recv() then tells them apart by 0
        // or errno.
        const ssize_t count = ::recv(m_socket, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (count == 0)
            return fail(QStringLiteral("The connection was closed before %1 was answered.").arg(selector), errorText);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return fail(QStringLiteral("The connection broke (%1).").arg(systemError(errno)), errorText);
        }
        buffer.append(chunk, qsizetype(count));
    }
}

} // namespace platform
