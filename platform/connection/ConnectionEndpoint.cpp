/*
 * Finds and checks the private folders that hold the sockets of named connections, opens sockets
 * there and frames the messages. A publisher takes a folder from endpointFolder(), which may make
 * one, and a socket path from endpointPath(); a searcher takes its candidates from
 * endpointFolders(), which makes none. Both rest on examine(), which accepts only a real directory
 * of the effective user. On a connected stream, encodeMessage() builds a frame and takeMessage()
 * takes it apart once enough bytes have gathered. No state is kept between calls.
 */
#include "ConnectionEndpoint.h"

#include <QCborValue>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::connection {

namespace {

QString systemError()
{
    // Reads errno, so it has to run before another library call can change it.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The user's runtime folder holds "tarnwell"; none without a runtime folder.
QString runtimeFolderPath()
{
    const QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!base.isEmpty() && QDir::isAbsolutePath(base))
        return base + QStringLiteral("/tarnwell");
    return {};
}

// The name of the folder in the temporary folder, shared by everyone, so anyone can take it first.
QString temporaryFolderPath()
{
    return QDir::tempPath() + QStringLiteral("/tarnwell-connections-%1").arg(::geteuid());
}

enum class Ownership { Invalid = 0, Missing, Ours, NotOurs, Failed };

// Whether a folder is a real folder of this user; one of ours that others may enter is made private first.
Ownership examine(const QString &folder, QString &errorText)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat info = {};
    // lstat() does not follow a symbolic link, so a link under this name fails the directory test
    // below instead of being judged by its target.
    if (::lstat(path.constData(), &info) != 0) {
        if (errno == ENOENT)
            return Ownership::Missing;
        errorText = QStringLiteral("Cannot examine the folder \"%1\" (%2).").arg(folder, systemError());
        return Ownership::Failed;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return Ownership::NotOurs;
    // The mask covers the group and other bits: mode 0755 leaves 055 and is changed to 0700, while
    // 0700 leaves 0 and stays as it is.
    if ((info.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        errorText = QStringLiteral("The folder \"%1\" cannot be made private (%2).").arg(folder, systemError());
        return Ownership::Failed;
    }
    return Ownership::Ours;
}

// The name of the private folders made in place of a taken one, before the six characters mkdtemp adds. Short, as
// socket paths are: "/tmp/tarnwell-c1000-XXXXXX/", the digest and the server's own temporary suffix stay below 108
// bytes.
QString replacementPrefix()
{
    return QDir::tempPath() + QStringLiteral("/tarnwell-c%1-").arg(::geteuid());
}

// Folders of this user made in place of a taken temporary name, by name.
QStringList privateReplacements()
{
    const QFileInfo info(replacementPrefix() + QStringLiteral("??????"));
    const QStringList names = QDir(info.path())
                                  .entryList({info.fileName()},
                                             QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                             QDir::Name);
    QStringList folders;
    for (const QString &name : names) {
        const QString folder = info.path() + QLatin1Char('/') + name;
        QString ignored;
        // Any user can create a matching name in the shared temporary folder, so a match counts
        // only once examine() finds it ours; its error text is dropped because a failed candidate
        // is just left out.
        if (examine(folder, ignored) == Ownership::Ours)
            folders << folder;
    }
    return folders;
}

} // namespace

int connectToEndpoint(const QString &path, int &errorCode)
{
    errorCode = 0;
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        errorCode = errno;
        return -1;
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // The path needs room for its closing zero: with the 108 bytes Linux gives sun_path, 107 is
    // the longest that passes. The zero itself comes from the cleared structure.
    if (size_t(encoded.size()) >= sizeof(address.sun_path)) {
        ::close(descriptor);
        errorCode = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    int result = -1;
    do {
        result = ::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // Saved before close(), which may set errno itself.
        errorCode = errno;
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

QString endpointFolder(QString &errorText)
{
    errorText.clear();
    const QString runtime = runtimeFolderPath();
    const QString folder = runtime.isEmpty() ? temporaryFolderPath() : runtime;
    // An existing entry is no error here, since examine() decides next whether it can be used.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
        errorText = QStringLiteral("Cannot make the folder \"%1\" (%2).").arg(folder, systemError());
        return {};
    }
    switch (examine(folder, errorText)) {
    case Ownership::Ours:
        return folder;
    case Ownership::NotOurs:
        break;
    default:
        return {};
    }
    if (!runtime.isEmpty()) {
        errorText = QStringLiteral("The folder \"%1\" does not belong to this user.").arg(folder);
        return {};
    }
    // Another user took the shared name: a private folder under a fresh name instead, the same one for every
    // process of this user that finds the name taken.
    const QStringList replacements = privateReplacements();
    if (!replacements.isEmpty())
        return replacements.first();
    QByteArray pattern = QFile::encodeName(replacementPrefix()) + "XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        errorText = QStringLiteral("Cannot make a private folder in place of \"%1\" (%2).").arg(folder, systemError());
        return {};
    }
    // Listing again, instead of returning the new folder directly, lets processes that made one at
    // the same moment settle on the first by name. The new folder is the fallback when the listing
    // comes back empty.
    return privateReplacements().value(0, QFile::decodeName(pattern));
}

QStringList endpointFolders(QString &errorText)
{
    errorText.clear();
    const QString runtime = runtimeFolderPath();
    const QString folder = runtime.isEmpty() ? temporaryFolderPath() : runtime;
    QStringList folders;
    switch (examine(folder, errorText)) {
    case Ownership::Ours:
        folders << folder;
        break;
    case Ownership::NotOurs:
        if (!runtime.isEmpty())
            errorText = QStringLiteral("The folder \"%1\" does not belong to this user.").arg(folder);
        break;
    case Ownership::Failed:
        return {};
    default:
        break;
    }
    // Added even when the usual temporary folder is ours, because a server may have published in a
    // replacement while that name was taken.
    if (runtime.isEmpty())
        folders += privateReplacements();
    return folders;
}

QString endpointPath(const QString &folder, const QString &name, QString &errorText)
{
    // The digest has 64 characters whatever the name holds, so a slash or a long name cannot
    // affect the path. In "/run/user/1000/tarnwell" (23 bytes) the path takes 23 + 1 + 64 = 88
    // bytes.
    const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex();
    const QString path = folder + QLatin1Char('/') + QString::fromLatin1(digest);
    if (size_t(QFile::encodeName(path).size()) >= sizeof(sockaddr_un::sun_path)) {
        errorText = QStringLiteral("The runtime folder \"%1\" is too deep for a local connection.").arg(folder);
        return {};
    }
    return path;
}

long peerUserId(int socketDescriptor)
{
    struct ucred credentials = {};
    socklen_t length = sizeof(credentials);
    if (socketDescriptor < 0 || ::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return -1;
    return long(credentials.uid);
}

QByteArray encodeMessage(const QCborMap &message)
{
    const QByteArray body = message.toCborValue().toCbor();
    QByteArray frame;
    frame.reserve(4 + body.size());
    // The highest byte goes first: a body of 258 bytes gets the prefix 0, 0, 1, 2.
    const uint32_t length = uint32_t(body.size());
    frame.append(char(length >> 24));
    frame.append(char(length >> 16));
    frame.append(char(length >> 8));
    frame.append(char(length));
    frame.append(body);
    return frame;
}

TakeResult takeMessage(QByteArray &buffer, QCborMap &message)
{
    if (buffer.size() < 4)
        return TakeResult::Incomplete;
    const auto *bytes = reinterpret_cast<const unsigned char *>(buffer.constData());
    const uint32_t length
        = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
    // Checked before waiting for the body, so an oversized length is refused from its four bytes
    // alone. It also keeps 4 + length below from wrapping in 32 bits.
    if (length > maximumMessageBytes)
        return TakeResult::Malformed;
    if (qsizetype(4 + length) > buffer.size())
        return TakeResult::Incomplete;
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(buffer.mid(4, length), &error);
    // The frame leaves the buffer before its content is judged; `message` is written only when the
    // result is Message.
    buffer.remove(0, 4 + length);
    if (error.error != QCborError::NoError || !value.isMap())
        return TakeResult::Malformed;
    message = value.toMap();
    return TakeResult::Message;
}

} // namespace platform::connection
