#pragma once

#include "PellorinFrame.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace pellorin {

// The movie's timing as the edit lists use it, from the two answers of Lumtick asked at each export:
// "-timing" ("<timebase> <ntsc> <dropframe>"; anything but three fields gives 30, NTSC, drop frame) and
// "-tcfromtime 0" ("<frame> <timecode>"; fewer than two fields: no start timecode).
struct EditListTiming
{
    int timebase = 30;
    bool ntsc = true;
    bool dropFrame = true;
    // The timecode of the movie's first frame, trimmed; empty when Lumtick gave none.
    QString startTimecode;

    static EditListTiming fromLumtickReplies(const QString &timingReply, const QString &startReply);
    // The frame count of a timecode with this timing and start frame 0.
    int64_t frameCountOfTimecode(const QString &timecode) const;
};

// Everything an edit list is made of; the lists are pure functions of it and of the rows to export.
struct EditListSource
{
    QString moviePath;
    // The whole edit-point list (an edit ends where the next one of the list begins, whichever are exported).
    EditPointList editPoints;
    // The timecode of the last record of the sorted frame list; empty when there are no frames.
    QString lastFrameTimecode;
    // The movie's duration and its frame rate (frame counts of movie times: value ÷ scale × rate, rounded).
    int64_t durationValue = 0;
    int32_t durationScale = 0;
    double frameRate = 0.0;
    bool hasSound = false;
    int xmemlVersion = 5;
    EditListTiming timing;

    // The movie file's name without its extension.
    QString movieName() const;
    int64_t frameCount(const platform::MovieTime &time) const;
    int64_t lengthInFrames() const;
    // Where the edit of the last edit point ends: the timecode one frame after the last frame (an exclusive
    // out, as the other edits' outs are); without frames, the timecode of the movie's length.
    QString endTimecode() const;
};

// The eleven export formats of the panel, in the pop-up's order (the index is what "lastExport" stores).
enum class ExportFormat {
    SelfContainedMovies = 0,
    ReferenceMovies,
    FCPXMLMarkers,
    PremiereXMLMarkers,
    FCPXEvent,
    AvidLogExchange,
    EditDecisionList,
    FCPMarkerList,
    AvidLocatorList,
    CSV,
    Text,
};
constexpr int kExportFormatCount = 11;

struct ExportFormatItem
{
    QString title;
    QStringList fileTypes;
};
// The pop-up's items: title and the file types the panel allows for it.
const QList<ExportFormatItem> &exportFormatItems();

// The edit lists. Rows are indexes into source.editPoints, visited in ascending order (repeats and rows out of
// range are ignored); exported points are numbered from 1. Texts go into files as UTF-8 (ASCII text is the
// same bytes); names in the XML formats are escaped.
namespace editlists {
QString fcpMarkerList(const EditListSource &source, const QList<int> &rows);
QString avidLocatorList(const EditListSource &source, const QList<int> &rows);
QString fcpXMLMarkers(const EditListSource &source, const QList<int> &rows, bool premiere = false);
QString fcpxXMLEvent(const EditListSource &source, const QList<int> &rows);
QString editDecisionList(const EditListSource &source, const QList<int> &rows);
QString avidLogExchange(const EditListSource &source, const QList<int> &rows);
QString csvOutput(const EditListSource &source, const QList<int> &rows);
QString textOutput(const EditListSource &source, const QList<int> &rows);

// The text of a list format (FCPXMLMarkers to Text), written to the log with the format's label; a null
// string for the movie formats.
QString textForFormat(ExportFormat format, const EditListSource &source, const QList<int> &rows);

// & < > " ' as entities, for XML text and attribute values alike.
QString escapeXML(const QString &text);
} // namespace editlists

} // namespace pellorin
