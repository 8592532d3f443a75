/*
 * Draws the picture of a movie at a given time by layering the frames of its enabled video tracks.
 * open() prepares for each drawable track a decoder, the spans in which it shows media, its size,
 * crop and combined matrix, and joins the tracks' rectangles into the movie's box. imageAtTime()
 * scales that box to the output and visits the tracks from back to front. Depending on matrix,
 * crop and conversion, a frame is written straight into the output, turned while converted,
 * cropped and turned afterwards, or transformed by the painter. The decoders keep their current
 * frame between calls, so drawing changes shared state.
 */
#include "MovieRenderer.h"

#include "Movie.h"
#include "MovieInput.h"
#include "VideoTrackDecoder.h"

#include <QPainter>
#include <QRectF>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace platform {

namespace {

QTransform toTransform(const MovieMatrix &m)
{
    // The third column is dropped, which leaves an affine transform. QTransform maps row vectors,
    // so in a product the left matrix is applied first.
    return QTransform(m.value(0), m.value(1), m.value(3), m.value(4), m.value(6), m.value(7));
}

// An RGB32 image whose rows start on 64-byte boundaries, as the scaler's vector code wants them.
QImage alignedImage(const QSize &size)
{
    // Rounds the row up to a multiple of 64: 100 pixels are 400 bytes and take 448. The total is
    // then a multiple of the alignment too, as std::aligned_alloc wants.
    const int bytesPerLine = (size.width() * 4 + 63) & ~63;
    void *bits = std::aligned_alloc(64, size_t(bytesPerLine) * size_t(std::max(size.height(), 1)));
    if (!bits)
        return {};
    // The image owns the buffer and releases it with std::free. The pixels are not initialised, so
    // the user of the image has to write them all.
    return QImage(
        static_cast<uchar *>(bits), size.width(), size.height(), bytesPerLine, QImage::Format_RGB32, std::free, bits);
}

// How an axis-aligned matrix orients a picture: a rotation by a multiple of 90 degrees, then mirrors.
struct Orientation
{
    bool axisAligned = false;
    bool swapsAxes = false; // 90 or 270 degrees
    // 0, 90 or 270 as QTransform::rotate() takes it; a half turn is expressed as both mirrors
    // instead.
    int rotation = 0;
    bool mirrorHorizontally = false;
    bool mirrorVertically = false;
};

// Looks at the signs of the matrix terms and ignores their scale. Shears, free rotations and
// matrices that collapse an axis stay not axis-aligned and go to the painter.
Orientation orientationOf(const QTransform &t)
{
    constexpr double kEpsilon = 1e-9;
    Orientation o;
    const bool diagonal = std::abs(t.m12()) < kEpsilon && std::abs(t.m21()) < kEpsilon;
    const bool antiDiagonal = std::abs(t.m11()) < kEpsilon && std::abs(t.m22()) < kEpsilon;
    if (diagonal && std::abs(t.m11()) > kEpsilon && std::abs(t.m22()) > kEpsilon) {
        o.axisAligned = true;
        o.mirrorHorizontally = t.m11() < 0;
        o.mirrorVertically = t.m22() < 0;
    } else if (antiDiagonal && std::abs(t.m12()) > kEpsilon && std::abs(t.m21()) > kEpsilon) {
        // x' = m21·y, y' = m12·x: a quarter turn, and a mirror when both signs agree.
        o.axisAligned = true;
        o.swapsAxes = true;
        // A plain turn by 90 has m12 = 1 and m21 = -1 and needs no mirror. With both at 1 the axes
        // are merely exchanged, which is the turn by 90 followed by a horizontal mirror.
        o.rotation = t.m12() > 0 ? 90 : 270;
        o.mirrorHorizontally = (t.m12() > 0) == (t.m21() > 0);
    }
    return o;
}

} // namespace

// What open() works out for one track so that imageAtTime() need not look at the movie again. The
// spans in shown are half-open and counted in movieScale, while the decoder works in the track's
// own scale.
struct MovieRenderer::TrackPicture
{
    uint32_t trackID = 0;
    int16_t layer = 0;
    QSizeF displaySize; // the track's rectangle before its matrix
    QRectF crop;        // the part of the decoded picture shown (clean aperture), in its pixels; empty: all
    QTransform matrix;  // the track's matrix, then the movie's
    int32_t movieScale = 600;
    std::vector<std::pair<int64_t, int64_t>> shown; // movie-time spans in which the track shows media
    std::unique_ptr<VideoTrackDecoder> decoder;

    bool showsAt(int64_t movieTime) const
    {
        for (const auto &[start, end] : shown)
            if (movieTime >= start && movieTime < end)
                return true;
        return false;
    }
};

