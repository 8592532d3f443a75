/*
 * Delivers the frames of a time range or a frame range one at a time, on demand. Both ways of
 * starting turn their range into a half-open span in the track's own time scale and hand it to
 * start(), which cuts it to the track and sets the status to Reading without decoding anything.
 * readNextFrame() then seeks once, decodes forward from there and stops at the first frame that
 * begins at or after the end. The status gates reading, and errors met on the way pass through
 * fail().
 */
#include "FrameReader.h"

#include "Movie.h"
#include "MovieInput.h"
#include "VideoTrackDecoder.h"

#include <algorithm>

namespace platform {

FrameReader::FrameReader() = default;
FrameReader::~FrameReader() = default;
FrameReader::FrameReader(FrameReader &&) noexcept = default;
FrameReader &FrameReader::operator=(FrameReader &&) noexcept = default;

bool FrameReader::open(const QString &moviePath, QString &errorText)
{
    // Built apart and moved into the member after it has opened. On failure the previous decoder
    // is dropped too, so the accessors fall back to their empty values.
    auto decoder = std::make_unique<VideoTrackDecoder>();
    if (!decoder->open(moviePath, errorText)) {
        m_decoder.reset();
        fail(errorText);
        return false;
    }
    m_decoder = std::move(decoder);
    m_status = Status::Opened;
    m_errorText.clear();
    return true;
}

bool FrameReader::open(const Movie &movie, QString &errorText)
{
    // The previous movie is given up before the new one is laid out, so either failure below
    // leaves no decoder.
    m_decoder.reset();
    // The first video track alone is laid out: it is the only one read.
    const auto video = movie.tracksOfMediaType(MediaType::video);
    std::shared_ptr<const MovieInputSource> source
        = MovieInputSource::make(movie, errorText, {video.empty() ? 0u : video.front()->trackID()});
    auto decoder = std::make_unique<VideoTrackDecoder>();
    if (!source || !decoder->open(std::move(source), 0, errorText)) {
        fail(errorText);
        return false;
    }
    m_decoder = std::move(decoder);
    m_status = Status::Opened;
    m_errorText.clear();
    return true;
}

QSize FrameReader::pixelSize() const
{
    return m_decoder ? m_decoder->pixelSize() : QSize();
}

int32_t FrameReader::timeScale() const
{
    return m_decoder ? m_decoder->timeScale() : 0;
}

int64_t FrameReader::frameCount() const
{
    return m_decoder ? m_decoder->frameCount() : 0;
}

int64_t FrameReader::startTime() const
{
    return m_decoder ? m_decoder->trackStartTime() : 0;
}

int64_t FrameReader::endTime() const
{
    return m_decoder ? m_decoder->trackEndTime() : 0;
}

bool FrameReader::startReading(FramePixelLayout layout, int64_t startValue, int64_t durationValue, int32_t scale)
{
    if (!m_decoder)
        return fail(QStringLiteral("No movie is open."));
    if (scale <= 0)
        return fail(QStringLiteral("The time range has no time scale."));
    // Frames that start before the end belong to the range: round the end up into the track's scale.
    const int64_t start = m_decoder->toTrackTime(startValue, scale, false);
    // A range end of 2.4 track units becomes 3: a frame starting at 2 is still delivered, one
    // starting at 3 is not. A negative duration counts as zero.
    const int64_t end = m_decoder->toTrackTime(startValue + std::max<int64_t>(durationValue, 0), scale, true);
    return this->start(layout, start, end);
}

bool FrameReader::startReadingFrames(FramePixelLayout layout, int64_t firstFrame, int64_t count)
{
    if (!m_decoder)
        return fail(QStringLiteral("No movie is open."));
    const int64_t first = std::max<int64_t>(firstFrame, 0);
    // Counted from the uncut firstFrame, so frames before the track use up part of the count: -2
    // with a count of 5 gives frames 0 to 2.
    const int64_t last = count > 0 ? firstFrame + count : first; // one past the last frame
    // An empty range is no error: reading starts at the track's end, and the first readNextFrame()
    // reports Completed.
    if (last <= first || first >= m_decoder->frameCount())
        return this->start(layout, m_decoder->trackEndTime(), m_decoder->trackEndTime());
    return this->start(layout, m_decoder->timeOfFrame(first), m_decoder->timeOfFrame(last));
}

bool FrameReader::start(FramePixelLayout layout, int64_t startTrackTime, int64_t endTrackTime)
{
    if (layout == FramePixelLayout::Invalid)
        return fail(QStringLiteral("No pixel layout was given."));
    m_layout = layout;
    // A range wholly outside the track ends up with its start at or past its end, which
    // readNextFrame() takes as finished.
    m_rangeStart = std::max(startTrackTime, m_decoder->trackStartTime());
    m_rangeEnd = std::min(endTrackTime, m_decoder->trackEndTime());
    m_firstDelivered = false;
    m_errorText.clear();
    m_status = Status::Reading;
    return true;
}

bool FrameReader::readNextFrame(FramePixels &pixels)
{
    if (m_status != Status::Reading)
        return false;
    if (m_rangeStart >= m_rangeEnd) {
        m_status = Status::Completed;
        return false;
    }
    QString errorText;
    bool ended = false;
    // The first read seeks to the frame shown at the start, which may itself begin earlier. Later
    // reads step on from it, and they alone can set ended.
    const bool decoded = m_firstDelivered ? m_decoder->decodeNextFrame(ended, errorText)
                                          : m_decoder->decodeFrameAtTime(m_rangeStart, errorText);
    if (!decoded) {
        if (ended) {
            m_status = Status::Completed;
            return false;
        }
        return fail(errorText);
    }
    m_firstDelivered = true;
    // With frames at 0, 40, 80 and 120 and an end of 100, the frame at 120 is decoded but not
    // handed out.
    if (m_decoder->currentTime() >= m_rangeEnd) {
        m_status = Status::Completed;
        return false;
    }
    if (!m_decoder->currentPixels(m_layout, pixels, errorText))
        return fail(errorText);
    return true;
}

FrameReader::Status FrameReader::status() const
{
    return m_status;
}

QString FrameReader::errorText() const
{
    return m_errorText;
}

// Returns false so that callers can record the error and leave in one statement. The decoder
// stays, so an open movie can be started again.
bool FrameReader::fail(const QString &errorText)
{
    m_status = Status::Failed;
    m_errorText = errorText;
    return false;
}

} // namespace platform
