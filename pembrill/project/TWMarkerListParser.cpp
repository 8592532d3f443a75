/*
 * Reads tab-separated marker lists into lists of string maps. A file is decoded, cut into lines by
 * linesOfText and passed to records, which names the fields by position. The two public readers
 * differ in the encodings they accept, the first line they use and their columns. A file that
 * cannot be read or decoded gives no list, while one without fitting lines gives an empty list.
 */
#include "TWMarkerListParser.h"

#include "TWLog.h"

#include <QFile>
#include <QStringDecoder>

namespace {

// The file's text: UTF-16 after a byte-order mark (when allowed), else strict UTF-8.
std::optional<QString> readText(const QString &path, bool allowUTF16)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    if (allowUTF16 && data.startsWith("\xFF\xFE"))
        encoding = QStringConverter::Utf16LE;
    else if (allowUTF16 && data.startsWith("\xFE\xFF"))
        encoding = QStringConverter::Utf16BE;
    QStringDecoder decoder(encoding);
    // The decoder does its work as the result becomes a QString, so hasError has to be asked after
    // this line.
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Only lines with exactly fieldCount fields become records; empty fields count, so blank columns
// do no harm. The keys array needs fieldCount entries, and a null entry drops its column.
QVariantList records(const QStringList &lines, qsizetype firstLine, qsizetype fieldCount, const char *const *keys)
{
    QVariantList list;
    for (qsizetype i = firstLine; i < lines.size(); ++i) {
        const QStringList fields = lines.at(i).split(QLatin1Char('\t'));
        if (fields.size() != fieldCount)
            continue;
        QVariantMap record;
        for (qsizetype f = 0; f < fieldCount; ++f) {
            if (keys[f])
                record.insert(QString::fromLatin1(keys[f]), fields.at(f));
        }
        list.append(record);
    }
    return list;
}

} // namespace

QStringList TWMarkerListParser::linesOfText(const QString &text)
{
    // Text without any "\n" is split at "\r" instead. With "\r\n" endings the split leaves a "\r"
    // on each line, which is cut off below: "A\r\nB" gives "A" and "B".
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() < 2)
        lines = text.split(QLatin1Char('\r'));
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

std::optional<QVariantList> TWMarkerListParser::fcpMarkerListFromFile(const QString &path)
{
    const std::optional<QString> text = readText(path, true);
    if (!text)
        return std::nullopt;
    static const char *const keys[]
        = {"parentName", "parentType", "name", "comment", "startTimecode", "durationTimecode", "color"};
    const QStringList lines = linesOfText(*text);
    // Records start at index 1, so the first line is passed over as a heading.
    const QVariantList list = lines.size() >= 2 ? records(lines, 1, 7, keys) : QVariantList();
    TWLog::appendLog(QStringLiteral("FCP marker list: %@"), QVariant(list));
    return list;
}

std::optional<QVariantList> TWMarkerListParser::avidLocatorListFromFile(const QString &path)
{
    const std::optional<QString> text = readText(path, false);
    if (!text)
        return std::nullopt;
    // The third field must be present for a line to count, but its text is not kept.
    static const char *const keys[] = {"name", "startTimecode", nullptr, "color", "comment"};
    const QVariantList list = records(linesOfText(*text), 0, 5, keys);
    TWLog::appendLog(QStringLiteral("Avid locator list: %@"), QVariant(list));
    return list;
}
