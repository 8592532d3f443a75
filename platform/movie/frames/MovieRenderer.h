#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

class Movie;

// The picture a movie shows at a time, drawn as the platform's player draws it: every enabled video
// track, by its own edit list (nothing where it has an empty edit or has ended) and its start offset,
// through its matrix (flips, flops, rotations, positions) and at the size the movie's aperture mode gives
// it (classic, clean, production or encoded dimensions; the clean aperture crops), composited by layer
// (lower layers in front; of equal layers the later track) in the movie's box on black. Text, timecode
// and sound tracks draw nothing.
//
// open() reads the movie as it is in memory, unsaved edits included, on the thread that holds it; the
// renderer then works from its own copy and is used by one thread at a time. A track that cannot be read
// (its media in a missing file, a format that cannot be decoded) draws nothing and is named in problems().
class MovieRenderer
{
public:
    // How decoded pictures become RGB: Fast converts straight into the drawn pixel layout with the
    // scaler's fast paths (playback); Accurate takes the exact path of FrameGrabber (stills).
    enum class Conversion { Fast, Accurate };

    MovieRenderer();
    ~MovieRenderer();
    MovieRenderer(MovieRenderer &&) noexcept;
    MovieRenderer &operator=(MovieRenderer &&) noexcept;

    // False with an error text only when the movie cannot be read at all; a movie without a picture opens.
    bool open(const Movie &movie, QString &errorText);
    bool isOpen() const;

    // The movie's box: the union of its enabled video tracks' rectangles through their matrices.
    QSize naturalSize() const;
    // Some enabled video track can be drawn.
    bool hasPicture() const;
    QStringList problems() const;

    // The picture at movie time timeValue / timeScale, at `size` (empty: the natural size), as
    // QImage::Format_RGB32. A null image with an error text only when decoding fails; a time where no
    // track shows a frame gives black.
    QImage imageAtTime(
        int64_t timeValue, int32_t timeScale, const QSize &size, Conversion conversion, QString &errorText);

private:
    struct TrackPicture;
    std::vector<std::unique_ptr<TrackPicture>> m_tracks;
    QStringList m_problems;
    bool m_open = false;
    QSize m_natural;
    double m_boxX = 0;
    double m_boxY = 0;
};

} // namespace platform
