/*
 * Turns rows of values into an HTML table and puts such rows in order. A print starts with
 * columnList, whose records come back to generateHTML with their ticks; that keeps the ticked ones
 * and asks cellText for each cell, which in turn uses the timecode functions for marker rows. Text
 * from rows, columns and settings is escaped at the point where it enters the HTML. Sorting stands
 * apart: sortedRows returns a reordered copy and leaves its input alone.
 */
#include "ProjectReport.h"

#include "MarkerPresets.h"
#include "TWTimecode.h"
#include "TextValues.h"
#include "XMLTree.h"

#include <QUrl>

#include <algorithm>

namespace pembrill {

namespace {

// Text from the project or the settings as HTML text: "&", "<", ">" and the double quote as references.
QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// Row values may be numbers or strings of digits, so both are accepted. A key missing from the row
// gives an invalid value, which counts as 0.
qint64 integerOf(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QString)
        return platform::integerValue(value.toString());
    return value.toLongLong();
}

bool isNode(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<platform::XMLNode>();
}

// The text of a value as the report prints it.
QString textOf(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QDateTime)
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // QVariant's own text for a bool would be "true" or "false", so the digits are chosen here.
    if (value.metaType().id() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return value.toString();
}

// The text must already be HTML, as only the image address is escaped here. Without an image
// function or a path the text is returned alone; the function is tested first because calling an
// empty std::function throws.
QString withImage(const ProjectReport::Settings &settings, const QString &imageName, const QString &text)
{
    const QString path = settings.imagePath ? settings.imagePath(imageName) : QString();
    if (path.isEmpty())
        return text;
    return QStringLiteral("<img src=\"%1\" /> %2").arg(escaped(QUrl::fromLocalFile(path).toString()), text);
}
} // namespace

QList<ProjectReport::Column> ProjectReport::columnList(const QList<Column> &tableColumns)
{
    QList<Column> list;
    for (const Column &column : tableColumns) {
        if (column.title.isEmpty())
            continue;
        Column record = column;
        // The size counts only titled columns taken so far, so untitled ones use up no tick. From
        // "", "Name", "In", "Out", "Color" the ticks go to Name, In and Out. Any tick the column
        // came with is overwritten.
        record.selected = list.size() < 3;
        list.append(record);
    }
    return list;
}

QString ProjectReport::markerInTimecode(const QVariantMap &row)
{
    return TWTimecode::timecodeFromFrameCount(integerOf(row.value(QStringLiteral("in"))),
                                              int(integerOf(row.value(QStringLiteral("timebase")))),
                                              row.value(QStringLiteral("ntsc")).toBool(),
                                              row.value(QStringLiteral("dropFrame")).toBool(),
                                              integerOf(row.value(QStringLiteral("startFrame"))));
}

QString ProjectReport::markerDurationTimecode(const QVariantMap &row)
{
    const qint64 out = integerOf(row.value(QStringLiteral("out")));
    if (out < 0)
        return QStringLiteral("00:00:00:00");
    // The start frame is passed as 0 because a length does not depend on where the sequence
    // begins: in 100 and out 148 give 48 frames, two seconds at a timebase of 24.
    return TWTimecode::timecodeFromFrameCount(out - integerOf(row.value(QStringLiteral("in"))),
                                              int(integerOf(row.value(QStringLiteral("timebase")))),
                                              row.value(QStringLiteral("ntsc")).toBool(),
                                              row.value(QStringLiteral("dropFrame")).toBool(),
                                              0);
}

// Works out a general text first; for the marker table, some columns then wrap that text or
// replace it. The result is HTML, so callers must not escape it again.
QString ProjectReport::cellText(Table table, const Column &column, const QVariantMap &row, const Settings &settings)
{
    const QString &id = column.identifier;
    QVariant value = id.isEmpty() ? QVariant() : row.value(id);
    // A node has no printable text of its own, so the name stored beside it in the row is printed
    // instead.
    if (isNode(value)) {
        if (id == QLatin1String("sequence"))
            value = row.value(QStringLiteral("sequenceName"));
        else if (id == QLatin1String("clip"))
            value = row.value(QStringLiteral("clipName"));
    }
    QString text;
    // A column that is both check box and pop-up is printed as a pop-up, by its value. For a plain
    // check box only 1 gives "Yes", so a missing value prints "No" and never "Unknown".
    if (column.checkBox && !column.popUp) {
        text = integerOf(value) == 1 ? QStringLiteral("Yes") : QStringLiteral("No");
    } else if (!value.isValid() || value.isNull()) {
        // A row without a sequence or clip leaves that cell blank, where other columns print
        // "Unknown".
        if (id != QLatin1String("sequence") && id != QLatin1String("clip"))
            text = QStringLiteral("Unknown");
    } else {
        text = escaped(textOf(value));
    }
    if (table != Table::Markers)
        return text;

    if (id == QLatin1String("name")) {
        const QString colorName = MarkerPresets::colorNameForNumber(int(integerOf(row.value(QStringLiteral("color")))));
        text = withImage(settings, QStringLiteral("marker-") + colorName.toLower(), text);
        if (settings.printColorLabels) {
            const QString label = MarkerPresets::printLabel(settings.markerLabels, colorName);
            if (!label.isEmpty())
                text += QStringLiteral(" (%1)").arg(escaped(label));
        }
    } else if (id == QLatin1String("in")) {
        text = markerInTimecode(row);
    } else if (id == QLatin1String("out")) {
        text = markerDurationTimecode(row);
    } else if (id == QLatin1String("parent")) {
        const bool clip = row.value(QStringLiteral("parentType")).toString() == QLatin1String("clip");
        text = withImage(settings, clip ? QStringLiteral("clip") : QStringLiteral("sequence"), text);
    }
    return text;
}

