#pragma once

#include "TWMetadataController.h"

// The metadata setters as the metadata command-line tool links them: the same changes as
// TWMetadataController, with the tool's messages in the system log instead of a program log.
class TWQTMetadataController
{
public:
    static void setMetaDataValue(const QString &value, const QString &key, platform::Movie &movie);
    static void setMetaDataValue(const QString &value,
                                 const QString &key,
                                 const TWMetaDataReference &reference,
                                 platform::Movie &movie);
    static QString reverseString(const QString &text);
};
