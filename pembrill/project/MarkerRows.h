#pragma once

// The rows of Pembrill's report lists and the rules of marker rows that need no document: marker colours, the flag
// tags and custom fields carried in a marker's comment, the timing of a sequence, a row's timecodes, the carrying
// over of an in point between a sequence and a clip, and the identifier form of a custom marker field.
//
// A row is a keyed record shared by the full list and the rows on show; its keys are the column identifiers. XML
// elements sit in it as platform::XMLNode values ("markerElement", "sequence", "clip", "effectElement"). Every
// function here is pure and may be called from any thread.

#include "XMLTree.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace pembrill {

using ReportRow = std::shared_ptr<QVariantMap>;
using ReportRows = QList<ReportRow>;

namespace markers {

// The colour numbers 0 to 7 and their names ("Red" ... "Pink").
QString colorName(int colorIndex);
// The number of a colour name, in any letter case; 0 (Red) for any other name.
int colorIndexForName(const QString &name);
// The number of the four components, on an exact match only; 0 otherwise.
int colorIndexForComponents(int alpha, int red, int green, int blue);
// Red, green and blue of a colour number; a number outside 1 to 7 is Red.
void componentsForColorIndex(int colorIndex, int *red, int *green, int *blue);

// The comment of a marker as a row holds it: the flag keys ("chapter", "compression", "scoring" with 1), every
// custom field identifier with its value, and "comment", the text left over.
QVariantMap parseComment(const QString &comment);
// The comment text to write into the element for an edit of the key: the row's comment (or the value, for the key
// "comment") with the flag tags put in front and the custom fields appended.
QString commentForEdit(const QVariantMap &row, const QString &key, const QString &value);

// The timing of a sequence as rows keep it: "ntsc", "dropFrame", "timebase", "startFrame".
QVariantMap sequenceTiming(const platform::XMLNode &sequence);

// The keys of the clip a marker lies in: "clip", "clipName" and, when the clip has them, "clipID" and "clipUUID".
QVariantMap clipContext(const platform::XMLNode &clip);
// The clip keys a row may hold, "clipIndex" included.
const QStringList &clipKeys();
// Sets the row's "parent" and "parentType": the name of its clip and "clip" when it lies in a clip, else the name
// of its sequence and "sequence"; neither when it has no sequence or clip.
void setParent(QVariantMap &row);

// Timecode of a frame count counted from the row's start frame, with the row's timing; and back.
QString timecodeFromFrameCount(qint64 frameCount, const QVariantMap &row);
qint64 frameCountFromTimecode(const QString &timecode, const QVariantMap &row);
// The in point as timecode, and the duration ("00:00:00:00" without an out point).
QString inTimecode(const QVariantMap &row);
QString durationTimecode(const QVariantMap &row);

// The in point of a marker moved into a new container ("sequence" or "clip"), as decimal text.
QString inPointForObject(const QVariantMap &row, const platform::XMLNode &newParent, const QString &type);

// The identifier of a custom marker field for its title.
QString formatMarkerFieldName(const QString &text);

// The text of the element's first child of the name (its text nodes joined); null without such a child or text.
// The same as the query "./<name>[1]/text()", without building a query.
QString childText(const platform::XMLNode &element, const QString &name);
// The element's first child element of the name, or null.
platform::XMLNode firstChild(const platform::XMLNode &element, const QString &name);

// Integer of a text, leniently (leading sign and digits; 0 for none).
qint64 integerValue(const QString &text);

} // namespace markers

// An XML element of a row.
platform::XMLNode rowNode(const QVariantMap &row, const QString &key);
inline platform::XMLNode rowNode(const ReportRow &row, const QString &key)
{
    return row ? rowNode(*row, key) : platform::XMLNode();
}
inline QVariant nodeValue(const platform::XMLNode &node)
{
    return QVariant::fromValue(node);
}

} // namespace pembrill
