#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace platform {

// A UID of a property list: a reference to an object of a keyed archive's "$objects" array, a type of its
// own in both the binary form and the XML form (a dictionary whose only key is "CF$UID", with an integer),
// never an integer.
struct PropertyListUID
{
    quint64 value = 0;
    bool operator==(const PropertyListUID &) const = default;
};

// Property lists as QVariant: booleans (bool), integers (qint64), reals (double), strings (QString),
// dates (QDateTime, UTC), data (QByteArray), arrays (QVariantList), dictionaries (QVariantMap) and UIDs
// (PropertyListUID) stay distinct. XML and binary lists are read; XML and binary lists are written.
class PropertyList
{
public:
    static std::optional<QVariant> fromData(const QByteArray &bytes, QString *error = nullptr);
    static std::optional<QVariant> readFile(const QString &path, QString *error = nullptr);

    // XML text of a value; none when the value holds a type a property list cannot carry.
    static std::optional<QByteArray> toXml(const QVariant &value, QString *error = nullptr);
    // The binary form ("bplist00") of a value; none as for toXml.
    static std::optional<QByteArray> toBinary(const QVariant &value, QString *error = nullptr);
    // Writes XML atomically through SafeFile (a new temporary file beside the target, then renamed over
    // it); with makeFolders, missing folders above it are made first.
    static bool writeFile(const QVariant &value,
                          const QString &path,
                          QString *error = nullptr,
                          bool makeFolders = false);
};

} // namespace platform

Q_DECLARE_METATYPE(platform::PropertyListUID)
