/*
 * Turns scanner findings into result rows and the rows into what the user sees or exports.
 * appendFindings builds the list, filteredResults picks and orders a copy of it, and the colour
 * functions map a row's description to a preference and then to a name or table colour. The report
 * and the export functions read the rows in the order given, so a caller that wants them filtered
 * or sorted passes the output of filteredResults. Filters and colours depend on the wording of the
 * descriptions, so a changed scanner text must be changed here too. No state is kept between
 * calls.
 */
#include "VantryResults.h"

#include "Format.h"
#include "SafeFile.h"
#include "TWListCsv.h"
#include "TWLog.h"
#include "VantryPreferences.h"

#include <QFileInfo>

#include <algorithm>

namespace vantry {

using namespace rowkeys;

// A finding with two descriptions gives two rows that share frame, time and timecode; one without
// descriptions gives none. The rows are added to those already in the list, so findings can be
// handed over in several batches.
void appendFindings(ResultRows &rows, const QList<Finding> &findings)
{
    for (const Finding &finding : findings) {
        const bool meta = finding.type == QLatin1String("meta");
        for (const QString &description : finding.results) {
            ResultRow row;
            if (meta) {
                row = {{kDescription, description}, {kType, finding.type}};
                TWLog::appendLog(QStringLiteral("Meta result: %@"), QVariant(row));
            } else {
                // The casts matter for sorting: QVariant stores a qint64 as LongLong, which
                // compareValues counts as a number. A plain long has another type id and would be
                // compared as text.
                row = {{kFrame, qint64(finding.frame)},
                       {kDescription, description},
                       {kQTTime,
                        QVariantMap{{kTimeValue, qint64(finding.timeValue)}, {kTimeScale, qint64(finding.timeScale)}}},
                       {kTimecode, finding.timecode},
                       {kType, finding.type}};
                TWLog::appendLog(QStringLiteral("Result: %@"), QVariant(row));
            }
            // Only neighbours are compared, also across calls: A, A keeps one row, but A, B, A
            // keeps three. The row has been logged by now, so the log also shows the repeats that
            // are dropped here.
            if (rows.isEmpty() || rows.last() != row)
                rows.append(row);
        }
    }
}

std::pair<int64_t, int64_t> timeOfRow(const ResultRow &row)
{
    // A missing key gives an invalid QVariant, whose map is empty and whose numbers are 0, so no
    // separate test for metadata rows is needed.
    const QVariantMap time = row.value(kQTTime).toMap();
    return {time.value(kTimeValue).toLongLong(), time.value(kTimeScale).toLongLong()};
}

// Indices 1 and 7 test the row's type, the other filters its description. A metadata row can
// therefore still pass filter 9 if its text mentions a timecode.
bool rowPassesFilter(const ResultRow &row, int filterIndex)
{
    const QString type = row.value(kType).toString();
    const QString description = row.value(kDescription).toString();
    switch (filterIndex) {
    case 1:
        return type == QLatin1String("video");
    case 2:
        return description.startsWith(QLatin1String("Blacks too low "));
    case 3:
        return description.startsWith(QLatin1String("Whites too high "));
    case 4:
        return description.startsWith(QLatin1String("Flash frame"));
    case 5:
        return description.startsWith(QLatin1String("Long frame"));
    case 6:
        // The blanks on both sides make this match a whole word inside the text, not "matted" and
        // not a text that begins with "matte".
        return description.contains(QLatin1String(" matte "));
    case 7:
        return type == QLatin1String("audio");
    case 8:
        return description == QLatin1String("Audio Peak");
    case 9:
        return description.contains(QLatin1String("timecode"), Qt::CaseInsensitive);
    default:
        return true;
    }
}

namespace {

// -1, 0 or 1: a missing value first, numbers by value, anything else as text in the user's locale.
int compareValues(const QVariant &a, const QVariant &b)
{
    // A present value counts 1 and a missing one 0: a missing a against a present b gives 0 - 1 =
    // -1, and two missing values are equal.
    if (!a.isValid() || !b.isValid())
        return int(a.isValid()) - int(b.isValid());
    const auto isNumber = [](const QVariant &v) {
        const int id = v.metaType().id();
        return id == QMetaType::Int || id == QMetaType::LongLong || id == QMetaType::Double || id == QMetaType::UInt
               || id == QMetaType::ULongLong;
    };
    // Both sides must be numbers. A number against a text goes on to the text comparison below.
    if (isNumber(a) && isNumber(b)) {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.metaType().id() == QMetaType::QVariantMap && b.metaType().id() == QMetaType::QVariantMap) {
        // Movie times: by their value in seconds.
        const auto seconds = [](const QVariantMap &t) {
            const double scale = t.value(kTimeScale).toDouble();
            // Dividing makes times of different scales comparable: 50 at scale 25 is 2 seconds and
            // sorts before 30 at scale 10, which is 3. A scale of 0 or less counts as 0 seconds,
            // which also avoids a division by zero.
            return scale > 0 ? t.value(kTimeValue).toDouble() / scale : 0.0;
        };
        const double x = seconds(a.toMap());
        const double y = seconds(b.toMap());
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const int order = QString::localeAwareCompare(a.toString(), b.toString());
    // localeAwareCompare promises only the sign of its result, so it is reduced to -1, 0 or 1
    // here.
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

} // namespace

ResultRows filteredResults(const ResultRows &rows, int filterIndex, const QList<SortKey> &sortKeys)
{
    ResultRows passing;
    std::copy_if(rows.cbegin(), rows.cend(), std::back_inserter(passing), [filterIndex](const ResultRow &row) {
        return rowPassesFilter(row, filterIndex);
    });
    // The first key that tells two rows apart decides; later keys are looked at only on a tie.
    // With no keys every pair is a tie, and the stable sort leaves the rows in their original
    // order.
    std::stable_sort(passing.begin(), passing.end(), [&sortKeys](const ResultRow &a, const ResultRow &b) {
        for (const SortKey &sortKey : sortKeys) {
            const int order = compareValues(a.value(sortKey.key), b.value(sortKey.key));
            // Descending tests for order > 0 instead of negating the ascending result, since equal
            // rows must compare as false both ways round for the sort to be valid. Descending also
            // moves missing values to the end.
            if (order != 0)
                return sortKey.ascending ? order < 0 : order > 0;
        }
        return false;
    });
    return passing;
}

// The first match wins, so the order of the tests counts: a text that starts with "Long frame" and
// also mentions a timecode gets the long frame colour, because the broad timecode test comes last.
QString colorCodeKeyForDescription(const QString &description)
{
    if (description.startsWith(QLatin1String("Blacks too low")))
        return prefs::kColorCodeBlacks;
    if (description.startsWith(QLatin1String("Whites too high")))
        return prefs::kColorCodeWhites;
    if (description.startsWith(QLatin1String("Flash frame")))
        return prefs::kColorCodeFlashFrame;
    if (description.startsWith(QLatin1String("Long frame")))
        return prefs::kColorCodeLongFrame;
    if (description.contains(QLatin1String(" matte ")))
        return prefs::kColorCodeMatte;
    if (description.startsWith(QLatin1String("Audio peak")))
        return prefs::kColorCodeAudioPeak;
    if (description.contains(QLatin1String("timecode"), Qt::CaseInsensitive))
        return prefs::kColorCodeTimecode;
    return QString();
}

int colorCodeForRow(const ResultRow &row, const std::function<qint64(const QString &key)> &preference)
{
    const QString key = colorCodeKeyForDescription(row.value(kDescription).toString());
    // Without a matching key the preference function is not called at all, so it need not handle
    // an empty key.
    if (key.isEmpty())
        return 0;
    const qint64 code = preference(key);
    // The range is checked on the 64-bit value before it is narrowed; cast first, 4294967297 would
    // typically become 1 and pass as a valid code.
    return code >= 1 && code <= 8 ? int(code) : 0;
}

namespace {
struct ColorCode
{
    // Hue, saturation and brightness are fractions from 0 to 1, as QColor::fromHsvF takes them; a
    // hue of 0.5 stands for 180 degrees.
    const char *name;
    float hue, saturation, brightness;
};
// The position is the stored code minus 1, so reordering entries would change the colours users
// have already chosen. A change in their number also needs the limit of 8 changed in
// colorCodeForRow, colorNameFromIndex and colorFromIndex.
constexpr ColorCode kColorCodes[] = {{"Red", 0.0083f, 0.54f, 1.0f},
                                     {"Orange", 0.0888f, 0.52f, 0.98f},
                                     {"Yellow", 0.1388f, 0.54f, 0.95f},
                                     {"Green", 0.2056f, 0.5f, 0.85f},
                                     {"Turquoise", 0.5089f, 0.4f, 0.98f},
                                     {"Blue", 0.5789f, 0.56f, 0.98f},
                                     {"Purple", 0.7917f, 0.26f, 0.86f},
                                     {"Pink", 0.92f, 0.25f, 1.0f}};
} // namespace

QString colorNameFromIndex(int code)
{
    return code >= 1 && code <= 8 ? QString::fromLatin1(kColorCodes[code - 1].name) : QString();
}

QColor colorFromIndex(int code)
{
    if (code < 1 || code > 8)
        return QColor(Qt::white);
    const ColorCode &c = kColorCodes[code - 1];
    return QColor::fromHsvF(c.hue, c.saturation, c.brightness, 1.0f);
}

QString movieNameForPath(const QString &path)
{
    // Just the last extension is cut off: "/clips/reel.v2.mov" gives "reel.v2".
    return path.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(path).completeBaseName();
}

std::optional<QString> generateHTMLForPrinting(const ResultRows &rows, const QString &movieName, bool wholeDocument)
{
    if (rows.isEmpty())
        return std::nullopt;
    QString html;
    // The same flag adds the opening part here and the closing tags at the end, so the two must be
    // changed together. Without it the result can be placed inside another page.
    if (wholeDocument)
        html += QStringLiteral(
            "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">"
            "<html><head><style>body {margin: 0 0 0 0; padding: 0; font: 14px 'Lucida Grande', Geneva, Arial, "
            "Verdana, sans-serif; color: #000;} table {width:100%;} th {text-align:left;} td {padding:7px;}"
            "</style></head><body>");
    // Escaping keeps a name such as "A<B" from being read as markup; the cells below need it for
    // the same reason.
    html += platform::format(QStringLiteral("<h1>%@</h1>"), movieName.toHtmlEscaped());
    html += QStringLiteral("<h2>Problem Report</h2>");
    html += QStringLiteral("<table><thead><th>Timecode</th><th>Description</th></thead><tbody>");
    for (const ResultRow &row : rows)
        html += platform::format(QStringLiteral("<tr><td>%@</td><td>%@</td></tr>"),
                                 row.value(kTimecode).toString().toHtmlEscaped(),
                                 row.value(kDescription).toString().toHtmlEscaped());
    html += QStringLiteral("</tbody></table>");
    if (wholeDocument)
        html += QStringLiteral("</body></html>");
    return html;
}

QString fcpMarkerList(const ResultRows &rows,
                      const QString &movieName,
                      const std::function<qint64(const QString &key)> &preference)
{
    QString text = QStringLiteral("Name\tType\tMarker Name\tComment\tStart\tDuration\tColor\n");
    for (const ResultRow &row : rows) {
        const QString color = colorNameFromIndex(colorCodeForRow(row, preference));
        // Fills the seven columns of the header line. The two tabs in a row leave the Comment
        // column empty, and the duration is zero for each marker. A row with code 0 is exported as
        // "Red", although colorFromIndex gives white for that code.
        text += platform::format(QStringLiteral("%@\tClip\t%@\t\t%@\t00:00:00:00\t%@\n"),
                                 movieName,
                                 row.value(kDescription).toString(),
                                 row.value(kTimecode).toString(),
                                 color.isEmpty() ? QStringLiteral("Red") : color);
    }
    TWLog::appendLog(QStringLiteral("FCP marker list: %@"), text);
    return text;
}

QString avidLocatorList(const ResultRows &rows)
{
    QString text;
    for (const ResultRow &row : rows)
        text += platform::format(QStringLiteral("Vantry\t%@\tV1\tred\t%@\n"),
                                 row.value(kTimecode).toString(),
                                 row.value(kDescription).toString());
    TWLog::appendLog(QStringLiteral("Avid locator list: %@"), text);
    return text;
}

QString csvOutput(const ResultRows &rows)
{
    QString text = QStringLiteral("Timecode,Description\n");
    // Both fields go through quoteField, since a description may contain commas or quotes. A
    // metadata row has no timecode and leaves its first field empty.
    for (const ResultRow &row : rows)
        text += TWListCsv::quoteField(row.value(kTimecode).toString()) + QLatin1Char(',')
                + TWListCsv::quoteField(row.value(kDescription).toString()) + QLatin1Char('\n');
    TWLog::appendLog(QStringLiteral("CSV: %@"), text);
    return text;
}

QString textOutput(const ResultRows &rows)
{
    QString text;
    for (const ResultRow &row : rows)
        text += platform::format(
            QStringLiteral("%@ %@\n"), row.value(kTimecode).toString(), row.value(kDescription).toString());
    TWLog::appendLog(QStringLiteral("Text: %@"), text);
    return text;
}

QList<ExportItem> exportItems()
{
    // The order follows the values of ExportFormat, so an item's index can be taken as the format.
    // The file type cannot stand in for it, as three of the four share "txt".
    return {{QStringLiteral("Final Cut Pro Marker List (*.txt)"), {QStringLiteral("txt")}},
            {QStringLiteral("Avid Locator List (*.txt)"), {QStringLiteral("txt")}},
            {QStringLiteral("CSV (*.csv)"), {QStringLiteral("csv")}},
            {QStringLiteral("Text (*.txt)"), {QStringLiteral("txt")}}};
}

QString exportFileName(const QString &movieName)
{
    return platform::format(QStringLiteral("%@ Vantry Results"), movieName);
}

bool writeExport(const QString &path, const QString &text, QString *error)
{
    // The text is encoded as UTF-8 without a byte order mark.
    return platform::SafeFile::write(path, text.toUtf8(), error);
}

} // namespace vantry
