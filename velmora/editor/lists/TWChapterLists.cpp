/*
 * Converts chapter lists between Chapter values and the bytes of several list formats. Export
 * builds the whole text in memory, one line per chapter, encodes it as UTF-16 and passes it to the
 * file writer. Import goes the other way: importKindForPath picks the kind, then
 * chapterRecordsFromData decodes the bytes, splits them into rows of fields, takes name and time
 * by position and rewrites each time through shiftedTimecode. The caller's relativeHour is the
 * only state shared between rows, so row order matters.
 */
#include "TWChapterLists.h"

#include "SafeFile.h"
#include "TWListCsv.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringConverter>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QVariantMap>

namespace {

// Tab-separated lines cannot hold a tab or a line break inside a field.
QString flattenedName(const QString &name)
{
    QString flat = name;
    flat.replace(QLatin1Char('\t'), QLatin1Char(' '));
    flat.replace(QLatin1Char('\r'), QLatin1Char(' '));
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return flat;
}

QString exportLine(const TWChapterLists::Chapter &chapter, int formatIndex)
{
    // An extra tab in the name would change the field count, and import drops tab-separated rows
    // whose count is off. CSV uses the unflattened name because a quoted field can hold such
    // characters.
    const QString name = flattenedName(chapter.name);
    switch (formatIndex) {
    case TWChapterLists::ExportFinalCutProMarkers:
        // Seven fields with an empty comment; import finds the name at index 2 and the time at
        // index 4. The two-argument arg fills both places in one pass, so a name containing "%2"
        // stays as it is.
        return QStringLiteral("Sequence 1\tSequence\t%1\t\t%2\t00:00:00:00\tRed\n").arg(name, chapter.timecode);
    case TWChapterLists::ExportAvidLocators:
        return QStringLiteral("Velmora\t%1\tV1\tred\t%2\n").arg(chapter.timecode, name);
    case TWChapterLists::ExportDVDStudioProChapters:
        return QStringLiteral("%1 %2\n").arg(chapter.timecode, name);
    case TWChapterLists::ExportCSV:
        return TWListCsv::quoteField(chapter.timecode) + QLatin1Char(',') + TWListCsv::quoteField(chapter.name)
               + QLatin1Char('\n');
    case TWChapterLists::ExportText:
        return QStringLiteral("%1\t%2\n").arg(chapter.timecode, name);
    default:
        return {};
    }
}

} // namespace

QByteArray TWChapterLists::exportData(const QList<Chapter> &chapters, int formatIndex)
{
    QString text;
    if (formatIndex == ExportFinalCutProMarkers)
        text = QStringLiteral("Name\tType\tMarker Name\tComment\tStart\tDuration\tColor\n");
    else if (formatIndex == ExportCSV)
        text = QStringLiteral("Timecode,Name\n");
    for (const Chapter &chapter : chapters)
        text += exportLine(chapter, formatIndex);
    // The byte-order mark is what lets decodeListText recognise this as UTF-16; without it the
    // bytes would be read as UTF-8.
    QStringEncoder encoder(QStringConverter::Utf16, QStringConverter::Flag::WriteBom);
    return encoder.encode(text);
}

bool TWChapterLists::writeChapterList(const QString &path,
                                      const QList<Chapter> &chapters,
                                      int formatIndex,
                                      QString *errorText)
{
    return platform::SafeFile::write(path, exportData(chapters, formatIndex), errorText);
}

TWChapterLists::ImportKind TWChapterLists::importKindForPath(const QString &path,
                                                             const QString &hfsType,
                                                             int popupIndex)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == QLatin1String("mov") || extension == QLatin1String("qt") || extension == QLatin1String("mp4")
        || extension == QLatin1String("m4v") || hfsType == QLatin1String("MooV"))
        return ImportMovie;
    if (extension == QLatin1String("fcpxml"))
        return ImportFinalCutProXML;
    if (extension == QLatin1String("csv"))
        return ImportCSV;
    // Reached only when neither the extension nor the HFS type decides. These indexes are the
    // import pop-up's own and differ from ExportFormat: Avid locators are 2 here and 1 there.
    switch (popupIndex) {
    case 0:
    case 1:
    case 4:
        return ImportFinalCutProMarkers;
    case 2:
        return ImportAvidLocators;
    case 3:
        return ImportDVDStudioProChapters;
    case 5:
        return ImportCSV;
    case 6:
        return ImportText;
    default:
        return ImportNothing;
    }
}

