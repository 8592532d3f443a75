#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>

// The metadata list files of the movie editor: rows of description and value written as CSV or
// tab-separated text, and lists read back as import rows ({"key", "value", "selected": 1}).
class TWMetadataLists
{
public:
    // Export formats, by the index of the export panel's file-type pop-up.
    enum ExportFormat {
        ExportCSV = 0,
        ExportText = 1,
    };

    struct Row
    {
        QString description;
        QString value;
    };

    // The list text in UTF-8: CSV with the header "Description,Value" and quoted fields, or one
    // "description<tab>value" line per row. An unknown format gives an empty file.
    static QByteArray exportData(const QList<Row> &rows, int formatIndex);

    // Writes the list atomically; false with the reason in errorText when the file could not be written.
    static bool writeMetadataList(const QString &path,
                                  const QList<Row> &rows,
                                  int formatIndex,
                                  QString *errorText = nullptr);

    // The import rows of a list file's bytes (UTF-8). A CSV file (isCSV) has a header line, which is
    // skipped; tab-separated text has none. The first two fields are the key and the value, further
    // fields are ignored, and a line with fewer than two fields gives no row.
    static QVariantList importRowsFromData(const QByteArray &data, bool isCSV);

    // As importRowsFromData, taking CSV for the extension "csv" and tab-separated text otherwise.
    static QVariantList importRowsFromFile(const QString &path);
};
