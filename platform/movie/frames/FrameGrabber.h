#pragma once

#include "FramePixels.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

namespace platform {

class Movie;
class VideoTrackDecoder;

// How a frame image is made.
struct FrameImageOptions
{
    // Exact size of the image; an empty size means the frame's natural size.
    QSize size;
    // At natural size, widen or narrow the image by the track's pixel aspect ratio.
    bool applyPixelAspect = false;
};

// Frame images of a movie: the frame the first video track shows at a movie time, frame-accurately.
//
// Colour: every image, at every size, is converted from the decoded Y'CbCr with the same fixed
// conversion, the BT.709 matrix from video range (Y' 16..235, Cb/Cr 16..240) to full-range 8-bit RGB,
// whatever gamma, colour or profile metadata the movie carries ('gama', 'colr', ICC profiles). Samples
// are read as full range only where the coded pictures themselves say so (the JPEG family, or a bitstream
// that signals full range). So two movies whose pixels agree give images that agree, and a gamma check
// sees the pixels alone.
//
// Images are QImage::Format_RGB32 (alpha 255), scaled with a bicubic filter when a size is asked for.
// The decoder stays open between grabs: a frame at most 25 frames ahead of the last one is reached by
// decoding on, any other by seeking to the key frame before it. One grabber is used by one thread at a time.
class FrameGrabber
{
public:
    FrameGrabber();
    ~FrameGrabber();
    FrameGrabber(FrameGrabber &&) noexcept;
    FrameGrabber &operator=(FrameGrabber &&) noexcept;

    // Opens a movie file; false with an error text when it cannot be read or has no video track.
    bool open(const QString &moviePath, QString &errorText);
    // Opens a movie as it is in memory, unsaved edits included: the grabber works from a copy taken now
    // (on the thread that holds the movie) and may then be used on any one thread.
    bool open(const Movie &movie, QString &errorText);
    bool isOpen() const;

    // Pixel size of the first video track's frames, and that size corrected by the pixel aspect ratio.
    QSize naturalSize() const;
    QSize pixelAspectSize() const;
    // Number of frames the first video track shows.
    int64_t frameCount() const;

    // The frame shown at movie time timeValue / timeScale. A null image with an error text when the track
    // shows no frame at that time (before its first frame, at or after its end) or decoding fails.
    QImage frameImageAtTime(int64_t timeValue, int32_t timeScale, QString &errorText);
    QImage frameImageAtTime(int64_t timeValue, int32_t timeScale, const FrameImageOptions &options, QString &errorText);
    // The same image as ARGB32 frame pixels (bytes A R G B, alpha 255), with the frame's time and number.
    bool framePixelsAtTime(int64_t timeValue,
                           int32_t timeScale,
                           const FrameImageOptions &options,
                           FramePixels &pixels,
                           QString &errorText);

private:
    std::unique_ptr<VideoTrackDecoder> m_decoder;
};

} // namespace platform
