#pragma once

// Reading the two marker list files: the Final Cut Pro marker list (a header line, then seven tab-separated fields
// a line) and the Avid locator list (five tab-separated fields a line, no header). Class operations only.
//
// A Final Cut Pro list is read as UTF-16 when it begins with a byte-order mark, else as UTF-8; an Avid list as
// UTF-8 only. Text that is not valid in its encoding gives no list. Lines end at LF, or at CR when the text holds
// no LF; a CR that ends a line of a CR LF file is not part of its last field.

#include <QString>
#include <QVariantList>

#include <optional>

class TWMarkerListParser
{
public:
    TWMarkerListParser() = delete;

    // Records {"parentName", "parentType", "name", "comment", "startTimecode", "durationTimecode", "color"}, one a
    // marker line in file order; none when the file cannot be read.
    static std::optional<QVariantList> fcpMarkerListFromFile(const QString &path);
    // Records {"name", "startTimecode", "color", "comment"}.
    static std::optional<QVariantList> avidLocatorListFromFile(const QString &path);

    // The lines of a list's text.
    static QStringList linesOfText(const QString &text);
};