MovieRenderer::MovieRenderer() = default;
MovieRenderer::~MovieRenderer() = default;
MovieRenderer::MovieRenderer(MovieRenderer &&) noexcept = default;
MovieRenderer &MovieRenderer::operator=(MovieRenderer &&) noexcept = default;

// Everything is reset first and m_open is set last, so a failed open leaves an empty, closed
// renderer. A track whose decoder fails is reported and skipped, and does not widen the box.
bool MovieRenderer::open(const Movie &movie, QString &errorText)
{
    m_tracks.clear();
    m_problems.clear();
    m_open = false;
    m_natural = QSize();
    // Only the enabled video tracks are laid out: nothing else is drawn.
    std::vector<uint32_t> drawn;
    for (const std::shared_ptr<Track> &track : movie.tracksOfMediaType(MediaType::video))
        if (track->isEnabled())
            drawn.push_back(track->trackID());
    if (drawn.empty())
        drawn.push_back(0); // no track at all (0 is no track's ID)
    std::shared_ptr<const MovieInputSource> source = MovieInputSource::make(movie, errorText, drawn);
    if (!source)
        return false;
    m_problems = source->problems();
    const QTransform movieMatrix = toTransform(movie.header().matrix);
    // Without a mode in the movie none of the aperture branches below matches, and the track's own
    // dimensions stand.
    const FourCC mode = movie.apertureMode().value_or(fourCC("clas"));
    const int32_t movieScale = movie.timeScale() > 0 ? movie.timeScale() : 600;
    QRectF box;
    for (const std::shared_ptr<Track> &track : movie.tracksOfMediaType(MediaType::video)) {
        if (!track->isEnabled() || !track->hasMedia() || track->sampleCount() == 0 || source->leftOut(track->trackID()))
            continue;
        auto picture = std::make_unique<TrackPicture>();
        picture->trackID = track->trackID();
        picture->layer = track->layer();
        picture->movieScale = movieScale;
        // The track's matrix acts first and the movie's on its result.
        picture->matrix = toTransform(track->matrix()) * movieMatrix;
        // The edit list's spans that show media; no list: the media from the start.
        const TrackData &data = track->data();
        // An empty edit has a negative media time: it adds no span but still moves the position
        // on. An empty edit of 600 followed by 1200 of media gives the one span 600 to 1800.
        if (data.editList && !data.editList->entries.empty()) {
            int64_t at = 0;
            for (const EditListAtom::Entry &entry : data.editList->entries) {
                if (entry.mediaTime >= 0 && entry.segmentDuration > 0)
                    picture->shown.emplace_back(at, at + entry.segmentDuration);
                at += entry.segmentDuration;
            }
        } else {
            // The track's duration is taken as movie time already; the media duration has to be
            // converted to it.
            picture->shown.emplace_back(0,
                                        track->duration().timeValue > 0
                                            ? track->duration().timeValue
                                            : track->mediaDuration().convertedTo(movieScale).timeValue);
        }
        // The size the aperture mode gives the track, and the clean aperture's crop.
        QSizeF size = track->dimensions();
        if (const std::optional<ApertureDimensionsAtom> aperture = track->apertureDimensions()) {
            std::optional<ApertureDimension> chosen;
            if (mode == fourCC("clea"))
                chosen = aperture->cleanAperture;
            else if (mode == fourCC("prod"))
                chosen = aperture->productionAperture;
            else if (mode == fourCC("enco"))
                chosen = aperture->encodedPixels;
            // Zero or missing dimensions leave the track's own size in force.
            if (chosen && chosen->width > 0 && chosen->height > 0)
                size = QSizeF(chosen->widthPixels(), chosen->heightPixels());
        }
        auto decoder = std::make_unique<VideoTrackDecoder>();
        QString trackError;
        if (!decoder->open(source, track->trackID(), trackError)) {
            m_problems << QStringLiteral("Track %1 shows no picture: %2").arg(track->trackID()).arg(trackError);
            continue;
        }
        const QSize pixels = decoder->pixelSize();
        // A track without a usable size is drawn at the size of its decoded picture.
        if (size.isEmpty())
            size = QSizeF(pixels);
        if (mode == fourCC("clea")) {
            if (const std::optional<ImageDescription> description = track->imageDescription())
                if (const std::optional<CleanAperture> clap = description->cleanAperture()) {
                    // The offsets move the aperture's centre away from the picture's centre. For a
                    // 720 × 480 picture, 704 × 480 with no offset gives a crop from x = 8, 704
                    // wide. The lower bound of 1 keeps a zero denominator from dividing.
                    const double width = double(clap->widthN) / std::max<uint32_t>(clap->widthD, 1);
                    const double height = double(clap->heightN) / std::max<uint32_t>(clap->heightD, 1);
                    const double centreX
                        = pixels.width() / 2.0 + double(clap->horizOffN) / std::max<uint32_t>(clap->horizOffD, 1);
                    const double centreY
                        = pixels.height() / 2.0 + double(clap->vertOffN) / std::max<uint32_t>(clap->vertOffD, 1);
                    const QRectF crop(centreX - width / 2, centreY - height / 2, width, height);
                    // A crop that reaches outside the decoded picture is ignored and the whole
                    // picture is shown.
                    if (!crop.isEmpty() && QRectF(QPointF(0, 0), QSizeF(pixels)).contains(crop))
                        picture->crop = crop;
                }
        }
        picture->displaySize = size;
        picture->decoder = std::move(decoder);
        box = box.united(picture->matrix.mapRect(QRectF(QPointF(0, 0), size)));
        m_tracks.push_back(std::move(picture));
    }
    // Back to front: higher layers first; of equal layers the earlier track.
    std::stable_sort(
        m_tracks.begin(), m_tracks.end(), [](const auto &a, const auto &b) { return a->layer > b->layer; });
    // The box need not start at the origin: a track placed at x = -100 puts its left edge there,
    // and imageAtTime() shifts it back to 0.
    m_boxX = box.x();
    m_boxY = box.y();
    m_natural = box.isEmpty() ? QSize() : QSize(int(std::lround(box.width())), int(std::lround(box.height())));
    m_open = true;
    return true;
}

