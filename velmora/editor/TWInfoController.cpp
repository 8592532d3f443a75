/*
 * Turns movies and tracks into labelled lines of text and puts them into the Info tab's text view.
 * The static functions only build strings, and the show functions hand these to show, which
 * replaces the whole text. Reports nest: the one for several movies is made of single movie
 * reports, and each of those includes a report per track, so a changed line appears at every
 * level. The view is held by a QPointer and may be unset or already destroyed, in which case
 * showing and clearing do nothing.
 */
#include "TWInfoController.h"

#include "Format.h"
#include "Movie.h"
#include "SystemLog.h"
#include "TWFileManager.h"
#include "TWQuickTime.h"

#include <QFileInfo>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimeZone>

#include <exception>

namespace {

// Stands in for an invalid date, and for both file dates when no file exists at the movie's path.
const QString kNull = QStringLiteral("(null)");

QString dateText(const QDateTime &date)
{
    return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t")) : kNull;
}

// Chapter references are stored in the track that uses them, so every track of the movie is
// searched for a reference to this one. If track 1 has a chap reference to ID 3, that reference
// makes the result true for track 3, not for track 1.
bool isChapterTrack(const platform::Track &track)
{
    for (const std::shared_ptr<platform::Track> &other : track.movie().tracks()) {
        for (uint32_t id : other->trackReferences(platform::fourCC("chap")))
            if (id == track.trackID())
                return true;
    }
    return false;
}

} // namespace

void TWInfoController::show(const QString &text)
{
    if (!m_infoTextView)
        return;
    m_infoTextView->setPlainText(text);
    // textCursor returns a copy, so moving it has no effect on the view until it is set back.
    QTextCursor cursor = m_infoTextView->textCursor();
    cursor.movePosition(QTextCursor::Start);
    m_infoTextView->setTextCursor(cursor);
    m_infoTextView->ensureCursorVisible();
}

void TWInfoController::showInfoForMovie(const platform::Movie &movie)
{
    show(infoForMovie(movie));
}

void TWInfoController::showInfoForTrack(const platform::Track &track)
{
    show(infoForTrack(track));
}

void TWInfoController::showInfoForMovies(const std::vector<std::shared_ptr<platform::Movie>> &movies)
{
    show(infoForMovies(movies));
}

void TWInfoController::clearInfo()
{
    if (m_infoTextView)
        m_infoTextView->setPlainText(QString());
}

QString TWInfoController::infoForMovie(const platform::Movie &movie)
{
    QString text;
    const QString path = movie.filePath();
    // The file dates come from the disk and the other dates from the movie, so either kind can be
    // missing on its own.
    const QFileInfo file(path);
    const QSize size = movie.naturalSize();
    const double dataSize = double(movie.dataSizeBytes());
    text += platform::format(QStringLiteral("Filename: %@\n"), path);
    text += platform::format(QStringLiteral("Display Name: %@\n"), movie.displayName());
    text += platform::format(QStringLiteral("Copyright: %@\n"), movie.copyright());
    text += platform::format(QStringLiteral("Creation Time: %@\n"), dateText(movie.creationTime()));
    text += platform::format(QStringLiteral("Modification Time: %@\n"), dateText(movie.modificationTime()));
    // Not every file system records a birth time; the time of the last metadata change is then
    // shown instead.
    text += platform::format(
        QStringLiteral("File Creation Time: %@\n"),
        file.exists() ? dateText(file.birthTime().isValid() ? file.birthTime() : file.metadataChangeTime()) : kNull);
    text += platform::format(QStringLiteral("File Modification Time: %@\n"),
                             file.exists() ? dateText(file.lastModified()) : kNull);
    text += platform::format(QStringLiteral("Data Size: %@\n"), TWFileManager::formatFileSize(dataSize));
    text += platform::format(QStringLiteral("Frame Size: %0.0fx%0.0f\n"), double(size.width()), double(size.height()));
    // Dividing as doubles keeps the fraction: 1920 by 1080 prints as 1.78:1.
    text += platform::format(QStringLiteral("Aspect Ratio: %0.2f:1\n"), double(size.width()) / double(size.height()));
    text += platform::format(QStringLiteral("Duration: %@\n"), TWQuickTime::formattedQTTime(movie.duration(), movie));
    const double frameRate = TWQuickTime::fpsForMovie(movie);
    const double frames = TWQuickTime::frameCountForQTTime(movie.duration(), movie);
    const double seconds = frames / frameRate; // no video: 0 / 0, printed as not a number
    // A megabit is 1024 times 1024 bits here. For 10,485,760 bytes and 240 frames at 24 per
    // second, that is 80 megabits over 10 seconds, printed as 8.00 Mbps.
    text += platform::format(QStringLiteral("Average bitrate: %0.2f Mbps\n"),
                             dataSize * 8.0 / 1024.0 / 1024.0 / seconds);
    // Counts positions in the track list from 1 and can differ from the Track ID printed below it.
    int number = 1;
    for (const std::shared_ptr<platform::Track> &track : movie.tracks()) {
        text += platform::format(QStringLiteral("\n\nTrack %i:\n"), number++);
        text += infoForTrack(*track);
    }
    return text;
}

