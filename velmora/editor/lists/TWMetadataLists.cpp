/*
 * Converts description and value rows to CSV or tab-separated text and back. Export builds the
 * text in memory before handing it to the file writer. Import splits the text into records of
 * fields, drops the CSV header and turns each record with enough fields into a map; an exported
 * description comes back under "key".
 */
#include "TWMetadataLists.h"

#include "SafeFile.h"
#include "TWListCsv.h"

#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

QByteArray TWMetadataLists::exportData(const QList<Row> &rows, int formatIndex)
{
    QString text;
    if (formatIndex == ExportCSV) {
        text = QStringLiteral("Description,Value\n");
        for (const Row &row : rows)
            text += TWListCsv::quoteField(row.description) + QLatin1Char(',') + TWListCsv::quoteField(row.value)
                    + QLatin1Char('\n');
    } else if (formatIndex == ExportText) {
        for (const Row &row : rows)
            text += row.description + QLatin1Char('\t') + row.value + QLatin1Char('\n');
    }
    return text.toUtf8();
}

bool TWMetadataLists::writeMetadataList(const QString &path,
                                        const QList<Row> &rows,
                                        int formatIndex,
                                        QString *errorText)
{
    return platform::SafeFile::write(path, exportData(rows, formatIndex), errorText);
}

QVariantList TWMetadataLists::importRowsFromData(const QByteArray &data, bool isCSV)
{
    QVariantList result;
    const QString text = QString::fromUtf8(data);
    QList<QStringList> records;
    if (isCSV) {
        records = TWListCsv::records(text);
        // A header alone gives no rows; this check also keeps removeFirst from running on an empty
        // list, which it does not allow.
        if (records.size() < 2)
            return result;
        records.removeFirst();
    } else {
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (const QString &line : lines)
            records.append(line.split(QLatin1Char('\t')));
    }
    for (const QStringList &fields : records) {
        // Also drops the single empty field that splitting leaves after a final line feed, so a
        // text of one line and its line feed gives one row, not two.
        if (fields.size() < 2)
            continue;
        QVariantMap row;
        row.insert(QStringLiteral("key"), fields.at(0));
        row.insert(QStringLiteral("value"), fields.at(1));
        row.insert(QStringLiteral("selected"), 1);
        result.append(row);
    }
    return result;
}

QVariantList TWMetadataLists::importRowsFromFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty list as one without usable rows.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const bool isCSV = QFileInfo(path).suffix() == QLatin1String("csv");
    return importRowsFromData(file.readAll(), isCSV);
}
