#include "TWMetadataController.h"

#include "Format.h"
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

#include <algorithm>
#include <exception>

using platform::MetadataItem;
using platform::Movie;
using platform::MovieEdit;

namespace {

// The platform reads keys into a buffer of this size.
constexpr qsizetype kKeyBufferBytes = 100;

std::vector<MetadataItem> itemsOf(const TWMetaDataReference &reference)
{
    if (reference.movie)
        return reference.movie->metadataItems();
    if (reference.track)
        return reference.track->metadataItems();
    return {};
}

// Reverse-domain ('mdta') keys are UTF-8 in the file, so a key such as "©nam" added here reads back as
// written; four-character codes of user data and iTunes items are Mac Roman.
QString storedKeyText(const MetadataItem &item)
{
    const QByteArray bytes = item.key.left(kKeyBufferBytes - 1);
    if (item.keyFormat == MetadataItem::keyFormatQuickTime)
        return QString::fromUtf8(bytes);
    return platform::macRomanToString(bytes);
}

bool isUTF8Type(uint32_t dataType)
{
    return dataType == MetadataItem::UTF8 || dataType == MetadataItem::UTF8Sort;
}

// The value's text for the types shown as rows: bytes up to the first zero, decoded by type.
QString valueText(const MetadataItem &item)
{
    QByteArray bytes = item.value;
    if (const qsizetype zero = bytes.indexOf('\0'); zero >= 0)
        bytes.truncate(zero);
    if (item.dataType == MetadataItem::MacRoman)
        return platform::macRomanToString(bytes);
    return QString::fromUtf8(bytes);
}

// Whether value can be stored in the item's encoding (the model stores it in that encoding).
bool encodable(const MetadataItem &item, const QString &value)
{
    if (item.dataType == MetadataItem::MacRoman) {
        bool ok = false;
        platform::stringToMacRoman(value, &ok);
        return ok || value.isEmpty();
    }
    return isUTF8Type(item.dataType) || item.dataType == MetadataItem::UTF16BE;
}

bool setItem(const TWMetaDataReference &reference, const MetadataItem &item, const QString &value)
{
    if (reference.movie)
        return MovieEdit::setMetadataValue(*reference.movie, item, value);
    return MovieEdit::setMetadataValue(*reference.track, item, value);
}

} // namespace

QString TWMetadataController::metadataPlistPath()
{
    return TWOperationResources::pathForResource(QStringLiteral("metadata"), QStringLiteral("plist"));
}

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
    const QString text = storedKeyText(item);
    return item.keyFormat == MetadataItem::keyFormatUserData ? reverseString(text) : text;
}

std::optional<QVariantList> TWMetadataController::metaDataArrayFromMetaDataReference(
    const TWMetaDataReference &reference)
{
    try {
        const QHash<QString, QString> names = metadataDisplayNames();
        const bool rawKeys
            = platform::UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("rawMetadataKeys")) == 1;
        QVariantList rows;
        for (const MetadataItem &item : itemsOf(reference)) {
            const uint32_t type = item.dataType;
            if (isUTF8Type(type) || type == MetadataItem::MacRoman || type == MetadataItem::UTF16BE) {
                const QString key = presentedKey(item);
                TWLog::appendLog(QStringLiteral("meta key: %@"), key);
                TWLog::appendLog(QStringLiteral("meta val size: %i"), int(item.value.size()));
                QString value;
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
                if (const qsizetype zero = bytes.indexOf('\0'); zero >= 0)
                    bytes.truncate(zero);
                platform::SystemLog::write(QStringLiteral("val: ") + QString::fromLatin1(bytes));
                TWLog::appendLog(
                    QStringLiteral("Non-string value of type %i for key %@"), int(type), storedKeyText(item));
            }
        }
        return rows;
    } catch (const std::exception &exception) {
        TWException::logException(exception, "+[TWMetadataController metaDataArrayFromMetaDataReference:]");
        return std::nullopt;
    }
}

void TWMetadataController::setValue(const QString &value,
                                    const QString &givenKey,
                                    const TWMetaDataReference &reference,
                                    Movie &movie,
                                    Messages messages)
{
    const char *method = "+[TWMetadataController setMetaDataValue:forKey:metaDataReference:movie:]";
    if (reference.isNull()) {
        const QString line = QStringLiteral("Unable to set metadata - no metadata ref specified");
        if (messages == Messages::Tool)
            platform::SystemLog::write(line);
        else
            TWLog::appendLog(line);
        MovieEdit::setEditable(movie, false);
        return;
    }
    QString key = givenKey;
    // A key typed with the option-g slip of the copyright sign.
    if (key.endsWith(QChar(0x00AC)))
        key[key.size() - 1] = QChar(0x00A9);
    if (messages == Messages::Program)
        platform::SystemLog::write(QStringLiteral("set key: ") + key);
    TWMovieEditableScope editable(movie);
    try {
        // The movie's title and copyright are set in every place the movie keeps them.
        if (reference.movie) {
            if (const std::optional<TWMovieCommonText::Kind> kind = TWMovieCommonText::kindOfKey(key)) {
                TWMovieCommonText::setText(*reference.movie, *kind, value);
                return;
            }
        }
        bool found = false;
        for (const MetadataItem &item : itemsOf(reference)) {
            if (presentedKey(item) != key)
                continue;
            found = true;
            const bool text = isUTF8Type(item.dataType) || item.dataType == MetadataItem::MacRoman
                              || item.dataType == MetadataItem::UTF16BE;
            if (text && encodable(item, value))
                setItem(reference, item, value);
        }
        if (!found) {
            if (reference.movie)
                MovieEdit::addMetadataItem(*reference.movie, key, value);
            else
                MovieEdit::addMetadataItem(*reference.track, key, value);
        }
    } catch (const std::exception &exception) {
        if (messages == Messages::Tool)
            platform::SystemLog::write(
                platform::format(QStringLiteral("Exception in %s: %@"),
                                 "+[TWQTMetadataController setMetaDataValue:forKey:metaDataReference:movie:]",
                                 QString::fromLocal8Bit(exception.what())));
        else
            TWException::logException(exception, method);
    }
}

void TWMetadataController::setMetaDataValue(const QString &value,
                                            const QString &key,
                                            const TWMetaDataReference &reference,
                                            Movie &movie)
{
    setValue(value, key, reference, movie, Messages::Program);
}

void TWMetadataController::setMetaDataValue(const QString &value, const QString &key, Movie &movie)
{
    setMetaDataValue(value, key, TWMetaDataReference::forMovie(movie), movie);
}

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
        for (const MetadataItem &item : itemsOf(reference)) {
            if (storedKeyText(item) != key)
                continue;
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
    QString reversed = text;
    std::reverse(reversed.begin(), reversed.end());
    return reversed;
}

std::optional<QString> TWMetadataController::stringFromFourCharCode(uint32_t code)
{
    const QByteArray bytes = platform::fourCCBytes(code);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

uint32_t TWMetadataController::fourCharCodeFromString(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    uint32_t code = 0;
    for (qsizetype i = 0; i < 4 && i < bytes.size(); ++i)
        code |= uint32_t(uint8_t(bytes[i])) << (24 - 8 * i);
    return code;
}