bool MovieRenderer::isOpen() const
{
    return m_open;
}

QSize MovieRenderer::naturalSize() const
{
    return m_natural;
}

bool MovieRenderer::hasPicture() const
{
    return !m_tracks.empty();
}

QStringList MovieRenderer::problems() const
{
    return m_problems;
}

QImage MovieRenderer::imageAtTime(
    int64_t timeValue, int32_t timeScale, const QSize &requested, Conversion conversion, QString &errorText)
{
    // A movie without a picture has no natural size, so it gives an error here unless the caller
    // asks for a size; then it gives black.
    const QSize size = requested.isEmpty() ? m_natural : requested;
    if (size.isEmpty()) {
        errorText = QStringLiteral("The movie has no picture.");
        return {};
    }
    if (timeScale <= 0) {
        errorText = QStringLiteral("The time has no time scale.");
        return {};
    }
    QImage output = alignedImage(size);
    if (output.isNull()) {
        errorText = QStringLiteral("Not enough memory for an image of %1 × %2.").arg(size.width()).arg(size.height());
        return {};
    }
    // Moves the box's corner to the origin, then scales each axis on its own, so a size of another
    // shape stretches the picture.
    const QTransform toOutput = QTransform::fromTranslate(-m_boxX, -m_boxY)
                                * QTransform::fromScale(double(size.width()) / std::max(m_natural.width(), 1),
                                                        double(size.height()) / std::max(m_natural.height(), 1));
    // True once the output holds defined pixels. The painter is begun after this is set, so the
    // straight path, which needs it unset, does not write under an active painter.
    bool filled = false;
    QPainter painter;
    for (const std::unique_ptr<TrackPicture> &track : m_tracks) {
        // The frame the track shows at this time: none in an empty edit or past its end.
        const int64_t movieTime = MovieTime(timeValue, timeScale).convertedTo(track->movieScale).timeValue;
        if (!track->showsAt(movieTime))
            continue;
        VideoTrackDecoder &decoder = *track->decoder;
        const int64_t trackTime = decoder.toTrackTime(timeValue, timeScale, false);
        if (trackTime < decoder.trackStartTime() || trackTime >= decoder.trackEndTime())
            continue;
        // Unlike a track that fails to open, a frame that fails to decode gives up the whole
        // image.
        if (!decoder.decodeFrameAtTime(trackTime, errorText))
            return {};
        const QTransform transform = track->matrix * toOutput;
        const QRectF drawn = transform.mapRect(QRectF(QPointF(0, 0), track->displaySize));
        const Orientation orientation = orientationOf(transform);
        const QSize pixels = decoder.pixelSize();
        if (!orientation.axisAligned) {
            // Any other matrix: the whole picture, transformed by the painter.
            QImage picture = decoder.currentImage(pixels, false, errorText);
            if (picture.isNull())
                return {};
            if (!track->crop.isEmpty())
                picture = picture.copy(track->crop.toAlignedRect());
            if (!filled) {
                output.fill(Qt::black);
                filled = true;
            }
            if (!painter.isActive())
                painter.begin(&output);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            // The picture is first brought to the track's display size, because the transform
            // expects the track's coordinates: 720 pixels shown 640 wide are scaled by 640 / 720.
            painter.setTransform(QTransform::fromScale(track->displaySize.width() / picture.width(),
                                                       track->displaySize.height() / picture.height())
                                 * transform);
            painter.drawImage(QPointF(0, 0), picture);
            // The axis-aligned path uses the same painter in plain output pixels.
            painter.resetTransform();
            continue;
        }
        // The edges are rounded, not the size, so neighbouring tracks meet without a gap or
        // overlap. From 10.4 to 20.6 becomes pixels 10 to 20, and a neighbour from 20.6 starts at
        // 21. The -1 is there because QRect's corners are inclusive.
        const QRect target(QPoint(int(std::lround(drawn.left())), int(std::lround(drawn.top()))),
                           QPoint(int(std::lround(drawn.right())) - 1, int(std::lround(drawn.bottom())) - 1));
        if (target.isEmpty())
            continue;
        // The picture at its drawn size before the quarter turns and mirrors.
        const QSize upright = orientation.swapsAxes ? target.size().transposed() : target.size();
        const bool cropped = !track->crop.isEmpty();
        // The size of the whole picture at which its crop comes out at the upright size: a picture
        // 720 wide with a crop of 704 drawn 352 wide is converted at 360.
        const QSize converted = cropped
                                    ? QSize(int(std::lround(pixels.width() * upright.width() / track->crop.width())),
                                            int(std::lround(pixels.height() * upright.height() / track->crop.height())))
                                    : upright;
        // Possible just for a picture that covers the whole output with nothing drawn before it,
        // since it overwrites the pixels and takes the place of the black ground.
        const bool straight = !cropped && orientation.rotation == 0 && !orientation.mirrorHorizontally
                              && !orientation.mirrorVertically && target == output.rect()
                              && conversion == Conversion::Fast && !filled;
        if (straight) {
            // One picture filling the output: converted straight into it.
            if (!decoder.convertCurrentFrame(output.bits(), int(output.bytesPerLine()), output.size(), errorText))
                return {};
            filled = true;
            continue;
        }
        QImage picture;
        if (conversion == Conversion::Fast && !cropped) {
            // Turned while converted, the way a filter graph turns a picture.
            PictureTurn turn;
            turn.swapsAxes = orientation.swapsAxes;
            if (orientation.swapsAxes) {
                // With swapped axes m12 carries the picture's x to the output's y, and m21 its y
                // to the output's x, so each flag follows its source axis. A turn by 90 reverses y
                // alone.
                turn.reverseX = transform.m12() < 0;
                turn.reverseY = transform.m21() < 0;
            } else {
                turn.reverseX = orientation.mirrorHorizontally;
                turn.reverseY = orientation.mirrorVertically;
            }
            // Already the turned size, since the conversion does the turning.
            picture = alignedImage(target.size());
            if (picture.isNull()
                || !decoder.convertCurrentFrame(
                    picture.bits(), int(picture.bytesPerLine()), target.size(), turn, errorText))
                return {};
        } else {
            if (conversion == Conversion::Fast) {
                picture = alignedImage(converted);
                if (picture.isNull()
                    || !decoder.convertCurrentFrame(picture.bits(), int(picture.bytesPerLine()), converted, errorText))
                    return {};
            } else {
                picture = decoder.currentImage(converted, false, errorText);
                if (picture.isNull())
                    return {};
            }
            if (cropped) {
                // The crop is given in decoded pixels and has to follow the scaling: x = 8 at half
                // size becomes 4.
                const double sx = double(converted.width()) / pixels.width();
                const double sy = double(converted.height()) / pixels.height();
                picture = picture.copy(QRect(int(std::lround(track->crop.x() * sx)),
                                             int(std::lround(track->crop.y() * sy)),
                                             upright.width(),
                                             upright.height()));
            }
            // Turn first, mirror second: orientationOf() chose the mirrors for this order.
            if (orientation.rotation != 0)
                picture = picture.transformed(QTransform().rotate(orientation.rotation));
            if (orientation.mirrorHorizontally || orientation.mirrorVertically)
                picture = picture.mirrored(orientation.mirrorHorizontally, orientation.mirrorVertically);
        }
        if (!filled) {
            output.fill(Qt::black);
            filled = true;
        }
        if (!painter.isActive())
            painter.begin(&output);
        painter.drawImage(target.topLeft(), picture);
    }
    if (painter.isActive())
        painter.end();
    // No track showed a frame, so the buffer still holds undefined memory.
    if (!filled)
        output.fill(Qt::black);
    return output;
}

} // namespace platform
