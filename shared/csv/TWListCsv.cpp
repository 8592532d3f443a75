/*
 * Converts between lists of fields and comma-separated text. Writing goes from line() through
 * field() for each entry to quoteField() where quotes are needed; records() undoes this in one
 * pass over the characters. recordEnd() follows only whether it is inside quotes, which is enough
 * to find where one record stops without building its fields.
 */
#include "TWListCsv.h"

QString TWListCsv::quoteField(const QString &text)
{
    QString quoted = text;
    // Inner quotes are doubled before the outer pair is added, or the outer pair would be doubled
    // too.
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString TWListCsv::field(const QString &text)
{
    const bool needsQuotes = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"'))
                             || text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    return needsQuotes ? quoteField(text) : text;
}

QString TWListCsv::line(const QStringList &fields)
{
    QStringList written;
    written.reserve(fields.size());
    for (const QString &text : fields)
        written << field(text);
    return written.join(QLatin1Char(','));
}

qsizetype TWListCsv::recordEnd(const QString &text, qsizetype start)
{
    // The scan assumes that start lies outside quotes, such as at 0 or at an index returned
    // earlier.
    bool inQuotes = false;
    for (qsizetype index = start; index < text.size(); ++index) {
        const QChar character = text.at(index);
        if (character == QLatin1Char('"'))
            inQuotes = !inQuotes; // a doubled quote toggles twice
        else if (character == QLatin1Char('\n') && !inQuotes)
            return index + 1;
    }
    return text.size();
}

QList<QStringList> TWListCsv::records(const QString &text)
{
    QList<QStringList> result;
    QStringList fields;
    QString field;
    bool inQuotes = false;
    // Tells a last record without a line feed from no record at all: after "a\n" it is false and
    // nothing more is added, while a lone pair of quotes sets it and gives one empty field.
    bool recordStarted = false;
    const qsizetype length = text.size();
    for (qsizetype index = 0; index < length; ++index) {
        const QChar character = text.at(index);
        if (inQuotes) {
            if (character == QLatin1Char('"')) {
                // Two quotes in a row inside a quoted field stand for one; the index skips the
                // second so that it does not close the field.
                if (index + 1 < length && text.at(index + 1) == QLatin1Char('"')) {
                    field.append(character);
                    ++index;
                } else {
                    inQuotes = false;
                }
            } else {
                field.append(character);
            }
            continue;
        }
        if (character == QLatin1Char('"')) {
            inQuotes = true;
            recordStarted = true;
        } else if (character == QLatin1Char(',')) {
            fields.append(field);
            field.clear();
            recordStarted = true;
        } else if (character == QLatin1Char('\n')) {
            fields.append(field);
            result.append(fields);
            fields.clear();
            field.clear();
            recordStarted = false;
        } else {
            field.append(character);
            recordStarted = true;
        }
    }
    if (recordStarted) {
        fields.append(field);
        result.append(fields);
    }
    return result;
}
