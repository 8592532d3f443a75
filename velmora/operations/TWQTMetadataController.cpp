/*
 * Gives the metadata tool its own way into the setting code of TWMetadataController: the short
 * setter fills in the movie's own metadata as the reference, and both end in setValue with
 * Messages::Tool, which selects the tool's messages.
 */
#include "TWQTMetadataController.h"

void TWQTMetadataController::setMetaDataValue(const QString &value, const QString &key, platform::Movie &movie)
{
    setMetaDataValue(value, key, TWMetaDataReference::forMovie(movie), movie);
}

void TWQTMetadataController::setMetaDataValue(const QString &value,
                                              const QString &key,
                                              const TWMetaDataReference &reference,
                                              platform::Movie &movie)
{
    TWMetadataController::setValue(value, key, reference, movie, TWMetadataController::Messages::Tool);
}

QString TWQTMetadataController::reverseString(const QString &text)
{
    return TWMetadataController::reverseString(text);
}