// A runtime_error while reading a track is logged and discards the lines gathered so far. The
// movie report then shows the track's heading with nothing under it and carries on with the next
// track; other exception types pass through.
QString TWInfoController::infoForTrack(const platform::Track &track)
{
    try {
        QString text;
        text += platform::format(QStringLiteral("Display Name: %@\n"), track.displayName());
        text += platform::format(QStringLiteral("Format: %@\n"), track.formatSummary());
        text += platform::format(QStringLiteral("Track ID: %i\n"), int(track.trackID()));
        // The subtraction turns the header's count into seconds since 1970, so a header value of
        // 2082844800 gives 1970-01-01 00:00:00 UTC. Widening to a signed 64-bit type first lets
        // smaller values become negative instead of wrapping round.
        text += platform::format(QStringLiteral("Creation Time: %@\n"),
                                 dateText(QDateTime::fromSecsSinceEpoch(
                                     qint64(track.data().header.creationTime) - 2082844800LL, QTimeZone::utc())));
        text += platform::format(QStringLiteral("Modification Time: %@\n"),
                                 dateText(QDateTime::fromSecsSinceEpoch(
                                     qint64(track.data().header.modificationTime) - 2082844800LL, QTimeZone::utc())));
        text += platform::format(QStringLiteral("Enabled: %@\n"),
                                 track.isEnabled() ? QStringLiteral("Yes") : QStringLiteral("No"));
        text += platform::format(QStringLiteral("Has Chapters: %@\n"),
                                 isChapterTrack(track) ? QStringLiteral("Yes") : QStringLiteral("No"));
        text += platform::format(QStringLiteral("Duration: %@\n"),
                                 TWQuickTime::formattedQTTime(track.range().duration, track.movie()));
        text += platform::format(QStringLiteral("Frame / Sample Rate: %0.2f\n"), TWQuickTime::fpsFromQTTrack(&track));
        return text;
    } catch (const std::runtime_error &e) {
        platform::SystemLog::write(
            platform::format(QStringLiteral("Exception getting track info: %@"), QString::fromUtf8(e.what())));
        return QString();
    }
}

// Heads each report with the bare file name; an empty list gives an empty text.
QString TWInfoController::infoForMovies(const std::vector<std::shared_ptr<platform::Movie>> &movies)
{
    QString text;
    for (const std::shared_ptr<platform::Movie> &movie : movies)
        text += platform::format(
            QStringLiteral("%@:\n\n%@\n\n"), QFileInfo(movie->filePath()).fileName(), infoForMovie(*movie));
    return text;
}
