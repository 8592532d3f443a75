#pragma once

#include "Movie.h"
#include "TWMetadataWriter.h"

#include <QHash>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <optional>

// Metadata rows ("description", "value", "key") of a movie's or track's text items, and setting and
// removing items in the encoding each item's data type prescribes (through TWMetadataWriter, which the
// metadata tool links as TWQTMetadataController). Display names come from the resource "metadata.plist".
class TWMetadataController
{
public:
    // Where "metadata.plist" is read from: the main bundle's resources, else the copy in the sources.
    static QString metadataPlistPath();
    // Key → "Group: Name" from "metadata.plist"; empty when the file is missing or unreadable.
    static QHash<QString, QString> metadataDisplayNames();
    // The key as rows present it: Mac Roman text of its bytes, reversed for user data keys.
    static QString presentedKey(const platform::MetadataItem &item);

    // The rows of the reference's text items in item order; null (nullopt) after an exception.
    static std::optional<QVariantList> metaDataArrayFromMetaDataReference(const TWMetaDataReference &reference);
    // Sets every text item whose key is the key (a new QuickTime item when none has it). A key of the
    // movie's title or copyright (TWMovieCommonText) sets that text in every place the movie keeps it.
    static void setMetaDataValue(const QString &value,
                                 const QString &key,
                                 const TWMetaDataReference &reference,
                                 platform::Movie &movie);
    // The movie's own metadata.
    static void setMetaDataValue(const QString &value, const QString &key, platform::Movie &movie);
    // Removes the first item whose stored key (user data keys not reversed) equals key; a key of the
    // movie's title or copyright removes that text from every place the movie keeps it.
    static void removeMetaDataKey(const QString &key, const TWMetaDataReference &reference, platform::Movie &movie);
    // A row with "attribute" removes that movie text (title or copyright); any other row removes its "key".
    static void removeMetaData(const QVariantMap &row, platform::Movie &movie);

    static QString reverseString(const QString &text);
    // Null (an empty optional) when the four bytes are not valid UTF-8.
    static std::optional<QString> stringFromFourCharCode(uint32_t code);
    static uint32_t fourCharCodeFromString(const QString &text);
};
