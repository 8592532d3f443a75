#include "TWMetadataController.h"

#include "MacRoman.h"
#include "MovieEdit.h"
#include "PropertyList.h"
#include "SystemLog.h"
#include "TWLog.h"
#include "TWMovieCommonText.h"
#include "TWMovieEditableScope.h"
#include "TWOperationResources.h"
#include "UserDefaults.h"

#include <QStringDecoder>

#include <exception>

using platform::MetadataItem;
using platform::Movie;
using platform::MovieEdit;

namespace {

// The value's text for the types shown as rows: bytes up to the first zero, decoded by type.
QString valueText(const MetadataItem &item)
{
    // UTF-16 text must not come here: its plain letters contain zero bytes, so "A" (00 41) would
    // be cut to nothing. The caller leaves that type out.
    QByteArray bytes = item.value;
    if (const qsizetype zero = bytes.indexOf('\0'); zero >= 0)
        bytes.truncate(zero);
    if (item.dataType == MetadataItem::MacRoman)
        return platform::macRomanToString(bytes);
    return QString::fromUtf8(bytes);
}

} // namespace

QString TWMetadataController::metadataPlistPath()
{
    return TWOperationResources::pathForResource(QStringLiteral("metadata"), QStringLiteral("plist"));
}

// Reads a list of groups, each with a "name" and its "keys", and maps every non-empty key to
// "group: name". The file is read anew on each call. Without a readable file the result is empty,
// and the rows then show the keys themselves. A key listed twice keeps its last name.
QHash<QString, QString> TWMetadataController::metadataDisplayNames()
{
    QHash<QString, QString> names;
    const QString path = metadataPlistPath();
    if (path.isEmpty())
        return names;
    const std::optional<QVariant> root = platform::PropertyList::readFile(path);
    if (!root)
        return names;
    for (const QVariant &groupValue : root->toList()) {
        const QVariantMap group = groupValue.toMap();
        const QString groupName = group.value(QStringLiteral("name")).toString();
        for (const QVariant &keyValue : group.value(QStringLiteral("keys")).toList()) {
            const QVariantMap entry = keyValue.toMap();
            const QString key = entry.value(QStringLiteral("key")).toString();
            if (!key.isEmpty())
                names.insert(key, groupName + QStringLiteral(": ") + entry.value(QStringLiteral("name")).toString());
        }
    }
    return names;
}

QString TWMetadataController::presentedKey(const MetadataItem &item)
{
    return TWMetadataWriter::presentedKey(item);
}

// An empty list means that no item qualified, while nullopt means that an exception ended the
// reading; rows gathered before it are dropped.
std::optional<QVariantList> TWMetadataController::metaDataArrayFromMetaDataReference(
    const TWMetaDataReference &reference)
{
    try {
        const QHash<QString, QString> names = metadataDisplayNames();
        // With this setting at 1 the rows show the bare key in place of its display name.
        const bool rawKeys
            = platform::UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("rawMetadataKeys")) == 1;
        QVariantList rows;
        for (const MetadataItem &item : TWMetadataWriter::itemsOf(reference)) {
            const uint32_t type = item.dataType;
            if (TWMetadataWriter::isTextType(type)) {
                const QString key = presentedKey(item);
                TWLog::appendLog(QStringLiteral("meta key: %@"), key);
                TWLog::appendLog(QStringLiteral("meta val size: %i"), int(item.value.size()));
                QString value;
                // UTF-16 items count as text and are logged, but their value is not decoded, so
                // the test below keeps them out of the rows.
                const bool hasValue = type != MetadataItem::UTF16BE;
                if (hasValue)
                    value = valueText(item);
                TWLog::appendLog(QStringLiteral("type: %i"), int(type));
                TWLog::appendLog(QStringLiteral("val: %@"), value);
                if (!hasValue || key.isEmpty() || key == QStringLiteral("com.apple.quicktime.displayname")
                    || key == QStringLiteral("com.apple.quicktime.copyright"))
                    continue;
                const QString description = rawKeys ? key : names.value(key, key);
                rows.append(QVariantMap{{QStringLiteral("description"), description},
                                        {QStringLiteral("value"), value},
                                        {QStringLiteral("key"), key}});
            } else {
                TWLog::appendLog(QStringLiteral("meta val size: %i"), int(item.value.size()));
                QByteArray bytes = item.value;
                // Values of other types get no row. Their bytes up to the first zero go to the
                // system log only.
                if (const qsizetype zero = bytes.indexOf('\0'); zero >= 0)
                    bytes.truncate(zero);
                platform::SystemLog::write(QStringLiteral("val: ") + QString::fromLatin1(bytes));
                TWLog::appendLog(QStringLiteral("Non-string value of type %i for key %@"),
                                 int(type),
                                 TWMetadataWriter::storedKeyText(item));
            }
        }
        return rows;
    } catch (const std::exception &exception) {
        TWException::logException(exception, "+[TWMetadataController metaDataArrayFromMetaDataReference:]");
        return std::nullopt;
    }
}

