#pragma once

#include <QByteArray>

#include <cstdint>

namespace platform {

// Pixel layouts in which the frame reader hands out decoded frames.
enum class FramePixelLayout {
    Invalid = 0,
    // "2vuy": 8-bit 4:2:2, bytes Cb Y0 Cr Y1 per pixel pair (UYVY422); rows are exactly 2 × width bytes.
    YUV422_2vuy,
    // "v210": 10-bit 4:2:2, little-endian 32-bit words of three 10-bit components, 6 pixels in 16 bytes,
    // 48 pixels in 128 bytes; every row is padded with zeros to a multiple of 128 bytes. Components are
    // kept inside 4..1019 (the codes outside are reserved); 8-bit sources are shifted up by two bits.
    YUV422_v210,
    // 32-bit ARGB: bytes A R G B per pixel (A = the picture's alpha, 255 where it has none); rows are
    // exactly 4 × width bytes. Converted from Y'CbCr with the matrix and range documented in FrameGrabber.h.
    ARGB32,
};

// One decoded frame in one of the layouts above.
struct FramePixels
{
    FramePixelLayout layout = FramePixelLayout::Invalid;
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    QByteArray bytes; // bytesPerRow × height
    // Presentation time on the movie's time line, exact: timeValue / timeScale seconds.
    int64_t timeValue = 0;
    int32_t timeScale = 0;
    // Position of the frame in display order among the frames the first video track presents (0 = the
    // first frame shown).
    int64_t frameNumber = -1;
};

} // namespace platform
