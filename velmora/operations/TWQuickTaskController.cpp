/*
 * Carries out the quick tasks by picking tracks or metadata rows from the open movie and handing
 * the change to MovieEdit or to the controller in charge. Track tasks gather their tracks in a
 * list first, then edit them inside an editable scope, and those that return a number count only
 * the edits that succeeded. The metadata searches walk the movie's text rows and settle on the
 * first one with the wanted key. A search that finds nothing usable logs the reason and answers
 * false.
 */
#include "TWQuickTaskController.h"

#include "MovieEdit.h"
#include "TWImageDescriptionController.h"
#include "TWLog.h"
#include "TWMetadataController.h"
#include "TWMovTrack.h"
#include "TWMovieEditableScope.h"
#include "TWTimecodeController.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace MediaType = platform::MediaType;
using platform::Movie;
using platform::MovieEdit;
using platform::Track;

namespace {

// The caller must already hold an editable scope. The list owns the tracks, so they stay valid
// while the movie drops them, and a refused removal is left out of the count without stopping the
// rest.
int removeTracks(Movie &movie, const std::vector<std::shared_ptr<Track>> &tracks)
{
    int removed = 0;
    for (const std::shared_ptr<Track> &track : tracks)
        if (MovieEdit::removeTrack(movie, track->trackID()))
            ++removed;
    return removed;
}

// The sound tracks past the first location + length, in movie order.
std::vector<std::shared_ptr<Track>> soundTracksPast(const Movie &movie, TWTrackRange range)
{
    std::vector<std::shared_ptr<Track>> tracks = movie.tracksOfMediaType(MediaType::sound);
    // Widened before adding so that the sum cannot wrap: location 4294967295 and length 1 keep
    // 4294967296 tracks, where a 32-bit sum would be 0 and keep none. With location 1 and length 2
    // the first three tracks stay, not just the second and third.
    const uint64_t keep = uint64_t(range.location) + range.length;
    // Without this check, begin() + keep could point past the end of the list.
    if (tracks.size() <= keep)
        return {};
    return std::vector<std::shared_ptr<Track>>(tracks.begin() + qsizetype(keep), tracks.end());
}

} // namespace

int TWQuickTaskController::removeEmptyTracks(Movie &movie)
{
    TWMovieEditableScope editable(movie);
    // Collected first so that the movie's track list is not walked while tracks are being removed
    // from it.
    std::vector<std::shared_ptr<Track>> empty;
    for (const std::shared_ptr<Track> &track : movie.tracks())
        if (track->range().duration.timeValue == 0)
            empty.push_back(track);
    return removeTracks(movie, empty);
}

int TWQuickTaskController::removeAllTimecodeTracks(Movie &movie)
{
    TWMovieEditableScope editable(movie);
    return removeTracks(movie, movie.tracksOfMediaType(MediaType::timecode));
}

// A default range (0, 0) keeps nothing, so every sound track is up for removal.
int TWQuickTaskController::removeAllAudioTracks(Movie &movie, TWTrackRange exceptRange)
{
    TWMovieEditableScope editable(movie);
    return removeTracks(movie, soundTracksPast(movie, exceptRange));
}

int TWQuickTaskController::disableAllAudioTracks(Movie &movie, TWTrackRange exceptRange)
{
    // Enabling everything first leaves the kept tracks enabled even if they were off before the
    // call. With four sound tracks and a range of 0 + 1, the first ends enabled and the other
    // three are disabled, whatever their earlier state.
    enableAllAudioTracks(movie);
    TWMovieEditableScope editable(movie);
    int disabled = 0;
    for (const std::shared_ptr<Track> &track : soundTracksPast(movie, exceptRange))
        if (MovieEdit::setEnabled(*track, false))
            ++disabled;
    return disabled;
}

void TWQuickTaskController::enableAllAudioTracks(Movie &movie)
{
    TWMovieEditableScope editable(movie);
    for (const std::shared_ptr<Track> &track : movie.tracksOfMediaType(MediaType::sound))
        MovieEdit::setEnabled(*track, true);
}

void TWQuickTaskController::removeGammaCorrection(Movie &movie)
{
    // Only the first video track is treated; a movie without one is left as it is, with no
    // message.
    if (const std::shared_ptr<TWMovTrack> track = TWMovTrack::firstTrackOfType(1, movie))
        TWImageDescriptionController::removeAttribute(
            QVariantMap{{QStringLiteral("description"), QStringLiteral("Gamma")}}, *track);
}

