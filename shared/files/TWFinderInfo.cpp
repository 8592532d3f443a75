/*
 * Reads and changes the type, creator and flags held in one fixed-size extended attribute of a
 * file. The setters read the whole block, replace their own bytes and write it back, so the other
 * fields survive. Nothing locks the file between the read and the write, so two concurrent setters
 * can lose one change. Callers that pass no error pointer cannot tell a missing attribute from an
 * unreadable one.
 */
#include "TWFinderInfo.h"

#include <QFile>

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace {

QByteArray localPath(const QString &path)
{
    return QFile::encodeName(path);
}

// A file system without user attributes (or one that refuses them to this user).
bool keepsNoAttributes(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP || error == EPERM;
}

// Cuts or pads with spaces to exactly four bytes, so that replacing a field never shifts the ones
// after it: "PDF" becomes "PDF ".
QByteArray code(const QByteArray &text)
{
    QByteArray four = text.left(4);
    while (four.size() < 4)
        four.append(' ');
    return four;
}

// Only zero bytes count as unset; a code of four spaces is a value.
bool isEmptyCode(const QByteArray &bytes)
{
    return bytes.count('\0') == bytes.size();
}

} // namespace

std::optional<QByteArray> TWFinderInfo::read(const QString &path, int *error)
{
    char buffer[kSize];
    const ssize_t n = ::getxattr(localPath(path).constData(), kAttributeName, buffer, sizeof buffer);
    if (n < 0) {
        if (error)
            *error = errno == ERANGE ? EINVAL : errno; // longer than any Finder information
        return std::nullopt;
    }
    // A shorter stored value is padded with zeros, so callers may index up to kSize without
    // checking the length.
    QByteArray info(buffer, static_cast<qsizetype>(n));
    if (info.size() < kSize)
        info.append(QByteArray(kSize - info.size(), '\0'));
    return info;
}

bool TWFinderInfo::write(const QString &path, const QByteArray &info, int *error)
{
    QByteArray bytes = info.left(kSize);
    if (bytes.size() < kSize)
        bytes.append(QByteArray(kSize - bytes.size(), '\0'));
    if (::setxattr(localPath(path).constData(), kAttributeName, bytes.constData(), kSize, 0) != 0) {
        if (error)
            *error = errno;
        return false;
    }
    return true;
}

QByteArray TWFinderInfo::fileType(const QString &path)
{
    const std::optional<QByteArray> info = read(path);
    if (!info || isEmptyCode(info->left(4)))
        return QByteArray();
    return info->left(4);
}

QByteArray TWFinderInfo::fileCreator(const QString &path)
{
    const std::optional<QByteArray> info = read(path);
    if (!info || isEmptyCode(info->mid(4, 4)))
        return QByteArray();
    return info->mid(4, 4);
}

bool TWFinderInfo::setTypeAndCreator(const QString &path,
                                     const QByteArray &type,
                                     const QByteArray &creator,
                                     QString *errorText)
{
    int error = 0;
    std::optional<QByteArray> info = read(path, &error);
    if (!info) {
        // Lack of attribute support counts as success here, with nothing stored; setFinderFlags
        // returns false in the same case.
        if (keepsNoAttributes(error))
            return true;
        // ENODATA and EINVAL both start from a zeroed block, so an oversized value is overwritten.
        if (error != ENODATA && error != EINVAL) {
            if (errorText)
                *errorText = QStringLiteral("Cannot read the attributes of %1: %2")
                                 .arg(path, QString::fromLocal8Bit(std::strerror(error)));
            return false;
        }
        info = QByteArray(kSize, '\0');
    }
    info->replace(0, 4, code(type));
    info->replace(4, 4, code(creator));
    if (!write(path, *info, &error)) {
        if (keepsNoAttributes(error))
            return true;
        if (errorText)
            *errorText = QStringLiteral("Cannot set the type of %1: %2")
                             .arg(path, QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }
    return true;
}

int TWFinderInfo::finderFlags(const QString &path)
{
    const std::optional<QByteArray> info = read(path);
    if (!info)
        return 0;
    // The unsigned casts stop a byte of 0x80 or more from turning negative. Bytes 0x04 and 0x0C
    // give 0x040C, or 1036.
    return (static_cast<unsigned char>(info->at(8)) << 8) | static_cast<unsigned char>(info->at(9));
}

bool TWFinderInfo::setFinderFlags(const QString &path, int flags)
{
    int error = 0;
    std::optional<QByteArray> info = read(path, &error);
    if (!info) {
        // Unlike setTypeAndCreator, an oversized value (EINVAL) is left untouched.
        if (error != ENODATA)
            return false; // no user attributes here, or unreadable: nothing is stored
        info = QByteArray(kSize, '\0');
    }
    (*info)[8] = static_cast<char>((flags >> 8) & 0xFF);
    (*info)[9] = static_cast<char>(flags & 0xFF);
    return write(path, *info);
}
