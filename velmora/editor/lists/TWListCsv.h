#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Comma-separated text with quoted fields: a field in double quotes may hold commas, line feeds and
// doubled quotes. Records end at a line feed outside quotes; a carriage return is kept as text.
class TWListCsv
{
public:
    // The field in double quotes, each inner quote doubled.
    static QString quoteField(const QString &text);

    // The records of the text, each a list of fields with their quotes removed. A final line feed does not
    // start an empty record.
    static QList<QStringList> records(const QString &text);
};