void TWQuickTaskController::removeApertureDimensions(Movie &movie)
{
    // The aperture dimensions are kept per track: removing the movie's removes every track's.
    TWMovieEditableRestore editable(movie);
    MovieEdit::removeApertureDimensions(movie);
}

bool TWQuickTaskController::timecodeTrackFromCreationTime(Movie &movie)
{
    return TWTimecodeController::addTimecodeTrackWithDate(movie.creationTime(), movie) != nullptr;
}

bool TWQuickTaskController::timecodeTrackFromFileCreationTime(Movie &movie)
{
    // The birth time is invalid where the file system does not record one, and a movie may have no
    // path; both cases fall back to the movie's own creation time. Once a valid birth time is
    // found there is no fallback, even if adding the track fails.
    if (!movie.filePath().isEmpty()) {
        const QDateTime created = QFileInfo(movie.filePath()).birthTime();
        if (created.isValid())
            return TWTimecodeController::addTimecodeTrackWithDate(created, movie) != nullptr;
    }
    return timecodeTrackFromCreationTime(movie);
}

bool TWQuickTaskController::addTimecodeTrackFromUserDataField(Movie &movie)
{
    const std::optional<QVariantList> rows
        = TWMetadataController::metaDataArrayFromMetaDataReference(TWMetaDataReference::forMovie(movie));
    // A null result, which follows an exception, is treated as no rows and ends in the message
    // below the loop.
    for (const QVariant &rowValue : rows.value_or(QVariantList())) {
        const QVariantMap row = rowValue.toMap();
        const QString key = row.value(QStringLiteral("key")).toString();
        // The four characters are accepted in either byte order, since user data keys can appear
        // reversed.
        if (key != QStringLiteral("\u00A9TIM") && key != QStringLiteral("MIT\u00A9"))
            continue;
        static const QRegularExpression separators(QStringLiteral("[:;]"));
        // Both separators count, so "01:00:00;12" gives the four parts 01, 00, 00 and 12. Empty
        // parts are kept by split and still count towards the four.
        const QStringList parts = row.value(QStringLiteral("value")).toString().trimmed().split(separators);
        if (parts.size() != 4) {
            TWLog::appendLog(QStringLiteral("Invalid timecode string"));
            // The first row with the key decides: a malformed value ends the search, and later
            // rows are not tried.
            return false;
        }
        return TWTimecodeController::insertTimecodeTrack(uint8_t(parts[0].toInt()),
                                                         uint8_t(parts[1].toInt()),
                                                         uint8_t(parts[2].toInt()),
                                                         uint8_t(parts[3].toInt()),
                                                         movie)
               != nullptr;
    }
    TWLog::appendLog(QStringLiteral("The movie has no timecode user data field"));
    return false;
}

void TWQuickTaskController::stripAdobeXMPMetadata(Movie &movie)
{
    // removeMetaDataKey compares stored keys, which are not reversed for user data, so the key is
    // given here as "_PMX" and not as "XMP_". One call removes one item, the first that matches.
    TWMetadataController::removeMetaDataKey(QStringLiteral("_PMX"), TWMetaDataReference::forMovie(movie), movie);
}

bool TWQuickTaskController::copyARRIReelToFCPXReel(Movie &movie)
{
    const TWMetaDataReference reference = TWMetaDataReference::forMovie(movie);
    const std::optional<QVariantList> rows = TWMetadataController::metaDataArrayFromMetaDataReference(reference);
    for (const QVariant &rowValue : rows.value_or(QVariantList())) {
        const QVariantMap row = rowValue.toMap();
        if (row.value(QStringLiteral("key")).toString() != QStringLiteral("com.arri.camera.ReelName"))
            continue;
        const QString reel = row.value(QStringLiteral("value")).toString();
        // An empty reel name ends the search and is reported like a missing one, so an empty text
        // never replaces an existing reel value.
        if (reel.isEmpty())
            break;
        TWMetadataController::setMetaDataValue(reel, QStringLiteral("com.apple.proapps.reel"), reference, movie);
        // The setter returns nothing, so true means that a reel name was found and handed over.
        return true;
    }
    TWLog::appendLog(QStringLiteral("The movie has no ARRI reel name"));
    return false;
}

void TWQuickTaskController::setARRIGammaToLogC(Movie &movie)
{
    // Sets the value without looking for the key first; a movie that lacks it gets a new item.
    TWMetadataController::setMetaDataValue(
        QStringLiteral("LOG-C"), QStringLiteral("com.arri.camera.ColorGammaSxS"), movie);
}
