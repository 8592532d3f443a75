/*
 * Forwards metadata writes and string reversal to TWMetadataWriter, supplying callbacks that put
 * the writer's messages in the system log. A call without a reference is given one for the movie
 * itself and then takes the same path as the other overload.
 */
#include "TWQTMetadataController.h"

#include "Format.h"
#include "SystemLog.h"

void TWQTMetadataController::setMetaDataValue(const QString &value, const QString &key, platform::Movie &movie)
{
    setMetaDataValue(value, key, TWMetaDataReference::forMovie(movie), movie);
}

void TWQTMetadataController::setMetaDataValue(const QString &value,
                                              const QString &key,
                                              const TWMetaDataReference &reference,
                                              platform::Movie &movie)
{
    TWMetadataWriter::Messages messages;
    messages.noReference = [](const QString &line) { platform::SystemLog::write(line); };
    // what() gives bytes in the local encoding, so they become a QString for %@, while the method
    // name fills %s as a C string.
    messages.exception = [](const std::exception &exception) {
        platform::SystemLog::write(
            platform::format(QStringLiteral("Exception in %s: %@"),
                             "+[TWQTMetadataController setMetaDataValue:forKey:metaDataReference:movie:]",
                             QString::fromLocal8Bit(exception.what())));
    };
    TWMetadataWriter::setValue(value, key, reference, movie, messages);
}

QString TWQTMetadataController::reverseString(const QString &text)
{
    return TWMetadataWriter::reverseString(text);
}