void TWMetadataController::setMetaDataValue(const QString &value,
                                            const QString &key,
                                            const TWMetaDataReference &reference,
                                            Movie &movie)
{
    // The writer reports through these callbacks, so the choice of log and the method name given
    // with an exception are made here. The key being set goes to the system log, the missing
    // reference to the application's own log.
    TWMetadataWriter::Messages messages;
    messages.noReference = [](const QString &line) { TWLog::appendLog(line); };
    messages.settingKey = [](const QString &key) { platform::SystemLog::write(QStringLiteral("set key: ") + key); };
    messages.exception = [](const std::exception &exception) {
        TWException::logException(exception,
                                  "+[TWMetadataController setMetaDataValue:forKey:metaDataReference:movie:]");
    };
    TWMetadataWriter::setValue(value, key, reference, movie, messages);
}

void TWMetadataController::setMetaDataValue(const QString &value, const QString &key, Movie &movie)
{
    setMetaDataValue(value, key, TWMetaDataReference::forMovie(movie), movie);
}

// Removes at most one item, the first whose stored key equals the key. An exception is logged and
// not passed on, and no result tells the caller whether something was removed.
void TWMetadataController::removeMetaDataKey(const QString &key, const TWMetaDataReference &reference, Movie &movie)
{
    TWMovieEditableScope editable(movie);
    try {
        // The movie's title and copyright go from every place the movie keeps them.
        if (reference.movie) {
            if (const std::optional<TWMovieCommonText::Kind> kind = TWMovieCommonText::kindOfKey(key)) {
                TWMovieCommonText::removeText(*reference.movie, *kind);
                return;
            }
        }
        for (const MetadataItem &item : TWMetadataWriter::itemsOf(reference)) {
            if (TWMetadataWriter::storedKeyText(item) != key)
                continue;
            // The reference must hold a movie or a track: without a movie, its track is
            // dereferenced unchecked.
            if (reference.movie)
                MovieEdit::removeMetadataItem(*reference.movie, item);
            else
                MovieEdit::removeMetadataItem(*reference.track, item);
            break;
        }
    } catch (const std::exception &exception) {
        TWException::logException(exception, "+[TWMetadataController removeMetaDataKey:metaDataReference:movie:]");
    }
}

void TWMetadataController::removeMetaData(const QVariantMap &row, Movie &movie)
{
    if (row.contains(QStringLiteral("attribute"))) {
        // The movie attributes shown as rows are its title and copyright.
        if (const std::optional<TWMovieCommonText::Kind> kind
            = TWMovieCommonText::kindOfAttribute(row.value(QStringLiteral("attribute")).toString())) {
            TWMovieEditableScope editable(movie);
            TWMovieCommonText::removeText(movie, *kind);
        }
        return;
    }
    removeMetaDataKey(row.value(QStringLiteral("key")).toString(), TWMetaDataReference::forMovie(movie), movie);
}

QString TWMetadataController::reverseString(const QString &text)
{
    return TWMetadataWriter::reverseString(text);
}

// Gives nullopt when the four bytes are not valid UTF-8, as with a byte 0xA9 followed by plain
// letters.
std::optional<QString> TWMetadataController::stringFromFourCharCode(uint32_t code)
{
    const QByteArray bytes = platform::fourCCBytes(code);
    // Stateless makes a sequence cut off at the end count as an error, where a decoder with state
    // would wait for more bytes. The error can be asked for only after the text has been built.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Packs the first four UTF-8 bytes, the first one highest: "moov" gives 0x6D6F6F76. Shorter text
// leaves zeros at the low end, so "abc" gives 0x61626300, and further bytes are ignored.
uint32_t TWMetadataController::fourCharCodeFromString(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    uint32_t code = 0;
    for (qsizetype i = 0; i < 4 && i < bytes.size(); ++i)
        code |= uint32_t(uint8_t(bytes[i])) << (24 - 8 * i);
    return code;
}
