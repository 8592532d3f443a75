// The movies of a copy and the xmeml document that imports them into Final Cut Pro 7 as clips.
#include "PostActions.h"

#include "MainThread.h"
#include "Movie.h"
#include "TWAppleEvents.h"
#include "TWLog.h"
#include "TWQuickTime.h"
#include "TWTaskEx.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace kellicot {

namespace {

// Text content and attribute values of the document: markup characters become references.
QString escaped(const QString &text)
{
    // The input is read once, character by character, and references go to the output only, so
    // their own ampersands are not escaped again. Apostrophes stay as they are, which is enough
    // because the document puts its attribute values in double quotes.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            out += QStringLiteral("&gt;");
        else if (c == QLatin1Char('"'))
            out += QStringLiteral("&quot;");
        else
            out += c;
    }
    return out;
}

// Walks the folder depth first and appends to the caller's list. The movies of a subfolder come at
// the place of that subfolder in the name order.
void collectMovies(const QString &folder, QStringList &movies)
{
    static const QStringList extensions{
        QStringLiteral("mov"), QStringLiteral("qt"), QStringLiteral("mp4"), QStringLiteral("m4v")};
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        // A linked folder is not entered, so a link back to a parent cannot make the recursion
        // endless. A real folder is always entered, even one named like a movie.
        if (entry.isDir() && !entry.isSymLink())
            collectMovies(entry.filePath(), movies);
        else if (extensions.contains(entry.suffix().toLower()))
            movies << entry.filePath();
    }
}

} // namespace

QStringList PostActions::qtMoviesInFolder(const QString &folder)
{
    QStringList movies;
    collectMovies(folder, movies);
    return movies;
}

// Answers the length in frames, or 0 with a log line when the movie cannot be opened. The movie
// stays in m_movie afterwards; xmlForClips calls this on the main thread and releases the last one
// there.
int PostActions::loadQTMovie(const QString &path)
{
    // Lets go of the previous movie before the next is opened.
    m_movie.reset();
    platform::Movie::OpenResult opened = platform::Movie::open(path);
    m_movie = opened.movie;
    if (!m_movie) {
        TWLog::appendLog(QStringLiteral("Unable to open movie %@: %@"), path, opened.errorText);
        return 0;
    }
    return TWQuickTime::frameCountForQTTime(m_movie->duration(), *m_movie);
}

QString PostActions::xmlForClips(const QStringList &paths)
{
    QString xml = platform::format(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE xmeml><xmeml "
                                                  "version=\"%i\">"),
                                   TWAppleEvents::maximumXMEMLVersion());
    for (const QString &path : paths) {
        // Drops only the last extension: "A001.part.mov" gives "A001.part". The name is escaped
        // once here and used as both id and text.
        const QString name = escaped(QFileInfo(path).completeBaseName());
        int frames = 0;
        // Waits for the main thread, which is what makes it valid to hand over a reference to the
        // local frame count.
        platform::MainThread::perform([this, &frames, path] { frames = loadQTMovie(path); }, true);

        // Lumtick answers "timebase ntsc dropframe"; anything else counts as 30 frames a second, not NTSC.
        int timebase = 30;
        bool ntsc = false;
        bool dropFrame = false;
        // Splitting on runs of white space and skipping empty parts keeps a line end from counting
        // as a field: "25 0 0" with a newline still gives three.
        const QStringList fields = TWTaskEx::stringFromTask(m_programs.lumtick, {path, QStringLiteral("-timing")})
                                       .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (fields.size() == 3) {
            timebase = fields[0].toInt();
            ntsc = platform::UserDefaults::boolValue(fields[1]);
            dropFrame = platform::UserDefaults::boolValue(fields[2]);
        }
        TWLog::appendLog(QStringLiteral("timebase: %i, ntsc: %i, dropframe: %i"),
                         timebase,
                         static_cast<int>(ntsc),
                         static_cast<int>(dropFrame));

        const QString ntscText = ntsc ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        // The slash is excluded from the encoding, so the path keeps its levels: "/Media/My
        // Clip.mov" becomes "/Media/My%20Clip.mov". The encoded bytes are plain ASCII, so reading
        // them as Latin-1 loses nothing.
        const QString url = QStringLiteral("file://localhost")
                            + QString::fromLatin1(QUrl::toPercentEncoding(path, QByteArrayLiteral("/")));
        xml += platform::format(QStringLiteral("<clip id =\"%@\"><name>%@</name><duration>%i</duration><rate><ntsc>%@"
                                               "</ntsc><timebase>%i</timebase></rate>"),
                                name,
                                name,
                                frames,
                                ntscText,
                                timebase);
        // The digit after the name keeps the id of the file element apart from that of its clip:
        // clip "A001" holds file "A0011".
        xml += platform::format(
            QStringLiteral("<file id=\"%@1\"><name>%@1</name><pathurl>%@</pathurl><rate><timebase>"
                           "%i</timebase><ntsc>%@</ntsc></rate><duration>%i</duration></file></clip>"),
            name,
            name,
            escaped(url),
            timebase,
            ntscText,
            frames);
    }
    xml += QStringLiteral("</xmeml>");
    // The loop leaves the last movie loaded; it is released on the thread that opened it.
    platform::MainThread::perform([this] { m_movie.reset(); }, true);
    return xml;
}

} // namespace kellicot