std::optional<QString> ProjectReport::generateHTML(
    Table table, const QList<Column> &columns, const QVariantList &rows, const Settings &settings, bool wholeDocument)
{
    if (rows.isEmpty())
        return std::nullopt;
    QString html;
    if (wholeDocument)
        html += QStringLiteral(
            "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">"
            "<html><head><style>body {margin: 0 0 0 0; padding: 0; font: 14px 'Lucida Grande', Geneva, Arial, "
            "Verdana, sans-serif; color: #000;} table {width:100%;} th {text-align:left;} td {padding:7px;}"
            "</style></head><body>");
    html += QStringLiteral("<h1>%1</h1>").arg(escaped(settings.title));
    switch (table) {
    case Table::Markers:
        html += QStringLiteral("<h2>Markers</h2>");
        break;
    case Table::Effects:
        html += QStringLiteral("<h2>Effects</h2>");
        break;
    case Table::Media:
        html += QStringLiteral("<h2>Media</h2>");
        break;
    }
    QList<Column> printed;
    for (const Column &column : columns) {
        // The title is tested again because the columns need not come from columnList. Filtering
        // once into a list keeps the headings and cells in step.
        if (column.selected && !column.title.isEmpty())
            printed.append(column);
    }
    html += QStringLiteral("<table><thead>");
    for (const Column &column : printed)
        html += QStringLiteral("<th>%1</th>").arg(escaped(column.title));
    html += QStringLiteral("</thead><tbody>");
    for (const QVariant &value : rows) {
        const QVariantMap row = value.toMap();
        html += QStringLiteral("<tr>");
        for (const Column &column : printed)
            html += QStringLiteral("<td>%1</td>").arg(cellText(table, column, row, settings));
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</tbody></table>");
    if (wholeDocument)
        html += QStringLiteral("</body></html>");
    return html;
}

// Each side may be a whole row or a bare value. For a row the start frame is added, so in 10 with
// start 86400 counts as 86410 and comes after in 100 with start 0. The sides are compared and not
// subtracted, as a 64-bit difference might not fit the int result.
int ProjectReport::compareIntegersFromString(const QVariant &a, const QVariant &b, const QString &column)
{
    const auto side = [&column](const QVariant &value) {
        if (value.metaType().id() == QMetaType::QVariantMap) {
            const QVariantMap row = value.toMap();
            const QString key = column == QLatin1String("in") ? QStringLiteral("in") : QStringLiteral("out");
            return integerOf(row.value(key)) + integerOf(row.value(QStringLiteral("startFrame")));
        }
        return integerOf(value);
    };
    const qint64 left = side(a);
    const qint64 right = side(b);
    return left < right ? -1 : left > right ? 1 : 0;
}

QVariantList ProjectReport::sortedRows(const QVariantList &rows, const QString &column, bool descending)
{
    QVariantList sorted = rows;
    if (column == QLatin1String("in") || column == QLatin1String("out")) {
        std::stable_sort(sorted.begin(), sorted.end(), [&column](const QVariant &a, const QVariant &b) {
            return compareIntegersFromString(a, b, column) < 0;
        });
        // Reversing also turns round rows that compare equal: A and B with the same in point come
        // out as B, A.
        if (descending)
            std::reverse(sorted.begin(), sorted.end());
        return sorted;
    }
    std::stable_sort(sorted.begin(), sorted.end(), [&column, descending](const QVariant &a, const QVariant &b) {
        const QVariant left = a.toMap().value(column);
        const QVariant right = b.toMap().value(column);
        // Swapping the operands gives descending order while equal rows keep their given order,
        // unlike the reversal above. Values that cannot be ordered against each other are not Less
        // either way and count as equal.
        const QPartialOrdering order = QVariant::compare(descending ? right : left, descending ? left : right);
        return order == QPartialOrdering::Less;
    });
    return sorted;
}

} // namespace pembrill
