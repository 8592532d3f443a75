/*
 * Reads and writes the playback settings in a movie's user data and transforms the matrices of its
 * video tracks. Getters query the movie directly, while each change first creates a
 * TWMovieEditableRestore that lives until the function returns, so the edit happens while the
 * movie is editable and the earlier state comes back on every return path. A refused setting is
 * logged with the fixed code and answered with false; the picture transforms report nothing.
 */
#include "TWQuickTimeEditing.h"

#include "MovieEdit.h"
#include "TWLog.h"
#include "TWMovieEditableScope.h"

using platform::fourCC;
using platform::Movie;
using platform::MovieEdit;

namespace {

constexpr int16_t kEditRefused = TWQuickTimeEditing::editRefusedCode;

// The flag setters share this path. errorFormat must be Latin-1 text with one %d, which receives
// the code -50.
bool setFlag(Movie &movie, platform::FourCC type, bool on, const char *errorFormat)
{
    TWMovieEditableRestore editable(movie);
    QString errorText;
    if (!MovieEdit::setUserDataFlag(movie, type, on, &errorText)) {
        TWLog::appendLog(QString::fromLatin1(errorFormat), int(kEditRefused));
        return false;
    }
    return true;
}

// Applies the same transform to each video track, enabled or not. A movie without video tracks
// stays unchanged.
void transformVideoTracks(Movie &movie, MovieEdit::MatrixTransform transform)
{
    TWMovieEditableRestore editable(movie);
    for (const std::shared_ptr<platform::Track> &track : movie.tracksOfMediaType(platform::MediaType::video))
        MovieEdit::transformMatrix(*track, transform);
}

} // namespace

bool TWQuickTimeEditing::autoPlay(const Movie &movie)
{
    // Getter and setter of a flag must use the same four-character code, here 'play', or a stored
    // value would not be read back.
    return movie.userDataFlag(fourCC("play"));
}

bool TWQuickTimeEditing::autoClose(const Movie &movie)
{
    return movie.userDataFlag(fourCC("aclo"));
}

bool TWQuickTimeEditing::autoQuit(const Movie &movie)
{
    return movie.userDataFlag(fourCC("aqui"));
}

bool TWQuickTimeEditing::setAutoPlay(bool autoPlay, Movie &movie)
{
    return setFlag(movie, fourCC("play"), autoPlay, "Error setting autoplay: %d");
}

bool TWQuickTimeEditing::setAutoClose(bool autoClose, Movie &movie)
{
    return setFlag(movie, fourCC("aclo"), autoClose, "Error setting autoclose: %d");
}

bool TWQuickTimeEditing::setAutoQuit(bool autoQuit, Movie &movie)
{
    return setFlag(movie, fourCC("aqui"), autoQuit, "Error setting auto quit: %d");
}

uint32_t TWQuickTimeEditing::movieControllerType(const Movie &movie)
{
    return movie.controllerType().value_or(unknownCode);
}

bool TWQuickTimeEditing::setMovieControllerNone(Movie &movie)
{
    TWMovieEditableRestore editable(movie);
    if (!MovieEdit::setControllerType(movie, fourCC("none"))) {
        TWLog::appendLog(QStringLiteral("Error setting none movie controller: %d"), int(kEditRefused));
        return false;
    }
    return true;
}

bool TWQuickTimeEditing::setMovieControllerDefault(Movie &movie)
{
    TWMovieEditableRestore editable(movie);
    if (!MovieEdit::removeUserDataItem(movie, fourCC("ctyp"))) {
        TWLog::appendLog(QStringLiteral("Error setting default movie controller: %d"), int(kEditRefused));
        return false;
    }
    return true;
}

uint32_t TWQuickTimeEditing::apertureModeForMovie(Movie &movie)
{
    // The open movie has no separate display state for the mode: the stored item is what players apply.
    return movie.apertureMode().value_or(unknownCode);
}

bool TWQuickTimeEditing::setApertureMode(uint32_t apertureMode, Movie &movie)
{
    // The scope has to cover the whole call below, because it edits the tracks as well as the
    // stored mode.
    TWMovieEditableRestore editable(movie);
    // Generates the aperture dimensions of the video tracks, then stores the mode.
    if (!MovieEdit::setApertureMode(movie, apertureMode)) {
        TWLog::appendLog(QStringLiteral("Error setting aperture mode: %d"), int(kEditRefused));
        return false;
    }
    return true;
}

void TWQuickTimeEditing::rotateMovieLeft(Movie &movie)
{
    transformVideoTracks(movie, MovieEdit::MatrixTransform::RotateLeft);
}

void TWQuickTimeEditing::rotateMovieRight(Movie &movie)
{
    transformVideoTracks(movie, MovieEdit::MatrixTransform::RotateRight);
}

void TWQuickTimeEditing::flipMovie(Movie &movie)
{
    // A half turn, not a mirror image: top and bottom change places, and so do left and right.
    transformVideoTracks(movie, MovieEdit::MatrixTransform::Rotate180);
}

void TWQuickTimeEditing::flopMovie(Movie &movie)
{
    transformVideoTracks(movie, MovieEdit::MatrixTransform::Flop);
}
