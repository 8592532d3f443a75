#include "TWMetadataWriter.h"

#include "MacRoman.h"
#include "MovieEdit.h"
#include "TWMovieCommonText.h"
#include "TWMovieEditableScope.h"

#include <algorithm>

using platform::MetadataItem;
using platform::Movie;
using platform::MovieEdit;

namespace {

// The platform reads keys into a buffer of this size.
constexpr qsizetype kKeyBufferBytes = 100;

// Whether value can be stored in the item's encoding (the model stores it in that encoding).
bool encodable(const MetadataItem &item, const QString &value)
{
    if (item.dataType == MetadataItem::MacRoman) {
        bool ok = false;
        platform::stringToMacRoman(value, &ok);
        return ok || value.isEmpty();
    }
    return TWMetadataWriter::isUTF8Type(item.dataType) || item.dataType == MetadataItem::UTF16BE;
}

bool setItem(const TWMetaDataReference &reference, const MetadataItem &item, const QString &value)
{
    if (reference.movie)
        return MovieEdit::setMetadataValue(*reference.movie, item, value);
    return MovieEdit::setMetadataValue(*reference.track, item, value);
}

} // namespace

std::vector<MetadataItem> TWMetadataWriter::itemsOf(const TWMetaDataReference &reference)
{
    if (reference.movie)
        return reference.movie->metadataItems();
    if (reference.track)
        return reference.track->metadataItems();
    return {};
}

// Reverse-domain ('mdta') keys are UTF-8 in the file, so a key such as "©nam" added here reads back as
// written; four-character codes of user data and iTunes items are Mac Roman.
QString TWMetadataWriter::storedKeyText(const MetadataItem &item)
{
    const QByteArray bytes = item.key.left(kKeyBufferBytes - 1);
    if (item.keyFormat == MetadataItem::keyFormatQuickTime)
        return QString::fromUtf8(bytes);
    return platform::macRomanToString(bytes);
}

QString TWMetadataWriter::presentedKey(const MetadataItem &item)
{
    const QString text = storedKeyText(item);
    return item.keyFormat == MetadataItem::keyFormatUserData ? reverseString(text) : text;
}

bool TWMetadataWriter::isUTF8Type(uint32_t dataType)
{
    return dataType == MetadataItem::UTF8 || dataType == MetadataItem::UTF8Sort;
}

bool TWMetadataWriter::isTextType(uint32_t dataType)
{
    return isUTF8Type(dataType) || dataType == MetadataItem::MacRoman || dataType == MetadataItem::UTF16BE;
}

QString TWMetadataWriter::reverseString(const QString &text)
{
    QString reversed = text;
    std::reverse(reversed.begin(), reversed.end());
    return reversed;
}

void TWMetadataWriter::setValue(const QString &value,
                                const QString &givenKey,
                                const TWMetaDataReference &reference,
                                Movie &movie,
                                const Messages &messages)
{
    if (reference.isNull()) {
        if (messages.noReference)
            messages.noReference(QStringLiteral("Unable to set metadata - no metadata ref specified"));
        MovieEdit::setEditable(movie, false);
        return;
    }
    QString key = givenKey;
    // A key typed with the option-g slip of the copyright sign.
    if (key.endsWith(QChar(0x00AC)))
        key[key.size() - 1] = QChar(0x00A9);
    if (messages.settingKey)
        messages.settingKey(key);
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
            if (isTextType(item.dataType) && encodable(item, value))
                setItem(reference, item, value);
        }
        if (!found) {
            if (reference.movie)
                MovieEdit::addMetadataItem(*reference.movie, key, value);
            else
                MovieEdit::addMetadataItem(*reference.track, key, value);
        }
    } catch (const std::exception &exception) {
        if (messages.exception)
            messages.exception(exception);
    }
}
