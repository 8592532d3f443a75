/*
 * Turns a movie's edit points into the text of marker lists, edit decision lists and XML for
 * editing programs. EditListTiming is parsed from two text replies and sits in an EditListSource,
 * whose helpers convert movie times to frame counts and find where the last edit ends.
 * textForFormat picks the writer for a format; each writer passes its rows through orderedRows,
 * then builds the whole text in memory and returns it. Nothing is remembered between calls except
 * the constant table of pop-up items, so the source must be filled in, timing included, before a
 * writer runs.
 */
#include "PellorinEditLists.h"

#include "TWLog.h"
#include "TWTimecode.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace pellorin {

namespace {

// int64_t is a different built-in type on different platforms; the cast to qlonglong settles on
// one QString::number overload everywhere.
QString number(int64_t value)
{
    return QString::number(static_cast<qlonglong>(value));
}

// The rows in ascending order, each once, inside the list.
QList<int> orderedRows(const QList<int> &rows, size_t count)
{
    QList<int> ordered;
    for (int row : rows)
        if (row >= 0 && size_t(row) < count)
            ordered.append(row);
    // std::unique drops only equal neighbours, so the sort has to come first. Rows {3, 1, 3, -1,
    // 9} with a count of 5 lose -1 and 9 above, are sorted to {1, 3, 3} and end as {1, 3}.
    std::sort(ordered.begin(), ordered.end());
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    return ordered;
}

// ceil(numerator ÷ denominator) for a positive denominator, exactly.
int64_t ceilDivide(int64_t numerator, int64_t denominator)
{
    // Integer division truncates toward zero, so a negative quotient is already rounded up and
    // only a positive remainder needs the extra 1: 7 ÷ 2 gives 3 remainder 1, hence 4, while -7 ÷
    // 2 gives -3 remainder -1 and stays -3.
    const int64_t quotient = numerator / denominator;
    return quotient + ((numerator % denominator) > 0 ? 1 : 0);
}

// A time in seconds as a fraction, such as 251/25s. It is not reduced, so the denominator stays
// the timebase or sample rate the caller chose.
QString rational(int64_t numerator, int64_t denominator)
{
    return number(numerator) + QLatin1Char('/') + number(denominator) + QLatin1Char('s');
}

QString boolText(bool value)
{
    return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

QString dropFrameText(bool dropFrame)
{
    return dropFrame ? QStringLiteral("DF") : QStringLiteral("NDF");
}

// The absolute path keeps the link independent of the working directory. toEncoded()
// percent-encodes, so a space becomes %20 and the result is plain ASCII, which fromLatin1 reads
// without loss. An ampersand in the path is not encoded, which is why callers still escape the URL
// for XML.
QString movieURL(const EditListSource &source)
{
    return QString::fromLatin1(QUrl::fromLocalFile(QFileInfo(source.moviePath).absoluteFilePath()).toEncoded());
}

void logTiming(const EditListTiming &timing)
{
    TWLog::appendLog(QStringLiteral("timebase: %i, ntsc: %i, dropframe: %i"),
                     timing.timebase,
                     int(timing.ntsc),
                     int(timing.dropFrame));
}

} // namespace

// ---- Timing -----------------------------------------------------------------------------------------------------

EditListTiming EditListTiming::fromLumtickReplies(const QString &timingReply, const QString &startReply)
{
    EditListTiming timing;
    const QStringList fields = timingReply.trimmed().split(QLatin1Char(' '));
    // The split keeps empty fields, so a doubled space counts as an extra field and leaves the
    // defaults standing. "25 0 0" gives timebase 25 with both flags off; a non-zero number turns a
    // flag on, and text that is not a number reads as 0.
    if (fields.size() == 3) {
        timing.timebase = fields[0].toInt();
        timing.ntsc = fields[1].trimmed().toInt() != 0;
        timing.dropFrame = fields[2].trimmed().toInt() != 0;
    }
    const QStringList startFields = startReply.split(QLatin1Char(' '));
    // Extra fields are ignored here, and the trim removes a line end after the timecode.
    if (startFields.size() >= 2)
        timing.startTimecode = startFields[1].trimmed();
    return timing;
}

int64_t EditListTiming::frameCountOfTimecode(const QString &timecode) const
{
    return TWTimecode::frameCountFromTimecode(timecode, timebase, ntsc, dropFrame, 0);
}

// ---- The source ---------------------------------------------------------------------------------------------------

QString EditListSource::movieName() const
{
    // completeBaseName() cuts at the last dot only: reel.v2.mov gives reel.v2.
    return QFileInfo(moviePath).completeBaseName();
}

int64_t EditListSource::frameCount(const platform::MovieTime &time) const
{
    // The scale is a divisor below. One that is zero or negative gives 0 frames, which also covers
    // a source whose durationScale still has its default of 0.
    if (time.timeScale <= 0)
        return 0;
    // A value of 6000 at scale 600 is 10 seconds; at a rate of 29.97 that is 299.7 frames, rounded
    // to 300. The rate is frameRate, not timing.timebase, so both have to describe the same movie.
    return std::llround(double(time.timeValue) / double(time.timeScale) * frameRate);
}

int64_t EditListSource::lengthInFrames() const
{
    return frameCount(platform::MovieTime(durationValue, durationScale));
}

QString EditListSource::endTimecode() const
{
    // Stepping on from the last frame's own timecode uses neither the duration nor the start
    // timecode; those count only in the fallback below.
    if (!lastFrameTimecode.isEmpty())
        return TWTimecode::timecode(lastFrameTimecode, 1, timing.timebase, timing.ntsc, timing.dropFrame);
    // The fallback adds the movie's length to its start, with a negative start raised to 0. With
    // start 01:00:00:00 and 250 frames at timebase 25, non-drop, the count runs on from 90000 and
    // gives 01:00:10:00.
    const int64_t start = timing.startTimecode.isEmpty() ? 0 : timing.frameCountOfTimecode(timing.startTimecode);
    return TWTimecode::timecodeFromFrameCount(
        lengthInFrames(), timing.timebase, timing.ntsc, timing.dropFrame, std::max<int64_t>(start, 0));
}

const QList<ExportFormatItem> &exportFormatItems()
{
    // The position in this list must equal the ExportFormat value, since no entry names its
    // format: index 4 belongs to FCPXEvent. A new format needs the same place in both, and
    // kExportFormatCount raised. The list is built on the first call, and later calls return the
    // same object.
    static const QList<ExportFormatItem> items = {
        {QStringLiteral("QuickTime Movies (self-contained) (*.mov)"),
         {QStringLiteral("mov"), QStringLiteral("'MooV'")}},
        {QStringLiteral("QuickTime Movies (reference) (*.mov)"), {QStringLiteral("mov"), QStringLiteral("'MooV'")}},
        {QStringLiteral("XML Markers (FCP 7) (*.xml)"), {QStringLiteral("xml"), QStringLiteral("'XML '")}},
        {QStringLiteral("XML Markers (Premiere) (*.xml)"), {QStringLiteral("xml"), QStringLiteral("'XML '")}},
        {QStringLiteral("Markers in FCPX Event (*.fcpxml)"), {QStringLiteral("fcpxml")}},
        {QStringLiteral("Avid Log Exchange (*.ALE)"), {QStringLiteral("ALE")}},
        {QStringLiteral("Edit Decision List (CMX 3600) (*.edl)"), {QStringLiteral("edl")}},
        {QStringLiteral("Final Cut Pro Marker List (*.txt)"), {QStringLiteral("txt")}},
        {QStringLiteral("Avid Locator List (*.txt)"), {QStringLiteral("txt")}},
        {QStringLiteral("CSV (*.csv)"), {QStringLiteral("csv")}},
        {QStringLiteral("Text (*.txt)"), {QStringLiteral("txt")}},
    };
    return items;
}

namespace editlists {

QString escapeXML(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    // One pass over the original characters ensures that the ampersand of an inserted entity is
    // not escaped a second time, as could happen with one replacement after another.
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            escaped += QStringLiteral("&amp;");
            break;
        case u'<':
            escaped += QStringLiteral("&lt;");
            break;
        case u'>':
            escaped += QStringLiteral("&gt;");
            break;
        case u'"':
            escaped += QStringLiteral("&quot;");
            break;
        case u'\'':
            escaped += QStringLiteral("&apos;");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QString fcpMarkerList(const EditListSource &source, const QList<int> &rows)
{
    // The rows below must keep this column order; their doubled tab is the empty Comment column.
    QString text = QStringLiteral("Name\tType\tMarker Name\tComment\tStart\tDuration\tColor\n");
    // k counts exported points, not places in the list: rows 4 and 7 become Edit Point 1 and Edit
    // Point 2.
    int k = 1;
    for (int row : orderedRows(rows, source.editPoints.size()))
        text += source.movieName() + QStringLiteral("\tClip\tEdit Point ") + QString::number(k++)
                + QStringLiteral("\t\t") + source.editPoints[size_t(row)]->timecode()
                + QStringLiteral("\t00:00:00:00\tRed\n");
    return text;
}

QString avidLocatorList(const EditListSource &source, const QList<int> &rows)
{
    // There is no header line, so without valid rows this string stays null; textForFormat turns
    // that into an empty one.
    QString text;
    int k = 1;
    for (int row : orderedRows(rows, source.editPoints.size()))
        text += QStringLiteral("Pellorin\t") + source.editPoints[size_t(row)]->timecode()
                + QStringLiteral("\tV1\tred\tEdit Point ") + QString::number(k++) + QLatin1Char('\n');
    return text;
}

QString fcpXMLMarkers(const EditListSource &source, const QList<int> &rows, bool premiere)
{
    const EditListTiming &timing = source.timing;
    logTiming(timing);
    const QString name = escapeXML(source.movieName());
    const QString frames = number(source.lengthInFrames());
    const QString ntsc = boolText(timing.ntsc);
    const QString timebase = QString::number(timing.timebase);
    // The string and frame elements of the file's timecode are both made from this value, so they
    // agree even when no start timecode is known.
    const QString startTimecode = timing.startTimecode.isEmpty() ? QStringLiteral("00:00:00:00") : timing.startTimecode;

    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <!DOCTYPE xmeml> <xmeml version=\"")
                   + QString::number(source.xmemlVersion) + QStringLiteral("\">");
    text += QStringLiteral("<clip id=\"") + name + QStringLiteral("\"><name>") + name
            + QStringLiteral("</name><duration>") + frames + QStringLiteral("</duration><rate><ntsc>") + ntsc
            + QStringLiteral("</ntsc><timebase>") + timebase + QStringLiteral("</timebase></rate>");
    // Premiere gets the file inside a clipitem on a track; otherwise the file sits directly in the
    // clip. The suffixes keep the ids of clip, clipitem and file distinct. What is opened here is
    // closed by the premiere branch after the file's timecode, so change both together.
    if (premiere)
        text += QStringLiteral("<media><video><track><clipitem id=\"") + name + QStringLiteral("-clipitem\"><name>")
                + name + QStringLiteral("</name><duration>") + frames + QStringLiteral("</duration><rate><ntsc>") + ntsc
                + QStringLiteral("</ntsc><timebase>") + timebase + QStringLiteral("</timebase></rate>");
    text += QStringLiteral("<file id=\"") + name + QStringLiteral("1\"><name>") + name
            + QStringLiteral("1</name><pathurl>") + escapeXML(movieURL(source))
            + QStringLiteral("</pathurl><rate><timebase>") + timebase + QStringLiteral("</timebase><ntsc>") + ntsc
            + QStringLiteral("</ntsc></rate><duration>") + frames
            + QStringLiteral("</duration><timecode><rate><timebase>") + timebase + QStringLiteral("</timebase><ntsc>")
            + ntsc + QStringLiteral("</ntsc></rate><string>") + escapeXML(startTimecode)
            + QStringLiteral("</string><frame>") + number(timing.frameCountOfTimecode(startTimecode))
            + QStringLiteral("</frame><displayformat>") + dropFrameText(timing.dropFrame)
            + QStringLiteral("</displayformat><source>source</source></timecode>");
    // Both branches close the file element; the premiere one also closes clipitem, track, video
    // and media. The markers that follow are therefore children of the clip in either layout.
    text += premiere ? QStringLiteral("<media><video></video><audio></audio><audio></audio></media></file></clipitem>"
                                      "</track></video></media>")
                     : QStringLiteral("</file>");
    int k = 1;
    // The in value counts frames from the movie's beginning. The start timecode is not added,
    // unlike the marker starts in fcpxXMLEvent.
    for (int row : orderedRows(rows, source.editPoints.size()))
        text += QStringLiteral("<marker><name>Edit Point ") + QString::number(k++)
                + QStringLiteral(
                    "</name><color><alpha>0</alpha><red>255</red><green>0</green><blue>0</blue></color><in>")
                + number(source.frameCount(source.editPoints[size_t(row)]->qtTimeStart()))
                + QStringLiteral("</in><out>-1</out></marker>");
    text += QStringLiteral("</clip></xmeml>");
    return text;
}

QString fcpxXMLEvent(const EditListSource &source, const QList<int> &rows)
{
    const EditListTiming &timing = source.timing;
    const int64_t sf = timing.startTimecode.isEmpty() ? 0 : timing.frameCountOfTimecode(timing.startTimecode);
    TWLog::appendLog(QStringLiteral("timebase: %i, ntsc: %i, dropframe: %i, startframe: %i"),
                     timing.timebase,
                     int(timing.ntsc),
                     int(timing.dropFrame),
                     int(sf));
    // Seconds as rationals, rounded up to the timebase or to 48 kHz. Computed on integers: start = sf ÷ tb and
    // length = duration ÷ scale, so ceil(start × tb) = sf exactly, with no floating-point step that could
    // round a whole number up by one.
    const int64_t tb = std::max(timing.timebase, 1);
    // A scale below 1 becomes 1, as the timebase does above, because ceilDivide needs a positive
    // divisor.
    const int64_t scale = std::max<int64_t>(source.durationScale, 1);
    const QString videoStart = rational(sf, tb);
    // Multiplying before dividing keeps the part of a frame that decides the rounding. Duration
    // 6010 at scale 600 with timebase 25: 150250 ÷ 600 is 250 with a remainder, giving 251/25s.
    // The audio length on its finer grid is 480800/48000s.
    const QString videoLength = rational(ceilDivide(source.durationValue * tb, scale), tb);
    // One frame at timebase 30 is 1600 samples, so a start frame of 90 gives 144000/48000s, the
    // same 3 seconds as the video's 90/30s.
    const QString audioStart = rational(ceilDivide(sf * 48000, tb), 48000);
    const QString audioLength = rational(ceilDivide(source.durationValue * 48000, scale), 48000);
    const QString markerLength = rational(1, tb);
    const QString name = escapeXML(source.movieName());
    const QString format = dropFrameText(timing.dropFrame);

    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><!DOCTYPE fcpxml>"
                                  "<fcpxml version=\"1.1\">");
    text += QStringLiteral("<project name=\"") + name + QStringLiteral("\"><resources>");
    text += QStringLiteral("<asset id=\"r1\" name=\"") + name + QStringLiteral("\" src=\"")
            + escapeXML(movieURL(source)) + QStringLiteral("\" duration=\"") + videoLength
            + QStringLiteral("\" hasVideo=\"1\" hasAudio=\"") + QString::number(source.hasSound ? 1 : 0)
            + QStringLiteral("\" audioSources=\"1\" audioChannels=\"2\" audioRate=\"48000\"/></resources>");
    // The clip and its video share one offset, start and length. Using the movie's start as their
    // start puts them on the same clock as the markers below.
    text += QStringLiteral("<clip name=\"") + name + QStringLiteral("\" offset=\"") + videoStart
            + QStringLiteral("\" start=\"") + videoStart + QStringLiteral("\" duration=\"") + videoLength
            + QStringLiteral("\" tcFormat=\"") + format + QStringLiteral("\"><video ref=\"r1\" offset=\"") + videoStart
            + QStringLiteral("\" start=\"") + videoStart + QStringLiteral("\" duration=\"") + videoLength
            + QStringLiteral("\">");
    // The audio is nested in the video element, so it has to be written before that element
    // closes.
    text += QStringLiteral("<audio lane=\"-1\" ref=\"r1\" offset=\"") + audioStart + QStringLiteral("\" start=\"")
            + audioStart + QStringLiteral("\" duration=\"") + audioLength + QStringLiteral("\" role=\"dialogue\"/>");
    text += QStringLiteral("</video>");
    int k = 1;
    for (int row : orderedRows(rows, source.editPoints.size())) {
        const platform::MovieTime time = source.editPoints[size_t(row)]->qtTimeStart();
        const int64_t markerScale = std::max<int64_t>(time.timeScale, 1);
        // Point times count from the movie's beginning, so sf moves them onto the clip's clock.
        // With sf 90000, timebase 25 and time 1210 at scale 600, 30250 ÷ 600 rounds up to 51 and
        // the marker starts at 90051/25s.
        const int64_t markerStart = sf + ceilDivide(time.timeValue * tb, markerScale);
        text += QStringLiteral("<marker start=\"") + rational(markerStart, tb) + QStringLiteral("\" duration=\"")
                + markerLength + QStringLiteral("\" value=\"Edit Point ") + QString::number(k++)
                + QStringLiteral("\"/>");
    }
    text += QStringLiteral("</clip></project></fcpxml>");
    return text;
}

QString editDecisionList(const EditListSource &source, const QList<int> &rows)
{
    const EditListTiming &timing = source.timing;
    logTiming(timing);
    const QString crlf = QStringLiteral("\r\n");
    const QFileInfo file(source.moviePath);
    QString text = QStringLiteral("TITLE: ") + file.completeBaseName().toUpper() + crlf;
    text += QStringLiteral("FCM: ") + (timing.dropFrame ? QString() : QStringLiteral("NON-"))
            + QStringLiteral("DROP FRAME") + crlf + crlf;
    const QString clipName = file.fileName().toUpper();
    // The record side starts at one hour whatever the movie's own start. The count is taken with
    // the movie's timing, because the same timecode is a different number of frames at another
    // timebase.
    const int64_t recordStart = timing.frameCountOfTimecode(QStringLiteral("01:00:00:00"));
    const int64_t movieLength = source.lengthInFrames();
    const auto recordTimecode = [&](int64_t frame) {
        return TWTimecode::timecodeFromFrameCount(frame, timing.timebase, timing.ntsc, timing.dropFrame, recordStart);
    };
    // With no edit points this wraps to the largest size_t, but then orderedRows returns no rows
    // and the value is not used.
    const size_t last = source.editPoints.size() - 1;
    // r is the record position in frames after recordStart. Each event begins where the previous
    // one ended, so points left out leave no gap. With points at frames 0, 100 and 250, a length
    // of 400 and rows 0 and 2, the events are recorded from 0 to 100 and from 100 to 250.
    int64_t r = 0;
    int k = 1;
    for (int row : orderedRows(rows, source.editPoints.size())) {
        const TWEditPoint &point = *source.editPoints[size_t(row)];
        const int64_t s = source.frameCount(point.qtTimeStart());
        // These two ends hold for the last point of the list, whose edit runs to the end of the
        // movie.
        int64_t e = movieLength;
        QString sourceOut = source.endTimecode();
        // The end comes from the following point of the whole list, exported or not, so leaving
        // out a row does not lengthen the one before it. The points have to be in time order,
        // otherwise e is less than s and the record position runs backwards.
        if (size_t(row) != last) {
            const TWEditPoint &next = *source.editPoints[size_t(row) + 1];
            e = source.frameCount(next.qtTimeStart());
            sourceOut = next.timecode();
        }
        // Outs are exclusive: the next event is recorded from this one's record out.
        const int64_t recordOut = r - s + e;
        // Event numbers are padded to three digits, as in 001. The source in and out are timecode
        // texts; only the record pair is computed from frame counts.
        text += QStringLiteral("%1").arg(k++, 3, 10, QLatin1Char('0')) + QStringLiteral("        AX AA/V  C       ")
                + point.timecode() + QLatin1Char(' ') + sourceOut + QLatin1Char(' ') + recordTimecode(r)
                + QLatin1Char(' ') + recordTimecode(recordOut) + QStringLiteral("  ") + crlf;
        text += QStringLiteral("* FROM CLIP NAME:  ") + clipName + crlf + crlf;
        r = recordOut;
    }
    return text;
}

QString avidLogExchange(const EditListSource &source, const QList<int> &rows)
{
    const EditListTiming &timing = source.timing;
    logTiming(timing);
    const QString name = source.movieName();
    // Timebases 25 and 24 are written as they are, and the rest, 30 included, as 29.97. The video
    // format below is PAL for 25 and NTSC otherwise, 24 included.
    const QString rate = timing.timebase == 25   ? QStringLiteral("25")
                         : timing.timebase == 24 ? QStringLiteral("24")
                                                 : QStringLiteral("29.97");
    QString text = QStringLiteral("Heading\nFIELD_DELIM\tTABS\nVIDEO_FORMAT\t")
                   + (timing.timebase == 25 ? QStringLiteral("PAL") : QStringLiteral("NTSC"))
                   + QStringLiteral("\nFPS\t") + rate + QStringLiteral("\nTAPE\t") + name
                   + QStringLiteral("\n\nColumn\nName\tTracks\tStart\tEnd\tMark IN\tMark OUT\n\nData\n");
    const size_t last = source.editPoints.size() - 1;
    int k = 1;
    for (int row : orderedRows(rows, source.editPoints.size())) {
        // As in editDecisionList, an edit ends at the next point of the whole list, and the last
        // one at endTimecode().
        const QString end = size_t(row) == last ? source.endTimecode() : source.editPoints[size_t(row) + 1]->timecode();
        text += name + QStringLiteral(" Edit ") + QString::number(k++) + QStringLiteral("\tVA1A2\t")
                + source.editPoints[size_t(row)]->timecode() + QLatin1Char('\t') + end + QLatin1Char('\n');
    }
    return text;
}

QString csvOutput(const EditListSource &source, const QList<int> &rows)
{
    QString text = QStringLiteral("Edit Point\n");
    for (int row : orderedRows(rows, source.editPoints.size()))
        text += QLatin1Char('"') + source.editPoints[size_t(row)]->timecode() + QStringLiteral("\"\n");
    return text;
}

QString textOutput(const EditListSource &source, const QList<int> &rows)
{
    QString text;
    for (int row : orderedRows(rows, source.editPoints.size()))
        text += source.editPoints[size_t(row)]->timecode() + QLatin1Char('\n');
    return text;
}

QString textForFormat(ExportFormat format, const EditListSource &source, const QList<int> &rows)
{
    QString text;
    QString label;
    // Without a default case, a compiler can warn about an ExportFormat value that has no branch.
    // The movie formats return before the log call, and their null string lets a caller tell them
    // from an empty list.
    switch (format) {
    case ExportFormat::FCPXMLMarkers:
    case ExportFormat::PremiereXMLMarkers:
        text = fcpXMLMarkers(source, rows, format == ExportFormat::PremiereXMLMarkers);
        label = QStringLiteral("FCP XML markers: %@");
        break;
    case ExportFormat::FCPXEvent:
        text = fcpxXMLEvent(source, rows);
        label = QStringLiteral("FCPX event: %@");
        break;
    case ExportFormat::AvidLogExchange:
        text = avidLogExchange(source, rows);
        label = QStringLiteral("ALE: %@");
        break;
    case ExportFormat::EditDecisionList:
        text = editDecisionList(source, rows);
        label = QStringLiteral("EDL: %@");
        break;
    case ExportFormat::FCPMarkerList:
        text = fcpMarkerList(source, rows);
        label = QStringLiteral("FCP marker list: %@");
        break;
    case ExportFormat::AvidLocatorList:
        text = avidLocatorList(source, rows);
        label = QStringLiteral("Avid locator list: %@");
        break;
    case ExportFormat::CSV:
        text = csvOutput(source, rows);
        label = QStringLiteral("CSV: %@");
        break;
    case ExportFormat::Text:
        text = textOutput(source, rows);
        label = QStringLiteral("Text: %@");
        break;
    case ExportFormat::SelfContainedMovies:
    case ExportFormat::ReferenceMovies:
        return QString();
    }
    // The label is the log's format string, so each case that reaches this call has to set one.
    TWLog::appendLog(label, text);
    // An empty list is still a text (an empty file), never a null one.
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace editlists

} // namespace pellorin
