// Marker list files: the project's markers written as a Final Cut Pro marker list or an Avid locator list, and
// lists (and Final Cut Pro X projects) read into the project as new markers.

#include "MyDocumentEdits.h"

#include "SafeFile.h"
#include "TWFCPXMLParser.h"
#include "TWLog.h"
#include "TWMarkerListParser.h"
#include "TWTimecode.h"

#include <QFileInfo>

namespace pembrill {

namespace {

// A field of a list line: a tab or line break inside it would split the line, so each becomes a space.
QString listField(QString text)
{
    // The loop changes the function's own by-value copy, so the caller's text stays as it was.
    // Characters are swapped one for one: a "\r\n" pair becomes two spaces.
    for (QChar &c : text) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

// Gives a bare file name, with no folder. Only the last suffix is dropped: "/jobs/Show.v2.xml"
// gives "Show.v2 Markers.txt".
QString MyDocumentEdits::proposedMarkerListName(const QString &documentPath)
{
    return QFileInfo(documentPath).completeBaseName() + QStringLiteral(" Markers.txt");
}

// Writes one line per row of the full marker array, not of the table, so a colour filter doesn't
// shorten the list. Any kind other than "fcp" gets the locator layout, which has no heading line.
QString MyDocumentEdits::markerListText(const QString &kind) const
{
    const bool fcp = kind == QLatin1String("fcp");
    QString text = fcp ? QStringLiteral("Name\tType\tMarker Name\tComment\tStart\tDuration\tColor\n") : QString();
    for (const ReportRow &row : markerArray()) {
        const QString name = listField(row->value(QStringLiteral("name")).toString());
        // Trimming comes before the replacement, so line breaks at the ends vanish and only inner
        // ones turn into spaces.
        const QString comment = listField(row->value(QStringLiteral("comment")).toString().trimmed());
        const QString start = markers::inTimecode(*row);
        if (!fcp) {
            // The three-argument arg() fills all places in one pass, so a "%2" typed into a
            // marker's name stays plain text.
            text += QStringLiteral("%1\t%2\tV1\tred\t%3\n").arg(name, start, comment);
            continue;
        }
        QString parent = QStringLiteral("Sequence 1");
        QString type = QStringLiteral("Sequence");
        // The clip is asked first because the row of a marker in a clip can carry a sequence name
        // as well. With neither key, the defaults above stand.
        if (row->contains(QStringLiteral("clipName"))) {
            parent = row->value(QStringLiteral("clipName")).toString();
            type = QStringLiteral("Clip");
        } else if (row->contains(QStringLiteral("sequenceName"))) {
            parent = row->value(QStringLiteral("sequenceName")).toString();
        }
        const QStringList fields = {listField(parent),
                                    type,
                                    name,
                                    comment,
                                    start,
                                    markers::durationTimecode(*row),
                                    markers::colorName(row->value(QStringLiteral("color")).toInt())};
        text += fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}

// Returns false on a failed write, with the reason logged and, if errorText isn't null, passed
// back through it.
bool MyDocumentEdits::exportMarkerList(const QString &kind, const QString &path, QString *errorText) const
{
    QString error;
    if (platform::SafeFile::write(path, markerListText(kind).toUtf8(), &error))
        return true;
    TWLog::appendLog(QStringLiteral("Error saving %@ marker list: %@"), kind, error);
    if (errorText)
        *errorText = error;
    return false;
}

int MyDocumentEdits::importMarkerLists(const QString &kind, const QStringList &paths)
{
    // The tree must be ready before anything is read, since each record ends as a new element in
    // it.
    if (refuseWhileBusy())
        return 0;
    QVariantList records;
    for (const QString &path : paths) {
        if (kind == QLatin1String("fcpx")) {
            for (const QVariant &record : TWFCPXMLParser::markersFromXMLFile(path, true)) {
                // A marker without a value gives an empty record.
                if (!record.toMap().isEmpty())
                    records.append(record);
            }
        } else {
            // A file whose parser gives no list is passed over, and the remaining paths are still
            // read.
            const std::optional<QVariantList> list = kind == QLatin1String("avid")
                                                         ? TWMarkerListParser::avidLocatorListFromFile(path)
                                                         : TWMarkerListParser::fcpMarkerListFromFile(path);
            if (list)
                records += *list;
        }
    }
    // -1 means that the files held no records; 0 means that the edit was refused or that no record
    // could be placed.
    if (records.isEmpty())
        return -1;
    int added = 0;
    for (const QVariant &value : std::as_const(records)) {
        const QVariantMap record = value.toMap();
        // Seven strings select the overload that takes timecodes. It returns null for a record it
        // can't place, so the count can be lower than the number of records.
        if (addMarkerWithName(record.value(QStringLiteral("name")).toString(),
                              record.value(QStringLiteral("startTimecode")).toString(),
                              record.value(QStringLiteral("durationTimecode")).toString(),
                              record.value(QStringLiteral("comment")).toString(),
                              record.value(QStringLiteral("color")).toString(),
                              record.value(QStringLiteral("parentName")).toString(),
                              record.value(QStringLiteral("parentType")).toString()))
            ++added;
    }
    return added;
}

} // namespace pembrill