QString TWChapterLists::decodeListText(const QByteArray &data)
{
    const std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(data);
    if (encoding.has_value() && *encoding != QStringConverter::Utf8) {
        QStringDecoder decoder(*encoding); // skips the byte-order mark
        return decoder.decode(data);
    }
    QStringDecoder decoder(QStringConverter::Utf8);
    return decoder.decode(data);
}

QString TWChapterLists::shiftedTimecode(const QString &timecode, int &relativeHour)
{
    QStringList parts = timecode.split(QRegularExpression(QStringLiteral("[:;]")));
    const int hour = parts.isEmpty() ? 0 : parts.first().toInt();
    int newHour = 0;
    // With relativeHour at -1, "01:00:10:00" makes 1 the base and gives "00:00:10:00";
    // "03:30:00:00" then gives "02:30:00:00". An hour below the base, as in "00:15:00:00", is kept
    // unchanged.
    if (relativeHour == -1)
        relativeHour = hour;
    else if (hour == relativeHour)
        newHour = 0;
    else if (relativeHour < hour)
        newHour = hour - relativeHour;
    else
        newHour = hour;
    // The old hour goes and the other parts stay as text, so their leading zeros survive.
    if (!parts.isEmpty())
        parts.removeFirst();
    const QString prefix = newHour < 10 ? QStringLiteral("0") : QString();
    return prefix + QString::number(newHour) + QLatin1Char(':') + parts.join(QLatin1Char(':'));
}

QVariantList TWChapterLists::chapterRecordsFromData(const QByteArray &data, ImportKind kind, int &relativeHour)
{
    QVariantList records;
    const QString text = decodeListText(data);
    QList<QStringList> rows;
    qsizetype firstRow = 0;
    if (kind == ImportCSV) {
        rows = TWListCsv::records(text);
        firstRow = 1;
    } else if (kind == ImportFinalCutProMarkers || kind == ImportAvidLocators || kind == ImportText) {
        // A final line feed leaves a last row with one empty field, which the field counts below
        // reject.
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (const QString &line : lines)
            rows.append(line.split(QLatin1Char('\t')));
        firstRow = kind == ImportFinalCutProMarkers ? 1 : 0;
    } else if (kind == ImportDVDStudioProChapters) {
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (const QString &line : lines)
            rows.append(line.split(QLatin1Char(' ')));
    } else {
        return records;
    }
    // Kinds with a header need at least one row after it; the others go straight to the loop.
    if (firstRow == 1 && rows.size() < 2)
        return records;

    // A row that does not fit its kind is skipped before shiftedTimecode runs, so it can neither
    // set nor use the base hour.
    for (qsizetype index = firstRow; index < rows.size(); ++index) {
        const QStringList &fields = rows.at(index);
        QString name;
        QString time;
        if (kind == ImportFinalCutProMarkers) {
            if (fields.size() != 7 || fields.at(1) != QLatin1String("Sequence"))
                continue;
            name = fields.at(2);
            time = fields.at(4);
        } else if (kind == ImportAvidLocators) {
            if (fields.size() != 5)
                continue;
            name = fields.at(4);
            time = fields.at(1);
        } else if (kind == ImportDVDStudioProChapters) {
            if (fields.size() < 2)
                continue;
            // Splitting at spaces also cut the name apart: "00:01:00:00 My first scene" gives four
            // fields, and those after the first are joined back to "My first scene".
            name = fields.mid(1).join(QLatin1Char(' '));
            time = fields.at(0);
        } else if (kind == ImportCSV) {
            if (fields.size() != 2)
                continue;
            name = fields.at(1);
            time = fields.at(0);
        } else {
            if (fields.size() != 2)
                continue;
            name = fields.at(1);
            time = fields.at(0);
        }
        QVariantMap record;
        record.insert(QStringLiteral("name"), name);
        record.insert(QStringLiteral("startTimecode"), shiftedTimecode(time, relativeHour));
        records.append(record);
    }
    return records;
}
