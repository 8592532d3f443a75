#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>

namespace vantry {

// What one report of a scanner found: a frame with its time and timecode and one or more descriptions
// ("video" or "audio"), or a text about the whole movie ("meta", which has only its descriptions).
struct Finding
{
    QString type;
    int64_t frame = 0;
    int64_t timeValue = 0;
    int64_t timeScale = 0;
    QString timecode;
    QStringList results;
};

// A result row: "frame", "qtTime" ({"value", "timescale"}), "timecode", "description" and "type"; a metadata
// row has only "description" and "type".
using ResultRow = QVariantMap;
using ResultRows = QList<ResultRow>;

namespace rowkeys {
inline const QString kFrame = QStringLiteral("frame");
inline const QString kQTTime = QStringLiteral("qtTime");
inline const QString kTimecode = QStringLiteral("timecode");
inline const QString kDescription = QStringLiteral("description");
inline const QString kType = QStringLiteral("type");
inline const QString kTimeValue = QStringLiteral("value");
inline const QString kTimeScale = QStringLiteral("timescale");
} // namespace rowkeys

// Appends one row per description of each finding, in order; a row equal (every key and value) to the last
// row of the list is left out. Each row is logged ("Result: %@", "Meta result: %@").
void appendFindings(ResultRows &rows, const QList<Finding> &findings);

// The movie time of a row: its value and time scale; {0, 0} for a row without one (a metadata row).
std::pair<int64_t, int64_t> timeOfRow(const ResultRow &row);

// The filter pop-up's items: 0 all, 1 video, 2 blacks, 3 whites, 4 flash frames, 5 long frames, 6 mattes,
// 7 audio, 8 audio peaks, 9 timecode; any other index passes everything.
bool rowPassesFilter(const ResultRow &row, int filterIndex);

// A column to sort by: the row key and the direction.
struct SortKey
{
    QString key;
    bool ascending = true;
};
// The rows that pass the filter, sorted stably by the keys in order (numbers by value, texts in the user's
// locale, a missing value before any other).
ResultRows filteredResults(const ResultRows &rows, int filterIndex, const QList<SortKey> &sortKeys);

// The colour preference a description falls under ("colorCodeBlacks" …), or "" for none.
QString colorCodeKeyForDescription(const QString &description);
// The colour code of a row: the value of its colour preference (read through the function), 0 for none.
int colorCodeForRow(const ResultRow &row, const std::function<qint64(const QString &key)> &preference);
// "Red" … "Pink" for 1 to 8, "" for any other code.
QString colorNameFromIndex(int code);
// The table colour of a code; white for a code outside 1 to 8.
QColor colorFromIndex(int code);

// The movie's name in reports: the last component of the path without its extension, "Untitled" without a path.
QString movieNameForPath(const QString &path);

// The problem report: the whole page, or its body part only; none without rows. Texts are HTML-escaped.
std::optional<QString> generateHTMLForPrinting(const ResultRows &rows, const QString &movieName, bool wholeDocument);

// The four export texts. The marker list's colour is the row's colour name, "Red" without one. CSV fields are
// quoted as RFC 4180 has them (an inner double quote doubled).
enum class ExportFormat { FCPMarkerList = 0, AvidLocatorList = 1, CSV = 2, Text = 3 };
QString fcpMarkerList(const ResultRows &rows,
                      const QString &movieName,
                      const std::function<qint64(const QString &key)> &preference);
QString avidLocatorList(const ResultRows &rows);
QString csvOutput(const ResultRows &rows);
QString textOutput(const ResultRows &rows);
// The export pop-up's items in order: title and file types.
struct ExportItem
{
    QString title;
    QStringList fileTypes;
};
QList<ExportItem> exportItems();
// "%@ Vantry Results".
QString exportFileName(const QString &movieName);
// Writes the text as UTF-8, whole or not at all; false with the reason when the file could not be written.
bool writeExport(const QString &path, const QString &text, QString *error);

} // namespace vantry
