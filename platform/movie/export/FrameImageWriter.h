#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace platform {

// Still images in the formats of the frame export, made by the same encoders the movie exporters use:
// "png" and "tif" (8-bit RGB, lossless), "bmp" (24-bit), "jpg" (JFIF, 4:2:0, quantiser scale 2).
class FrameImageWriter
{
public:
    static bool canEncode(const QString &extension);
    // The image file's bytes; empty with an error text when the extension is not one of the above or
    // encoding fails.
    static QByteArray encode(const QImage &image, const QString &extension, QString &errorText);
};

} // namespace platform
