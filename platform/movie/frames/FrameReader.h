#pragma once

#include "FramePixels.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

namespace platform {

class Movie;
class VideoTrackDecoder;

// Successive decoded frames of the first video track of a movie, in display order, over a time range or a
// frame range, in one of the pixel layouts of FramePixels.h. Each frame carries its presentation time on
// the movie's time line in the track's media time scale (timeScale()) and its frame number, both from the
// track's sample table after its edit list. The first frame is exactly the one shown at the range's start.
//
// Use: open(), startReading() or startReadingFrames(), then readNextFrame() until it returns false;
// status() then says Completed (the range was read to its end) or Failed (errorText() says why; the
// frames delivered before stay valid). One reader is used by one thread at a time.
class FrameReader
{
public:
    enum class Status {
        Invalid = 0,
        Opened,    // open, not reading yet
        Reading,   // frames are being delivered
        Completed, // the range has been read to its end
        Failed,    // opening or reading failed: see errorText()
    };

    FrameReader();
    ~FrameReader();
    FrameReader(FrameReader &&) noexcept;
    FrameReader &operator=(FrameReader &&) noexcept;

    bool open(const QString &moviePath, QString &errorText);
    // Opens a movie as it is in memory, unsaved edits included: the reader works from a copy taken now
    // (on the thread that holds the movie) and may then be used on any one thread.
    bool open(const Movie &movie, QString &errorText);

    // Facts of the first video track.
    QSize pixelSize() const;
    int32_t timeScale() const;
    int64_t frameCount() const;
    // First frame's presentation time and the end of the last frame, in timeScale().
    int64_t startTime() const;
    int64_t endTime() const;

    // Reads the frames shown from movie time startValue / scale for durationValue / scale: the frame shown
    // at the start (or the first frame, when the start lies before it), then every frame that starts
    // before the range's end.
    bool startReading(FramePixelLayout layout, int64_t startValue, int64_t durationValue, int32_t scale);
    // Reads frames firstFrame to firstFrame + count - 1 (cut to the frames the track has).
    bool startReadingFrames(FramePixelLayout layout, int64_t firstFrame, int64_t count);

    // The next frame of the range; false at the range's end or on an error (see status()).
    bool readNextFrame(FramePixels &pixels);

    Status status() const;
    QString errorText() const;

private:
    bool start(FramePixelLayout layout, int64_t startTrackTime, int64_t endTrackTime);
    bool fail(const QString &errorText);

    std::unique_ptr<VideoTrackDecoder> m_decoder;
    Status m_status = Status::Invalid;
    QString m_errorText;
    FramePixelLayout m_layout = FramePixelLayout::Invalid;
    int64_t m_rangeStart = 0;
    int64_t m_rangeEnd = 0;
    bool m_firstDelivered = false;
};

} // namespace platform
