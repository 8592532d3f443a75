/*
 * Loads the whole side file, has libexif parse it from memory and returns the original-date entry
 * as trimmed text.
 */
#include "TWTHMReader.h"

#include <QFile>

#include <libexif/exif-data.h>

#include <array>
#include <memory>

QString TWTHMReader::dateTimeOriginal(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // The entry found below belongs to this data, so the owner must live until its text has been
    // copied out.
    const std::unique_ptr<ExifData, decltype(&exif_data_unref)> data(
        exif_data_new_from_data(reinterpret_cast<const unsigned char *>(bytes.constData()), unsigned(bytes.size())),
        &exif_data_unref);
    if (!data)
        return {};
    ExifEntry *entry = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_DATE_TIME_ORIGINAL);
    if (!entry)
        return {};
    std::array<char, 64> text{};
    exif_entry_get_value(entry, text.data(), unsigned(text.size()));
    return QString::fromLatin1(text.data()).trimmed();
}
