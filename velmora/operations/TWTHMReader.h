#pragma once

#include <QString>

// The EXIF data of a camera's THM side file (a small JPEG), read through libexif.
class TWTHMReader
{
public:
    // The "DateTimeOriginal" entry's text ("YYYY:MM:DD HH:MM:SS"); empty when the file cannot be read
    // or has no such entry.
    static QString dateTimeOriginal(const QString &path);
};
