#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace platform {

// Property lists as QVariant: booleans (bool), integers (qint64), reals (double), strings (QString),
// dates (QDateTime, UTC), data (QByteArray), arrays (QVariantList) and dictionaries (QVariantMap) stay
// distinct. XML and binary lists are read; XML is written.
class PropertyList
{
public:
    static std::optional<QVariant> fromData(const QByteArray &bytes, QString *error = nullptr);
    static std::optional<QVariant> readFile(const QString &path, QString *error = nullptr);

    // XML text of a value; none when the value holds a type a property list cannot carry.
    static std::optional<QByteArray> toXml(const QVariant &value, QString *error = nullptr);
    // Writes XML atomically through SafeFile (a new temporary file beside the target, then renamed over
    // it); with makeFolders, missing folders above it are made first.
    static bool writeFile(const QVariant &value,
                          const QString &path,
                          QString *error = nullptr,
                          bool makeFolders = false);
};

} // namespace platform
