#pragma once

#include "TWMetadataWriter.h"

// The metadata setters as the metadata command-line tool links them: the same changes as the movie
// editor's TWMetadataController, with the tool's messages in the system log instead of a program log.
// Needs nothing but the movie model.
class TWQTMetadataController
{
public:
    TWQTMetadataController() = delete;

    static void setMetaDataValue(const QString &value, const QString &key, platform::Movie &movie);
    static void setMetaDataValue(const QString &value,
                                 const QString &key,
                                 const TWMetaDataReference &reference,
                                 platform::Movie &movie);
    static QString reverseString(const QString &text);
};
