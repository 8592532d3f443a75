#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The Finder information of a file: 32 bytes kept in the "user.com.apple.FinderInfo" extended attribute, where the
// file system keeps user attributes. Bytes 0-3 hold the HFS file type, 4-7 the creator, 8-9 the Finder flags
// (big-endian; the colour label in bits 1-3). Writers keep the bytes they do not set. Callable from any thread.
class TWFinderInfo
{
public:
    static constexpr int kSize = 32;
    static constexpr const char *kAttributeName = "user.com.apple.FinderInfo";

    // The attribute, padded to 32 bytes; none when the file has none or it cannot be read (error receives errno:
    // ENODATA for a file without it, ENOTSUP where the file system keeps no user attributes).
    static std::optional<QByteArray> read(const QString &path, int *error = nullptr);
    // Stores 32 bytes (shorter data is padded with zeros); false with errno in error.
    static bool write(const QString &path, const QByteArray &info, int *error = nullptr);

    // The HFS type and creator codes, four bytes each ("XML ", "KeyG"); empty when the file carries none.
    static QByteArray fileType(const QString &path);
    static QByteArray fileCreator(const QString &path);
    // Sets both codes (each padded or cut to four bytes). A file system that keeps no user attributes is skipped
    // silently (true); any other failure answers false with errorText.
    static bool setTypeAndCreator(const QString &path,
                                  const QByteArray &type,
                                  const QByteArray &creator,
                                  QString *errorText = nullptr);

    // The Finder flags word (0 without the attribute) and its replacement.
    static int finderFlags(const QString &path);
    static bool setFinderFlags(const QString &path, int flags);
};
