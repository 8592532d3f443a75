#pragma once

// Internal to tw_platform_frames: the decoder behind FrameGrabber and FrameReader. It keeps the library
// that decodes out of every header.

#include "FramePixels.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

namespace platform {

class MovieInput;
class MovieInputSource;

// Decodes the first video track of a movie file in display order. Times are exact integers in the track's
// media time scale (timeScale()) on the movie's time line, that is after the track's edit list: a track
// whose edit list starts with an empty edit shows its first frame at that edit's end.
// How a picture is turned when drawn. Without swapsAxes, reverseX and reverseY mirror it left to right and
// top to bottom. With swapsAxes (a quarter turn) a drawn pixel (x', y') shows the picture's pixel (x, y)
// with x = y' (width - 1 - y' when reverseX) and y = x' (height - 1 - x' when reverseY).
struct PictureTurn
{
    bool swapsAxes = false;
    bool reverseX = false;
    bool reverseY = false;
};

class VideoTrackDecoder
{
public:
    VideoTrackDecoder();
    ~VideoTrackDecoder();
    VideoTrackDecoder(const VideoTrackDecoder &) = delete;
    VideoTrackDecoder &operator=(const VideoTrackDecoder &) = delete;

    bool open(const QString &moviePath, QString &errorText);
    // A movie as it is in memory; trackID 0 is the first video track, any other that track alone.
    bool open(std::shared_ptr<const MovieInputSource> source, uint32_t trackID, QString &errorText);
    bool isOpen() const;
    uint32_t trackID() const;

    QSize pixelSize() const;
    QSize pixelAspectSize() const;
    int32_t timeScale() const;
    int64_t frameCount() const;
    int64_t trackStartTime() const;
    int64_t trackEndTime() const;
    // Display time of frame n (0 ≤ n < frameCount()).
    int64_t timeOfFrame(int64_t frameNumber) const;
    // Number of the frame shown at a time in the track's scale; -1 before the first frame.
    int64_t frameNumberAtTime(int64_t time) const;

    // Converts a time (value, scale) to the track's scale: rounded down, or up.
    int64_t toTrackTime(int64_t timeValue, int32_t timeScale, bool roundUp) const;

    // Makes the frame shown at `time` (track scale) the current frame. Decodes on from the current frame
    // when that frame lies a little ahead; seeks otherwise.
    bool decodeFrameAtTime(int64_t time, QString &errorText);
    // Makes the next frame in display order the current one. At the track's end returns false with
    // `ended` set and no error text.
    bool decodeNextFrame(bool &ended, QString &errorText);

    bool hasCurrentFrame() const;
    int64_t currentTime() const;
    int64_t currentFrameNumber() const;

    // The current frame as an RGB32 image, at the frame's pixel size, at its pixel-aspect size, or at `size`.
    QImage currentImage(const QSize &size, bool applyPixelAspect, QString &errorText);
    bool currentPixels(FramePixelLayout layout, FramePixels &pixels, QString &errorText);
    // The current frame converted (with the same matrix and ranges) and scaled straight into 32-bit
    // pixels in the native layout of QImage::Format_RGB32, the fast way a player draws.
    bool convertCurrentFrame(uint8_t *bits, int bytesPerLine, const QSize &size, QString &errorText);
    // The same, turned (size is the turned picture's): mirrors and quarter turns are made the way a filter
    // graph makes them (vertical flips by reading the planes upwards, quarter turns on full-resolution
    // chroma), so the result is what a filter graph draws.
    bool convertCurrentFrame(
        uint8_t *bits, int bytesPerLine, const QSize &size, const PictureTurn &turn, QString &errorText);

private:
    bool openInput(std::unique_ptr<MovieInput> input, uint32_t trackID, QString &errorText);
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace platform
