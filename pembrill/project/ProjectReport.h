#pragma once

// The printed report of a project window's table (media, effects or markers) as HTML: a title, a heading naming
// the table and one table of the ticked columns and the rows to print. Also the row order of the report tables
// (header-click sorting). Pure functions: the document gathers the columns, rows and settings.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace pembrill {

class ProjectReport
{
public:
    enum class Table { Media, Effects, Markers };

    // One record of the print panel's column list.
    struct Column
    {
        QString title;
        QString identifier;
        bool selected = false;
        // The column's cell is a check box, or a pop-up.
        bool checkBox = false;
        bool popUp = false;
    };

    struct Settings
    {
        QString title;
        bool printColorLabels = false;
        // The applied marker preset (colour name to label); none when no preset is chosen.
        std::optional<QVariantMap> markerLabels;
        // The path of an image of the program's resources ("marker-green", "clip", "sequence"), empty when none.
        std::function<QString(const QString &name)> imagePath;
    };

    // The column list of a print: the titled columns in their present order, the first three ticked.
    static QList<Column> columnList(const QList<Column> &tableColumns);

    // The report; none when there is no row. With wholeDocument false only the inside of the body.
    static std::optional<QString> generateHTML(Table table,
                                               const QList<Column> &columns,
                                               const QVariantList &rows,
                                               const Settings &settings,
                                               bool wholeDocument);
    // The text of one printed cell.
    static QString cellText(Table table, const Column &column, const QVariantMap &row, const Settings &settings);

    // The marker timecodes as the table shows them: the in point counted from the row's start frame, and the
    // duration ("00:00:00:00" without an out point).
    static QString markerInTimecode(const QVariantMap &row);
    static QString markerDurationTimecode(const QVariantMap &row);

    // Sorting: by "in" or "out" with compareIntegersFromString (then reversed for descending), by any other key in
    // the values' own order. Stable.
    static int compareIntegersFromString(const QVariant &a, const QVariant &b, const QString &column);
    static QVariantList sortedRows(const QVariantList &rows, const QString &column, bool descending);
};

} // namespace pembrill
