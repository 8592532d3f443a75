/*
 * Turns a movie time into a picture by way of one decoder that is kept between calls. Either
 * open() puts a decoder in place, and a failed one leaves the grabber closed, so the size and
 * count queries then give empty answers. A grab checks its input, converts the time to the track's
 * scale, moves the decoder to that frame and asks it for the image. The pixel variant runs the
 * same grab and repacks the result, then reads the frame's time and number from the decoder, which
 * still stands on that frame.
 */
#include "FrameGrabber.h"

#include "Movie.h"
#include "MovieInput.h"
#include "VideoTrackDecoder.h"

namespace platform {

// These are defaulted here and not in the header, because destroying the unique_ptr needs the full
// VideoTrackDecoder type, which the header only declares.
FrameGrabber::FrameGrabber() = default;
FrameGrabber::~FrameGrabber() = default;
FrameGrabber::FrameGrabber(FrameGrabber &&) noexcept = default;
FrameGrabber &FrameGrabber::operator=(FrameGrabber &&) noexcept = default;

bool FrameGrabber::open(const QString &moviePath, QString &errorText)
{
    auto decoder = std::make_unique<VideoTrackDecoder>();
    // The new decoder is opened before the old one is replaced; on failure the old one is dropped
    // as well, so later grabs can't show the previous movie.
    if (!decoder->open(moviePath, errorText)) {
        m_decoder.reset();
        return false;
    }
    m_decoder = std::move(decoder);
    return true;
}

bool FrameGrabber::open(const Movie &movie, QString &errorText)
{
    // Dropped first, so that each early return below leaves the grabber closed.
    m_decoder.reset();
    // The first video track alone is laid out: it is the only one read.
    const auto video = movie.tracksOfMediaType(MediaType::video);
    // Without a video track the ID passed is 0, which no track in a QuickTime movie can have.
    std::shared_ptr<const MovieInputSource> source
        = MovieInputSource::make(movie, errorText, {video.empty() ? 0u : video.front()->trackID()});
    if (!source)
        return false;
    auto decoder = std::make_unique<VideoTrackDecoder>();
    if (!decoder->open(std::move(source), 0, errorText))
        return false;
    m_decoder = std::move(decoder);
    return true;
}

bool FrameGrabber::isOpen() const
{
    return m_decoder && m_decoder->isOpen();
}

QSize FrameGrabber::naturalSize() const
{
    // A closed grabber gives an invalid QSize of -1×-1, not 0×0; isEmpty() is true for both.
    return m_decoder ? m_decoder->pixelSize() : QSize();
}

QSize FrameGrabber::pixelAspectSize() const
{
    return m_decoder ? m_decoder->pixelAspectSize() : QSize();
}

int64_t FrameGrabber::frameCount() const
{
    return m_decoder ? m_decoder->frameCount() : 0;
}

QImage FrameGrabber::frameImageAtTime(int64_t timeValue, int32_t timeScale, QString &errorText)
{
    return frameImageAtTime(timeValue, timeScale, FrameImageOptions(), errorText);
}

QImage FrameGrabber::frameImageAtTime(int64_t timeValue,
                                      int32_t timeScale,
                                      const FrameImageOptions &options,
                                      QString &errorText)
{
    if (!isOpen()) {
        errorText = QStringLiteral("No movie is open.");
        return {};
    }
    if (timeScale <= 0) {
        errorText = QStringLiteral("The time has no time scale.");
        return {};
    }
    // The frame shown at a time is the last one that starts at or before it.
    const int64_t trackTime = m_decoder->toTrackTime(timeValue, timeScale, false);
    if (!m_decoder->decodeFrameAtTime(trackTime, errorText))
        return {};
    return m_decoder->currentImage(options.size, options.applyPixelAspect, errorText);
}

bool FrameGrabber::framePixelsAtTime(
    int64_t timeValue, int32_t timeScale, const FrameImageOptions &options, FramePixels &pixels, QString &errorText)
{
    const QImage image = frameImageAtTime(timeValue, timeScale, options, errorText);
    // On failure the caller's pixels are left untouched.
    if (image.isNull())
        return false;
    pixels.layout = FramePixelLayout::ARGB32;
    pixels.width = image.width();
    pixels.height = image.height();
    // Rows are packed without padding, so 64 pixels take 256 bytes and the output pointer can run
    // on from one row to the next. The source is fetched by scan line, as QImage sets its own row
    // length.
    pixels.bytesPerRow = image.width() * 4;
    pixels.bytes.resize(qsizetype(pixels.bytesPerRow) * image.height());
    auto *out = reinterpret_cast<uint8_t *>(pixels.bytes.data());
    for (int row = 0; row < image.height(); ++row) {
        const auto *in = reinterpret_cast<const QRgb *>(image.constScanLine(row));
        for (int x = 0; x < image.width(); ++x, out += 4) {
            // Written byte by byte, so the order is A R G B on any processor: 0xFF102030 becomes
            // FF 10 20 30.
            out[0] = 255;
            out[1] = uint8_t(qRed(in[x]));
            out[2] = uint8_t(qGreen(in[x]));
            out[3] = uint8_t(qBlue(in[x]));
        }
    }
    // Time and scale are the decoder's own pair and may differ from the numbers the caller passed
    // in.
    pixels.timeValue = m_decoder->currentTime();
    pixels.timeScale = m_decoder->timeScale();
    pixels.frameNumber = m_decoder->currentFrameNumber();
    return true;
}

} // namespace platform
