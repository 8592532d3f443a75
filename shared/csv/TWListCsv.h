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
    // The field as it stands, or quoted as above when it holds a comma, a quotation mark, a line feed or a
    // carriage return (the RFC 4180 form: plain fields stay plain).
    static QString field(const QString &text);
    // The fields joined with commas, each written by field().
    static QString line(const QStringList &fields);

    // The records of the text, each a list of fields with their quotes removed. A final line feed does not
    // start an empty record.
    static QList<QStringList> records(const QString &text);
    // Where the record that begins at start ends: the index after its line feed (outside quotes), or the text's
    // length when no line feed ends it.
    static qsizetype recordEnd(const QString &text, qsizetype start = 0);
};
